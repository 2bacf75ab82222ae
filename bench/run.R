# Benchmark suite: Rscript bench/run.R [quick]
# (bash bench/install.sh first installs mervak and the packages it uses).
#
# Every figure is the median of a bench::mark() run, given as a ratio to a
# baseline measured in the same run, and where the floor loop of
# bench/floor.cpp gives the same numbers, as a ratio to the floor's run of
# the same model in the same bench::mark() call (checked identical to
# mervak's numbers before anything is timed). Prints a Markdown table,
# writes it to bench/results.md and draws bench/results.png.
suppressPackageStartupMessages({
  library(mervak)
  library(bench)
})
source(file.path("bench", "baselines.R"))
source(file.path("bench", "floor.R"))
check_floor()

quick <- identical(commandArgs(trailingOnly = TRUE), "quick")
min_time <- if (quick) 0.1 else 0.5
rows <- list()

# Adds one benchmark to the table: each expression's median against the
# median of the baseline expression, which is the first one; `floors` names,
# for expressions of `marks` (the names), the floor expression of the same
# marks that gives their numbers.
record <- function(group, marks, floors = character()) {
  medians <- as.numeric(marks$median)
  labels <- names(marks$expression) %||% as.character(marks$expression)
  names(medians) <- labels
  floor_ratio <- rep(NA_real_, length(labels))
  for (expression in names(floors)) {
    floor_ratio[labels == expression] <- medians[[expression]] / medians[[floors[[expression]]]]
  }
  floor_ratio[labels %in% floors] <- 1
  rows[[length(rows) + 1L]] <<- data.frame(
    group = group,
    expression = labels,
    median = format(marks$median),
    ratio = round(medians / medians[1], 2),
    floor_ratio = round(floor_ratio, 2),
    mem_alloc = format(marks$mem_alloc),
    stringsAsFactors = FALSE
  )
}
`%||%` <- function(x, y) if (is.null(x)) y else x

# Adds one row comparing two figures measured above (microseconds, as the
# medians of mark()).
add_row <- function(group, expression, value, baseline, marks = NULL, floor = NA_real_) {
  rows[[length(rows) + 1L]] <<- data.frame(
    group = group, expression = expression,
    median = format(signif(value, 4)),
    ratio = round(value / baseline, 2),
    floor_ratio = round(value / floor, 2),
    mem_alloc = if (is.null(marks)) "" else format(marks$mem_alloc),
    stringsAsFactors = FALSE
  )
}

# A run that returns tens of megabytes makes R collect garbage, and in some
# iterations that is a full collection, whose cost (tens of milliseconds)
# depends on everything the R process holds, not on the run. Adds a row per
# expression after the first: the median of its iterations without a full
# collection, against the same median of the first expression.
record_without_full_gc <- function(group, marks) {
  medians <- vapply(seq_along(marks$time), function(i) {
    full <- marks$gc[[i]]$level2 > 0
    median(as.numeric(marks$time[[i]])[!full]) * 1e6
  }, numeric(1))
  labels <- names(marks$expression) %||% as.character(marks$expression)
  for (i in seq_along(medians)[-1]) {
    add_row(group, paste0(labels[i], ", iterations without a full garbage collection"),
            medians[i], medians[1])
  }
}

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}
load_at_start <- load_average()

mark <- function(...) {
  bench::mark(..., min_time = min_time, check = FALSE, filter_gc = FALSE,
              time_unit = "us")
}

# The first benchmarks of a process pay for page faults until the memory
# allocator settles; a throwaway run keeps that out of the figures.
invisible(mark(draw_next_states(c(0, 1), health_transitions, 1e5L),
               sample.int(5L, 1e5L, replace = TRUE, prob = rep(0.2, 5))))

# ---- One call of each routine against the no-op routine --------------------
set.seed(1)
for (k in c(10L, 200L)) {
  m <- random_matrix(k)
  codes <- seq_len(k)
  patches <- list("3" = matrix(seq_len(k), 1, k, dimnames = list("2", NULL)))
  patch_list <- list("1" = 1L, "2" = 2L, "3" = 3L)
  record(sprintf("one call, %d x %d", k, k), mark(
    `no-op Rcpp routine` = noop_call(c(0, 3), m, codes, codes),
    draw_next_state = draw_next_state(c(0, 3), m, codes, codes),
    `draw_next_states, n = 1` = draw_next_states(c(0, 3), m, 1L, codes, codes),
    lookup_patch = lookup_patch(c(0, 3), patch_list, 1L),
    lookup_patch_row = lookup_patch_row(c(3, 2), patches, 1L)
  ))
}

