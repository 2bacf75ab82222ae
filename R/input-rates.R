# Transitions given by rates: tables of values by a unit's clocks (age,
# time since the start, time in state), life tables, risk equations and the
# conversion of competing rates into one cycle's row of probabilities. The
# rows themselves are made in compiled code at every step (src/rates.cpp);
# this file checks what the user gives and sends it there.

clock_names <- c("age", "time", "time_in_state", "year")

#' A table of values by a clock
#'
#' Values that change with a unit's age, with the time since the start of
#' the run, with its time in its current state, or with the calendar year:
#' a rate of a transition
#' (see [rate()]), a hazard ratio that wanes (see [strategy()]), or a
#' factor of the values of states (see `value_multipliers` in
#' [strategy()]).
#'
#' @section Reading a table:
#' Row `i` holds from `at[i]` up to, not including, `at[i + 1]`; past the
#' last row the last row holds. So a life table by single years gives a
#' person aged 50.7 the row of age 50, and its last row stands for every
#' older age. A clock below the first row has no value: a run is refused
#' when some unit would read one (ages below the first row, or a start
#' year before the first year of a table by `"year"`), and tables of
#' `"time"` and `"time_in_state"` must start at 0. A table by `"year"` whose
#' last row is 2030 gives a run that goes on to 2040 the values of 2030 for
#' every later year.
#'
#' @section Clocks:
#' Clocks are in the time unit of the rates (years, say); a step lasts the
#' model's `cycle_length` (see [simulation_model()]). A step from `t` to
#' `t + 1` reads the clocks at step `t`:
#' * `"age"`: the unit's age at the start (the numeric covariate `age`) plus
#'   `t * cycle_length`;
#' * `"time"`: the time since the start, `t * cycle_length` (for a unit
#'   that enters later, since its entry; see [simulation_model()]);
#' * `"year"`: the calendar year, `start_year + t * cycle_length`, with the
#'   model's `start_year` (see [simulation_model()]); the same for every
#'   unit at a step, whenever it entered;
#' * `"time_in_state"`: the steps already spent in the current state (or
#'   spell, see [simulate_trajectories()]) times `cycle_length`: 0 in the
#'   first step in a state.
#'
#' Values of states at step `t` read the clocks at step `t`.
#'
#' @param at Numeric, increasing: where each row of the table starts.
#' @param values A numeric vector with one value per element of `at`, or,
#'   with `by`, a numeric matrix with one row per element of `at` and one
#'   column per level of the covariate `by`, the columns named by the levels.
#' @param clock The clock the table is read by: `"age"`, `"time"`,
#'   `"time_in_state"` or `"year"` (see the section on clocks).
#' @param by `NULL`, or the name of a covariate (a column of the model's
#'   `covariates`, of any type) whose value picks the column of `values`,
#'   sex say.
#' @param type `"rate"` for values used as they are; `"probability"` for
#'   probabilities of the event within one time unit, turned into rates as
#'   `-log(1 - p)` (the constant rate that gives that probability). Tables
#'   of hazard ratios and value factors are of type `"rate"`.
#' @returns An object of class `mervak_clock_table`: a list with `at`,
#'   `values` (a matrix, one column per level), `clock`, `by` and `levels`.
#' @seealso [life_table()] for life tables as data frames, [period_table()]
#'   for tables by age and calendar year.
#' @export
#' @examples
#' # A treatment effect that wanes: a hazard ratio of 0.6 for five years,
#' # then none.
#' clock_table(at = c(0, 5), values = c(0.6, 1), clock = "time")
#'
#' # Rates by age and sex.
#' clock_table(at = c(40, 60, 80),
#'             values = cbind(F = c(0.002, 0.008, 0.05), M = c(0.003, 0.012, 0.07)),
#'             by = "sex")
clock_table <- function(at, values, clock = c("age", "time", "time_in_state", "year"),
                        by = NULL, type = c("rate", "probability")) {
  clock <- match.arg(clock)
  type <- match.arg(type)
  if (!is.numeric(at) || length(at) == 0L || anyNA(at) || any(!is.finite(at))) {
    stop("`at` must be finite numbers, at least one.", call. = FALSE)
  }
  if (is.unsorted(at, strictly = TRUE)) {
    stop("`at` must be increasing, each point once.", call. = FALSE)
  }
  if (clock %in% c("time", "time_in_state") && at[1L] != 0) {
    stop(sprintf("A table by `%s` must start at 0 (its first row starts at %s).",
                 clock, format(at[1L])), call. = FALSE)
  }
  if (!is.null(by) && (!is.character(by) || length(by) != 1L || is.na(by))) {
    stop("`by` must be NULL or the name of one covariate.", call. = FALSE)
  }
  if (!is.numeric(values) || (!is.null(dim(values)) && !is.matrix(values))) {
    stop("`values` must be a numeric vector or matrix.", call. = FALSE)
  }
  if (is.null(by)) {
    if (is.matrix(values) && ncol(values) != 1L) {
      stop("`values` has several columns: name the covariate that picks one with `by`.",
           call. = FALSE)
    }
    values <- matrix(as.vector(values), ncol = 1L)
    levels <- NULL
  } else {
    if (!is.matrix(values) || is.null(colnames(values)) || anyNA(colnames(values)) ||
        anyDuplicated(colnames(values))) {
      stop(sprintf("With `by = \"%s\"`, `values` must be a matrix with one column per level of `%s`, named by the levels.",
                   by, by), call. = FALSE)
    }
    levels <- colnames(values)
  }
  if (nrow(values) != length(at)) {
    stop(sprintf("`values` has %d rows for the %d points of `at`.", nrow(values), length(at)),
         call. = FALSE)
  }
  new_clock_table(at, table_rates(values, at, levels, type, "The table"), clock, by, levels)
}

