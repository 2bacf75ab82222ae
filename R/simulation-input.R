# Reading and checking what every simulation takes: start codes, steps,
# groups and the plan of matrices by group and step, with the check of the
# matrices made once per call.

# Start codes as integers, one per unit. A factor is read by its labels,
# which must spell integer codes; doubles must be whole (NA stays NA).
read_start_codes <- function(start_codes) {
  if (is.factor(start_codes)) return(codes_from_factor(start_codes))
  if (is.matrix(start_codes) || is.list(start_codes) ||
      length(dim(start_codes)) > 1L) {
    stop("`start_codes` must be a vector of codes, one per unit, not a ",
         if (is.data.frame(start_codes)) "data frame" else if (is.list(start_codes)) "list" else "matrix",
         " (a run of `simulate_trajectories()` is read by its class).",
         call. = FALSE)
  }
  read_whole_codes(start_codes, "start_codes", "unit")
}

codes_from_factor <- function(start_codes) {
  labels <- levels(start_codes)
  codes <- parse_integer_names(labels)
  used <- seq_along(labels) %in% unique(as.integer(start_codes))
  bad <- is.na(codes) & used
  if (any(bad)) {
    stop(sprintf(paste(
      "`start_codes` is a factor whose labels are not integer codes: %s.",
      "Give the states as integer codes (a factor is read by its labels)."
    ), quoted(labels[bad])), call. = FALSE)
  }
  codes[as.integer(start_codes)]
}

# Integer codes from a numeric or logical vector whose values are whole
# numbers within the integer range, or NA. `what` names one element.
read_whole_codes <- function(x, arg, what) {
  if (!is.numeric(x) && !is.logical(x)) {
    stop(sprintf("`%s` must be integer codes, not %s.", arg, type_words(x)),
         call. = FALSE)
  }
  if (is.integer(x) || is.logical(x)) return(as.integer(x))
  bad <- is.nan(x) | (!is.na(x) & (!is.finite(x) | x != trunc(x) |
                                    abs(x) > .Machine$integer.max))
  if (any(bad)) {
    at <- utils::head(which(bad), 5L)
    more <- if (sum(bad) > 5L) sprintf(" and %d more", sum(bad) - 5L) else ""
    stop(sprintf("`%s` must be whole numbers (codes) or NA: %s%s.", arg,
                 paste(sprintf("%s (%s %d)", format(x[at]), what, at), collapse = ", "),
                 more), call. = FALSE)
  }
  as.integer(x)
}

type_words <- function(x) {
  if (is.character(x)) return("text (character)")
  paste(class(x), collapse = "/")
}

check_steps <- function(steps) {
  if (!is.numeric(steps) || length(steps) != 1L || is.na(steps) ||
      steps < 0 || steps != trunc(steps) || steps >= .Machine$integer.max) {
    stop("`steps` must be a single whole number of 0 or more.", call. = FALSE)
  }
  as.integer(steps)
}

check_groups <- function(groups, units) {
  if (is.null(groups)) return(NULL)
  groups <- as.factor(groups)
  if (length(groups) != units) {
    stop(sprintf("`groups` has %d elements for %d units.", length(groups), units),
         call. = FALSE)
  }
  if (anyNA(groups)) stop("`groups` must not contain NA.", call. = FALSE)
  droplevels(groups)
}

#' Check the matrices of a simulation, once per call
#'
#' Builds the plan of a run (its matrices, their codes, and which matrix
#' each group uses at each step) from the arguments every simulation takes,
#' and refuses the matrices when they have problems, listing them all in one
#' error of class `mervak_matrix_problems`. With `check = TRUE` the rules
#' are those of [check_transition_matrix()], except that a state reached
#' with no row is a problem only when a later step of the run would draw
#' from it. With `check = FALSE` only weights that no draw can use
#' (negative, `NA`, `NaN`) and matrices that are not numeric are refused.
#' Codes of the wrong length, and a row code of -1, are always refused.
#'
#' @param transition_matrix A matrix, a list of `steps` matrices, or with
#'   groups a list named by group of either.
#' @param steps Number of steps, as checked by `check_steps()`.
#' @param groups `NULL`, or the units' groups as checked by
#'   `check_groups()`.
#' @param from_codes,to_codes Codes of every matrix's rows and columns, or
#'   `NULL` for each matrix's dimnames.
#' @param check `TRUE` for every rule, `FALSE` for the ones always kept.
#' @returns The plan, invisibly: a list with `matrices`, `from_codes`,
#'   `to_codes` (lists, one element per matrix), `labels` (how messages
#'   name each matrix) and `table_index` (groups x steps, 1-based positions
#'   in `matrices`).
#' @noRd
check_simulation_matrices <- function(transition_matrix, steps, groups = NULL,
                                      from_codes = NULL, to_codes = NULL,
                                      check = TRUE) {
  if (!isTRUE(check) && !isFALSE(check)) {
    stop("`check_matrices` must be TRUE or FALSE.", call. = FALSE)
  }
  plan <- trajectory_plan(transition_matrix, steps, levels(groups),
                          from_codes, to_codes)
  problems <- plan_problems(plan, check)
  if (nrow(problems) > 0L) {
    stop(structure(
      class = c("mervak_matrix_problems", "error", "condition"),
      list(message = describe_plan_problems(problems, check), call = NULL,
           problems = problems)
    ))
  }
  invisible(plan)
}

