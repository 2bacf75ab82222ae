# The model of a run: everything that defines it but the number of steps
# and how outcomes are weighed. Every runner reads its arguments into a
# model (or takes one made by simulation_model()), resolves every name in it
# once, and then builds the run's setup from it.

#' A simulation model: strategies and the population they run on
#'
#' Gathers everything that defines a run (the strategies with their
#' matrices, values and per-unit risks, and the population: start states,
#' groups, covariates and the spells of time in state) into one object,
#' checked once. Every name in it is resolved against what it can refer to,
#' and every problem found is listed in one error of class
#' `mervak_model_problems`: an outcome that a value multiplier names but the
#' strategy has no values for, a state that no matrix has, a covariate that
#' `covariates` lacks or that is not numeric (a factor is refused rather than
#' read by its level numbers), a spell naming a state no matrix has.
#'
#' Every runner takes a model in place of its first argument:
#' [simulate_trajectories()] (of a model with one strategy),
#' [simulate_outcomes()], [cohort_outcomes()] and [simulate_replications()];
#' the model function of [simulate_psa()] may return one. The runners that
#' take the pieces separately build the same model for the caller.
#'
#' @inheritParams simulate_outcomes
#' @param strategies A strategy made by [strategy()], a named list of them,
#'   or a transition matrix (or list of matrices, see
#'   [simulate_trajectories()]), which is then the one strategy `strategy`
#'   with no values.
#' @param covariates `NULL`, or a data frame with one row per unit: the
#'   columns that value multipliers name (numeric), and whatever per-unit
#'   risk functions read.
#' @param check_matrices `TRUE` to refuse matrices that break the rules of
#'   [check_transition_matrix()] when the model is run, `FALSE` to draw from
#'   their weights as they are (per-unit rows likewise).
#' @param cycle_length The length of one step in the time unit of rates and
#'   clocks (1 for yearly cycles with rates per year, 1/12 for monthly
#'   cycles): ages advance by it at every step (see [clock_table()]), and
#'   discount rates are per that unit of time (a step is discounted by
#'   `1 / (1 + r)^cycle_length`).
#' @param entry `NULL` (every unit is there from step 0), or the step at
#'   which each unit enters the population, one whole number of 0 or more
#'   per unit (see "Units that enter later").
#' @param start_year `NULL`, or the calendar year of step 0 (a number,
#'   such as 2025): the clock `"year"` of [clock_table()] and
#'   [period_table()] is then `start_year + step * cycle_length`, and
#'   [budget_impact()] labels steps by it.
#' @section Units that enter later:
#' A unit with `entry` `e` enters the population at step `e` in its state
#' of `start`. Before that it draws nothing, is in no state (its
#' trajectory is `NA` there), counts in no occupancy and adds to no
#' outcome: the occupancy of every runner, and [state_occupancy()] of its
#' trajectories, leave it out, and shares of units (a cohort's `trace`,
#' the column `share`) are of the units that have entered by each step.
#' Its clocks start at its entry: its age is the covariate `age`
#' at step `e` (its age at entry), and its time since the start and its
#' time in state are 0 at step `e`. Matrices and values given per step,
#' weights of steps given as numbers, and the clock `"year"` are read by
#' the run's step (the calendar), so a unit entering at step `e` draws
#' its first move from the matrix of step `e + 1`. A named `timing` is
#' applied to each unit's own steps, from its entry to the last step, and
#' discounting is to step 0 of the run: a value at step `t` weighs
#' `1 / (1 + r)^(t * cycle_length)` whenever the unit entered.
#'
#' Random numbers: the units that enter at one step are an entry cohort,
#' and the cohorts run one after another in the order of their entry
#' steps, each over its steps from its entry to the last, units in their
#' order and strategies in lockstep within it, as a run of those units
#' alone would go on from the generator where the cohort before left it.
#' So a population whose units all enter at step 0 draws what it draws
#' without `entry`, bit for bit; adding units that enter later changes
#' nothing of the units that entered before them; and the run equals,
#' unit by unit, the runs of the cohorts one after another, each shifted
#' to its entry step. The exact cohort ([cohort_outcomes()]) of an open
#' population is the sum of the cohorts of its entry cohorts, each shifted
#' to its entry step. Means per unit (`mean`, `state_values`) are over
#' all the units of the population; sums by step are those means times
#' `units`.
#' @returns An object of class `mervak_model`: a list with the elements
#'   `strategies` (a named list of strategies), `start_codes` (the integer
#'   codes of the units that `start` gives), `labels` (the state labels, or `NULL` for integer
#'   codes), `groups`, `covariates`, `spells` (codes), `from_codes`,
#'   `to_codes`, `check_matrices`, `cycle_length`, `entry` (integer steps,
#'   or `NULL`) and `start_year`. It has a `print()` method.
#' @export
#' @examples
#' model <- simulation_model(rep(1L, 1000), sick_sicker())
#' model
#' set.seed(1)
#' summary(simulate_outcomes(model, steps = 30, discount = 0.03))
#'
#' # Names are checked when the model is made: a multiplier of a misspelt
#' # outcome is refused.
#' usual <- strategy(health_transitions, values = list(qaly = c("1" = 1, "2" = 0.75)),
#'                   value_multipliers = list(qalys = c("1" = "frailty")))
#' try(simulation_model(1:2, usual, covariates = data.frame(frailty = c(1, 0.9))))
#'
#' # An open population: 500 units there from the start, 100 entering at
#' # each of steps 1 to 5.
#' open <- simulation_model(rep(1L, 1000), sick_sicker(),
#'                          entry = c(rep(0L, 500), rep(1:5, each = 100)))
#' set.seed(1)
#' colSums(simulate_outcomes(open, steps = 5)$occupancy[, , 1])
simulation_model <- function(start, strategies, groups = NULL,
                             covariates = NULL, spells = NULL,
                             from_codes = NULL, to_codes = NULL,
                             check_matrices = TRUE, cycle_length = 1,
                             entry = NULL, start_year = NULL) {
  if (inherits(start, "mervak_model")) {
    stop("`start` is already a model.", call. = FALSE)
  }
  as_model(start, strategies = strategies, groups = groups, covariates = covariates,
           spells = spells, from_codes = from_codes, to_codes = to_codes,
           check_matrices = check_matrices, bare = !is_strategies(strategies),
           cycle_length = cycle_length, entry = entry, start_year = start_year)
}

