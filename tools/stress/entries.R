# The stress run's entries: one per routine, called through the registered
# routine or through the exported R function, named by what they call.
# Sourced by tools/stress.R after inputs.R.


registered <- function(routine, arg_names) {
  force(routine)
  function(args) {
    do.call(.Call, c(list(routine, PACKAGE = "mervak"), unname(args[arg_names])),
            quote = TRUE)
  }
}

exported <- function(fun) {
  force(fun)
  function(args) do.call(fun, args, quote = TRUE)
}

single_entry <- function(name, call, drop_codes) list(
  name = name,
  call = call,
  generate = function() {
    args <- matrix_problem(with_n = FALSE)
    if (drop_codes && chance(0.5)) args[c("from_codes", "to_codes")] <- NULL
    args
  },
  hostile = hostile_matrix,
  check = function(value, args) check_codes(value, 1L),
  draws = function(args, outcome) matrix_draws(args, outcome, 1L),
  bounds = function(args) short_values_warnings(args$values),
  torture = matrix_cases
)

repeated_entry <- function(name, call, drop_codes) list(
  name = name,
  call = call,
  generate = function() {
    args <- matrix_problem(with_n = TRUE)
    if (drop_codes && chance(0.5)) args[c("from_codes", "to_codes")] <- NULL
    args
  },
  hostile = c(hostile_matrix, list(n = function() pick(hostile_n)())),
  check = function(value, args) check_codes(value, converted_n(args$n)),
  draws = function(args, outcome) {
    n <- converted_n(args$n)
    matrix_draws(args, outcome, if (is.null(n) || is.na(n)) 0L else max(n, 0L))
  },
  bounds = function(args) short_values_warnings(args$values),
  torture = with_n(matrix_cases, list(0L, -1L, NA, c(1, 2), "3", 2.9))
)

patch_entry <- function(name, call, with_other_values) list(
  name = name,
  call = call,
  generate = function() {
    args <- patch_problem()
    if (!with_other_values) args$other_values <- NULL
    args
  },
  hostile = c(hostile_patches, list(n = function() pick(hostile_n)())),
  check = function(value, args) check_codes(value, attributes_allowed = TRUE),
  draws = function(args, outcome) 0L,
  bounds = function(args) short_values_warnings(args$values),
  torture = lapply(patch_cases, function(case) {
    if (with_other_values) case$other_values <- numeric(0)
    case[c(intersect(c("values", "other_values", "patches", "n"), names(case)),
           setdiff(names(case), c("values", "other_values", "patches", "n")))]
  })
)

row_entry <- function(name, call) list(
  name = name,
  call = call,
  generate = patch_row_problem,
  hostile = c(hostile_patches, list(n = function() pick(hostile_n)())),
  check = function(value, args) check_codes(value, converted_n(args$n)),
  draws = function(args, outcome) 0L,
  bounds = function(args) short_values_warnings(args$values, reads_second_always = TRUE),
  torture = row_cases
)

# A batch routine called with one unit: the entry's value vector becomes the
# only row of the value matrix, and everything else about the call, its
# draws and its warnings is the per-unit routine's.
one_unit_batch <- function(entry, name, call, check) {
  generate <- entry$generate
  entry$name <- name
  entry$call <- call
  entry$check <- check
  entry$generate <- function() {
    args <- generate()
    if ((is.numeric(args$values) || is.logical(args$values)) && !is.factor(args$values)) {
      args$values <- matrix(args$values, nrow = 1)
    }
    args
  }
  # A hostile value matrix with another number of rows is judged only on
  # what every call must keep: no crash, an allowed error, unchanged
  # arguments.
  one_unit <- function(args) !is.matrix(args$values) || nrow(args$values) == 1L
  for (part_name in c("check", "draws", "bounds")) local({
    part <- part_name
    judge_one_unit <- entry[[part]]
    any_units <- switch(part, check = function(...) NULL,
                        draws = function(...) 0:100000, bounds = function(...) character(0))
    entry[[part]] <<- function(x, ...) {
      args <- if (part == "check") list(...)[[1]] else x
      if (one_unit(args)) judge_one_unit(x, ...) else any_units(x, ...)
    }
  })
  entry$torture <- lapply(entry$torture, function(case) {
    if (is.numeric(case$values)) case$values <- matrix(case$values, nrow = 1)
    case
  })
  entry
}

