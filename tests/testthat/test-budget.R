# Covers sim-budget.R (budget_impact(), read_uptake(), uptake_shares()) and
# result-budget.R (differences, summary, print, as.data.frame, plots).
#
# Oracle: the budget is a hand sum over the entry cohorts of the closed
# cohorts' sums by step, weighed by the timing and discount of each step
# and by the uptake shares of each cohort's year of entry; its standard
# errors are those of sums of each entry step's units, from the per-unit
# totals of simulate_outcomes() on the same draws.

budget_fixture <- function() {
  start <- c(rep(1L, 6), rep(2L, 4), 1L, 1L, 2L, 1L, 1L, 1L)
  entry <- c(rep(0L, 10), 1L, 1L, 2L, 4L, 4L, 5L)
  list(start = start, entry = entry, steps = 5L,
       model = simulation_model(start, sick_sicker(), entry = entry, start_year = 2025),
       uptake = data.frame(year = c(2025, 2027, 2028), treatment = c(0.1, 0.5, 0.8)))
}

test_that("the budget is the hand sum of the shifted closed cohorts and the uptake shares", {
  f <- budget_fixture()
  share_of <- function(year) c(0.1, 0.1, 0.5, 0.8, 0.8, 0.8)[year - 2024]
  for (timing in c("every_step", "half_cycle")) {
    budget <- budget_impact(f$model, f$steps, uptake = f$uptake, discount = 0.05,
                            timing = timing, method = "cohort")
    hand <- array(0, c(f$steps + 1L, 2L, 3L, 2L))  # step, outcome, scenario, discounted
    for (e in unique(f$entry)) {
      units <- which(f$entry == e)
      rows <- seq.int(e + 1L, f$steps + 1L)
      for (d in 1:2) {
        closed <- cohort_outcomes(simulation_model(f$start[units], sick_sicker()), f$steps - e,
                                  discount = if (d == 2) 0.05 else 0, timing = timing)
        for (k in 1:2) {
          value <- length(units) * (closed$state_values[, , k] * closed$weights$state +
                                      closed$transition_values[, , k] * closed$weights$transition)
          if (d == 2) value <- value / 1.05^e
          share <- share_of(2025 + e)
          hand[rows, , k, d] <- hand[rows, , k, d] + value
          hand[rows, , 3, d] <- hand[rows, , 3, d] + value * if (k == 2) share else 1 - share
        }
      }
    }
    frame <- as.data.frame(budget)
    expect_equal(frame$value, as.vector(hand[, , , 1]), tolerance = 1e-10, info = timing)
    expect_equal(frame$discounted, as.vector(hand[, , , 2]), tolerance = 1e-10, info = timing)
    difference <- as.data.frame(budget, what = "difference")
    expect_equal(difference$value, as.vector(hand[, , 2:3, 1] - c(hand[, , 1, 1])),
                 tolerance = 1e-10, info = timing)
    totals <- summary(budget)$totals
    expect_equal(totals$discounted, as.vector(apply(hand[, , , 2], c(2, 3), sum)),
                 tolerance = 1e-10, info = timing)
  }
  expect_equal(unname(budget$shares[, "treatment"]), c(0.1, 0.1, 0.5, 0.8, 0.8))
  expect_identical(budget$entered, c(10L, 2L, 1L, 0L, 2L, 1L))
})

test_that("the simulated budget adds up the units that simulate_outcomes() draws", {
  f <- budget_fixture()
  set.seed(17)
  budget <- budget_impact(f$model, f$steps, uptake = f$uptake)
  after_budget <- .Random.seed
  set.seed(17)
  run <- simulate_outcomes(f$model, f$steps)
  expect_identical(.Random.seed, after_budget)
  frame <- as.data.frame(budget)
  for (k in run$strategies) {
    for (o in run$outcomes) {
      these <- frame$scenario == k & frame$outcome == o
      expect_equal(frame$value[these],
                   unname(run$state_values[, o, k] + run$transition_values[, o, k]) * 16,
                   tolerance = 1e-12, info = paste(k, o))
    }
  }
  # Without uptake: a budget per strategy, in the order of the model.
  closed <- budget_impact(simulation_model(f$start, sick_sicker()), 3, reference = "treatment",
                          method = "cohort")
  frame <- as.data.frame(closed)
  expect_identical(levels(frame$scenario), c("usual", "treatment"))
  expect_identical(levels(frame$outcome), c("cost", "qaly"))
  expect_null(frame$year)
  expect_identical(levels(as.data.frame(closed, what = "difference")$scenario), "usual")
  # An open population without a start year: budgets by step of every
  # strategy, the cohort's sums of the whole population.
  open <- simulation_model(f$start, sick_sicker(), entry = f$entry)
  budget <- as.data.frame(budget_impact(open, f$steps, method = "cohort"))
  exact <- cohort_outcomes(open, f$steps)
  for (k in exact$strategies) {
    these <- budget$scenario == k & budget$outcome == "cost"
    expect_equal(budget$value[these],
                 unname(exact$state_values[, "cost", k] + exact$transition_values[, "cost", k]) * 16,
                 tolerance = 1e-12, info = k)
  }
})

