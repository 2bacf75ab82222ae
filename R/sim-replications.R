check_replications <- function(replications) {
  check_whole_number(replications,
                     "`replications` must be a single whole number of 1 or more.", min = 1)
}

# The states to count: NULL, or distinct codes (given as labels in a run of
# labelled states).
check_states <- function(states, labels = NULL) {
  if (is.null(states)) return(NULL)
  if (!is.null(labels)) {
    return(codes_of_state_labels(refuse_repeated_states(states), labels, "states"))
  }
  refuse_repeated_states(read_whole_codes(states, "states", "state"))
}

check_which <- function(which, replications) {
  check_numbers_of(which, replications, "replication")
}

# Simulates one chunk of units of one replication with the chunk's own
# stream, leaving the session's generator as it found it. `setup` is the
# checked setup of the whole run.
run_chunk <- function(task, setup, keep, states, progress) {
  units <- if (task$last >= task$first) task$first:task$last else integer()
  chunk <- chunk_setup(setup, units)
  result <- with_stream(task$seed, {
    if (keep == "trajectories") {
      run_setup(chunk, "trajectories")$strategies[[1]]$trajectories
    } else {
      count_setup(chunk, states)
    }
  })
  progress(sprintf("replication %d, units %d to %d",
                   task$replication, task$first, task$last))
  result
}

# Sums the counts of the chunks of one replication over all their states.
add_counts <- function(chunks, states) {
  if (is.null(states)) {
    states <- sort(unique(unlist(lapply(chunks, `[[`, "states"))),
                   na.last = TRUE)
  }
  total <- matrix(0L, length(states), ncol(chunks[[1]]$counts),
                  dimnames = list(NULL, colnames(chunks[[1]]$counts)))
  for (chunk in chunks) {
    rows <- match(chunk$states, states)
    total[rows, ] <- total[rows, ] + chunk$counts
  }
  list(states = states, counts = total)
}

# The table state_occupancy() makes, from counts by state and step; states
# shown by their labels in a run of labelled states.
occupancy_from_counts <- function(counts, units, labels = NULL) {
  new_occupancy(name_states(counts$states, labels), counts$counts, units)
}

gather_replications <- function(tasks, results, which, keep, states, units,
                                steps, labels = NULL) {
  by_replication <- split(seq_along(tasks),
                          factor(vapply(tasks, `[[`, integer(1), "replication"),
                                 levels = which))
  trajectories <- NULL
  if (keep == "trajectories") {
    trajectories <- lapply(by_replication, function(i) {
      name_trajectories(new_trajectories(do.call(rbind, lapply(results[i], unclass))),
                        labels)
    })
    occupancy <- lapply(trajectories, state_occupancy,
                        states = if (!is.null(states)) name_states(states, labels))
  } else {
    occupancy <- lapply(by_replication, function(i) {
      occupancy_from_counts(add_counts(results[i], states), units, labels)
    })
  }
  structure(list(
    replications = which,
    occupancy = unname(occupancy),
    trajectories = if (!is.null(trajectories)) unname(trajectories),
    units = units,
    steps = as.integer(steps)
  ), class = "mervak_replications")
}

# Outcomes through simulate_replications(): every replication is cut into
# the chunks of units that the replications use (each with its own stream),
# every chunk runs all strategies with common random numbers, and keeps only
# sums and centred sums of squares, so that memory does not grow with the
# number of units.

# The replications of a study given by strategies; called by
# simulate_replications() with its checked arguments.
outcome_replications <- function(model, steps, replications, which, seed,
                                 discount, timing) {
  setup <- model_setup(model, steps, discount, timing)
  which <- check_which(which, check_replications(replications))
  base_seed <- base_stream_seed(seed)
  keep_caller_rng()
  tasks <- replication_tasks(base_seed, which, setup$units,
                            one_chunk = reads_occupancy(setup$strategy_list))
  results <- run_tasks(tasks, run_outcome_chunk, setup = setup,
                       describe = described_replications(tasks))
  by_replication <- split(seq_along(tasks),
                          factor(vapply(tasks, `[[`, integer(1), "replication"),
                                 levels = which))
  runs <- lapply(by_replication, function(i) {
    replication_outcomes(setup, Reduce(add_moments, results[i]))
  })
  structure(list(
    replications = which, runs = unname(runs),
    strategies = setup$strategies, outcomes = setup$outcomes,
    units = setup$units, steps = setup$steps
  ), class = c("mervak_outcome_replications", "mervak_replications"))
}

