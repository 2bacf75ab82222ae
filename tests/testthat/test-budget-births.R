# Covers sim-budget.R with births (growing_budget(), drawn_newborns(),
# expected_newborns(), units_by_weight()) and the birth rules it shares
# with sim-births.R (birth_chances(), expected_births_of()).
#
# Oracle: the world of each strategy is the projection of that strategy
# (project_population()), whose occupancy times the values of the states
# is the budget of every step; the world of uptake is the reference's
# world with no uptake and the strategy's world with all of it.

births_fixture <- function(differ_in_births = FALSE) {
  deaths <- clock_table(at = c(0, 60, 80), values = c(0.002, 0.03, 0.2))
  later <- clock_table(at = c(0, 60, 80), values = c(0.002, 0.015, 0.1))
  states <- c("well", "ill", "dead")
  arm <- function(death, ill) {
    strategy(transition_rates(rate("well", "dead", death), rate("well", "ill", ill),
                              rate("ill", "dead", deaths), states = states),
             values = list(cost = c(well = 10, ill = 100, dead = 0), ly = c(well = 1, ill = 1, dead = 0)))
  }
  arms <- if (differ_in_births) {
    list(usual = arm(deaths, 0.2), treated = arm(deaths, 0.05))
  } else {
    list(usual = arm(deaths, 0.05), treated = arm(later, 0.05))
  }
  n <- 120
  start <- rep(c("well", "ill"), n / 2)
  covariates <- data.frame(age = rep(c(5, 18, 25, 30, 50, 62), n / 6), sex = rep(c("F", "M"), n / 2))
  model <- simulation_model(start, arms, start_year = 2020, covariates = covariates)
  fertility <- clock_table(at = c(0, 20, 40), values = c(0, 0.15, 0))
  born <- births(list(well = fertility, ill = clock_table(at = c(0, 20, 40), values = c(0, 0.03, 0))),
                 state = "well", covariates = list(sex = c(F = 0.5, M = 0.5)))
  list(model = model, births = born, costs = c(well = 10, ill = 100, dead = 0),
       start = start, arms = arms, covariates = covariates)
}

# The budget of one world, step by step, from a projection's occupancy.
occupancy_costs <- function(occupancy, costs) {
  as.vector(colSums(occupancy * costs[rownames(occupancy)]))
}

budget_values <- function(budget, scenario, outcome = "cost", column = "value") {
  rows <- budget$budget$scenario == scenario & budget$budget$outcome == outcome
  budget$budget[[column]][rows]
}

test_that("each strategy's world is that strategy's projection, simulated and exact", {
  f <- births_fixture()
  set.seed(11)
  budget <- budget_impact(f$model, 25, births = f$births)
  set.seed(11)
  projected <- project_population(f$model, 25, f$births)
  # Strategies that differ only after the fertile ages draw the same births
  # in lockstep as each projection alone.
  for (k in c("usual", "treated")) {
    expect_equal(budget_values(budget, k), occupancy_costs(projected$occupancy[, , k], f$costs))
    expect_equal(unname(budget$born[, k]), unname(projected$born[, k]))
  }
  expect_gt(sum(budget$born), 0)
  expect_false(anyNA(summary(budget)$totals$value_mcse))

  g <- births_fixture(differ_in_births = TRUE)
  exact <- budget_impact(g$model, 25, births = g$births, method = "cohort")
  projected <- project_population(g$model, 25, g$births, method = "cohort")
  for (k in c("usual", "treated")) {
    expect_equal(budget_values(exact, k), occupancy_costs(projected$occupancy[, , k], g$costs),
                 tolerance = 1e-10)
    expect_equal(unname(exact$born[, k]), unname(projected$born[, k]), tolerance = 1e-10)
  }
  # Fewer fall ill under the treatment, and the well have more children.
  expect_gt(sum(exact$born[, "treated"]), sum(exact$born[, "usual"]) + 1)
})

test_that("a model of one strategy gives the projection's population, drawn the same way", {
  f <- births_fixture(differ_in_births = TRUE)
  # Some units enter later, and have children too.
  one <- simulation_model(f$start, f$arms[["usual"]], covariates = f$covariates,
                          start_year = 2020, entry = rep(c(0L, 0L, 3L), 40))
  for (method in c("simulation", "cohort")) {
    set.seed(3)
    budget <- budget_impact(one, 20, births = f$births, method = method)
    after_budget <- runif(1)
    set.seed(3)
    projected <- project_population(one, 20, f$births, method = method)
    expect_identical(runif(1), after_budget)
    expect_equal(budget_values(budget, budget$strategies), occupancy_costs(projected$occupancy, f$costs),
                 tolerance = 1e-10)
  }
})

