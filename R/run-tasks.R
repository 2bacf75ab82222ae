# Running tasks (chunks of replications, parameter sets) in this session or
# on the workers of a future plan, with progress, and making the user's
# functions fit to travel to the workers.

# Runs `fun(task, ...)` for every task, on the current future plan when
# future is installed and not switched off: a future per task, or per run
# of consecutive tasks when there are more than four per worker, so that the
# plan's scheduler spreads the work and pays its cost per future only so
# often. `fun` signals progress through its `progress` argument, `steps` of
# it in all (one per task unless a task counts several). Tasks whose worker
# stops are named by `describe(lost)` (a logical vector over the tasks) in
# the error, and the plan's workers are started again, so that the next
# call can run.
run_tasks <- function(tasks, fun, ..., steps = length(tasks),
                      describe = function(lost) sprintf("tasks %s", toString(which(lost)))) {
  progress <- task_progressor(steps)
  if (!use_future()) return(lapply(tasks, fun, ..., progress = progress))
  args <- list(...)
  per_future <- max(1L, ceiling(length(tasks) / (4 * task_workers())))
  batches <- unname(split(seq_along(tasks), ceiling(seq_along(tasks) / per_future)))
  lost <- logical(length(batches))
  reason <- NULL
  on_lost <- function(b) {
    function(e) {
      lost[b] <<- TRUE
      reason <<- conditionMessage(e)
      NULL
    }
  }
  # Each future runs its batch of tasks; the names are those of `globals`.
  run_batch <- quote(lapply(batch, function(task) {
    do.call(fun, c(list(task), args, list(progress = progress)))
  }))
  futures <- vector("list", length(batches))
  # Leaving early (an error of a task, an interrupt, a time limit) would
  # leave futures running on the workers: the plan is started again then.
  finished <- FALSE
  on.exit(if (!finished) restart_plan(), add = TRUE)
  for (b in seq_along(batches)) {
    futures[b] <- list(tryCatch(
      future::future(run_batch, substitute = FALSE,
                     globals = list(fun = fun, batch = tasks[batches[[b]]], args = args,
                                    progress = progress),
                     packages = "mervak", seed = FALSE),
      FutureError = on_lost(b)))
  }
  values <- vector("list", length(batches))
  for (b in seq_along(batches)) {
    if (lost[b]) next
    values[b] <- list(tryCatch(future::value(futures[[b]]), FutureError = on_lost(b)))
  }
  finished <- TRUE
  if (any(lost)) {
    restart_plan()
    lost_tasks <- logical(length(tasks))
    lost_tasks[unlist(batches[lost])] <- TRUE
    stop(sprintf(paste(
      "A worker of the future plan stopped before it returned %s, whose results are lost;",
      "the plan's workers were started again, so the next call can run. (%s)"),
      describe(lost_tasks), reason), call. = FALSE)
  }
  unlist(values, recursive = FALSE)
}

# Starts the workers of the current future plan again (after one stopped).
restart_plan <- function() {
  current <- future::plan("list")
  future::plan(future::sequential)
  future::plan(current)
  invisible()
}

# The number of workers tasks are spread over: those of the future plan, or
# one in this session.
task_workers <- function() {
  if (!use_future()) return(1L)
  max(1, future::nbrOfWorkers())
}

use_future <- function() {
  isTRUE(getOption("mervak.use_future", TRUE)) &&
    requireNamespace("future", quietly = TRUE)
}

task_progressor <- function(steps, envir = parent.frame()) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) NULL)
  progressr::progressor(steps = steps, envir = envir)
}

# A copy of `fun` that carries what it uses from the global environment:
# the helper functions and constants it names (and those that they name in
# turn) are copied into an environment of their own, whose parent is the
# global environment, and the copied functions are closed over it. On the
# workers of a multisession plan the global environment is empty; with the
# copy, the function runs there as it runs here. A function defined inside
# another one (or in local()) keeps what its enclosures hold: they are
# copied, in order, above the carried objects, and the functions they hold
# are closed over the copies. Functions of packages, and functions that
# need nothing of the global environment, are returned as they are.
portable_function <- function(fun) {
  chain <- enclosures(fun)
  if (is.null(chain)) return(fun)
  found <- global_objects(fun, chain)
  if (length(found) == 0L) return(fun)
  carried <- new.env(parent = globalenv())
  for (name in names(found)) {
    value <- found[[name]]
    if (is.function(value) && identical(environment(value), globalenv())) {
      environment(value) <- carried
    }
    assign(name, value, envir = carried)
  }
  # The enclosures, outermost first, each copied onto the one above it.
  inner <- carried
  copies <- list()
  for (e in rev(chain)) {
    inner <- list2env(as.list(e, all.names = TRUE), parent = inner)
    copies <- c(list(list(from = e, to = inner)), copies)
  }
  for (copy in copies) {
    for (name in ls(copy$to, all.names = TRUE)) {
      value <- get(name, envir = copy$to, inherits = FALSE)
      if (!is.function(value)) next
      at <- Position(function(c) identical(environment(value), c$from), copies)
      if (!is.na(at)) {
        environment(value) <- copies[[at]]$to
        assign(name, value, envir = copy$to)
      }
    }
  }
  environment(fun) <- inner
  fun
}

# The environments that enclose `fun` below the global environment,
# innermost first (none for a function of the global environment), or NULL
# for a function that does not reach the global environment (one of a
# package, say).
enclosures <- function(fun) {
  chain <- list()
  e <- environment(fun)
  while (!identical(e, globalenv())) {
    if (identical(e, emptyenv()) || identical(e, baseenv()) || isNamespace(e) ||
        is.null(e)) {
      return(NULL)
    }
    chain <- c(chain, list(e))
    e <- parent.env(e)
  }
  chain
}

# The objects of the global environment that `fun` names, and those that
# the functions among them name, by name; with `chain` (the enclosures of
# `fun`), names bound in them are theirs, and the functions they hold are
# read as well.
global_objects <- function(fun, chain = list()) {
  bound <- unique(unlist(lapply(chain, ls, all.names = TRUE), use.names = FALSE))
  local_functions <- Filter(is.function, unlist(lapply(chain, as.list, all.names = TRUE),
                                                recursive = FALSE))
  found <- list()
  pending <- c(list(fun), unname(local_functions))
  first <- length(pending)
  seen <- 0L
  while (length(pending) > 0L) {
    current <- pending[[1]]
    pending <- pending[-1]
    seen <- seen + 1L
    names <- codetools::findGlobals(current, merge = TRUE)
    # Names of the enclosures belong to them, for `fun` and its neighbours.
    if (seen <= first) names <- setdiff(names, bound)
    for (name in setdiff(names, names(found))) {
      if (!exists(name, envir = globalenv(), inherits = FALSE)) next
      value <- get(name, envir = globalenv(), inherits = FALSE)
      found[[name]] <- value
      if (is.function(value) && identical(environment(value), globalenv())) {
        pending <- c(pending, list(value))
      }
    }
  }
  found
}
