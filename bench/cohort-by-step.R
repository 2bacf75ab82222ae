# Benchmark of the cohort PSA of a model of matrices by cycle (run by hand,
# not a test):
#   Rscript bench/cohort-by-step.R [sets]
# A time-dependent Sick-Sicker model as a user writes it: background
# mortality by age from `example_life_table` (women aged 25 to 99, so 75
# yearly cycles and a matrix for each), four strategies made by strategy()
# in a model function per set (standard care; A, which raises the utility
# of S1; B, which slows S1 -> S2; A and B together), labelled states.
# Figures are bench::mark() medians with their ratio to the baseline, the
# same cohort written as a plain R loop over the sets (its means checked
# equal to cohort_psa()'s), for a model function per set and for the same
# model vectorised over the sets (matrices as states x states x cycles x
# sets).
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
n_sets <- if (length(args) >= 1L) as.integer(args[1]) else 1000L
ages <- 25:99
steps <- length(ages)
discount <- 0.03
states <- c("H", "S1", "S2", "D")
q_age <- example_life_table$qx[example_life_table$sex == "F"][match(ages, 0:100)]
r_hd <- -log1p(-q_age)

set.seed(1)
parameters <- data.frame(p_hs1 = rbeta(n_sets, 30, 170), p_s1h = rbeta(n_sets, 20, 80),
                         hr_b = exp(rnorm(n_sets, log(0.6), 0.1)),
                         u_trt = rbeta(n_sets, 95, 5), c_a = rgamma(n_sets, 100, 0.08),
                         c_b = rgamma(n_sets, 100, 0.13))

# One cycle's matrix of a set, for S1 -> S2 at probability p_s1s2.
cycle_matrix <- function(p, t, p_s1s2) {
  p_hd <- -expm1(-r_hd[t])
  p_s1d <- -expm1(-1.5 * r_hd[t])
  p_s2d <- -expm1(-3 * r_hd[t])
  matrix(c(1 - p$p_hs1 - p_hd, p$p_hs1, 0, p_hd,
           p$p_s1h, 1 - p$p_s1h - p_s1s2 - p_s1d, p_s1s2, p_s1d,
           0, 0, 1 - p_s2d, p_s2d,
           0, 0, 0, 1), 4, 4, byrow = TRUE, dimnames = list(states, states))
}
p_s1s2 <- 0.105
model <- function(p) {
  usual <- lapply(seq_len(steps), function(t) cycle_matrix(p, t, p_s1s2))
  slowed <- lapply(seq_len(steps), function(t) {
    cycle_matrix(p, t, -expm1(p$hr_b * log1p(-p_s1s2)))
  })
  cost <- function(extra) c(H = 2000, S1 = 4000 + extra, S2 = 15000 + extra)
  qaly <- function(u) c(H = 1, S1 = u, S2 = 0.5)
  list(soc = strategy(usual, list(cost = cost(0), qaly = qaly(0.75))),
       a = strategy(usual, list(cost = cost(p$c_a), qaly = qaly(p$u_trt))),
       b = strategy(slowed, list(cost = cost(p$c_b), qaly = qaly(0.75))),
       ab = strategy(slowed, list(cost = cost(p$c_a + p$c_b), qaly = qaly(p$u_trt))))
}

