# Probabilistic sensitivity analysis of the Markov cohort: the exact cohort
# of every parameter set, the sets' matrix products in one compiled pass.

#' Probabilistic sensitivity analysis of a Markov cohort model
#'
#' The deterministic companion of [simulate_psa()]: for every parameter set
#' (a row of `parameters`), `model()` makes the strategies from that row's
#' parameters and the expected outcomes per unit are those of
#' [cohort_outcomes()] on them, with no units simulated and no Monte Carlo
#' error. The result has the class of a [simulate_psa()] result, so that
#' [summary()][summary.mervak_psa()], [ceac()], [evpi()], [evppi()], the
#' cost-effectiveness plane and `as.data.frame()` take it as they take a
#' simulated PSA.
#'
#' `model()` runs once per set (and once more for the first set, whose form
#' every task stacks its sets by). When every set's strategies
#' have the same form as the first set's (the same matrices by name and
#' shape, values of states given as vectors named by state, no values of
#' transitions, per-step or per-group lists or values by time in state), the
#' sets differ only in their numbers: their matrices and values are stacked
#' and the cohorts of all sets are moved step by step in one pass of
#' compiled code. Any other set is run on its own as [cohort_outcomes()]
#' runs it. Either way set `k` gives the value of
#' `cohort_outcomes(start, steps, model(parameters[k, ]), ...)$mean`.
#'
#' @section Parallel runs and progress:
#' The sets go in tasks, each a [future::future()] when future is
#' installed, on whatever [future::plan()] is set, and run one after another
#' in this session otherwise or with `options(mervak.use_future = FALSE)`.
#' They travel in tasks of several sets (at least four tasks per worker
#' while there are sets enough, or as many sets per task as
#' `options(mervak.sets_per_task = n)` says); each task runs the model
#' function of its sets and moves their cohorts in one compiled pass. A
#' set's result depends only on its parameters and its stream, so the plan
#' and the grouping change no result. Each finished task signals progress
#' through progressr, counting its sets (see the section on progress of
#' [simulate_replications()]).
#'
#' @section A vectorised model function:
#' With `vectorised = TRUE`, `model()` is called once, with the rows of all
#' the sets run (`parameters[which, ]`), and returns what a model function
#' of one set returns for every set at once: one strategy, or a named list
#' of them, each a list of the arguments of [strategy()] in which
#' `transition_matrix` is a matrix (the same in every set), an array of
#' states x states x sets (the matrix of each set, its first two dimnames
#' naming the states) or of states x states x steps x sets (the matrices
#' of each set by step, as a list of matrices by step gives them), and each
#' outcome of `values` a vector named by state
#' (the same in every set) or a matrix of sets x states (the values of
#' each set, its columns named by state). Set `k`'s strategies are those
#' that [strategy()] makes of slice `k`, checked as [strategy()] checks them
#' when their cohort runs on its own; the first set's form stacks them, so
#' no R object is built per set when they all have it. The function runs on
#' the stream of the first set run.
#'
#' @section The model function:
#' As in [simulate_psa()], and with the same `seed`: set `k`'s model runs on
#' the stream `nrow(parameters) + k` of the base seed, so a model function
#' that draws random numbers gives the same strategies here and in
#' [simulate_psa()], whichever sets are run. The caller's generator is left
#' as [simulate_psa()] leaves it. An error in a set stops the analysis with
#' the number of the set, its parameters and the error (class
#' `mervak_set_error`).
#'
#' @inheritParams simulate_psa
#' @inheritParams cohort_outcomes
#' @param start Integer codes (or labels) of the units at the start,
#'   one per unit, whose shares (by group) start the cohort of every set (see
#'   [cohort_outcomes()]); `NULL` when `model()` returns a model made by
#'   [simulation_model()], which holds its population.
#' @param vectorised `TRUE` for a model function called once with all the
#'   sets, see the section on a vectorised model function.
#' @param seed `NULL` to derive the stream of the model function from the
#'   caller's generator, or a single whole number to derive it from it alone
#'   (as in [simulate_psa()]; only a model function that draws random
#'   numbers uses it).
#' @returns An object of class `mervak_psa`, as [simulate_psa()] returns it:
#'   `sets`, `strategies`, `outcomes`, `mean` (sets x strategies x outcomes,
#'   the expected discounted total per unit), `se` (0 throughout: the values
#'   are exact), `parameters` and `steps`, with `method = "cohort"`.
#' @seealso [simulate_psa()] for the simulated analysis, [cohort_outcomes()]
#'   for one set.
#' @export
#' @examples
#' sets <- draw_parameter_sets(200, list(p_hs1 = beta_dist(30, 170),
#'                                       c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- cohort_psa(sets, function(p) do.call(sick_sicker, p), 1L,
#'                   steps = 30, discount = 0.03)
#' psa
#' summary(psa)
#' ceac(psa, wtp = c(50000, 100000, 150000))
#'
#' # Set 7 is the cohort of its parameters.
#' seventh <- cohort_outcomes(1L, steps = 30, do.call(sick_sicker, sets[7, ]),
#'                            discount = 0.03)
#' all.equal(seventh$mean, psa$mean[7, , ], check.attributes = FALSE)
cohort_psa <- function(parameters, model, start = NULL, steps,
                       groups = NULL, from_codes = NULL, to_codes = NULL,
                       discount = 0,
                       timing = c("every_step", "start", "end", "half_cycle",
                                  "average_start", "average_middle", "simpson"),
                       which = NULL, seed = NULL, spells = NULL,
                       covariates = NULL, vectorised = FALSE) {
  timing <- read_timing(timing)
  sets <- check_psa_input(parameters, model, which)
  check_flag(vectorised, "vectorised")
  population <- list(start = start, groups = groups,
                     covariates = covariates, spells = spells,
                     from_codes = from_codes, to_codes = to_codes)
  run_args <- list(steps = steps, discount = discount, timing = timing)
  base_seed <- base_stream_seed(seed)
  keep_caller_rng()
  if (vectorised) {
    seed <- model_streams(base_seed, nrow(parameters), sets[1L])[[1L]]
    mean <- vectorised_means(parameters, model, sets, seed, population, run_args)
    return(psa_of_means(mean, parameters, sets, run_args))
  }
  seeds <- model_streams(base_seed, nrow(parameters), sets)
  model <- portable_function(model)
  # The first set, here: a model or population that no set could run with
  # fails before any work is sent out, and its form is the one the sets of
  # every task are stacked by, so that a set's result does not depend on
  # the task it is in.
  first_value <- in_set(sets[1L], parameters, model_value(
    model, parameters, sets[1L], seeds[[1L]], restore = FALSE,
    row_of = function(set) parameters[set, , drop = FALSE]))
  first <- in_set(sets[1L], parameters, cohort_set_setup(first_value, population, run_args))
  batch <- batch_layout(first_value, first)
  groups <- set_groups(length(sets), 1L, task_workers())
  tasks <- lapply(groups, function(at) list(sets = sets[at], seeds = seeds[at]))
  means <- run_tasks(tasks, cohort_psa_task, parameters = parameters, model = model,
                     population = population, run_args = run_args, first = first,
                     batch = batch, steps = length(sets),
                     describe = function(lost) {
                       described_sets(unlist(lapply(tasks[lost], `[[`, "sets")))
                     })
  mean <- array(NA_real_, c(length(sets), length(first$strategies), length(first$outcomes)),
                list(NULL, first$strategies, first$outcomes))
  for (g in seq_along(groups)) mean[groups[[g]], , ] <- means[[g]]
  psa_of_means(mean, parameters, sets, run_args)
}

