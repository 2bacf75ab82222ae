# Probabilistic sensitivity analysis: every parameter set's model run on
# streams of its own, set by set on any future plan.

#' Probabilistic sensitivity analysis of a microsimulation
#'
#' Runs a model on every parameter set of a probabilistic sensitivity
#' analysis (PSA): for each set (a row of `parameters`), `model()` makes the
#' strategies from that row's parameters and [simulate_outcomes()] runs all of
#' them on the same units with common random numbers. Each set keeps only
#' the mean of every outcome over its units and its Monte Carlo standard
#' error, so a PSA of thousands of sets of many units needs little memory.
#' The sets run on as many cores or machines as the [future][future::plan]
#' plan offers, and the result does not depend on the plan, the number of
#' workers or which other sets run: set `k` rerun alone (`which = k`) gives
#' exactly what it gave in the full run.
#'
#' @section Random-number streams:
#' The streams are derived as in [simulate_replications()], with parameter
#' set `k` in the place of replication `k`: one base seed (from `seed`, or
#' from one `runif(1)` of the caller's generator), set `k` on the
#' `"L'Ecuyer-CMRG"` stream that [parallel::nextRNGStream()] applied `k`
#' times to the base seed gives, and within a set the units cut into chunks
#' of 10,000, chunk `j` on that stream's substream `j - 1`
#' ([parallel::nextRNGSubStream()]). Each chunk is one [simulate_outcomes()]
#' call of all strategies. The caller's generator is left as
#' [simulate_replications()] leaves it.
#'
#' @section Parallel runs and progress:
#' As in [simulate_replications()]: the sets go in tasks, each a
#' [future::future()] when future is installed, and run one after another
#' in this session otherwise or with
#' `options(mervak.use_future = FALSE)`, with identical results. The sets
#' travel in tasks of several sets (as many as make some 20,000 units of
#' work, with at least four tasks per worker while there are sets enough,
#' or as many as `options(mervak.sets_per_task = n)` says), so that what a
#' worker pays per task is shared by many sets; since every set runs on its
#' own streams, the grouping changes no result. Each
#' finished task signals progress through progressr, counting its sets. A worker holds one set
#' at a time: its strategies and the outcome totals of one chunk of units.
#' No trajectories are kept.
#'
#' @section The model function:
#' `model()` runs once per set (and once more for the first set, to check
#' the run before any work is sent out). If it draws random numbers, it
#' draws them from a stream of its own: set `k`'s model runs on the stream
#' `nrow(parameters) + k` of the base seed, which no unit of any set draws
#' from, so it gets the same numbers on any plan and when the set is rerun
#' alone. Helper functions and constants of the global environment that it
#' uses (directly or through those helpers) are sent with it to the
#' workers, as they are when `simulate_psa()` is called.
#'
#' @section Errors:
#' The first set's model and run are checked on all units before any work
#' is sent out. An error in a set (in `model()` or in the run) stops the
#' analysis at once with the number of the set, its parameters and the
#' error (class `mervak_set_error`); so do an interrupt and a time limit
#' set by [setTimeLimit()].
#'
#' @inheritParams simulate_outcomes
#' @param parameters A data frame of parameter sets, one row per set, one
#'   column per parameter, as [draw_parameter_sets()] makes it.
#' @param model A function of one parameter set (a data frame of one row of
#'   `parameters`, whose columns are read as `p$name`) that returns the
#'   strategies to compare: a named list of [strategy()] objects, as
#'   [sick_sicker()] returns it, or one strategy; or a whole model made by
#'   [simulation_model()]. Every set must give the same strategy names and
#'   outcomes.
#' @param start Integer codes (or labels) of the units at the start,
#'   one per unit; every set starts from them. `NULL` when `model()` returns
#'   a model made by [simulation_model()], which holds its population.
#' @param spells,covariates As in [simulate_outcomes()], for every set.
#' @param which The sets to run, as row numbers of `parameters`; by default
#'   all of them (as `which` of [simulate_replications()] chooses
#'   replications).
#' @param seed `NULL` to derive the streams from the caller's generator, or a
#'   single whole number to derive them from it alone.
#' @returns An object of class `mervak_psa`: a list with the elements
#'   * `sets`: the numbers of the sets run, as in `which`;
#'   * `strategies`, `outcomes`: their names;
#'   * `mean`: an array of sets x strategies x outcomes, the mean of each
#'     outcome over the units of a set;
#'   * `se`: an array of the same shape, the Monte Carlo standard error of
#'     each mean (the standard deviation over units divided by the square
#'     root of the number of units);
#'   * `parameters`: the rows of `parameters` run, in the order of `which`;
#'   * `units`, `steps`: the size of each set's run.
#'
#'   It has `print()`, [summary()][summary.mervak_psa()],
#'   [plot()][plot.mervak_psa()] and
#'   [as.data.frame()][as.data.frame.mervak_psa()] methods; [ceac()]
#'   and [evpi()] take it.
#' @seealso [draw_parameter_sets()] for the parameter sets.
#' @export
#' @examples
#' # Uncertain risk of falling sick and cost of the treatment.
#' sets <- draw_parameter_sets(20, list(p_hs1 = beta_dist(30, 170),
#'                                      c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' psa
#' summary(psa)
#' ceac(psa, wtp = c(50000, 100000, 150000))
#' plot(psa, wtp = 100000)
#'
#' # Set 7 on its own: the same as inside the full run.
#' seventh <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                         rep(1L, 200), steps = 30, discount = 0.03, seed = 1,
#'                         which = 7)
#' identical(seventh$mean[1, , ], psa$mean[7, , ])
#'
#' \donttest{
#' # The same on two background R sessions.
#' if (requireNamespace("future", quietly = TRUE)) {
#'   future::plan(future::multisession, workers = 2)
#'   on_two <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                          rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#'   future::plan(future::sequential)
#'   identical(on_two, psa)
#' }
#' }
simulate_psa <- function(parameters, model, start = NULL, steps,
                         groups = NULL, from_codes = NULL, to_codes = NULL,
                         discount = 0,
                         timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle", "simpson"),
                         which = NULL, seed = NULL, spells = NULL,
                         covariates = NULL) {
  timing <- read_timing(timing)
  sets <- check_psa_input(parameters, model, which)
  if (!is.null(start) &&
      (is.matrix(start) || is.list(start) || length(start) == 0L)) {
    stop("`start` must be a vector of codes, one per unit, with at least one unit.",
         call. = FALSE)
  }
  if (!is.null(groups) && length(groups) != length(start)) {
    stop(sprintf("`groups` has %d elements for %d units.",
                 length(groups), length(start)), call. = FALSE)
  }
  population <- list(start = start, groups = groups,
                     covariates = covariates, spells = spells,
                     from_codes = from_codes, to_codes = to_codes)
  run_args <- list(steps = steps, discount = discount, timing = timing)
  model <- portable_function(model)
  # Fail here, before any work is sent out, on a model or arguments that no
  # set could run with: the first set's model and run checked on all units.
  # A failure leaves the caller's generator as it was.
  base_seed <- NULL
  layout <- undrawn_on_error({
    base_seed <- base_stream_seed(seed)
    first <- sets[1]
    in_set(first, parameters, {
      setup <- set_setup(model, parameters, first, population, run_args,
                         model_stream(base_seed, nrow(parameters), first))
      list(strategies = setup$strategies, outcomes = setup$outcomes,
           units = setup$units, one_chunk = reads_occupancy(setup$strategy_list))
    })
  })
  # From here on the caller's generator is left as it is now.
  keep_caller_rng()
  tasks <- set_tasks(base_seed, sets, layout$units, nrow(parameters),
                     one_chunk = layout$one_chunk)
  results <- run_tasks(tasks, run_sets, parameters = parameters, model = model,
                       population = population, run_args = run_args,
                       layout = layout, steps = length(sets),
                       describe = function(lost) {
                         described_sets(unlist(lapply(tasks[lost], function(task) {
                           vapply(task, `[[`, integer(1), "set")
                         })))
                       })
  results <- unlist(results, recursive = FALSE)
  gather_psa(results, sets, parameters, layout,
             units = layout$units, steps = as.integer(steps))
}

