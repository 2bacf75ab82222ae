# Covers input-rates.R (clock_table(clock = "year"), period_table(),
# check_table_years()), run-closed.R (run_calendar()) and the clock "year" of
# src/rates.cpp, src/outcomes.cpp and src/cohort.cpp.
#
# Oracle: the cohort of a model whose rates are read by calendar year is
# the Markov trace of a plain R function of the year, step by step.

# A period table of death rates by age (0, 50, 60) and year (2020 to
# 2023), by sex, growing with the year; and the rate it gives in R.
period_fixture <- function() {
  grid <- expand.grid(age = c(0, 50, 60), sex = c("F", "M"), year = 2020:2023,
                      stringsAsFactors = FALSE)
  grid$mx <- c(0.01, 0.05, 0.1)[match(grid$age, c(0, 50, 60))] *
    (1 + 0.5 * (grid$year - 2020)) * ifelse(grid$sex == "M", 1.5, 1)
  grid
}

period_rate <- function(grid, age, sex, year) {
  # The last age and year at or before the unit's: the rows hold until the
  # next one, the last for every later one.
  a <- max(grid$age[grid$age <= age])
  y <- max(grid$year[grid$year <= year])
  grid$mx[grid$age == a & grid$sex == sex & grid$year == y]
}

test_that("rates by age and calendar year give the trace of the year, step by step", {
  grid <- period_fixture()
  deaths <- period_table(grid, mx = "mx", by = "sex")
  # Recovery by calendar year alone: 0.1 before 2022, 0.4 from then on.
  recovery <- clock_table(at = c(2020, 2022), values = c(0.1, 0.4), clock = "year")
  rates <- transition_rates(rate("A", "D", deaths), rate("A", "B", recovery),
                            rate("B", "D", deaths, multiplier = 2),
                            states = c("A", "B", "D"))
  s <- strategy(rates, values = list(ly = c(A = 1, B = 1, D = 0)))
  units <- data.frame(age = c(45, 49.5, 58, 61), sex = c("F", "M", "M", "F"))
  # Starts between the table's years, runs past its last year, with steps
  # of a year and of half a year.
  cases <- expand.grid(cycle = c(1, 0.5), start_year = c(2020, 2020.5))
  for (i in seq_len(nrow(cases))) {
    cycle <- cases$cycle[i]
    start_year <- cases$start_year[i]
    steps <- 10L
    model <- simulation_model(rep("A", 4), s, covariates = units, cycle_length = cycle,
                              start_year = start_year)
    found <- cohort_outcomes(model, steps)
    trace <- matrix(0, 3, steps + 1L)
    for (u in seq_len(nrow(units))) {
      p <- c(1, 0, 0)
      trace[, 1] <- trace[, 1] + p / 4
      for (t in 0:(steps - 1L)) {
        year <- start_year + t * cycle
        age <- units$age[u] + t * cycle
        death <- period_rate(grid, age, units$sex[u], year)
        up <- if (year < 2022) 0.1 else 0.4
        out <- (death + up) * cycle
        leave <- 1 - exp(-out)
        moves <- rbind(c(1 - leave, leave * up * cycle / out, leave * death * cycle / out),
                       c(0, exp(-2 * death * cycle), 1 - exp(-2 * death * cycle)),
                       c(0, 0, 1))
        p <- as.vector(p %*% moves)
        trace[, t + 2L] <- trace[, t + 2L] + p / 4
      }
    }
    expect_equal(unname(found$trace[c("A", "B", "D"), , 1]), trace, tolerance = 1e-12,
                 info = paste(cycle, start_year))
  }
})