# ---- n draws from one row ------------------------------------------------------
n <- 1e5L
for (k in c(5L, 20L, 100L, 500L)) {
  m <- random_matrix(k)
  codes <- seq_len(k)
  p <- m[3, ]
  record(sprintf("%g draws from one row, %d columns", n, k), mark(
    `sample.int(prob =)` = sample.int(k, n, replace = TRUE, prob = p),
    draw_next_states = draw_next_states(c(0, 3), m, n, codes, codes),
    `the same draw in R` = r_draw_next_states(c(0, 3), m, n),
    `unif_rand() loop` = unif_loop(n)
  ))
}

# ---- Whole population, one step -------------------------------------------------
units <- 1e6L
m10 <- random_matrix(10L)
start <- sample.int(10L, units, replace = TRUE)
values <- cbind(0, start)
loop_units <- 1e5L
loop_values <- values[seq_len(loop_units), ]
r_loop <- function() {
  for (i in seq_len(loop_units)) draw_next_state(loop_values[i, ], m10, 1:10, 1:10)
}
record("10^6 units, one step, 10 states", mark(
  `unif_rand() loop, 10^6 numbers` = unif_loop(units),
  draw_next_state_batch = draw_next_state_batch(values, m10, 1:10, 1:10),
  `simulate_trajectories, 1 step` = simulate_trajectories(start, 1, m10, from_codes = 1:10, to_codes = 1:10),
  `floor loop, 1 step` = floor_of_trajectories(start, 1L, m10)
), floors = c(draw_next_state_batch = "floor loop, 1 step",
              `simulate_trajectories, 1 step` = "floor loop, 1 step"))
loop <- mark(`R loop of draw_next_state, 10^5 units` = r_loop())
loop_row <- data.frame(
  group = "10^6 units, one step, 10 states",
  expression = "R loop of draw_next_state (10^5 units, time x 10)",
  median = format(loop$median * 10),
  ratio = round(as.numeric(loop$median) * 10 / as.numeric(
    mark(unif_loop(units))$median), 2),
  floor_ratio = NA_real_,
  mem_alloc = format(loop$mem_alloc),
  stringsAsFactors = FALSE
)
rows[[length(rows) + 1L]] <- loop_row

# ---- Trajectories -------------------------------------------------------------------
# Units spread over the states, a dense random matrix.
units <- 1e5L
steps <- 100L
trajectory_medians <- c()
for (k in c(10L, 500L)) {
  mk <- random_matrix(k)
  start <- sample.int(k, units, replace = TRUE)
  marks <- mark(
    `unif_rand() loop, 10^7 numbers` = unif_loop(units * steps),
    simulate_trajectories = simulate_trajectories(start, steps, mk, from_codes = seq_len(k), to_codes = seq_len(k)),
    `floor loop` = floor_of_trajectories(start, steps, mk),
    min_iterations = 20
  )
  group <- sprintf("10^5 units x 100 steps, %d states", k)
  record(group, marks, floors = c(simulate_trajectories = "floor loop"))
  record_without_full_gc(group, marks)
  trajectory_medians[as.character(k)] <- as.numeric(marks$median[2])
}
add_row("10^5 units x 100 steps", "500 states against 10 states",
        trajectory_medians[["500"]], trajectory_medians[["10"]])
# Each feature against the plain matrix of the same run: groups (10, a
# matrix each) and matrices by time in state (one spell of all states).
m10 <- random_matrix(10L)
start <- sample.int(10L, units, replace = TRUE)
ten_groups <- factor(sample(letters[1:10], units, replace = TRUE))
by_group <- setNames(lapply(1:10, function(g) random_matrix(10L)), letters[1:10])
by_time <- by_duration(lapply(1:5, function(d) random_matrix(10L)))
record("10^5 units x 100 steps, 10 states: features", mark(
  `plain matrix` = simulate_trajectories(start, steps, m10),
  `floor loop, plain matrix` = floor_of_trajectories(start, steps, m10),
  `10 groups` = simulate_trajectories(start, steps, by_group, groups = ten_groups),
  `matrices by time in state` = simulate_trajectories(start, steps, by_time),
  `2 strategies in lockstep, trajectories` =
    simulate_outcomes(start, steps, list(a = strategy(m10), b = strategy(by_group[[1]])),
                      keep = "trajectories"),
  `occupancy only (simulate_replications, 1 replication)` =
    simulate_replications(start, steps, m10, replications = 1, seed = 1)
), floors = c(`plain matrix` = "floor loop, plain matrix"))

