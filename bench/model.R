# Benchmark of one model with every feature against the plain model (run by
# hand, not a test):
#   Rscript bench/model.R [units] [steps]
# with mervak and bench installed (bench/install.sh). Defaults: 100,000
# people x 30 cycles of the two Sick-Sicker strategies with outcomes. The
# extended model adds time in sickness (matrices and treated utilities by
# time sick, S1 and S2 one spell), a utility modifier per person and, in a
# third row, per-person hazard ratios of falling sick from an R function.
# Each row is a median of bench::mark() and its ratio to the plain model
# measured in the same run.
library(mervak)

args <- commandArgs(trailingOnly = TRUE)
units <- if (length(args) >= 1L) as.integer(args[1]) else 100000L
steps <- if (length(args) >= 2L) as.integer(args[2]) else 30L

plain <- simulation_model(rep(1L, units), sick_sicker())

base <- sick_sicker()
r_hd <- -log(1 - 0.005)
by_time_sick <- by_duration(lapply(0:steps, function(d) {
  m <- base$usual$transition_matrix
  m[2, 4] <- 1 - exp(-3 * r_hd * (1 + 0.2 * d))
  m[3, 4] <- 1 - exp(-10 * r_hd * (1 + 0.2 * d))
  m[2, 2] <- 1 - sum(m[2, -2])
  m[3, 3] <- 1 - sum(m[3, -3])
  m
}))
treated_qaly <- by_duration(lapply(0:steps, function(d) c("1" = 1, "2" = 0.95 - 0.03 * d, "3" = 0.5)))
extended_strategies <- function(unit_risks = NULL) list(
  usual = strategy(by_time_sick, values = base$usual$values, unit_risks = unit_risks),
  treatment = strategy(by_time_sick,
                       values = list(cost = base$treatment$values$cost, qaly = treated_qaly),
                       value_multipliers = list(qaly = c("2" = "X")), unit_risks = unit_risks)
)
set.seed(1)
people <- data.frame(X = runif(units, 0.95, 1.05), age = sample(25:54, units, replace = TRUE),
                     female = rep(c(0, 1), length.out = units))
extended <- simulation_model(rep(1L, units), extended_strategies(), covariates = people,
                             spells = list(sick = 2:3))
hazard <- function(states, time_in_state, step, covariates) {
  cbind("1->2" = exp(0.02 * (covariates$age - 40) - 0.2 * covariates$female))
}
with_risks <- simulation_model(rep(1L, units), extended_strategies(hazard), covariates = people,
                               spells = list(sick = 2:3))

timings <- bench::mark(
  `plain Sick-Sicker` = simulate_outcomes(plain, steps, discount = 0.03),
  `extended: time in sickness, utility modifier` = simulate_outcomes(extended, steps, discount = 0.03),
  `extended with per-person hazard ratios (R function)` = simulate_outcomes(with_risks, steps, discount = 0.03),
  check = FALSE, iterations = 5, filter_gc = FALSE
)
medians <- as.numeric(timings$median)
cat(sprintf("%s people x %d cycles, two strategies with cost and QALY outcomes\n",
            format(units, big.mark = ","), steps))
print(data.frame(run = as.character(timings$expression), median_s = signif(medians, 3),
                 ratio_to_plain = round(medians / medians[1], 2),
                 mem_alloc = format(timings$mem_alloc)), row.names = FALSE)
