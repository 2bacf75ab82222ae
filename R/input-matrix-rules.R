#' Check a transition matrix before a run
#'
#' Looks for everything that would make a run wrong or surprising and
#' reports all of it at once. The drawing functions themselves take weights
#' as they are; this check is for before a long run.
#'
#' Problems found (the `problem` column of the result):
#' * `"not a matrix"`, `"not numeric"`, `"empty"`: the drawing functions
#'   need a numeric matrix with at least one row and one column;
#' * `"missing weight"` (`NA` or `NaN`), `"infinite weight"`,
#'   `"negative weight"`: one row per cell;
#' * `"row sum"`: a row of finite weights whose sum differs from 1 by more
#'   than `tolerance`;
#' * `"row codes"`, `"column codes"`: codes that cannot be read (no names,
#'   names that do not spell integers) or whose number differs from the
#'   number of rows or columns;
#' * `"missing code"`, `"duplicated code"`: an `NA` code, or a code given to
#'   more than one row (only the first is ever drawn from) or column;
#' * `"reserved code"`: the code `-1`, which the drawing functions give to
#'   units with no row;
#' * `"no row"`: a column code with some weight that is not a row code, a
#'   state the chain can reach but not leave (its units get `-1` at their
#'   next draw); reported once per code, at its first column.
#'
#' @inheritParams draw_next_state
#' @param from_codes,to_codes Integer codes of the rows and columns. By
#'   default the row and column names.
#' @param tolerance Largest accepted difference between a row sum and 1.
#' @param error If `TRUE`, signal an error of class
#'   `mervak_matrix_problems` that lists every problem (the table is in its
#'   `problems` element); if `FALSE`, return the table.
#' @returns A data frame with one row per problem and the columns
#'   `problem`, `row` and `column` (positions in the matrix, `NA` where they
#'   do not apply) and `detail`; it has no rows when the matrix passes.
#'   With `error = TRUE` it is returned invisibly, and only when empty.
#' @export
#' @examples
#' check_transition_matrix(health_transitions)
#'
#' bad <- health_transitions
#' bad[1, 2] <- -0.1
#' bad[3, 3] <- NA
#' colnames(bad)[4] <- "5"
#' check_transition_matrix(bad, error = FALSE)
#' try(check_transition_matrix(bad))
#' @importFrom utils head
check_transition_matrix <- function(transition_matrix, from_codes = NULL,
                                    to_codes = NULL,
                                    tolerance = sqrt(.Machine$double.eps),
                                    error = TRUE) {
  m <- transition_matrix
  problems <- c(
    list(shape_problems(m)),
    if (has_weights(m)) {
      list(weight_problems(m), sum_problems(m, tolerance))
    },
    code_problems(m, from_codes, to_codes)
  )
  problems <- do.call(rbind, c(list(no_problems()), problems))
  rownames(problems) <- NULL
  if (!error) return(problems)
  if (nrow(problems) > 0L) {
    abort("mervak_matrix_problems", describe_problems(problems), problems = problems)
  }
  invisible(problems)
}

# A matrix whose weights can be checked: numeric or logical, not empty.
has_weights <- function(m) {
  is.matrix(m) && (is.numeric(m) || is.logical(m)) && nrow(m) > 0L && ncol(m) > 0L
}

no_problems <- function() {
  data.frame(problem = character(), row = integer(), column = integer(),
             detail = character())
}

# One row per element of `detail`; `row` and `column` are positions of the
# same length, or NULL where they do not apply.
problem_rows <- function(problem, detail, row = NULL, column = NULL) {
  n <- length(detail)
  if (n == 0L) return(no_problems())
  data.frame(problem = rep_len(problem, n),
             row = if (is.null(row)) rep(NA_integer_, n) else as.integer(row),
             column = if (is.null(column)) rep(NA_integer_, n) else as.integer(column),
             detail = as.character(detail))
}