# The result of a cohort PSA from its means (sets x strategies x outcomes).
psa_of_means <- function(mean, parameters, sets, run_args) {
  se <- array(0, dim(mean), dimnames(mean))
  rows <- parameters[sets, , drop = FALSE]
  rownames(rows) <- NULL
  new_psa(sets, mean, se, rows, steps = check_steps(run_args$steps), method = "cohort")
}

# ---- A vectorised model function --------------------------------------------

# The cohort means of `sets` from a model function called once with all of
# them (see the section of cohort_psa()'s help): every set's numbers laid
# out as the stacked pass reads them, and the sets it does not take run one
# by one from their strategies, which names what is wrong with them.
vectorised_means <- function(parameters, model, sets, seed, population, run_args) {
  n <- length(sets)
  rows <- parameters[sets, , drop = FALSE]
  value <- in_set(sets[1L], parameters, {
    with_stream(seed, read_vectorised(model(rows), n))
  })
  strategies_of <- function(i) in_set(sets[i], parameters, set_strategies(value, i))
  first_value <- strategies_of(1L)
  first <- in_set(sets[1L], parameters, cohort_set_setup(first_value, population, run_args))
  mean <- array(NA_real_, c(n, length(first$strategies), length(first$outcomes)),
                list(NULL, first$strategies, first$outcomes))
  batch <- batch_layout(first_value, first)
  rest <- seq_len(n)
  if (!is.null(batch)) {
    laid <- vectorised_numbers(value, batch$outcomes, n)
    # Sets with a number that is not finite run on their own, which says
    # what is wrong with them.
    finite <- which(colSums(!is.finite(laid$numbers)) == 0)
    batched <- batch_means(batch, first, laid$numbers[, finite, drop = FALSE], laid$lengths)
    mean[finite[batched$done], , ] <- batched$mean
    rest <- setdiff(seq_len(n), finite[batched$done])
  }
  for (i in rest) {
    mean[i, , ] <- in_set(sets[i], parameters, {
      setup <- cohort_set_setup(strategies_of(i), population, run_args)
      check_layout(setup, list(strategies = first$strategies, outcomes = first$outcomes))
      cohort_means(setup)
    })
  }
  mean
}

