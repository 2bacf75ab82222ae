# The stress run's harness: allow-lists of errors and warnings, one judged
# call, and the random and gctorture runs over the entries of entries.R.
# Sourced by tools/stress.R.

# ---- Objects with hostile as.list() methods ----------------------------------

as.list.mervak_stress_failing <- function(x, ...) {
  stop("as.list refused by the stress run")
}
as.list.mervak_stress_self <- function(x, ...) x

# ---- Allow-lists --------------------------------------------------------------

# Messages of the package's own errors: the condition class must be the one
# the wrapper builds.
package_errors <- c(
  "^Not compatible with requested type: \\[type=[A-Za-z0-9]+; target=(double|integer|list)\\]\\.$",
  "^Not a matrix\\.$",
  "^Expecting a single value: \\[extent=[0-9]+\\]\\.$",
  "^Not compatible with STRSXP: \\[type=[A-Za-z0-9]+\\]\\.$",
  "^Row index is out of bounds: \\[index=[0-9]+; row extent=[0-9]+\\]\\.$",
  "^stoi$",
  "^The name \".*\" of `patches` (does not spell an integer code|spells a number outside the 32-bit integer range) \\(stoi\\)\\.$",
  "^No transition matrix found for the specified first value$",
  "^No row names found for the specified transition matrix$",
  "^The selected patch matrix has no columns to fill the result$",
  "^Every transition matrix needs its row codes and column codes\\.$",
  "^`steps` must be 0 or more\\.$",
  "^`steps` is too large\\.$",
  "^`groups` must give one group for each unit\\.$",
  "^Every group must have a row of the table index\\.$",
  "^The table index must have a column for every step\\.$",
  "^The table index names a transition matrix that is not there\\.$",
  "^Too many rows or columns for an R matrix\\.$",
  "^(A strategy of the run|The run|The rates of a strategy) has no `[a-z_]+`\\.$",
  "^(The rates of a strategy|The rate terms|A table by a clock) needs? `[a-z_]+` as (-?[0-9]+ (doubles|integers)|a matrix)\\.$",
  "^The rate terms (has no `[a-z_]+`|are too many)\\.$",
  "^The rates of a strategy (must be a list|need a list of tables|need one row of factors per unit|need `terms` as a list|need `conversion` as \"competing\", \"independent\" or \"conditional\"|need `first_exits` as one TRUE or FALSE per column)\\.$",
  "^Term [0-9]+ of the rates of a strategy points nowhere\\.$",
  "^The rates read from occupancy must be a list\\.$",
  "^A rate read from occupancy (must be a list|has no `[a-z_]+`|needs `[a-z_]+` as (-?[0-9]+ (doubles|integers)|a matrix)|needs `among` as one TRUE or FALSE per column|needs weights that are finite and 0 or more|needs `per_count` as TRUE or FALSE|needs a square matrix of coefficients|needs coefficients that are finite and 0 or more|of several groups needs every unit's group|needs a count scale that is finite and above 0)\\.$",
  "^Unit [0-9]+ has no group in a rate read from occupancy\\.$",
  "^Rates read from occupancy have no matrices of their own: they change with the population at every step\\.$",
  "^(The first set's strategies must be a list|The outcomes must be names|The fields of numbers must be two names)\\.$",
  "^A table by a clock (has an unknown clock|needs a row and a column)\\.$",
  "^The rows of a table must increase\\.$",
  "^The years of a table must increase\\.$",
  "^A table by age and year needs a block of columns for every year\\.$",
  "^`calendar_first` must be a step of 0 or more\\.$",
  "^(Values by a clock|The cohort's values by a clock) needs? `[a-z_]+` as -?[0-9]+ (doubles|integers)\\.$",
  "^A table of several columns needs every unit's column\\.$",
  "^Unit [0-9]+ has no column in a table by a clock\\.$",
  "^The cycle length must be a finite number above 0\\.$",
  "^`size` must hold the columns, units and steps\\.$",
  "^The rates out of a state give pattern [0-9]+ at step [0-9]+ probabilities of moving that sum to more than 1 \\(independent risks\\)\\.$",
  "^The totals to subtract must be a numeric matrix of the same shape\\.$",
  "^The strata must be codes 1 to `n_strata`, one per row, each of two rows or more\\.$",
  "^(The list of births|A table of birth rates) (has no `[a-z_]+`|needs `[a-z_]+` as (-?[0-9]+ (doubles|integers)|a matrix))\\.$",
  "^The list of births needs (`trajectories` as a list of one integer matrix per strategy|`tables` as a list|`drawn` as a list|`drawn` as running sums of probabilities|`first` as a step|a table for every parent state)\\.$",
  "^A table of birth rates needs (a row per age and a column per level and year|every unit's column)\\.$",
  "^A unit's age or year is before every row of its table of birth rates\\.$",
  "^A table of birth rates is read at one year per age\\.$",
  "^Column [0-9]+ is not an atomic vector without attributes, one element per row\\.$",
  "^The column names must be one string per column\\.$",
  "^Row labels must be integer or character\\.$"
)

