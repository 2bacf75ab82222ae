# Covers input-states.R.
#
# States named by labels: the same draws as the same matrices named by the
# codes 1, 2, ... in the order the labels first appear; labels in and out.

labels <- c("H", "S1", "S2", "D")

named_as <- function(m, rows, columns = rows) {
  dimnames(m) <- list(rows, columns)
  m
}

test_that("labelled states give the draws of the matching integer codes", {
  m <- health_transitions
  reversed <- m[4:1, 4:1]
  # Step 2 lists its states in another order; group b has its own matrices.
  by_label <- list(
    a = list(named_as(m, labels), named_as(reversed, rev(labels))),
    b = named_as(m[c(2, 1, 3, 4), ], labels[c(2, 1, 3, 4)], labels)
  )
  by_code <- list(
    a = list(named_as(m, 1:4), named_as(reversed, 4:1)),
    b = named_as(m[c(2, 1, 3, 4), ], c(2, 1, 3, 4), 1:4)
  )
  start <- rep(c(1L, 2L, 3L), 40)
  groups <- rep(c("a", "b"), 60)
  coded <- record_run(3, simulate_trajectories(start, 2, by_code, groups = groups))
  named <- record_run(3, simulate_trajectories(labels[start], 2, by_label, groups = groups))
  expect_identical(named$seed, coded$seed)
  expect_identical(as.vector(unclass(named$value)), labels[as.vector(unclass(coded$value))])
  expect_identical(dimnames(named$value), dimnames(coded$value))
  expect_identical(attr(named$value, "states"), labels)
  expect_s3_class(named$value, "mervak_trajectories")
  # A factor of labels reads as the labels, and a run resumes from its labels.
  factor_run <- record_run(3, simulate_trajectories(factor(labels[start], rev(labels)), 2,
                                                    by_label, groups = groups))
  expect_identical(factor_run$value, named$value)
  set.seed(4)
  whole <- simulate_trajectories(labels[start], 5, named_as(m, labels))
  set.seed(4)
  first <- simulate_trajectories(labels[start], 2, named_as(m, labels))
  resumed <- simulate_trajectories(first, 3, named_as(m, labels))
  expect_identical(as.vector(unclass(resumed)), as.vector(unclass(whole)[, 3:6]))
  expect_identical(colnames(resumed), as.character(2:5))
})

test_that("labelled runs show their labels in print, as.data.frame and occupancy", {
  set.seed(5)
  run <- simulate_trajectories(c("H", "S2", "H"), 2, named_as(health_transitions, labels))
  expect_output(print(run), "S2")
  expect_identical(as.data.frame(run)$state[1:3], factor(c("H", "S2", "H"), labels))
  occupancy <- state_occupancy(run)
  expect_identical(unique(occupancy$state), intersect(labels, as.vector(unclass(run))))
  chosen <- state_occupancy(run, states = c("D", "H"))
  expect_identical(chosen$count[1:2], c(0L, 2L))
  # A label the run does not know is refused, not counted as nobody.
  expect_error(state_occupancy(run, states = c("H", "Dead")),
               "`states` has labels that name no state of the run: \"Dead\".", fixed = TRUE)
  expect_error(state_occupancy(run, states = 1:2), "name no state of the run: \"1\", \"2\"",
               fixed = TRUE)
  expect_identical(state_occupancy(run, states = c("-1", NA, "S1"))$count[1:3], c(0L, 0L, 0L))
  expect_output(print(occupancy), "H")
  expect_invisible(plot(run))
})

test_that("start states given as labels are read strictly", {
  m <- named_as(health_transitions, labels)
  cases <- list(
    list(c("H", "X"), "`start` has labels that name no state of the matrices: \"X\"."),
    list(c(1L, 2L), "`start` must be labels of states: the matrices name their states \"H\", \"S1\", \"S2\", \"D\""),
    list(factor(c("H", "Y")), "name no state of the matrices: \"Y\"")
  )
  for (case in cases) {
    set.seed(1)
    before <- .Random.seed
    expect_error(simulate_trajectories(case[[1]], 2, m), case[[2]], fixed = TRUE)
    expect_error(simulate_replications(case[[1]], 2, m, 2), case[[2]], fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
  # A state with no row is a warning that names it by its label.
  expect_warning(
    run <- simulate_trajectories(c("H", "D", NA), 1, m[1:3, ]),
    "2 units start in a state with no row in `transition_matrix` (codes D, NA)",
    fixed = TRUE
  )
  expect_identical(unname(unclass(run)[2:3, 2]), c("-1", "-1"))
  # Matrices named by integers keep their codes, factors included.
  expect_error(simulate_trajectories(c("1", "2"), 1, health_transitions),
               "must be integer codes, not text", fixed = TRUE)
})

test_that("replications of labelled states count what the integer codes count", {
  by_code <- simulate_replications(rep(1:2, 30), 3, health_transitions, 2, seed = 7)
  by_label <- simulate_replications(labels[rep(1:2, 30)], 3,
                                    named_as(health_transitions, labels), 2, seed = 7)
  coded <- as.data.frame(by_code)
  named <- as.data.frame(by_label)
  expect_identical(as.character(named$state), labels[coded$state])
  expect_identical(named$count, coded$count)
  chosen <- simulate_replications(rep("H", 30), 3, named_as(health_transitions, labels), 2,
                                  seed = 7, states = c("D", "H"), keep = "trajectories")
  expect_identical(unique(chosen$occupancy[[1]]$state), c("D", "H"))
  expect_identical(attr(chosen$trajectories[[1]], "states"), labels)
  expect_identical(unique(summary(by_label)$state), labels)
})

test_that("outcomes of labelled strategies equal those of the integer codes", {
  coded <- sick_sicker()
  relabel <- function(s) {
    values <- lapply(s$values, function(v) stats::setNames(v, labels[as.integer(names(v))]))
    strategy(named_as(s$transition_matrix, labels), values = values)
  }
  named <- lapply(coded, relabel)
  set.seed(8)
  a <- simulate_outcomes(rep(1:2, 50), 5, coded, discount = 0.03)
  set.seed(8)
  b <- simulate_outcomes(labels[rep(1:2, 50)], 5, named, discount = 0.03, keep = "trajectories")
  expect_identical(b$mean, a$mean)
  # The marks of units with no row (-1) and NA are left out when no unit
  # is in them.
  expect_identical(b$states, labels)
  expect_identical(dimnames(b$occupancy)$state, labels)
  occupancy <- as.data.frame(b, what = "occupancy")
  expect_identical(occupancy$count, as.data.frame(a, what = "occupancy")$count)
  expect_identical(levels(occupancy$state), labels)
  expect_identical(attr(b$trajectories$usual, "states"), labels)
  cohort <- cohort_outcomes("H", 5, named, discount = 0.03)
  expect_identical(dimnames(cohort$trace)$state, labels)
  expect_identical(dimnames(cohort$transitions)$from, labels)
  expect_identical(cohort$mean, cohort_outcomes(1L, 5, coded, discount = 0.03)$mean)
  # Values name states by the labels; one no matrix has is refused.
  expect_error(simulate_outcomes("H", 2, strategy(named_as(health_transitions, labels),
                                                  values = list(cost = c(H = 1, X = 2)))),
               "gives a value for the state(s) X, which no transition matrix", fixed = TRUE)
})