# What a vectorised model function returned, checked: a named list of
# strategies by set (one alone is named "strategy"), each a list of the
# arguments of strategy() whose matrix and values may have a set dimension
# of `n`.
read_vectorised <- function(value, n) {
  problem <- "a vectorised `model` must return a named list of strategies, each a list of the arguments of strategy()"
  if (!is.list(value) || length(value) == 0L) stop(problem, ".", call. = FALSE)
  if (!is.null(value$transition_matrix)) value <- list(strategy = value)
  if (is.null(names(value)) || anyNA(names(value)) || any(names(value) == "") ||
      anyDuplicated(names(value)) ||
      !all(vapply(value, function(s) is.list(s) && !is.null(s$transition_matrix), logical(1)))) {
    stop(problem, ".", call. = FALSE)
  }
  for (name in names(value)) {
    m <- value[[name]]$transition_matrix
    dims <- dim(m)
    if (!is.numeric(m) || !(length(dims) == 2L || (length(dims) %in% 3:4 && dims[length(dims)] == n))) {
      stop(sprintf("In strategy \"%s\": the matrix of a vectorised model must be a matrix, or an array of states x states (x steps) x %d sets.",
                   name, n), call. = FALSE)
    }
    for (outcome in names(value[[name]]$values)) {
      v <- value[[name]]$values[[outcome]]
      if (is.matrix(v) && (nrow(v) != n || is.null(colnames(v)))) {
        stop(sprintf("In strategy \"%s\": `values$%s` by set must have a row for each of the %d sets and columns named by state.",
                     name, outcome, n), call. = FALSE)
      }
    }
  }
  value
}

# The strategies of set i from the value of a vectorised model function.
set_strategies <- function(value, i) {
  lapply(value, function(s) {
    m <- s$transition_matrix
    if (length(dim(m)) == 3L) {
      m <- array(m[, , i], dim(m)[1:2], dimnames(m)[1:2])
    } else if (length(dim(m)) == 4L) {
      m <- lapply(seq_len(dim(m)[3L]), function(t) {
        array(m[, , t, i], dim(m)[1:2], dimnames(m)[1:2])
      })
    }
    s$transition_matrix <- m
    s$values <- lapply(s$values, function(v) {
      if (is.matrix(v)) stats::setNames(v[i, ], colnames(v)) else v
    })
    do.call(strategy, s)
  })
}

