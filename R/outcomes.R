#' Simulate the outcomes of one or several strategies
#'
#' Runs every strategy on the same population, unit by unit and step by step
#' as [simulate_trajectories()] does, and adds up the outcomes the strategies
#' give values for: for every unit its discounted total of each outcome, and
#' for every step the mean value per unit, the number of units in each state
#' and the number of transitions between each pair of states.
#'
#' @section Common random numbers:
#' All strategies run in one pass, in lockstep: for each unit and step one
#' uniform number is drawn (when at least one strategy has a row for the
#' unit's state) and every strategy that draws uses that same number. So
#' unit `i` at step `s` meets the same chance in every strategy: strategies
#' with the same matrices give the same trajectories, and strategies that
#' differ only a little give paths that differ only where the difference
#' matters. This is what makes the increments between strategies precise:
#' the standard error of a paired difference is much smaller than that of
#' two independent runs. With one strategy the run draws what
#' [simulate_trajectories()] draws and leaves the generator where it does.
#'
#' Nothing is stored per step and unit unless `keep = "trajectories"`: the
#' totals, the sums by step and the counts are added up in the same pass as
#' the draws, so memory grows with units times outcomes and with steps times
#' states squared, never with units times steps.
#'
#' @section Discounting and timing:
#' An outcome with the discount rate `r` weighs a value counted at step `t`
#' by `1 / (1 + r)^t`. `timing` says which values of states a unit's total
#' adds up, with `v_t` the value of its state at step `t` and `T` the last
#' step:
#' * `"every_step"`: `v_0, v_1, ..., v_T`, each at its own weight (the start
#'   of the first cycle and the end of every cycle);
#' * `"start"`: `v_0, ..., v_(T-1)` (the start of each cycle);
#' * `"end"`: `v_1, ..., v_T` (the end of each cycle);
#' * `"half_cycle"`: for each cycle from `t - 1` to `t`, the mean of its
#'   weighted start and end values, that is `v_0` and `v_T` at half their
#'   weight and the others at full weight; with `steps = 0` there is no
#'   cycle and the total is 0;
#' * `"average_start"`: for each cycle, the mean of its start and end values
#'   `(v_(t-1) + v_t) / 2`, discounted at the start of the cycle, by
#'   `1 / (1 + r)^(t - 1)` (the "life-table" method some cohort packages
#'   use);
#' * `"average_middle"`: the same mean discounted at the middle of the
#'   cycle, by `1 / (1 + r)^(t - 1/2)`.
#'
#' Discounting is per step at the rate `r`. A continuous rate `rho` per
#' step (a value at time `t` weighed by `exp(-rho t)`) is the rate
#' `exp(rho) - 1`: for example `log(1.03)` continuous is 3% here.
#'
#' Values of transitions are the same under every timing: a move at step
#' `t` (from the state at `t - 1` to the state at `t`) is counted once at
#' the weight of step `t`.
#'
#' For example, with two steps, values `v_0 = 10`, `v_1 = 20`, `v_2 = 30`
#' and a rate of 0.1 (weights 1, 1/1.1 and 1/1.21), a unit's totals are
#' `10 + 20/1.1 + 30/1.21 = 52.98` (`"every_step"`), `10 + 20/1.1 = 28.18`
#' (`"start"`), `20/1.1 + 30/1.21 = 42.98` (`"end"`) and
#' `10/2 + 20/1.1 + 30/1.21/2 = 35.58` (`"half_cycle"`),
#' `15 + 25/1.1 = 37.73` (`"average_start"`) and
#' `15/1.1^0.5 + 25/1.1^1.5 = 35.97` (`"average_middle"`); a transition value
#' of 5 at step 2 adds `5/1.21 = 4.13` to each.
#'
#' @inheritParams simulate_trajectories
#' @param start Integer codes of the units at the start, one per unit
#'   (or their labels, with matrices whose states have names; see
#'   [simulate_trajectories()]); every strategy starts from them. Results
#'   then show the states by their labels, and values name them by labels.
#'   Or a model made by [simulation_model()], which then holds the
#'   strategies and the population (leave `strategies`, `groups`,
#'   `from_codes`, `to_codes`, `spells` and `covariates` out; the model's
#'   own `check_matrices` applies).
#' @param strategies A named list of strategies made by [strategy()], or one
#'   strategy. A strategy's `unit_risks` gives its units rows of their own
#'   (see [simulate_trajectories()]), with `covariates` as they are given.
#' @param groups `NULL` (one group), or a factor (or a vector turned into
#'   one) giving each unit's group; the matrices and values given by group
#'   are used for the units of that group.
#' @param from_codes,to_codes Integer codes of the rows and columns of every
#'   matrix of every strategy. By default each matrix's row and column names.
#' @param discount The discount rate per step: one number for every outcome,
#'   or a vector named by the outcomes with a rate for each. Rates are
#'   fractions from 0 (the default, no discounting) up to but not including
#'   1: 0.03 for 3% a step; a rate of 1 or more is refused.
#' @param timing Which steps the values of states are counted at: one of
#'   `"every_step"`, `"start"`, `"end"`, `"half_cycle"`, `"average_start"`
#'   and `"average_middle"` (see
#'   "Discounting and timing" in [simulate_outcomes()]).
#' @param check_matrices If `TRUE` (the default), every matrix of every
#'   strategy is checked once per call by the rules of
#'   [simulate_trajectories()]; `FALSE` skips the rules but never the
#'   unusable weights.
#' @param spells `NULL`, or a list of sets of states sharing one clock of
#'   time in state (see [simulate_trajectories()]); values and matrices
#'   given by [by_duration()] use it.
#' @param covariates `NULL`, or a data frame with one row per unit whose
#'   columns the strategies' `value_multipliers` name.
#' @param keep What to keep: the outcomes, the occupancy and the transitions
#'   (`"outcomes"`, `"occupancy"`, `"transitions"`) are always kept, with
#'   memory independent of the number of steps times units; add
#'   `"trajectories"` to keep every strategy's [simulate_trajectories()]
#'   result as well. Other words (`"clocks"`) are an error naming what can
#'   be kept.
#' @returns An object of class `mervak_outcomes`, a list with the elements
#'   * `strategies`, `outcomes`: their names;
#'   * `states`: the state codes of the tables below, increasing, with `-1`
#'     (units with no row) among them and `NA` last;
#'   * `units`, `steps`, `discount` (a rate per outcome), `timing`;
#'   * `totals`: per strategy, a matrix of the discounted total of each
#'     outcome (columns) for each unit (rows);
#'   * `mean`, `se`: strategies x outcomes matrices of the mean total per
#'     unit and its Monte Carlo standard error;
#'   * `se_difference`: strategies x strategies x outcomes, the standard
#'     error of the mean paired difference of two strategies;
#'   * `state_values`, `transition_values`: arrays steps x outcomes x
#'     strategies of the undiscounted mean value per unit counted at each
#'     step (row `t + 1` is step `t`), from states and from transitions;
#'   * `weights`: the weight each step's values of states (`state`) and of
#'     transitions (`transition`) get in the totals, steps x outcomes;
#'   * `occupancy`: array states x steps x strategies of the number of units
#'     in each state at each step;
#'   * `transitions`: array from x to x steps (1 to `steps`) x strategies of
#'     the number of units that moved from one state to another at each step;
#'   * `trajectories`: with `"trajectories"` in `keep`, a list of one
#'     trajectory matrix per strategy; otherwise `NULL`.
#'
#'   It has `summary()`, `print()`, `as.data.frame()` and `plot()` methods
#'   (and `autoplot()` when ggplot2 is installed).
#' @seealso [cohort_outcomes()] for the exact expected values of the same
#'   input, [summary.mervak_outcomes()] for means, increments and the ICER.
#' @export
#' @examples
#' set.seed(1)
#' model <- sick_sicker()
#' run <- simulate_outcomes(rep(1L, 2000), steps = 30, model, discount = 0.03)
#' run
#' summary(run)
#' head(as.data.frame(run))
#' plot(run)
simulate_outcomes <- function(start, steps, strategies = NULL, groups = NULL,
                              from_codes = NULL, to_codes = NULL,
                              discount = 0,
                              timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle"),
                              keep = "outcomes",
                              check_matrices = TRUE, spells = NULL,
                              covariates = NULL) {
  keep_trajectories <- "trajectories" %in%
    read_keep(keep, c("outcomes", "occupancy", "transitions", "trajectories"),
              "simulate_outcomes()")
  model <- as_model(start, strategies, groups, covariates, spells,
                    from_codes, to_codes, check_matrices)
  setup <- model_setup(model, steps, discount, match.arg(timing))
  results <- outcome_pass(setup, keep_trajectories)
  x <- outcome_result(setup, results, "mervak_outcomes")
  if (keep_trajectories) {
    x$trajectories <- lapply(results, function(r) name_trajectories(r$trajectories, setup$labels))
  }
  x
}