# ---- Replications keeping only the occupancy --------------------------------------
# Per transition against one simulate_trajectories() call of 10^5 x 100 at
# 10 states. Replications draw from L'Ecuyer-CMRG streams, so the same
# generator's unif_rand() loop is shown too. Peak memory is that of a fresh
# R process making the same call.
options(mervak.use_future = FALSE)
replication_units <- 1e7L
replication_steps <- 20L
m10 <- random_matrix(10L)
replication_start <- sample.int(10L, replication_units, replace = TRUE)
transitions <- replication_units * replication_steps
one_start <- sample.int(10L, units, replace = TRUE)
one_run <- mark(simulate_trajectories(one_start, steps, m10, from_codes = 1:10, to_codes = 1:10),
                floor_of_trajectories(one_start, steps, m10))
floor_run <- one_run[2, ]
one_run <- one_run[1, ]
replications <- mark(simulate_replications(replication_start, replication_steps, m10,
                                           replications = 1, seed = 1))
saved_seed <- .Random.seed
set.seed(1, kind = "L'Ecuyer-CMRG")
streams <- mark(unif_loop(transitions))
RNGkind("Mersenne-Twister", "Inversion", "Rejection")
assign(".Random.seed", saved_seed, envir = globalenv())
per_transition <- function(marks, count) as.numeric(marks$median) / count
group <- "10^7 units x 20 steps, occupancy only, 10 states"
add_row(group, "simulate_replications per transition, against simulate_trajectories 10^5 x 100",
        per_transition(replications, transitions), per_transition(one_run, units * steps),
        replications, floor = per_transition(floor_run, units * steps))
add_row(group, "unif_rand() loop of L'Ecuyer-CMRG per number, against simulate_trajectories 10^5 x 100",
        per_transition(streams, transitions), per_transition(one_run, units * steps), streams)
peak <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(paste0(
  "suppressPackageStartupMessages(library(mervak)); options(mervak.use_future = FALSE); ",
  "set.seed(1); m <- matrix(runif(100), 10); m <- m / rowSums(m); dimnames(m) <- list(1:10, 1:10); ",
  "invisible(simulate_replications(sample.int(10L, %d, replace = TRUE), %d, m, replications = 1, seed = 1)); ",
  "cat(grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))"),
  replication_units, replication_steps))), stdout = TRUE)
peak_mb <- as.numeric(gsub("[^0-9]", "", peak)) / 1024
rows[[length(rows) + 1L]] <- data.frame(
  group = group, expression = "peak resident memory of the whole R process (MB)",
  median = sprintf("%.0f MB", peak_mb), ratio = NA, floor_ratio = NA, mem_alloc = "",
  stringsAsFactors = FALSE
)

# A PSA per parameter set against one simulate_outcomes() call of a set of
# the same size (its model function included): 20 Sick-Sicker sets x 10^4
# units x 30 steps, both strategies, sequential.
source(file.path("bench", "sick-sicker-sets.R"))
psa_sets <- sick_sicker_sets(20L)
psa_start <- rep(1L, 1e4L)
one_set <- mark(simulate_outcomes(psa_start, 30L, sick_sicker_model(psa_sets[1, ]),
                                  discount = 0.03))
psa <- mark(simulate_psa(psa_sets, sick_sicker_model, psa_start, 30L, discount = 0.03,
                         seed = 1))
add_row("PSA, 20 Sick-Sicker sets x 10^4 units x 30 steps",
        "simulate_psa per set, against one simulate_outcomes() call of a set",
        as.numeric(psa$median) / 20, as.numeric(one_set$median), psa)

# ---- Outcomes, 10^5 units x 100 steps ----------------------------------------------
# Two outcomes (values of states, discounted) added up in the same pass as the
# draws, against the trajectories of the same run; then the memory a run
# allocates in R without trajectories, for more steps and for more units.
m10 <- random_matrix(10L)
start <- sample.int(10L, units, replace = TRUE)
study <- strategy(m10, values = list(cost = setNames(runif(10, 0, 1000), 1:10),
                                     qaly = setNames(runif(10), 1:10)))