allowed_warnings <- c(
  "^subscript out of bounds \\(index [0-9]+ >= vector size [0-9]+\\)$",
  "^[0-9]+ units? starts? in a state with no row in `transition_matrix`",
  "^NAs introduced by coercion to integer range$",
  "^imaginary parts discarded in coercion$"
)

# R's own errors: refused allocation, warnings turned into errors, the R
# functions' checks of default codes, and the failing as.list() method.
r_errors <- c(
  "^negative length vectors are not allowed$",
  "^long vectors not supported yet",
  paste0("^\\(converted from warning\\) ", sub("^\\^", "", allowed_warnings)),
  "^`(transition_matrix|probabilities)` has no (row|column) names",
  "^`transition_matrix` has (row|column) names that are not integer codes",
  "^as.list refused by the stress run$",
  "^`values` has one element, which is 0 or less, so the unit draws its",
  # The checks of simulate_trajectories().
  "^`steps` must be a single whole number of 0 or more\\.$",
  "^`start` must be a vector of codes, one per unit, not a ",
  "^`start` is a factor whose labels are not integer codes",
  "^`(start|from_codes|to_codes)` must be integer codes, not ",
  "^`(start|from_codes|to_codes)` must be whole numbers \\(codes\\) or NA: ",
  "^`(from|to)_codes` has [0-9]+ codes for the [0-9]+ (row|column)s of ",
  "^`groups` has [0-9]+ elements for [0-9]+ units\\.$",
  "^`groups` must not contain NA\\.$",
  "^`check_matrices` must be TRUE or FALSE\\.$",
  "^`transition_matrix`.* has [0-9]+ problems?:",
  "^The transition matrix.* is a data frame; give a numeric matrix",
  "^With `groups`, `transition_matrix` must be a list named by the groups\\.$",
  "^`transition_matrix` has no element for the group",
  "^`by_duration\\(\\)` takes matrices, or numeric vectors of values",
  "^`probabilities` must be a numeric matrix with one row per unit",
  "^`transition_matrix` by time in state must give a matrix for every time",
  "^Matrices that name their states by labels must not use NA or \"-1\"",
  "^A row code is -1, which marks units with no row in a run",
  "^The transition matrix must be a matrix or a list of",
  "^`transition_matrix` is missing: give the matrices, or a model",
  "^`(transition_matrix|probabilities)` has no (row|column) names",
  # The checks of simulate_outcomes() and strategy().
  "^`transition_matrix` must be a matrix, a list of matrices or `transition_rates\\(\\)`\\.$",
  "gives a value for the state\\(s\\) .*, which no transition matrix of the strategy has\\.$"
)
# An error from one strategy's matrices names the strategy first.
r_errors <- c(r_errors, paste0("^In strategy \"[ab]\": ", sub("^\\^", "", r_errors)))

matches_any <- function(text, patterns) {
  any(vapply(patterns, grepl, logical(1), x = text))
}

# ---- Running one call --------------------------------------------------------

# The call's value or error, its warnings and R's generator state after it.
observe <- function(entry, args, warn) {
  old <- options(warn = warn)
  on.exit(options(old))
  warnings <- character(0)
  record_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  attempt <- function() {
    tryCatch(list(value = entry$call(args), error = NULL, class = NULL),
             error = function(e) list(error = conditionMessage(e), class = class(e)))
  }
  # A calling handler would keep options(warn = 2) from turning warnings
  # into errors, so warnings are recorded only below that level.
  outcome <- if (warn >= 2) attempt() else withCallingHandlers(attempt(), warning = record_warning)
  outcome$warnings <- warnings
  outcome$seed <- get(".Random.seed", globalenv())
  outcome
}

# Uniform numbers taken between the generator states `before` and `after`,
# among `allowed`; NA when none of them leads there.
draws_between <- function(before, after, allowed) {
  on.exit(assign(".Random.seed", after, globalenv()))
  assign(".Random.seed", before, globalenv())
  taken <- 0L
  for (k in sort(unique(allowed))) {
    if (k > taken) {
      runif(k - taken)
      taken <- k
    }
    if (identical(get(".Random.seed", globalenv()), after)) return(k)
  }
  NA_integer_
}

describe <- function(x) {
  text <- paste(deparse(x, nlines = 3, width.cutoff = 60), collapse = " ")
  if (nchar(text) > 120) text <- paste0(substr(text, 1, 117), "...")
  text
}