# The model of a runner's arguments, or the model it was given (with none of
# the arguments that a model holds). Its arguments after `start` are taken
# by name only, so that two of them can never be swapped unseen.
as_model <- function(start, ..., strategies = NULL, groups = NULL,
                     covariates = NULL, spells = NULL, from_codes = NULL,
                     to_codes = NULL, check_matrices = TRUE, bare = FALSE,
                     cycle_length = 1, entry = NULL, start_year = NULL) {
  stopifnot("as_model() takes its arguments after `start` by name" = ...length() == 0L)
  refuse_births(strategies)
  if (inherits(start, "mervak_model")) {
    given <- c(strategies = !is.null(strategies), groups = !is.null(groups),
               covariates = !is.null(covariates), spells = !is.null(spells),
               from_codes = !is.null(from_codes), to_codes = !is.null(to_codes))
    if (any(given)) {
      stop(sprintf("A model holds its own %s: give them to `simulation_model()`.",
                   paste0("`", names(given)[given], "`", collapse = ", ")),
           call. = FALSE)
    }
    return(start)
  }
  if (bare) strategies <- list(strategy = new_strategy(strategies))
  build_model(start, strategies = strategies, groups = groups, covariates = covariates,
              spells = spells, from_codes = from_codes, to_codes = to_codes,
              check_matrices = check_matrices, bare = bare, cycle_length = cycle_length,
              entry = entry, start_year = start_year)
}