two <- list(usual = study, other = strategy(m10, values = lapply(study$values, `*`, 2)))
# A second strategy of its own matrix: the draws of both are made.
two_matrices <- list(usual = study,
                     other = strategy(random_matrix(10L), values = lapply(study$values, `*`, 2)))
outcome_group <- "outcomes, 10^5 units x 100 steps, 10 states"
outcome_marks <- mark(
  simulate_trajectories = simulate_trajectories(start, steps, m10),
  `simulate_outcomes, 2 outcomes` = simulate_outcomes(start, steps, study, discount = 0.03),
  `simulate_outcomes, 2 outcomes, 2 strategies` = simulate_outcomes(start, steps, two, discount = 0.03),
  `simulate_outcomes, 2 outcomes, 2 strategies of different matrices` =
    simulate_outcomes(start, steps, two_matrices, discount = 0.03),
  `simulate_outcomes, 2 outcomes, keeping trajectories` =
    simulate_outcomes(start, steps, study, discount = 0.03, keep = "trajectories"),
  `floor loop, 2 outcomes` = floor_of_means(start, steps, list(usual = study), 0.03),
  `floor loop, 2 outcomes, 2 strategies` = floor_of_means(start, steps, two, 0.03),
  `floor loop, 2 outcomes, 2 strategies of different matrices` =
    floor_of_means(start, steps, two_matrices, 0.03),
  min_iterations = 20
)
record(outcome_group, outcome_marks, floors = c(
  `simulate_outcomes, 2 outcomes` = "floor loop, 2 outcomes",
  `simulate_outcomes, 2 outcomes, 2 strategies` = "floor loop, 2 outcomes, 2 strategies",
  `simulate_outcomes, 2 outcomes, 2 strategies of different matrices` =
    "floor loop, 2 outcomes, 2 strategies of different matrices"))
record_without_full_gc(outcome_group, outcome_marks)
# The same on the Sick-Sicker model: both strategies with costs and QALYs
# against the trajectories of one strategy.
ss_start <- rep(1L, 1e5L)
ss_model <- sick_sicker()
ss_group <- "Sick-Sicker, 10^5 units x 30 steps: outcomes"
ss_marks <- mark(
  `simulate_trajectories, one strategy` =
    simulate_trajectories(ss_start, 30L, ss_model$usual$transition_matrix),
  `simulate_outcomes, 2 strategies, costs and QALYs` =
    simulate_outcomes(ss_start, 30L, ss_model, discount = 0.03),
  `floor loop, 2 strategies, costs and QALYs` = floor_of_means(ss_start, 30L, ss_model, 0.03),
  min_iterations = 20
)
record(ss_group, ss_marks, floors = c(
  `simulate_outcomes, 2 strategies, costs and QALYs` = "floor loop, 2 strategies, costs and QALYs"))
record_without_full_gc(ss_group, ss_marks)
# The whole study as a user runs it (both strategies, costs and QALYs
# discounted, the summary table) against the same study in vectorised R
# (bench/sick-sicker-r.R): laid out as the DARTH tutorial lays it out, and
# streamlined. All three draw the same numbers, so their means agree; the
# check is printed.
source(file.path("bench", "sick-sicker-r.R"))
set.seed(1)
study_means <- simulate_outcomes(ss_start, 30L, ss_model, discount = 0.03)$mean
for (study_in_r in list(r_sick_sicker_tutorial, r_sick_sicker_study)) {
  means <- study_in_r(ss_model, 1e5L, 30L, 0.03, seed = 1)
  cat(sprintf("Sick-Sicker study: largest relative difference of the means, vectorised R against mervak: %.2g\n",
              max(abs(means / study_means[, colnames(means)] - 1))))
}
record("Sick-Sicker study, 10^5 people x 30 cycles, both strategies", mark(
  `vectorised R, laid out as the DARTH tutorial` =
    r_sick_sicker_tutorial(ss_model, 1e5L, 30L, 0.03, seed = 1),
  `vectorised R, streamlined` = r_sick_sicker_study(ss_model, 1e5L, 30L, 0.03, seed = 1),
  `simulate_outcomes() and its summary()` =
    summary(simulate_outcomes(ss_start, 30L, ss_model, discount = 0.03)),
  `floor loop of the means` = floor_of_means(ss_start, 30L, ss_model, 0.03),
  min_iterations = 3
), floors = c(`simulate_outcomes() and its summary()` = "floor loop of the means"))
record("outcomes: memory without trajectories", mark(
  `10^5 units x 100 steps` = simulate_outcomes(start, steps, study),
  `10^5 units x 400 steps` = simulate_outcomes(start, 4L * steps, study),
  `4 x 10^5 units x 100 steps` = simulate_outcomes(rep(start, 4L), steps, study)
))

