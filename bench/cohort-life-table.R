# Benchmark of the cohort of a life-table model (run by hand, not a test):
#   Rscript bench/cohort-life-table.R [sets]
# The study as a user writes it: five labelled states, background mortality
# from `example_life_table` by current age and sex, excess mortality as
# multipliers of it, two drugs whose hazard ratio on M -> S wanes over ten
# years, three strategies made by strategy() in a model function, people
# aged 50 to 70 of both sexes starting in H or M (42 age and sex patterns x
# 2 start states), 40 yearly cycles. Figures are bench::mark() medians with
# their ratio to a baseline measured in the same run (the long rows without
# bench's record of allocations, whose cost grows with the run):
# * one cohort: cohort_outcomes() against the same cohort in plain R,
#   vectorised over the patterns (the same means, checked);
# * the PSA of `sets` parameter sets (default 1,000): cohort_psa() against
#   the loop of that plain R cohort over the sets, in this session and on
#   two background R sessions (future's multisession plan, where future is
#   installed; the results checked identical);
# * where hesim is installed (bench/install.sh), a cohort of 60 age and sex
#   patterns (ages 50 to 79) over 40 cycles of a 3-state life-table model
#   against hesim's cohort of the same matrices, built as its vignettes
#   build them (their traces checked equal).
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
n_sets <- if (length(args) >= 1L) as.integer(args[1]) else 1000L
steps <- 40L
discount <- 0.035

# The model as a user writes it.
waning <- function(hr) {
  clock_table(at = c(0, 5, 10), values = c(hr, (1 + hr) / 2, 1), clock = "time")
}
life_study <- function(hr_a = 0.7, hr_b = 0.55) {
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  rates <- transition_rates(
    rate("H", "M", 0.08), rate("M", "S", 0.12), rate("S", "V", 0.06), rate("M", "H", 0.05),
    rate("H", "D", deaths), rate("M", "D", deaths, multiplier = 1.5),
    rate("S", "D", deaths, multiplier = 3), rate("V", "D", deaths, multiplier = 8))
  values <- function(extra) {
    list(cost = c(H = 500, M = 3000 + extra, S = 9000 + extra, V = 25000),
         qaly = c(H = 0.95, M = 0.8, S = 0.6, V = 0.35))
  }
  list(soc = strategy(rates, values(0)),
       drug_a = strategy(rates, values(4000), hazard_ratios = list("M->S" = waning(hr_a))),
       drug_b = strategy(rates, values(9000), hazard_ratios = list("M->S" = waning(hr_b))))
}
people <- expand.grid(age = 50:70, sex = c("F", "M"), start = c("H", "M"),
                      stringsAsFactors = FALSE)
study_model <- function(p) {
  simulation_model(people$start, life_study(p$hr_a, p$hr_b),
                   covariates = people[c("age", "sex")])
}
set.seed(1)
parameters <- data.frame(hr_a = runif(n_sets, 0.5, 0.9), hr_b = runif(n_sets, 0.4, 0.8))
base <- data.frame(hr_a = 0.7, hr_b = 0.55)

# The same cohort in plain R, vectorised over the patterns: each step's
# rows from the life table by the competing-risks rule, the trace moved by
# them, the discounted values summed.
states <- c("H", "M", "S", "V", "D")
lt <- example_life_table
mx <- function(age, sex) {
  -log1p(-lt$qx[match(paste(pmin(floor(age), 100), sex), paste(lt$age, lt$sex))])
}
plain_cohort <- function(hr_a, hr_b) {
  n <- nrow(people)
  weights <- 1 / (1 + discount)^(0:steps)
  extra <- c(soc = 0, drug_a = 4000, drug_b = 9000)
  hr <- list(soc = function(t) 1, drug_a = function(t) waning(hr_a)$values[findInterval(t, c(0, 5, 10))],
             drug_b = function(t) waning(hr_b)$values[findInterval(t, c(0, 5, 10))])
  t(vapply(names(extra), function(k) {
    cost <- c(500, 3000 + extra[[k]], 9000 + extra[[k]], 25000, 0)
    qaly <- c(0.95, 0.8, 0.6, 0.35, 0)
    trace <- matrix(0, n, 5)
    trace[cbind(seq_len(n), match(people$start, states))] <- 1
    total <- c(cost = sum(trace %*% cost), qaly = sum(trace %*% qaly)) * weights[1]
    for (s in seq_len(steps)) {
      m <- mx(people$age + s - 1, people$sex)
      r <- list(H = cbind(0, 0.08, 0, 0, m), M = cbind(0.05, 0, 0.12 * hr[[k]](s - 1), 0, 1.5 * m),
                S = cbind(0, 0, 0, 0.06, 3 * m), V = cbind(0, 0, 0, 0, 8 * m))
      moved <- matrix(0, n, 5)
      for (i in 1:4) {
        rates <- r[[i]]
        sum_r <- rowSums(rates)
        stay <- exp(-sum_r)
        moved <- moved + trace[, i] * rates * (-expm1(-sum_r) / sum_r)
        moved[, i] <- moved[, i] + trace[, i] * stay
      }
      moved[, 5] <- moved[, 5] + trace[, 5]
      trace <- moved
      total <- total + c(sum(trace %*% cost), sum(trace %*% qaly)) * weights[s + 1]
    }
    total / n
  }, numeric(2)))
}