one_unit_matrix <- function(value, args) {
  n <- converted_n(args$n)
  if (!is.matrix(value) || nrow(value) != 1L) return("result is not a one-row matrix")
  check_codes(as.vector(value), n)
}

# ---- Population runs -----------------------------------------------------------

# A run's start codes, steps and matrix: the matrix of a transition-matrix
# problem, its codes as start codes with NA, -1 and codes without a row.
trajectory_problem <- function() {
  problem <- matrix_problem(with_n = FALSE)
  pool <- c(problem$from_codes, NA, -1, 99)
  list(start = retype(sample(pool, pick(c(0, 1, 5, 30)), replace = TRUE)),
       steps = pick(c(0L, 1L, 2L, 4L)),
       transition_matrix = problem$transition_matrix,
       from_codes = problem$from_codes,
       to_codes = problem$to_codes)
}

# The arguments of the native routines of a run, as the R functions make
# them, with now and then a plan that breaks one of its rules: lists of
# another length, groups without a row of the table index, a table index
# too short or naming a matrix that is not there.
trajectory_plan_problem <- function() {
  run <- trajectory_problem()
  units <- length(run$start)
  steps <- run$steps
  groups <- if (chance(0.5)) integer() else sample(1:2, units, replace = TRUE)
  index <- matrix(1L, if (length(groups)) 2L else 1L, steps)
  args <- list(start_codes = run$start, matrices = list(run$transition_matrix),
               from_codes = list(run$from_codes), to_codes = list(run$to_codes),
               groups = groups, table_index = index, steps = steps)
  switch(pick(c(rep("plain", 6), "lists", "groups", "index", "short", "steps")),
    plain = NULL,
    lists = args$from_codes <- list(),
    groups = args$groups <- c(args$groups, 3L),
    index = args$table_index[] <- 2L,
    short = args$table_index <- args$table_index[, -1, drop = FALSE],
    steps = args$steps <- pick(list(-1L, .Machine$integer.max, NA_integer_))
  )
  args
}

hostile_plan <- list(
  matrices = function() pick(list(list(), list("a"), list(matrix(0.5, 2, 2), 1))),
  table_index = function() pick(list(matrix(0L, 1, 3), matrix(NA_integer_, 1, 3), 1:3)),
  groups = function() pick(list(NA_integer_, 0L, -1L, 1:1000))
)

# A run may take one uniform number per unit and step, and stop anywhere.
run_draws <- function(args, outcome) {
  start <- if ("start" %in% names(args)) args$start else args$start_codes
  units <- if (is.atomic(start)) length(start) else 0L
  steps <- if (is.atomic(args$steps)) suppressWarnings(as.integer(args$steps)) else NA
  if (length(steps) != 1L || is.na(steps) || steps < 0) return(0L)
  0:(units * min(steps, 10L))
}

check_run <- function(value, args) {
  if (typeof(value) != "integer" || !is.matrix(value)) return("result is not an integer matrix")
  start <- if ("start" %in% names(args)) args$start else args$start_codes
  if (nrow(value) != length(start)) return("result has a row count other than the units")
  NULL
}

check_counts <- function(value, args) {
  if (!is.list(value) || !identical(names(value), c("states", "counts"))) {
    return("result is not a list of states and counts")
  }
  if (typeof(value$counts) != "integer" || nrow(value$counts) != length(value$states)) {
    return("counts do not match the states")
  }
  NULL
}

run_entry <- function(name, call, generate, hostile, check, torture) list(
  name = name,
  call = call,
  generate = generate,
  hostile = hostile,
  check = check,
  draws = run_draws,
  bounds = function(args) character(0),
  torture = torture
)

