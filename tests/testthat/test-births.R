# Covers sim-births.R (births(), project_population()) and the refusal of
# births by the other runners (refuse_births() of input-strategy.R).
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
  # Simulated, every parent is a woman, and newborns are drawn of both sexes.
  set.seed(3)
  drawn <- project_population(sexed, 3, births(by_sex, "A", "A",
                                               covariates = list(sex = c(F = 0.25, M = 0.75))),
                              keep = "trajectories")
  units <- drawn$population[[1]]
  born <- !is.na(units$parent)
  expect_gt(sum(born), 10)
  expect_true(all(units$sex[units$parent[born]] == "F"))
  expect_setequal(units$sex[born], c("F", "M"))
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
  # A model of several strategies is projected strategy by strategy.
  several <- project_population(simulation_model(rep(1L, 3), sick_sicker(),
                                                 covariates = data.frame(age = 1:3)), 3,
                                births(f$fertility, 1L, 1L), method = "cohort")
  expect_identical(several$strategies, names(sick_sicker()))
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

# ---- Birth rates by the parent's state -----------------------------------

# Healthy (H) and sick (S) units, H -> S -> D and H -> D, aged 15 to 34;
# the sick are less fertile, over fewer ages. Newborns (in H) stay under
# the first fertile age over the horizon, so that only the given units
# give birth.
state_fixture <- function(units = 40) {
  ages <- rep(15:34, length.out = units)
  rates <- list(r_hs = 0.2, r_hd = 0.02, r_sd = 0.1)
  fertility <- list(H = clock_table(at = c(0, 18, 40), values = c(0, 0.25, 0)),
                    S = clock_table(at = c(0, 20, 30), values = c(0, 0.08, 0)))
  model <- simulation_model(
    rep(c("H", "S"), length.out = units),
    strategy(transition_rates(rate("H", "S", rates$r_hs), rate("H", "D", rates$r_hd),
                              rate("S", "D", rates$r_sd), states = c("H", "S", "D"))),
    covariates = data.frame(age = ages))
  fx <- function(state, a) {
    if (state == "H") ifelse(a >= 18 & a < 40, 0.25, 0) else ifelse(a >= 20 & a < 30, 0.08, 0)
  }
  list(model = model, ages = ages, rates = rates, fertility = fertility, fx = fx)
}

# The expected counts by age (rows, 0 to `top`) of H and S at every step,
# and the births, by a recursion in plain R: births from each age and
# state at 1 - exp(-f), then the competing exits of each state.
state_recursion <- function(f, steps, top) {
  r <- f$rates
  n <- array(0, c(top + 1L, 2L))
  start <- rep(c(1L, 2L), length.out = length(f$ages))
  for (i in seq_along(f$ages)) n[f$ages[i] + 1L, start[i]] <- n[f$ages[i] + 1L, start[i]] + 1
  a <- 0:top
  out <- list(H = matrix(0, top + 1L, steps + 1L), S = matrix(0, top + 1L, steps + 1L),
              born = numeric(steps + 1L))
  out$H[, 1] <- n[, 1]
  out$S[, 1] <- n[, 2]
  exit_h <- r$r_hs + r$r_hd
  for (t in seq_len(steps)) {
    born <- sum(n[, 1] * (1 - exp(-f$fx("H", a)))) + sum(n[, 2] * (1 - exp(-f$fx("S", a))))
    h <- n[, 1] * exp(-exit_h)
    s <- n[, 2] * exp(-r$r_sd) + n[, 1] * r$r_hs / exit_h * (1 - exp(-exit_h))
    n <- cbind(c(born, h[-length(h)]), c(0, s[-length(s)]))
    out$H[, t + 1L] <- n[, 1]
    out$S[, t + 1L] <- n[, 2]
    out$born[t + 1L] <- born
  }
  out
}

test_that("the expected births by the parent's state are the recursion by age and state", {
  f <- state_fixture()
  steps <- 12L
  projected <- project_population(f$model, steps, births(f$fertility, state = "H"),
                                  method = "cohort")
  expected <- state_recursion(f, steps, 34L + steps)
  rows <- seq_len(dim(projected$by_age)[1])
  expect_equal(unname(projected$by_age[, "H", ]), expected$H[rows, ], tolerance = 1e-10)
  expect_equal(unname(projected$by_age[, "S", ]), expected$S[rows, ], tolerance = 1e-10)
  expect_equal(unname(projected$born), expected$born, tolerance = 1e-10)
  # Parents named by code in a model of codes read the same tables.
  coded <- births(list("1" = f$fertility$H, "2" = f$fertility$S), state = 1L)
  model <- simulation_model(rep(1:2, 20), strategy(transition_rates(
    rate(1, 2, f$rates$r_hs), rate(1, 3, f$rates$r_hd), rate(2, 3, f$rates$r_sd),
    states = 1:3)), covariates = data.frame(age = f$ages))
  by_code <- project_population(model, steps, coded, method = "cohort")
  expect_equal(unname(by_code$born), expected$born, tolerance = 1e-10)
})