new_clock_table <- function(at, values, clock, by, levels, years = NULL) {
  dimnames(values) <- NULL
  structure(list(at = as.double(at), values = values, clock = clock, by = by,
                 levels = levels, years = if (!is.null(years)) as.double(years)),
            class = "mervak_clock_table")
}

# TRUE for a table that reads the calendar year: by the clock "year", or by
# age and year.
reads_year <- function(table) table$clock == "year" || !is.null(table$years)

# The first calendar year a table reads a value for.
first_year <- function(table) if (table$clock == "year") table$at[1L] else table$years[1L]

# Values of a table as rates: probabilities within [0, 1] turned into rates,
# rates finite and 0 or more (a probability of 1 is an infinite rate).
table_rates <- function(values, at, levels, type, what) {
  storage.mode(values) <- "double"
  bad <- if (type == "probability") {
    is.na(values) | values < 0 | values > 1
  } else {
    is.na(values) | values < 0 | is.infinite(values)
  }
  if (any(bad)) {
    where <- which(bad, arr.ind = TRUE)[1L, ]
    level <- if (is.null(levels)) "" else sprintf(" (%s)", levels[where[2L]])
    stop(sprintf("%s has the %s %s at %s%s; %s.", what, type,
                 format(values[where[1L], where[2L]]), format(at[where[1L]]), level,
                 if (type == "probability") "probabilities must be within [0, 1]" else
                   "rates must be finite and 0 or more"),
         call. = FALSE)
  }
  if (type == "probability") -log1p(-values) else values
}

# `data` must have the column `name` (one name).
check_data_column <- function(data, name) {
  if (!is.character(name) || length(name) != 1L || !(name %in% names(data))) {
    stop(sprintf("`data` has no column %s.", encodeString(as.character(name)[1L], quote = "\"")),
         call. = FALSE)
  }
  invisible(name)
}

#' A life table as a table of rates by age
#'
#' Reads a life table as users hold one, a data frame with a row per age
#' (and per sex, or any other group), into a [clock_table()] of rates by
#' age for [rate()]. Probabilities of dying within the year of age
#' (\eqn{q_x}) are turned into the constant rate that gives them,
#' \eqn{m = -\log(1 - q_x)}; rates (\eqn{m_x}) are used as they are. The
#' rules of reading are those of [clock_table()]: the row of age `x` holds
#' from `x` up to the next age of the table, the last row for every older
#' age, and an age below the first row is refused.
#'
#' @param data A data frame with a column of ages, a column of \eqn{q_x} or
#'   of \eqn{m_x}, and optionally a column of groups.
#' @param qx,mx The name of the column of probabilities of dying within the
#'   year (`qx`) or of death rates (`mx`): give one of them.
#' @param age The name of the column of ages.
#' @param by `NULL`, or the name of the column of groups (sex, say); it is
#'   also the name of the covariate of the units that picks their group, and
#'   every group must give the same ages.
#' @returns A [clock_table()] of rates by age.
#' @export
#' @examples
#' head(example_life_table)
#' deaths <- life_table(example_life_table, qx = "qx", by = "sex")
#' deaths
life_table <- function(data, qx = NULL, mx = NULL, age = "age", by = NULL) {
  if (!is.data.frame(data)) stop("`data` must be a data frame.", call. = FALSE)
  if (is.null(qx) == is.null(mx)) {
    stop("Give the column of probabilities (`qx`) or of rates (`mx`), one of them.",
         call. = FALSE)
  }
  column <- if (is.null(qx)) mx else qx
  type <- if (is.null(qx)) "rate" else "probability"
  for (name in c(age, column, by)) check_data_column(data, name)
  ages <- data[[age]]
  if (!is.numeric(ages) || anyNA(ages) || any(!is.finite(ages))) {
    stop(sprintf("The ages of the life table (column \"%s\") must be finite numbers.", age),
         call. = FALSE)
  }
  if (!is.numeric(data[[column]])) {
    stop(sprintf("The column \"%s\" of the life table must be numeric.", column), call. = FALSE)
  }
  groups <- if (is.null(by)) rep("", nrow(data)) else as.character(data[[by]])
  if (anyNA(groups)) {
    stop(sprintf("The column \"%s\" of the life table has NA.", by), call. = FALSE)
  }
  levels <- unique(groups)
  at <- sort(unique(ages))
  values <- matrix(NA_real_, length(at), length(levels))
  for (g in seq_along(levels)) {
    rows <- which(groups == levels[g])
    shown <- if (is.null(by)) "" else sprintf(" for %s \"%s\"", by, levels[g])
    twice <- anyDuplicated(ages[rows])
    if (twice > 0L) {
      stop(sprintf("The life table gives age %s twice%s.", format(ages[rows][twice]), shown),
           call. = FALSE)
    }
    missing <- setdiff(at, ages[rows])
    if (length(missing) > 0L) {
      stop(sprintf("The life table has no row for age %s%s (other groups have it).",
                   format(missing[1L]), shown), call. = FALSE)
    }
    values[match(ages[rows], at), g] <- data[[column]][rows]
  }
  # A probability of 1 is an infinite rate: death within the year is certain.
  values <- table_rates(values, at, if (is.null(by)) NULL else levels, type,
                        "The life table")
  new_clock_table(at, values, "age", by, if (is.null(by)) NULL else levels)
}