plan_args <- c("start_codes", "matrices", "from_codes", "to_codes", "groups",
               "table_index", "steps")

trajectory_cases <- list(
  list(start = c(1L, 2L, NA, 7L), steps = 3L, transition_matrix = square),
  list(start = 1:2, steps = 2L, transition_matrix = square, to_codes = 10L),
  list(start = 1:2, steps = 2L, transition_matrix = square, to_codes = 10L, .warn = 2),
  list(start = 1:2, steps = 1L, transition_matrix = square[1, , drop = FALSE],
       from_codes = 1:2, to_codes = 1:3),
  list(start = 1:2, steps = -1, transition_matrix = square)
)

plan_cases <- list(
  list(start_codes = 1:2, matrices = list(square), from_codes = list(1:2),
       to_codes = list(1:3), groups = integer(), table_index = matrix(1L, 1, 2), steps = 2L),
  list(start_codes = 1:2, matrices = list(square), from_codes = list(),
       to_codes = list(1:3), groups = integer(), table_index = matrix(1L, 1, 2), steps = 2L),
  list(start_codes = 1:2, matrices = list(square), from_codes = list(1:2),
       to_codes = list(1:3), groups = c(1L, 2L), table_index = matrix(1L, 1, 2), steps = 2L),
  list(start_codes = 1:2, matrices = list(square), from_codes = list(1:2),
       to_codes = list(1:3), groups = integer(), table_index = matrix(2L, 1, 2), steps = 2L)
)

# ---- The entries -------------------------------------------------------------------

routines <- list()
routines[["_mervak_transition_function_single"]] <- single_entry(
  "_mervak_transition_function_single",
  registered("_mervak_transition_function_single",
             c("values", "transition_matrix", "from_codes", "to_codes")),
  drop_codes = FALSE)
routines[["draw_next_state"]] <- single_entry(
  "draw_next_state", exported(draw_next_state), drop_codes = TRUE)
routines[["_mervak_transition_function"]] <- repeated_entry(
  "_mervak_transition_function",
  registered("_mervak_transition_function",
             c("values", "transition_matrix", "from_codes", "to_codes", "n")),
  drop_codes = FALSE)
routines[["draw_next_states"]] <- repeated_entry(
  "draw_next_states", exported(draw_next_states), drop_codes = TRUE)
routines[["_mervak_transition_patches"]] <- patch_entry(
  "_mervak_transition_patches",
  registered("_mervak_transition_patches", c("values", "other_values", "patches", "n")),
  with_other_values = TRUE)
routines[["lookup_patch"]] <- patch_entry(
  "lookup_patch", exported(lookup_patch), with_other_values = FALSE)
routines[["_mervak_transition_patches_random"]] <- row_entry(
  "_mervak_transition_patches_random",
  registered("_mervak_transition_patches_random", c("values", "patches", "n")))
routines[["lookup_patch_row"]] <- row_entry("lookup_patch_row", exported(lookup_patch_row))

routines[["draw_next_state_batch"]] <- one_unit_batch(
  routines[["draw_next_state"]], "draw_next_state_batch", exported(draw_next_state_batch),
  function(value, args) check_codes(value, 1L))
routines[["draw_next_states_batch"]] <- one_unit_batch(
  routines[["draw_next_states"]], "draw_next_states_batch", exported(draw_next_states_batch),
  one_unit_matrix)
routines[["lookup_patch_batch"]] <- one_unit_batch(
  routines[["lookup_patch"]], "lookup_patch_batch", exported(lookup_patch_batch),
  function(value, args) {
    if (!is.list(value) || length(value) != 1L) return("result is not a list of one")
    check_codes(value[[1]], attributes_allowed = TRUE)
  })
routines[["lookup_patch_row_batch"]] <- one_unit_batch(
  routines[["lookup_patch_row"]], "lookup_patch_row_batch", exported(lookup_patch_row_batch),
  one_unit_matrix)