test_that("simulated births read each parent's table unit by unit", {
  f <- state_fixture()
  steps <- 10L
  set.seed(31)
  projected <- project_population(f$model, steps, births(f$fertility, state = "H"))
  # The given units run first; then their births are drawn step by step,
  # one number per unit in a parent state with a rate above 0.
  set.seed(31)
  run <- simulate_trajectories(f$model, steps)
  born <- numeric(steps + 1L)
  for (t in 0:(steps - 1L)) {
    state <- as.character(run[, t + 1L])
    rate <- vapply(seq_along(state), function(i) {
      if (state[i] %in% c("H", "S")) f$fx(state[i], f$ages[i] + t) else 0
    }, numeric(1))
    fertile <- which(rate > 0)
    u <- stats::runif(length(fertile))
    born[t + 2L] <- sum(u < 1 - exp(-rate[fertile]))
  }
  expect_equal(unname(projected$born), born)
  # One table for every parent is the same as the same table for each.
  one <- f$fertility$H
  for (method in c("simulation", "cohort")) {
    set.seed(8)
    shared <- project_population(f$model, steps, births(one, c("H", "S"), "H"), method = method)
    set.seed(8)
    each <- project_population(f$model, steps, births(list(S = one, H = one), state = "H"),
                               method = method)
    # The cohort adds the expected births of each table apart.
    if (method == "simulation") expect_identical(each, shared) else
      expect_equal(each, shared, tolerance = 1e-12)
  }
})

test_that("tables by parent state that do not match the parents are refused alike by both methods", {
  f <- state_fixture(4)
  h <- f$fertility$H
  refused <- list(
    list(births = births(list(H = h, X = h), "H", "H"),
         message = "`rates` has labels that name no state of the run: \"X\"."),
    list(births = births(list(H = h), c("H", "S"), "H"),
         message = "`rates` has no table for the parent the state \"S\"."),
    list(births = births(list(H = h, S = h), "H", "H"),
         message = "`rates` has a table for the state \"S\", which `parents` does not name."),
    list(births = births(list(H = h, S = clock_table(at = c(5, 40), values = c(0.1, 0))),
                         state = "H"),
         message = "The birth rates of \"S\" start at age 5, but newborns are aged 0"),
    list(births = births(clock_table(at = c(10, 40), values = c(0.1, 0)), "H", "H"),
         message = "The birth rates start at age 10, but newborns are aged 0")
  )
  for (case in refused) {
    for (method in c("simulation", "cohort")) {
      expect_error(project_population(f$model, 3, case$births, method = method), case$message,
                   fixed = TRUE, info = paste(method, case$message))
    }
  }
  coded <- simulation_model(rep(1L, 2), strategy(transition_rates(rate(1, 2, 0.1), states = 1:2)),
                            covariates = data.frame(age = c(20, 30)))
  for (method in c("simulation", "cohort")) {
    expect_error(project_population(coded, 3, births(list("1" = h, "7" = h), state = 1L),
                                    method = method),
                 "`births` names the state \"7\", which no matrix has.", fixed = TRUE)
    expect_error(project_population(coded, 3, births(list("1" = h, "01" = h), state = 1L),
                                    method = method),
                 "`rates` gives two tables for the state \"01\".", fixed = TRUE)
  }
  # Newborns drawn a value that a table by that covariate has no column for.
  sexed <- simulation_model(rep("A", 2), strategy(transition_rates(rate("A", "D", 0.01),
                                                                   states = c("A", "D"))),
                            covariates = data.frame(age = c(20, 30), sex = "F"))
  by_sex <- clock_table(at = c(0, 15, 40), values = cbind(F = c(0, 0.5, 0)), by = "sex")
  for (method in c("simulation", "cohort")) {
    expect_error(project_population(sexed, 3, births(by_sex, "A", "A",
                                                     covariates = list(sex = c(F = 0.5, M = 0.5))),
                                    method = method),
                 "The birth rates have no column for \"M\" of `sex`.", fixed = TRUE)
  }
  # ... or that a table of the model's transitions has no column for.
  deaths <- clock_table(at = c(0, 50), values = cbind(F = c(0.01, 0.05)), by = "sex")
  sexed_deaths <- simulation_model(rep("A", 2), strategy(transition_rates(rate("A", "D", deaths),
                                                                          states = c("A", "D"))),
                                   covariates = data.frame(age = c(20, 30), sex = "F"))
  no_sex <- clock_table(at = c(0, 15, 40), values = c(0, 0.5, 0))
  for (method in c("simulation", "cohort")) {
    expect_error(project_population(sexed_deaths, 3, births(no_sex, "A", "A",
                                                            covariates = list(sex = "M")),
                                    method = method),
                 "Newborns are given \"M\" of `sex`, for which a table of the model by `sex` has no column.",
                 fixed = TRUE)
  }
  malformed <- list(
    list(rates = list(h, h), message = "`rates` given by parent state must be a list named by the parent states"),
    list(rates = list(H = h, S = 0.1), message = "The birth rates of the state \"S\" must be a table by age"),
    list(rates = list(H = h, H = h), message = "each name once")
  )
  for (case in malformed) {
    expect_error(births(case$rates, state = "H"), case$message, fixed = TRUE, info = case$message)
  }
})

