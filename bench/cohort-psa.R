# Benchmark of the cohort PSA and of one cohort call (run by hand, not a
# test):
#   Rscript bench/cohort-psa.R [sets]
# Default: 1,000 parameter sets of the two Sick-Sicker strategies over 30
# yearly cycles. Every figure is a bench::mark() median, given as a ratio to
# a baseline measured in the same run:
# * the PSA: cohort_psa() against the loop a user would write, one
#   cohort_outcomes() call per set, and a plain R loop of matrix products
#   (the same numbers, checked); and, where hesim is installed, hesim's
#   cohort PSA of the same model (its traces checked);
# * the PSA as a user writes it, states labelled through strategy(): with a
#   model function per set, and with a vectorised model function called once
#   with all the sets, against the same cohort in plain R vectorised over
#   the sets (the same numbers, checked);
# * one call: cohort_outcomes() against a plain R loop of matrix products of
#   the same model (both strategies, costs and QALYs, discounted), with
#   states as codes and labelled;
# * a two-way sensitivity analysis of 40 x 40 points against the plain R
#   loop of matrix products over the points.
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
n_sets <- if (length(args) >= 1L) as.integer(args[1]) else 1000L
steps <- 30L
discount <- 0.03

source(file.path("bench", "sick-sicker-sets.R"))
parameters <- sick_sicker_sets(n_sets)
model <- sick_sicker_model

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

# hesim's cohort PSA of the same model, where hesim is installed (see
# bench/install.sh): the sets' matrices and values built in vectorised R
# from the same parameters, then hesim's compiled cohort. hesim discounts
# continuously and integrates by rules of its own (here the left Riemann
# sum), so its totals are not ours; its traces are, and are checked.
hesim_psa <- NULL
if (requireNamespace("hesim", quietly = TRUE) &&
    requireNamespace("data.table", quietly = TRUE)) {
  hesim_psa <- function() {
    full <- lapply(formals(sick_sicker), eval)
    full[names(parameters)] <- parameters
    p <- with(full, {
      r_hd <- -log(1 - p_hd)
      p_s1d <- 1 - exp(-rr_s1 * r_hd)
      p_s2d <- 1 - exp(-rr_s2 * r_hd)
      zero <- 0 * p_hs1
      # Rows of every set's matrix, by column of the 4 x 4 matrix.
      cbind(1 - p_hs1 - p_hd, p_s1h + zero, zero, zero,
            p_hs1, 1 - p_s1h - p_s1s2 - p_s1d, zero, zero,
            zero, p_s1s2 + zero, 1 - p_s2d + zero, zero,
            p_hd + zero, p_s1d + zero, p_s2d + zero, 1 + zero)
    })
    hd <- hesim::hesim_data(
      strategies = data.frame(strategy_id = 1:2, strategy_name = c("usual", "treatment")),
      patients = data.frame(patient_id = 1),
      states = data.frame(state_id = 1:3, state_name = c("H", "S1", "S2")))
    ids <- hesim::tpmatrix_id(hesim::expand(hd, by = c("strategies", "patients")), n_sets)
    # Both strategies move alike: each set's matrix, once per strategy row.
    matrices <- array(t(p[ids$sample, , drop = FALSE]), c(4L, 4L, nrow(ids)))
    trans <- hesim::CohortDtstmTrans$new(params = hesim::tparams_transprobs(matrices, ids))
    values <- function(usual, treatment) {
      table <- data.table::data.table(
        sample = rep(seq_len(n_sets), each = 6L), strategy_id = rep(rep(1:2, each = 3L), n_sets),
        state_id = rep(1:3, 2L * n_sets),
        value = as.vector(t(cbind(usual, treatment))))
      hesim::create_StateVals(hesim::stateval_tbl(table, dist = "custom"), n = n_sets,
                              hesim_data = hd)
    }
    with(full, {
      zero <- 0 * p_hs1  # every value once per set
      per_set <- function(...) sapply(list(...), `+`, zero)
      utility <- values(per_set(u_h, u_s1, u_s2), per_set(u_h, u_trt, u_s2))
      cost <- values(per_set(c_h, c_s1, c_s2), per_set(c_h, c_s1 + c_trt, c_s2 + c_trt))
      model <- hesim::CohortDtstm$new(trans_model = trans, utility_model = utility,
                                      cost_models = list(cost = cost))
      model$sim_stateprobs(n_cycles = steps)
      model$sim_qalys(dr = discount, integrate_method = "riemann_left")
      model$sim_costs(dr = discount, integrate_method = "riemann_left")
      model
    })
  }
  found <- hesim_psa()$stateprobs_
  last <- found[found$sample == n_sets & found$strategy_id == 2L & found$state_id == 2L, ]
  ours <- cohort_outcomes(1L, steps, model(parameters[n_sets, , drop = FALSE]))$trace["2", , "treatment"]
  stopifnot(isTRUE(all.equal(last$prob[order(last$t)], unname(ours), tolerance = 1e-10)))
}

