# Covers sim-births.R (births(), project_population()).
#
# Oracles: the expected projection of a model of survival and fertility by
# single years of age is the Leslie-matrix recursion written in plain R; a
# stationary population (births = deaths) keeps its size and age
# structure, exactly in the cohort and within Monte Carlo error simulated.

# Death and birth rates by single years of age 0 to 60, death certain at
# 60; the fertility of ages 20 to 39 such that each newborn has, on
# average, one child (net reproduction of 1).
stationary_fixture <- function() {
  ages <- 0:60
  mx <- c(rep(0.01, 20), rep(0.02, 20), rep(0.04, 20), 50)
  survival <- cumprod(c(1, exp(-mx[-length(mx)])))  # to each age
  fertile <- ages >= 20 & ages < 40
  p <- 1 / sum(survival[fertile])
  fx <- ifelse(fertile, -log(1 - p), 0)
  list(ages = ages, mx = mx, fx = fx, survival = survival,
       deaths = clock_table(at = ages, values = mx),
       fertility = clock_table(at = ages, values = fx))
}

life_model <- function(f, counts) {
  simulation_model(rep("A", sum(counts)),
                   strategy(transition_rates(rate("A", "D", f$deaths), states = c("A", "D"))),
                   covariates = data.frame(age = rep(f$ages, counts)))
}

# The Leslie recursion of counts by age 0 to `top`: births from each age at
# 1 - exp(-f), survival to the next age exp(-m); the table's last age holds
# for older ones.
leslie <- function(f, counts, steps, top) {
  rate <- function(x, a) x[pmin(a, length(x) - 1L) + 1L]
  n <- c(counts, numeric(top + 1L - length(counts)))
  out <- matrix(0, top + 1L, steps + 1L)
  out[, 1] <- n
  a <- 0:top
  for (t in seq_len(steps)) {
    born <- sum(n * (1 - exp(-rate(f$fx, a))))
    n <- c(born, (n * exp(-rate(f$mx, a)))[-length(n)])
    out[, t + 1L] <- n
  }
  out
}

test_that("the expected projection is the Leslie recursion", {
  f <- stationary_fixture()
  counts <- rep(c(3, 5, 2), length.out = 61)
  steps <- 25L
  projected <- project_population(life_model(f, counts), steps,
                                  births(f$fertility, "A", "A"), method = "cohort")
  expected <- leslie(f, counts, steps, 60L + steps)
  alive <- projected$by_age[, "A", ]
  expect_equal(unname(alive), expected[seq_len(nrow(alive)), ], tolerance = 1e-10)
  expect_equal(unname(projected$occupancy["A", ]), colSums(expected), tolerance = 1e-10)
  expect_equal(unname(projected$born[-1]), expected[1, -1], tolerance = 1e-10)
})

test_that("a stationary population keeps its size and ages, simulated within error", {
  f <- stationary_fixture()
  births_each_step <- 40
  counts <- round(births_each_step * f$survival)
  steps <- 30L
  model <- life_model(f, counts)
  exact <- project_population(model, steps, births(f$fertility, "A", "A"), method = "cohort")
  # The rounded start is nearly stationary: the size moves by less than
  # the rounding.
  size <- exact$occupancy["A", ]
  expect_lt(max(abs(size - sum(counts))), 0.02 * sum(counts))
  set.seed(5)
  simulated <- project_population(model, steps, births(f$fertility, "A", "A"))
  alive <- simulated$occupancy["A", ]
  # Births and deaths are each about 40 a step: the size wanders with a
  # variance of about 80 a step.
  expect_true(all(abs(alive - size) < 5 * sqrt(80 * seq_along(alive))))
  young <- colSums(simulated$by_age[1:20, "A", , drop = FALSE])
  expected_young <- colSums(exact$by_age[1:20, "A", , drop = FALSE])
  expect_true(all(abs(young - expected_young) < 5 * sqrt(40 * 20 + 80 * seq_along(young))))
  # The same seed, the same projection.
  set.seed(5)
  expect_identical(project_population(model, steps, births(f$fertility, "A", "A")), simulated)
})