# Problems with one call, as texts (none when all is well).
judge <- function(entry, args, warn) {
  snapshots <- lapply(args, serialize, connection = NULL)
  before <- get(".Random.seed", globalenv())
  outcome <- observe(entry, args, warn)
  problems <- character(0)
  if (is.null(outcome$error)) {
    wrong <- entry$check(outcome$value, args)
    if (!is.null(wrong)) problems <- c(problems, wrong)
    if (warn < 2) {
      missing <- setdiff(entry$bounds(args), outcome$warnings)
      if (length(missing)) problems <- c(problems, paste("missing warning:", missing))
    }
  } else if (matches_any(outcome$error, package_errors)) {
    cls <- outcome$class
    if (length(cls) != 4 || !identical(cls[2:4], c("C++Error", "error", "condition"))) {
      problems <- c(problems, paste("error class", paste(cls, collapse = "/")))
    }
  } else if (!matches_any(outcome$error, r_errors)) {
    problems <- c(problems, paste("unexpected error:", outcome$error))
  }
  odd <- outcome$warnings[!vapply(outcome$warnings, matches_any, logical(1),
                                  patterns = allowed_warnings)]
  if (length(odd)) problems <- c(problems, paste("unexpected warning:", odd))
  changed <- !mapply(identical, snapshots, lapply(args, serialize, connection = NULL))
  if (any(changed)) problems <- c(problems, paste("argument changed:", names(args)[changed]))
  allowed <- entry$draws(args, outcome)
  taken <- draws_between(before, outcome$seed, allowed)
  if (is.na(taken)) {
    problems <- c(problems, sprintf("generator moved by none of %s uniform numbers",
                                    describe(allowed)))
  }
  if (length(problems)) {
    problems <- paste0(entry$name, " [warn=", warn, "]: ", problems,
                       "\n    args: ", describe(args),
                       "\n    outcome: ", describe(outcome[c("value", "error", "warnings")]))
  }
  problems
}

# Replaces one or two arguments by hostile values.
make_hostile <- function(entry, args) {
  if (length(args) == 0 || chance(0.35)) return(args)
  for (name in sample(names(args), min(length(args), pick(c(1, 1, 1, 2))))) {
    generator <- if (!is.null(entry$hostile[[name]]) && chance(0.5)) {
      entry$hostile[[name]]
    } else {
      pick(hostile_values)
    }
    value <- generator()
    if (is.null(value)) args[name] <- list(NULL) else args[[name]] <- value
  }
  args
}

random_call <- function(i) {
  entry <- routines[[(i - 1) %% length(routines) + 1]]
  args <- make_hostile(entry, entry$generate())
  list(entry = entry, args = args, warn = if (chance(0.25)) 2 else 0)
}

# ---- Runs ----------------------------------------------------------------------

stress_run <- function() {
  set.seed(seed)
  problems <- character(0)
  errors <- 0L
  started <- Sys.time()
  for (i in seq_len(n_calls)) {
    call <- random_call(i)
    call_seed <- get(".Random.seed", globalenv())
    found <- judge(call$entry, call$args, call$warn)
    problems <- c(problems, found)
    # The judged call must not change which calls come next.
    assign(".Random.seed", call_seed, globalenv())
    runif(1)
  }
  cat(sprintf("stress: %d calls over %d entries in %.1f s, %d problems\n",
              n_calls, length(routines), as.numeric(Sys.time() - started, units = "secs"),
              length(problems)))
  problems
}

torture_outcome <- function(entry, case, tortured) {
  warn <- if (is.null(case$.warn)) 0 else case$.warn
  case$.warn <- NULL
  set.seed(1)
  if (tortured) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  observe(entry, case, warn)
}

torture_run <- function() {
  problems <- character(0)
  started <- Sys.time()
  set.seed(seed)
  random_cases <- lapply(seq_len(min(n_calls, 48)), function(i) {
    call <- random_call(i)
    list(entry = call$entry, case = c(call$args, list(.warn = call$warn)))
  })
  fixed_cases <- unlist(lapply(routines, function(entry) {
    lapply(entry$torture, function(case) list(entry = entry, case = case))
  }), recursive = FALSE)
  all_cases <- c(fixed_cases, random_cases)
  for (item in all_cases) {
    plain <- torture_outcome(item$entry, item$case, FALSE)
    tortured <- torture_outcome(item$entry, item$case, TRUE)
    if (!identical(plain, tortured)) {
      problems <- c(problems, paste0(
        item$entry$name, " under gctorture differs",
        "\n    args: ", describe(item$case),
        "\n    plain: ", describe(plain[c("value", "error", "warnings")]),
        "\n    tortured: ", describe(tortured[c("value", "error", "warnings")])
      ))
    }
  }
  cat(sprintf("gctorture: %d calls (%d representative, %d random) in %.1f s, %d problems\n",
              length(all_cases), length(fixed_cases), length(random_cases),
              as.numeric(Sys.time() - started, units = "secs"), length(problems)))
  problems
}
