# Benchmark of the whole-population draws (run by hand, not a test):
#   Rscript bench/population.R
# with mervak installed. Compares, in one run:
#   * one step for 10^6 units in one call (draw_next_state_batch(), and
#     simulate_trajectories() with one step),
#   * an R loop of per-unit draw_next_state() calls, timed on 10^5 units and
#     scaled to 10^6,
#   * a C++ loop that only takes 10^6 numbers from unif_rand(): the floor
#     any draw from R's generator has to pay.
# A 200-state matrix shows the cost of wide rows: searched running sums, and
# for comparison the same rows with one negative weight, which makes the
# sums fall once so that every draw scans the row.
library(mervak)

Rcpp::cppFunction("
NumericVector uniform_numbers(int n) {
  NumericVector u(n);
  for (int i = 0; i < n; ++i) u[i] = unif_rand();
  return u;
}")

units <- 1e6
loop_units <- 1e5
m <- health_transitions
from <- as.integer(rownames(m))
to <- as.integer(colnames(m))

set.seed(1)
start <- sample(1:4, units, replace = TRUE)
values <- cbind(0, start)
loop_values <- values[seq_len(loop_units), ]

# A 200-state matrix with dense rows.
wide_states <- 200L
wide <- matrix(stats::rexp(wide_states^2), wide_states)
wide <- wide / rowSums(wide)
wide_start <- sample(seq_len(wide_states), units, replace = TRUE)
wide_values <- cbind(0, wide_start)
scanned <- wide
scanned[, 2] <- -scanned[, 1]

results <- bench::mark(
  `batch, 10^6 units` = draw_next_state_batch(values, m, from, to),
  `trajectory, 10^6 units, 1 step` = simulate_trajectories(start, 1, m, from_codes = from, to_codes = to),
  `batch, 10^6 units, 200 states` = draw_next_state_batch(wide_values, wide, 1:200, 1:200),
  `batch, 10^6 units, 200 states, scanned` = draw_next_state_batch(wide_values, scanned, 1:200, 1:200),
  `R loop, 10^5 units` = for (i in seq_len(loop_units)) draw_next_state(loop_values[i, ], m, from, to),
  `C++ unif_rand(), 10^6 numbers` = uniform_numbers(units),
  check = FALSE, min_iterations = 5, max_iterations = 20, filter_gc = FALSE
)

seconds <- as.numeric(results$median)
scaled <- seconds * ifelse(grepl("10\\^5", results$expression), units / loop_units, 1)
summary <- data.frame(
  case = as.character(results$expression),
  median_ms = round(seconds * 1e3, 1),
  ms_for_1e6 = round(scaled * 1e3, 1),
  ns_per_unit = round(scaled / units * 1e9, 1),
  mem_alloc = format(results$mem_alloc),
  iterations = results$n_itr
)
summary$times_cpp_floor <- round(scaled / scaled[grepl("unif_rand", summary$case)], 1)
print(summary, row.names = FALSE)
cat(sprintf("\nR loop / one call (10^6 units, one step): %.0f times\n",
            scaled[grepl("R loop", summary$case)] / scaled[summary$case == "batch, 10^6 units"]))