# ---- One row of probabilities per unit, 10^5 units ------------------------------------
# Against the vectorised draw written in R: running sums by column and the
# count of columns whose sum stays below each unit's uniform number.
set.seed(1)
unit_rows <- random_matrix(10L)[sample.int(10L, 1e5L, replace = TRUE), ]
unit_rows <- unit_rows / rowSums(unit_rows)
colnames(unit_rows) <- 1:10
draw_in_r <- function(p) {
  sums <- p
  for (j in seq_len(ncol(p))[-1L]) sums[, j] <- sums[, j - 1L] + p[, j]
  1L + rowSums(sums < stats::runif(nrow(p)))
}
record("10^5 units, a row each, 10 states", mark(
  `vectorised R` = draw_in_r(unit_rows),
  draw_next_state_by_row = draw_next_state_by_row(unit_rows)
))

# ---- Time in state and per-unit risks, 10^5 units x 30 steps ---------------------------
# The Sick-Sicker matrix against the same run with matrices by time sick
# (31 of them, S1 and S2 one spell), and with a per-step R function giving
# every unit a multiplier of its death rate.
ss <- sick_sicker()$usual$transition_matrix
by_time_sick <- by_duration(lapply(0:30, function(d) {
  m <- ss
  m[2:3, 4] <- 1 - (1 - m[2:3, 4])^(1 + 0.2 * d)
  m[2, 2] <- 1 - sum(m[2, -2])
  m[3, 3] <- 1 - sum(m[3, -3])
  m
}))
frailty <- data.frame(frailty = stats::runif(1e5L, 0.8, 1.2))
death_multipliers <- function(states, time_in_state, step, covariates) {
  cbind("2->4" = covariates$frailty * (1 + 0.2 * time_in_state),
        "3->4" = covariates$frailty * (1 + 0.2 * time_in_state))
}
start_h <- rep(1L, 1e5L)
record("10^5 units x 30 steps, time in state", mark(
  `plain matrix` = simulate_trajectories(start_h, 30L, ss),
  `matrices by time in state` = simulate_trajectories(start_h, 30L, by_time_sick,
                                                      spells = list(2:3)),
  `per-step R function (multipliers)` = simulate_trajectories(
    start_h, 30L, ss, spells = list(2:3), unit_risks = death_multipliers,
    covariates = frailty)
))

# ---- Transitions by rates, 10^5 people x 30 steps, two strategies ----------------------
# The age-structured Sick-Sicker model (background mortality from the
# example life table by current age and sex, disease mortality as multiples
# of it, a treatment effect that wanes) with costs and QALYs, against the
# same run with one fixed matrix per strategy.
ages <- data.frame(age = sample(25:54, 1e5L, TRUE), sex = sample(c("F", "M"), 1e5L, TRUE))
deaths <- life_table(example_life_table, qx = "qx", by = "sex")
aged_rates <- transition_rates(
  rate("H", "S1", 0.15), rate("S1", "H", 0.5), rate("S1", "S2", 0.105),
  rate("H", "D", deaths), rate("S1", "D", deaths, multiplier = 3),
  rate("S2", "D", deaths, multiplier = 10))
ss_values <- list(cost = c(H = 2000, S1 = 4000, S2 = 15000),
                  qaly = c(H = 1, S1 = 0.75, S2 = 0.5))
labelled_ss <- function(m) {
  dimnames(m) <- list(c("H", "S1", "S2", "D"), c("H", "S1", "S2", "D"))
  m
}
by_rates <- simulation_model(rep("H", 1e5L), list(
  usual = strategy(aged_rates, ss_values),
  treatment = strategy(aged_rates, ss_values, hazard_ratios = list(
    "S1->S2" = clock_table(at = c(0, 5), values = c(0.6, 1), clock = "time")))
), covariates = ages)
matrix_strategies <- list(
  usual = strategy(labelled_ss(ss), ss_values),
  treatment = strategy(labelled_ss(sick_sicker()$treatment$transition_matrix), ss_values)
)
by_matrices <- simulation_model(rep("H", 1e5L), matrix_strategies)
# The two matrices above are the same, so the second strategy's units take
# the first's states without drawing; the rates' strategies differ (the
# treatment slows S1 -> S2), and so do these two, as their rates do.
slowed <- labelled_ss(ss)
slowed["S1", c("S1", "S2")] <- slowed["S1", c("S1", "S2")] + c(0.4, -0.4) * slowed["S1", "S2"]
matrices_apart <- list(usual = strategy(labelled_ss(ss), ss_values),
                       treatment = strategy(slowed, ss_values))