ours <- cohort_outcomes(study_model(base), steps, discount = discount)$mean
plain <- plain_cohort(base$hr_a, base$hr_b)
stopifnot(isTRUE(all.equal(unname(ours), unname(plain), tolerance = 1e-10)))

source(file.path("bench", "show.R"))
cat(sprintf("Life-table study: 84 people (42 age x sex patterns x 2 starts), 3 strategies, %d cycles; load average %s\n",
            steps, paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
model <- study_model(base)
show("One cohort (baseline: plain R, vectorised over the patterns)", bench::mark(
  `plain R cohort` = plain_cohort(base$hr_a, base$hr_b),
  `cohort_outcomes() of the model` = cohort_outcomes(model, steps, discount = discount),
  `cohort_outcomes() with the model made too` =
    cohort_outcomes(study_model(base), steps, discount = discount),
  min_time = 1, check = FALSE
))
show(sprintf("The PSA of %s sets (baseline: the plain R cohort of every set)",
             format(n_sets, big.mark = ",")), bench::mark(
  `plain R loop over the sets` = for (k in seq_len(n_sets)) {
    plain_cohort(parameters$hr_a[k], parameters$hr_b[k])
  },
  `cohort_psa(), a model function per set` =
    cohort_psa(parameters, study_model, steps = steps, discount = discount),
  iterations = 1, check = FALSE, filter_gc = FALSE, memory = FALSE
))
if (requireNamespace("future", quietly = TRUE)) {
  one <- cohort_psa(parameters, study_model, steps = steps, discount = discount)
  future::plan(future::multisession, workers = 2)
  two <- cohort_psa(parameters, study_model, steps = steps, discount = discount)
  stopifnot(identical(one, two))
  show("The PSA on two workers (baseline: in this session)", bench::mark(
    `cohort_psa(), in this session` = {
      old <- options(mervak.use_future = FALSE)
      cohort_psa(parameters, study_model, steps = steps, discount = discount)
      options(old)
    },
    `cohort_psa(), multisession plan of 2 workers` =
      cohort_psa(parameters, study_model, steps = steps, discount = discount),
    iterations = 1, check = FALSE, filter_gc = FALSE, memory = FALSE
  ))
  future::plan(future::sequential)
}

if (requireNamespace("hesim", quietly = TRUE) &&
    requireNamespace("data.table", quietly = TRUE)) {
  patterns <- expand.grid(age = 50:79, sex = c("F", "M"), stringsAsFactors = FALSE)
  three <- transition_rates(rate("H", "S", 0.05), rate("S", "H", 0.1),
                            rate("H", "D", life_table(example_life_table, qx = "qx", by = "sex")),
                            rate("S", "D", life_table(example_life_table, qx = "qx", by = "sex"),
                                 multiplier = 2))
  three_model <- simulation_model(rep("H", nrow(patterns)),
                                  strategy(three, list(cost = c(H = 1, S = 2))),
                                  covariates = patterns)
  hesim_data <- hesim::hesim_data(
    strategies = data.frame(strategy_id = 1L),
    patients = data.frame(patient_id = seq_len(nrow(patterns)), age = patterns$age,
                          sex = patterns$sex))
  # hesim's cohort: each pattern's matrix at each cycle from the life table
  # at its current age, by the competing-risks rule, and its traces.
  hesim_cohort <- function() {
    cycles <- hesim::expand(hesim_data, by = c("strategies", "patients"), times = seq_len(steps))
    m <- mx(cycles$age + cycles$time_start, cycles$sex)
    h_total <- 0.05 + m
    s_total <- 0.1 + 2 * m
    h_move <- -expm1(-h_total) / h_total
    s_move <- -expm1(-s_total) / s_total
    matrices <- hesim::tpmatrix(C, 0.05 * h_move, m * h_move,
                                0.1 * s_move, C, 2 * m * s_move,
                                0, 0, 1)
    trans <- hesim::CohortDtstmTrans$new(
      params = hesim::tparams_transprobs(matrices, hesim::tpmatrix_id(cycles, 1)))
    trans$sim_stateprobs(n_cycles = steps)
  }
  traces <- hesim_cohort()
  dead <- traces[traces$state_id == 3, ]
  dead <- tapply(dead$prob, dead$t, mean)
  ours <- cohort_outcomes(three_model, steps)$trace["D", , 1]
  stopifnot(isTRUE(all.equal(unname(as.vector(dead)), unname(ours), tolerance = 1e-10)))
  show("60 age and sex patterns of a life-table cohort (baseline: hesim)", bench::mark(
    `hesim: the matrices built and CohortDtstmTrans run` = hesim_cohort(),
    `cohort_outcomes() of the model` = cohort_outcomes(three_model, steps),
    min_iterations = 10, check = FALSE
  ))
}