# The matrices of a run with their codes, and for each group and step the
# matrix its units draw from (1-based positions in `matrices`). Without
# groups, `group_levels` is NULL and every unit is in the one group.
trajectory_plan <- function(transition_matrix, steps, group_levels,
                            from_codes, to_codes) {
  if (!is.null(from_codes)) from_codes <- read_whole_codes(from_codes, "from_codes", "row")
  if (!is.null(to_codes)) to_codes <- read_whole_codes(to_codes, "to_codes", "column")
  by_group <- if (is.null(group_levels)) {
    list(transition_matrix)
  } else {
    matrices_by_group(transition_matrix, group_levels)
  }
  matrices <- list()
  labels <- character()
  table_index <- matrix(0L, length(by_group), steps)
  for (g in seq_along(by_group)) {
    tables <- matrices_by_step(by_group[[g]], steps, group_levels[g])
    table_index[g, ] <- length(matrices) + if (length(tables) == 1L) 1L else seq_len(steps)
    matrices <- c(matrices, tables)
    labels <- c(labels, matrix_labels(length(tables), group_levels[g]))
  }
  from <- Map(function(m, label) {
    codes_for(from_codes, m, nrow(m), "from_codes", "row", label)
  }, matrices, labels)
  to <- Map(function(m, label) {
    codes_for(to_codes, m, ncol(m), "to_codes", "column", label)
  }, matrices, labels)
  if (any(vapply(from, function(codes) -1L %in% codes, logical(1)))) {
    stop("A row code is -1, which marks units with no row in a run; use other codes.",
         call. = FALSE)
  }
  list(matrices = matrices, from_codes = unname(from), to_codes = unname(to),
       labels = labels, table_index = table_index)
}

# How messages name the matrices of one group: one for every step, or one
# per step.
matrix_labels <- function(count, group) {
  where <- if (is.null(group)) "" else sprintf(" of group \"%s\"", group)
  if (count == 1L) return(paste0("`transition_matrix`", where))
  sprintf("`transition_matrix`%s at step %d", where, seq_len(count))
}

# The codes of one matrix's rows or columns: the given ones, of the right
# length, or the ones its names spell.
codes_for <- function(given, m, extent, arg, what, label) {
  if (is.null(given)) {
    return(if (what == "row") row_codes(m) else column_codes(m))
  }
  if (length(given) != extent) {
    stop(sprintf("`%s` has %d codes for the %d %ss of %s.", arg,
                 length(given), extent, what, label), call. = FALSE)
  }
  given
}

# The elements of a list named by group, in the order of `group_levels`.
matrices_by_group <- function(transition_matrix, group_levels) {
  if (!is.list(transition_matrix) || is.data.frame(transition_matrix) ||
      is.null(names(transition_matrix))) {
    stop("With `groups`, `transition_matrix` must be a list named by the groups.",
         call. = FALSE)
  }
  missing <- setdiff(group_levels, names(transition_matrix))
  if (length(missing) > 0L) {
    stop(sprintf("`transition_matrix` has no element for the group(s) %s.",
                 quoted(missing)), call. = FALSE)
  }
  transition_matrix[group_levels]
}

# One matrix for every step, or a list of one matrix per step.
matrices_by_step <- function(x, steps, group = NULL) {
  where <- if (is.null(group)) "" else sprintf(" of group \"%s\"", group)
  if (is.data.frame(x)) {
    stop(sprintf(
      "The transition matrix%s is a data frame; give a numeric matrix (see `as.matrix()`).",
      where
    ), call. = FALSE)
  }
  if (is.matrix(x)) return(list(x))
  if (!is.list(x) || length(x) != steps ||
      !all(vapply(x, is.matrix, logical(1)))) {
    stop(sprintf(
      "The transition matrix%s must be a matrix or a list of %d matrices, one per step.",
      where, steps
    ), call. = FALSE)
  }
  unname(x)
}

# Problems that no draw can use, refused even when the caller skips the check.
always_refused <- c("not numeric", "missing weight", "negative weight")

# Every problem of the plan's matrices, with the label of the matrix.
plan_problems <- function(plan, check) {
  found <- lapply(seq_along(plan$matrices), function(i) {
    m <- plan$matrices[[i]]
    problems <- rbind(
      shape_problems(m),
      if (has_weights(m)) weight_problems(m),
      if (check && has_weights(m)) sum_problems(m, sqrt(.Machine$double.eps)),
      if (check) codes_against_extent(plan$from_codes[[i]], nrow(m), "row"),
      if (check) codes_against_extent(plan$to_codes[[i]], ncol(m), "column")
    )
    if (!check) problems <- problems[problems$problem %in% always_refused, , drop = FALSE]
    problems
  })
  if (check) found <- c(found, states_left_without_row(plan))
  labels <- rep(plan$labels, length.out = length(found))
  found <- Map(function(problems, label) {
    if (is.null(problems)) return(NULL)
    cbind(matrix = rep(label, nrow(problems)), problems)
  }, found, labels)
  problems <- do.call(rbind, c(list(cbind(matrix = character(), no_problems())), found))
  rownames(problems) <- NULL
  problems
}

