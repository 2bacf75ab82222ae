# Independent computations of outcomes: a unit-by-unit, step-by-step loop
# over trajectories, and a cohort model as a plain loop of matrix products.

# Weight of the values of states at steps 0..steps under `timing`.
hand_state_weights <- function(steps, rate, timing) {
  t <- 0:steps
  discount <- 1 / (1 + rate)^t
  counted <- switch(timing,
    every_step = rep(1, steps + 1),
    start = c(rep(1, steps), 0),
    end = c(0, rep(1, steps)),
    half_cycle = if (steps == 0) 0 else c(0.5, rep(1, steps - 1), 0.5)
  )
  counted * discount
}

# The value of a state (code) at step t for a unit of group g: `given` is a
# vector named by codes, a matrix by code and step, or a list by group.
value_at <- function(given, g, code, t) {
  if (is.null(given)) return(0)
  if (is.list(given)) given <- given[[g]]
  key <- as.character(code)
  if (is.matrix(given)) {
    if (is.na(code) || !(key %in% rownames(given))) 0 else given[key, t + 1]
  } else {
    if (is.na(code) || !(key %in% names(given))) 0 else given[[key]]
  }
}

transition_value_at <- function(given, g, from, to) {
  if (is.null(given)) return(0)
  if (is.list(given)) given <- given[[g]]
  i <- as.character(from)
  j <- as.character(to)
  if (is.na(from) || is.na(to) || !(i %in% rownames(given)) || !(j %in% colnames(given))) {
    return(0)
  }
  given[i, j]
}

# Each unit's discounted totals (units x outcomes) from its trajectory: step
# after step, the weighted value of its state, then of its move into it.
oracle_totals <- function(trajectories, strategy, outcomes, discount, timing,
                          groups = NULL) {
  trajectories <- unclass(trajectories)
  steps <- ncol(trajectories) - 1L
  group <- if (is.null(groups)) rep(1L, nrow(trajectories)) else as.character(groups)
  totals <- matrix(0, nrow(trajectories), length(outcomes),
                   dimnames = list(NULL, outcomes))
  for (o in seq_along(outcomes)) {
    outcome <- outcomes[o]
    state_weight <- hand_state_weights(steps, discount[[outcome]], timing)
    move_weight <- 1 / (1 + discount[[outcome]])^(0:steps)
    for (i in seq_len(nrow(trajectories))) {
      total <- 0
      for (t in 0:steps) {
        code <- trajectories[i, t + 1]
        total <- total + state_weight[t + 1] *
          value_at(strategy$values[[outcome]], group[i], code, t)
        if (t > 0) {
          total <- total + move_weight[t + 1] * transition_value_at(
            strategy$transition_values[[outcome]], group[i],
            trajectories[i, t], code
          )
        }
      }
      totals[i, o] <- total
    }
  }
  totals
}

# Counts of moves from each state to each state at each step (from x to x
# step) over the codes `states`.
oracle_transitions <- function(trajectories, states) {
  trajectories <- unclass(trajectories)
  steps <- ncol(trajectories) - 1L
  counts <- array(0, c(length(states), length(states), steps))
  for (t in seq_len(steps)) {
    counts[, , t] <- table(factor(trajectories[, t], states, exclude = NULL),
                           factor(trajectories[, t + 1], states, exclude = NULL))
  }
  counts
}

# The cohort model written out: shares p (a row vector over the codes of
# the matrices) times the matrix of each step; expected values per unit.
plain_cohort <- function(p0, matrix_at, steps, values, rate, timing,
                         transition_values = NULL) {
  p <- p0
  state_weight <- hand_state_weights(steps, rate, timing)
  total <- state_weight[1] * sum(p * values)
  trace <- matrix(p, nrow = 1)
  for (t in seq_len(steps)) {
    m <- matrix_at(t)
    if (!is.null(transition_values)) {
      total <- total + sum(diag(as.vector(p)) %*% (m * transition_values)) / (1 + rate)^t
    }
    p <- p %*% m
    trace <- rbind(trace, p)
    total <- total + state_weight[t + 1] * sum(p * values)
  }
  list(total = total, trace = trace)
}

# The R accumulation the compiled sinks replace, kept as their oracle.
# Outcomes of one strategy from its trajectories: per-unit discounted totals,
# mean values per unit by step, occupancy counts by step and transition
# counts by step. Each unit's total adds, step after step, the weighted
# value of its state and then the weighted value of its move into it.
r_accumulate_outcomes <- function(trajectories, setup, tables) {
  at <- match(unclass(trajectories), setup$states)
  units <- setup$units
  steps <- setup$steps
  n_states <- length(setup$states)
  dim(at) <- c(units, steps + 1L)
  group <- if (is.null(setup$groups)) rep(1L, units) else as.integer(setup$groups)
  outcomes <- setup$outcomes
  totals <- matrix(0, units, length(outcomes), dimnames = list(NULL, outcomes))
  state_values <- transition_values <- matrix(
    0, steps + 1L, length(outcomes), dimnames = list(step = 0:steps, outcome = outcomes)
  )
  occupancy <- matrix(0, n_states, steps + 1L)
  transitions <- array(0, c(n_states, n_states, steps))
  for (t in seq.int(0L, steps)) {
    now <- at[, t + 1L]
    occupancy[, t + 1L] <- tabulate(now, n_states)
    if (t > 0L) {
      before <- at[, t]
      transitions[, , t] <- tabulate(before + n_states * (now - 1L), n_states^2)
    }
    for (o in seq_along(outcomes)) {
      # Values shared by every group have one row of groups.
      row <- if (dim(tables[[o]]$state)[1] == 1L) 1L else group
      value <- tables[[o]]$state[cbind(row, now, t + 1L)]
      totals[, o] <- totals[, o] + setup$weights$state[t + 1L, o] * value
      state_values[t + 1L, o] <- sum(value) / units
      if (t > 0L && !is.null(tables[[o]]$transition)) {
        row <- if (dim(tables[[o]]$transition)[1] == 1L) 1L else group
        value <- tables[[o]]$transition[cbind(row, before, now)]
        totals[, o] <- totals[, o] + setup$weights$transition[t + 1L, o] * value
        transition_values[t + 1L, o] <- sum(value) / units
      }
    }
  }
  list(totals = totals, state_values = state_values,
       transition_values = transition_values, occupancy = occupancy,
       transitions = transitions)
}