# The numbers of every set of a vectorised value as stacked_numbers() lays
# them out: a column per set holding, strategy by strategy, its matrix and
# then its values of each of `outcomes`.
vectorised_numbers <- function(value, outcomes, n) {
  parts <- list()
  lengths <- integer()
  for (s in value) {
    m <- s$transition_matrix
    dims <- dim(m)
    cells <- prod(dims[if (length(dims) == 4L) 1:3 else 1:2])
    # The matrices of every set (by step, one after another), or one for
    # all of them.
    parts[[length(parts) + 1L]] <- matrix(as.double(m), cells, n)
    lengths <- c(lengths, cells)
    for (outcome in outcomes) {
      v <- s$values[[outcome]]
      numbers <- if (is.null(v)) matrix(0, 0L, n) else if (is.matrix(v)) t(v) else
        matrix(as.double(v), length(v), n)
      parts[[length(parts) + 1L]] <- numbers
      lengths <- c(lengths, nrow(numbers))
    }
  }
  numbers <- do.call(rbind, parts)
  storage.mode(numbers) <- "double"
  list(numbers = numbers, lengths = as.integer(lengths))
}

# The checked setup of the cohort of one model value (what a model
# function returned) on `population`.
cohort_set_setup <- function(value, population, run_args) {
  setup <- model_setup(model_of_value(value, population), run_args$steps,
                       run_args$discount, run_args$timing)
  check_cohort_setup(setup)
}

# The cohort means (sets x strategies x outcomes) of the sets of one task
# (see cohort_psa()): the model function of each set on its own stream,
# then their cohorts stacked by the first set's form. The generator is left
# as it was.
cohort_psa_task <- function(task, parameters, model, population, run_args, first, batch,
                            progress) {
  keep_caller_rng()
  sets <- task$sets
  row_of <- parameter_rows(parameters[sets, , drop = FALSE], split = TRUE)
  at <- 1L
  values <- tryCatch(lapply(seq_along(sets), function(i) {
    at <<- i
    model_value(model, parameters, i, task$seeds[[i]], restore = FALSE, row_of = row_of)
  }), error = function(e) set_failed(sets[at], parameters, e))
  where <- function(i, expr) in_set(sets[i], parameters, expr)
  mean <- cohort_set_means(values, first, population, run_args, where, batch = batch)
  progress(sprintf("parameter sets %d to %d", sets[1L], sets[length(sets)]),
           amount = length(sets))
  mean
}

# The expected totals per unit (sets x strategies x outcomes) of the cohort
# of every model value in `values`; `first` is the setup of the first set
# of the analysis and `batch` its form (see batch_layout()).
# Sets of the first set's form go through one compiled pass; every other
# set, and any set whose matrices that pass does not take, runs on its own.
# `where(i, expr)` evaluates what concerns set i, naming the set in its
# errors.
cohort_set_means <- function(values, first, population, run_args, where,
                             first_words = "the first set",
                             batch = batch_layout(values[[1L]], first)) {
  layout <- list(strategies = first$strategies, outcomes = first$outcomes)
  mean <- array(NA_real_, c(length(values), length(layout$strategies),
                            length(layout$outcomes)),
                list(NULL, layout$strategies, layout$outcomes))
  one_set <- function(i) {
    where(i, {
      setup <- cohort_set_setup(values[[i]], population, run_args)
      check_layout(setup, layout, first_words)
      cohort_means(setup)
    })
  }
  in_batch <- integer()
  if (!is.null(batch)) {
    stacked <- .Call(`_mervak_stacked_numbers`, values, batch$first, batch$outcomes,
                     strategy_number_fields)
    in_batch <- which(stacked$stacked == 1L)
  }
  for (i in setdiff(seq_along(values), in_batch)) mean[i, , ] <- one_set(i)
  if (length(in_batch) > 0L) {
    batched <- batch_means(batch, first, stacked$numbers[, in_batch, drop = FALSE],
                           stacked$lengths)
    mean[in_batch[batched$done], , ] <- batched$mean
    for (i in in_batch[!batched$done]) mean[i, , ] <- one_set(i)
  }
  mean
}

# ---- Sets that differ only in their numbers ----------------------------------

