# Deterministic sensitivity analysis: the model rerun with one parameter (or
# two) moved from its base value, on the exact cohort or on the simulation
# with the same random numbers for every value.

#' One-way deterministic sensitivity analysis
#'
#' Moves each parameter in turn over its range, with every other parameter
#' at its base value, and reruns the model: on the exact cohort
#' ([cohort_outcomes()], no random numbers) or on the microsimulation
#' ([simulate_outcomes()]). The outcome is the net monetary benefit of each
#' strategy at `wtp` and its difference from the reference strategy, or the
#' incremental cost-effectiveness ratio. The tornado diagram (`plot()`)
#' shows, for each parameter, the outcome at its low and its high value as a
#' bar around the outcome of the base case, the widest bar on top.
#'
#' @section Common random numbers:
#' With `method = "simulation"` the generator is set by the same seed before
#' every run, so that each value of a parameter meets the same random
#' numbers (and within a run every strategy does, as in
#' [simulate_outcomes()]). The change of the outcome from the base case is
#' then due to the parameter, up to the Monte Carlo error that the columns
#' `se` (of the difference between the strategy and the reference) and
#' `se_change` (of the change from the base case, paired unit by unit) give;
#' a parameter that changes nothing changes nothing at all. The caller's
#' generator is left as it was, except that with `seed = NULL` one number is
#' drawn from it for the seed.
#'
#' @section The model function and its parameters:
#' `model()` takes one parameter set: a data frame of one row with a column
#' for every parameter of `ranges` (and of `fixed`), read as `p$name`,
#' `p[["name"]]` or passed on whole (as in `do.call(sick_sicker, p)`). A
#' parameter read by name that the set does not have is an error, and so is
#' a parameter of `ranges` that a model reading parameters by name never
#' reads and whose values change none of the results (a parameter read some
#' other way, through `with()` say, changes them): a misspelt name would
#' otherwise leave the model at its default and give a bar of width 0.
#'
#' @section Parallel runs and progress:
#' The runs (the base case and every value) go in tasks through
#' [future::future()] calls on the current [future::plan()], as the
#' sets of [cohort_psa()] do, with identical results on any plan and task
#' size and progress per task (see [simulate_replications()]). On the
#' cohort, the runs whose strategies have the base case's form are moved
#' together in one compiled pass per task, as the sets of [cohort_psa()]
#' are.
#'
#' @param ranges The parameters to vary: a data frame with the columns
#'   `parameter`, `base`, `low` and `high`, one row per parameter; or a
#'   named list with, for each parameter, a numeric vector `c(base = , low
#'   = , high = )` or a list `list(base = , values = )` giving a grid of
#'   values (the bar then spans the outcomes at the lowest and the highest
#'   value of the grid).
#' @param model A function of one parameter set that returns the strategies
#'   (a named list of [strategy()] objects, or one) or a model made by
#'   [simulation_model()], as the model of [simulate_psa()].
#' @param start The codes or labels of the units at the start (for the cohort:
#'   only their shares matter); `NULL` when `model()` returns a model.
#' @param steps The number of steps of each run.
#' @param ... Further arguments of [cohort_outcomes()] or
#'   [simulate_outcomes()] for every run: `groups`, `covariates`, `spells`,
#'   `from_codes`, `to_codes`, `check_matrices`. For the methods: further
#'   arguments to [graphics::plot()], ignored by the others.
#' @param discount,timing As in [simulate_outcomes()].
#' @param outcome `"nmb"` for the net monetary benefit at `wtp`, `"icer"`
#'   for the incremental cost-effectiveness ratio against the reference.
#' @param wtp For `outcome = "nmb"`: the willingness to pay per unit of
#'   effect, one number.
#' @param method `"cohort"` for the exact cohort model, `"simulation"` for
#'   the microsimulation with common random numbers.
#' @param seed For `method = "simulation"`: `NULL` to draw the seed of the
#'   runs from the caller's generator, or a single whole number.
#' @param reference The strategy the others are compared with: its name or
#'   number.
#' @param cost,effect The names of the outcomes that are the cost and the
#'   effect.
#' @param fixed `NULL`, or a named list of further parameters given to
#'   `model()` at one value in every run.
#' @returns `sensitivity_oneway()`: an object of class `mervak_oneway`, a
#'   list with
#'   * `table`: a data frame with one row per parameter, value and strategy
#'     (the base case first, as parameter `"(base)"`): `parameter`, `value`,
#'     `strategy`, the mean `cost` and `effect`, and for `outcome = "nmb"`
#'     the `nmb`, its `difference` from the reference, and the Monte Carlo
#'     standard errors `se` and `se_change` (`NA` for the cohort); for
#'     `outcome = "icer"` the `incremental_cost`, `incremental_effect`,
#'     `icer` and `comparison` (as in [summary.mervak_outcomes()]);
#'   * `tornado`: one row per parameter and strategy compared (other than
#'     the reference; the strategy itself with one strategy): `parameter`,
#'     `strategy`, the parameter's `low` and `high` value, the outcome at
#'     `base`, `at_low` and `at_high`, and the `width` of the bar, widest
#'     first;
#'   * `outcome`, `wtp`, `method`, `reference`, `base` (the base values).
#'
#'   It has `print()`, `plot()` (the tornado), `as.data.frame()` (the
#'   table) and, with ggplot2, `autoplot()` methods.
#' @seealso [sensitivity_twoway()] for two parameters at once;
#'   [simulate_psa()] for the probabilistic analysis.
#' @export
#' @examples
#' ranges <- data.frame(parameter = c("p_hs1", "c_trt", "u_trt"),
#'                      base = c(0.15, 12000, 0.95),
#'                      low = c(0.10, 9000, 0.90),
#'                      high = c(0.20, 15000, 0.99))
#' model <- function(p) do.call(sick_sicker, p)
#' tornado <- sensitivity_oneway(ranges, model, start = 1L, steps = 30,
#'                               discount = 0.03, wtp = 100000)
#' tornado
#' plot(tornado)
#'
#' # The ICER instead, and on the simulation with common random numbers.
#' sensitivity_oneway(ranges, model, start = 1L, steps = 30,
#'                    discount = 0.03, outcome = "icer")$tornado
#' simulated <- sensitivity_oneway(ranges, model, start = rep(1L, 500),
#'                                 steps = 30, discount = 0.03, wtp = 100000,
#'                                 method = "simulation", seed = 1)
#' head(as.data.frame(simulated))
sensitivity_oneway <- function(ranges, model, start = NULL, steps, ...,
                               discount = 0,
                               timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle", "simpson"),
                               outcome = c("nmb", "icer"), wtp = NULL,
                               method = c("cohort", "simulation"), seed = NULL,
                               reference = 1, cost = "cost", effect = "qaly",
                               fixed = NULL) {
  outcome <- match.arg(outcome)
  method <- match.arg(method)
  timing <- read_timing(timing)
  ranges <- read_ranges(ranges)
  fixed <- read_fixed(fixed, ranges$parameter)
  wtp <- dsa_wtp(wtp, outcome)
  check_seed(seed)
  base <- stats::setNames(as.list(ranges$base), ranges$parameter)
  runs <- list(list(parameter = "(base)", value = NA_real_, set = c(base, fixed)))
  for (i in seq_len(nrow(ranges))) {
    for (v in ranges$values[[i]]) {
      set <- base
      set[[ranges$parameter[i]]] <- v
      runs[[length(runs) + 1L]] <- list(parameter = ranges$parameter[i], value = v,
                                        set = c(set, fixed))
    }
  }
  results <- dsa_runs(runs, model, start, steps, list(...), discount,
                      timing, method, seed, cost, effect, ranges$parameter)
  reference <- results$strategies[strategy_index(reference, results$strategies)]
  table <- dsa_table(results, runs, outcome, wtp, reference, cost, effect)
  structure(list(
    table = table,
    tornado = tornado_table(table, ranges, outcome, reference),
    outcome = outcome, wtp = wtp, method = method, reference = reference,
    base = base, cost = cost, effect = effect
  ), class = "mervak_oneway")
}

