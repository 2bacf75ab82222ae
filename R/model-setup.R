# The setup of a run (class mervak_setup): a model resolved for a number of
# steps and a way of weighing outcomes. Every runner builds one with
# model_setup() and sends it to compiled code through run_setup() or
# cohort_input(); a chunk of its units is a setup too (chunk_setup()).
#
# Fields:
#   strategies     names of the strategies, in order
#   strategy_list  the strategies (mervak_strategy), named as `strategies`
#   outcomes       names of the outcomes of any strategy
#   states         codes of the run's states (see run_states()), or NULL for
#                  a run that keeps no outcomes
#   steps          steps of the run (integer)
#   start_codes    each unit's start state (integer codes)
#   units          number of units
#   groups         each unit's group (factor), or NULL
#   group_levels   levels of `groups` (NULL without groups)
#   covariates     data frame of the units' covariates, or NULL
#   labels         labels of the states (a run of labelled states), or NULL
#   spells         spells as lists of codes, or NULL
#   bare           TRUE for a model of one bare matrix (messages name no
#                  strategy)
#   check_matrices whether rows must sum to 1
#   cycle_length   length of a step in the model's time unit
#   plans          each strategy's checked plan of matrices
#   tables         each strategy's value tables over `states`, or NULL
#   discount, timing, weights
#                  the discount by outcome, the timing word and the weights
#                  of steps (outcome_weights())
#   positions      (chunks only) the chunk's states among the whole run's
# and, optional (NULL when absent):
#   entry          each unit's step of entry (integer), NULL when every unit
#                  is there from step 0
#   start_year     the calendar year of step 0, or NULL
#   calendar_first the run's step that this setup's step 0 is (0, or an
#                  entry cohort's step of entry; see entry_cohort_setup())
setup_fields <- c("strategies", "strategy_list", "outcomes", "states", "steps",
                  "start_codes", "units", "groups", "group_levels", "covariates",
                  "labels", "spells", "bare", "check_matrices", "cycle_length",
                  "plans", "tables", "discount", "timing", "weights")

new_setup <- function(...) {
  validate_setup(structure(list(...), class = "mervak_setup"))
}

# Refuses a setup that lacks a field or whose fields disagree: a fault of the
# package, never of the caller's input.
validate_setup <- function(setup) {
  missing_fields <- setdiff(setup_fields, names(setup))
  stopifnot(
    "a setup has every field" = length(missing_fields) == 0L,
    "a setup names every strategy" =
      identical(names(setup$strategy_list), setup$strategies) &&
      length(setup$plans) == length(setup$strategies),
    "a setup's units have one start each" =
      is.integer(setup$start_codes) && length(setup$start_codes) == setup$units,
    "a setup's groups and covariates are per unit" =
      (is.null(setup$groups) || length(setup$groups) == setup$units) &&
      (is.null(setup$covariates) || nrow(setup$covariates) == setup$units),
    "a setup's steps are a count" = is.integer(setup$steps) && length(setup$steps) == 1L
  )
  setup
}

# Everything a run of the model over `steps` needs: the checked plan of
# every strategy's matrices, the states of the run (dense positions), the
# value tables and the weights of the steps (`with_states = FALSE` for a run
# that keeps no outcomes: no states, no value tables). Errors from one strategy's
# input say which strategy it was (unless the model is one bare matrix).
model_setup <- function(model, steps, discount = 0, timing = "every_step",
                        with_states = TRUE) {
  strategies <- model$strategies
  start_codes <- model$start_codes
  steps <- check_steps(steps)
  check_entry_steps(model$entry, steps)
  groups <- model$groups
  group_levels <- levels(groups)
  labelled <- function(name, expr) if (model$bare) expr else in_strategy(name, expr)
  # Strategies often share their matrices (a treatment that changes only
  # costs and utilities): a matrix identical to an earlier strategy's has its
  # plan, which depends on nothing else that differs between strategies.
  matrices <- lapply(strategies, function(s) {
    matrix_of_strategy(s$transition_matrix, group_levels)
  })
  plans <- vector("list", length(strategies))
  for (k in seq_along(strategies)) {
    earlier <- Position(function(m) identical(m, matrices[[k]]), matrices[seq_len(k - 1L)])
    plans[[k]] <- if (!is.na(earlier)) plans[[earlier]] else {
      labelled(names(strategies)[k], check_simulation_matrices(
        matrices[[k]], steps, groups, model$from_codes, model$to_codes,
        model$check_matrices, states = model$labels
      ))
    }
  }
  for (name in names(strategies)) {
    labelled(name, check_table_ages(strategies[[name]], model$covariates))
    labelled(name, check_table_years(strategies[[name]], model$start_year))
  }
  for (plan in unique(plans)) {
    warn_codes_without_row(start_codes, plan, groups, steps, model$labels)
  }
  outcomes <- unique(unlist(lapply(strategies, strategy_outcomes)))
  if (is.null(outcomes)) outcomes <- character()
  # The states of the run are needed in R by value tables and the results
  # of outcomes; a run of trajectories or occupancy leaves them to compiled
  # code.
  states <- if (with_states) run_states(start_codes, plans)
  discount <- check_discount(discount, outcomes)
  cycle_length <- if (is.null(model$cycle_length)) 1 else model$cycle_length
  tables <- if (with_states) lapply(names(strategies), function(name) {
    value_tables(strategies[[name]], name, plan_codes(plans[[match(name, names(strategies))]]),
                 outcomes, states, steps, group_levels, model$labels)
  })
  new_setup(
    strategies = names(strategies), strategy_list = strategies,
    outcomes = outcomes, states = states, steps = steps,
    start_codes = start_codes, units = length(start_codes), groups = groups,
    labels = model$labels, bare = isTRUE(model$bare), spells = model$spells,
    covariates = model$covariates,
    check_matrices = model$check_matrices,
    cycle_length = cycle_length,
    group_levels = group_levels, plans = plans, tables = tables,
    discount = discount, timing = timing,
    weights = outcome_weights(steps, discount, timing, cycle_length),
    entry = model$entry, start_year = model$start_year, calendar_first = 0L
  )
}

# The states of a run, as the native run numbers them: every code of the
# start and of the matrices, increasing, with -1 (no row) and NA last.
run_states <- function(start_codes, plans) {
  codes <- unique(c(start_codes_present(start_codes), unlist(lapply(plans, plan_codes))))
  c(sort(unique(c(codes[!is.na(codes)], -1L))), NA_integer_)
}

# The distinct codes of a start, in any order and NA possibly left out.
# Positive integer codes in a range not much wider than the start, the
# usual start of many units in a few states, are counted in a table of the
# range, several times faster than unique()'s hashing.
start_codes_present <- function(start_codes) {
  if (!is.integer(start_codes)) return(unique(start_codes))
  lowest <- min(start_codes, .Machine$integer.max, na.rm = TRUE)
  highest <- max(start_codes, 1L, na.rm = TRUE)
  if (lowest < 1L || highest > 4 * length(start_codes)) return(unique(start_codes))
  which(tabulate(start_codes, highest) > 0L)
}
