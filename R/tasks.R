# Running tasks (chunks of replications, parameter sets) in this session or
# on the workers of a future plan, with progress, and making the user's
# functions fit to travel to the workers.

# Runs `fun(task, ...)` for every task, through future.apply when it is
# installed and not switched off; `fun` signals progress through its
# `progress` argument, `steps` of it in all (one per task unless a task
# counts several).
run_tasks <- function(tasks, fun, ..., steps = length(tasks)) {
  progress <- task_progressor(steps)
  if (use_future()) {
    future.apply::future_lapply(tasks, fun, ..., progress = progress,
                                future.seed = FALSE)
  } else {
    lapply(tasks, fun, ..., progress = progress)
  }
}

# The number of workers tasks are spread over: those of the future plan, or
# one in this session.
task_workers <- function() {
  if (!use_future()) return(1L)
  max(1, future::nbrOfWorkers())
}

use_future <- function() {
  isTRUE(getOption("mervak.use_future", TRUE)) &&
    requireNamespace("future.apply", quietly = TRUE)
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
# copy, the function runs there as it runs here. Functions that are not
# closed over the global environment keep their own environment.
portable_function <- function(fun) {
  if (!identical(environment(fun), globalenv())) return(fun)
  found <- global_objects(fun)
  if (length(found) == 0L) return(fun)
  carried <- new.env(parent = globalenv())
  for (name in names(found)) {
    value <- found[[name]]
    if (is.function(value) && identical(environment(value), globalenv())) {
      environment(value) <- carried
    }
    assign(name, value, envir = carried)
  }
  environment(fun) <- carried
  fun
}

# The objects of the global environment that `fun` names, and those that
# the functions among them name, by name.
global_objects <- function(fun) {
  found <- list()
  pending <- list(fun)
  while (length(pending) > 0L) {
    current <- pending[[1]]
    pending <- pending[-1]
    names <- codetools::findGlobals(current, merge = TRUE)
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