#' Two-way deterministic sensitivity analysis
#'
#' Runs the model at every point of a grid of two parameters, as
#' [sensitivity_oneway()] runs it at each value of one: on the exact cohort
#' or on the simulation with the same random numbers at every point. At each
#' point it gives the net monetary benefit of every strategy at `wtp`, the
#' strategy with the highest, and the difference of each strategy from the
#' reference. `plot()` draws the grid as a map of the best strategy, with
#' the line where the first other strategy and the reference have equal
#' net benefit.
#'
#' The points run as the runs of [sensitivity_oneway()] do: in tasks on the
#' current future plan, with progress, and on the cohort in one compiled
#' pass per task for the points of the base case's form.
#'
#' @inheritParams sensitivity_oneway
#' @param ranges A named list of two numeric vectors: the grid of values of
#'   each of the two parameters, each value once (in any order: the grid is
#'   run and drawn in increasing values).
#' @param wtp The willingness to pay per unit of effect, one number.
#' @returns An object of class `mervak_twoway`, a list with
#'   * `table`: a data frame with one row per grid point and strategy: the
#'     two parameters (a column each), `strategy`, the mean `cost`, `effect`
#'     and `nmb`, the `difference` from the reference, its Monte Carlo
#'     standard error `se` (`NA` for the cohort), and `best` (`TRUE` for the
#'     strategy with the highest net benefit at that point, the first of
#'     them on a tie);
#'   * `best`: one row per grid point: the two parameters, the `best`
#'     strategy and its `advantage`, its net benefit less that of the
#'     reference;
#'   * `parameters`, `wtp`, `method`, `reference`.
#'
#'   It has `print()`, `plot()`, `as.data.frame()` (the table) and, with
#'   ggplot2, `autoplot()` methods.
#' @seealso [sensitivity_oneway()].
#' @export
#' @examples
#' grid <- sensitivity_twoway(list(c_trt = seq(6000, 18000, by = 2000),
#'                                 u_trt = seq(0.85, 0.99, by = 0.02)),
#'                            function(p) do.call(sick_sicker, p),
#'                            start = 1L, steps = 30, discount = 0.03,
#'                            wtp = 100000)
#' grid
#' plot(grid)
#' head(as.data.frame(grid))
sensitivity_twoway <- function(ranges, model, start = NULL, steps, ...,
                               discount = 0,
                               timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle", "simpson"),
                               wtp, method = c("cohort", "simulation"),
                               seed = NULL, reference = 1, cost = "cost",
                               effect = "qaly", fixed = NULL) {
  method <- match.arg(method)
  timing <- read_timing(timing)
  if (!is.list(ranges) || is.data.frame(ranges) || length(ranges) != 2L ||
      is.null(names(ranges)) || any(names(ranges) == "") ||
      anyDuplicated(names(ranges)) ||
      !all(vapply(ranges, function(v) is.numeric(v) && length(v) > 0L &&
                    all(is.finite(v)), logical(1)))) {
    stop("`ranges` must be a list of two numeric vectors of values, named by two different parameters.",
         call. = FALSE)
  }
  for (name in names(ranges)) {
    given <- ranges[[name]]
    if (anyDuplicated(given)) {
      stop(sprintf("`ranges$%s` gives the value %s more than once: give each value of the grid once.",
                   name, format(given[anyDuplicated(given)])), call. = FALSE)
    }
  }
  # The grid in increasing values of each parameter, as the map draws it.
  ranges <- lapply(ranges, function(v) sort(as.numeric(v)))
  names <- names(ranges)
  fixed <- read_fixed(fixed, names)
  if (missing(wtp)) wtp <- NULL
  wtp <- dsa_wtp(wtp, "nmb")
  check_seed(seed)
  grid <- expand.grid(ranges[[1]], ranges[[2]])
  names(grid) <- names
  runs <- lapply(seq_len(nrow(grid)), function(i) {
    set <- stats::setNames(list(grid[i, 1], grid[i, 2]), names)
    list(parameter = "", value = NA_real_, set = c(set, fixed))
  })
  results <- dsa_runs(runs, model, start, steps, list(...), discount,
                      timing, method, seed, cost, effect, names)
  strategies <- results$strategies
  reference <- strategies[strategy_index(reference, strategies)]
  k <- length(strategies)
  # Points by row, strategies by column.
  by_point <- function(f) matrix(unlist(lapply(results$runs, f), use.names = FALSE),
                                 ncol = k, byrow = TRUE)
  costs <- by_point(function(run) run$mean[, cost])
  effects <- by_point(function(run) run$mean[, effect])
  nmb <- wtp * effects - costs
  se <- by_point(function(run) paired_se(run$unit_nmb(wtp), reference, strategies))
  best <- by_point(function(run) {
    seq_len(k) == which.max(wtp * run$mean[, effect] - run$mean[, cost])
  }) == 1
  at <- rep(seq_len(nrow(grid)), each = k)
  table <- data.frame(grid[at, , drop = FALSE], strategy = rep(strategies, nrow(grid)),
                      cost = as.vector(t(costs)), effect = as.vector(t(effects)),
                      nmb = as.vector(t(nmb)),
                      difference = as.vector(t(nmb - nmb[, match(reference, strategies)])),
                      se = as.vector(t(se)), best = as.vector(t(best)),
                      stringsAsFactors = FALSE, check.names = FALSE)
  rownames(table) <- NULL
  winners <- table[table$best, , drop = FALSE]
  best <- data.frame(grid, best = winners$strategy,
                     advantage = winners$difference, check.names = FALSE)
  structure(list(table = table, best = best, parameters = names, wtp = wtp,
                 method = method, reference = reference, strategies = strategies),
            class = "mervak_twoway")
}

