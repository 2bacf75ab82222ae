# The values a run counts: the outcomes' tables by state and transition,
# by group and step, over the states of the run; discounting and the timing
# of values within a step.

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

# The timings of the runners, the first the default.
timings <- c("every_step", "start", "end", "half_cycle", "average_start",
             "average_middle", "simpson")

# A runner's `timing`: one of `timings` (its default vector: the first), or
# weights of the steps given as numbers, whose length the setup checks
# against its steps.
read_timing <- function(timing) {
  if (is.numeric(timing) && is.null(dim(timing))) {
    if (length(timing) == 0L || !all(is.finite(timing)) || any(timing < 0)) {
      stop("`timing` given as weights must be finite numbers of 0 or more, one per step from 0 to `steps`.",
           call. = FALSE)
    }
    return(as.double(timing))
  }
  match.arg(timing, timings)
}

# How a setup's timing is named in prints.
timing_name <- function(timing) {
  if (is.character(timing)) sprintf("\"%s\"", timing) else "by weights given"
}

# The weights of steps 0 to `steps` by the composite Simpson rule: 1/3
# over pairs of cycles, with the 3/8 rule over the last three cycles when
# their number is odd; the trapezoid for one cycle, and none for no cycle.
simpson_weights <- function(steps) {
  if (steps == 0L) return(0)
  if (steps == 1L) return(c(0.5, 0.5))
  w <- numeric(steps + 1L)
  pairs_end <- if (steps %% 2L == 0L) steps else steps - 3L
  for (start in seq_len(pairs_end %/% 2L) * 2L - 2L) {
    w[start + 1:3] <- w[start + 1:3] + c(1, 4, 1) / 3
  }
  if (pairs_end < steps) w[pairs_end + 1:4] <- w[pairs_end + 1:4] + c(1, 3, 3, 1) * 3 / 8
  w
}

# The weight of the values of states and of transitions counted at each
# step (rows: steps 0 to the last; columns: outcomes). Discount rates are
# per unit of the model's time: step t lies t * cycle_length units from the
# start. With `offset`, the steps are those of an entry cohort whose step 0
# is the run's step `offset`: the timing is applied to the cohort's own
# steps and the discount is to the run's step 0.
outcome_weights <- function(steps, discount, timing, cycle_length = 1, offset = 0L) {
  t <- seq.int(0L, steps)
  discounting <- vapply(discount, function(r) 1 / (1 + r)^((t + offset) * cycle_length),
                        numeric(steps + 1L))
  discounting <- matrix(discounting, steps + 1L, length(discount),
                        dimnames = list(step = t, outcome = names(discount)))
  transition <- discounting
  transition[1L, ] <- 0  # nothing moves into step 0
  if (is.numeric(timing) && length(timing) != steps + 1L) {
    stop(sprintf("`timing` gives %d weights for %d steps: give one per step from 0 to %d.",
                 length(timing), steps, steps), call. = FALSE)
  }
  state <- if (is.character(timing) && timing %in% c("average_start", "average_middle")) {
    # Cycle c (steps c - 1 to c) counts the mean of its two ends at the
    # discount of its start or of its middle; each step is an end of the
    # cycles on either side of it.
    at <- if (timing == "average_start") 0 else 0.5
    weights <- vapply(discount, function(r) {
      cycle <- 1 / (1 + r)^((seq_len(steps) - 1 + at + offset) * cycle_length)
      c(cycle, 0) / 2 + c(0, cycle) / 2
    }, numeric(steps + 1L))
    matrix(weights, steps + 1L, length(discount), dimnames = dimnames(discounting))
  } else {
    counted <- if (is.numeric(timing)) timing else switch(timing,
      every_step = rep(1, steps + 1L),
      simpson = simpson_weights(steps),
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
  given <- state_codes(names, labels)
  unknown <- unique(names[is.na(given) | !(given %in% codes)])
  if (length(unknown) > 0L) {
    stop(sprintf("%s gives a value for the state(s) %s, which no transition matrix of the strategy has.",
                 where, paste(unknown, collapse = ", ")), call. = FALSE)
  }
  match(given, states)
}
