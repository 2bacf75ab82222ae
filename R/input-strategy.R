#' A strategy: transition matrices with the values a study counts
#'
#' A strategy is what one arm of a study does to its units: the transition
#' matrices they move by, and the outcomes (costs, quality-adjusted life
#' years, counts of events, ...) that being in a state or moving between two
#' states is worth. [simulate_outcomes()] and [cohort_outcomes()] run one or
#' several strategies on the same population and add the outcomes up.
#'
#' @section Values of states:
#' `values` has one element per outcome, named by the outcome. Each element
#' is one of:
#' * a numeric vector named by state codes: the value of one step spent in
#'   each state, the same at every step;
#' * a numeric matrix with one row per state (row names are the codes) and
#'   one column per step of the run, from step 0 to the last (`steps + 1`
#'   columns): column `t + 1` is the value of being in the state at step `t`;
#' * a list named by the levels of `groups`, with one of the two above for
#'   each group (every level needs an element).
#'
#' A unit in state `s` at step `t` is worth the value of `s` at `t`. States
#' that are not given, and the code `-1` of units with no row, are worth 0.
#'
#' @section Values of transitions:
#' `transition_values` has one element per outcome, named by the outcome:
#' a numeric matrix whose row names are the codes moved from and whose column
#' names are the codes moved to, or a list of such matrices named by the
#' levels of `groups`. A unit that is in state `i` at step `t - 1` and in
#' state `j` at step `t` is worth `[i, j]` once, at step `t` (the diagonal
#' gives a value for staying). Pairs that are not given are worth 0. An
#' outcome may have values of states, values of transitions or both.
#'
#' Values of states may also be given by time in state, with
#' [by_duration()] of vectors named by state (the same for every group).
#'
#' @section Transitions given by rates:
#' In place of matrices, `transition_matrix` may be rates made by
#' [transition_rates()]: every unit then gets its own row at every step,
#' from its clocks and covariates, and `hazard_ratios` are the strategy's
#' effects on named transitions.
#'
#' @section Values by a clock:
#' An element of `value_multipliers` may also be a [clock_table()]: at
#' every step it multiplies every value of states of its outcome by the
#' table's value at the unit's clock (a utility that falls with age, say).
#'
#' Codes are checked against the transition matrices when the strategy is
#' run: a value for a code that no matrix of the strategy has is an error.
#' When the matrices name their states by labels (see
#' [simulate_trajectories()]), values are named by the same labels.
#'
#' @inheritParams simulate_trajectories
#' @param values A named list with the values of states for each outcome
#'   (see the section on values of states).
#' @param transition_values A named list with the one-off values of
#'   transitions for each outcome (see the section on values of transitions).
#' @param value_multipliers A named list, one element per outcome whose
#'   values of states differ per unit: a character vector named by states
#'   whose elements name columns of the `covariates` of
#'   [simulate_outcomes()], a unit's value of such a state being multiplied
#'   by its value in that column; or a [clock_table()] (see the section on
#'   values by a clock).
#' @param unit_risks `NULL`, or a function giving the units of this strategy
#'   rows or rate multipliers of their own at every step (see the section on
#'   units that differ in [simulate_trajectories()]); it is called with the
#'   strategy's units only.
#' @param hazard_ratios A list named by transitions (`"from->to"`) of a
#'   strategy given by [transition_rates()]: the strategy's hazard ratio on
#'   the rate of each, a number or a [clock_table()] (a treatment effect
#'   that wanes with the time since the start, say).
#' @returns An object of class `mervak_strategy`: a list with the elements
#'   `transition_matrix`, `values`, `transition_values`,
#'   `value_multipliers` and `unit_risks` as given.
#' @seealso [sick_sicker()] for a complete pair of strategies.
#' @export
#' @examples
#' # Costs and life years on the built-in matrix, and a count of deaths:
#' # moving into state 4 (dead) from any other state counts 1.
#' deaths <- matrix(0, 4, 4, dimnames = list(1:4, 1:4))
#' deaths[1:3, "4"] <- 1
#' usual <- strategy(health_transitions,
#'   values = list(cost = c("1" = 100, "2" = 2000, "3" = 8000),
#'                 life_years = c("1" = 1, "2" = 1, "3" = 1)),
#'   transition_values = list(deaths = deaths))
#' usual
strategy <- function(transition_matrix, values = list(),
                     transition_values = list(), value_multipliers = list(),
                     unit_risks = NULL, hazard_ratios = list()) {
  refuse_births(transition_matrix)
  if (!is.matrix(transition_matrix) && !is_rates(transition_matrix) &&
      (!is.list(transition_matrix) || is.data.frame(transition_matrix))) {
    stop("`transition_matrix` must be a matrix, a list of matrices or `transition_rates()`.",
         call. = FALSE)
  }
  check_hazard_ratios(hazard_ratios, transition_matrix, unit_risks)
  labelled <- !is.null(state_labels_of(list(matrix_of_strategy(transition_matrix))))
  check_outcome_list(values, "values", check_state_values, labelled)
  check_outcome_list(transition_values, "transition_values",
                     check_transition_value_matrix, labelled)
  if (!is.list(value_multipliers) ||
      (length(value_multipliers) > 0L && (is.null(names(value_multipliers)) ||
        !all(vapply(value_multipliers, function(m) {
          is_clock_table(m) || (is.character(m) && !is.null(names(m)))
        }, logical(1)))))) {
    stop("`value_multipliers` must be a list named by outcomes of character vectors naming, for each state, a column of the covariates, or of tables by a clock.",
         call. = FALSE)
  }
  check_unit_risks(unit_risks)
  new_strategy(transition_matrix, values, transition_values, value_multipliers,
               unit_risks, hazard_ratios)
}