# One pass of the simulation loop over the units of `setup`, all strategies
# in lockstep with one uniform number per unit and step: per strategy its
# totals, mean values by step, occupancy and transition counts, and with
# `keep_trajectories` its trajectories.
outcome_pass <- function(setup, keep_trajectories) {
  keep <- c("outcomes", "occupancy", "transitions",
            if (keep_trajectories) "trajectories")
  kept <- run_setup(setup, keep)$strategies
  n_s <- length(setup$states)
  lapply(kept, function(k) {
    colnames(k$totals) <- setup$outcomes
    list(totals = k$totals,
         state_values = k$state_sums / setup$units,
         transition_values = k$transition_sums / setup$units,
         occupancy = matrix(as.numeric(k$occupancy), n_s),
         transitions = array(as.numeric(k$transitions), c(n_s, n_s, setup$steps)),
         trajectories = k$trajectories)
  })
}

# ---- Strategies and weights --------------------------------------------------

plan_codes <- function(plan) unique(unlist(c(plan$from_codes, plan$to_codes)))

check_discount <- function(discount, outcomes) {
  bad_rates <- function(r) !is.numeric(r) || anyNA(r) || any(!is.finite(r)) || any(r < 0)
  if (bad_rates(discount) || length(discount) == 0L) {
    stop("`discount` must be a rate of 0 or more, or a rate per outcome.",
         call. = FALSE)
  }
  if (any(discount >= 1)) {
    stop(sprintf(paste(
      "`discount` is %s: rates are fractions per step (0.03 for 3%%), and a rate",
      "of 1 or more would halve a value or more at every step."),
      paste(format(discount[discount >= 1]), collapse = ", ")), call. = FALSE)
  }
  if (is.null(names(discount))) {
    if (length(discount) != 1L) {
      stop("`discount` must be one rate, or rates named by the outcomes.",
           call. = FALSE)
    }
    return(stats::setNames(rep(as.numeric(discount), length(outcomes)), outcomes))
  }
  missing <- setdiff(outcomes, names(discount))
  unknown <- setdiff(names(discount), outcomes)
  if (length(missing) > 0L || length(unknown) > 0L || anyDuplicated(names(discount))) {
    stop(sprintf(
      "`discount` must name every outcome once (%s); %s.",
      paste(outcomes, collapse = ", "),
      paste(c(if (length(missing)) paste("missing:", paste(missing, collapse = ", ")),
              if (length(unknown)) paste("not an outcome:", paste(unknown, collapse = ", ")),
              if (anyDuplicated(names(discount))) "a name given twice"),
            collapse = "; ")
    ), call. = FALSE)
  }
  discount <- as.numeric(discount[outcomes])
  names(discount) <- outcomes
  discount
}