# One replication's outcomes as a simulate_outcomes() result without the
# per-unit totals.
replication_outcomes <- function(setup, moments) {
  units <- setup$units
  results <- lapply(seq_along(setup$strategies), function(k) {
    # A replication of no units has no mean, as a run of no units has none.
    list(mean = if (units > 0L) moments$mean[k, ] else moments$mean[k, ] * NA,
         state_values = moments$state_sums[, , k] / units,
         transition_values = moments$transition_sums[, , k] / units,
         occupancy = moments$occupancy[, , k],
         transitions = moments$transitions[, , , k])
  })
  x <- outcome_result(setup, results, "mervak_outcomes")
  if (units > 1L) {
    x$se[] <- sqrt(moments$m2 / (units - 1L) / units)
    x$se_difference[] <- sqrt(moments$difference_m2 / (units - 1L) / units)
  }
  x
}

# One replication's means and standard errors alone (strategies x
# outcomes), as replication_outcomes() gives them.
replication_means <- function(setup, moments) {
  units <- setup$units
  names <- list(strategy = setup$strategies, outcome = setup$outcomes)
  n_k <- length(setup$strategies)
  n_o <- length(setup$outcomes)
  mean <- matrix(NA_real_, n_k, n_o, dimnames = names)
  se <- matrix(NA_real_, n_k, n_o, dimnames = names)
  # A replication of no units has no mean, as a run of no units has none.
  if (units > 0L) mean[] <- moments$mean
  if (units > 1L) se[] <- sqrt(moments$m2 / (units - 1L) / units)
  list(mean = mean, se = se)
}