#' A period life table: rates by age and calendar year
#'
#' Reads a life table by age and calendar year (and per sex, or any other
#' group), as national statistics offices publish them, into a
#' [clock_table()] by age whose values change with the calendar year, for
#' [rate()]. A unit reads the row of its age in the block of the current
#' calendar year, `start_year + step * cycle_length` with the model's
#' `start_year` (see [simulation_model()]). Between and beyond rows the
#' rules are those of [clock_table()], for ages and years alike: the row of
#' age `x` holds from `x` up to the next age of the table and the block of
#' year `y` from `y` up to the next year, the last age for every older age
#' and the last year for every later year; an age below the first age, or a
#' start year before the first year, is refused. Probabilities \eqn{q_x}
#' become rates \eqn{-\log(1 - q_x)} as in [life_table()].
#'
#' @inheritParams life_table
#' @param data A data frame with a column of ages, a column of years, a
#'   column of \eqn{q_x} or of \eqn{m_x}, and optionally a column of groups;
#'   every year (and group) must give the same ages.
#' @param year The name of the column of calendar years.
#' @returns A [clock_table()] by age with a block of values per year (its
#'   element `years`).
#' @export
#' @examples
#' # Mortality that falls by 2% a year from 2025 to 2030.
#' years <- 2025:2030
#' period <- do.call(rbind, lapply(years, function(y) {
#'   within(example_life_table, {
#'     qx <- qx * 0.98^(y - 2025)
#'     year <- y
#'   })
#' }))
#' deaths <- period_table(period, qx = "qx", by = "sex")
#' deaths
period_table <- function(data, qx = NULL, mx = NULL, age = "age", year = "year", by = NULL) {
  if (!is.data.frame(data)) stop("`data` must be a data frame.", call. = FALSE)
  check_data_column(data, year)
  years_of_rows <- data[[year]]
  if (!is.numeric(years_of_rows) || anyNA(years_of_rows) || any(!is.finite(years_of_rows))) {
    stop(sprintf("The years of the period table (column \"%s\") must be finite numbers.", year),
         call. = FALSE)
  }
  years <- sort(unique(years_of_rows))
  tables <- lapply(years, function(y) {
    rows <- data[years_of_rows == y, , drop = FALSE]
    tryCatch(life_table(rows, qx = qx, mx = mx, age = age, by = by), error = function(e) {
      stop(sprintf("In year %s of the period table: %s", format(y), conditionMessage(e)),
           call. = FALSE)
    })
  })
  first <- tables[[1L]]
  for (i in seq_along(tables)[-1L]) {
    if (!identical(tables[[i]]$at, first$at) || !identical(tables[[i]]$levels, first$levels)) {
      stop(sprintf(paste("The period table gives other ages or groups in year %s than in year %s:",
                         "every year must give the same ages and groups."),
                   format(years[i]), format(years[1L])), call. = FALSE)
    }
  }
  values <- do.call(cbind, lapply(tables, `[[`, "values"))
  new_clock_table(first$at, values, "age", first$by, first$levels, years = years)
}

#' @export
print.mervak_clock_table <- function(x, ...) {
  if (!is.null(x$years)) {
    cat(sprintf("<mervak table by age and year: ages %s to %s, years %s to %s%s>\n",
                format(x$at[1L]), format(x$at[length(x$at)]), format(x$years[1L]),
                format(x$years[length(x$years)]),
                if (is.null(x$by)) "" else sprintf(", by %s (%s)", x$by,
                                                   paste(x$levels, collapse = ", "))))
    print(utils::head(as.data.frame(x), 6L), row.names = FALSE)
    cat("...\n")
    return(invisible(x))
  }
  cat(sprintf("<mervak table by %s: %d row%s from %s to %s%s>\n",
              x$clock, length(x$at), if (length(x$at) == 1L) "" else "s",
              format(x$at[1L]), format(x$at[length(x$at)]),
              if (is.null(x$by)) "" else sprintf(", by %s (%s)", x$by,
                                                 paste(x$levels, collapse = ", "))))
  shown <- utils::head(as.data.frame(x), 6L)
  print(shown, row.names = FALSE)
  if (length(x$at) * ncol(x$values) > 6L) cat("...\n")
  invisible(x)
}

#' @export
as.data.frame.mervak_clock_table <- function(x, row.names = NULL, optional = FALSE, ...) {
  if (!is.null(x$years)) {
    levels <- if (is.null(x$by)) 1L else length(x$levels)
    frame <- data.frame(age = rep(x$at, levels * length(x$years)),
                        year = rep(x$years, each = length(x$at) * levels))
    if (!is.null(x$by)) frame[[x$by]] <- rep(rep(x$levels, each = length(x$at)), length(x$years))
    frame$value <- as.vector(x$values)
    return(frame)
  }
  frame <- data.frame(rep(x$at, ncol(x$values)), as.vector(x$values))
  names(frame) <- c(x$clock, "value")
  if (!is.null(x$by)) {
    frame[[x$by]] <- rep(x$levels, each = length(x$at))
    frame <- frame[c(1L, 3L, 2L)]
  }
  frame
}

is_clock_table <- function(x) inherits(x, "mervak_clock_table")

