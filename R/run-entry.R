# Open populations: units that enter at later steps. The units that enter
# at one step form an entry cohort; each cohort is a closed run of its own
# over its steps from entry to the last step, and the cohorts run one after
# another in the order of their entry steps, each going on from the
# generator where the one before left it. Their results are shifted to
# their entry steps and added up (the cohort model's in the same way, so
# that the exact cohort of an open population is the sum of its shifted
# entry cohorts).

# The entry cohorts of a setup, in the order of their entry steps: each a
# list of its `step` and its `units` (positions, increasing); NULL for a
# closed population.
entry_cohorts <- function(setup) {
  entry <- setup$entry
  # Entry steps are whole numbers from 0 (checked with the model).
  if (is.null(entry) || max(entry) == 0L) return(NULL)
  refuse_occupancy_in_parts(setup, "units that enter at later steps (`entry`)")
  last <- max(entry)
  if (last <= 4 * length(entry) + 4096) {
    # Entry steps within the run's steps, counted by step in one pass (the
    # units entering at step 0 are those not counted at any later step).
    later <- tabulate(entry, last)
    counts <- c(length(entry) - sum(later), later)
    steps <- which(counts > 0L) - 1L
    counts <- counts[counts > 0L]
  } else {
    steps <- sort(unique(entry))
    counts <- tabulate(match(entry, steps), length(steps))
  }
  ends <- cumsum(counts)
  firsts <- ends - counts + 1L
  # Entrants are most often given after the units before them: then each
  # cohort is a range of positions. Otherwise a stable order keeps the
  # units of each cohort in their order.
  sorted <- !is.unsorted(entry)
  ordered <- if (!sorted) order(entry, method = "radix")
  lapply(seq_along(steps), function(c) {
    range <- seq.int(firsts[c], ends[c])
    list(step = steps[c], units = if (sorted) range else ordered[range])
  })
}

# Rates read from occupancy see the whole population at every step: a run
# made of parts (entry cohorts, newborns) cannot give them.
refuse_occupancy_in_parts <- function(setup, parts) {
  if (reads_occupancy(setup$strategy_list)) {
    stop(sprintf("Rates read from occupancy need the whole population in one run: a model with %s is run in parts, and cannot read occupancy.",
                 parts), call. = FALSE)
  }
}

# The setup of one entry cohort: the units `units` alone, entering at
# `step`, run over the steps from `step` to the last as a closed run whose
# step 0 is the run's step `step`. Matrices and values given per step, and
# weights of steps given as numbers, are read from that step on; a named
# timing is applied to the cohort's own steps; discounting stays to the
# run's step 0.
entry_cohort_setup <- function(setup, units, step) {
  setup["entry"] <- list(NULL)
  cohort <- chunk_setup(setup, units)
  if (step == 0L) return(cohort)
  total <- setup$steps
  cohort$steps <- total - step
  cohort$calendar_first <- (setup$calendar_first %||% 0L) + step
  cohort$plans <- lapply(cohort$plans, plan_from_step, step, total)
  if (!is.null(cohort$tables)) {
    cohort$tables <- lapply(cohort$tables, function(tables) {
      lapply(tables, value_tables_from_step, step, total)
    })
  }
  cohort$weights <- entry_cohort_weights(setup, step)
  validate_setup(cohort)
}

# The weights of the steps of the entry cohort entering at `step` (see
# outcome_weights()), at the rates `discount`.
entry_cohort_weights <- function(setup, step, discount = setup$discount) {
  total <- setup$steps
  timing <- if (is.numeric(setup$timing)) setup$timing[seq.int(step + 1L, total + 1L)] else
    setup$timing
  outcome_weights(total - step, discount, timing, setup$cycle_length, offset = step)
}

# A plan whose table index starts at step `step` + 1 of a run of `total`
# steps: in each block of time in state, the columns of the later steps.
plan_from_step <- function(plan, step, total) {
  durations <- plan$durations %||% 1L
  kept <- unlist(lapply(seq_len(durations) - 1L, function(d) d * total + seq.int(step + 1L, total)))
  if (step == total) kept <- integer()
  plan$table_index <- plan$table_index[, kept, drop = FALSE]
  plan
}

