# Benchmark of an open population (run by hand, not a test):
#   Rscript bench/open-population.R
# The Sick-Sicker model with two strategies over 10 yearly steps from 2025:
# 10^5 prevalent units and 10^4 entrants a year (steps 1 to 10), outcomes
# kept per step; against the closed run of the same 2 x 10^5 units all
# there from step 0. Figures are bench::mark() medians with their ratio to
# the closed run measured in the same session. Also the budget impact of
# the open population with an uptake schedule, simulated and exact.
# On the development machine (15 cores, one used, 30 iterations, three
# runs): closed 0.016 s, open 0.020 s (1.22-1.27), budget simulated
# 0.034-0.036 s (2.13-2.25: with a discount it counts every outcome
# undiscounted and discounted, for the standard errors of both, which sum
# the variances of units alike), exact 0.011-0.012 s (0.67-0.72).
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
steps <- 10L
prevalent <- 1e5
per_year <- 1e4
entry <- c(rep(0L, prevalent), rep(seq_len(steps), each = per_year))
start <- rep(c(1L, 2L), length.out = length(entry))
closed <- simulation_model(start, sick_sicker(), start_year = 2025)
open <- simulation_model(start, sick_sicker(), entry = entry, start_year = 2025)
uptake <- data.frame(year = 2025:2035, treatment = seq(0.1, 0.6, length.out = 11))
set.seed(1)
timed <- bench::mark(
  closed = simulate_outcomes(closed, steps, discount = 0.03),
  open = simulate_outcomes(open, steps, discount = 0.03),
  budget = budget_impact(open, steps, uptake = uptake, discount = 0.03),
  budget_cohort = budget_impact(open, steps, uptake = uptake, discount = 0.03,
                                method = "cohort"),
  iterations = 30, check = FALSE, memory = FALSE)
medians <- as.numeric(timed$median)
print(data.frame(run = as.character(timed$expression), median_s = round(medians, 3),
                 ratio_to_closed = round(medians / medians[1], 2)))