# The weight of the values of states and of transitions counted at each
# step (rows: steps 0 to the last; columns: outcomes).
outcome_weights <- function(steps, discount, timing) {
  t <- seq.int(0L, steps)
  discounting <- vapply(discount, function(r) 1 / (1 + r)^t, numeric(steps + 1L))
  discounting <- matrix(discounting, steps + 1L, length(discount),
                        dimnames = list(step = t, outcome = names(discount)))
  transition <- discounting
  transition[1L, ] <- 0  # nothing moves into step 0
  state <- if (timing %in% c("average_start", "average_middle")) {
    # Cycle c (steps c - 1 to c) counts the mean of its two ends at the
    # discount of its start or of its middle; each step is an end of the
    # cycles on either side of it.
    at <- if (timing == "average_start") 0 else 0.5
    weights <- vapply(discount, function(r) {
      cycle <- 1 / (1 + r)^(seq_len(steps) - 1 + at)
      c(cycle, 0) / 2 + c(0, cycle) / 2
    }, numeric(steps + 1L))
    matrix(weights, steps + 1L, length(discount), dimnames = dimnames(discounting))
  } else {
    counted <- switch(timing,
      every_step = rep(1, steps + 1L),
      start = as.numeric(t < steps),
      end = as.numeric(t > 0L),
      half_cycle = if (steps == 0L) 0 else ifelse(t == 0L | t == steps, 0.5, 1)
    )
    counted * discounting
  }
  list(state = state, transition = transition)
}

