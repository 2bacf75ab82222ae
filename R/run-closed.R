# The closed run: every unit of a setup there from its step 0, all
# strategies sent to compiled code in one call; and the setups of parts of
# a population (chunks of units).

# What a run can keep, per strategy.
run_sinks <- c("trajectories", "clocks", "occupancy", "transitions", "outcomes")

# Runs every strategy of a closed `setup` (all units there from its step
# 0) in lockstep, one uniform number per unit and step, and gives, per
# strategy, what `keep` names: `trajectories` and
# `clocks` (units x steps, columns named by step from `first_step` on),
# `occupancy` (states x steps, over `setup$states`), `transitions` (states x
# states x steps) and with "outcomes" `totals`, `state_sums` and
# `transition_sums`. The result is a list with the run's `states` (codes)
# and `strategies`, named by strategy.
run_closed_setup <- function(setup, keep, first_step = 0L) {
  with_outcomes <- "outcomes" %in% keep
  strategies <- lapply(seq_along(setup$plans), function(k) {
    plan <- setup$plans[[k]]
    strategy <- setup$strategy_list[[k]]
    native <- list(matrices = plan$matrices, from_codes = plan$from_codes,
                   to_codes = plan$to_codes, table_index = plan$table_index,
                   durations = plan$durations)
    if (!is.null(strategy$unit_risks)) {
      native$row_codes <- unique(unlist(plan$distinct_to, use.names = FALSE))
      native$unit_rows <- unit_rows_function(strategy$unit_risks, setup, plan,
                                             first_step, native$row_codes)
    }
    if (is_rates(strategy$transition_matrix)) {
      native$row_codes <- state_codes(strategy$transition_matrix$states, setup$labels)
      native$rates <- native_rates(strategy, setup, native$row_codes)
      native$rates$first_step <- as.integer(first_step)
      native$rates <- c(native$rates, run_calendar(setup, first_step))
      native$rates$state_names <- as.character(strategy$transition_matrix$states)
    }
    if (with_outcomes) native$values <- native_values(setup, k, first_step)
    native
  })
  run <- list(
    start_codes = setup$start_codes, groups = unit_groups(setup$groups),
    steps = setup$steps, first_step = as.integer(first_step),
    strategies = strategies,
    spell_codes = as.integer(unlist(setup$spells, use.names = FALSE)),
    spell_ids = rep.int(seq_along(setup$spells), lengths(setup$spells)),
    keep = keep,
    trajectory_class = if ("trajectories" %in% keep) trajectory_class()
  )
  if (with_outcomes) {
    run$states <- setup$states
    run$state_weights <- setup$weights$state
    run$transition_weights <- setup$weights$transition
  }
  result <- .Call(`_mervak_run_model`, run)
  names(result$strategies) <- setup$strategies
  result
}
# The calendar of a run as compiled code reads it: the year of the run's
# step 0 (none without a start year) and the run's step that this setup's
# step 0 is, for the clock "year" = start_year + step * cycle_length.
run_calendar <- function(setup, first_step = 0L) {
  list(start_year = setup$start_year,
       calendar_first = as.integer((setup$calendar_first %||% 0L) + first_step))
}

# The classes of a run's trajectories, which compiled code gives the matrix
# it fills (changing them in R would copy it).
trajectory_class <- function() c("mervak_trajectories", "matrix", "array")

# The value tables of strategy k as the native run reads them.
native_values <- function(setup, k, first_step = 0L) {
  tables <- setup$tables[[k]]
  strategy <- setup$strategy_list[[k]]
  lapply(names(tables), function(outcome) {
    table <- tables[[outcome]]
    multipliers <- strategy$value_multipliers[[outcome]]
    native <- list(state = table$state, transition = table$transition,
                   state_groups = dim(table$state)[1L],
                   transition_groups = if (!is.null(table$transition)) dim(table$transition)[1L],
                   durations = table$durations,
                   factors = unit_factors(multipliers, setup))
    if (is_clock_table(multipliers)) {
      native$clock_factor <- native_table(multipliers, setup$covariates, setup$units)
      native$cycle_length <- setup$cycle_length
      native$first_step <- as.integer(first_step)
      native <- c(native, run_calendar(setup, first_step))
      if (multipliers$clock == "age") native$start_age <- as.double(setup$covariates[["age"]])
    }
    native
  })
}

# Every unit's factors of the values of states of one outcome (units x
# states), from `multipliers`, a character vector naming for each state the
# column of the covariates that multiplies its value; NULL without any. The
# names were resolved when the model was made.
unit_factors <- function(multipliers, setup) {
  if (is.null(multipliers) || is_clock_table(multipliers)) return(NULL)
  factors <- matrix(1, setup$units, length(setup$states))
  states <- state_codes(names(multipliers), setup$labels)
  for (j in seq_along(multipliers)) {
    factors[, match(states[j], setup$states)] <- setup$covariates[[multipliers[[j]]]]
  }
  factors
}

# The setup of the units `units` alone: their start codes, groups and
# covariates, and value tables over the states their run has.
chunk_setup <- function(setup, units) {
  if (length(units) != setup$units && reads_occupancy(setup$strategy_list)) {
    stop("Rates read from occupancy need the whole population in one run: every parameter set's model must read occupancy if the first set's does.",
         call. = FALSE)
  }
  chunk <- setup
  chunk$start_codes <- setup$start_codes[units]
  chunk$units <- length(units)
  if (!is.null(setup$groups)) chunk$groups <- setup$groups[units]
  if (!is.null(setup$covariates)) chunk$covariates <- setup$covariates[units, , drop = FALSE]
  if (!is.null(setup$entry)) {
    chunk$entry <- setup$entry[units]
    if (all(chunk$entry == 0L)) chunk["entry"] <- list(NULL)
  }
  if (is.null(setup$states)) return(validate_setup(chunk))
  chunk$states <- run_states(chunk$start_codes, setup$plans)
  kept <- match(chunk$states, setup$states)
  chunk$tables <- lapply(setup$tables, function(tables) {
    lapply(tables, function(table) {
      state <- if (table$durations > 1L) table$state[, kept, , , drop = FALSE] else
        table$state[, kept, , drop = FALSE]
      list(state = state,
           transition = if (!is.null(table$transition)) {
             table$transition[, kept, kept, drop = FALSE]
           },
           durations = table$durations)
    })
  })
  chunk$positions <- kept
  validate_setup(chunk)
}