# ---- Several strategies --------------------------------------------------

# The fixture's model with a second strategy that halves the move from H
# to S: more units stay healthy, and the healthy are the more fertile.
two_strategies <- function(f) {
  arm <- function(r_hs) {
    strategy(transition_rates(rate("H", "S", r_hs), rate("H", "D", f$rates$r_hd),
                              rate("S", "D", f$rates$r_sd), states = c("H", "S", "D")))
  }
  start <- rep(c("H", "S"), length.out = length(f$ages))
  list(both = simulation_model(start, list(usual = arm(f$rates$r_hs), slowed = arm(f$rates$r_hs / 2)),
                               covariates = data.frame(age = f$ages)),
       usual = simulation_model(start, list(usual = arm(f$rates$r_hs)),
                                covariates = data.frame(age = f$ages)),
       slowed = simulation_model(start, list(slowed = arm(f$rates$r_hs / 2)),
                                 covariates = data.frame(age = f$ages)))
}

test_that("each strategy's population grows on its own, from the same random numbers", {
  f <- state_fixture()
  models <- two_strategies(f)
  steps <- 10L
  b <- births(f$fertility, state = "H")
  exact <- project_population(models$both, steps, b, method = "cohort")
  expect_identical(exact$strategies, c("usual", "slowed"))
  expect_identical(dim(exact$occupancy), c(3L, steps + 1L, 2L))
  for (k in 1:2) {
    arm <- f
    arm$rates$r_hs <- f$rates$r_hs / k
    expected <- state_recursion(arm, steps, 34L + steps)
    rows <- seq_len(dim(exact$by_age)[1])
    expect_equal(unname(exact$by_age[, "H", , k]), expected$H[rows, ], tolerance = 1e-10)
    expect_equal(unname(exact$born[, k]), expected$born, tolerance = 1e-10)
    expect_equal(unname(exact$occupancy["S", , k]), colSums(expected$S), tolerance = 1e-10)
  }
  expect_gt(sum(exact$born[, "slowed"]), sum(exact$born[, "usual"]))
  expect_equal(unname(exact$units), unname(40 + colSums(exact$born)))
  # Simulated, each strategy is the projection of its model alone from the
  # same seed; the generator is left where the last one left it.
  set.seed(77)
  both <- project_population(models$both, steps, b)
  after_both <- stats::runif(1)
  set.seed(77)
  usual <- project_population(models$usual, steps, b)
  set.seed(77)
  slowed <- project_population(models$slowed, steps, b)
  after_last <- stats::runif(1)
  expect_identical(both$occupancy[, , "usual"], usual$occupancy)
  expect_identical(both$occupancy[, , "slowed"], slowed$occupancy)
  expect_identical(both$born[, "slowed"], slowed$born)
  ages <- seq_len(dim(slowed$by_age)[1])
  expect_identical(both$by_age[ages, , , "slowed"], slowed$by_age)
  expect_identical(unname(both$units), c(usual$units, slowed$units))
  expect_identical(after_both, after_last)
  # Without births, the units run on the same numbers under both
  # strategies, as the strategies of simulate_outcomes() do.
  none <- births(clock_table(at = 0, values = 0), "H", "H")
  set.seed(5)
  unborn <- project_population(models$both, steps, none)
  set.seed(5)
  lockstep <- simulate_outcomes(models$both, steps)
  expect_identical(unname(unborn$occupancy), unname(lockstep$occupancy))
  # A session with no generator state yet gets one, the same for both.
  rm(".Random.seed", envir = globalenv())
  fresh <- project_population(models$both, steps, births(list(H = f$fertility$H, S = f$fertility$H),
                                                         state = "H"))
  expect_true(exists(".Random.seed", envir = globalenv()))
  # With the same rates of birth in H and S, the given units' first step
  # is drawn alike and so are their births at step 0.
  expect_identical(fresh$born["1", "usual"], fresh$born["1", "slowed"])
})

