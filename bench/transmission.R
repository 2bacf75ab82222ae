# A discrete-time SIR of 10^6 people: Rscript bench/transmission.R [units]
#
# The force of infection read from the population at every step, in the
# simulation and in the deterministic (mean-field) cohort:
# * 20 replications (simulate_replications(), each on its own stream) and
#   their mean of the infectious at the cohort's peak, with its Monte Carlo
#   standard error (MCSE); the gap to the cohort in MCSE and in per cent;
# * one run of simulate_trajectories() against the replications' mean, in
#   MCSE of one run (the replications' standard deviation);
# * the final size of the cohort against the plain-R recursion;
# * the time of one run against the same run with the force fixed at each
#   step's value (a fixed-rate model drawing the same numbers), measured in
#   the same session with bench::mark().
# Not run in CI.
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})

args <- commandArgs(trailingOnly = TRUE)
units <- if (length(args) >= 1L) as.integer(args[1]) else 1e6L
steps <- 100L
replications <- 20L
beta <- 0.6
gamma <- 0.3
seeded <- 1000L

sir <- transition_rates(rate("S", "I", force_of_infection(beta, "I")),
                        rate("I", "R", gamma))
start <- c(rep("S", units - seeded), rep("I", seeded))
model <- simulation_model(start, sir)

cohort <- cohort_outcomes(model, steps = steps)$occupancy["I", , 1L]
peak <- which.max(cohort)
cat(sprintf("%d people, %d steps; the cohort's peak: %.1f infectious at step %d\n",
            units, steps, cohort[[peak]], peak - 1L))

# The plain-R recursion of the mean-field model.
s <- units - seeded
i <- seeded
r <- 0
for (t in seq_len(steps)) {
  total <- beta * i / units
  infected <- s * -expm1(-total)
  recovered <- i * -expm1(-gamma)
  s <- s - infected
  i <- i + infected - recovered
  r <- r + recovered
}
final <- cohort_outcomes(model, steps = steps)$occupancy["R", steps + 1L, 1L]
cat(sprintf("final size: cohort %.10f, recursion %.10f, difference %.2e\n",
            final / units, r / units, abs(final - r) / units))

elapsed <- system.time(
  runs <- simulate_replications(model, steps = steps, replications = replications, seed = 1)
)[["elapsed"]]
at_peak <- vapply(runs$occupancy, function(o) {
  o$count[o$step == peak - 1L & o$state == "I"]
}, numeric(1))
mcse <- stats::sd(at_peak) / sqrt(replications)
cat(sprintf("%d replications in %.1f s: mean %.1f at the peak (MCSE %.1f); cohort - mean = %.1f = %.2f MCSE = %.3f%%\n",
            replications, elapsed, mean(at_peak), mcse, cohort[[peak]] - mean(at_peak),
            (cohort[[peak]] - mean(at_peak)) / mcse,
            100 * (cohort[[peak]] - mean(at_peak)) / cohort[[peak]]))

set.seed(99)
one <- state_occupancy(simulate_trajectories(model, steps = steps))
one_peak <- one$count[one$step == peak - 1L & one$state == "I"]
cat(sprintf("one run (seed 99): %.0f at the peak, %.2f standard deviations of a run from the replications' mean\n",
            one_peak, (one_peak - mean(at_peak)) / stats::sd(at_peak)))

# The same draws with the force as fixed rates: each step's rates from the
# run's own counts, given as a table by time since the start.
set.seed(99)
infectious <- one$count[one$state == "I"]
forces <- beta * (infectious[seq_len(steps)] / units)
fixed <- transition_rates(
  rate("S", "I", clock_table(at = seq(0, steps - 1), values = forces, clock = "time")),
  rate("I", "R", gamma))
fixed_model <- simulation_model(start, fixed)
set.seed(99)
again <- state_occupancy(simulate_trajectories(fixed_model, steps = steps))
cat(sprintf("the fixed-rate model with the run's forces gives the same occupancy: %s\n",
            identical(again$count, one$count)))

timed <- bench::mark(
  transmission = simulate_trajectories(model, steps = steps),
  fixed_rates = simulate_trajectories(fixed_model, steps = steps),
  iterations = 3L, check = FALSE, memory = FALSE
)
medians <- as.numeric(timed$median)
cat(sprintf("one run: transmission %.2f s, fixed rates %.2f s, ratio %.2f\n",
            medians[1], medians[2], medians[1] / medians[2]))