# ---- Value tables ------------------------------------------------------------

# For each outcome: `state`, an array groups x states x steps of the value of
# being in a state at a step, and `transition`, an array groups x states x
# states of the value of a move (NULL when the outcome has none). Values
# that are the same for every group have one row of groups, which every
# unit reads.
value_tables <- function(strategy, name, codes, outcomes, states, steps,
                         group_levels, labels = NULL) {
  tables <- lapply(outcomes, function(outcome) {
    state <- NULL
    transition <- NULL
    given <- strategy$values[[outcome]]
    if (is_by_duration(given)) {
      # Values by time in state: a block of the array per time.
      where <- sprintf("`values$%s` of strategy \"%s\"", outcome, name)
      # The same for every group: one row of groups.
      state <- array(0, c(1L, length(states), steps + 1L, length(given)))
      for (d in seq_along(given)) {
        state[1L, , , d] <- state_value_table(given[[d]], where, codes, states, steps, labels)
      }
    } else if (!is.null(given)) {
      where <- sprintf("`values$%s` of strategy \"%s\"", outcome, name)
      if (!is.list(given)) {
        # The same values for every group: one row of groups.
        table <- state_value_table(given, where, codes, states, steps, labels)
        state <- array(table, c(1L, length(states), steps + 1L))
      } else {
        by_group <- tables_by_group(given, where, group_levels)
        state <- state_values_by_group(by_group, where, group_levels, codes,
                                       states, steps, labels)
      }
    }
    if (is.null(state)) state <- array(0, c(1L, length(states), steps + 1L))
    given <- strategy$transition_values[[outcome]]
    if (!is.null(given)) {
      where <- sprintf("`transition_values$%s` of strategy \"%s\"", outcome, name)
      if (!is.list(given)) {
        # The same values for every group: one row of groups.
        table <- transition_value_table(given, where, codes, states, labels)
        transition <- array(table, c(1L, length(states), length(states)))
      } else {
        by_group <- tables_by_group(given, where, group_levels)
        transition <- transition_values_by_group(by_group, where, group_levels,
                                                 codes, states, labels)
      }
    }
    durations <- if (length(dim(state)) == 4L) dim(state)[4] else 1L
    list(state = state, transition = transition, durations = durations)
  })
  names(tables) <- outcomes
  tables
}

tables_by_group <- function(given, where, group_levels) {
  if (!is.list(given)) return(rep(list(given), max(1L, length(group_levels))))
  if (is.null(group_levels)) {
    stop(sprintf("%s is given by group, but the run has no `groups`.", where),
         call. = FALSE)
  }
  if (identical(attributes(given), list(names = group_levels))) {
    return(given)  # already one element per group, in order
  }
  missing <- setdiff(group_levels, names(given))
  if (length(missing) > 0L) {
    stop(sprintf("%s has no element for the group(s) %s.", where,
                 paste(encodeString(missing, quote = "\""), collapse = ", ")),
         call. = FALSE)
  }
  given[group_levels]
}

by_group_where <- function(where, group_levels, g) {
  if (is.null(group_levels)) where else sprintf("%s (group \"%s\")", where, group_levels[g])
}

