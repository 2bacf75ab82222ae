# Benchmark of the cohort PSA and of one cohort call (run by hand, not a
# test):
#   Rscript bench/cohort-psa.R [sets]
# Default: 1,000 parameter sets of the two Sick-Sicker strategies over 30
# yearly cycles. Every figure is a bench::mark() median, given as a ratio to
# a baseline measured in the same run:
# * the PSA: cohort_psa() against the loop a user would write, one
#   cohort_outcomes() call per set, and a plain R loop of matrix products
#   (the same numbers, checked);
# * one call: cohort_outcomes() against a plain R loop of matrix products of
#   the same model (both strategies, costs and QALYs, discounted).
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
n_sets <- if (length(args) >= 1L) as.integer(args[1]) else 1000L
steps <- 30L
discount <- 0.03

parameters <- draw_parameter_sets(n_sets, list(
  p_hs1 = beta_dist(30, 170),
  p_s1h = beta_dist(60, 60),
  c_trt = gamma_dist(mean = 12000, sd = 1000),
  u_trt = beta_dist(mean = 0.95, sd = 0.02)
), seed = 1)
model <- function(p) do.call(sick_sicker, p)

# What a user writes without the package's cohort: the trace by matrix
# products, and the discounted sums of its values.
plain_cohort <- function(strategies) {
  weights <- 1 / (1 + discount)^(0:steps)
  vapply(strategies, function(s) {
    p <- s$transition_matrix
    trace <- matrix(0, steps + 1L, nrow(p))
    trace[1L, 1L] <- 1
    for (t in seq_len(steps)) trace[t + 1L, ] <- trace[t, ] %*% p
    c(cost = sum(weights * trace %*% c(s$values$cost, 0)),
      qaly = sum(weights * trace %*% c(s$values$qaly, 0)))
  }, numeric(2))
}
loop_of_calls <- function() {
  for (k in seq_len(n_sets)) {
    cohort_outcomes(1L, steps, model(parameters[k, , drop = FALSE]), discount = discount)
  }
}
plain_loop <- function() {
  for (k in seq_len(n_sets)) plain_cohort(model(parameters[k, , drop = FALSE]))
}
models_only <- function() {
  for (k in seq_len(n_sets)) model(parameters[k, , drop = FALSE])
}

psa <- cohort_psa(parameters, model, 1L, steps, discount = discount)
plain <- vapply(seq_len(n_sets), function(k) plain_cohort(model(parameters[k, ])), matrix(0, 2, 2))
stopifnot(isTRUE(all.equal(aperm(plain, c(3, 2, 1)), unname(psa$mean), tolerance = 1e-12,
                           check.attributes = FALSE)))

show <- function(title, marks) {
  medians <- as.numeric(marks$median)
  cat("\n", title, "\n", sep = "")
  print(data.frame(expression = as.character(marks$expression),
                   median = format(marks$median),
                   ratio_to_first = round(medians / medians[1], 3)),
        row.names = FALSE)
}
cat(sprintf("%s Sick-Sicker sets x 2 strategies x %d cycles; load average %s\n",
            format(n_sets, big.mark = ","), steps,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
show("The PSA (baseline: the loop of cohort_outcomes())", bench::mark(
  `loop of cohort_outcomes()` = loop_of_calls(),
  `cohort_psa()` = cohort_psa(parameters, model, 1L, steps, discount = discount),
  `plain R loop of matrix products` = plain_loop(),
  `the model function alone, every set` = models_only(),
  iterations = 3, check = FALSE, filter_gc = FALSE
))
strategies <- sick_sicker()
show("One cohort (baseline: a plain R loop of matrix products)", bench::mark(
  `plain R loop of matrix products` = plain_cohort(strategies),
  `cohort_outcomes()` = cohort_outcomes(1L, steps, strategies, discount = discount),
  min_time = 1, check = FALSE
))