# How the numbers of the first set's strategies fill the cohort's input,
# when they can be stacked with those of other sets: every strategy one
# matrix (the same at every step, for every group) or an unnamed list of
# matrices by step with the same row and column names, whose columns are
# states with rows, and values of states given as vectors named by state.
# NULL when the first set is not of that form, or the numbers placed this
# way do not give exactly the first set's input.
batch_layout <- function(value, setup) {
  if (!is_strategies(value) || inherits(value, "mervak_strategy")) return(NULL)
  if (!is.null(entry_cohorts(setup))) return(NULL)
  states <- setup$states
  strategies <- lapply(seq_along(setup$strategies), function(k) {
    strategy <- setup$strategy_list[[k]]
    plan <- setup$plans[[k]]
    m <- strategy$transition_matrix
    matrices <- if (is.matrix(m)) list(m) else if (is.list(m) && is.null(attributes(m))) m
    plain <- length(matrices) > 0L &&
      all(vapply(matrices, function(x) is.matrix(x) && is.numeric(x), logical(1))) &&
      identical(unname(plan$matrices), unname(matrices)) && plan$durations == 1L &&
      length(unique(plan$from_codes)) == 1L && length(unique(plan$to_codes)) == 1L &&
      length(strategy$transition_values) == 0L && is.null(strategy$unit_risks) &&
      all(vapply(strategy$values, function(v) {
        is.numeric(v) && is.null(dim(v)) && identical(names(attributes(v)), "names")
      }, logical(1)))
    if (!plain) return(NULL)
    first_matrix <- matrices[[1L]]
    if (!all(vapply(matrices, function(x) identical(dim(x), dim(first_matrix)), logical(1)))) {
      return(NULL)
    }
    from <- plan$from_codes[[1L]]
    to <- plan$to_codes[[1L]]
    if (anyNA(from) || anyDuplicated(from) || anyNA(to) || anyDuplicated(to) ||
        !all(to %in% from) || length(from) != nrow(first_matrix) ||
        length(to) != ncol(first_matrix)) {
      return(NULL)
    }
    places <- list(at = match(from, states), to = match(to, states),
                   no_row = match(-1L, states), count = length(matrices),
                   dims = c(dim(first_matrix), length(matrices)))
    stack <- array(unlist(matrices, use.names = FALSE), c(dim(first_matrix), length(matrices)))
    expected <- unlist(lapply(matrices, state_matrix, from, to, states), use.names = FALSE)
    if (!identical(as.vector(expand_stacked(stack, places, length(states))), expected)) {
      return(NULL)
    }
    places$values <- lapply(setup$outcomes, function(outcome) {
      given <- strategy$values[[outcome]]
      table <- setup$tables[[k]][[outcome]]
      if (!is.null(table$transition)) return(NA)
      at <- if (is.null(given)) integer() else
        match(state_codes(names(given), setup$labels), states)
      if (anyNA(at) || anyDuplicated(at)) return(NA)
      # The values of states must be those given, the same at every step.
      filled <- stacked_state_values(matrix(as.numeric(given), length(at), 1L), at,
                                     length(states))
      if (!identical(rep(as.vector(filled), setup$steps + 1L), as.vector(table$state)) ||
          length(dim(table$state)) != 3L) {
        return(NA)
      }
      at
    })
    if (any(vapply(places$values, anyNA, logical(1)))) return(NULL)
    places$input <- cohort_input(setup, k, matrices = FALSE)
    places
  })
  if (any(vapply(strategies, is.null, logical(1)))) return(NULL)
  list(first = value, strategies = strategies, outcomes = as.character(setup$outcomes),
       states = length(states), dims = lapply(strategies, `[[`, "dims"))
}