# States that some step reaches with some weight but whose code is not a row
# of the matrix the next step of the same group draws from: their units get
# -1 there. Reported with the matrix that reaches them.
states_left_without_row <- function(plan) {
  index <- plan$table_index
  found <- vector("list", length(plan$matrices))
  if (ncol(index) < 2L) return(found)
  pairs <- unique(cbind(as.vector(index[, -ncol(index)]), as.vector(index[, -1L])))
  for (p in seq_len(nrow(pairs))) {
    i <- pairs[p, 1]
    m <- plan$matrices[[i]]
    if (!has_weights(m)) next
    dead_ends <- unreachable_exits(m, plan$from_codes[[pairs[p, 2]]], plan$to_codes[[i]])
    found[[i]] <- unique(rbind(found[[i]], dead_ends))
  }
  found
}

describe_plan_problems <- function(problems, check) {
  parts <- vapply(unique(problems$matrix), function(label) {
    these <- problems[problems$matrix == label, names(problems) != "matrix", drop = FALSE]
    describe_problems(these, subject = label)
  }, character(1))
  hint <- if (check) {
    paste("\nFix the matrix, or pass `check_matrices = FALSE` to draw from the",
          "weights as they are (negative, NA and NaN weights are refused all the same).")
  } else {
    "\nNo draw can use these weights, with or without `check_matrices`."
  }
  paste0(paste(parts, collapse = "\n"), hint)
}

# Warns about units whose start code names no row of the matrix their first
# step draws from: they get -1 there. Units already at -1 have left.
warn_codes_without_row <- function(start_codes, plan, groups, steps) {
  if (steps == 0L || length(start_codes) == 0L) return(invisible())
  unit_group <- if (is.null(groups)) rep.int(1L, length(start_codes)) else as.integer(groups)
  first <- plan$table_index[, 1]
  rows <- plan$from_codes[first]
  no_row <- logical(length(start_codes))
  for (g in seq_along(first)) {
    units <- unit_group == g
    no_row[units] <- is.na(match(start_codes[units], rows[[g]]))
  }
  no_row <- no_row & !(start_codes %in% -1L)
  if (!any(no_row)) return(invisible())
  codes <- sort(unique(start_codes[no_row]), na.last = TRUE)
  shown <- utils::head(codes, 10L)
  more <- if (length(codes) > 10L) sprintf(" and %d more", length(codes) - 10L) else ""
  warning(structure(
    class = c("mervak_codes_without_row", "warning", "condition"),
    list(message = sprintf(
      "%d unit%s start%s in a state with no row in `transition_matrix` (code%s %s%s) and get the code -1 at the first step.",
      sum(no_row), if (sum(no_row) == 1L) "" else "s", if (sum(no_row) == 1L) "s" else "",
      if (length(codes) == 1L) "" else "s", paste(state_labels(shown), collapse = ", "), more
    ), call = NULL)
  ))
  invisible()
}

# Reads and checks the arguments of a run and makes its plan: the start
# codes, steps and groups as the run uses them, and the checked matrices.
prepare_run <- function(start_codes, steps, transition_matrix, groups,
                        from_codes, to_codes, check_matrices) {
  start_codes <- read_start_codes(start_codes)
  steps <- check_steps(steps)
  groups <- check_groups(groups, length(start_codes))
  plan <- check_simulation_matrices(transition_matrix, steps, groups,
                                    from_codes, to_codes, check_matrices)
  warn_codes_without_row(start_codes, plan, groups, steps)
  list(start_codes = start_codes, steps = steps, groups = groups, plan = plan)
}

# Runs the plan in one call to compiled code, keeping every unit's states.
# The result comes back named by step and classed: changing it here would
# copy the whole matrix.
run_plan <- function(start_codes, steps, plan, groups = NULL, first_step = 0L) {
  .Call(`_mervak_simulate_trajectories`, start_codes, plan$matrices,
        plan$from_codes, plan$to_codes, unit_groups(groups), plan$table_index,
        steps, first_step)
}

# Runs the plan keeping only the number of units in each state at each step
# (of `states`, or of every state that occurs), as count_states() counts
# them in the run run_plan() would keep.
count_plan <- function(start_codes, steps, plan, groups = NULL, states = NULL) {
  counts <- .Call(`_mervak_simulate_occupancy`, start_codes, plan$matrices,
                  plan$from_codes, plan$to_codes, unit_groups(groups),
                  plan$table_index, steps)
  select_states(counts, states, seq_len(ncol(counts$counts)) - 1L)
}

# The units' groups as the native runs take them: no groups puts every unit
# in the first row of the table index.
unit_groups <- function(groups) {
  if (is.null(groups)) integer() else as.integer(groups)
}
