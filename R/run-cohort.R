# The exact cohort engine: a setup turned into the compiled cohort's input
# (matrices by pattern, step and time in state, values and weights), and a
# direct route for the plain form (one matrix per strategy, no clocks).

# ---- The common form, set up directly -------------------------------------------

# The timing a runner's `timing` argument names exactly (its default: the
# first), or NULL for anything else, which match.arg() then reads or refuses.
timing_word <- function(timing) {
  if (identical(timing, timings)) return(timings[1L])
  if (is.character(timing) && length(timing) == 1L && !is.na(timing) &&
      timing %in% timings) timing else NULL
}

# The cohort of the form most calls take: one strategy or a named list of
# them, each one numeric matrix with integer codes or labels for names (the
# same at every step) and values of states as numeric vectors named by code, a start
# in codes that every matrix has a row for, one discount rate, no groups,
# spells, covariates or codes given apart. Set up in a few vectorised
# steps, it gives the setup and results from which the general route makes
# its cohort, to the bit; NULL for anything else or for input that a check of the general route would
# refuse or warn about, which that route then runs and reports.
plain_cohort <- function(start, steps, strategies, discount, timing, check_matrices) {
  if (is.null(timing) || !(isTRUE(check_matrices) || isFALSE(check_matrices)) ||
      !is_whole_number(steps, 1, .Machine$integer.max - 1) ||
      !is.numeric(discount) || length(discount) != 1L || !is.null(attributes(discount)) ||
      !is.finite(discount) || discount < 0 || discount >= 1) {
    return(NULL)
  }
  if (inherits(strategies, "mervak_strategy")) strategies <- list(strategy = strategies)
  strategy_names <- names(strategies)
  if (!is.list(strategies) || length(strategies) == 0L || is.null(strategy_names) ||
      anyNA(strategy_names) || any(strategy_names == "") || anyDuplicated(strategy_names) ||
      !all(vapply(strategies, plain_strategy, logical(1)))) {
    return(NULL)
  }
  # States named by labels are read as the general route reads them: codes
  # by the labels' order, names turned into those codes.
  state_names <- tryCatch(state_labels_of(strategies), error = function(e) NULL)
  if (is.null(state_names)) {
    codes <- plain_start_codes(start)
  } else {
    codes <- plain_start_labels(start, state_names)
    strategies <- lapply(strategies, coded_strategy, state_names)
    if (any(vapply(strategies, is.null, logical(1)))) return(NULL)
  }
  if (is.null(codes)) return(NULL)
  steps <- as.integer(steps)
  # Strategies that share a matrix share its codes (as they share its plan).
  matrices <- lapply(strategies, `[[`, "transition_matrix")
  found <- vector("list", length(matrices))
  for (k in seq_along(matrices)) {
    earlier <- Position(function(m) identical(m, matrices[[k]]), matrices[seq_len(k - 1L)])
    read <- if (!is.na(earlier)) found[[earlier]] else plain_matrix_codes(matrices[[k]], codes)
    if (is.null(read)) return(NULL)
    found[[k]] <- read
  }
  values <- lapply(strategies, `[[`, "values")
  outcomes <- unique(unlist(lapply(values, names), use.names = FALSE))
  if (is.null(outcomes)) outcomes <- character()
  # -1 first: codes of 0 or more often come in order, and need no sort.
  states <- unique(c(-1L, unique(codes), unlist(found, use.names = FALSE)))
  if (is.unsorted(states)) states <- states[order(states, method = "radix")]
  states <- c(states, NA_integer_)
  n_s <- length(states)
  n_o <- length(outcomes)
  discount <- stats::setNames(rep(as.numeric(discount), n_o), outcomes)
  weights <- outcome_weights(steps, discount, timing)
  shares <- matrix(tabulate(match(codes, states), n_s) / length(codes), 1L, n_s)
  no_row <- match(-1L, states)
  by_step <- list(step = 0:steps, outcome = outcomes)
  results <- vector("list", length(strategies))
  for (k in seq_along(strategies)) {
    from <- match(found[[k]]$from, states)
    to <- match(found[[k]]$to, states)
    given <- values[[k]]
    tables <- vector("list", n_o)
    for (o in seq_len(n_o)) {
      # The values of states, the same at every step: given once.
      state <- array(0, c(1L, n_s, 1L))
      v <- given[[outcomes[o]]]
      if (!is.null(v)) {
        at <- match(parse_integer_names(names(v)), found[[k]]$codes)
        if (anyNA(at) || anyDuplicated(at)) return(NULL)
        state[1L, match(found[[k]]$codes[at], states), 1L] <- v
      }
      tables[[o]] <- list(state = state, state_groups = 1L, state_durations = 1L,
                          state_steps = 1L, transition = NULL, transition_groups = NULL,
                          factors = NULL)
    }
    # The matrix over all the states of the run, as state_matrix() makes it
    # (its product with 0s and 1s turns -0 into 0, as adding 0 does here).
    p <- matrix(0, n_s, n_s)
    p[, no_row] <- 1
    p[from, no_row] <- 0
    p[from, to] <- matrices[[k]] + 0
    found_k <- .Call(`_mervak_cohort_sets`, list(
      steps = steps, sets = 1L, shares = shares, row_group = 1L, groups = 1L,
      matrix_count = 1L, table_index = matrix(1L, 1L, steps), plan_durations = 1L,
      clock_levels = 1L, spell = seq_len(n_s), values = tables,
      state_weights = weights$state, transition_weights = weights$transition,
      matrices = p, detail = TRUE))
    results[[k]] <- found_k
  }
  # Counts of units, as the general route gives them.
  units <- length(codes)
  results <- lapply(results, function(r) {
    r$mean <- r$mean[, 1L]
    r$occupancy <- r$occupancy * units
    r$transitions <- r$transitions * units
    r
  })
  list(setup = list(strategies = strategy_names, outcomes = outcomes, states = states,
                    labels = state_names, units = units, steps = steps,
                    discount = discount, timing = timing, weights = weights),
       results = results)
}