test_that("the simulation reads the year as the cohort does", {
  grid <- period_fixture()
  deaths <- period_table(grid, mx = "mx", by = "sex")
  rates <- transition_rates(rate("A", "D", deaths), rate("A", "B", 0.2),
                            rate("B", "D", deaths, multiplier = 2), states = c("A", "B", "D"))
  # A year table is a table by time since the start shifted by the start
  # year, for units there from the start: the same rows, the same draws.
  by_year <- clock_table(at = c(2020, 2022, 2023), values = c(0.1, 0.4, 0.2), clock = "year")
  by_time <- clock_table(at = c(0, 2, 3), values = c(0.1, 0.4, 0.2), clock = "time")
  strategy_of <- function(table) {
    strategy(transition_rates(rate("A", "B", table), rate("B", "A", 0.3), rate("A", "D", 0.05),
                              states = c("A", "B", "D")),
             values = list(cost = c(A = 1, B = 5, D = 0)),
             value_multipliers = list(cost = table))
  }
  start <- rep(c("A", "B"), 50)
  set.seed(8)
  a <- simulate_outcomes(simulation_model(start, strategy_of(by_year), start_year = 2020), 6,
                         keep = "trajectories")
  set.seed(8)
  b <- simulate_outcomes(simulation_model(start, strategy_of(by_time)), 6,
                         keep = "trajectories")
  expect_identical(a$trajectories, b$trajectories)
  expect_identical(a$totals, b$totals)
  # Values by a year table in the cohort are those of the time table too.
  expect_equal(cohort_outcomes(simulation_model(start, strategy_of(by_year), start_year = 2020), 6)$mean,
               cohort_outcomes(simulation_model(start, strategy_of(by_time)), 6)$mean,
               tolerance = 1e-12)
  # Units entering later read the year of the run's step: their cohort
  # equals the closed cohort started that many years later.
  units <- data.frame(age = c(50, 55, 62, 48), sex = c("F", "M", "F", "M"))
  s <- strategy(rates, values = list(ly = c(A = 1, B = 1, D = 0)))
  entry <- c(0L, 0L, 2L, 3L)
  model <- simulation_model(rep("A", 4), s, covariates = units, start_year = 2020, entry = entry)
  open <- cohort_outcomes(model, 6)
  trace <- matrix(0, 3, 7)
  for (e in unique(entry)) {
    at <- which(entry == e)
    closed <- cohort_outcomes(simulation_model(rep("A", length(at)), s,
                                               covariates = units[at, , drop = FALSE],
                                               start_year = 2020 + e), 6 - e)
    trace[, seq.int(e + 1L, 7L)] <- trace[, seq.int(e + 1L, 7L)] +
      closed$occupancy[c("A", "B", "D"), , 1]
  }
  expect_equal(unname(open$occupancy[c("A", "B", "D"), , 1]), trace, tolerance = 1e-12)
  set.seed(2)
  many <- simulation_model(rep("A", 4000), s, covariates = units[rep(1:4, 1000), ],
                           start_year = 2020, entry = rep(entry, 1000))
  sim <- simulate_outcomes(many, 6)
  exact <- cohort_outcomes(many, 6)
  expect_true(abs(sim$mean[1, 1] - exact$mean[1, 1]) < 4 * sim$se[1, 1])
})

test_that("period tables read back as given, and bad tables and years are refused", {
  grid <- period_fixture()
  deaths <- period_table(grid, mx = "mx", by = "sex")
  back <- as.data.frame(deaths)
  at <- match(paste(grid$age, grid$sex, grid$year), paste(back$age, back$sex, back$year))
  expect_false(anyNA(at))
  expect_equal(back$value[at], grid$mx)
  expect_output(print(deaths), "table by age and year: ages 0 to 60, years 2020 to 2023, by sex")
  q <- transform(grid, qx = 1 - exp(-mx))
  expect_equal(period_table(q, qx = "qx", by = "sex")$values, deaths$values, tolerance = 1e-12)
  refused <- list(
    list(data = grid, year = "when", message = "`data` has no column \"when\"."),
    list(data = transform(grid, year = ifelse(grid$year == 2021, NA, grid$year)),
         message = "The years of the period table (column \"year\") must be finite numbers."),
    list(data = grid[!(grid$year == 2022 & grid$age == 60), ],
         message = "The period table gives other ages or groups in year 2022 than in year 2020"),
    list(data = transform(grid, mx = ifelse(grid$year == 2021 & grid$age == 50, -1, grid$mx)),
         message = "In year 2021 of the period table: The life table has the rate -1 at 50")
  )
  for (case in refused) {
    expect_error(period_table(case$data, mx = "mx", by = "sex",
                              year = if (is.null(case$year)) "year" else case$year),
                 case$message, fixed = TRUE, info = case$message)
  }
  # A run refuses a year before every table, and a table by year without
  # a start year, with the same message in the simulation and the cohort.
  rates <- transition_rates(rate("A", "D", deaths), states = c("A", "D"))
  s <- strategy(rates, values = list(ly = c(A = 1, D = 0)))
  units <- data.frame(age = 50, sex = "F")
  runs <- list(simulate_outcomes, cohort_outcomes)
  early <- simulation_model("A", s, covariates = units, start_year = 2019.5)
  none <- simulation_model("A", s, covariates = units)
  for (run in runs) {
    expect_error(run(early, 3), "A table by calendar year starts in 2020, but the run starts in 2019.5.",
                 fixed = TRUE)
    expect_error(run(none, 3), "A table by calendar year needs the model's `start_year`",
                 fixed = TRUE)
  }
  expect_error(clock_table(at = c(2020, 2020), values = 1:2, clock = "year"),
               "`at` must be increasing")
})