# The parameter sets in tasks of several sets, so that what a worker pays
# per task is paid for many sets (see set_groups()); each set with the
# streams of its chunks of units (the streams of replication_tasks(), set k
# in the place of replication k) and the stream of its model.
set_tasks <- function(base_seed, sets, units, set_count,
                      workers = task_workers(), one_chunk = FALSE) {
  chunks <- replication_tasks(base_seed, sets, units, one_chunk)
  by_set <- split(chunks, factor(vapply(chunks, `[[`, integer(1), "replication"),
                                 levels = sets))
  model_seeds <- model_streams(base_seed, set_count, sets)
  per_set <- unname(Map(function(set, chunks, model_seed) {
    list(set = set, chunks = chunks, model_seed = model_seed)
  }, sets, by_set, model_seeds))
  lapply(set_groups(length(sets), units, workers), function(at) per_set[at])
}

# The checked setup of one set's run.
set_setup <- function(model, parameters, set, population, run_args, seed) {
  built <- set_model(model, parameters, set, population, seed)
  model_setup(built, run_args$steps, run_args$discount, run_args$timing)
}

# Runs the sets of one task (see set_tasks()), one after another.
run_sets <- function(task, parameters, model, population, run_args, layout,
                     progress) {
  results <- lapply(task, run_set, parameters = parameters, model = model,
                    population = population, run_args = run_args, layout = layout)
  progress(sprintf("parameter sets %d to %d", task[[1L]]$set, task[[length(task)]]$set),
           amount = length(task))
  results
}

# Runs every chunk of units of one set with its own stream, as a replication
# of the set's strategies runs: the chunks keep sums and centred sums of
# squares only, and count neither occupancy nor transitions, which a set's
# result does not hold.
run_set <- function(task, parameters, model, population, run_args, layout) {
  in_set(task$set, parameters, {
    setup <- set_setup(model, parameters, task$set, population, run_args,
                       task$model_seed)
    check_layout(setup, layout)
    moments <- Reduce(add_moments, lapply(task$chunks, run_outcome_chunk,
                                          setup = setup,
                                          progress = function(...) NULL,
                                          counts = FALSE))
    replication_means(setup, moments)
  })
}

gather_psa <- function(results, sets, parameters, layout, units, steps) {
  dims <- c(length(sets), length(layout$strategies), length(layout$outcomes))
  names <- list(NULL, layout$strategies, layout$outcomes)
  mean <- array(NA_real_, dims, names)
  se <- array(NA_real_, dims, names)
  for (i in seq_along(results)) {
    mean[i, , ] <- results[[i]]$mean
    se[i, , ] <- results[[i]]$se
  }
  rows <- parameters[sets, , drop = FALSE]
  rownames(rows) <- NULL
  new_psa(sets, mean, se, rows, units = units, steps = steps)
}