routines[["simulate_trajectories"]] <- run_entry(
  "simulate_trajectories", exported(simulate_trajectories), trajectory_problem,
  hostile_matrix, check_run, trajectory_cases)
# The one native run, called with a run described as the R functions
# describe it, keeping the trajectories or the occupancy of its strategy.
native_run <- function(keep) {
  force(keep)
  function(args) {
    plan <- args[c("matrices", "from_codes", "to_codes", "table_index")]
    run <- c(args[c("start_codes", "groups", "steps")],
             list(strategies = list(plan), keep = keep))
    .Call("_mervak_run_model", run, PACKAGE = "mervak")
  }
}
kept_part <- function(check, part) {
  function(value, args) {
    if (!is.list(value) || !identical(names(value), c("states", "strategies"))) {
      return("result is not a list of states and strategies")
    }
    kept <- value$strategies[[1]][[part]]
    check(if (part == "occupancy") list(states = value$states, counts = kept) else kept, args)
  }
}
routines[["_mervak_run_model (trajectories)"]] <- run_entry(
  "_mervak_run_model (trajectories)", native_run("trajectories"),
  trajectory_plan_problem, hostile_plan, kept_part(check_run, "trajectories"), plan_cases)
routines[["_mervak_run_model (occupancy)"]] <- run_entry(
  "_mervak_run_model (occupancy)", native_run("occupancy"),
  trajectory_plan_problem, hostile_plan, kept_part(check_counts, "occupancy"), plan_cases)
# Outcomes of two strategies of the problem's matrix in lockstep: one counts
# a value for every state the units reach, the other every move.
outcome_strategies <- function(args) {
  m <- args$transition_matrix
  codes <- if (is.numeric(args$from_codes)) unique(args$from_codes) else rownames(m)
  codes <- suppressWarnings(as.integer(codes))
  codes <- unique(codes[!is.na(codes) & codes != -1L])
  stay <- if (length(codes) > 0L) {
    list(moves = matrix(1, length(codes), length(codes), dimnames = list(codes, codes)))
  } else {
    list()
  }
  list(a = strategy(m, values = list(cost = stats::setNames(seq_along(codes), codes))),
       b = strategy(m, transition_values = stay))
}
check_outcomes <- function(value, args) {
  if (!inherits(value, "mervak_outcomes")) return("result is not a mervak_outcomes object")
  if (dim(value$occupancy)[3] != 2L) return("result has no occupancy for every strategy")
  if (any(vapply(value$totals, nrow, integer(1)) != length(args$start))) {
    return("totals have a row count other than the units")
  }
  NULL
}
routines[["simulate_outcomes"]] <- run_entry(
  "simulate_outcomes",
  function(args) {
    simulate_outcomes(args$start, args$steps, outcome_strategies(args),
                      from_codes = args$from_codes, to_codes = args$to_codes,
                      discount = 0.03, timing = "half_cycle", check_matrices = FALSE)
  },
  trajectory_problem, hostile_matrix, check_outcomes, trajectory_cases)
routines[["_mervak_count_states"]] <- run_entry(
  "_mervak_count_states",
  registered("_mervak_count_states", "states"),
  function() list(states = matrix(random_codes(pick(c(0, 6, 40))), ncol = pick(c(1, 2)))),
  list(), check_counts,
  list(list(states = matrix(c(1L, NA, -1L, 2147483647L), 2)), list(states = matrix(1.5))))

