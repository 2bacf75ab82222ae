# Benchmark of a calibration (run by hand, not a test):
#   Rscript bench/calibration.R [starts]
# The Sick-Sicker cohort (states labelled H, S1, S2, D, 1,000 people aged
# 25 at the start) fitted in three parameters (p_s1s2, rr_s1, rr_s2) to
# targets it makes itself at known values: survival, the prevalence of
# sickness and the share of the sick in S1, each at 10, 20 and 30 years,
# with standard errors of 1% of the value. Gives the point fit's time on one
# core (bench::mark median of 3 runs; the brief asks for under a minute),
# the truth recovered (the fit within 1% of it), and the fit's time as a
# ratio to one cohort_outcomes() call measured in the same run.
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
starts <- if (length(args) >= 1L) as.integer(args[1]) else 10L
future::plan("sequential")
labels <- c("H", "S1", "S2", "D")
model <- function(p) {
  arms <- sick_sicker(p_s1s2 = p$p_s1s2, rr_s1 = p$rr_s1, rr_s2 = p$rr_s2)["usual"]
  lapply(arms, function(s) {
    m <- s$transition_matrix
    dimnames(m) <- list(labels, labels)
    strategy(m)
  })
}
truth <- list(p_s1s2 = 0.105, rr_s1 = 3, rr_s2 = 10)
at <- c("10", "20", "30")
output <- function(x) {
  trace <- x$trace[, at, 1]
  c(survival = 1 - trace["D", ], prevalence = trace["S1", ] + trace["S2", ],
    s1_share = trace["S1", ] / (trace["S1", ] + trace["S2", ]))
}
exact <- output(cohort_outcomes(rep("H", 1000), 30, model(truth)))
targets <- calibration_targets(exact, output, se = 0.01 * exact)
bounds <- data.frame(parameter = c("p_s1s2", "rr_s1", "rr_s2"),
                     low = c(0.01, 1, 2), high = c(0.5, 6, 20))
fit <- calibrate(targets, bounds, model, start = rep("H", 1000), steps = 30,
                 starts = starts, seed = 1)
error <- unlist(fit$best[names(truth)]) / unlist(truth) - 1
cat(sprintf("Point fit, %d starts: relative error %s\n", starts,
            paste(sprintf("%s %+.2e", names(error), error), collapse = ", ")))
stopifnot(all(abs(error) < 0.01))
timed <- bench::mark(
  calibrate = calibrate(targets, bounds, model, start = rep("H", 1000), steps = 30,
                        starts = starts, seed = 1),
  iterations = 3, check = FALSE, memory = FALSE
)
one <- bench::mark(cohort = cohort_outcomes(rep("H", 1000), 30, model(truth)),
                   iterations = 50, memory = FALSE)
cat(sprintf("Point fit: median %.1f s (target under 60 s); one evaluation %.2f ms; the fit %.0fx one evaluation\n",
            as.numeric(timed$median), 1000 * as.numeric(one$median),
            as.numeric(timed$median) / as.numeric(one$median)))