#' The rate of one transition
#'
#' One term of a risk equation for [transition_rates()]: the rate of moving
#' from `from` to `to`,
#' \deqn{r = \textrm{base} \times \textrm{multiplier} \times \exp(\sum_j \beta_j x_j) \times \textrm{HR}}
#' where `base` is a constant or a [clock_table()] (a life table, say) read
#' at the unit's clocks, \eqn{x_j} are the unit's covariates named by
#' `coefficients` (the linear predictor is computed once per unit) and HR
#' is the strategy's hazard ratio for the transition (see [strategy()]).
#' Rates are per time unit of the clocks (years, say).
#'
#' @param from,to The states moved from and to (codes or labels).
#' @param base The base rate: a number of 0 or more, a [clock_table()]
#'   of rates, or a rate read from the population's occupancy at the step
#'   before ([force_of_infection()], [occupancy_rate()]).
#' @param coefficients `NULL`, or a numeric vector named by numeric
#'   covariates: the coefficients of the linear predictor.
#' @param multiplier A number of 0 or more that multiplies the base rate
#'   (disease mortality as a multiple of background mortality, say).
#' @returns An object of class `mervak_rate`.
#' @export
#' @examples
#' rate("H", "S1", 0.15)
#' rate("S1", "D", life_table(example_life_table, qx = "qx", by = "sex"),
#'      multiplier = 3)
rate <- function(from, to, base, coefficients = NULL, multiplier = 1) {
  for (end in list(list(from, "from"), list(to, "to"))) {
    if ((!is.character(end[[1]]) && !is.numeric(end[[1]])) || length(end[[1]]) != 1L ||
        is.na(end[[1]])) {
      stop(sprintf("`%s` must be one state.", end[[2]]), call. = FALSE)
    }
  }
  if (identical(as.character(from), as.character(to))) {
    stop("A rate moves between two states: `from` and `to` are the same.", call. = FALSE)
  }
  if (!is_clock_table(base) && !is_occupancy_rate(base) &&
      (!is.numeric(base) || length(base) != 1L || is.na(base) || base < 0 ||
       is.infinite(base))) {
    stop("`base` must be a rate (a finite number of 0 or more), a `clock_table()` or a rate read from occupancy (`force_of_infection()`, `occupancy_rate()`).",
         call. = FALSE)
  }
  if (!is.null(coefficients) &&
      (!is.numeric(coefficients) || is.null(names(coefficients)) ||
       anyNA(names(coefficients)) || any(names(coefficients) == "") ||
       anyDuplicated(names(coefficients)) || any(!is.finite(coefficients)))) {
    stop("`coefficients` must be finite numbers named by covariates, each once.",
         call. = FALSE)
  }
  if (!is.numeric(multiplier) || length(multiplier) != 1L || is.na(multiplier) ||
      multiplier < 0 || is.infinite(multiplier)) {
    stop("`multiplier` must be a finite number of 0 or more.", call. = FALSE)
  }
  structure(list(from = as.character(from), to = as.character(to), base = base,
                 coefficients = coefficients, multiplier = as.double(multiplier)),
            class = "mervak_rate")
}

#' A rate read from the population's occupancy
#'
#' A base rate for [rate()] that changes at every step with the states of
#' the population: for a unit of group \eqn{g} (its level of the covariate
#' `by`), the rate of the move from step \eqn{t} to \eqn{t + 1} is
#' \deqn{r_g(t) = \sum_h c_{gh} \frac{\sum_s w_s X_{hs}(t)}{N_h(t)}}
#' where \eqn{X_{hs}(t)} is the number of units of group \eqn{h} in state
#' \eqn{s} at step \eqn{t}, \eqn{w_s} the weights of `states`, \eqn{c} the
#' `coefficients` and \eqn{N_h(t)} the number of units of group \eqn{h} in
#' the states `among` (with `per = "count"`, \eqn{N_h = 1}: counts rather
#' than shares). A group with no unit among those states adds nothing. The
#' rate is then multiplied as any base rate of [rate()] (by `multiplier`,
#' the unit's covariates and the strategy's hazard ratio). The force of
#' infection ([force_of_infection()]) is this rate with the infectious
#' states as `states`.
#'
#' @section Populations that affect one another:
#' In the simulation the counts are those of each strategy's own units at
#' the step before: strategies run in lockstep on common random numbers,
#' and each keeps its own population's rate. The rates are computed once per
#' step from the counts the run keeps and draw no random numbers: every unit
#' draws its one uniform number per step as in a model of fixed rates, and
#' a run whose rates read occupancy gives the trajectories of a model of
#' fixed rates whenever those rates take the same values. Replications and
#' parameter sets of such a model run their whole population on one stream
#' (in place of a stream per chunk of units), since its units are not
#' independent.
#'
#' In the cohort ([cohort_outcomes()]) the same rule on the expected
#' numbers (shares times the number of units) gives the deterministic,
#' mean-field model: it is the limit of the simulation as the population
#' grows, not the exact expectation of a finite population (the mean of a
#' product of random counts is not the product of their means).
#'
#' @param states The states read: a character vector (each with weight 1),
#'   or non-negative numbers named by the states (relative infectiousness,
#'   say). Codes or labels of the states of the rates.
#' @param coefficients A number of 0 or more (one group), or a square
#'   matrix of numbers of 0 or more with rows and columns named by the
#'   levels of `by`: element `[g, h]` is the coefficient of group `h`'s
#'   occupancy in the rate of group `g`.
#' @param by `NULL` (one group), or the name of a covariate (a column of
#'   the model's `covariates`) whose levels are the groups.
#' @param among `NULL` for every state of the rates, or the states whose
#'   units make \eqn{N_h} (the living, say, leaving out the dead).
#' @param per `"share"` to divide by \eqn{N_h}, `"count"` for counts.
#' @returns An object of class `mervak_occupancy_rate`.
#' @seealso [force_of_infection()].
#' @export
#' @examples
#' # A rate of 0.2 times the share of units in state "W", among the living.
#' occupancy_rate(c(W = 1), 0.2, among = c("H", "W"))
occupancy_rate <- function(states, coefficients = 1, by = NULL, among = NULL,
                           per = c("share", "count")) {
  per <- match.arg(per)
  if (is.character(states)) {
    if (length(states) == 0L || anyNA(states) || anyDuplicated(states)) {
      stop("`states` must name the states read, each once.", call. = FALSE)
    }
    weights <- stats::setNames(rep(1, length(states)), states)
  } else {
    weights <- states
    if (!is.numeric(weights) || length(weights) == 0L || is.null(names(weights)) ||
        anyNA(names(weights)) || any(names(weights) == "") ||
        anyDuplicated(names(weights)) || anyNA(weights) || any(!is.finite(weights)) ||
        any(weights < 0)) {
      stop("`states` must be the states read, or weights of 0 or more named by the states, each once.",
           call. = FALSE)
    }
    weights <- stats::setNames(as.double(weights), names(weights))
  }
  if (!is.null(by) && (!is.character(by) || length(by) != 1L || is.na(by))) {
    stop("`by` must be NULL or the name of one covariate.", call. = FALSE)
  }
  if (!is.numeric(coefficients) || anyNA(coefficients) || any(!is.finite(coefficients)) ||
      any(coefficients < 0) || length(coefficients) == 0L) {
    stop("`coefficients` must be finite numbers of 0 or more.", call. = FALSE)
  }
  if (is.null(by)) {
    if (length(coefficients) != 1L) {
      stop("`coefficients` has several numbers: name the covariate of the groups with `by`.",
           call. = FALSE)
    }
    coefficients <- matrix(as.double(coefficients), 1L, 1L)
    levels <- NULL
  } else {
    levels <- rownames(coefficients)
    if (!is.matrix(coefficients) || nrow(coefficients) != ncol(coefficients) ||
        is.null(levels) || !identical(levels, colnames(coefficients)) || anyNA(levels) ||
        anyDuplicated(levels)) {
      stop(sprintf("With `by = \"%s\"`, `coefficients` must be a square matrix with rows and columns named by the levels of `%s`, in the same order.",
                   by, by), call. = FALSE)
    }
    storage.mode(coefficients) <- "double"
  }
  if (!is.null(among) && ((!is.character(among) && !is.numeric(among)) ||
                          length(among) == 0L || anyNA(among))) {
    stop("`among` must be NULL or the states whose units are counted.", call. = FALSE)
  }
  structure(list(weights = weights, coefficients = coefficients, by = by, levels = levels,
                 among = if (!is.null(among)) unique(as.character(among)), per = per),
            class = "mervak_occupancy_rate")
}