# One draw per unit from its own row: the rows of a transition-matrix
# problem's matrix, as if each were a unit's probabilities.
check_unit_row_draws <- function(value, args) {
  rows <- if (is.matrix(args$probabilities)) nrow(args$probabilities) else NA
  if (typeof(value) != "integer" || length(value) != rows) {
    return("result is not one integer code per row")
  }
  NULL
}
routines[["draw_next_state_by_row"]] <- list(
  name = "draw_next_state_by_row",
  call = exported(draw_next_state_by_row),
  generate = function() {
    problem <- matrix_problem(with_n = FALSE)
    list(probabilities = problem$transition_matrix, to_codes = problem$to_codes)
  },
  hostile = list(probabilities = hostile_matrix$transition_matrix,
                 to_codes = hostile_matrix$to_codes),
  check = check_unit_row_draws,
  draws = function(args, outcome) {
    0:(if (is.matrix(args$probabilities)) nrow(args$probabilities) else 0L)
  },
  bounds = function(args) character(0),
  torture = list(list(probabilities = square, to_codes = 1:3),
                 list(probabilities = square, to_codes = 1L),
                 list(probabilities = square, to_codes = 1L, .warn = 2))
)
# A run whose matrix depends on the time in state: the problem's matrix for
# the first step in a state, and again for every longer time, with clocks.
routines[["simulate_trajectories by duration"]] <- run_entry(
  "simulate_trajectories by duration",
  function(args) {
    m <- args$transition_matrix
    simulate_trajectories(args$start, args$steps, by_duration(m, m),
                          from_codes = args$from_codes, to_codes = args$to_codes,
                          check_matrices = FALSE, keep = "clocks")
  },
  trajectory_problem, hostile_matrix, check_run, trajectory_cases)

# The rows that rates give patterns at steps: random rates lists, each
# element at times replaced by a hostile value.
random_rate_list <- function() {
  columns <- pick(c(1L, 2L, 4L))
  units <- pick(c(0L, 1L, 5L))
  levels <- pick(c(1L, 2L))
  table <- list(clock = pick(0:2), at = pick(list(0, c(0, 10, 20), c(0, 0.5))),
                unit_columns = if (levels > 1L) sample.int(levels, units, TRUE) else integer())
  table$values <- matrix(with_specials(runif(length(table$at) * levels)), length(table$at), levels)
  if (chance(0.2)) table[[pick(names(table))]] <- pick(hostile_values)()
  terms <- pick(c(0L, 1L, 3L))
  from <- sample.int(columns, terms, TRUE)
  to <- ifelse(from == columns, 1L, from + 1L)
  rates <- list(
    terms = list(from = from, to = to, base_table = sample(0:1, terms, TRUE),
                 factor_column = integer(terms), ratio_table = sample(0:1, terms, TRUE),
                 base = with_specials(runif(terms)), multiplier = with_specials(runif(terms)),
                 ratio = with_specials(runif(terms))),
    tables = list(table), unit_factors = matrix(0, 0, 0),
    start_age = 40 + 10 * runif(units), cycle_length = pick(list(1, 0.25)),
    conversion = pick(list("competing", "independent", "conditional")),
    first_exits = seq_len(columns) == columns, units = units
  )
  if (chance(0.3)) {
    # A rate read from occupancy (the rows then cannot be made once for all
    # steps: refused, after its lists are read).
    groups <- pick(c(1L, 2L))
    occupancy <- list(weights = with_specials(runif(columns)), among = runif(columns) < 0.7,
                      per_count = chance(0.5),
                      coefficients = matrix(with_specials(runif(groups^2)), groups, groups),
                      unit_groups = if (groups > 1L) sample.int(groups, units, TRUE) else integer(),
                      count_scale = pick(list(1, 100, 0)))
    if (chance(0.2)) occupancy[[pick(names(occupancy))]] <- pick(hostile_values)()
    rates$occupancy <- list(occupancy)
    rates$terms$occupancy <- sample(0:1, terms, TRUE)
  }
  if (chance(0.5)) rates[[pick(names(rates))]] <- pick(hostile_values)()
  list(rates = rates, size = c(columns, units, pick(c(0L, 1L, 3L))))
}
# The entry of a registered routine that draws no random numbers and has no
# `values` to read short: generated arguments, a check of the result, and
# two generated calls as the representative ones.
numberless_entry <- function(routine, arg_names, generate, check) list(
  name = routine,
  call = registered(routine, arg_names),
  generate = generate,
  hostile = list(),
  check = check,
  draws = function(args, outcome) 0L,
  bounds = function(args) character(0),
  torture = list(generate(), generate())
)
routines[["_mervak_rate_matrices"]] <- numberless_entry(
  "_mervak_rate_matrices", c("rates", "size"), random_rate_list,
  function(value, args) {
    if (typeof(value) != "double" || !is.matrix(value)) return("result is not a double matrix")
    NULL
  })

