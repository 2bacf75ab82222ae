# Covers result-projection.R (as.data.frame(), plot() and autoplot() of
# projections) on a model of one strategy and of several; the methods on
# edge projections are in test-result-methods.R.

projection_fixture <- function() {
  arm <- function(r_hs) {
    strategy(transition_rates(rate("H", "S", r_hs), rate("H", "D", 0.02), rate("S", "D", 0.1),
                              states = c("H", "S", "D")))
  }
  fertility <- births(clock_table(at = c(0, 18, 40), values = c(0, 0.25, 0)), c("H", "S"), "H")
  ages <- data.frame(age = rep(15:24, 2))
  start <- rep(c("H", "S"), 10)
  list(one = project_population(simulation_model(start, arm(0.2), covariates = ages), 5,
                                fertility, method = "cohort"),
       # Strategies out of alphabetical order, so that the order of the model shows.
       several = project_population(simulation_model(start, list(usual = arm(0.2), slowed = arm(0.1)),
                                                     covariates = ages), 5, fertility,
                                    method = "cohort"))
}

test_that("projections as data frames hold every count once, in the model's order", {
  f <- projection_fixture()
  one <- as.data.frame(f$one)
  expect_identical(names(one), c("step", "state", "count"))
  expect_identical(levels(one$state), c("H", "S", "D"))
  expect_equal(one$count[one$step == 3L & one$state == "S"], unname(f$one$occupancy["S", "3"]))
  several <- as.data.frame(f$several)
  expect_identical(names(several), c("strategy", "step", "state", "count"))
  expect_identical(levels(several$strategy), c("usual", "slowed"))
  cells <- cbind(as.integer(several$state), several$step + 1L, as.integer(several$strategy))
  expect_identical(several$count, f$several$occupancy[cells])
  expect_identical(nrow(several), length(f$several$occupancy))
  by_age <- as.data.frame(f$several, what = "by_age")
  expect_identical(names(by_age), c("strategy", "step", "state", "age", "count"))
  summed <- stats::aggregate(count ~ strategy + step + state, by_age, sum)
  at <- match(paste(summed$strategy, summed$step, summed$state),
              paste(several$strategy, several$step, several$state))
  expect_equal(summed$count, several$count[at])
  born <- as.data.frame(f$several, what = "born")
  expect_identical(names(born), c("strategy", "step", "count"))
  expect_identical(born$count[born$strategy == "slowed"], unname(f$several$born[, "slowed"]))
  # States by code stay codes.
  coded <- project_population(simulation_model(rep(1L, 3), strategy(transition_rates(
    rate(1, 2, 0.1), states = 1:2)), covariates = data.frame(age = c(20, 25, 30))), 2,
    births(clock_table(at = c(0, 18, 40), values = c(0, 0.2, 0)), 1L, 1L))
  expect_identical(as.data.frame(coded)$state, rep(1:2, 3))
})

test_that("projections plot by step and by age, and refuse what they do not have", {
  f <- projection_fixture()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  settings <- graphics::par("mar", "oma")
  for (x in list(f$one, f$several)) {
    expect_identical(plot(x, states = c("H", "S"), labels = c("healthy", "sick")), x)
    expect_identical(plot(x, what = "ages", states = "H", step = 2), x)
  }
  expect_identical(graphics::par("mar", "oma"), settings)
  expect_error(plot(f$several, states = "X"),
               "`states` must name states of the projection: \"H\", \"S\", \"D\".", fixed = TRUE)
  expect_error(plot(f$one, what = "ages", step = 9), "`step` must be one step of the projection, 0 to 5.",
               fixed = TRUE)
  skip_if_not_installed("ggplot2")
  drawn <- ggplot2::ggplot_build(ggplot2::autoplot(f$several, what = "ages", step = 5))
  colours <- unique(drawn$data[[1]][c("group", "colour")])
  expect_identical(colours$colour[order(colours$group)],
                   unname(strategy_colours(c("usual", "slowed"))))
  # The last step's units by age: those aged 0 (born at step 4) to 29.
  ages <- drawn$data[[1]]
  expect_equal(sum(ages$y[ages$group == 2]), sum(f$several$occupancy[, "5", "slowed"]))
  occupancy <- ggplot2::ggplot_build(ggplot2::autoplot(f$several, states = "S"))
  expect_equal(sort(unique(occupancy$data[[1]]$PANEL)), factor(1:2))
  expect_equal(nrow(occupancy$data[[1]]), 2 * 6)
})

test_that("projections of steps shorter than 1 plot against the time reached", {
  rates <- transition_rates(rate("H", "D", 0.02), states = c("H", "D"))
  model <- simulation_model(rep("H", 4), rates, covariates = data.frame(age = rep(20, 4)),
                            cycle_length = 0.5)
  x <- project_population(model, 4, births(clock_table(at = c(0, 18, 40), values = c(0, 0.2, 0)),
                                            "H", "H"), method = "cohort")
  drawn <- ggplot2::ggplot_build(ggplot2::autoplot(x))
  expect_equal(sort(unique(drawn$data[[1]]$x)), seq(0, 2, by = 0.5))
  expect_identical(drawn$plot$labels$x, "Time (steps of 0.5)")
})
