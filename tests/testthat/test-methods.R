# Covers result-autoplot.R, result-psa-plot.R, result-strategy.R and the
# plot methods of every result-*.R.
#
# print(), plot(), as.data.frame() and autoplot() on every object their
# class can hold.

test_that("prints name the steps, not a count of columns", {
  set.seed(1)
  run <- simulate_trajectories(rep(1L, 20), 30, health_transitions)
  expect_output(print(run), "20 units, steps 0 to 30>")
  expect_output(print(state_occupancy(run)), "20 units, steps 0 to 30, 4 states>")
  empty <- simulate_trajectories(integer(), 30, health_transitions)
  expect_output(print(state_occupancy(empty)), "0 units, no states counted, 0 states>")
  runs <- simulate_replications(rep(1L, 20), 30, health_transitions, 2, seed = 1)
  expect_output(print(summary(runs)), "2 replications of 20 units: steps 0 to 30, 4 states>")
})

test_that("long tables mark the steps they leave out", {
  set.seed(2)
  occupancy <- state_occupancy(simulate_trajectories(rep(1L, 20), 30, health_transitions))
  printed <- capture.output(print(occupancy))
  rows <- sub("^ *([^ ]+).*", "\\1", printed)
  expect_true("..." %in% rows)
  expect_identical(rows[match("...", rows) + c(-1, 1)], c("14", "16"))
  expect_true(all(c("0", "30") %in% rows))
  expect_true(any(grepl("30 of the steps shown; the 1 at ... left out", printed, fixed = TRUE)))
})

test_that("a part of a summary prints as a data frame", {
  runs <- simulate_replications(rep(1L, 20), 3, health_transitions, 2, seed = 1)
  expect_output(print(head(summary(runs))), "mean")
  expect_output(print(summary(runs)[1:4, ]), "<mervak occupancy across")
})

test_that("plots of runs with no units draw empty axes", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  runs <- simulate_replications(integer(), 3, health_transitions, 2, seed = 1)
  expect_invisible(plot(runs))
  expect_invisible(plot(state_occupancy(simulate_trajectories(integer(), 3, health_transitions))))
})

test_that("a run or a result stripped of its names still works, or says what is wrong", {
  set.seed(3)
  run <- simulate_trajectories(1:2, 2, health_transitions)
  bare <- unname(run)
  expect_output(print(bare), "2 units, steps 0 to 2>")
  expect_identical(as.data.frame(bare), as.data.frame(run))
  runs <- simulate_replications(1:2, 2, health_transitions, 2, seed = 1)
  expect_output(print(unname(runs)), "[[1]]", fixed = TRUE)
  expect_error(as.data.frame(unname(runs)),
               "`x` must be a whole result of `simulate_replications()`.", fixed = TRUE)
  # Without its column names it is no longer a table of shares: a data frame.
  expect_output(print(unname(state_occupancy(run))), "0.5", fixed = TRUE)
})

test_that("autoplot() gives ggplot objects for occupancy and replications", {
  skip_if_not_installed("ggplot2")
  set.seed(4)
  run <- simulate_trajectories(rep(1L, 50), 5, health_transitions)
  plot <- ggplot2::autoplot(state_occupancy(run), labels = c("4" = "dead"))
  expect_s3_class(plot, "ggplot")
  expect_identical(levels(plot$data$state), c("1", "2", "3", "dead"))
  expect_s3_class(ggplot2::autoplot(run), "ggplot")
  runs <- simulate_replications(rep(1L, 50), 5, health_transitions, 3, seed = 1)
  bands <- ggplot2::autoplot(runs, probs = c(0.1, 0.9))
  expect_s3_class(bands, "ggplot")
  expect_identical(bands$data$low, bands$data$q10)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(print(bands))
})

test_that("strategies keep the study's order and one colour in base and ggplot2 plots", {
  skip_if_not_installed("ggplot2")
  m <- matrix(c(0.9, 0.1, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  arm <- function(cost, qaly) strategy(m, list(cost = c("1" = cost, "2" = 0),
                                               qaly = c("1" = qaly, "2" = 0)))
  # Names out of alphabetical order, so that a sort would show.
  strategies <- function(p) list(zeta = arm(0, 1), alpha = arm(100 * p$x, 1.5),
                                 beta = arm(300, 1.6 + p$x / 10))
  colours <- mervak:::strategy_colours(c("zeta", "alpha", "beta"))
  expect_identical(unname(colours), grDevices::palette()[1:3])
  cohort <- cohort_outcomes(rep(1L, 10), 5, strategies(list(x = 0.5)))
  built <- ggplot2::ggplot_build(ggplot2::autoplot(cohort))
  expect_identical(levels(built$plot$data$strategy), c("zeta", "alpha", "beta"))
  expect_setequal(unique(built$data[[1]]$colour), unname(colours))
  psa <- cohort_psa(data.frame(x = c(0.2, 0.8)), strategies, start = rep(1L, 10), steps = 5)
  plane <- ggplot2::ggplot_build(ggplot2::autoplot(psa))
  points <- plane$data[[length(plane$data)]]
  expect_identical(unique(points$fill), unname(colours[c("alpha", "beta")]))
  curve <- ggplot2::ggplot_build(ggplot2::autoplot(ceac(psa, wtp = c(0, 500, 1000))))
  expect_identical(levels(curve$plot$data$strategy), c("zeta", "alpha", "beta"))
  # The plane along the frontier: each strategy on it against the one before.
  along <- mervak:::plane_points(psa, "cost", "qaly", "frontier")
  frontier <- summary(psa)$frontier
  on_it <- frontier[frontier$status %in% "frontier" & !is.na(frontier$compared_with), ]
  expect_identical(along$labels, paste(on_it$strategy, "vs", on_it$compared_with))
  expect_equal(along$means$cost, on_it$incremental_cost)
  # Axes name the outcomes.
  expect_identical(curve$plot$labels$x, "Willingness to pay per qaly")
  expect_identical(plane$plot$labels$x, "Difference in qaly")
  expect_identical(plane$plot$labels$y, "Difference in cost")
  expect_identical(ggplot2::autoplot(ceac(list(cost = cbind(a = 1:2, b = 2:3),
                                               effect = cbind(a = 1:2, b = 1:2))))$labels$x,
                   "Willingness to pay per unit of effect")
})
