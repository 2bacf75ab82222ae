# The plan of a run: its matrices by group, step and time in state read into
# codes, with every row the units can reach held to the rules of a
# transition matrix before any unit draws.

check_groups <- function(groups, units) {
  if (is.null(groups)) return(NULL)
  groups <- as.factor(groups)
  if (length(groups) != units) {
    stop(sprintf("`groups` has %d elements for %d units.", length(groups), units),
         call. = FALSE)
  }
  if (anyNA(groups)) stop("`groups` must not contain NA.", call. = FALSE)
  # Re-making a factor of many levels is slow; one that uses them all keeps them.
  if (all(tabulate(groups, nlevels(groups)) > 0L)) return(groups)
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
#' @param states `NULL` when the states are integer codes, or the labels of
#'   a labelled run (see `read_states()`).
#' @returns The plan, invisibly: a list with `matrices`, `from_codes`,
#'   `to_codes` (lists, one element per matrix), `where` (how messages
#'   name each matrix, see `matrix_labels()`), `table_index` (groups x
#'   steps, 1-based positions in `matrices`), and the distinct codes with
#'   the position of each matrix's among them.
#' @noRd
check_simulation_matrices <- function(transition_matrix, steps, groups = NULL,
                                      from_codes = NULL, to_codes = NULL,
                                      check = TRUE, states = NULL) {
  check_flag(check, "check_matrices")
  plan <- trajectory_plan(transition_matrix, steps, levels(groups),
                          from_codes, to_codes, states)
  problems <- plan_problems(plan, check)
  if (!is.null(problems)) {
    abort("mervak_matrix_problems", describe_plan_problems(problems, check),
          problems = problems)
  }
  invisible(plan)
}

# The matrices of a run with their codes, and for each group and step the
# matrix its units draw from (1-based positions in `matrices`). Without
# groups, `group_levels` is NULL and every unit is in the one group. With
# `states` (labels), the codes of a matrix are the positions of its names in
# `states`. The work is linear in the number of matrices: codes are read
# once per distinct set of names and kept as `from_ids`, `to_ids` (the
# position of each matrix's codes among the distinct ones).
trajectory_plan <- function(transition_matrix, steps, group_levels,
                            from_codes, to_codes, states = NULL) {
  if (!is.null(from_codes)) from_codes <- read_whole_codes(from_codes, "from_codes", "row")
  if (!is.null(to_codes)) to_codes <- read_whole_codes(to_codes, "to_codes", "column")
  by_group <- if (is.null(group_levels)) {
    list(transition_matrix)
  } else {
    matrices_by_group(transition_matrix, group_levels)
  }
  tables <- group_tables(by_group, steps, group_levels)
  if (!is.null(tables) && any(vapply(unlist(tables, recursive = FALSE), is_by_duration,
                                     logical(1)))) {
    return(duration_plan(tables, steps, group_levels, from_codes, to_codes, states))
  }
  counts <- if (is.null(tables)) rep.int(1L, length(by_group)) else lengths(tables)
  matrices <- if (is.null(tables)) unname(by_group) else
    unlist(tables, recursive = FALSE, use.names = FALSE)
  offsets <- cumsum(c(0L, counts[-length(counts)]))
  table_index <- matrix(rep(as.integer(offsets) + 1L, steps), length(by_group), steps)
  by_step <- counts != 1L
  table_index[by_step, ] <- table_index[by_step, ] +
    rep(seq_len(steps) - 1L, each = sum(by_step))
  group_of <- rep.int(seq_along(by_group), counts)
  step_of <- if (is.null(tables)) integer(length(matrices)) else
    ifelse(counts[group_of] == 1L, 0L, sequence(counts))
  where <- list(groups = group_levels, group_of = group_of, step_of = step_of)
  plan_of(matrices, table_index, where, from_codes, to_codes, states)
}

# The plan of a run from its matrices, its table index and the record of
# where each matrix comes from, with the codes of the matrices.
plan_of <- function(matrices, table_index, where, from_codes, to_codes, states,
                    durations = 1L) {
  names <- distinct_dimnames(matrices, is.null(from_codes) || is.null(to_codes))
  from <- matrix_codes(matrices, from_codes, "row", where, states, names)
  to <- matrix_codes(matrices, to_codes, "column", where, states, names)
  if (any(vapply(from$distinct, function(codes) -1L %in% codes, logical(1)))) {
    stop("A row code is -1, which marks units with no row in a run; use other codes.",
         call. = FALSE)
  }
  list(matrices = matrices, from_codes = from$distinct[from$ids],
       to_codes = to$distinct[to$ids], where = where, table_index = table_index,
       durations = durations, from_ids = from$ids, to_ids = to$ids,
       distinct_from = from$distinct, distinct_to = to$distinct)
}

# The plan of a run with matrices by time in state. The table index has a
# block of `steps` columns per time in state, up to the longest list given:
# column (d * steps + s) names the matrix of step s for units whose clock is
# d, the last matrix of a shorter list standing for the longer times.
duration_plan <- function(tables, steps, group_levels, from_codes, to_codes,
                          states) {
  counts <- lengths(tables)
  entries <- unlist(tables, recursive = FALSE, use.names = FALSE)
  entry_group <- rep.int(seq_along(tables), counts)
  entry_step <- ifelse(counts[entry_group] == 1L, 0L, sequence(counts))
  by_time <- lapply(entries, function(e) if (is_by_duration(e)) unclass(e) else list(e))
  lengths_of <- lengths(by_time)
  matrices <- unlist(by_time, recursive = FALSE, use.names = FALSE)
  if (!all(vapply(matrices, is.matrix, logical(1)))) {
    stop("`transition_matrix` by time in state must give a matrix for every time: `by_duration(m1, m2, ...)`.",
         call. = FALSE)
  }
  entry_offset <- cumsum(c(0L, lengths_of[-length(lengths_of)]))
  durations <- max(lengths_of)
  first_entry <- cumsum(c(1L, counts[-length(counts)]))
  table_index <- matrix(0L, length(tables), steps * durations)
  for (d in seq_len(durations) - 1L) {
    for (s in seq_len(steps)) {
      e <- first_entry + ifelse(counts == 1L, 0L, s - 1L)
      table_index[, d * steps + s] <- as.integer(entry_offset[e] + pmin(d, lengths_of[e] - 1L) + 1L)
    }
  }
  of_matrix <- rep.int(seq_along(entries), lengths_of)
  where <- list(groups = group_levels, group_of = entry_group[of_matrix],
                step_of = entry_step[of_matrix],
                time_of = ifelse(lengths_of[of_matrix] == 1L, NA_integer_,
                                 sequence(lengths_of) - 1L))
  plan_of(matrices, table_index, where, from_codes, to_codes, states, durations)
}

# Each group's matrices: a list of one matrix used at every step, or of one
# matrix per step; NULL when every group has one matrix for every step.
group_tables <- function(by_group, steps, group_levels) {
  single <- vapply(by_group, is.matrix, logical(1))
  if (all(single)) return(NULL)
  single <- single | vapply(by_group, is_by_duration, logical(1))
  tables <- vector("list", length(by_group))
  tables[single] <- lapply(by_group[single], list)
  tables[!single] <- lapply(which(!single), function(g) {
    matrices_by_step(by_group[[g]], steps, group_levels[g])
  })
  tables
}

# How messages name the matrices at positions `i`: by their group (when
# there are groups) and their step (none for a matrix used at every step).
# `where` is the plan's record of both.
matrix_labels <- function(where, i) {
  groups <- where$groups[where$group_of[i]]
  steps <- where$step_of[i]
  at <- if (is.null(groups)) "" else sprintf(" of group \"%s\"", groups)
  labels <- ifelse(steps == 0L, paste0("`transition_matrix`", at),
                   sprintf("`transition_matrix`%s at step %d", at, steps))
  times <- where$time_of[i]
  if (is.null(times)) return(labels)
  ifelse(is.na(times), labels, sprintf("%s for time in state %d", labels, times))
}

# The codes of every matrix's rows or columns: the given ones, of the right
# length, or the ones its names spell (or, with `states`, their positions
# among the states). Names are read once per distinct set: `distinct` holds
# the codes of each set, `ids` the set of each matrix. `names` holds the
# distinct dimnames of the matrices (see distinct_dimnames()).
matrix_codes <- function(matrices, given, what, where, states,
                         names = distinct_dimnames(matrices)) {
  arg <- if (what == "row") "from_codes" else "to_codes"
  side <- if (what == "row") 1L else 2L
  if (!is.null(given)) {
    extents <- vapply(lapply(matrices, dim), .subset, integer(1), side)
    bad <- which(extents != length(given))
    if (length(bad) > 0L) {
      stop(sprintf("`%s` has %d codes for the %d %ss of %s.", arg,
                   length(given), extents[bad[1]], what, matrix_labels(where, bad[1])),
           call. = FALSE)
    }
    return(list(distinct = list(given), ids = rep.int(1L, length(matrices))))
  }
  sides <- lapply(names$distinct, .subset2, side)
  first <- which(!duplicated(sides))
  distinct <- lapply(sides[first], function(n) {
    if (is.null(states) || is.null(n)) codes_from_names(n, what, arg) else match(n, states)
  })
  ids <- if (length(first) == 1L) rep.int(1L, length(matrices)) else
    match(sides, sides[first])[names$ids]
  list(distinct = distinct, ids = ids)
}

# The distinct dimnames of the matrices (`distinct`, in order of first
# appearance) and the position of each matrix's among them (`ids`); none
# when `needed` is FALSE.
distinct_dimnames <- function(matrices, needed = TRUE) {
  if (!needed) return(NULL)
  all <- lapply(matrices, dimnames)
  first <- which(!duplicated(all))
  ids <- if (length(first) == 1L) rep.int(1L, length(all)) else match(all, all[first])
  list(distinct = all[first], ids = ids)
}

# The elements of a list named by group, in the order of `group_levels`.
matrices_by_group <- function(transition_matrix, group_levels) {
  if (!is.list(transition_matrix) || is.data.frame(transition_matrix) ||
      is.null(names(transition_matrix))) {
    stop("With `groups`, `transition_matrix` must be a list named by the groups.",
         call. = FALSE)
  }
  if (identical(attributes(transition_matrix), list(names = group_levels))) {
    return(transition_matrix)  # already one element per group, in order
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
  if (is.matrix(x) || is_by_duration(x)) return(list(x))
  if (!is.list(x) || length(x) != steps ||
      !all(vapply(x, function(m) is.matrix(m) || is_by_duration(m), logical(1)))) {
    stop(sprintf(
      "The transition matrix%s must be a matrix or a list of %d matrices, one per step.",
      where, steps
    ), call. = FALSE)
  }
  unname(x)
}

# Problems that no draw can use, refused even when the caller skips the check.
always_refused <- c("not numeric", "missing weight", "negative weight")

# Every problem of the plan's matrices, with the label of the matrix (NULL
# when there is none). Only the matrices that a quick look cannot clear are
# examined in detail.
plan_problems <- function(plan, check) {
  n <- length(plan$matrices)
  found <- vector("list", n)
  suspect <- which(!quickly_cleared(plan, check))
  found[suspect] <- lapply(suspect, function(i) {
    m <- plan$matrices[[i]]
    problems <- rbind(
      shape_problems(m),
      if (has_weights(m)) weight_problems(m),
      if (check && has_weights(m)) sum_problems(m),
      if (check) codes_against_extent(plan$from_codes[[i]], nrow(m), "row"),
      if (check) codes_against_extent(plan$to_codes[[i]], ncol(m), "column")
    )
    if (!check) problems <- problems[problems$problem %in% always_refused, , drop = FALSE]
    problems
  })
  if (check) found <- c(found, states_left_without_row(plan))
  kept <- which(lengths(found) > 0L)  # tables of problems, not NULL
  kept <- kept[vapply(found[kept], nrow, integer(1)) > 0L]
  if (length(kept) == 0L) return(NULL)  # the usual case, made cheap
  labels <- matrix_labels(plan$where, (kept - 1L) %% n + 1L)
  found <- Map(function(problems, label) {
    cbind(matrix = rep(label, nrow(problems)), problems)
  }, found[kept], labels)
  problems <- do.call(rbind, c(list(cbind(matrix = character(), no_problems())), found))
  rownames(problems) <- NULL
  problems
}

# TRUE for the matrices that surely have none of the problems the detailed
# look finds: numeric, not empty, usable weights whose rows (with `check`)
# sum to 1, and (with `check`) codes that fit. Matrices
# of one shape are looked at together.
quickly_cleared <- function(plan, check) {
  matrices <- plan$matrices
  cleared <- logical(length(matrices))
  if (length(matrices) == 0L) return(cleared)
  shaped <- lapply(matrices, dim)
  plain <- vapply(matrices, is.double, logical(1)) & lengths(shaped) == 2L
  shaped[!plain] <- list(c(0L, 0L))
  dims <- matrix(unlist(shaped, use.names = FALSE), 2L)
  shapes <- dims[1, ] + 2^31 * dims[2, ]
  for (shape in unique(shapes[dims[1, ] > 0L & dims[2, ] > 0L])) {
    at <- which(shapes == shape)
    rows <- dims[1, at[1]]
    columns <- dims[2, at[1]]
    weights <- array(unlist(matrices[at], use.names = FALSE), c(rows, columns, length(at)))
    cleared[at] <- usable_matrices(weights, sums = check)
  }
  if (check) {
    fits <- function(distinct, ids, extents) {
      good <- vapply(distinct, function(codes) {
        !anyNA(codes) && !anyDuplicated(codes) && !(-1L %in% codes)
      }, logical(1))
      good[ids] & lengths(distinct)[ids] == extents
    }
    cleared <- cleared & fits(plan$distinct_from, plan$from_ids, dims[1, ]) &
      fits(plan$distinct_to, plan$to_ids, dims[2, ])
  }
  cleared
}

# States that some step reaches with some weight but whose code is not a row
# of the matrix the next step of the same group draws from: their units get
# -1 there. Reported with the matrix that reaches them. Only the codes of
# the two matrices matter, so pairs of code sets are looked at first, and a
# matrix is examined only with the row codes of the next matrices whose
# codes leave some of its column codes without a row.
states_left_without_row <- function(plan) {
  index <- plan$table_index
  found <- vector("list", length(plan$matrices))
  durations <- if (is.null(plan$durations)) 1L else plan$durations
  steps <- ncol(index) %/% durations
  if (steps < 2L || length(plan$matrices) == 0L) return(found)
  if (all_code_sets_covered(plan$distinct_to, plan$distinct_from)) return(found)
  # Any time in state at one step may be followed by any at the next: the
  # pairs (this step, next step) of matrices, time d then time e, d outer.
  index <- array(index, c(nrow(index), steps, durations))
  this <- matrix(index[, -steps, , drop = FALSE], ncol = durations)
  following <- matrix(index[, -1L, , drop = FALSE], ncol = durations)
  this <- as.vector(this[, rep(seq_len(durations), each = durations)])
  following <- as.vector(following[, rep(seq_len(durations), times = durations)])
  to_ids <- plan$to_ids[this]
  from_ids <- plan$from_ids[following]
  sets <- length(plan$distinct_from)
  code_pairs <- (to_ids - 1) * sets + from_ids
  distinct <- unique(code_pairs)
  covered <- vapply(distinct, function(key) {
    to <- (key - 1) %/% sets + 1
    from <- key - (to - 1) * sets
    all(plan$distinct_to[[to]] %in% plan$distinct_from[[from]])
  }, logical(1))
  open <- !covered[match(code_pairs, distinct)]
  # A matrix paired with one set of row codes finds the same states twice.
  this <- this[open]
  from_ids <- from_ids[open]
  first <- !duplicated((this - 1) * sets + from_ids)
  for (p in which(first)) {
    i <- this[p]
    m <- plan$matrices[[i]]
    if (!has_weights(m)) next
    dead_ends <- unreachable_exits(m, plan$distinct_from[[from_ids[p]]], plan$to_codes[[i]])
    found[[i]] <- unique(rbind(found[[i]], dead_ends))
  }
  found
}

# TRUE when every set of column codes lies within every set of row codes
# (for few sets only): no pair of matrices can leave a state without a row.
all_code_sets_covered <- function(distinct_to, distinct_from, most = 64L) {
  if (length(distinct_to) * length(distinct_from) > most) return(FALSE)
  all(vapply(distinct_to, function(to) {
    all(vapply(distinct_from, function(from) all(to %in% from), logical(1)))
  }, logical(1)))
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
warn_codes_without_row <- function(start_codes, plan, groups, steps,
                                   labels = NULL) {
  if (steps == 0L || length(start_codes) == 0L) return(invisible())
  group_sets <- plan$from_ids[plan$table_index[, 1]]
  sets <- lapply(plan$distinct_from, as.integer)
  unit_groups <- if (length(unique(group_sets)) == 1L) integer() else as.integer(groups)
  found <- .Call(`_mervak_codes_without_row`, as.integer(start_codes), unit_groups,
                 as.integer(group_sets), sets)
  count <- as.integer(found$count[1])
  if (count == 0L) return(invisible())
  codes <- found$codes
  shown <- utils::head(codes, 10L)
  more <- if (length(codes) > 10L) sprintf(" and %d more", length(codes) - 10L) else ""
  warn("mervak_codes_without_row", sprintf(
    "%d unit%s start%s in a state with no row in `transition_matrix` (code%s %s%s) and get the code -1 at the first step.",
    count, if (count == 1L) "" else "s", if (count == 1L) "s" else "",
    if (length(codes) == 1L) "" else "s", paste(state_labels(name_states(shown, labels)), collapse = ", "), more
  ))
  invisible()
}

# The units' groups as the native run takes them: no groups puts every unit
# in the first row of the table index.
unit_groups <- function(groups) {
  if (is.null(groups)) integer() else as.integer(groups)
}