# TRUE for a strategy of the form plain_cohort() takes: one numeric matrix
# and values of states as plain numeric vectors with names, nothing else.
plain_strategy <- function(s) {
  if (!inherits(s, "mervak_strategy") || !is.list(s)) return(FALSE)
  m <- s$transition_matrix
  outcomes <- names(s$values)
  is.double(m) && length(dim(m)) == 2L &&
    length(attributes(m)) == 2L && !is.null(dimnames(m)[[1L]]) &&
    !is.null(dimnames(m)[[2L]]) &&
    length(s$transition_values) == 0L && length(s$value_multipliers) == 0L &&
    is.null(s$unit_risks) && length(s$hazard_ratios) == 0L &&
    is.list(s$values) && !is.object(s$values) &&
    (length(s$values) == 0L || (!is.null(outcomes) && !anyNA(outcomes) &&
                                  all(outcomes != "") && !anyDuplicated(outcomes))) &&
    all(vapply(s$values, function(v) {
      is.double(v) && identical(names(attributes(v)), "names")
    }, logical(1)))
}

# Start states given as labels of `state_names` (text with nothing
# attached), as their codes; NULL for anything else.
plain_start_labels <- function(start, state_names) {
  if (!is.character(start) || length(start) == 0L || !is.null(attributes(start))) return(NULL)
  codes <- match(start, state_names)
  if (anyNA(codes)) NULL else codes
}

# A strategy of plain_strategy()'s form whose matrix and values name their
# states by labels, with the codes of `state_names` in their place; NULL when
# a name is not one of them.
coded_strategy <- function(s, state_names) {
  m <- s$transition_matrix
  rows <- match(rownames(m), state_names)
  columns <- match(colnames(m), state_names)
  if (anyNA(rows) || anyNA(columns)) return(NULL)
  dimnames(m) <- list(as.character(rows), as.character(columns))
  s$transition_matrix <- m
  for (outcome in names(s$values)) {
    at <- match(names(s$values[[outcome]]), state_names)
    if (anyNA(at)) return(NULL)
    names(s$values[[outcome]]) <- as.character(at)
  }
  s
}

# Start codes given as whole numbers with nothing attached, or NULL.
plain_start_codes <- function(start) {
  if (!is.numeric(start) || length(start) == 0L || !is.null(attributes(start))) {
    return(NULL)
  }
  if (is.double(start) && (any(!is.finite(start)) || any(start != trunc(start)) ||
                           any(abs(start) > .Machine$integer.max))) {
    return(NULL)
  }
  as.integer(start)
}

# The row and column codes of a matrix (and all its codes) when the general
# route clears it with no problem and no warning: integer codes once each,
# -1 nowhere, every column a row, `start` among the rows, and finite weights
# of 0 or more whose rows sum to 1 (by the rules every route uses); NULL
# otherwise.
plain_matrix_codes <- function(m, start) {
  from <- parse_integer_names(rownames(m))
  to <- parse_integer_names(colnames(m))
  if (anyNA(from) || anyDuplicated(from) || anyNA(to) || anyDuplicated(to) ||
      -1L %in% from || -1L %in% to || !all(to %in% from) || !all(start %in% from) ||
      !all(usable_weights(m)) || !all(rows_sum_to_one(row_sums(m)))) {
    return(NULL)
  }
  list(from = from, to = to, codes = unique(c(from, to)))
}

