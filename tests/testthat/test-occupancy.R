# Covers result-occupancy.R.

test_that("state_occupancy() counts every state at every step", {
  states <- matrix(c(1L, 1L, 2L, -1L,
                     1L, 2L, NA, -1L,
                     3L, 2L, 2L, -1L), nrow = 3, byrow = TRUE,
                   dimnames = list(NULL, c("5", "6", "7", "8")))
  occupancy <- state_occupancy(states)
  expect_s3_class(occupancy, "mervak_occupancy")
  expect_identical(unique(occupancy$step), 5:8)
  expect_identical(unique(occupancy$state), c(-1L, 1L, 2L, 3L, NA))
  counts <- matrix(occupancy$count, nrow = 4, byrow = TRUE)
  expect_identical(counts, rbind(
    c(0L, 2L, 0L, 1L, 0L),
    c(0L, 1L, 2L, 0L, 0L),
    c(0L, 0L, 2L, 0L, 1L),
    c(3L, 0L, 0L, 0L, 0L)
  ))
  expect_equal(occupancy$share, occupancy$count / 3)

  # Chosen states: zero counts for absent ones, others left out.
  chosen <- state_occupancy(states, states = c(2, 9))
  expect_identical(chosen$count, c(0L, 0L, 2L, 0L, 2L, 0L, 0L, 0L))
  # Columns without numeric names are numbered from 0.
  expect_identical(unique(state_occupancy(unname(states))$step), 0:3)
  expect_error(state_occupancy(letters), "numeric matrix of states")
})

test_that("occupancy of a run follows its steps, also when it resumes", {
  set.seed(11)
  first <- simulate_trajectories(rep(1L, 200), 3, health_transitions)
  second <- simulate_trajectories(first, 2, health_transitions)
  occupancy <- state_occupancy(second)
  expect_identical(unique(occupancy$step), 3:5)
  expect_identical(sum(occupancy$count), 600L)
  expect_identical(
    occupancy$count[occupancy$step == 3],
    as.vector(table(factor(first[, 4], levels = unique(occupancy$state))), "integer")
  )
})

test_that("as.data.frame(), print() and plot() work on occupancy tables", {
  set.seed(12)
  run <- simulate_trajectories(rep(1:2, 50), 40, health_transitions)
  occupancy <- state_occupancy(run)
  long <- as.data.frame(occupancy)
  expect_identical(class(long), "data.frame")
  expect_named(long, c("step", "state", "count", "share"))
  expect_null(attr(long, "units"))

  expect_output(print(occupancy), "100 units, steps 0 to 40, 4 states")
  expect_output(print(occupancy), "30 of the steps shown")
  # A subset that is no longer a full table prints as a data frame.
  expect_output(print(occupancy[2:5, ]), "count")

  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(unlink(file))
  expect_invisible(plot(occupancy, labels = c("4" = "dead")))
  expect_invisible(plot(run, legend = NULL))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("a run of zero units has an occupancy table, with shares NA", {
  empty <- simulate_trajectories(integer(), 3, health_transitions)
  expect_identical(nrow(state_occupancy(empty)), 0L)
  by_state <- state_occupancy(empty, states = 1:4)
  expect_identical(by_state$count, rep(0L, 16))
  expect_true(all(is.na(by_state$share)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(by_state))
})

test_that("the state column has one type whichever run counted it", {
  set.seed(1)
  run <- simulate_trajectories(rep(1L, 5), 2, health_transitions)
  counted <- simulate_replications(rep(1L, 5), 2, health_transitions, 1, seed = 1)
  expect_type(state_occupancy(run)$state, "integer")
  expect_type(counted$occupancy[[1]]$state, "integer")
  expect_type(state_occupancy(run, states = c(1, 4))$state, "integer")
})