# Column moments of per-unit totals: a matrix alone, or paired with one of
# the same shape; infinite and missing totals among them.
random_totals <- function() {
  rows <- pick(c(0L, 1L, 7L, 60L))
  columns <- pick(c(1L, 3L))
  x <- matrix(pick(list(runif, rnorm))(rows * columns), rows, columns)
  if (length(x) > 0L && chance(0.3)) x[sample.int(length(x), 1L)] <- pick(list(Inf, NaN, NA))
  y <- if (chance(0.5)) x[rev(seq_len(rows)), , drop = FALSE]
  list(x = x, y = y, long_double = pick(list(1L, 0L)))
}
routines[["_mervak_column_moments"]] <- numberless_entry(
  "_mervak_column_moments", c("x", "y", "long_double"), random_totals,
  function(value, args) {
    if (!is.list(value) || !identical(names(value), c("mean", "m2")) ||
        length(value$mean) != NCOL(args$x) || length(value$m2) != NCOL(args$x)) {
      return("result is not the moments of every column")
    }
    NULL
  })

# Rows of a data frame's columns as one-row data frames.
random_frame_columns <- function() {
  rows <- pick(c(0L, 1L, 5L, 40L))
  columns <- list(a = runif(rows), b = as.character(seq_len(rows)), c = seq_len(rows) > 2L,
                  d = seq_len(rows) + 0i)[seq_len(pick(1:4))]
  list(columns = columns, column_names = names(columns),
       row_labels = pick(list(seq_len(rows), paste0("r", seq_len(rows)))))
}
routines[["_mervak_data_frame_rows"]] <- numberless_entry(
  "_mervak_data_frame_rows", c("columns", "column_names", "row_labels"), random_frame_columns,
  function(value, args) {
    if (!is.list(value) || length(value) != length(args$row_labels) ||
        !all(vapply(value, is.data.frame, logical(1)))) {
      return("result is not one data frame per row")
    }
    NULL
  })

# The numbers of parameter sets stacked by the first set's strategies: sets
# of the first's form with other numbers, sets of another form, and
# hostile values in place of the first, the outcomes or the field names.
random_stacked_sets <- function() {
  states <- pick(c(1L, 2L, 3L))
  strategy_of <- function() {
    m <- matrix(with_specials(runif(states * states)), states, states,
                dimnames = list(seq_len(states), seq_len(states)))
    values <- list(cost = stats::setNames(with_specials(runif(states)), seq_len(states)))
    if (chance(0.3)) m <- list(m, m)
    if (chance(0.2)) values$cost <- as.integer(values$cost > 0.5)
    structure(list(transition_matrix = m, values = values), class = "mervak_strategy")
  }
  first <- list(a = strategy_of(), b = strategy_of())
  values <- lapply(seq_len(pick(c(0L, 1L, 4L))), function(i) {
    if (chance(0.3)) return(pick(list(first[1], list(a = 1, b = 2), NULL, list())))
    lapply(first, function(s) {
      s$transition_matrix[] <- if (is.list(s$transition_matrix)) {
        lapply(s$transition_matrix, function(m) m * runif(1))
      } else {
        s$transition_matrix * runif(1)
      }
      s
    })
  })
  args <- list(values = values, first = first, outcomes = pick(list("cost", c("cost", "qaly"), character())),
               fields = c("transition_matrix", "values"))
  if (chance(0.3)) args[[pick(c("first", "outcomes", "fields"))]] <- pick(hostile_values)()
  args
}
routines[["_mervak_stacked_numbers"]] <- numberless_entry(
  "_mervak_stacked_numbers", c("values", "first", "outcomes", "fields"), random_stacked_sets,
  function(value, args) {
    if (!is.list(value) || !identical(names(value), c("numbers", "stacked", "lengths")) ||
        !is.matrix(value$numbers) || length(value$stacked) != ncol(value$numbers) ||
        !all(value$stacked %in% 0:1)) {
      return("result is not the numbers and flags of every set")
    }
    NULL
  })