build_model <- function(start_codes, ..., strategies, groups, covariates, spells,
                        from_codes, to_codes, check_matrices, bare,
                        cycle_length = 1, entry = NULL, start_year = NULL) {
  stopifnot("build_model() takes its arguments after `start_codes` by name" =
              ...length() == 0L)
  strategies <- check_strategies(strategies)
  check_flag(check_matrices, "check_matrices")
  if (!is.numeric(cycle_length) || length(cycle_length) != 1L || is.na(cycle_length) ||
      !is.finite(cycle_length) || cycle_length <= 0) {
    stop("`cycle_length` must be a finite number above 0.", call. = FALSE)
  }
  read <- read_states(start_codes, if (bare) list(strategies[[1]]$transition_matrix) else strategies,
                      from_codes, to_codes)
  groups <- check_groups(groups, length(read$start_codes))
  covariates <- check_covariates(covariates, length(read$start_codes))
  if (!is.null(from_codes)) from_codes <- read_whole_codes(from_codes, "from_codes", "row")
  if (!is.null(to_codes)) to_codes <- read_whole_codes(to_codes, "to_codes", "column")
  model <- structure(list(
    strategies = strategies, start_codes = read$start_codes,
    labels = read$labels, groups = groups, covariates = covariates,
    spells = read_spells(spells, read$labels), from_codes = from_codes,
    to_codes = to_codes, check_matrices = check_matrices, bare = bare,
    cycle_length = as.double(cycle_length),
    entry = check_entry(entry, length(read$start_codes)),
    start_year = check_start_year(start_year)
  ), class = "mervak_model")
  problems <- model_problems(model)
  if (length(problems) > 0L) {
    abort("mervak_model_problems",
          paste(c("The model has problems:", paste("*", problems)), collapse = "\n"),
          problems = problems)
  }
  model
}

# Every name of the model that refers to nothing, as sentences.
model_problems <- function(model) {
  multipliers <- vapply(model$strategies, function(s) {
    length(s$value_multipliers) > 0L || is_rates(s$transition_matrix)
  }, logical(1))
  if (is.null(model$spells) && !any(multipliers)) return(character())
  codes <- model_codes(model)
  shown <- function(code) state_labels(name_states(code, model$labels))
  problems <- character()
  spell_codes <- unlist(model$spells, use.names = FALSE)
  unknown <- setdiff(spell_codes, codes)
  if (length(unknown) > 0L) {
    problems <- c(problems, sprintf("`spells` names %s, which no matrix has.",
                                    describe_states(shown(unknown))))
  }
  for (name in names(model$strategies)) {
    found <- c(multiplier_problems(model$strategies[[name]], codes, model$labels,
                                   model$covariates),
               rate_problems(model$strategies[[name]], model$covariates))
    if (length(found) > 0L && !model$bare) {
      found <- sprintf("Strategy \"%s\": %s", name, found)
    }
    problems <- c(problems, found)
  }
  problems
}

# What the value multipliers of one strategy name that is not there.
multiplier_problems <- function(strategy, codes, labels, covariates) {
  multipliers <- strategy$value_multipliers
  outcomes <- names(strategy$values)
  problems <- character()
  for (outcome in names(multipliers)) {
    where <- sprintf("`value_multipliers$%s`", outcome)
    if (!(outcome %in% outcomes)) {
      problems <- c(problems, sprintf(
        "%s multiplies values of the outcome \"%s\", which has no values of states (outcomes with values: %s).",
        where, outcome, if (length(outcomes) == 0L) "none" else quoted(outcomes)))
    }
    given <- multipliers[[outcome]]
    if (is_clock_table(given)) next
    states <- state_codes(names(given), labels)
    unknown <- names(given)[is.na(states) | !(states %in% codes)]
    if (length(unknown) > 0L) {
      problems <- c(problems, sprintf("%s names %s, which no matrix has.", where,
                                      describe_states(unknown)))
    }
    columns <- unique(unname(given))
    missing <- columns[!(columns %in% names(covariates))]
    if (length(missing) > 0L) {
      problems <- c(problems, sprintf(
        "%s names the covariate%s %s, which `covariates` does not have.", where,
        if (length(missing) == 1L) "" else "s", quoted(missing)))
    }
    for (column in setdiff(columns, missing)) {
      x <- covariates[[column]]
      if (!is.numeric(x)) {
        problems <- c(problems, sprintf(
          "%s names the covariate \"%s\", which is %s, not numeric: give the multipliers as numbers.",
          where, column, if (is.factor(x)) "a factor" else type_words(x)))
      } else if (anyNA(x) || any(!is.finite(x))) {
        problems <- c(problems, sprintf(
          "%s names the covariate \"%s\", which has values that are NA, NaN or infinite.",
          where, column))
      }
    }
  }
  problems
}