shape_problems <- function(m) {
  if (is.data.frame(m) || !is.matrix(m)) {
    return(problem_rows("not a matrix", paste(class(m), collapse = "/")))
  }
  rbind(
    if (!is.numeric(m) && !is.logical(m)) problem_rows("not numeric", typeof(m)),
    if (nrow(m) == 0L || ncol(m) == 0L) {
      problem_rows("empty", sprintf("%d x %d", nrow(m), ncol(m)))
    },
    no_problems()
  )
}

cell_problems <- function(problem, cells, m) {
  at <- which(cells, arr.ind = TRUE)
  if (nrow(at) == 0L) return(no_problems())
  at <- at[order(at[, 1], at[, 2]), , drop = FALSE]
  problem_rows(problem, format(m[at]), row = at[, 1], column = at[, 2])
}

weight_problems <- function(m) {
  rbind(
    cell_problems("missing weight", is.na(m), m),
    cell_problems("infinite weight", is.infinite(m), m),
    cell_problems("negative weight", !is.na(m) & m < 0, m)
  )
}

sum_problems <- function(m, tolerance = row_sum_tolerance()) {
  finite <- rowSums(!is.finite(m)) == 0
  sums <- row_sums(m)
  off <- which(finite & abs(sums - 1) > tolerance)
  problem_rows("row sum", format(sums[off], digits = 15), row = off)
}

# Codes as the drawing functions would take them, or the reason they cannot.
read_codes <- function(given, names, what) {
  if (!is.null(given)) {
    if (!is.numeric(given) && !is.logical(given)) {
      return(list(problem = sprintf("%s codes are of type %s", what, typeof(given))))
    }
    return(list(codes = suppressWarnings(as.integer(given))))
  }
  if (is.null(names)) {
    arg <- if (what == "row") "from_codes" else "to_codes"
    return(list(problem = sprintf("no %s names (name the %ss or give `%s`)", what, what, arg)))
  }
  codes <- parse_integer_names(names)
  bad <- is.na(codes)
  if (any(bad)) {
    return(list(problem = sprintf(
      "%s names that are not integer codes: %s", what, quoted(names[bad])
    )))
  }
  list(codes = codes)
}

code_problems <- function(m, from_codes, to_codes) {
  if (!is.matrix(m) || is.data.frame(m)) return(list())
  rows <- read_codes(from_codes, rownames(m), "row")
  columns <- read_codes(to_codes, colnames(m), "column")
  found <- list(
    if (!is.null(rows$problem)) problem_rows("row codes", rows$problem),
    if (!is.null(columns$problem)) problem_rows("column codes", columns$problem)
  )
  if (!is.null(rows$codes)) {
    found <- c(found, list(codes_against_extent(rows$codes, nrow(m), "row")))
  }
  if (!is.null(columns$codes)) {
    found <- c(found, list(codes_against_extent(columns$codes, ncol(m), "column")))
  }
  if (!is.null(rows$codes) && !is.null(columns$codes) && has_weights(m)) {
    found <- c(found, list(unreachable_exits(m, rows$codes, columns$codes)))
  }
  found
}

codes_against_extent <- function(codes, extent, what) {
  missing <- which(is.na(codes))
  duplicate <- which(duplicated(codes) & !is.na(codes))
  reserved <- which(codes == -1L)
  at <- function(k) if (what == "row") list(row = k) else list(column = k)
  found <- function(problem, detail, k) {
    do.call(problem_rows, c(list(problem, detail), at(k)))
  }
  rbind(
    if (length(codes) != extent) {
      problem_rows(paste(what, "codes"), sprintf(
        "%d %s codes for %d %ss", length(codes), what, extent, what
      ))
    },
    found("missing code", rep(paste(what, "code NA"), length(missing)), missing),
    found("duplicated code", sprintf("%s code %d", what, codes[duplicate]), duplicate),
    found("reserved code", rep(paste(what, "code -1"), length(reserved)), reserved),
    no_problems()
  )
}