by_matrices_apart <- simulation_model(rep("H", 1e5L), matrices_apart)
record("10^5 people x 30 steps, 2 strategies, outcomes", mark(
  `one fixed matrix per strategy` = simulate_outcomes(by_matrices, 30L, discount = 0.03),
  `one fixed matrix per strategy, the treatment's own` =
    simulate_outcomes(by_matrices_apart, 30L, discount = 0.03),
  `rates by age, sex and time (life table)` = simulate_outcomes(by_rates, 30L, discount = 0.03),
  `floor loop, one fixed matrix per strategy` =
    floor_of_means(rep("H", 1e5L), 30L, matrix_strategies, 0.03)
), floors = c(`one fixed matrix per strategy` = "floor loop, one fixed matrix per strategy"))

# ---- Many groups, one step of 4 x 4 matrices ----------------------------------------
# Set-up grows linearly with the number of groups: 64,000 groups cost about
# four times 16,000, against one group of the same units as the baseline.
many_groups <- function(units, groups) {
  levels <- as.character(seq_len(groups))
  matrices <- setNames(lapply(seq_len(groups), function(g) {
    m <- health_transitions
    m[1, ] <- c(0.85, 0.10, 0.05, 0) + c(-1, 1, 0, 0) * g / (100 * groups)
    m
  }), levels)
  list(start = rep(1L, units), matrices = matrices,
       groups = factor(rep_len(levels, units), levels))
}
g16 <- many_groups(64000L, 16000L)
g64 <- many_groups(64000L, 64000L)
record("64,000 units, one step: groups of their own", mark(
  `one group` = simulate_trajectories(g64$start, 1L, health_transitions),
  `16,000 groups` = simulate_trajectories(g16$start, 1L, g16$matrices, groups = g16$groups),
  `64,000 groups` = simulate_trajectories(g64$start, 1L, g64$matrices, groups = g64$groups)
))

# ---- Against markovchain, 1,000 units x 100 steps -----------------------------------
if (requireNamespace("markovchain", quietly = TRUE)) {
  suppressPackageStartupMessages(library(markovchain))
  chain <- new("markovchain", states = as.character(1:10), transitionMatrix = unname(m10) / rowSums(m10))
  start <- sample.int(10L, 1000L, replace = TRUE)
  record("1,000 units x 100 steps, 10 states", mark(
    simulate_trajectories = simulate_trajectories(start, 100L, m10, from_codes = 1:10, to_codes = 1:10),
    `markovchainSequence per unit` = for (s in start) markovchainSequence(100L, chain, t0 = as.character(s)),
    `rmarkovchain per unit` = for (s in start) rmarkovchain(100L, chain, t0 = as.character(s), useRCpp = TRUE)
  ))
}

table <- do.call(rbind, rows)
lines <- c(
  sprintf("Measured %s on %s, %d cores (load average %s at the start, %s at the end); %s, Rcpp %s, mervak %s.",
          format(Sys.Date()), utils::sessionInfo()$running, parallel::detectCores(),
          load_at_start, load_average(),
          R.version.string, packageVersion("Rcpp"), packageVersion("mervak")),
  "",
  paste("Medians in microseconds. \"ratio to floor\": against the floor loop of bench/floor.cpp",
        "(inline Mersenne-Twister, one flat guide table per matrix) run on the same model in the",
        "same bench::mark() call, after a check that it gives mervak's trajectories and means",
        "identically; for per-transition rows, against the floor's 10^5 x 100 trajectories."),
  "",
  "| benchmark | expression | median | ratio to first | ratio to floor | mem_alloc |",
  "|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s | %s |", table$group, table$expression,
          table$median, ifelse(is.na(table$ratio), "", sprintf("%.2f", table$ratio)),
          ifelse(is.na(table$floor_ratio), "", sprintf("%.2f", table$floor_ratio)),
          table$mem_alloc)
)
writeLines(lines)
writeLines(lines, file.path("bench", "results.md"))

source(file.path("bench", "plot.R"))
plot_results(table)

# The README's table is this one.
source(file.path("tools", "readme-bench.R"))