# The groups of `by_group` by the names of their tables (`keys`): the first
# group of each distinct set of names, in the order of the groups, and the
# groups of each set. Names are checked once per set, at its first group,
# so that an error names the first group whose names are wrong.
groups_by_names <- function(keys) {
  first <- which(!duplicated(keys))
  if (length(first) == 1L) return(list(first = first, members = list(seq_along(keys))))
  ids <- match(keys, keys[first])
  list(first = first, members = split(seq_along(keys), factor(ids, seq_along(first))))
}

# The values of states of every group (groups x states x steps) from one
# table per group (a vector named by state, or a states x steps matrix).
state_values_by_group <- function(by_group, where, group_levels, codes, states,
                                  steps, labels) {
  state <- array(0, c(length(by_group), length(states), steps + 1L))
  is_table <- vapply(by_group, is.matrix, logical(1))
  keys <- vector("list", length(by_group))
  keys[!is_table] <- lapply(by_group[!is_table], names)
  keys[is_table] <- lapply(by_group[is_table], function(m) list(rownames(m), ncol(m)))
  sets <- groups_by_names(keys)
  for (k in seq_along(sets$first)) {
    g <- sets$first[k]
    at <- state_value_rows(by_group[[g]], by_group_where(where, group_levels, g),
                           codes, states, steps, labels)
    members <- sets$members[[k]]
    values <- array(unlist(by_group[members], use.names = FALSE),
                    c(length(at), if (is_table[g]) steps + 1L else 1L, length(members)))
    values <- aperm(values, c(3L, 1L, 2L))
    if (!is_table[g]) values <- rep(values, steps + 1L)
    state[members, at, ] <- values
  }
  state
}

# The values of transitions of every group (groups x states x states) from
# one matrix per group.
transition_values_by_group <- function(by_group, where, group_levels, codes,
                                       states, labels) {
  transition <- array(0, c(length(by_group), length(states), length(states)))
  sets <- groups_by_names(lapply(by_group, dimnames))
  for (k in seq_along(sets$first)) {
    g <- sets$first[k]
    at <- by_group_where(where, group_levels, g)
    m <- by_group[[g]]
    from <- state_positions(rownames(m), at, codes, states, labels)
    to <- state_positions(colnames(m), at, codes, states, labels)
    members <- sets$members[[k]]
    values <- array(unlist(by_group[members], use.names = FALSE),
                    c(length(from), length(to), length(members)))
    transition[members, from, to] <- aperm(values, c(3L, 1L, 2L))
  }
  transition
}

# A states x states table of the values of transitions.
transition_value_table <- function(m, where, codes, states, labels) {
  table <- matrix(0, length(states), length(states))
  from <- state_positions(rownames(m), where, codes, states, labels)
  to <- state_positions(colnames(m), where, codes, states, labels)
  table[from, to] <- m
  table
}

# A states x steps table of the values of states.
state_value_table <- function(given, where, codes, states, steps, labels) {
  table <- matrix(0, length(states), steps + 1L)
  table[state_value_rows(given, where, codes, states, steps, labels), ] <- given
  table
}

# The positions in `states` of the states that values name, a matrix of
# values having one column per step.
state_value_rows <- function(given, where, codes, states, steps, labels) {
  if (is.matrix(given)) {
    if (ncol(given) != steps + 1L) {
      stop(sprintf(
        "%s has %d columns; a matrix of values needs one per step from 0 to %d (%d).",
        where, ncol(given), steps, steps + 1L
      ), call. = FALSE)
    }
    return(state_positions(rownames(given), where, codes, states, labels))
  }
  state_positions(names(given), where, codes, states, labels)
}

# Positions in `states` of the states that values name: by their codes, or
# in a run of labelled states by their labels.
state_positions <- function(names, where, codes, states, labels = NULL) {
  given <- if (is.null(labels)) as.integer(names) else match(names, labels)
  unknown <- setdiff(given, codes)
  if (!is.null(labels)) unknown <- names[is.na(given) | given %in% unknown]
  if (length(unknown) > 0L) {
    stop(sprintf("%s gives a value for the state(s) %s, which no transition matrix of the strategy has.",
                 where, paste(unknown, collapse = ", ")), call. = FALSE)
  }
  match(given, states)
}