# Births (class mervak_births) grow a population in project_population()
# and budget_impact() (their own argument `births`): no run reads them as
# transitions.
refuse_births <- function(x) {
  if (inherits(x, "mervak_births") ||
      (is.list(x) && !is.data.frame(x) && any(vapply(x, inherits, logical(1), "mervak_births")))) {
    stop("Births are not transitions: give them to `project_population()` or to `budget_impact()` as `births`, which follow populations that grow by births; runners of means per unit have no births.",
         call. = FALSE)
  }
}

new_strategy <- function(transition_matrix, values = list(),
                         transition_values = list(),
                         value_multipliers = list(), unit_risks = NULL,
                         hazard_ratios = list()) {
  x <- list(transition_matrix = transition_matrix, values = values,
            transition_values = transition_values,
            value_multipliers = value_multipliers,
            unit_risks = unit_risks, hazard_ratios = hazard_ratios)
  class(x) <- "mervak_strategy"
  x
}

# The matrix, or list of matrices, that a strategy's states are read from:
# for rates, the identity over their states.
matrix_of_strategy <- function(transition_matrix, group_levels = NULL) {
  if (!is_rates(transition_matrix)) return(transition_matrix)
  # Rates make every unit's rows whatever its group: each group of a run
  # stands on the same identity.
  m <- rates_matrix(transition_matrix)
  if (is.null(group_levels)) m else stats::setNames(rep(list(m), length(group_levels)), group_levels)
}

check_hazard_ratios <- function(hazard_ratios, transition_matrix, unit_risks) {
  if (!is.list(hazard_ratios) || is.data.frame(hazard_ratios) ||
      (length(hazard_ratios) > 0L &&
       (is.null(names(hazard_ratios)) || anyNA(names(hazard_ratios)) ||
        anyDuplicated(names(hazard_ratios))))) {
    stop("`hazard_ratios` must be a list named by transitions \"from->to\", each once.",
         call. = FALSE)
  }
  for (name in names(hazard_ratios)) {
    ratio <- hazard_ratios[[name]]
    if (!is_clock_table(ratio) &&
        (!is.numeric(ratio) || length(ratio) != 1L || is.na(ratio) || ratio < 0 ||
         is.infinite(ratio))) {
      stop(sprintf("`hazard_ratios$%s` must be a finite number of 0 or more or a `clock_table()`.",
                   name), call. = FALSE)
    }
  }
  if (length(hazard_ratios) > 0L && !is_rates(transition_matrix)) {
    stop("`hazard_ratios` act on rates: give the transitions by `transition_rates()`.",
         call. = FALSE)
  }
  if (is_rates(transition_matrix) && !is.null(unit_risks)) {
    stop("A strategy of rates makes every unit's row itself: give no `unit_risks`.",
         call. = FALSE)
  }
  invisible()
}

#' @export
print.mervak_strategy <- function(x, ...) {
  outcomes <- strategy_outcomes(x)
  cat("<mervak strategy>\n")
  cat(sprintf("Outcomes: %s\n", if (length(outcomes) == 0L) "none" else
    paste(outcomes, collapse = ", ")))
  describe <- function(what, arg) {
    if (length(x[[arg]]) > 0L) {
      cat(sprintf("  %s: %s\n", what, paste(names(x[[arg]]), collapse = ", ")))
    }
  }
  describe("values of states", "values")
  describe("values of transitions", "transition_values")
  describe("value multipliers", "value_multipliers")
  describe("hazard ratios", "hazard_ratios")
  if (is_rates(x$transition_matrix)) cat("  transitions by rates\n")
  if (!is.null(x$unit_risks)) cat("  per-unit risks from a function\n")
  invisible(x)
}

strategy_outcomes <- function(x) {
  unique(c(names(x$values), names(x$transition_values)))
}

# The elements of a strategy that hold its numbers: its matrices and its
# values (compiled code reads them by these names to stack parameter sets).
strategy_number_fields <- c("transition_matrix", "values")

# ---- Checks of the form of the values --------------------------------------------