#' The force of infection
#'
#' The rate at which a susceptible unit is infected, from the infectious
#' units of the step before, for [rate()] (from a susceptible state to an
#' infected one):
#' \deqn{\lambda_g(t) = \sum_h \beta_{gh} \frac{I_h(t)}{N_h(t)}}
#' (frequency-dependent transmission), or
#' \eqn{\lambda_g(t) = \sum_h \beta_{gh} I_h(t)} (density-dependent), with
#' \eqn{I_h(t)} the infectious units of group \eqn{h} at step \eqn{t}
#' (weighted by `infectious`), \eqn{N_h(t)} the units of group \eqn{h}
#' among the states `among`, and \eqn{\beta} the contact matrix. It is
#' [occupancy_rate()] with the infectious states read; see there for how
#' the simulation and the cohort compute it, and for the random numbers.
#'
#' @param beta The transmission rate: a number of 0 or more (one group), or
#'   a contact matrix with rows and columns named by the levels of `by`
#'   (`beta[g, h]`: the rate at which units of group `g` are infected by
#'   those of group `h`).
#' @param infectious The infectious states, or non-negative weights named
#'   by them (relative infectiousness).
#' @param by `NULL`, or the covariate whose levels are the groups (age
#'   bands, say).
#' @param among `NULL` for every state of the rates, or the states that
#'   make the population \eqn{N_h} (the living).
#' @param transmission `"frequency"` (divide by \eqn{N_h}) or `"density"`.
#' @returns An object of class `mervak_occupancy_rate`.
#' @export
#' @examples
#' sir <- transition_rates(
#'   rate("S", "I", force_of_infection(0.4, "I")),
#'   rate("I", "R", 0.2))
#' model <- simulation_model(sir, start = c(rep("S", 990), rep("I", 10)))
#' occupancy <- cohort_outcomes(model, steps = 60)
#' # Two age bands with a contact matrix.
#' beta <- matrix(c(0.5, 0.1, 0.1, 0.3), 2, 2,
#'                dimnames = list(c("young", "old"), c("young", "old")))
#' force_of_infection(beta, "I", by = "band")
force_of_infection <- function(beta, infectious, by = NULL, among = NULL,
                               transmission = c("frequency", "density")) {
  transmission <- match.arg(transmission)
  occupancy_rate(infectious, beta, by = by, among = among,
                 per = if (transmission == "frequency") "share" else "count")
}

is_occupancy_rate <- function(x) inherits(x, "mervak_occupancy_rate")

#' @export
print.mervak_occupancy_rate <- function(x, ...) {
  cat("<mervak rate read from occupancy> ")
  cat(occupancy_words(x), "\n", sep = "")
  invisible(x)
}

# A rate read from occupancy in words: "0.4 x share of I".
occupancy_words <- function(x) {
  read <- paste(ifelse(x$weights == 1, names(x$weights),
                       sprintf("%s %s", format(x$weights), names(x$weights))),
                collapse = " + ")
  sprintf("%s x %s of %s%s", if (is.null(x$by)) format(x$coefficients[1L, 1L]) else
            sprintf("coefficients by %s (%d groups)", x$by, length(x$levels)),
          x$per, read,
          if (is.null(x$among)) "" else sprintf(" among %s", paste(x$among, collapse = ", ")))
}