# ---- Reading the ranges ------------------------------------------------------

# The ranges as a data frame with the columns parameter, base and values (a
# list column of the values to run, lowest to highest).
read_ranges <- function(ranges) {
  bad <- function(detail) {
    stop("`ranges` must be a data frame with the columns `parameter`, `base`, ",
         "`low` and `high`, or a list named by parameter of c(base = , low = , ",
         "high = ) or list(base = , values = )", detail, call. = FALSE)
  }
  if (is.data.frame(ranges)) {
    missing <- setdiff(c("parameter", "base", "low", "high"), names(ranges))
    if (length(missing) > 0L) bad(sprintf(": the data frame has no %s.", quoted(missing)))
    entries <- lapply(seq_len(nrow(ranges)), function(i) {
      list(base = ranges$base[i], values = c(ranges$low[i], ranges$high[i]))
    })
    names(entries) <- as.character(ranges$parameter)
  } else if (is.list(ranges)) {
    entries <- lapply(ranges, function(r) {
      if (is.list(r) && all(c("base", "values") %in% names(r))) {
        list(base = r$base, values = r$values)
      } else if (is.numeric(r) && all(c("base", "low", "high") %in% names(r))) {
        list(base = r[["base"]], values = unname(c(r[["low"]], r[["high"]])))
      } else {
        list(base = NULL, values = NULL)
      }
    })
    ok <- vapply(entries, function(e) !is.null(e$base), logical(1))
    if (!all(ok)) {
      bad(sprintf(": %s %s neither.", quoted(names(ranges)[!ok]),
                  if (sum(!ok) == 1L) "is" else "are"))
    }
  } else {
    bad(".")
  }
  parameters <- names(entries)
  if (length(entries) == 0L || is.null(parameters) || anyNA(parameters) ||
      any(parameters == "") || anyDuplicated(parameters)) {
    bad(": every parameter once, by name.")
  }
  for (name in parameters) {
    e <- entries[[name]]
    if (!is.numeric(e$base) || length(e$base) != 1L || !is.finite(e$base) ||
        !is.numeric(e$values) || length(e$values) == 0L || any(!is.finite(e$values))) {
      stop(sprintf("The range of \"%s\" must be a finite base value and finite values.", name),
           call. = FALSE)
    }
  }
  out <- data.frame(parameter = parameters,
                    base = vapply(entries, `[[`, numeric(1), "base"),
                    stringsAsFactors = FALSE, row.names = NULL)
  out$values <- lapply(entries, function(e) sort(unique(as.numeric(e$values))))
  out
}