# A named list, one element per outcome, each element a table or a list of
# tables by group; `check_table(table, where)` checks one table.
check_outcome_list <- function(x, arg, check_table, labelled) {
  if (!is.list(x) || is.data.frame(x)) {
    stop(sprintf("`%s` must be a list with one element per outcome.", arg),
         call. = FALSE)
  }
  if (length(x) == 0L) return(invisible())
  outcomes <- names(x)
  if (is.null(outcomes) || anyNA(outcomes) || any(outcomes == "")) {
    stop(sprintf("`%s` must be named by the outcomes.", arg), call. = FALSE)
  }
  if (anyDuplicated(outcomes)) {
    stop(sprintf("`%s` names the outcome \"%s\" twice.", arg,
                 outcomes[anyDuplicated(outcomes)]), call. = FALSE)
  }
  for (outcome in outcomes) {
    where <- sprintf("`%s$%s`", arg, outcome)
    element <- x[[outcome]]
    if (is.list(element) && !is.data.frame(element) && !is_by_duration(element)) {
      groups <- names(element)
      if (length(element) == 0L || is.null(groups) || anyNA(groups) ||
          any(groups == "") || anyDuplicated(groups)) {
        stop(sprintf("%s is a list, so it must be named by the groups, each once.",
                     where), call. = FALSE)
      }
      # By position: a lookup by name would scan the names for every group.
      for (i in seq_along(element)) {
        check_table(element[[i]], sprintf("%s$%s", where, encodeString(groups[i], quote = "`")),
                    labelled)
      }
    } else {
      check_table(element, where, labelled)
    }
  }
  invisible()
}

check_state_values <- function(x, where, labelled) {
  if (is_by_duration(x)) {
    for (d in seq_along(x)) check_state_values(x[[d]], sprintf("%s[[%d]]", where, d), labelled)
    return(invisible())
  }
  if (!is.numeric(x) || is.data.frame(x) || (!is.null(dim(x)) && !is.matrix(x))) {
    stop(sprintf("%s must be a numeric vector named by state codes or a numeric matrix.",
                 where), call. = FALSE)
  }
  codes <- if (is.matrix(x)) rownames(x) else names(x)
  check_value_codes(codes, where, if (is.matrix(x)) "row names" else "names", labelled)
  check_finite(x, where)
}

check_transition_value_matrix <- function(x, where, labelled) {
  if (!is.matrix(x) || !is.numeric(x)) {
    stop(sprintf("%s must be a numeric matrix with codes as row and column names.",
                 where), call. = FALSE)
  }
  check_value_codes(rownames(x), where, "row names", labelled)
  check_value_codes(colnames(x), where, "column names", labelled)
  check_finite(x, where)
}

# Names of values: state codes, or with `labelled` (the strategy's matrices
# name their states by labels) labels, each given once; checked against the
# matrices when the strategy is run.
check_value_codes <- function(codes, where, what, labelled = FALSE) {
  if (is.null(codes)) {
    stop(sprintf("%s has no %s: give the state %s as %s.", where, what,
                 if (labelled) "labels" else "codes", what),
         call. = FALSE)
  }
  if (labelled) {
    if (anyNA(codes) || anyDuplicated(codes)) {
      stop(sprintf("%s must give each state once in its %s, and no NA.", where, what),
           call. = FALSE)
    }
    return(invisible())
  }
  read <- parse_integer_names(codes)
  bad <- is.na(read)
  if (any(bad)) {
    stop(sprintf("%s has %s that are not integer codes: %s.", where, what,
                 paste(encodeString(codes[bad], quote = "\""), collapse = ", ")),
         call. = FALSE)
  }
  if (anyDuplicated(read)) {
    stop(sprintf("%s gives the code %d twice in its %s.", where,
                 read[anyDuplicated(read)], what), call. = FALSE)
  }
  if (any(read == -1L)) {
    stop(sprintf("%s gives a value for the code -1, which marks units with no row; its value is 0.",
                 where), call. = FALSE)
  }
}

check_finite <- function(x, where) {
  if (any(!is.finite(x))) {
    stop(sprintf("%s has values that are NA, NaN or infinite.", where), call. = FALSE)
  }
}

check_unit_risks <- function(unit_risks) {
  if (!is.null(unit_risks) && !is.function(unit_risks)) {
    stop("`unit_risks` must be NULL or a function(states, time_in_state, step, covariates).",
         call. = FALSE)
  }
  invisible()
}

# The number of a strategy given by name or number.
strategy_index <- function(reference, strategies) {
  index <- if (is.character(reference) && length(reference) == 1L) {
    match(reference, strategies)
  } else if (is_whole_number(reference, 1, length(strategies))) {
    as.integer(reference)
  } else {
    NA_integer_
  }
  if (is.na(index)) {
    stop(sprintf("`reference` must be the name or number of a strategy: %s.",
                 paste0("\"", strategies, "\"", collapse = ", ")),
         call. = FALSE)
  }
  index
}
