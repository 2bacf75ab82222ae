# The timing and discounting conventions side by side with a peer's, where
# hesim is installed (see bench/install.sh): the Sick-Sicker cohort with its
# default parameters, costs and QALYs of both strategies, by each of hesim's
# integration rules with continuous discounting at log(1.03) a cycle, and by
# the timing of cohort_outcomes() that each rule corresponds to, discounted
# at 3% a cycle. Prints the largest relative difference of each pair.
#   Rscript bench/conventions.R
suppressPackageStartupMessages(library(mervak))
if (!requireNamespace("hesim", quietly = TRUE) ||
    !requireNamespace("data.table", quietly = TRUE)) {
  cat("hesim is not installed: nothing to compare.\n")
  quit(status = 0)
}
steps <- 30L
discount <- 0.03
p <- lapply(formals(sick_sicker), eval)
strategies <- sick_sicker()
m <- strategies$usual$transition_matrix

hd <- hesim::hesim_data(
  strategies = data.frame(strategy_id = 1:2, strategy_name = c("usual", "treatment")),
  patients = data.frame(patient_id = 1),
  states = data.frame(state_id = 1:3, state_name = c("H", "S1", "S2")))
ids <- hesim::tpmatrix_id(hesim::expand(hd, by = c("strategies", "patients")), 1L)
matrices <- array(m, c(4L, 4L, nrow(ids)))
trans <- hesim::CohortDtstmTrans$new(params = hesim::tparams_transprobs(matrices, ids))
state_values <- function(usual, treatment) {
  table <- data.table::data.table(sample = 1L, strategy_id = rep(1:2, each = 3L),
                                  state_id = rep(1:3, 2L), value = c(usual, treatment))
  hesim::create_StateVals(hesim::stateval_tbl(table, dist = "custom"), n = 1L,
                          hesim_data = hd)
}
values <- lapply(strategies, function(s) s$values)
utility <- state_values(values$usual$qaly, values$treatment$qaly)
cost <- state_values(values$usual$cost, values$treatment$cost)
model <- hesim::CohortDtstm$new(trans_model = trans, utility_model = utility,
                                cost_models = list(cost = cost))
model$sim_stateprobs(n_cycles = steps)

rules <- c(riemann_left = "start", riemann_right = "end", trapz = "half_cycle")
rows <- lapply(names(rules), function(rule) {
  model$sim_qalys(dr = log(1 + discount), integrate_method = rule)
  model$sim_costs(dr = log(1 + discount), integrate_method = rule)
  # hesim gives each state's part: the totals are their sums by strategy.
  theirs <- cbind(cost = tapply(model$costs_$costs, model$costs_$strategy_id, sum),
                  qaly = tapply(model$qalys_$qalys, model$qalys_$strategy_id, sum))
  ours <- cohort_outcomes(1L, steps, strategies, discount = discount,
                          timing = rules[[rule]])$mean
  data.frame(hesim = rule, mervak_timing = rules[[rule]],
             cost_usual = ours["usual", "cost"], qaly_usual = ours["usual", "qaly"],
             largest_relative_difference = signif(max(abs(theirs / ours[, c("cost", "qaly")] - 1)), 3))
})
print(do.call(rbind, rows), row.names = FALSE)