#' Transitions given by rates
#'
#' The transitions of a strategy as rates in place of a matrix: at every
#' step, each unit's row of probabilities is made from the rates out of its
#' state, read at its own clocks and covariates (see [rate()]), by one of
#' two conventions for competing risks. Give the result to [strategy()] in
#' place of a transition matrix.
#'
#' @section Competing risks:
#' With rates \eqn{r_j} out of a state and a step of length \eqn{h} (the
#' model's `cycle_length`):
#' * `"competing"`: the rates are constant within the step and compete, so
#'   the unit stays with probability \eqn{e^{-Rh}}, \eqn{R = \sum_j r_j},
#'   and moves to \eqn{j} with probability
#'   \eqn{(r_j / R)(1 - e^{-Rh})}. Background and disease mortality combine
#'   as independent competing risks.
#' * `"independent"`: each risk alone, \eqn{p_j = 1 - e^{-r_j h}}, and the
#'   unit stays with the rest, \eqn{1 - \sum_j p_j}; a run in which the rest
#'   would be negative is refused.
#' * `"conditional"`: the exits into the states `first` (background
#'   mortality, typically) are taken first, competing among themselves
#'   with the total rate \eqn{F}: the unit leaves by them with probability
#'   \eqn{1 - e^{-Fh}}. The other moves happen only to the units that did
#'   not, each risk alone: \eqn{p_j = e^{-Fh} (1 - e^{-r_j h})}, and the
#'   unit stays with \eqn{e^{-Fh} (1 - \sum_j (1 - e^{-r_j h}))}. This is
#'   the convention of the DARTH group's cohort tutorials (a probability of
#'   death from a life table, and the other transition probabilities
#'   conditional on surviving); a run in which the other moves' risks sum
#'   to more than 1 is refused.
#' Rates of the same two states add up. A state with no rate out is
#' absorbing.
#'
#' @param ... Rates made by [rate()].
#' @param states `NULL`, or every state of the model in the order wanted
#'   (codes or labels); by default the states the rates name, in order of
#'   appearance.
#' @param conversion `"competing"`, `"independent"` or `"conditional"` (see
#'   the section on competing risks).
#' @param first With `conversion = "conditional"`, the states whose exits
#'   are taken first (codes or labels of `states`); `NULL` otherwise.
#' @returns An object of class `mervak_rates`.
#' @export
#' @examples
#' deaths <- life_table(example_life_table, qx = "qx", by = "sex")
#' rates <- transition_rates(
#'   rate("H", "S1", 0.15), rate("S1", "H", 0.5), rate("S1", "S2", 0.105),
#'   rate("H", "D", deaths), rate("S1", "D", deaths, multiplier = 3),
#'   rate("S2", "D", deaths, multiplier = 10))
#' rates
transition_rates <- function(..., states = NULL,
                             conversion = c("competing", "independent", "conditional"),
                             first = NULL) {
  conversion <- match.arg(conversion)
  terms <- list(...)
  if (length(terms) == 0L || !all(vapply(terms, inherits, logical(1), "mervak_rate"))) {
    stop("`...` must be rates made by `rate()`, at least one.", call. = FALSE)
  }
  named <- unique(unlist(lapply(terms, function(t) c(t$from, t$to))))
  if (is.null(states)) {
    states <- named
  } else {
    if ((!is.character(states) && !is.numeric(states)) || anyNA(states) ||
        anyDuplicated(states)) {
      stop("`states` must name each state once.", call. = FALSE)
    }
    states <- as.character(states)
    missing <- setdiff(named, states)
    if (length(missing) > 0L) {
      stop(sprintf("The rates name %s, which `states` lacks.", describe_states(missing)),
           call. = FALSE)
    }
  }
  for (term in terms) {
    if (!is_occupancy_rate(term$base)) next
    read <- c(names(term$base$weights), term$base$among)
    unknown <- setdiff(read, states)
    if (length(unknown) > 0L) {
      stop(sprintf("The rate of %s -> %s reads the occupancy of %s, which the rates do not have (states: %s).",
                   term$from, term$to, describe_states(unknown), quoted(states)),
           call. = FALSE)
    }
  }
  if (conversion == "conditional") {
    if (is.null(first) || (!is.character(first) && !is.numeric(first)) || anyNA(first) ||
        length(first) == 0L) {
      stop("`first` must name the states whose exits are taken first (with `conversion = \"conditional\"`).",
           call. = FALSE)
    }
    first <- unique(as.character(first))
    unknown <- setdiff(first, states)
    if (length(unknown) > 0L) {
      stop(sprintf("`first` names %s, which the rates do not have.", describe_states(unknown)),
           call. = FALSE)
    }
  } else if (!is.null(first)) {
    stop("`first` is for `conversion = \"conditional\"` only.", call. = FALSE)
  }
  structure(list(terms = unname(terms), states = states, conversion = conversion,
                 first = first),
            class = "mervak_rates")
}

is_rates <- function(x) inherits(x, "mervak_rates")

#' @export
print.mervak_rate <- function(x, ...) {
  cat("<mervak rate> ")
  print_rate_term(x)
  invisible(x)
}