# A setup the cohort can follow exactly: no per-unit risks from an R
# function.
check_cohort_setup <- function(setup) {
  risky <- !vapply(setup$strategy_list, function(s) is.null(s$unit_risks), logical(1))
  if (any(risky)) {
    stop(sprintf(paste(
      "The cohort model has no exact form for per-unit risks from an R function",
      "(strategy %s): the function may make any unit's row depend on its whole",
      "history, which shares by state cannot follow. Simulate the strategy with",
      "`simulate_outcomes()` instead."), quoted(setup$strategies[risky])),
      call. = FALSE)
  }
  invisible(setup)
}

# The expected discounted total per unit of every strategy (rows) and
# outcome (columns) of one setup.
cohort_means <- function(setup) {
  check_cohort_setup(setup)
  cohorts <- entry_cohorts(setup)
  if (!is.null(cohorts)) {
    # The mean over the population: each entry cohort's weighed by its units.
    parts <- lapply(cohorts, function(cohort) {
      length(cohort$units) * cohort_means(entry_cohort_setup(setup, cohort$units, cohort$step))
    })
    return(Reduce(`+`, parts) / setup$units)
  }
  means <- lapply(seq_along(setup$strategies), function(k) {
    if (setup$units == 0L) return(empty_cohort(setup)$mean)
    input <- in_setup_strategy(setup, k, cohort_input(setup, k))
    input$detail <- FALSE
    .Call(`_mervak_cohort_sets`, input)$mean[, 1L]
  })
  matrix(unlist(means, use.names = FALSE), length(setup$strategies),
         length(setup$outcomes), byrow = TRUE,
         dimnames = list(setup$strategies, setup$outcomes))
}

# Every matrix of a plan over all the states of the run, one after another.
expanded_matrices <- function(plan, states) {
  unlist(lapply(seq_along(plan$matrices), function(i) {
    state_matrix(plan$matrices[[i]], plan$from_codes[[i]], plan$to_codes[[i]], states)
  }), use.names = FALSE)
}

# Expected outcomes of strategy k: shares by row and state are carried from
# step to step in compiled code (see cohort_input()). The results count
# units: shares times the number of units. Problems of the strategy's input
# name the strategy; the rows that rates make are refused, as in the
# simulation, by the state, unit and step.
cohort_strategy <- function(setup, k) {
  if (setup$units == 0L) return(empty_cohort(setup))
  cohorts <- entry_cohorts(setup)
  if (!is.null(cohorts)) return(open_cohort_strategy(setup, k, cohorts))
  input <- in_setup_strategy(setup, k, cohort_input(setup, k))
  input$detail <- TRUE
  found <- .Call(`_mervak_cohort_sets`, input)
  n_s <- length(setup$states)
  steps <- setup$steps
  outcomes <- setup$outcomes
  by_step <- list(step = 0:steps, outcome = outcomes)
  list(mean = stats::setNames(found$mean[, 1L], outcomes),
       state_values = matrix(found$state_values, steps + 1L, length(outcomes),
                             dimnames = by_step),
       transition_values = matrix(found$transition_values, steps + 1L,
                                  length(outcomes), dimnames = by_step),
       occupancy = matrix(found$occupancy * setup$units, n_s, steps + 1L),
       transitions = array(found$transitions * setup$units, c(n_s, n_s, steps)))
}

# The cohort of strategy k of an open population: the cohorts of its entry
# cohorts, each shifted to its entry step, added up; the means per unit are
# over all the units of the population.
open_cohort_strategy <- function(setup, k, cohorts) {
  whole <- empty_cohort(setup)
  steps <- setup$steps
  mean <- 0
  for (cohort in cohorts) {
    part <- entry_cohort_setup(setup, cohort$units, cohort$step)
    found <- cohort_strategy(part, k)
    n <- length(cohort$units)
    at <- match(part$states, setup$states)
    columns <- seq.int(cohort$step + 1L, steps + 1L)
    moves <- columns[-1L] - 1L
    mean <- mean + n * found$mean
    whole$state_values[columns, ] <- whole$state_values[columns, , drop = FALSE] + n * found$state_values
    whole$transition_values[columns, ] <- whole$transition_values[columns, , drop = FALSE] +
      n * found$transition_values
    whole$occupancy[at, columns] <- whole$occupancy[at, columns, drop = FALSE] + found$occupancy
    if (length(moves) > 0L) {
      whole$transitions[at, at, moves] <- whole$transitions[at, at, moves, drop = FALSE] + found$transitions
    }
  }
  whole$mean <- mean / setup$units
  whole$state_values <- whole$state_values / setup$units
  whole$transition_values <- whole$transition_values / setup$units
  whole
}