test_that("without births the projection draws what the open population draws", {
  f <- stationary_fixture()
  none <- births(clock_table(at = 0, values = 0), "A", "A")
  entry <- rep(0:4, length.out = 61)
  model <- simulation_model(rep("A", 61),
                            strategy(transition_rates(rate("A", "D", f$deaths), states = c("A", "D"))),
                            covariates = data.frame(age = f$ages), entry = entry)
  set.seed(12)
  projected <- project_population(model, 8, none)
  set.seed(12)
  run <- simulate_outcomes(model, 8)
  expect_equal(unname(projected$occupancy), unname(run$occupancy[, , 1]))
  # Newborns inherit or draw their covariates: sex drawn, region inherited.
  sexed <- simulation_model(rep("A", 40),
                            strategy(transition_rates(rate("A", "D", f$deaths), states = c("A", "D"))),
                            covariates = data.frame(age = rep(25, 40), region = rep(c("N", "S"), 20),
                                                    sex = rep(c("F", "M"), each = 20)))
  fertility <- clock_table(at = c(0, 20, 40), values = c(0, 0.5, 0))
  expected <- project_population(sexed, 3, births(fertility, "A", "A",
                                                  covariates = list(sex = c(F = 0.25, M = 0.75))),
                                 method = "cohort")
  set.seed(1)
  simulated <- project_population(sexed, 3, births(fertility, "A", "A",
                                                   covariates = list(sex = c(F = 0.25, M = 0.75))))
  expect_equal(expected$units, 40 + sum(expected$born))
  expect_equal(simulated$units, 40 + sum(simulated$born))
  # Births by sex: only women give birth when the rates are by sex.
  by_sex <- clock_table(at = c(0, 20, 40), values = cbind(F = c(0, 0.5, 0), M = 0), by = "sex")
  two <- project_population(sexed, 3, births(by_sex, "A", "A",
                                             covariates = list(sex = c(F = 0.25, M = 0.75))),
                            method = "cohort")
  # The 20 women of 25 to 27 give birth, the men and the newborns (aged 0
  # to 2) do not: half the births of the table for all.
  expect_equal(sum(two$born), sum(expected$born) / 2, tolerance = 1e-12)
})

test_that("births that name nothing of the model are refused", {
  f <- stationary_fixture()
  model <- life_model(f, rep(1, 61))
  refused <- list(
    list(make = function() births(clock_table(at = 0, values = 0.1, clock = "time"), "A", "A"),
         message = "`rates` must be a table of birth rates by age"),
    list(make = function() births(f$fertility, character(), "A"),
         message = "`parents` must name the states whose units give birth, at least one."),
    list(make = function() births(f$fertility, "A", c("A", "D")),
         message = "`state` must name the one state of the newborns."),
    list(make = function() births(f$fertility, "A", "A", covariates = list(age = 0)),
         message = "A newborn's `age` is 0"),
    list(make = function() births(f$fertility, "A", "A", covariates = list(sex = c(F = 0.5, M = 0.6))),
         message = "The probabilities of the covariate \"sex\" must be named by its values")
  )
  for (case in refused) expect_error(case$make(), case$message, fixed = TRUE, info = case$message)
  expect_error(project_population(model, 3, births(f$fertility, "B", "A")),
               "`parents` has labels that name no state of the run: \"B\".", fixed = TRUE)
  expect_error(project_population(model, 3, births(f$fertility, "A", "A",
                                                   covariates = list(sex = "F"))),
               "`births` gives the newborns the covariate \"sex\", which `covariates` does not have.",
               fixed = TRUE)
  expect_error(project_population(simulation_model(rep(1L, 3), sick_sicker(),
                                                   covariates = data.frame(age = 1:3)), 3,
                                  births(f$fertility, 1L, 1L)),
               "Births make the population of each strategy its own: give a model of one strategy.",
               fixed = TRUE)
  no_age <- simulation_model(rep(1L, 3), health_transitions)
  expect_error(project_population(no_age, 3, births(f$fertility, 1L, 1L)),
               "Births are by age: the model needs the numeric covariate `age`.", fixed = TRUE)
  late <- clock_table(at = 15, values = 0.1)
  older <- simulation_model(rep("A", 2),
                            strategy(transition_rates(rate("A", "D", late), states = c("A", "D"))),
                            covariates = data.frame(age = c(20, 30)))
  expect_error(project_population(older, 3, births(late, "A", "A")),
               "A table by age starts at age 15, but a unit is aged 0 at the start.", fixed = TRUE)
})
