# What simulate_psa(), cohort_psa() and the sensitivity analyses share: the
# parameter sets checked and split into tasks, the model function run on a
# stream of its own for each set, and what it returns read into a model.

# The streams of the model function of `sets` (see model_stream()).
model_streams <- function(base_seed, set_count, sets) {
  jumped_streams(base_seed, set_count + sets)
}

# Parameter sets named in a message.
described_sets <- function(sets) {
  sprintf("parameter set%s %s", if (length(sets) == 1L) "" else "s", toString(sets))
}

# The parameter sets and model function of a PSA, simulated or cohort:
# gives the numbers of the sets to run.
check_psa_input <- function(parameters, model, which) {
  if (!is.data.frame(parameters) || nrow(parameters) == 0L) {
    stop("`parameters` must be a data frame with one row per parameter set.",
         call. = FALSE)
  }
  if (!is.function(model)) {
    stop("`model` must be a function of one parameter set that returns the strategies.",
         call. = FALSE)
  }
  check_sets(which, nrow(parameters))
}

check_sets <- function(sets, n) check_numbers_of(sets, n, "set")

# The positions of `count` sets in tasks, in order: as many sets per task
# as make some 20,000 units of work, but at least four tasks per worker
# while there are sets enough, so that the work spreads evenly; or as many
# as the option mervak.sets_per_task says.
set_groups <- function(count, units, workers,
                       per_task = getOption("mervak.sets_per_task")) {
  if (is.null(per_task)) {
    per_task <- max(1L, min(ceiling(20000 / max(units, 1L)),
                            ceiling(count / (4 * workers))))
  } else {
    per_task <- check_whole_number(
      per_task, "The option `mervak.sets_per_task` must be a whole number of 1 or more.",
      min = 1)
  }
  unname(split(seq_len(count), ceiling(seq_len(count) / per_task)))
}

# The stream set k's model function draws from: one that no unit draws
# from, whichever sets are run.
model_stream <- function(base_seed, set_count, set) {
  jump_stream(base_seed, set_count + set)
}

# The model of one set: what the model function returns for the set's
# parameters (strategies, or a model), with the population of the call. The
# function runs on `seed`, and the caller's generator is left as it was.
set_model <- function(model, parameters, set, population, seed) {
  model_of_value(model_value(model, parameters, set, seed), population)
}

# What the model function returns for set `set`, run on `seed`; the caller's
# generator is left as it was, unless `restore` is FALSE (for a caller that
# puts its generator back itself once all sets have run). `row_of` gives a
# set's row of `parameters` (see parameter_rows()).
model_value <- function(model, parameters, set, seed, restore = TRUE,
                        row_of = parameter_rows(parameters)) {
  if (restore) keep_caller_rng()
  set_stream(seed)
  model(row_of(set))
}

# A function of a set giving its row of the data frame `parameters`, as
# `parameters[set, , drop = FALSE]` does; made directly for a plain data
# frame whose columns are all plain vectors. With `split`, for a caller that
# reads every row, the rows of a frame whose columns carry no attributes are
# split once, here.
parameter_rows <- function(parameters, split = FALSE) {
  columns <- unclass(parameters)
  plain <- identical(class(parameters), "data.frame") &&
    all(vapply(columns, function(v) is.atomic(v) && is.null(dim(v)), logical(1)))
  if (!plain) return(function(set) parameters[set, , drop = FALSE])
  automatic <- .row_names_info(parameters) < 0L
  labels <- attr(parameters, "row.names")
  column_names <- names(columns)
  bare <- all(vapply(columns, function(v) is.null(attributes(v)), logical(1)))
  rows <- if (split && bare && length(columns) > 0L &&
              (is.integer(labels) || is.character(labels))) {
    .Call(`_mervak_data_frame_rows`, columns, column_names, labels)
  }
  function(set) {
    if (length(set) != 1L || is.na(set)) return(parameters[set, , drop = FALSE])
    if (!is.null(rows)) return(rows[[set]])
    row <- lapply(columns, `[`, set)
    attributes(row) <- list(names = column_names,
                            row.names = if (automatic) as.integer(set) else labels[set],
                            class = "data.frame")
    row
  }
}

# The model of what the model function returned, with the population of the
# call.
model_of_value <- function(value, population) {
  check_model_value(value, population)
  if (inherits(value, "mervak_model")) return(value)
  as_model(population$start, strategies = value, groups = population$groups,
           covariates = population$covariates, spells = population$spells,
           from_codes = population$from_codes, to_codes = population$to_codes,
           check_matrices = if (is.null(population$check_matrices)) TRUE else
             population$check_matrices)
}

# What a model function may return: a model, which holds its own
# population, or strategies for the units of the call's population. The
# one check of it, for every analysis that runs a model function.
check_model_value <- function(value, population) {
  if (inherits(value, "mervak_model")) {
    given <- !vapply(population, is.null, logical(1))
    if (any(given)) {
      stop(sprintf("`model` returns a model, which holds its own population: leave %s out.",
                   paste0("`", names(population)[given], "`", collapse = ", ")),
           call. = FALSE)
    }
    return(invisible())
  }
  if (!is_strategies(value)) {
    stop("`model` must return strategies made by strategy() (one, or a named list) or a model made by simulation_model().",
         call. = FALSE)
  }
  if (is.null(population$start)) {
    stop("`start` must give the units at the start when `model` returns strategies.",
         call. = FALSE)
  }
  invisible()
}

# Evaluates `expr`, turning an error into one that names the set and its
# parameters (class mervak_set_error, with the set and the original error).
in_set <- function(set, parameters, expr) {
  tryCatch(expr, error = function(e) set_failed(set, parameters, e))
}

# The error of set `set` failing with error `e`, naming its parameters.
set_failed <- function(set, parameters, e) {
  values <- vapply(parameters[set, , drop = FALSE], function(v) {
    format(v[[1]], digits = 6)
  }, character(1))
  abort("mervak_set_error",
        sprintf("Parameter set %d failed (%s): %s", set,
                paste(names(values), values, sep = " = ", collapse = ", "),
                conditionMessage(e)),
        set = set, parent = e)
}

# Every set must give the strategies and outcomes of the first (named by
# `first_words`).
check_layout <- function(setup, layout, first_words = "the first set") {
  found <- list(strategies = setup$strategies, outcomes = setup$outcomes)
  if (!identical(found, layout[c("strategies", "outcomes")])) {
    describe <- function(l) {
      sprintf("strategies %s with outcomes %s",
              paste(l$strategies, collapse = ", "),
              paste(l$outcomes, collapse = ", "))
    }
    stop(sprintf("the model gives %s, where %s gives %s.",
                 describe(found), first_words, describe(layout)), call. = FALSE)
  }
}