# The variance of sums over strata of per-unit totals: strata codes valid,
# or too few, out of range or missing.
random_strata <- function() {
  args <- random_totals()
  rows <- nrow(args$x)
  n_strata <- pick(c(1L, 2L, 3L))
  strata <- if (rows > 0L) rep_len(seq_len(n_strata), rows) else integer()
  if (chance(0.3) && rows > 0L) strata[sample.int(rows, 1L)] <- pick(list(NA_integer_, 0L, n_strata + 1L))
  list(x = args$x, y = args$y, strata = strata,
       n_strata = pick(list(n_strata, n_strata, 0L, NA_integer_, max(n_strata - 1L, 1L))))
}
routines[["_mervak_stratified_sum_variance"]] <- numberless_entry(
  "_mervak_stratified_sum_variance", c("x", "y", "strata", "n_strata"), random_strata,
  function(value, args) {
    if (typeof(value) != "double" || length(value) != NCOL(args$x)) {
      return("result is not one variance per column")
    }
    NULL
  })

# The births of a simulated part: a few units over a few steps under one
# or two strategies, tables with and without years, drawn covariates; and
# elements of the part made hostile.
random_birth_part <- function() {
  units <- pick(c(0L, 1L, 4L))
  columns <- pick(c(1L, 2L, 4L))
  n_k <- pick(c(1L, 2L))
  trajectories <- lapply(seq_len(n_k), function(k) {
    codes <- sample(c(1:3, NA), units * columns, TRUE)
    matrix(as.integer(codes), units, columns)
  })
  table_of <- function() {
    years <- if (chance(0.5)) c(2000, 2010)
    levels <- pick(c(1L, 2L))
    ages <- c(0, 15, 45)
    list(at = ages, values = matrix(runif(3 * levels * max(length(years), 1L)), 3L),
         levels = levels, years = years,
         column = sample.int(levels, units, TRUE))
  }
  part <- list(trajectories = trajectories, first = pick(c(0L, 3L)),
               parents = 1:2, table_of = c(1L, pick(c(1L, 2L))),
               tables = list(table_of(), table_of()),
               age = runif(units, 0, 60), cycle_length = pick(c(1, 0.5)),
               start_year = pick(c(0, 2005)),
               drawn = if (chance(0.5)) list(c(0.5, 1)) else list())
  if (chance(0.2)) part$tables[[1]][[pick(names(part$tables[[1]]))]] <- pick(hostile_values)()
  if (chance(0.3)) part[[pick(names(part))]] <- pick(hostile_values)()
  list(part = part)
}
routines[["_mervak_draw_part_births"]] <- list(
  name = "_mervak_draw_part_births",
  call = registered("_mervak_draw_part_births", "part"),
  generate = random_birth_part,
  hostile = list(),
  check = function(value, args) {
    if (!is.list(value) || !identical(names(value), c("parent", "step", "born", "drawn")) ||
        !is.matrix(value$born) || nrow(value$born) != length(value$parent)) {
      return("result is not the births of the part")
    }
    NULL
  },
  # One number per unit and step at most, and one per newborn and
  # covariate drawn.
  draws = function(args, outcome) {
    part <- args$part
    units <- if (is.list(part) && is.list(part$trajectories) && length(part$trajectories) > 0L &&
                 is.matrix(part$trajectories[[1]])) length(part$trajectories[[1]]) else 0L
    drawn <- if (is.list(part) && is.list(part$drawn)) length(part$drawn) else 0L
    0:(units * (1L + drawn))
  },
  bounds = function(args) character(0),
  torture = list(random_birth_part(), random_birth_part())
)