# The same model for all sets at once: every cycle's matrix of every set in
# one array, the values of the treatments by set.
vectorised_model <- function(p) {
  n <- nrow(p)
  by_cycle <- function(p_s1s2) {
    m <- array(0, c(4L, 4L, steps, n), list(states, states, NULL, NULL))
    for (t in seq_len(steps)) {
      p_hd <- -expm1(-r_hd[t])
      p_s1d <- -expm1(-1.5 * r_hd[t])
      p_s2d <- -expm1(-3 * r_hd[t])
      m[1, 1, t, ] <- 1 - p$p_hs1 - p_hd
      m[1, 2, t, ] <- p$p_hs1
      m[1, 4, t, ] <- p_hd
      m[2, 1, t, ] <- p$p_s1h
      m[2, 2, t, ] <- 1 - p$p_s1h - p_s1s2 - p_s1d
      m[2, 3, t, ] <- p_s1s2
      m[2, 4, t, ] <- p_s1d
      m[3, 3, t, ] <- 1 - p_s2d
      m[3, 4, t, ] <- p_s2d
      m[4, 4, t, ] <- 1
    }
    m
  }
  usual <- by_cycle(p_s1s2)
  slowed <- by_cycle(-expm1(p$hr_b * log1p(-p_s1s2)))
  cost <- function(extra) cbind(H = 2000, S1 = 4000 + extra, S2 = 15000 + extra)
  qaly <- function(u) cbind(H = 1, S1 = u, S2 = 0.5)
  list(soc = list(transition_matrix = usual, values = list(cost = cost(0 * p$c_a),
                                                          qaly = qaly(0.75 + 0 * p$u_trt))),
       a = list(transition_matrix = usual, values = list(cost = cost(p$c_a), qaly = qaly(p$u_trt))),
       b = list(transition_matrix = slowed, values = list(cost = cost(p$c_b),
                                                         qaly = qaly(0.75 + 0 * p$u_trt))),
       ab = list(transition_matrix = slowed, values = list(cost = cost(p$c_a + p$c_b),
                                                          qaly = qaly(p$u_trt))))
}

# The same cohort in a plain R loop over the sets: the same matrices, the
# trace by matrix products, the discounted sums of its values.
weights <- 1 / (1 + discount)^(0:steps)
plain_set <- function(p) {
  usual <- lapply(seq_len(steps), function(t) cycle_matrix(p, t, p_s1s2))
  slowed <- lapply(seq_len(steps), function(t) {
    cycle_matrix(p, t, -expm1(p$hr_b * log1p(-p_s1s2)))
  })
  arms <- list(soc = list(usual, 0, 0.75), a = list(usual, p$c_a, p$u_trt),
               b = list(slowed, p$c_b, 0.75), ab = list(slowed, p$c_a + p$c_b, p$u_trt))
  t(vapply(arms, function(arm) {
    trace <- matrix(0, steps + 1L, 4L)
    trace[1L, 1L] <- 1
    for (t in seq_len(steps)) trace[t + 1L, ] <- trace[t, ] %*% arm[[1]][[t]]
    c(cost = sum(weights * trace %*% c(2000, 4000 + arm[[2]], 15000 + arm[[2]], 0)),
      qaly = sum(weights * trace %*% c(1, arm[[3]], 0.5, 0)))
  }, numeric(2)))
}
plain_loop <- function() {
  lapply(seq_len(n_sets), function(k) plain_set(parameters[k, , drop = FALSE]))
}
psa <- cohort_psa(parameters, model, "H", steps, discount = discount)
plain <- plain_loop()
stopifnot(isTRUE(all.equal(unname(psa$mean), aperm(simplify2array(plain), c(3, 1, 2)),
                           tolerance = 1e-12, check.attributes = FALSE)))
at_once <- cohort_psa(parameters, vectorised_model, "H", steps, discount = discount,
                      vectorised = TRUE)
stopifnot(isTRUE(all.equal(unname(at_once$mean), unname(psa$mean), tolerance = 1e-12)))

source(file.path("bench", "show.R"))
cat(sprintf("%s sets x 4 strategies x %d cycles, a matrix per cycle; load average %s\n",
            format(n_sets, big.mark = ","), steps,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
show("The PSA (baseline: the plain R loop over the sets)", bench::mark(
  `plain R loop over the sets` = plain_loop(),
  `cohort_psa(), a model function per set` =
    cohort_psa(parameters, model, "H", steps, discount = discount),
  `cohort_psa(), a vectorised model function` =
    cohort_psa(parameters, vectorised_model, "H", steps, discount = discount, vectorised = TRUE),
  `the model function alone, every set` = for (k in seq_len(n_sets)) {
    model(parameters[k, , drop = FALSE])
  },
  iterations = 3, check = FALSE, filter_gc = FALSE, memory = FALSE
))