unreachable_exits <- function(m, from, to) {
  columns <- seq_len(min(ncol(m), length(to)))
  reached <- columns[colSums(m[, columns, drop = FALSE] != 0, na.rm = TRUE) > 0]
  dead_ends <- reached[!(to[reached] %in% from)]
  dead_ends <- dead_ends[!duplicated(to[dead_ends])]
  problem_rows("no row", sprintf("column code %d", to[dead_ends]),
               column = dead_ends)
}

problem_headlines <- c(
  "not a matrix" = "is not a matrix",
  "not numeric" = "is not numeric",
  "empty" = "has no rows or no columns",
  "missing weight" = "weights that are NA or NaN at",
  "infinite weight" = "infinite weights at",
  "negative weight" = "negative weights at",
  "row sum" = "rows whose weights do not sum to 1:",
  "row codes" = "row codes:",
  "column codes" = "column codes:",
  "missing code" = "missing codes:",
  "duplicated code" = "duplicated codes (only the first is used):",
  "reserved code" = "the code -1, which marks units with no row:",
  "no row" = "states that can be reached but not left (no row):"
)

describe_problems <- function(problems, subject = "`transition_matrix`") {
  kinds <- unique(problems$problem)
  lines <- vapply(kinds, function(kind) {
    these <- problems[problems$problem == kind, , drop = FALSE]
    items <- problem_items(kind, these)
    shown <- utils::head(items, 10L)
    more <- if (length(items) > 10L) sprintf(" and %d more", length(items) - 10L) else ""
    paste0("* ", problem_headlines[[kind]], " ", paste(shown, collapse = ", "), more)
  }, character(1))
  paste0(
    sprintf("%s has %d problem%s:\n", subject, nrow(problems),
            if (nrow(problems) == 1L) "" else "s"),
    paste(lines, collapse = "\n")
  )
}

problem_items <- function(kind, these) {
  switch(kind,
    "missing weight" = ,
    "infinite weight" = ,
    "negative weight" = sprintf("[%d, %d] (%s)", these$row, these$column, trimws(these$detail)),
    "row sum" = sprintf("row %d (sum %s)", these$row, trimws(these$detail)),
    "not a matrix" = sprintf("(%s)", these$detail),
    "not numeric" = sprintf("(%s)", these$detail),
    "empty" = sprintf("(%s)", these$detail),
    these$detail
  )
}

# ---- The rules of a row ------------------------------------------------------
# Every check of weights and row sums goes through these, so that the quick
# looks, the detailed check, per-unit rows and the cohort always agree: one
# tolerance, and one way of adding (column by column, left to right, in
# doubles), the same for a matrix and for a stack of matrices.

row_sum_tolerance <- function() sqrt(.Machine$double.eps)

# The row sums of a matrix (rows x columns), or of every matrix of a stack
# (rows x columns x k: a rows x k matrix of sums).
row_sums <- function(m) {
  d <- dim(m)
  if (d[2L] == 0L) return(array(0, d[-2L]))
  column <- function(j) if (length(d) == 2L) m[, j] else m[, j, ]
  sums <- column(1L)
  for (j in seq_len(d[2L])[-1L]) sums <- sums + column(j)
  sums
}

rows_sum_to_one <- function(sums) abs(sums - 1) <= row_sum_tolerance()

# TRUE where a weight can be drawn from: finite and 0 or more.
usable_weights <- function(m) is.finite(m) & m >= 0

# For every matrix of a stack (rows x columns x k): TRUE when all its weights
# are usable and, with `sums`, every row sums to 1.
usable_matrices <- function(stack, sums = TRUE) {
  d <- dim(stack)
  usable <- colSums(matrix(!usable_weights(stack), d[1L] * d[2L])) == 0
  if (!sums) return(usable)
  usable & colSums(matrix(!rows_sum_to_one(row_sums(stack)), d[1L])) == 0
}
