# Per-unit risks: a strategy's R function that gives every unit a row of its
# own, or multipliers of the rates of named transitions, at every step. The
# run calls it from compiled code once per step; the rows it leads to are
# held to the rules of the matrices before any unit draws from them.

# The function the simulation loop calls once per step, with the units'
# codes, clocks and the step they are about to move to (1 to the steps of
# the run); it calls the user's `unit_risks(states, time_in_state, step,
# covariates)` and gives every unit its row over `row_codes`: the rows the
# user's function returns (columns named by states), or the rows of the
# units' matrices with the rates of named transitions multiplied (columns
# named "from->to").
unit_rows_function <- function(unit_risks, setup, plan, first_step, row_codes) {
  # An entry cohort's steps are told as the run's steps.
  first_step <- first_step + (setup$calendar_first %||% 0L)
  unit_groups <- if (is.null(setup$groups)) NULL else as.integer(setup$groups)
  labels <- setup$labels
  covariates <- setup$covariates
  steps <- setup$steps
  check <- setup$check_matrices
  function(codes, clocks, step) {
    risks <- call_unit_risks(unit_risks, name_states(codes, labels), clocks,
                             first_step + step, covariates)
    if (!is.matrix(risks) || !is.numeric(risks) || nrow(risks) != length(codes) ||
        is.null(colnames(risks))) {
      stop("`unit_risks` must return a numeric matrix with one row per unit and named columns: states, or transitions \"from->to\".",
           call. = FALSE)
    }
    ends <- strsplit(colnames(risks), "->", fixed = TRUE)
    if (all(lengths(ends) == 2L)) {
      check_multipliers(risks, first_step + step)
      rows <- matrix_rows_of_units(codes, clocks, step, plan, unit_groups, steps, row_codes)
      rows <- multiply_rates(rows, codes, risks, ends, labels, row_codes)
    } else {
      rows <- matrix(0, length(codes), length(row_codes))
      columns <- state_codes(colnames(risks), labels)
      at <- match(columns, row_codes)
      if (anyNA(at) || anyDuplicated(at)) {
        stop(sprintf("`unit_risks` gives columns for states that no matrix has, or a state twice: %s.",
                     quoted(colnames(risks)[is.na(at) | duplicated(at)])), call. = FALSE)
      }
      rows[, at] <- risks
    }
    check_unit_rows(rows, codes, first_step + step, check, row_codes, labels)
    rows
  }
}

# Calls the user's function, refusing it when it used R's generator: the
# run draws its uniform numbers from that generator while the function is
# called, so a number drawn there would be one of the units' numbers. The
# run writes the generator's state to .Random.seed before the call.
call_unit_risks <- function(unit_risks, states, clocks, step, covariates) {
  before <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  risks <- unit_risks(states, clocks, step, covariates)
  after <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (!identical(before, after)) {
    stop(paste(
      "`unit_risks` used R's random-number generator (it drew random numbers or set the seed).",
      "The run draws the units' numbers from that generator while it calls the function,",
      "so the two would share numbers: draw what the function needs before the run,",
      "into `covariates`."
    ), call. = FALSE)
  }
  risks
}

# Multipliers of rates must be numbers of 0 or more.
check_multipliers <- function(multipliers, step) {
  bad <- is.na(multipliers) | multipliers < 0 | is.infinite(multipliers)
  if (!any(bad)) return(invisible())
  at <- which(bad, arr.ind = TRUE)[1, ]
  stop(sprintf(
    "`unit_risks` gave unit %d at step %d the rate multiplier %s for \"%s\"%s; multipliers must be finite numbers of 0 or more.",
    at[1], step, format(multipliers[at[1], at[2]]), colnames(multipliers)[at[2]],
    more_units(sum(rowSums(bad) > 0))
  ), call. = FALSE)
}