# A value table (see value_tables()) from step `step` of a run of `total`
# steps on: the values of states of the later steps.
value_tables_from_step <- function(table, step, total) {
  kept <- seq.int(step + 1L, total + 1L)
  table$state <- if (length(dim(table$state)) == 4L) {
    table$state[, , kept, , drop = FALSE]
  } else {
    table$state[, , kept, drop = FALSE]
  }
  table
}

# Runs every entry cohort of `setup` (see run_closed_setup()) and puts their
# results together as the run of the whole population gives them: per
# unit (trajectories and clocks, NA before entry; totals) in the order of
# the units, by step (occupancy, transitions, sums of values) added up at
# the run's steps.
run_open_setup <- function(setup, keep, first_step, cohorts) {
  states <- if (!is.null(setup$states)) setup$states else
    run_states(setup$start_codes, setup$plans)
  n <- setup$units
  n_s <- length(states)
  steps <- setup$steps
  n_o <- length(setup$outcomes)
  empty <- function() {
    kept <- list()
    if ("trajectories" %in% keep) {
      kept$trajectories <- matrix(NA_integer_, n, steps + 1L)
    }
    if ("clocks" %in% keep) kept$clocks <- matrix(NA_integer_, n, steps + 1L)
    if ("occupancy" %in% keep) kept$occupancy <- matrix(0L, n_s, steps + 1L)
    if ("transitions" %in% keep) kept$transitions <- array(0L, c(n_s, n_s, steps))
    if ("outcomes" %in% keep) {
      kept$totals <- matrix(0, n, n_o)
      kept$state_sums <- matrix(0, steps + 1L, n_o)
      kept$transition_sums <- matrix(0, steps + 1L, n_o)
    }
    kept
  }
  combined <- lapply(setup$strategies, function(name) empty())
  for (cohort in cohorts) {
    part <- entry_cohort_setup(setup, cohort$units, cohort$step)
    run <- run_closed_setup(part, keep, first_step)
    at <- match(run$states, states)
    columns <- seq.int(cohort$step + 1L, steps + 1L)
    moves <- columns[-1L] - 1L
    # Each result is changed in place, never copied whole.
    for (k in seq_along(combined)) {
      got <- run$strategies[[k]]
      if (!is.null(got$trajectories)) {
        combined[[k]]$trajectories[cohort$units, columns] <- unclass(got$trajectories)
      }
      if (!is.null(got$clocks)) combined[[k]]$clocks[cohort$units, columns] <- got$clocks
      if (!is.null(got$occupancy)) {
        combined[[k]]$occupancy[at, columns] <-
          combined[[k]]$occupancy[at, columns, drop = FALSE] + got$occupancy
      }
      if (!is.null(got$transitions) && length(moves) > 0L) {
        combined[[k]]$transitions[at, at, moves] <-
          combined[[k]]$transitions[at, at, moves, drop = FALSE] +
          array(got$transitions, c(length(at), length(at), length(moves)))
      }
      if (!is.null(got$totals)) {
        combined[[k]]$totals[cohort$units, ] <- got$totals
        combined[[k]]$state_sums[columns, ] <-
          combined[[k]]$state_sums[columns, , drop = FALSE] + got$state_sums
        combined[[k]]$transition_sums[columns, ] <-
          combined[[k]]$transition_sums[columns, , drop = FALSE] + got$transition_sums
      }
    }
  }
  for (k in seq_along(combined)) {
    if (!is.null(combined[[k]]$trajectories)) {
      trajectories <- combined[[k]]$trajectories
      dimnames(trajectories) <- list(NULL, as.character(first_step + seq.int(0L, steps)))
      class(trajectories) <- trajectory_class()
      # Each unit's step of entry, so that occupancy counts no unit before it.
      attr(trajectories, "entry") <- as.integer(setup$entry)
      combined[[k]]$trajectories <- trajectories
    }
  }
  names(combined) <- setup$strategies
  list(states = states, strategies = combined)
}