#' Run many replications of a population simulation
#'
#' Runs `replications` independent replications of [simulate_trajectories()]
#' from the same start, on as many cores or machines as the user's
#' [future][future::plan] plan offers, and gathers their results. The
#' result does not depend on the plan, on the number of workers, or on which
#' other replications are run with it: replication `k` rerun alone (with
#' `which = k`) gives exactly what it gave inside the full run.
#'
#' @section Random-number streams:
#' Every piece of work draws from its own stream of R's `"L'Ecuyer-CMRG"`
#' generator (with `"Inversion"` and `"Rejection"`), derived as follows:
#' * A base seed: with `seed = NULL`, one number `u` is drawn from the
#'   caller's generator, as `runif(1)` would draw it, and the base seed is
#'   the `.Random.seed` that `set.seed(floor(u * 2^31), kind =
#'   "L'Ecuyer-CMRG")` gives; with a whole number `seed`, the same with
#'   `set.seed(seed, ...)` and nothing is drawn from the caller's generator.
#' * Replication `k` uses the stream that [parallel::nextRNGStream()],
#'   applied `k` times to the base seed, gives. It is computed directly
#'   (a power of the generator's jump matrices), so replication `k` alone
#'   costs the same whatever `k`.
#' * Within a replication the units are cut into chunks of 10,000 in their
#'   order (units 1 to 10,000, 10,001 to 20,000, ...), and chunk `j` uses
#'   the stream of its replication with [parallel::nextRNGSubStream()]
#'   applied `j - 1` times. Each chunk is one [simulate_trajectories()] call.
#'
#' The chunk size is fixed so that results never depend on how the work is
#' shared out. Afterwards the caller's generator, its kind included, is as
#' it was, except that with `seed = NULL` it has moved on by exactly the one
#' number drawn. Each piece of work sets `.Random.seed` for its run and puts
#' it back afterwards, so the future framework sees no random numbers used
#' behind its back.
#'
#' @section Parallel and distributed runs:
#' When the package future is installed, every piece of work is a
#' [future::future()] of its own and runs wherever the current
#' [future::plan()] sends it (so that the plan's scheduler sees every
#' piece): `plan(multisession, workers = 2)` for two
#' background R sessions on this machine, `plan(cluster, workers =
#' c("host1", "host2"))` for other machines, or a scheduler of a
#' high-performance cluster through the future.batchtools package. Without
#' future, or with `options(mervak.use_future = FALSE)`, the same code
#' runs in this session one piece after another, with identical results. A
#' worker that stops (killed, or out of memory) gives an error that names
#' the pieces of work lost, and the plan's workers are started again, so
#' that the next call can run.
#'
#' @section Progress:
#' When the package progressr is installed, every finished piece of work
#' signals progress. As progressr intends, nothing is shown unless asked for:
#' wrap the call in `progressr::with_progress()`, or turn progress on for the
#' session with `progressr::handlers(global = TRUE)`. Outside an interactive
#' session (a script run by `Rscript`, say) progressr also needs
#' `options(progressr.enable = TRUE)`.
#'
#' @section Outcomes:
#' With `strategies` made by [strategy()] (one, or a named list) in place of
#' matrices, every replication runs all of them with common random
#' numbers, as [simulate_outcomes()] does, and keeps its outcomes: a
#' `simulate_outcomes()` result per replication without the per-unit
#' totals, whose means, standard errors and paired differences are gathered
#' chunk by chunk, so that memory stays bounded whatever the number of
#' units. `discount` and `timing` apply as in `simulate_outcomes()`. A model
#' made by [simulation_model()] may be given as `start`: a model of
#' strategies with values keeps outcomes, a model of one bare matrix keeps
#' occupancy or trajectories. Spells, covariates and per-unit risks work as
#' in a single run; each chunk of units calls a strategy's `unit_risks` with
#' its own units and their rows of `covariates`.
#'
#' @inheritParams simulate_trajectories
#' @inheritParams simulate_outcomes
#' @param strategies What the units move by, as in [simulation_model()]: a
#'   numeric matrix of transition weights, or a list of them (see
#'   [simulate_trajectories()]), whose replications keep occupancy; or
#'   strategies made by [strategy()], one or a named list, whose
#'   replications keep outcomes (see the section on outcomes).
#' @param start Integer codes of the units at the start, one per unit
#'   (or their labels, with matrices whose states have names); every
#'   replication starts from them. Or a model made by [simulation_model()]
#'   (see the section on outcomes).
#' @param replications Number of replications: a single whole number of 1
#'   or more.
#' @param which The replications to run, as numbers between 1 and
#'   `replications`; by default all of them.
#' @param keep What to keep, in the words of every runner's `keep`. With
#'   matrices: `"occupancy"` (always kept; little memory, whatever the
#'   number of units), and `"trajectories"` to keep every unit's states as
#'   well. With strategies: `"outcomes"`, `"occupancy"` and `"transitions"`,
#'   all kept always. A word a run cannot keep is an error naming those it
#'   can.
#' @param states The states to count in the occupancy, as in
#'   [state_occupancy()]; by default every state that occurs in the
#'   replication.
#' @param seed `NULL` to derive the streams from the caller's generator, or a
#'   single whole number to derive them from it alone (see the section on
#'   random-number streams).
#' @returns An object of class `mervak_replications`: a list with the
#'   elements
#'   * `replications`: the numbers of the replications run, as in `which`;
#'   * `occupancy`: a list with one [state_occupancy()] table per
#'     replication, equal to `state_occupancy(trajectories, states)`;
#'   * `trajectories`: with `"trajectories"` in `keep`, a list with one
#'     [simulate_trajectories()] result per replication; otherwise `NULL`;
#'   * `units`, `steps`: the size of each replication.
#'
#'   It has `print()`, `summary()` (mean and quantiles across replications),
#'   `plot()` and `as.data.frame()` methods.
#'
#'   With strategies, an object of class `mervak_outcome_replications`
#'   (which is a `mervak_replications` too, with methods of its own): a
#'   list with `replications`, `runs` (one [simulate_outcomes()] result per
#'   replication, with `totals` left out), `strategies`, `outcomes`, `units`
#'   and `steps`, with `print()`, `summary()` and `as.data.frame()` methods.
#' @seealso [summary.mervak_replications()] for the occupancy across
#'   replications and its plot.
#' @export
#' @examples
#' set.seed(1)
#' runs <- simulate_replications(rep(1L, 2000), steps = 20, health_transitions,
#'                               replications = 5)
#' runs
#' summary(runs)
#' plot(runs)
#'
#' # Replication 3 on its own: the same as inside the full run.
#' set.seed(1)
#' third <- simulate_replications(rep(1L, 2000), steps = 20, health_transitions,
#'                                replications = 5, which = 3)
#' identical(third$occupancy[[1]], runs$occupancy[[3]])
#'
#' # Outcomes of two strategies in every replication.
#' study <- simulate_replications(rep(1L, 500), steps = 30, sick_sicker(),
#'                                replications = 3, seed = 1, discount = 0.03)
#' study
#' summary(study)$across
#'
#' \donttest{
#' # The same on two background R sessions.
#' if (requireNamespace("future", quietly = TRUE)) {
#'   future::plan(future::multisession, workers = 2)
#'   set.seed(1)
#'   parallel_runs <- simulate_replications(rep(1L, 2000), steps = 20,
#'                                          health_transitions, replications = 5)
#'   future::plan(future::sequential)
#'   identical(parallel_runs, runs)
#' }
#' }
simulate_replications <- function(start, steps, strategies = NULL,
                                  replications, groups = NULL,
                                  from_codes = NULL, to_codes = NULL,
                                  which = NULL, keep = "occupancy",
                                  states = NULL, seed = NULL,
                                  check_matrices = TRUE, discount = 0,
                                  timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle", "simpson"),
                                  spells = NULL, covariates = NULL) {
  with_outcomes <- if (inherits(start, "mervak_model")) {
    !start$bare
  } else {
    is_strategies(strategies)
  }
  if (with_outcomes) {
    read_keep(keep, c("outcomes", "occupancy", "transitions"),
              "simulate_replications() with strategies")
    if (!is.null(states)) {
      stop("With strategies, replications count every state: leave `states` out.",
           call. = FALSE)
    }
    model <- as_model(start, strategies = strategies, groups = groups,
                      covariates = covariates, spells = spells, from_codes = from_codes,
                      to_codes = to_codes, check_matrices = check_matrices)
    return(outcome_replications(model, steps, replications, which, seed,
                                discount, read_timing(timing)))
  }
  keep <- if ("trajectories" %in%
              read_keep(keep, c("occupancy", "trajectories"), "simulate_replications()")) {
    "trajectories"
  } else {
    "occupancy"
  }
  if (is.null(strategies) && !inherits(start, "mervak_model")) {
    stop("`strategies` is missing: give strategies or matrices, or a model as `start`.",
         call. = FALSE)
  }
  # Fail here, before any work is sent out and before the generator is
  # used, on arguments that no unit could run with.
  model <- trajectory_model(start, strategies, groups, covariates,
                            spells, from_codes, to_codes, check_matrices)
  replications <- check_replications(replications)
  which <- check_which(which, replications)
  states <- check_states(states, model$labels)
  setup <- model_setup(model, steps, with_states = FALSE)
  base_seed <- base_stream_seed(seed)
  # From here on the caller's generator is left as it is now, whatever the
  # back end does in this session.
  keep_caller_rng()
  tasks <- replication_tasks(base_seed, which, setup$units,
                            one_chunk = reads_occupancy(setup$strategy_list))
  results <- run_tasks(tasks, run_chunk, setup = setup, keep = keep,
                       states = states, describe = described_replications(tasks))
  gather_replications(tasks, results, which, keep, states,
                      units = setup$units, steps = setup$steps,
                      labels = setup$labels)
}