test_that("uptake schedules that say nothing sure are refused", {
  f <- budget_fixture()
  refused <- list(
    list(uptake = data.frame(year = 2025, treatment = 1.2),
         message = "The shares of \"treatment\" in `uptake` must be numbers from 0 to 1."),
    list(uptake = data.frame(year = c(2025, 2026), treatment = c(0.2, -0.1)),
         message = "The shares of \"treatment\" in `uptake` must be numbers from 0 to 1."),
    list(uptake = data.frame(year = c(2027, 2025), treatment = c(0.2, 0.3)),
         message = "The years of `uptake` must be finite numbers, each once, in increasing order."),
    list(uptake = data.frame(year = c(2025, 2025), treatment = c(0.2, 0.3)),
         message = "The years of `uptake` must be finite numbers, each once, in increasing order."),
    list(uptake = data.frame(year = 2025, treatmant = 0.3),
         message = "`uptake` has the column \"treatmant\", which names no strategy"),
    list(uptake = data.frame(year = 2025, usual = 0.3),
         message = "`uptake` gives shares of the reference \"usual\""),
    list(uptake = data.frame(year = 2026, treatment = 0.3),
         message = "Units enter in 2025, before the first year of `uptake` (2026)."),
    list(uptake = data.frame(treatment = 0.3),
         message = "`uptake` must be a data frame with a column `year`"),
    list(uptake = data.frame(year = 2025),
         message = "`uptake` has no column of shares")
  )
  for (case in refused) {
    expect_error(budget_impact(f$model, f$steps, uptake = case$uptake), case$message,
                 fixed = TRUE, info = case$message)
  }
  # Shares of several strategies that add up to more than 1.
  three <- sick_sicker()
  three$other <- three$treatment
  model <- simulation_model(f$start, three, entry = f$entry, start_year = 2025)
  expect_error(budget_impact(model, 5, uptake = data.frame(year = 2025, treatment = 0.6,
                                                           other = 0.5)),
               "The shares of `uptake` add up to 1.1 in year 2025", fixed = TRUE)
  expect_error(budget_impact(simulation_model(f$start, sick_sicker()), 5, uptake = f$uptake),
               "An uptake schedule is by calendar year: give the model a `start_year`.",
               fixed = TRUE)
  expect_error(budget_impact(f$start, 5), "`model` must be a model made by `simulation_model()`.",
               fixed = TRUE)
})

test_that("a simulated budget's standard errors are those of sums of independent units alike", {
  start <- rep(c(1L, 2L, 1L), 8)
  entry <- rep(c(0L, 1L, 3L), each = 8)
  model <- simulation_model(start, sick_sicker(), entry = entry, start_year = 2025)
  uptake <- data.frame(year = 2025, treatment = 0.3)
  set.seed(5)
  budget <- budget_impact(model, 5, uptake = uptake, discount = 0.04, timing = "half_cycle")
  # The same draws: each unit's totals undiscounted and discounted.
  per_unit <- lapply(c(0, 0.04), function(rate) {
    set.seed(5)
    simulate_outcomes(model, 5, discount = rate, timing = "half_cycle")$totals
  })
  summed <- summary(budget)
  alike <- interaction(entry, start)
  for (d in 1:2) {
    totals <- per_unit[[d]]
    uptake_totals <- 0.7 * totals$usual + 0.3 * totals$treatment
    scenarios <- list(usual = totals$usual, treatment = totals$treatment, uptake = uptake_totals)
    column <- c("value_mcse", "discounted_mcse")[d]
    for (s in names(scenarios)) {
      for (o in c("cost", "qaly")) {
        row <- summed$totals$scenario == s & summed$totals$outcome == o
        # Units alike: of the same entry step and start state.
        expect_equal(summed$totals[[column]][row],
                     sqrt(sum(tapply(scenarios[[s]][, o], alike, function(x) length(x) * stats::var(x)))),
                     tolerance = 1e-10, info = paste(d, s, o))
        if (s == "usual") next
        row <- summed$differences$scenario == s & summed$differences$outcome == o
        paired <- scenarios[[s]][, o] - totals$usual[, o]
        expect_equal(summed$differences[[column]][row],
                     sqrt(sum(tapply(paired, alike, function(x) length(x) * stats::var(x)))),
                     tolerance = 1e-10, info = paste(d, s, o))
      }
    }
  }
  expect_output(print(summed), "MCSE")
  # An entry step of one unit gives no estimate; the exact budget has none.
  f <- budget_fixture()
  expect_true(all(is.na(summary(budget_impact(f$model, f$steps))$totals$value_mcse)))
  exact <- summary(budget_impact(model, 5, method = "cohort"))
  expect_null(exact$totals$value_mcse)
  expect_false(any(grepl("MCSE", capture.output(print(exact)))))
})