test_that("the world of uptake with births is the reference's with none and the strategy's with all", {
  f <- births_fixture(differ_in_births = TRUE)
  for (method in c("simulation", "cohort")) {
    budgets <- lapply(c(0, 1), function(share) {
      set.seed(5)
      budget_impact(f$model, 20, uptake = data.frame(year = 2020, treated = share),
                    births = f$births, method = method, discount = 0.03)
    })
    for (column in c("value", "discounted")) {
      expect_equal(budget_values(budgets[[1]], "uptake", column = column),
                   budget_values(budgets[[1]], "usual", column = column), tolerance = 1e-10)
      expect_equal(budget_values(budgets[[2]], "uptake", column = column),
                   budget_values(budgets[[2]], "treated", column = column), tolerance = 1e-10)
    }
    expect_equal(budgets[[1]]$born[, "uptake"], budgets[[1]]$born[, "usual"])
    expect_equal(budgets[[2]]$born[, "uptake"], budgets[[2]]$born[, "treated"])
  }
})

test_that("the simulated budget with births and uptake agrees with the exact one", {
  f <- births_fixture(differ_in_births = TRUE)
  big <- simulation_model(rep(f$start, 20), f$arms, start_year = 2020,
                          covariates = f$covariates[rep(seq_len(120), 20), ])
  uptake <- data.frame(year = c(2020, 2030), treated = c(0.3, 0.7))
  exact <- budget_impact(big, 20, uptake = uptake, births = f$births, method = "cohort")
  set.seed(8)
  simulated <- budget_impact(big, 20, uptake = uptake, births = f$births)
  # About 2,400 units and 700 births: the totals agree to a few percent.
  for (scenario in c("usual", "treated", "uptake")) {
    expect_equal(sum(simulated$born[, scenario]), sum(exact$born[, scenario]), tolerance = 0.08)
    expect_equal(sum(budget_values(simulated, scenario)), sum(budget_values(exact, scenario)),
                 tolerance = 0.03)
  }
  expect_gt(sum(exact$born[, "uptake"]), sum(exact$born[, "usual"]))
  expect_lt(sum(exact$born[, "uptake"]), sum(exact$born[, "treated"]))
})

test_that("births in a budget are refused as in a projection, by both methods", {
  f <- births_fixture()
  no_age <- simulation_model(rep(1L, 10), sick_sicker())
  unknown <- births(clock_table(at = c(0, 20), values = c(0, 0.1)), parents = "sick",
                    state = "well")
  for (method in c("simulation", "cohort")) {
    expect_error(budget_impact(f$model, 5, f$births, method = method),
                 "`uptake` is made by `births()`: pass it as `births = `.", fixed = TRUE)
    expect_error(budget_impact(f$model, 5, births = "b", method = method),
                 "`births` must be made by `births()`.", fixed = TRUE)
    expect_error(budget_impact(no_age, 5, births = births(clock_table(at = 0, values = 0.1), 1L, 1L),
                               method = method),
                 "the model needs the numeric covariate `age`", fixed = TRUE)
    expect_error(budget_impact(f$model, 5, births = unknown, method = method),
                 "`parents` has labels that name no state of the run: \"sick\".", fixed = TRUE)
  }
})

test_that("a simulated budget with births has the standard errors of sums of families", {
  f <- births_fixture(differ_in_births = TRUE)
  uptake <- data.frame(year = 2020, treated = 0.4)
  # Without a birth, every family is one unit: the errors of the budget
  # without births.
  barren <- births(clock_table(at = c(0, 20), values = c(0, 0)), parents = "well", state = "well")
  set.seed(4)
  none <- summary(budget_impact(f$model, 10, uptake = uptake, discount = 0.03, births = barren))
  set.seed(4)
  plain <- summary(budget_impact(f$model, 10, uptake = uptake, discount = 0.03))
  expect_equal(none$totals, plain$totals, tolerance = 1e-12)
  expect_equal(none$differences, plain$differences, tolerance = 1e-12)

  # With births, the errors are close to the spread over repeated runs.
  set.seed(6)
  runs <- lapply(1:60, function(i) {
    summary(budget_impact(f$model, 12, uptake = uptake, births = f$births))$differences
  })
  spread <- apply(sapply(runs, `[[`, "value"), 1, stats::sd)
  estimated <- rowMeans(sapply(runs, `[[`, "value_mcse"))
  expect_true(all(estimated > 0.75 * spread & estimated < 1.33 * spread))
})
