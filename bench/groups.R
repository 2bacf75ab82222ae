# A group per unit against one shared matrix: Rscript bench/groups.R [units]
#
# 10^5 units (or the number given), each in a group of its own with a 4 x 4
# Sick-Sicker-like matrix of its own, against the same units drawing from
# one shared matrix, over 30 steps; for simulate_trajectories() and for
# simulate_outcomes() (values of states per group, and shared). Every time
# includes the check of the matrices. Prints the medians of bench::mark()
# and the ratio of each run to the shared one measured in the same run.
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})

args <- commandArgs(trailingOnly = TRUE)
units <- if (length(args) >= 1L) as.integer(args[1]) else 1e5L
steps <- 30L
iterations <- 5L

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}
load_at_start <- load_average()

# One matrix per unit: the Sick-Sicker matrix with the healthy's risks
# spread a little around their published values, so that every group's
# matrix is an object of its own, as a study's would be.
set.seed(1)
model <- sick_sicker()
shared <- model$usual$transition_matrix
p_hs1 <- 0.15 * exp(stats::rnorm(units, 0, 0.1))
per_unit <- lapply(seq_len(units), function(i) {
  m <- shared
  m[1, 2] <- p_hs1[i]
  m[1, 1] <- 1 - sum(m[1, -1])
  m
})
names(per_unit) <- seq_len(units)
groups <- factor(seq_len(units))
start <- rep(1L, units)

values <- model$usual$values
values_by_group <- lapply(seq_len(units), function(i) values$cost * (1 + i %% 3))
names(values_by_group) <- seq_len(units)
shared_strategy <- model$usual
grouped_strategy <- strategy(per_unit, values = values)
grouped_values_strategy <- strategy(
  per_unit, values = list(cost = values_by_group, qaly = values$qaly)
)

mark <- function(...) {
  bench::mark(..., iterations = iterations, check = FALSE, filter_gc = FALSE,
              memory = FALSE, time_unit = "s")
}

# A throwaway run of each kind, so that the figures leave out the first
# page faults of the memory allocator.
invisible(simulate_trajectories(start, steps, per_unit, groups = groups))
invisible(simulate_outcomes(start, steps, grouped_values_strategy, groups = groups))

table_of <- function(what, marks) {
  medians <- as.numeric(marks$median)
  data.frame(run = what, expression = names(marks$expression) %||%
               as.character(marks$expression),
             median_s = signif(medians, 3), ratio = round(medians / medians[1], 2),
             stringsAsFactors = FALSE)
}
`%||%` <- function(x, y) if (is.null(x)) y else x

trajectories <- mark(
  `one shared matrix` = simulate_trajectories(start, steps, shared),
  `a matrix per unit` = simulate_trajectories(start, steps, per_unit, groups = groups)
)
outcomes <- mark(
  `one shared matrix` = simulate_outcomes(start, steps, shared_strategy, discount = 0.03),
  `a matrix per unit, shared values` =
    simulate_outcomes(start, steps, grouped_strategy, groups = groups, discount = 0.03),
  `a matrix and values per unit` =
    simulate_outcomes(start, steps, grouped_values_strategy, groups = groups, discount = 0.03)
)

results <- rbind(table_of("simulate_trajectories", trajectories),
                 table_of("simulate_outcomes", outcomes))
cat(sprintf("%d units, %d steps, 4 states; median of %d runs; ratio to one shared matrix\n",
            units, steps, iterations))
print(results, row.names = FALSE)
cat(sprintf("load average at start: %s; at end: %s\n", load_at_start, load_average()))