# One rate as a line: "H -> S1: 0.15 x 3".
print_rate_term <- function(term) {
  base <- if (is_clock_table(term$base)) {
    sprintf("table by %s%s", term$base$clock,
            if (is.null(term$base$by)) "" else sprintf(" and %s", term$base$by))
  } else if (is_occupancy_rate(term$base)) {
    sprintf("(%s)", occupancy_words(term$base))
  } else {
    format(term$base)
  }
  cat(sprintf("%s -> %s: %s%s%s\n", term$from, term$to, base,
              if (term$multiplier != 1) sprintf(" x %s", format(term$multiplier)) else "",
              if (is.null(term$coefficients)) "" else
                sprintf(" x exp(%s)", paste(sprintf("%s * %s", format(term$coefficients),
                                                    names(term$coefficients)),
                                            collapse = " + "))))
}

#' @export
print.mervak_rates <- function(x, ...) {
  cat(sprintf("<mervak transition rates: %d state%s, %s risks%s>\n", length(x$states),
              if (length(x$states) == 1L) "" else "s", x$conversion,
              if (length(x$first) > 0L) sprintf(" (exits to %s first)", quoted(x$first)) else ""))
  for (term in x$terms) {
    cat("  ")
    print_rate_term(term)
  }
  invisible(x)
}

# The matrix a strategy of rates stands on in the plan of a run: the
# identity over its states, so that the states, codes and values of the run
# are read as for any matrix; the units draw from rows made at each step.
rates_matrix <- function(rates) {
  n <- length(rates$states)
  matrix(diag(1, n), n, n, dimnames = list(rates$states, rates$states))
}

# ---- Names of a model of rates ----------------------------------------------------

# What the rates and hazard ratios of one strategy name that is not there.
rate_problems <- function(strategy, covariates) {
  rates <- strategy$transition_matrix
  problems <- character()
  tables <- strategy_clock_tables(strategy)
  needs_age <- any(vapply(tables, function(t) t$clock == "age", logical(1)))
  if (needs_age) problems <- c(problems, covariate_problems("age", covariates, "Tables by age read",
                                                            numeric = TRUE))
  for (table in tables) {
    if (is.null(table$by)) next
    found <- covariate_problems(table$by, covariates, sprintf("A table by `%s` reads", table$by),
                                numeric = FALSE)
    if (length(found) == 0L) {
      levels <- unique(as.character(covariates[[table$by]]))
      unknown <- setdiff(levels, table$levels)
      if (length(unknown) > 0L) {
        found <- sprintf("A table by `%s` has no column for the level%s %s of the covariate.",
                         table$by, if (length(unknown) == 1L) "" else "s", quoted(unknown))
      }
    }
    problems <- c(problems, found)
  }
  if (is_rates(rates)) {
    for (term in rates$terms) {
      if (is_occupancy_rate(term$base) && !is.null(term$base$by)) {
        by <- term$base$by
        found <- covariate_problems(by, covariates, sprintf(
          "The rate of %s -> %s reads occupancy by", term$from, term$to), numeric = FALSE)
        if (length(found) == 0L) {
          unknown <- setdiff(unique(as.character(covariates[[by]])), term$base$levels)
          if (length(unknown) > 0L) {
            found <- sprintf("The rate of %s -> %s reads occupancy by `%s`, whose coefficients have no group for the level%s %s of the covariate.",
                             term$from, term$to, by, if (length(unknown) == 1L) "" else "s",
                             quoted(unknown))
          }
        }
        problems <- c(problems, found)
      }
      for (name in names(term$coefficients)) {
        problems <- c(problems, covariate_problems(
          name, covariates, sprintf("The coefficients of %s -> %s name", term$from, term$to),
          numeric = TRUE))
      }
    }
  }
  transitions <- if (is_rates(rates)) {
    unique(vapply(rates$terms, function(t) paste0(t$from, "->", t$to), character(1)))
  } else {
    character()
  }
  for (name in names(strategy$hazard_ratios)) {
    if (!(gsub(" ", "", name, fixed = TRUE) %in% transitions)) {
      problems <- c(problems, sprintf(
        "`hazard_ratios` names the transition \"%s\", which has no rate (rates: %s).",
        name, if (length(transitions) == 0L) "none" else quoted(transitions)))
    }
  }
  unique(problems)
}

# The tables of a strategy read by clocks: base rates, hazard ratios and
# value factors.
strategy_clock_tables <- function(strategy) {
  rates <- strategy$transition_matrix
  tables <- if (is_rates(rates)) lapply(rates$terms, `[[`, "base") else list()
  tables <- c(tables, strategy$hazard_ratios,
              Filter(is_clock_table, strategy$value_multipliers))
  Filter(is_clock_table, tables)
}

covariate_problems <- function(name, covariates, what, numeric) {
  if (!(name %in% names(covariates))) {
    return(sprintf("%s the covariate \"%s\", which `covariates` does not have.", what, name))
  }
  x <- covariates[[name]]
  if (numeric && !is.numeric(x)) {
    return(sprintf("%s the covariate \"%s\", which is %s, not numeric.", what, name,
                   if (is.factor(x)) "a factor" else type_words(x)))
  }
  if (anyNA(x) || (is.numeric(x) && any(!is.finite(x)))) {
    return(sprintf("%s the covariate \"%s\", which has values that are NA, NaN or infinite.",
                   what, name))
  }
  character()
}

# ---- The rates as the native run reads them ---------------------------------------

# Ages below a table's first row have no value: refused before the run, with
# the table and the age.
check_table_ages <- function(strategy, covariates) {
  for (table in strategy_clock_tables(strategy)) {
    if (table$clock != "age" || NROW(covariates) == 0L) next
    youngest <- min(covariates[["age"]])
    if (youngest < table$at[1L]) {
      stop(sprintf("A table by age starts at age %s, but a unit is aged %s at the start.",
                   format(table$at[1L]), format(youngest)), call. = FALSE)
    }
  }
  invisible()
}