test_that("a simulated projection keeps every unit's trajectory, parent and ages, as it counts them", {
  f <- state_fixture()
  models <- two_strategies(f)
  steps <- 8L
  b <- births(f$fertility, state = "H")
  set.seed(21)
  counted <- project_population(models$both, steps, b)
  after <- runif(1)
  set.seed(21)
  kept <- project_population(models$both, steps, b, keep = c("counts", "trajectories"))
  expect_identical(runif(1), after)
  expect_identical(kept[names(counted)], unclass(counted)[names(counted)])
  for (k in c("usual", "slowed")) {
    paths <- kept$trajectories[[k]]
    units <- kept$population[[k]]
    expect_identical(nrow(paths), nrow(units))
    expect_identical(nrow(units), as.integer(kept$units[[k]]))
    expect_identical(attr(paths, "entry"), units$entry)
    # The counts by state and by age are those of the units kept.
    for (t in 0:steps) {
      at <- as.character(t)
      present <- !is.na(paths[, at])
      states <- factor(paths[present, at], c("H", "S", "D"))
      expect_equal(as.vector(table(states)), unname(kept$occupancy[c("H", "S", "D"), at, k]))
      ages <- floor(units$age[present] + t - units$entry[present])
      healthy <- states == "H"
      by_age <- tabulate(ages[healthy] + 1L, dim(kept$by_age)[1])
      expect_equal(by_age, unname(kept$by_age[, "H", at, k]))
    }
    # Each newborn enters healthy aged 0 the step after its parent was in a
    # fertile state and age.
    born <- which(!is.na(units$parent))
    expect_identical(length(born), as.integer(sum(kept$born[, k])))
    expect_true(all(units$start[born] == "H" & units$age[born] == 0))
    parent <- units$parent[born]
    expect_true(all(units$entry[parent] < units$entry[born]))
    before <- cbind(parent, units$entry[born])
    parent_state <- unclass(paths)[before]
    parent_age <- units$age[parent] + units$entry[born] - 1 - units$entry[parent]
    expect_true(all(mapply(f$fx, parent_state, parent_age) > 0))
  }
  expect_error(project_population(models$both, steps, b, method = "cohort", keep = "trajectories"),
               "The cohort has no units to keep the trajectories of", fixed = TRUE)
  expect_error(project_population(models$both, steps, b, keep = "units"),
               "`keep` must name what project_population() can keep", fixed = TRUE)
})

test_that("birth rates by period are read at each step's calendar year", {
  # Women aged 25 who neither die nor age out of the fertile ages: the
  # births of each step are their number times the chance of the year's rate.
  rates <- data.frame(age = rep(c(0, 20, 40), 2), year = rep(c(2020, 2023), each = 3),
                      rate = c(0, 0.2, 0, 0, 0.05, 0))
  fertility <- period_table(rates, mx = "rate")
  model <- simulation_model(rep("A", 200), transition_rates(rate("A", "D", 0), states = c("A", "D")),
                            covariates = data.frame(age = rep(25, 200)), start_year = 2020)
  b <- births(fertility, parents = "A", state = "A")
  exact <- project_population(model, 6, b, method = "cohort")
  year_rate <- c(0.2, 0.2, 0.2, 0.05, 0.05, 0.05)
  expect_equal(unname(exact$born), c(0, 200 * (1 - exp(-year_rate))), tolerance = 1e-12)
  set.seed(2)
  simulated <- project_population(model, 6, b)
  early <- sum(simulated$born[2:4])
  late <- sum(simulated$born[5:7])
  # 109 births expected in the first three years, 29 in the next three.
  expect_gt(early, 80)
  expect_lt(late, 50)
})

test_that("no runner but project_population() and budget_impact() takes births, and each says so", {
  b <- births(clock_table(at = c(0, 20, 40), values = c(0, 0.3, 0)), 1L, 1L)
  message <- "Births are not transitions: give them to `project_population()`"
  reached <- list(
    function() strategy(b),
    function() simulation_model(rep(1L, 3), b),
    function() simulation_model(rep(1L, 3), list(a = b)),
    function() simulate_outcomes(rep(1L, 3), 3, b),
    function() cohort_outcomes(1L, 3, b),
    function() simulate_trajectories(rep(1L, 3), 3, b)
  )
  for (i in seq_along(reached)) expect_error(reached[[i]](), message, fixed = TRUE, info = i)
})