# The rows units will draw from, under the rules of the matrices: weights
# finite and 0 or more always; rows summing to 1 when the matrices are
# checked. Units that have left (-1) and rows starting with NA (no row) do
# not draw and are not looked at.
check_unit_rows <- function(rows, codes, step, check, row_codes, labels) {
  # NA (not NaN) first marks a unit with no row.
  no_row <- is.na(rows[, 1L]) & !is.nan(rows[, 1L])
  draws <- !(codes %in% -1L) & !no_row
  if (!any(draws)) return(invisible())
  unusable <- draws & rowSums(!usable_weights(rows)) > 0
  off_sum <- if (check) {
    draws & !unusable & !rows_sum_to_one(row_sums(rows))
  } else {
    logical(length(draws))
  }
  if (!any(unusable) && !any(off_sum)) return(invisible())
  bad <- if (any(unusable)) unusable else off_sum
  unit <- which(bad)[1]
  shown <- paste(sprintf("%s = %s", state_labels(name_states(row_codes, labels)),
                         vapply(rows[unit, ], format, character(1), digits = 6)),
                 collapse = ", ")
  why <- if (any(unusable)) {
    "has weights that are NA, NaN, negative or infinite"
  } else {
    sprintf("sums to %s, not 1 (pass `check_matrices = FALSE` to draw from rows as they are)",
            format(sum(rows[unit, ]), digits = 6))
  }
  stop(sprintf("`unit_risks` gave unit %d at step %d a row that %s: %s%s.",
               unit, step, why, shown, more_units(sum(bad))), call. = FALSE)
}

more_units <- function(count) {
  if (count <= 1L) "" else sprintf(" (and %d more units)", count - 1L)
}

# Every unit's row of the matrix it would draw from at `step` with its
# clock, over `row_codes`; NA rows for units whose state has no row.
matrix_rows_of_units <- function(codes, clocks, step, plan, unit_groups, steps,
                                 row_codes) {
  n <- length(codes)
  groups <- if (is.null(unit_groups)) rep.int(1L, n) else unit_groups
  time <- pmin(clocks, plan$durations - 1L)
  tables <- plan$table_index[cbind(groups, time * steps + step)]
  rows <- matrix(NA_real_, n, length(row_codes))
  for (t in unique(tables)) {
    units <- which(tables == t)
    row <- match(codes[units], plan$from_codes[[t]])
    has_row <- !is.na(row)
    columns <- match(plan$to_codes[[t]], row_codes)
    rows[units[has_row], ] <- 0
    rows[units[has_row], columns] <- plan$matrices[[t]][row[has_row], , drop = FALSE]
  }
  rows
}

# Rows with the rate of each named transition multiplied per unit:
# p' = 1 - (1 - p)^m, the difference going to staying. A multiplier of 1
# leaves the row as it is.
multiply_rates <- function(rows, codes, multipliers, ends, labels, row_codes) {
  for (j in seq_along(ends)) {
    from <- state_codes(ends[[j]][1], labels)
    to <- state_codes(ends[[j]][2], labels)
    if (is.na(from) || is.na(to) || !(from %in% row_codes) || !(to %in% row_codes)) {
      stop(sprintf("`unit_risks` names the transition \"%s\", whose states no matrix has.",
                   colnames(multipliers)[j]), call. = FALSE)
    }
    if (from == to) {
      stop(sprintf(paste(
        "`unit_risks` gives a multiplier for \"%s\", a state into itself, which has no",
        "rate: the chance of staying is what the rates out of the state leave."),
        colnames(multipliers)[j]), call. = FALSE)
    }
    m <- multipliers[, j]
    units <- which(codes %in% from & m != 1 & !is.na(rows[, 1]))
    if (length(units) == 0L) next
    stay <- match(from, row_codes)
    move <- match(to, row_codes)
    p <- rows[units, move]
    changed <- 1 - (1 - p)^m[units]
    rows[units, move] <- changed
    rows[units, stay] <- rows[units, stay] + p - changed
  }
  rows
}