# Tables by calendar year read the model's start year: refused without
# one, or when the run starts before a table's first year.
check_table_years <- function(strategy, start_year) {
  for (table in strategy_clock_tables(strategy)) {
    if (!reads_year(table)) next
    if (is.null(start_year)) {
      stop("A table by calendar year needs the model's `start_year` (see `simulation_model()`).",
           call. = FALSE)
    }
    if (start_year < first_year(table)) {
      stop(sprintf("A table by calendar year starts in %s, but the run starts in %s.",
                   format(first_year(table)), format(start_year)), call. = FALSE)
    }
  }
  invisible()
}

# One table as the native run reads it: the clock (0 age, 1 time since the
# start, 2 time in state, 3 calendar year), its rows, the column of every
# unit, and for a table by age and year the first year of each block of
# columns.
native_table <- function(table, covariates, units) {
  list(clock = match(table$clock, clock_names) - 1L, at = table$at, values = table$values,
       year_at = table$years,
       unit_columns = if (!is.null(table$by)) {
         match(as.character(covariates[[table$by]]), table$levels)
       } else {
         integer()
       })
}

# The rates of a strategy for the native run: terms with 1-based columns
# over `row_codes` and tables, the units' factors exp(linear predictor) and
# the hazard ratios of the strategy.
native_rates <- function(strategy, setup, row_codes) {
  rates <- strategy$transition_matrix
  # A table given for several terms is read once.
  tables <- list()
  given <- list()
  add_table <- function(table) {
    for (t in seq_along(given)) if (identical(given[[t]], table)) return(t)
    given[[length(given) + 1L]] <<- table
    tables[[length(tables) + 1L]] <<- native_table(table, setup$covariates, setup$units)
    length(tables)
  }
  ratios <- strategy$hazard_ratios
  names(ratios) <- gsub(" ", "", names(ratios), fixed = TRUE)
  factors <- list()
  occupancy <- list()
  terms <- lapply(rates$terms, function(term) {
    base_table <- if (is_clock_table(term$base)) add_table(term$base) else 0L
    occupancy_term <- 0L
    if (is_occupancy_rate(term$base)) {
      occupancy[[length(occupancy) + 1L]] <<- native_occupancy(term$base, setup, row_codes)
      occupancy_term <- length(occupancy)
    }
    ratio <- ratios[[paste0(term$from, "->", term$to)]]
    ratio_table <- if (is_clock_table(ratio)) add_table(ratio) else 0L
    factor_column <- 0L
    if (!is.null(term$coefficients)) {
      predictor <- numeric(setup$units)
      for (name in names(term$coefficients)) {
        predictor <- predictor + term$coefficients[[name]] * setup$covariates[[name]]
      }
      factors[[length(factors) + 1L]] <<- exp(predictor)
      factor_column <- length(factors)
    }
    c(from = match(state_codes(term$from, setup$labels), row_codes),
      to = match(state_codes(term$to, setup$labels), row_codes),
      base_table = base_table, factor_column = factor_column, ratio_table = ratio_table,
      occupancy = occupancy_term,
      base = if (base_table == 0L && occupancy_term == 0L) term$base else 1,
      multiplier = term$multiplier,
      ratio = if (is.null(ratio) || ratio_table > 0L) 1 else ratio)
  })
  terms <- do.call(rbind, terms)
  positions <- c("from", "to", "base_table", "factor_column", "ratio_table", "occupancy")
  list(
    terms = stats::setNames(
      c(lapply(positions, function(name) as.integer(terms[, name])),
        lapply(c("base", "multiplier", "ratio"), function(name) unname(terms[, name]))),
      c(positions, "base", "multiplier", "ratio")),
    tables = tables,
    occupancy = if (length(occupancy) > 0L) occupancy,
    unit_factors = if (length(factors) > 0L) do.call(cbind, factors) else matrix(0, 0, 0),
    start_age = if (any(vapply(tables, `[[`, integer(1), "clock") == 0L)) {
      as.double(setup$covariates[["age"]])
    } else {
      double()
    },
    cycle_length = setup$cycle_length,
    conversion = rates$conversion,
    first_exits = if (rates$conversion == "conditional") rates$states %in% rates$first,
    units = setup$units
  )
}

# A rate read from occupancy as the native run reads it, over the columns
# `row_codes`: the weight of every column, the columns counted in N, the
# coefficients, every unit's 1-based group and what one unit counts (1 in
# the simulation; the cohort's rows hold shares of `setup$count_scale`
# units).
native_occupancy <- function(rate, setup, row_codes) {
  weights <- numeric(length(row_codes))
  weights[match(state_codes(names(rate$weights), setup$labels), row_codes)] <- rate$weights
  among <- if (is.null(rate$among)) rep(TRUE, length(row_codes)) else
    row_codes %in% state_codes(rate$among, setup$labels)
  list(weights = weights, among = among, per_count = rate$per == "count",
       coefficients = unname(rate$coefficients),
       unit_groups = if (!is.null(rate$by)) {
         match(as.character(setup$covariates[[rate$by]]), rate$levels)
       } else {
         integer()
       },
       count_scale = as.double(setup$count_scale %||% 1))
}

# Whether the rates of some strategy of the setup read occupancy: its units
# then affect one another and run as one population.
reads_occupancy <- function(strategies) {
  any(vapply(strategies, function(s) {
    rates <- s$transition_matrix
    is_rates(rates) && any(vapply(rates$terms, function(t) is_occupancy_rate(t$base),
                                  logical(1)))
  }, logical(1)))
}
