#' Expected outcomes of a Markov cohort model
#'
#' The deterministic companion of [simulate_outcomes()]: from the same
#' arguments it computes, with no random numbers, the Markov trace (the
#' share of units expected in each state at each step, by group, from the
#' shares at the start and the matrices by step and group) and the expected
#' outcomes per unit under the same discounting and timing conventions. The
#' means of [simulate_outcomes()] agree with these values up to Monte Carlo
#' error, which makes the cohort model a check of a microsimulation as well
#' as a result of its own.
#'
#' The rows of the matrices are taken as probabilities: every weight must be
#' finite and 0 or more and every row must sum to 1. As in a simulation,
#' units in a state with no row move to the code `-1` and stay there, and a
#' row code given twice uses its first row.
#'
#' @inheritParams simulate_outcomes
#' @param start_codes Integer codes (or labels) of the units at the start, one per unit:
#'   their shares (by group) are the cohort's start. Only the shares matter,
#'   so one unit per state and group in the right proportions will do.
#' @returns An object of class `mervak_cohort` with the elements of a
#'   [simulate_outcomes()] result, with expected values in place of
#'   simulated ones: `mean` holds the expected discounted total per unit
#'   (`se` and `totals` are `NA` and `NULL`), `occupancy` and `transitions`
#'   the expected numbers of units, and `trace` the expected share of units
#'   in each state (states x steps x strategies). It has `summary()`,
#'   `print()`, `as.data.frame()` and `plot()` methods.
#' @export
#' @examples
#' cohort <- cohort_outcomes(1L, steps = 30, sick_sicker(), discount = 0.03)
#' cohort
#' summary(cohort)
#' round(cohort$trace[, 1:5, "usual"], 3)
#'
#' # Side by side with a microsimulation of the same model.
#' set.seed(1)
#' run <- simulate_outcomes(rep(1L, 2000), steps = 30, sick_sicker(),
#'                          discount = 0.03)
#' rbind(cohort = cohort$mean[, "cost"], simulated = run$mean[, "cost"])
cohort_outcomes <- function(start_codes, steps, strategies, groups = NULL,
                            from_codes = NULL, to_codes = NULL,
                            discount = 0,
                            timing = c("every_step", "start", "end", "half_cycle"),
                            check_matrices = TRUE) {
  setup <- outcome_setup(start_codes, steps, strategies, groups, from_codes,
                         to_codes, discount, match.arg(timing), check_matrices)
  if (setup$units == 0L) {
    stop("`start_codes` must give at least one unit: the cohort starts from their shares.",
         call. = FALSE)
  }
  by_time <- vapply(setup$plans, `[[`, integer(1), "durations") > 1L |
    vapply(setup$tables, function(t) any(vapply(t, `[[`, integer(1), "durations") > 1L),
           logical(1))
  if (any(by_time) || any(lengths(lapply(setup$strategy_list, `[[`, "value_multipliers")) > 0L)) {
    stop("The cohort model takes no matrices or values by time in state and no value multipliers: expand them into tunnel states.",
         call. = FALSE)
  }
  results <- lapply(seq_along(setup$strategies), function(k) {
    in_strategy(setup$strategies[k],
                cohort_strategy(setup, setup$plans[[k]], setup$tables[[k]]))
  })
  x <- outcome_result(setup, results, "mervak_cohort")
  x$trace <- x$occupancy / setup$units
  x
}

# Expected outcomes of one strategy: shares by group and state are carried
# from step to step by the group's matrix of that step.
cohort_strategy <- function(setup, plan, tables) {
  states <- setup$states
  n_s <- length(states)
  n_g <- nrow(plan$table_index)
  steps <- setup$steps
  outcomes <- setup$outcomes
  expanded <- lapply(seq_along(plan$matrices), function(i) {
    state_matrix(plan$matrices[[i]], plan$from_codes[[i]], plan$to_codes[[i]], states)
  })
  start <- match(setup$start_codes, states)
  cells <- setup$unit_groups + n_g * (start - 1L)
  shares <- matrix(tabulate(cells, n_g * n_s) / setup$units, n_g, n_s)
  state_values <- transition_values <- matrix(
    0, steps + 1L, length(outcomes), dimnames = list(step = 0:steps, outcome = outcomes)
  )
  occupancy <- matrix(0, n_s, steps + 1L)
  transitions <- array(0, c(n_s, n_s, steps))
  for (t in seq.int(0L, steps)) {
    if (t > 0L) {
      before <- shares
      for (g in seq_len(n_g)) {
        p <- expanded[[plan$table_index[g, t]]]
        moves <- before[g, ] * p
        transitions[, , t] <- transitions[, , t] + moves
        shares[g, ] <- colSums(moves)
        for (o in seq_along(outcomes)) {
          values <- tables[[o]]$transition
          if (!is.null(values)) {
            transition_values[t + 1L, o] <- transition_values[t + 1L, o] +
              sum(moves * values[g, , ])
          }
        }
      }
    }
    occupancy[, t + 1L] <- colSums(shares)
    for (o in seq_along(outcomes)) {
      state_values[t + 1L, o] <- sum(shares * tables[[o]]$state[, , t + 1L])
    }
  }
  mean <- colSums(setup$weights$state * state_values) +
    colSums(setup$weights$transition * transition_values)
  list(mean = mean, state_values = state_values,
       transition_values = transition_values,
       occupancy = occupancy * setup$units,
       transitions = transitions * setup$units)
}

# A matrix of probabilities over all states of the run: a state's row is its
# row in `m` (the first one with its code), with columns added up by state;
# states with no row move to -1.
state_matrix <- function(m, from_codes, to_codes, states) {
  if (!is.numeric(m) || any(!is.finite(m)) || any(m < 0) ||
      any(abs(rowSums(m) - 1) > sqrt(.Machine$double.eps))) {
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