read_fixed <- function(fixed, varied) {
  if (is.null(fixed)) return(list())
  fixed <- as.list(fixed)
  if (length(fixed) == 0L || is.null(names(fixed)) || any(names(fixed) == "") ||
      anyDuplicated(names(fixed))) {
    stop("`fixed` must be a named list of parameter values, each named once.",
         call. = FALSE)
  }
  both <- intersect(names(fixed), varied)
  if (length(both) > 0L) {
    stop(sprintf("%s %s both varied and in `fixed`.", quoted(both),
                 if (length(both) == 1L) "is" else "are"), call. = FALSE)
  }
  fixed
}

dsa_wtp <- function(wtp, outcome) {
  if (outcome == "icer") {
    if (!is.null(wtp)) {
      stop("`wtp` is for `outcome = \"nmb\"`: the ICER needs none.", call. = FALSE)
    }
    return(NA_real_)
  }
  if (is.null(wtp) || !is.numeric(wtp) || length(wtp) != 1L || !is.finite(wtp) ||
      wtp < 0) {
    stop("`wtp` must be one willingness to pay of 0 or more for the net monetary benefit.",
         call. = FALSE)
  }
  as.numeric(wtp)
}

# ---- Running -----------------------------------------------------------------

# Runs the model once per parameter set of `runs`, all on the cohort or all
# on the simulation with the generator set by one seed before each run. Each
# run keeps its strategies x outcomes means and, on the simulation, a
# function of the per-unit net benefit (units x strategies) at a wtp.
dsa_runs <- function(runs, model, start, steps, runner_args, discount,
                     timing, method, seed, cost, effect, varied) {
  if (!is.function(model)) {
    stop("`model` must be a function of one parameter set that returns the strategies.",
         call. = FALSE)
  }
  if (method == "simulation" && is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  keep_caller_rng()
  model <- portable_function(model)
  if (method == "cohort" && all(names(runner_args) %in% population_args)) {
    found <- dsa_cohort_runs(runs, model, start, steps, runner_args, discount, timing,
                             cost, effect)
    check_reads(found$reads, varied, runs, found$runs)
    return(found)
  }
  tasks <- set_groups(length(runs), 1L, task_workers())
  done <- run_tasks(tasks, dsa_task, runs = runs, model = model, start = start,
                    run_steps = steps, runner_args = runner_args, discount = discount,
                    timing = timing, method = method, seed = seed,
                    steps = length(runs), describe = described_runs(tasks))
  results <- unlist(lapply(done, `[[`, "results"), recursive = FALSE)
  layout <- NULL
  for (i in seq_along(results)) {
    in_run(runs[[i]], {
      found <- list(strategies = results[[i]]$strategies, outcomes = results[[i]]$outcomes)
      check_dsa_outcomes(found$outcomes, cost, effect)
      if (is.null(layout)) {
        layout <- found
      } else if (!identical(found, layout)) {
        stop("every run must give the strategies and outcomes of the base case.",
             call. = FALSE)
      }
    })
  }
  results <- lapply(results, function(r) {
    totals <- r$totals
    list(mean = r$mean,
         unit_nmb = function(wtp) {
           if (is.null(totals)) return(NULL)
           vapply(totals, function(t) wtp * t[, effect] - t[, cost],
                  numeric(nrow(totals[[1]])))
         })
  })
  check_reads(merged_reads(done), varied, runs, results)
  list(runs = results, strategies = layout$strategies, outcomes = layout$outcomes)
}

# The runs `task` (positions in `runs`) of a deterministic analysis, each
# the model of its set run by cohort_outcomes() or, after set.seed(seed),
# simulate_outcomes(); with the names of the parameters the model read. The
# generator is left as it was.
dsa_task <- function(task, runs, model, start, run_steps, runner_args, discount, timing,
                     method, seed, progress) {
  keep_caller_rng()
  reads <- new_reads()
  runner <- if (method == "cohort") cohort_outcomes else simulate_outcomes
  results <- lapply(task, function(i) {
    run <- runs[[i]]
    in_run(run, {
      built <- model(parameter_set(run$set, reads))
      given <- names(runner_args) %in% population_args
      population <- c(list(start = start), runner_args[given])
      call_args <- c(list(model_of_value(built, population), steps = run_steps),
                     runner_args[!given], list(discount = discount, timing = timing))
      if (method == "simulation") set.seed(seed)
      out <- do.call(runner, call_args)
      list(mean = out$mean, totals = out$totals, strategies = out$strategies,
           outcomes = out$outcomes)
    })
  })
  progress(sprintf("runs %d to %d", task[1L], task[length(task)]), amount = length(task))
  list(results = results, names = reads$names, whole = reads$whole)
}

# The runs of the tasks lost, named in a message.
described_runs <- function(tasks) {
  function(lost) sprintf("the runs %s", toString(unlist(tasks[lost])))
}

check_dsa_outcomes <- function(outcomes, cost, effect) {
  for (name in c(cost, effect)) {
    if (!is.character(name) || length(name) != 1L || !name %in% outcomes) {
      stop(sprintf("`%s` must name one of the outcomes of the model: %s.",
                   if (identical(name, cost)) "cost" else "effect",
                   quoted(outcomes)), call. = FALSE)
    }
  }
  invisible()
}

# What the models of a set of runs read of their parameter sets: the names
# they read by name, and whether one took its set whole.
new_reads <- function() {
  reads <- new.env(parent = emptyenv())
  reads$names <- character()
  reads$whole <- FALSE
  reads
}

# The reads of every task, as one.
merged_reads <- function(tasks) {
  reads <- new_reads()
  reads$names <- unique(unlist(lapply(tasks, `[[`, "names"), use.names = FALSE))
  reads$whole <- any(vapply(tasks, `[[`, logical(1), "whole"))
  reads
}

# A varied parameter that a model reading its set by name never read, and
# whose values change none of the model's results (a parameter read some
# other way, as with() reads it, shows itself by changing them).
check_reads <- function(reads, varied, runs, results) {
  if (reads$whole || length(reads$names) == 0L) return(invisible())
  unread <- setdiff(varied, reads$names)
  changes <- function(name) {
    at <- which(vapply(runs, `[[`, character(1), "parameter") == name)
    # A two-way grid varies both parameters at every point.
    if (length(at) == 0L) return(dsa_grid_changes(name, runs, results))
    any(vapply(results[at], function(r) !identical(r$mean, results[[1L]]$mean), logical(1)))
  }
  unread <- unread[!vapply(unread, changes, logical(1))]
  if (length(unread) > 0L) {
    stop(sprintf("The model never reads %s: no parameter of that name is used.",
                 quoted(unread)), call. = FALSE)
  }
  invisible()
}

# TRUE when the results of a grid differ between points that differ only
# in the parameter `name`.
dsa_grid_changes <- function(name, runs, results) {
  others <- vapply(runs, function(run) {
    paste(format(unlist(run$set[setdiff(names(run$set), name)]), digits = 17), collapse = "\r")
  }, character(1))
  for (key in unique(others)) {
    at <- which(others == key)
    means <- lapply(results[at], `[[`, "mean")
    if (any(!vapply(means, identical, logical(1), means[[1L]]))) return(TRUE)
  }
  FALSE
}

# The arguments of the runners that give the population of a model.
population_args <- c("groups", "from_codes", "to_codes", "check_matrices",
                     "spells", "covariates")

# The runs of a deterministic analysis on the cohort, as the sets of one
# cohort PSA: the base case here, whose form every task stacks its runs by,
# then the runs in tasks, each the models of its runs and one compiled pass.
dsa_cohort_runs <- function(runs, model, start, steps, runner_args, discount, timing,
                            cost, effect) {
  population <- c(list(start = start), runner_args)
  run_args <- list(steps = steps, discount = discount, timing = timing)
  reads <- new_reads()
  first_value <- in_run(runs[[1L]], {
    value <- model(parameter_set(runs[[1L]]$set, reads))
    check_model_value(value, population)
    value
  })
  first <- in_run(runs[[1L]], {
    setup <- cohort_set_setup(first_value, population, run_args)
    check_dsa_outcomes(setup$outcomes, cost, effect)
    setup
  })
  batch <- batch_layout(first_value, first)
  tasks <- set_groups(length(runs), 1L, task_workers())
  done <- run_tasks(tasks, dsa_cohort_task, runs = runs, model = model,
                    population = population, run_args = run_args, first = first,
                    batch = batch, start = start, steps = length(runs),
                    describe = described_runs(tasks))
  reads_all <- merged_reads(c(done, list(list(names = reads$names, whole = reads$whole))))
  results <- unlist(lapply(done, function(task) {
    lapply(seq_len(dim(task$mean)[1L]), function(i) {
      list(mean = matrix(task$mean[i, , ], dim(task$mean)[2L], dim(task$mean)[3L],
                         dimnames = dimnames(task$mean)[2:3]),
           unit_nmb = function(wtp) NULL)
    })
  }), recursive = FALSE)
  list(runs = results, strategies = first$strategies, outcomes = first$outcomes,
       reads = reads_all)
}

# The cohort means of the runs `task` of a deterministic analysis on the
# cohort, with the names of the parameters their models read.
dsa_cohort_task <- function(task, runs, model, population, run_args, first, batch, start,
                            progress) {
  keep_caller_rng()
  reads <- new_reads()
  values <- lapply(task, function(i) {
    in_run(runs[[i]], {
      value <- model(parameter_set(runs[[i]]$set, reads))
      check_model_value(value, population)
      value
    })
  })
  where <- function(i, expr) in_run(runs[[task[i]]], expr)
  mean <- cohort_set_means(values, first, population, run_args, where,
                           first_words = "the base case", batch = batch)
  progress(sprintf("runs %d to %d", task[1L], task[length(task)]), amount = length(task))
  list(mean = mean, names = reads$names, whole = reads$whole)
}

# Evaluates `expr`, turning an error into one that says which run it was.
in_run <- function(run, expr) {
  tryCatch(expr, error = function(e) {
    values <- vapply(run$set, function(v) format(v, digits = 6), character(1))
    stop(sprintf("The run with %s failed: %s",
                 paste(names(values), values, sep = " = ", collapse = ", "),
                 conditionMessage(e)), call. = FALSE)
  })
}

# One parameter set as a data frame of one row that records which
# parameters the model reads by name, and refuses names it does not have.
parameter_set <- function(values, reads) {
  # Single values, the usual set, make the one row directly.
  single <- all(vapply(values, function(v) is.atomic(v) && length(v) == 1L &&
                         is.null(attributes(v)), logical(1)))
  set <- if (single && !is.null(names(values))) {
    structure(values, row.names = c(NA, -1L), class = "data.frame")
  } else {
    as.data.frame(values, optional = TRUE, stringsAsFactors = FALSE)
  }
  attr(set, "reads") <- reads
  class(set) <- c("mervak_parameter_set", "data.frame")
  set
}

read_parameter <- function(x, name) {
  reads <- attr(x, "reads")
  if (!is.character(name) || length(name) != 1L) {
    reads$whole <- TRUE
    return(NULL)
  }
  if (!name %in% names(x)) {
    stop(sprintf("The model reads parameter \"%s\", which the run does not give: %s.",
                 name, quoted(names(x))), call. = FALSE)
  }
  reads$names <- union(reads$names, name)
  NULL
}

#' @export
`$.mervak_parameter_set` <- function(x, name) {
  read_parameter(x, name)
  .subset2(x, name)
}

#' @export
`[[.mervak_parameter_set` <- function(x, i, ...) {
  read_parameter(x, i)
  .subset2(x, i, ...)
}

#' @export
`[.mervak_parameter_set` <- function(x, ...) {
  attr(x, "reads")$whole <- TRUE
  NextMethod()
}

#' @export
as.list.mervak_parameter_set <- function(x, ...) {
  attr(x, "reads")$whole <- TRUE
  NextMethod()
}

dsa_table <- function(results, runs, outcome, wtp, reference, cost, effect) {
  strategies <- results$strategies
  k <- length(strategies)
  base_units <- results$runs[[1]]$unit_nmb(if (is.na(wtp)) 0 else wtp)
  rows <- lapply(seq_along(runs), function(i) {
    mean <- results$runs[[i]]$mean
    out <- data.frame(parameter = runs[[i]]$parameter, value = runs[[i]]$value,
                      strategy = strategies, cost = unname(mean[, cost]),
                      effect = unname(mean[, effect]), stringsAsFactors = FALSE)
    if (outcome == "nmb") {
      nmb <- wtp * out$effect - out$cost
      units <- results$runs[[i]]$unit_nmb(wtp)
      out$nmb <- nmb
      out$difference <- nmb - nmb[strategies == reference]
      out$se <- paired_se(units, reference, strategies)
      # The change from the base case, unit by unit on the same random
      # numbers, of each strategy's difference from the reference.
      out$se_change <- if (is.null(units)) {
        NA_real_
      } else {
        change <- matrix(units - base_units, ncol = k)
        standard_errors(change - change[, strategies == reference])
      }
    } else {
      dc <- out$cost - out$cost[strategies == reference]
      de <- out$effect - out$effect[strategies == reference]
      out$incremental_cost <- dc
      out$incremental_effect <- de
      out$icer <- ifelse(strategies == reference, NA_real_, icer(dc, de))
      out$comparison <- ifelse(strategies == reference, NA_character_,
                               icer_label(dc, de))
    }
    out
  })
  table <- do.call(rbind, rows)
  rownames(table) <- NULL
  table
}

# One bar per parameter and compared strategy: the outcome at the base case
# and at the lowest and highest value, widest first.
tornado_table <- function(table, ranges, outcome, reference) {
  strategies <- unique(table$strategy)
  compared <- if (length(strategies) > 1L) setdiff(strategies, reference) else strategies
  column <- if (outcome == "icer") "icer" else if (length(strategies) > 1L) "difference" else "nmb"
  rows <- list()
  for (s in compared) {
    at_base <- table[[column]][table$parameter == "(base)" & table$strategy == s]
    for (i in seq_len(nrow(ranges))) {
      values <- ranges$values[[i]]
      at <- function(v) {
        table[[column]][table$parameter == ranges$parameter[i] &
                          table$strategy == s & table$value == v]
      }
      low <- at(min(values))
      high <- at(max(values))
      rows[[length(rows) + 1L]] <- data.frame(
        parameter = ranges$parameter[i], strategy = s,
        low = min(values), high = max(values), base = at_base,
        at_low = low, at_high = high, width = abs(high - low),
        stringsAsFactors = FALSE)
    }
  }
  out <- do.call(rbind, rows)
  out <- out[order(out$strategy != compared[1], -out$width, na.last = TRUE), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @export
print.mervak_oneway <- function(x, ...) {
  what <- if (x$outcome == "icer") {
    "ICER"
  } else {
    sprintf("net monetary benefit at a willingness to pay of %s",
            format(x$wtp, big.mark = ",", scientific = FALSE))
  }
  cat(sprintf("<mervak one-way sensitivity analysis of %d parameters: %s, on the %s, against \"%s\">\n",
              length(x$base), what, x$method, x$reference))
  shown <- x$tornado
  # Parameter values as they were given; the results all with the decimals
  # of the largest of them.
  for (column in c("low", "high")) {
    shown[[column]] <- trimws(formatC(shown[[column]], digits = 6, format = "fg",
                                      big.mark = ","))
  }
  results <- c("base", "at_low", "at_high", "width")
  decimals <- outcome_decimals(unlist(shown[results], use.names = FALSE))
  for (column in results) shown[[column]] <- format_fixed(shown[[column]], decimals)
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @rdname sensitivity_oneway
#' @param x,object A result of `sensitivity_oneway()` or
#'   `sensitivity_twoway()`.
#' @param row.names,optional Passed on to [as.data.frame()].
#' @export
as.data.frame.mervak_oneway <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$table
  if (!is.null(row.names)) rownames(out) <- row.names
  in_model_order(out, x$strategies)
}

#' @rdname sensitivity_oneway
#' @param strategy The strategy whose bars (or map) to draw: by default the
#'   first other than the reference.
#' @param col Colours of the bars below and above the base value.
#' @param xlab,main Axis label and title; `NULL` for the defaults.
#' @export
plot.mervak_oneway <- function(x, strategy = NULL, col = c("#4E79A7", "#E15759"),
                               xlab = NULL, main = NULL, ...) {
  bars <- tornado_bars(x, strategy)
  col <- rep_len(col, 2L)
  n <- nrow(bars)
  y <- rev(seq_len(n))
  limits <- range(bars$at_low, bars$at_high, bars$base, na.rm = TRUE)
  room <- legend_room("outside", c("low value", "high value"))
  old <- graphics::par(mar = c(5, max(4, max(nchar(bars$parameter)) * 0.6), 4, 2))
  on.exit(graphics::par(c(old, room)))
  graphics::plot(limits, c(0.5, n + 0.5), type = "n", yaxt = "n", xaxt = "n", ylab = "",
                 xlab = xlab %||% tornado_label(x), main = main %||% tornado_title(x, bars),
                 ...)
  plain_axis(1L)
  graphics::axis(2, at = y, labels = bars$parameter, las = 1, tick = FALSE)
  base <- bars$base[1]
  graphics::rect(pmin(base, bars$at_low), y - 0.35, pmax(base, bars$at_low), y + 0.35,
                 col = col[1], border = NA)
  graphics::rect(pmin(base, bars$at_high), y - 0.35, pmax(base, bars$at_high), y + 0.35,
                 col = col[2], border = NA)
  graphics::abline(v = base, lty = 2)
  draw_legend("outside", c("low value", "high value"), fill = col, border = NA)
  invisible(x)
}

tornado_bars <- function(x, strategy) {
  bars <- x$tornado
  choices <- unique(bars$strategy)
  s <- if (is.null(strategy)) choices[1] else choices[strategy_index_of(strategy, choices)]
  bars <- bars[bars$strategy == s, , drop = FALSE]
  if (all(is.na(c(bars$at_low, bars$at_high)))) {
    stop("No bar has a value to draw (ICERs of dominant or dominated strategies are NA).",
         call. = FALSE)
  }
  # Parameters that move nothing of this strategy have no bar to draw.
  moves <- !(bars$at_low %in% bars$base & bars$at_high %in% bars$base)
  if (any(moves)) bars <- bars[moves, , drop = FALSE]
  attr(bars, "strategy") <- s
  attr(bars, "left_out") <- sum(!moves)
  bars
}

# The title of the tornado of one strategy.
tornado_title <- function(x, bars) {
  against <- if (!is.null(x$reference) && attr(bars, "strategy") != x$reference) {
    sprintf(" vs %s", x$reference)
  } else ""
  left_out <- attr(bars, "left_out")
  # The note of what is left out goes on a line of its own, so that the
  # title fits beside the legend.
  sprintf("One-way sensitivity: %s%s%s", attr(bars, "strategy"), against,
          if (left_out > 0L) sprintf("\n(%d parameter%s that move%s nothing left out)", left_out,
                                     if (left_out == 1L) "" else "s",
                                     if (left_out == 1L) "s" else "") else "")
}

strategy_index_of <- function(strategy, choices) {
  if (!(is.character(strategy) && length(strategy) == 1L && strategy %in% choices)) {
    stop(sprintf("`strategy` must name one of %s.", quoted(choices)), call. = FALSE)
  }
  match(strategy, choices)
}

tornado_label <- function(x) {
  if (x$outcome == "icer") return(sprintf("ICER against %s", x$reference))
  sprintf("Net monetary benefit%s at %s", if (length(unique(x$table$strategy)) > 1L) {
    sprintf(" against %s", x$reference)
  } else "", format(x$wtp, big.mark = ",", scientific = FALSE))
}

#' @rdname sensitivity_oneway
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_oneway <- function(object, strategy = NULL, ...) {
  bars <- tornado_bars(object, strategy)
  base <- bars$base[1]
  data <- data.frame(
    parameter = factor(rep(bars$parameter, 2L), levels = rev(bars$parameter)),
    end = rep(c("low value", "high value"), each = nrow(bars)),
    from = base, to = c(bars$at_low, bars$at_high)
  )
  .data <- ggplot2::.data
  ggplot2::ggplot(data) +
    ggplot2::geom_rect(ggplot2::aes(xmin = pmin(.data$from, .data$to),
                                    xmax = pmax(.data$from, .data$to),
                                    ymin = as.numeric(.data$parameter) - 0.35,
                                    ymax = as.numeric(.data$parameter) + 0.35,
                                    fill = .data$end)) +
    ggplot2::geom_vline(xintercept = base, linetype = 2) +
    ggplot2::scale_y_continuous(breaks = seq_along(levels(data$parameter)),
                                labels = levels(data$parameter)) +
    ggplot2::scale_x_continuous(labels = plain_numbers) +
    ggplot2::labs(x = tornado_label(object), y = NULL, fill = NULL,
                  title = tornado_title(object, bars))
}

#' @export
print.mervak_twoway <- function(x, ...) {
  cat(sprintf("<mervak two-way sensitivity analysis of %s and %s: net monetary benefit at %s, on the %s>\n",
              x$parameters[1], x$parameters[2],
              format(x$wtp, big.mark = ",", scientific = FALSE), x$method))
  best <- matrix(x$best$best, nrow = length(unique(x$best[[1]])),
                 dimnames = list(format(unique(x$best[[1]])), format(unique(x$best[[2]]))))
  names(dimnames(best)) <- x$parameters
  cat("Strategy with the highest net benefit:\n")
  print(noquote(best))
  invisible(x)
}

#' @rdname sensitivity_twoway
#' @param x,object A result of `sensitivity_twoway()`.
#' @param row.names,optional Passed on to [as.data.frame()].
#' @param ... As in [sensitivity_oneway()]: further arguments of the runner;
#'   for `plot()`, further arguments to [graphics::image()].
#' @export
as.data.frame.mervak_twoway <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$table
  if (!is.null(row.names)) rownames(out) <- row.names
  in_model_order(out, x$strategies)
}

#' @rdname sensitivity_twoway
#' @param col Colours of the strategies, recycled.
#' @param main Title; `NULL` for the default.
#' @export
plot.mervak_twoway <- function(x, col = NULL, main = NULL, ...) {
  p1 <- sort(unique(x$best[[1]]))
  p2 <- sort(unique(x$best[[2]]))
  strategies <- x$strategies
  col <- rep_len(col %||% grDevices::hcl.colors(max(length(strategies), 2L), "Set 2"),
                 length(strategies))
  best <- matrix(match(x$best$best, strategies), nrow = length(p1))
  others <- setdiff(strategies, x$reference)
  line_label <- if (length(others) > 0L) sprintf("break-even, %s vs %s", others[1], x$reference)
  # The legend goes right of the map, never over it.
  old <- graphics::par(mar = c(5, 4, 4, 3 + 0.55 * max(nchar(c(strategies, line_label)))))
  on.exit(graphics::par(old))
  graphics::image(p1, p2, best, col = col, zlim = c(1, length(strategies)), xaxt = "n",
                  yaxt = "n",
                  xlab = x$parameters[1], ylab = x$parameters[2],
                  main = main %||% sprintf("Highest net benefit at %s",
                                           format(x$wtp, big.mark = ",", scientific = FALSE)),
                  ...)
  plain_axis(1L)
  plain_axis(2L)
  line <- FALSE
  if (length(others) > 0L && length(p1) > 1L && length(p2) > 1L) {
    rows <- x$table[x$table$strategy == others[1], ]
    difference <- matrix(rows$difference, nrow = length(p1))
    if (min(difference) < 0 && max(difference) > 0) {
      graphics::contour(p1, p2, difference, levels = 0, add = TRUE, drawlabels = FALSE,
                        lwd = 2)
      line <- TRUE
    }
  }
  graphics::legend("topleft", inset = c(1.02, 0), xpd = NA, bty = "n",
                   legend = c(strategies, if (line) line_label),
                   fill = c(col, if (line) NA), border = c(rep("black", length(col)), if (line) NA),
                   lwd = c(rep(NA, length(col)), if (line) 2))
  invisible(x)
}

#' @rdname sensitivity_twoway
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_twoway <- function(object, ...) {
  data <- object$best
  names(data)[1:2] <- c("p1", "p2")
  .data <- ggplot2::.data
  ggplot2::ggplot(data, ggplot2::aes(.data$p1, .data$p2, fill = .data$best)) +
    ggplot2::geom_tile() +
    ggplot2::labs(x = object$parameters[1], y = object$parameters[2],
                  fill = "Highest net benefit",
                  title = sprintf("Two-way sensitivity at %s",
                                  format(object$wtp, big.mark = ",", scientific = FALSE)))
}