# The expected totals of the stacked sets (`all_numbers`: a column of
# numbers per set, in parts of `lengths`, see stacked_numbers()), strategy
# by strategy in one compiled pass each. Sets whose matrices the quick check
# of check_simulation_matrices() does not clear (see quickly_cleared()) are
# left out (`done` FALSE) for the caller to run one by one, which reports
# their problems as cohort_outcomes() does.
batch_means <- function(batch, setup, all_numbers, lengths) {
  n <- ncol(all_numbers)
  n_o <- length(batch$outcomes)
  mean <- array(NA_real_, c(n, length(batch$strategies), n_o))
  ends <- cumsum(lengths)
  # Rows of `all_numbers` holding strategy k's matrix (part 1) or the
  # values of its outcome part - 1.
  rows <- function(k, part) {
    i <- (k - 1L) * (1L + n_o) + part
    seq.int(ends[i] - lengths[i] + 1L, length.out = lengths[i])
  }
  # Each strategy's matrices: rows x columns x (matrices x sets), the
  # matrices of a set together.
  raw <- lapply(seq_along(batch$strategies), function(k) {
    dims <- batch$dims[[k]]
    array(all_numbers[rows(k, 1L), , drop = FALSE], c(dims[1:2], dims[3L] * n))
  })
  # Strategies whose cohorts move alike (the same matrices, rows and
  # clocks; a treatment that changes only costs and utilities) go through
  # one pass, their values side by side as outcomes of their own: the
  # shares are the same, and so is every value.
  moves <- lapply(seq_along(raw), function(k) {
    places <- batch$strategies[[k]]
    list(raw[[k]], places[c("at", "to", "no_row", "count")],
         places$input[setdiff(names(places$input), "values")])
  })
  group_of <- integer(length(raw))
  for (k in seq_along(raw)) {
    earlier <- Position(function(j) identical(moves[[j]], moves[[k]]), seq_len(k - 1L))
    group_of[k] <- if (is.na(earlier)) k else group_of[earlier]
  }
  groups <- unique(group_of)
  done <- Reduce(`&`, lapply(groups, function(k) {
    cleared <- matrix(usable_matrices(raw[[k]]), batch$dims[[k]][3L])
    colSums(!cleared) == 0
  }))
  if (sum(done) == 0L) return(list(mean = mean[done, , , drop = FALSE], done = done))
  values_of <- function(k) {
    places <- batch$strategies[[k]]
    lapply(seq_len(n_o), function(o) {
      given <- all_numbers[rows(k, 1L + o), done, drop = FALSE]
      table <- places$input$values[[o]]
      table$state <- stacked_state_values(given, places$values[[o]], batch$states)
      table$state_steps <- 1L
      if (!is.null(table$factors)) {
        table$factors <- rep(table$factors, sum(done))
      }
      table
    })
  }
  for (g in groups) {
    members <- which(group_of == g)
    places <- batch$strategies[[g]]
    input <- places$input
    input$sets <- sum(done)
    kept <- rep(done, each = places$count)
    input$matrices <- expand_stacked(raw[[g]][, , kept, drop = FALSE], places, batch$states)
    input$values <- unlist(lapply(members, values_of), recursive = FALSE)
    input$state_weights <- rep(input$state_weights, length(members))
    input$transition_weights <- rep(input$transition_weights, length(members))
    input$detail <- FALSE
    found <- .Call(`_mervak_cohort_sets`, input)$mean
    for (m in seq_along(members)) {
      mean[done, members[m], ] <- t(found[(m - 1L) * n_o + seq_len(n_o), , drop = FALSE])
    }
  }
  list(mean = mean[done, , , drop = FALSE], done = done)
}

# Matrices over all the states of the run (states x states x sets) from a
# stack of matrices (rows x columns x sets), as state_matrix() makes each:
# rows at their states' places, states with no row moving to -1.
expand_stacked <- function(stack, places, n_s) {
  sets <- dim(stack)[3L]
  p <- array(0, c(n_s, n_s, sets))
  p[, places$no_row, ] <- 1
  p[places$at, places$no_row, ] <- 0
  p[places$at, places$to, ] <- stack
  p
}

# Values of states (1 x states x 1 x sets: the same at every step) from
# the values given by state (given states x sets), placed at the states
# `at`.
stacked_state_values <- function(given, at, n_s) {
  sets <- ncol(given)
  by_state <- matrix(0, n_s, sets)
  by_state[at, ] <- given
  array(by_state, c(1L, n_s, 1L, sets))
}