test_that("units alike to no other are pooled into one stratum of the variance", {
  cases <- list(
    list(alike = c(1L, 1L, 2L, 2L), strata = c(1L, 1L, 2L, 2L)),
    list(alike = c(1L, 2L, 3L), strata = NULL),
    list(alike = c(1L, 1L, 2L), strata = NULL),
    list(alike = c(1L, 2L, 2L, 2L, 3L, 3L), strata = c(1L, 1L, 1L, 1L, 2L, 2L)),
    list(alike = c(1L, 2L, 1L, 2L, 1L, 3L, 4L), strata = c(1L, 2L, 1L, 2L, 1L, 3L, 3L))
  )
  for (case in cases) {
    expect_identical(variance_strata(case$alike), case$strata, info = paste(case$alike, collapse = ""))
  }
  # Units alike by start state, group and covariates, numbered as they
  # first appear.
  population <- list(start_codes = c(2L, 1L, 2L, 2L, 1L), groups = c("a", "a", "a", "b", "a"),
                     covariates = data.frame(age = c(30, 40, 30, 30, 40), sex = c("F", "M", "F", "F", "M")))
  expect_identical(alike_codes(population, 1:5), c(1L, 2L, 1L, 3L, 2L))
  expect_identical(alike_codes(population, c(4L, 2L, 5L)), c(1L, 2L, 2L))
  # Strata in any order of rows: the variance is that of each added up, of
  # every column, of a difference too.
  x <- cbind(c(1, 10, 3, 14, 12), c(5, 4, 3, 2, 1))
  y <- cbind(c(0, 1, 1, 2, 0), 0)
  strata <- c(1L, 2L, 1L, 2L, 2L)
  by_hand <- function(d) sum(tapply(d, strata, function(v) length(v) * stats::var(v)))
  expect_equal(sum_variance(x, strata = strata), apply(x, 2, by_hand))
  expect_equal(sum_variance(x, y, strata), apply(x - y, 2, by_hand))
  expect_equal(sum_variance(x), 5 * apply(x, 2, stats::var))
  expect_error(sum_variance(x, strata = c(1L, 2L, 1L, 1L, 1L)),
               "The strata must be codes 1 to `n_strata`, one per row, each of two rows or more.",
               fixed = TRUE)
})

test_that("budgets print and plot with thousands marks, strategies in their colours", {
  f <- budget_fixture()
  budget <- budget_impact(f$model, f$steps, uptake = f$uptake, method = "cohort",
                          discount = 0.03)
  printed <- capture.output(print(budget))
  expect_true(any(grepl("^2025 +[0-9]{1,3}(,[0-9]{3})+ ", printed)))
  expect_false(any(grepl("e\\+", printed)))
  expect_output(print(summary(budget)), "Differences from \"usual\":")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_identical(plot(budget, what = "difference", discounted = TRUE), budget)
  expect_error(plot(budget, outcome = "costs"), "`outcome` must name one outcome")
  skip_if_not_installed("ggplot2")
  drawn <- ggplot2::ggplot_build(ggplot2::autoplot(budget))
  colours <- unique(drawn$data[[1]][c("group", "colour")])
  expect_identical(colours$colour[order(colours$group)],
                   unname(strategy_colours(c("usual", "treatment", "uptake"))))
  labels <- drawn$layout$panel_params[[1]]$y$get_labels()
  expect_true(all(grepl("^-?[0-9]{1,3}(,[0-9]{3})*$", labels[!is.na(labels)])))
})