source(file.path("bench", "show.R"))
cat(sprintf("%s Sick-Sicker sets x 2 strategies x %d cycles; load average %s\n",
            format(n_sets, big.mark = ","), steps,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
# The model as a user writes it, states labelled, a model function per set;
# the same model vectorised over the sets; and plain R vectorised over the
# sets, the trace of every set moved at once.
labels <- c("H", "S1", "S2", "D")
labelled_matrix <- function(p_hs1, p_s1h) {
  p_hd <- 0.005
  r_hd <- -log(1 - p_hd)
  p_s1d <- 1 - exp(-3 * r_hd)
  p_s2d <- 1 - exp(-10 * r_hd)
  # Rows by state, each a list of its four entries (numbers, or vectors of
  # one per set).
  list(h = list(1 - p_hs1 - p_hd, p_hs1, 0, p_hd),
       s1 = list(p_s1h, 1 - p_s1h - 0.105 - p_s1d, 0.105, p_s1d),
       s2 = list(0, 0, 1 - p_s2d, p_s2d), d = list(0, 0, 0, 1))
}
labelled_model <- function(p) {
  rows <- labelled_matrix(p$p_hs1, p$p_s1h)
  m <- matrix(unlist(rows), 4, 4, byrow = TRUE, dimnames = list(labels, labels))
  list(usual = strategy(m, list(cost = c(H = 2000, S1 = 4000, S2 = 15000),
                                qaly = c(H = 1, S1 = 0.75, S2 = 0.5))),
       treatment = strategy(m, list(cost = c(H = 2000, S1 = 4000 + p$c_trt, S2 = 15000 + p$c_trt),
                                    qaly = c(H = 1, S1 = p$u_trt, S2 = 0.5))))
}
vectorised_model <- function(p) {
  n <- nrow(p)
  rows <- labelled_matrix(p$p_hs1, p$p_s1h)
  m <- array(0, c(4L, 4L, n), list(labels, labels, NULL))
  for (i in 1:4) for (j in 1:4) m[i, j, ] <- rows[[i]][[j]]
  list(usual = list(transition_matrix = m,
                    values = list(cost = c(H = 2000, S1 = 4000, S2 = 15000),
                                  qaly = c(H = 1, S1 = 0.75, S2 = 0.5))),
       treatment = list(transition_matrix = m,
                        values = list(cost = cbind(H = 2000, S1 = 4000 + p$c_trt,
                                                   S2 = 15000 + p$c_trt),
                                      qaly = cbind(H = 1, S1 = p$u_trt, S2 = 0.5))))
}
plain_vectorised <- function() {
  p <- parameters
  n <- nrow(p)
  rows <- labelled_matrix(p$p_hs1, p$p_s1h)
  weights <- 1 / (1 + discount)^(0:steps)
  arms <- list(usual = list(cost = cbind(2000, 4000, 15000, 0), qaly = cbind(1, 0.75, 0.5, 0)),
               treatment = list(cost = cbind(2000, 4000 + p$c_trt, 15000 + p$c_trt, 0),
                                qaly = cbind(1, p$u_trt, 0.5, 0)))
  by_set <- lapply(rows, function(row) do.call(cbind, lapply(row, rep_len, n)))
  lapply(arms, function(arm) {
    trace <- cbind(rep(1, n), 0, 0, 0)
    cost <- arm$cost[rep_len(seq_len(nrow(arm$cost)), n), ]
    qaly <- arm$qaly[rep_len(seq_len(nrow(arm$qaly)), n), ]
    total <- cbind(cost = rowSums(trace * cost), qaly = rowSums(trace * qaly)) * weights[1]
    for (t in seq_len(steps)) {
      moved <- trace[, 1] * by_set$h
      moved <- moved + trace[, 2] * by_set$s1
      moved <- moved + trace[, 3] * by_set$s2
      moved[, 4] <- moved[, 4] + trace[, 4]
      trace <- moved
      total <- total + cbind(rowSums(trace * cost), rowSums(trace * qaly)) * weights[t + 1]
    }
    total
  })
}
by_set <- cohort_psa(parameters, labelled_model, "H", steps, discount = discount)
at_once <- cohort_psa(parameters, vectorised_model, "H", steps, discount = discount,
                      vectorised = TRUE)
plain_v <- plain_vectorised()
stopifnot(isTRUE(all.equal(unname(by_set$mean[, "treatment", ]), unname(plain_v$treatment),
                           tolerance = 1e-12)),
          isTRUE(all.equal(unname(at_once$mean), unname(by_set$mean), tolerance = 1e-12)))
show("The PSA as a user writes it, labelled (baseline: plain R vectorised over the sets)",
     bench::mark(
  `plain R vectorised over the sets` = plain_vectorised(),
  `cohort_psa(), a model function per set` =
    cohort_psa(parameters, labelled_model, "H", steps, discount = discount),
  `cohort_psa(), a vectorised model function` =
    cohort_psa(parameters, vectorised_model, "H", steps, discount = discount, vectorised = TRUE),
  min_iterations = 5, check = FALSE, filter_gc = FALSE
))

show("The PSA (baseline: the loop of cohort_outcomes())", bench::mark(
  `loop of cohort_outcomes()` = loop_of_calls(),
  `cohort_psa()` = cohort_psa(parameters, model, 1L, steps, discount = discount),
  `plain R loop of matrix products` = plain_loop(),
  `the model function alone, every set` = models_only(),
  iterations = 3, check = FALSE, filter_gc = FALSE
))
if (!is.null(hesim_psa)) {
  show("The PSA against hesim's (baseline: cohort_psa())", bench::mark(
    `cohort_psa()` = cohort_psa(parameters, model, 1L, steps, discount = discount),
    `hesim: CohortDtstm built from the sets and run` = hesim_psa(),
    iterations = 3, check = FALSE, filter_gc = FALSE
  ))
}
strategies <- sick_sicker()
labelled <- labelled_model(data.frame(p_hs1 = 0.15, p_s1h = 0.5, c_trt = 12000, u_trt = 0.95))
show("One cohort (baseline: a plain R loop of matrix products)", bench::mark(
  `plain R loop of matrix products` = plain_cohort(strategies),
  `cohort_outcomes(), codes` = cohort_outcomes(1L, steps, strategies, discount = discount),
  `cohort_outcomes(), labelled states` =
    cohort_outcomes("H", steps, labelled, discount = discount),
  min_time = 1, check = FALSE
))

# A two-way deterministic analysis of 40 x 40 points on the cohort, against
# the same points in a plain R loop of matrix products.
grid <- list(c_trt = seq(6000, 18000, length.out = 40), u_trt = seq(0.85, 0.99, length.out = 40))
points <- expand.grid(grid)
plain_grid <- function() {
  for (i in seq_len(nrow(points))) {
    plain_cohort(sick_sicker(c_trt = points$c_trt[i], u_trt = points$u_trt[i]))
  }
}
dsa <- sensitivity_twoway(grid, model, start = 1L, steps = steps, discount = discount,
                          wtp = 1e5)
last <- plain_cohort(sick_sicker(c_trt = 18000, u_trt = 0.99))
stopifnot(isTRUE(all.equal(dsa$table$cost[dsa$table$c_trt == 18000 & dsa$table$u_trt == 0.99],
                           unname(last["cost", ]), tolerance = 1e-12)))
show("A two-way analysis of 40 x 40 points (baseline: a plain R loop of matrix products)",
     bench::mark(
  `plain R loop over the points` = plain_grid(),
  `sensitivity_twoway()` = sensitivity_twoway(grid, model, start = 1L, steps = steps,
                                              discount = discount, wtp = 1e5),
  iterations = 5, check = FALSE, filter_gc = FALSE
))
