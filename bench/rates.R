# Transitions by rates against fixed matrices: the age-structured
# Sick-Sicker model (people aged 25-54 at the start, both sexes, background
# mortality from the example life table by current age and sex, disease
# mortality as multiples of it, a treatment acting on S1 -> S2 whose effect
# wanes after five years) with costs and QALYs for two strategies, against
# the same run with one fixed matrix per strategy, and against the same
# rates made by a per-step R function.
#   Rscript bench/rates.R [units] [steps]
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
args <- as.integer(commandArgs(trailingOnly = TRUE))
units <- if (length(args) >= 1L) args[1] else 100000L
steps <- if (length(args) >= 2L) args[2] else 30L

set.seed(1)
population <- data.frame(age = sample(25:54, units, TRUE),
                         sex = sample(c("F", "M"), units, TRUE))
deaths <- life_table(example_life_table, qx = "qx", by = "sex")
rates <- transition_rates(
  rate("H", "S1", 0.15), rate("S1", "H", 0.5), rate("S1", "S2", 0.105),
  rate("H", "D", deaths), rate("S1", "D", deaths, multiplier = 3),
  rate("S2", "D", deaths, multiplier = 10))
values <- list(cost = c(H = 2000, S1 = 4000, S2 = 15000),
               qaly = c(H = 1, S1 = 0.75, S2 = 0.5))
treated <- list(cost = c(H = 2000, S1 = 16000, S2 = 27000), qaly = values$qaly)
waning <- clock_table(at = c(0, 5), values = c(0.6, 1), clock = "time")
by_rates <- simulation_model(rep("H", units), list(
  usual = strategy(rates, values),
  treatment = strategy(rates, treated, hazard_ratios = list("S1->S2" = waning))
), covariates = population)

# One fixed matrix per strategy: the rows of a person aged 40.
states <- c("H", "S1", "S2", "D")
fixed <- function(hr) {
  m <- matrix(c(0.8482, 0.1290, 0, 0.0228,
                0.3900, 0.5162, 0.0810 * hr, 0.0128,
                0, 0, 0.9610, 0.0390,
                0, 0, 0, 1), 4, 4, byrow = TRUE, dimnames = list(states, states))
  m[2, 2] <- 1 - sum(m[2, -2])
  m
}
by_matrices <- simulation_model(rep("H", units), list(
  usual = strategy(fixed(1), values), treatment = strategy(fixed(0.6), treated)
))

# The same rates from a per-step R function giving hazard multipliers of
# the fixed matrix's rates (the way before rates were native).
by_function <- simulation_model(rep("H", units), list(
  usual = strategy(fixed(1), values, unit_risks = function(states, time, step, covariates) {
    cbind("H->D" = 1 + covariates$age / 100)
  }),
  treatment = strategy(fixed(0.6), treated, unit_risks = function(states, time, step, covariates) {
    cbind("H->D" = 1 + covariates$age / 100)
  })
), covariates = population)

marks <- bench::mark(
  `fixed matrices` = simulate_outcomes(by_matrices, steps, discount = 0.03),
  `rates, native` = simulate_outcomes(by_rates, steps, discount = 0.03),
  `per-step R function` = simulate_outcomes(by_function, steps, discount = 0.03),
  check = FALSE, min_iterations = 5
)
medians <- as.numeric(marks$median)
print(data.frame(run = as.character(marks$expression),
                 median = format(marks$median), ratio = round(medians / medians[1], 2),
                 mem_alloc = format(marks$mem_alloc)), row.names = FALSE)
cat(sprintf("%s units x %d steps, 2 strategies, 2 outcomes; load %s\n",
            format(units, big.mark = ","), steps,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