# The cohort of no units, as the simulation of no units gives it: no
# expected totals per unit (NA), and nothing in any state.
empty_cohort <- function(setup) {
  n_s <- length(setup$states)
  steps <- setup$steps
  n_o <- length(setup$outcomes)
  by_step <- list(step = 0:steps, outcome = setup$outcomes)
  list(mean = stats::setNames(rep(NA_real_, n_o), setup$outcomes),
       state_values = matrix(0, steps + 1L, n_o, dimnames = by_step),
       transition_values = matrix(0, steps + 1L, n_o, dimnames = by_step),
       occupancy = matrix(0, n_s, steps + 1L),
       transitions = array(0, c(n_s, n_s, steps)))
}

# The cohort of strategy k as compiled code takes it (see src/cohort.h),
# for one parameter set (without its matrices when `matrices` is FALSE).
#
# A row of shares is a set of units that share one distribution of states
# at every step: a group, or with value multipliers a group and start state
# (the mean of their factors then gives the exact expected value), or for
# a strategy of rates or of values by a clock a pattern of group, start
# state and the covariates that its rates and tables read. The rows of a
# strategy of rates are made natively as the cohort goes, by the rule that
# makes the simulation's rows, each pattern read as the first unit it
# stands for.
#
# With matrices, values or tables by time in state the shares are kept by
# clock as well, 0 to `clock_levels - 1`, the last for every longer time:
# tunnel states, with the clock moving as in the simulation (one more step
# in the same spell, else 0). Tables by time in state read the clock
# itself, so that their tunnel runs to `steps`.
cohort_input <- function(setup, k, matrices = TRUE) {
  plan <- setup$plans[[k]]
  tables <- setup$tables[[k]]
  strategy <- setup$strategy_list[[k]]
  states <- setup$states
  n_s <- length(states)
  n_g <- nrow(plan$table_index)
  steps <- setup$steps
  outcomes <- setup$outcomes
  rates <- strategy$transition_matrix
  by_rates <- is_rates(rates)
  clocked <- Filter(is_clock_table, strategy$value_multipliers)
  factors <- lapply(stats::setNames(nm = outcomes), function(outcome) {
    unit_factors(strategy$value_multipliers[[outcome]], setup)
  })
  start <- match(setup$start_codes, states)
  group <- if (is.null(setup$groups)) rep.int(1L, setup$units) else as.integer(setup$groups)
  cells <- group + n_g * (start - 1L)
  by_pattern <- by_rates || length(clocked) > 0L
  row_units <- NULL
  if (by_pattern) {
    columns <- unique(pattern_covariates(strategy))
    patterns <- covariate_patterns(cells, setup$covariates[columns])
    row_units <- patterns$first_units
    unit_row <- patterns$unit_pattern
    n_r <- length(row_units)
    row_group <- group[row_units]
    shares <- matrix(0, n_r, n_s)
    shares[cbind(seq_len(n_r), start[row_units])] <- tabulate(unit_row, n_r) / setup$units
  } else if (all(vapply(factors, is.null, logical(1)))) {
    row_group <- seq_len(n_g)
    shares <- matrix(tabulate(cells, n_g * n_s) / setup$units, n_g, n_s)
  } else {
    rows <- sort(unique(cells))
    row_group <- (rows - 1L) %% n_g + 1L
    n_r <- length(rows)
    unit_row <- match(cells, rows)
    shares <- matrix(0, n_r, n_s)
    shares[cbind(seq_len(n_r), (rows - 1L) %/% n_g + 1L)] <- tabulate(unit_row, n_r) / setup$units
  }
  n_r <- nrow(shares)
  factors <- lapply(factors, function(f) {
    if (is.null(f)) return(f)
    rowsum(f, unit_row, reorder = TRUE) / tabulate(unit_row, n_r)
  })
  # The population of the rows: the first unit of each, for rates and
  # tables read per row.
  row_setup <- if (!is.null(row_units)) {
    list(units = n_r, labels = setup$labels, cycle_length = setup$cycle_length,
         count_scale = setup$units,
         covariates = if (!is.null(setup$covariates)) {
           setup$covariates[row_units, , drop = FALSE]
         })
  }
  # Clocks beyond `steps` are never reached, so the tunnel stops there.
  value_durations <- vapply(tables, `[[`, integer(1), "durations")
  in_state <- any(vapply(strategy_clock_tables(strategy), function(t) {
    t$clock == "time_in_state"
  }, logical(1)))
  clock_levels <- if (in_state) steps + 1L else
    min(max(plan$durations, value_durations), steps + 1L)
  values <- lapply(seq_along(outcomes), function(o) {
    table <- tables[[o]]
    value <- list(state = table$state, state_groups = dim(table$state)[1L],
                  state_durations = table$durations, transition = table$transition,
                  transition_groups = if (!is.null(table$transition)) dim(table$transition)[1L],
                  factors = factors[[o]])
    multipliers <- clocked[[outcomes[o]]]
    if (!is.null(multipliers)) {
      value$clock_factor <- native_table(multipliers, row_setup$covariates, n_r)
      value$cycle_length <- setup$cycle_length
      value <- c(value, run_calendar(setup))
      if (multipliers$clock == "age") value$start_age <- as.double(row_setup$covariates[["age"]])
    }
    value
  })
  input <- list(steps = steps, sets = 1L, shares = shares, row_group = row_group,
                groups = n_g, matrix_count = length(plan$matrices),
                table_index = plan$table_index, plan_durations = plan$durations,
                clock_levels = clock_levels, spell = spell_of_states(setup$spells, states),
                values = values, state_weights = setup$weights$state,
                transition_weights = setup$weights$transition)
  if (by_rates) {
    row_codes <- state_codes(rates$states, setup$labels)
    input$rates <- native_rates(strategy, row_setup, row_codes)
    input$rates <- c(input$rates, run_calendar(setup))
    input$rates$state_names <- as.character(rates$states)
    input$rate_states <- match(row_codes, states)
    input$state_codes <- states
    input$no_row <- match(-1L, states)
    input$row_units <- row_units
    input$matrix_count <- 1L
    input$plan_durations <- 1L
  } else if (matrices) {
    input$matrices <- expanded_matrices(plan, states)
  }
  input
}