# Every state code the model's matrices have (rows or columns).
model_codes <- function(model) {
  if (!is.null(model$labels)) return(seq_along(model$labels))
  if (!is.null(model$from_codes) || !is.null(model$to_codes)) {
    given <- c(model$from_codes, model$to_codes)
    return(unique(given[!is.na(given)]))
  }
  names <- unlist(dimnames_of_matrices(lapply(model$strategies, `[[`, "transition_matrix")),
                  use.names = FALSE)
  codes <- parse_integer_names(unique(names))
  unique(codes[!is.na(codes)])
}

#' @export
print.mervak_model <- function(x, ...) {
  cat(sprintf("<mervak model: %s unit%s, %d strateg%s>\n",
              format(length(x$start_codes), big.mark = ","),
              if (length(x$start_codes) == 1L) "" else "s",
              length(x$strategies), if (length(x$strategies) == 1L) "y" else "ies"))
  states <- if (!is.null(x$labels)) x$labels else sort(model_codes(x))
  cat("States:", paste(utils::head(states, 12L), collapse = ", "),
      if (length(states) > 12L) sprintf("... (%d in all)", length(states)), "\n")
  for (name in names(x$strategies)) {
    s <- x$strategies[[name]]
    outcomes <- strategy_outcomes(s)
    cat(sprintf("  %s: outcomes %s%s%s%s%s\n", name,
                if (length(outcomes) == 0L) "none" else paste(outcomes, collapse = ", "),
                if (length(s$value_multipliers) > 0L) "; value multipliers" else "",
                if (is_rates(s$transition_matrix)) "; transitions by rates" else "",
                if (length(s$hazard_ratios) > 0L) "; hazard ratios" else "",
                if (!is.null(s$unit_risks)) "; per-unit risks" else ""))
  }
  if (!is.null(x$groups)) {
    cat(sprintf("Groups: %d (%s)\n", nlevels(x$groups),
                paste(utils::head(levels(x$groups), 6L), collapse = ", ")))
  }
  if (!is.null(x$covariates)) {
    cat("Covariates:", paste(names(x$covariates), collapse = ", "), "\n")
  }
  if (!identical(x$cycle_length, 1) && !is.null(x$cycle_length)) {
    cat("Cycle length:", format(x$cycle_length), "\n")
  }
  if (!is.null(x$entry)) {
    cat(sprintf("Entry: %s unit%s from step 0, the others at steps %d to %d\n",
                format(sum(x$entry == 0L), big.mark = ","),
                if (sum(x$entry == 0L) == 1L) "" else "s",
                min(x$entry[x$entry > 0L]), max(x$entry)))
  }
  if (!is.null(x$start_year)) cat("Start year:", format(x$start_year), "\n")
  if (!is.null(x$spells)) {
    cat("Spells:", paste(vapply(x$spells, function(codes) {
      paste(state_labels(name_states(codes, x$labels)), collapse = "+")
    }, character(1)), collapse = "; "), "\n")
  }
  invisible(x)
}

is_strategies <- function(x) {
  inherits(x, "mervak_strategy") ||
    (is.list(x) && length(x) > 0L && all(vapply(x, inherits, logical(1), "mervak_strategy")))
}

check_strategies <- function(strategies) {
  if (inherits(strategies, "mervak_strategy")) {
    return(list(strategy = strategies))
  }
  if (!is.list(strategies) || length(strategies) == 0L ||
      !all(vapply(strategies, inherits, logical(1), "mervak_strategy"))) {
    stop("`strategies` must be a strategy made by `strategy()` or a named list of them.",
         call. = FALSE)
  }
  names <- names(strategies)
  if (is.null(names) || anyNA(names) || any(names == "") || anyDuplicated(names)) {
    stop("`strategies` must be named, each strategy by a name of its own.",
         call. = FALSE)
  }
  strategies
}

# Errors from strategy k of a setup say which strategy it was, unless the
# model is one bare matrix (as model_setup() labels them).
in_setup_strategy <- function(setup, k, expr) {
  if (isTRUE(setup$bare)) expr else in_strategy(setup$strategies[k], expr)
}

# Errors from checking one strategy's input say which strategy it was; they
# keep their class.
in_strategy <- function(name, expr) {
  tryCatch(expr, error = function(e) {
    e$message <- sprintf("In strategy \"%s\": %s", name, conditionMessage(e))
    e$call <- NULL
    stop(e)
  })
}