# The spell of each state (positions in `states`): its own position, or for
# the states of a declared spell the position of the spell's first state
# in the run, as the simulation numbers them.
spell_of_states <- function(spells, states) {
  spell <- seq_along(states)
  for (codes in spells) {
    at <- match(codes, states)
    at <- at[!is.na(at)]
    spell[at] <- at[1L]
  }
  spell
}

# A matrix of probabilities over all states of the run: a state's row is its
# row in `m` (the first one with its code), with columns added up by state;
# states with no row move to -1.
state_matrix <- function(m, from_codes, to_codes, states) {
  if (!is.numeric(m) || !all(usable_weights(m)) || !all(rows_sum_to_one(row_sums(m)))) {
    stop("The cohort model needs matrices of probabilities: every weight finite and 0 or more, every row summing to 1 (see `check_transition_matrix()`).",
         call. = FALSE)
  }
  n_s <- length(states)
  no_row <- match(-1L, states)
  columns <- seq_len(ncol(m))
  to <- ifelse(columns <= length(to_codes), match(to_codes[columns], states), n_s)
  by_state <- matrix(0, ncol(m), n_s)
  by_state[cbind(columns, to)] <- 1
  p <- matrix(0, n_s, n_s)
  p[, no_row] <- 1
  rows <- which(!duplicated(from_codes) & !is.na(from_codes) &
                  seq_along(from_codes) <= nrow(m))
  at <- match(from_codes[rows], states)
  p[at, ] <- m[rows, , drop = FALSE] %*% by_state
  p
}

# The covariates whose values make units differ in a strategy: age when a
# table reads it, the covariates tables are by, and those the coefficients
# name.
pattern_covariates <- function(strategy) {
  tables <- strategy_clock_tables(strategy)
  rates <- strategy$transition_matrix
  c(if (any(vapply(tables, function(t) t$clock == "age", logical(1)))) "age",
    unlist(lapply(tables, `[[`, "by")),
    if (is_rates(rates)) unlist(lapply(rates$terms, function(t) {
      c(names(t$coefficients), if (is_occupancy_rate(t$base)) t$base$by)
    })))
}

# Every unit's pattern of `cells` (whole numbers) and covariates, numbered
# in order of first appearance, and the first unit of each pattern. Numbers
# are told apart exactly.
covariate_patterns <- function(cells, covariates) {
  keys <- c(list(cells), lapply(covariates, function(x) {
    if (is.double(x)) sprintf("%a", x) else as.character(x)
  }))
  key <- if (length(keys) == 1L) cells else do.call(paste, c(keys, sep = "\r"))
  first_units <- which(!duplicated(key))
  list(unit_pattern = match(key, key[first_units]), first_units = first_units)
}
