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
#'   applied `k` times to the base seed, gives.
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
#' When the package future.apply is installed, the pieces of work go through
#' [future.apply::future_lapply()] and run wherever the current
#' [future::plan()] sends them: `plan(multisession, workers = 2)` for two
#' background R sessions on this machine, `plan(cluster, workers =
#' c("host1", "host2"))` for other machines, or a scheduler of a
#' high-performance cluster through the future.batchtools package. Without
#' future.apply, or with `options(mervak.use_future = FALSE)`, the same code
#' runs in this session one piece after another, with identical results.
#'
#' @section Progress:
#' When the package progressr is installed, every finished piece of work
#' signals progress. As progressr intends, nothing is shown unless asked for:
#' wrap the call in `progressr::with_progress()`, or turn progress on for the
#' session with `progressr::handlers(global = TRUE)`.
#'
#' @inheritParams simulate_trajectories
#' @param start_codes Integer codes of the units at the start, one per unit;
#'   every replication starts from them.
#' @param replications Number of replications: a single whole number of 1
#'   or more.
#' @param which The replications to run, as numbers between 1 and
#'   `replications`; by default all of them.
#' @param keep `"occupancy"` to keep only the occupancy of every replication
#'   (little memory, whatever the number of units), or `"trajectories"` to
#'   keep every unit's states as well.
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
#'   * `trajectories`: with `keep = "trajectories"`, a list with one
#'     [simulate_trajectories()] result per replication; otherwise `NULL`;
#'   * `units`, `steps`: the size of each replication.
#'
#'   It has `print()`, `summary()` (mean and quantiles across replications),
#'   `plot()` and `as.data.frame()` methods.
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
#' \donttest{
#' # The same on two background R sessions.
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   future::plan(future::multisession, workers = 2)
#'   set.seed(1)
#'   parallel_runs <- simulate_replications(rep(1L, 2000), steps = 20,
#'                                          health_transitions, replications = 5)
#'   future::plan(future::sequential)
#'   identical(parallel_runs, runs)
#' }
#' }
simulate_replications <- function(start_codes, steps, transition_matrix,
                                  replications, groups = NULL,
                                  from_codes = NULL, to_codes = NULL,
                                  which = NULL,
                                  keep = c("occupancy", "trajectories"),
                                  states = NULL, seed = NULL) {
  keep <- match.arg(keep)
  if (is.matrix(start_codes) || is.list(start_codes)) {
    stop("`start_codes` must be a vector of codes, one per unit.", call. = FALSE)
  }
  replications <- check_replications(replications)
  which <- check_which(which, replications)
  if (!is.null(groups) && length(groups) != length(start_codes)) {
    stop(sprintf("`groups` has %d elements for %d units.",
                 length(groups), length(start_codes)), call. = FALSE)
  }
  # Fail here, before any work is sent out, on arguments that no unit could
  # run with. No unit draws, but the generator is put back all the same.
  saved <- save_rng()
  tryCatch(
    simulate_trajectories(start_codes[0], steps, transition_matrix,
                          groups = if (!is.null(groups)) groups[0],
                          from_codes = from_codes, to_codes = to_codes),
    finally = restore_rng(saved)
  )
  base_seed <- base_stream_seed(seed)
  # From here on the caller's generator is left as it is now, whatever the
  # back end does in this session.
  saved <- save_rng()
  on.exit(restore_rng(saved), add = TRUE)
  tasks <- replication_tasks(base_seed, which, length(start_codes))
  results <- run_tasks(tasks, run_chunk,
    start_codes = start_codes, steps = steps,
    transition_matrix = transition_matrix, groups = groups,
    from_codes = from_codes, to_codes = to_codes, keep = keep,
    states = states
  )
  gather_replications(tasks, results, which, keep, states,
                      units = length(start_codes), steps = steps)
}

#' Units per chunk: each chunk of a replication draws from its own stream.
#' Changing this changes every result, so it is fixed.
#' @noRd
chunk_units <- 10000L

check_replications <- function(replications) {
  if (!is.numeric(replications) || length(replications) != 1L ||
      is.na(replications) || replications < 1 ||
      replications != trunc(replications) ||
      replications > .Machine$integer.max) {
    stop("`replications` must be a single whole number of 1 or more.",
         call. = FALSE)
  }
  as.integer(replications)
}

check_which <- function(which, replications) {
  if (is.null(which)) return(seq_len(replications))
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) ||
      any(which != trunc(which)) || any(which < 1) ||
      any(which > replications) || anyDuplicated(which)) {
    stop(sprintf(
      "`which` must give distinct replication numbers between 1 and %d.",
      replications
    ), call. = FALSE)
  }
  as.integer(which)
}

# The caller's generator as it stands, to be put back with restore_rng().
save_rng <- function() {
  list(seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE),
       kind = RNGkind())
}

restore_rng <- function(saved) {
  if (is.null(saved$seed)) {
    # No state to put back: leave none, with the generator kind as it was.
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    suppressWarnings(RNGkind(saved$kind[1], saved$kind[2], saved$kind[3]))
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", saved$seed, envir = globalenv())
    # Reading the state back makes R's generator take up its kind now, not
    # only at the next draw.
    RNGkind()
  }
}

# The L'Ecuyer-CMRG seed that all streams of a call are derived from.
base_stream_seed <- function(seed) {
  if (is.null(seed)) {
    seed <- floor(stats::runif(1) * 2^31)
  } else if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) ||
             seed != trunc(seed) || abs(seed) > .Machine$integer.max) {
    stop("`seed` must be NULL or a single whole number.", call. = FALSE)
  }
  saved <- save_rng()
  on.exit(restore_rng(saved))
  set.seed(as.integer(seed), kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# One task per chunk of units of every replication run, replications in the
# order of `which` and chunks in order within each, with the stream each
# draws from.
replication_tasks <- function(base_seed, which, units) {
  chunks <- max(1L, ceiling(units / chunk_units))
  tasks <- vector("list", length(which) * chunks)
  stream <- base_seed
  streams <- vector("list", max(which))
  for (k in seq_len(max(which))) {
    stream <- parallel::nextRNGStream(stream)
    streams[[k]] <- stream
  }
  i <- 0L
  for (k in which) {
    substream <- streams[[k]]
    for (j in seq_len(chunks)) {
      if (j > 1L) substream <- parallel::nextRNGSubStream(substream)
      i <- i + 1L
      first <- (j - 1L) * chunk_units + 1L
      tasks[[i]] <- list(
        replication = k, chunk = j, seed = substream,
        first = first, last = min(units, first + chunk_units - 1L)
      )
    }
  }
  tasks
}

# Runs `fun(task, ...)` for every task, through future.apply when it is
# installed and not switched off, and signals progress after each.
run_tasks <- function(tasks, fun, ...) {
  progress <- task_progressor(length(tasks))
  if (use_future()) {
    future.apply::future_lapply(tasks, fun, ..., progress = progress,
                                future.seed = FALSE)
  } else {
    lapply(tasks, fun, ..., progress = progress)
  }
}

use_future <- function() {
  isTRUE(getOption("mervak.use_future", TRUE)) &&
    requireNamespace("future.apply", quietly = TRUE)
}

task_progressor <- function(steps, envir = parent.frame()) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) NULL)
  progressr::progressor(steps = steps, envir = envir)
}

# Simulates one chunk of units of one replication with the chunk's own
# stream, leaving the session's generator as it found it.
run_chunk <- function(task, start_codes, steps, transition_matrix, groups,
                      from_codes, to_codes, keep, states, progress) {
  units <- if (task$last >= task$first) task$first:task$last else integer()
  simulate <- if (keep == "trajectories") {
    simulate_trajectories
  } else {
    function(...) simulate_occupancy(..., states = states)
  }
  saved <- save_rng()
  assign(".Random.seed", task$seed, envir = globalenv())
  result <- tryCatch(
    simulate(start_codes[units], steps, transition_matrix,
             groups = if (!is.null(groups)) groups[units],
             from_codes = from_codes, to_codes = to_codes),
    finally = restore_rng(saved)
  )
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

# The table state_occupancy() makes, from counts by state and step.
occupancy_from_counts <- function(counts, units) {
  steps <- as.integer(colnames(counts$counts))
  occupancy <- data.frame(
    step = rep(steps, each = length(counts$states)),
    state = rep(counts$states, times = length(steps)),
    count = as.vector(counts$counts)
  )
  occupancy$share <- if (units > 0L) {
    occupancy$count / units
  } else {
    rep(NA_real_, nrow(occupancy))
  }
  structure(occupancy, class = c("mervak_occupancy", "data.frame"),
            units = units)
}

gather_replications <- function(tasks, results, which, keep, states, units,
                                steps) {
  by_replication <- split(seq_along(tasks),
                          factor(vapply(tasks, `[[`, integer(1), "replication"),
                                 levels = which))
  trajectories <- NULL
  if (keep == "trajectories") {
    trajectories <- lapply(by_replication, function(i) {
      run <- do.call(rbind, lapply(results[i], unclass))
      class(run) <- c("mervak_trajectories", "matrix", "array")
      run
    })
    occupancy <- lapply(trajectories, state_occupancy, states = states)
  } else {
    occupancy <- lapply(by_replication, function(i) {
      occupancy_from_counts(add_counts(results[i], states), units)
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

#' @export
print.mervak_replications <- function(x, ...) {
  cat(sprintf("<mervak replications: %d replication%s of %s units over %d steps>\n",
              length(x$replications), if (length(x$replications) == 1L) "" else "s",
              format(x$units, big.mark = ","), x$steps))
  shown <- x$replications
  if (length(shown) > 10L) shown <- c(utils::head(shown, 5L), "...", utils::tail(shown, 2L))
  cat("Replications:", paste(shown, collapse = " "), "\n")
  cat(if (is.null(x$trajectories)) "Occupancy kept; trajectories not kept.\n"
      else "Occupancy and trajectories kept.\n")
  cat("Use summary() for the occupancy across replications and plot() for its band.\n")
  invisible(x)
}

#' Occupancy of every replication as one long data frame
#'
#' @param x A result of [simulate_replications()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param ... Ignored.
#' @returns A data frame with the columns `replication`, `step`, `state`,
#'   `count` and `share`: the rows of every replication's
#'   [state_occupancy()] table, replication by replication.
#' @export
#' @examples
#' set.seed(1)
#' runs <- simulate_replications(rep(1L, 100), steps = 2, health_transitions,
#'                               replications = 2)
#' as.data.frame(runs)
as.data.frame.mervak_replications <- function(x, row.names = NULL,
                                              optional = FALSE, ...) {
  parts <- Map(function(k, occupancy) {
    occupancy <- as.data.frame(occupancy)
    cbind(replication = rep.int(k, nrow(occupancy)), occupancy)
  }, x$replications, x$occupancy)
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' Occupancy across replications: mean and quantiles
#'
#' Summarises the share of units in each state at each step over the
#' replications of a run: its mean and the quantiles asked for. A state
#' that some replications never reach counts as a share of 0 in them.
#'
#' @param object A result of [simulate_replications()].
#' @param probs Probabilities of the quantiles, between 0 and 1 (see
#'   [stats::quantile()], whose default method is used).
#' @param ... Ignored.
#' @returns A data frame of class `mervak_replication_summary` with one row
#'   per step and state and the columns `step`, `state`, `mean` and one
#'   column per quantile, named `q` and the percentage (`q2.5`, `q50`,
#'   `q97.5`). It has `print()` and `plot()` methods.
#' @export
#' @examples
#' set.seed(1)
#' runs <- simulate_replications(rep(1L, 1000), steps = 15, health_transitions,
#'                               replications = 10)
#' bands <- summary(runs, probs = c(0.1, 0.5, 0.9))
#' bands
#' head(as.data.frame(bands))
#' plot(bands, labels = c("healthy", "ill", "severely ill", "dead"))
summary.mervak_replications <- function(object, probs = c(0.025, 0.975), ...) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs > 1)) {
    stop("`probs` must be probabilities between 0 and 1.", call. = FALSE)
  }
  shares <- share_array(object$occupancy)
  steps <- as.integer(dimnames(shares)[[1]])
  states <- attr(shares, "states")
  out <- data.frame(
    step = rep(steps, each = length(states)),
    state = rep(states, times = length(steps))
  )
  # Rows of `out` run over states within steps: transpose steps and states.
  by_cell <- matrix(aperm(shares, c(2, 1, 3)), ncol = dim(shares)[3])
  out$mean <- rowMeans(by_cell)
  quantiles <- apply(by_cell, 1, stats::quantile, probs = probs,
                     names = FALSE, na.rm = TRUE)
  quantiles <- matrix(quantiles, ncol = length(probs), byrow = TRUE)
  for (i in seq_along(probs)) out[[quantile_name(probs[i])]] <- quantiles[, i]
  structure(out, class = c("mervak_replication_summary", "data.frame"),
            probs = probs, replications = length(object$replications),
            units = object$units)
}

quantile_name <- function(p) paste0("q", format(100 * p, trim = TRUE, digits = 7))

# Shares as an array of steps x states x replications, with every state of
# any replication (0 where a replication has none of it).
share_array <- function(occupancy) {
  states <- sort(unique(unlist(lapply(occupancy, `[[`, "state"))),
                 na.last = TRUE)
  steps <- unique(occupancy[[1]]$step)
  shares <- array(0, c(length(steps), length(states), length(occupancy)),
                  dimnames = list(steps, state_labels(states), NULL))
  for (r in seq_along(occupancy)) {
    table <- occupancy[[r]]
    cells <- cbind(match(table$step, steps), match(table$state, states), r)
    shares[cells] <- table$share
  }
  attr(shares, "states") <- states
  shares
}

#' @export
print.mervak_replication_summary <- function(x, ..., max_steps = 12L) {
  probs <- attr(x, "probs")
  if (is.null(probs)) return(NextMethod())
  steps <- unique(x$step)
  states <- unique(x$state)
  low <- x[[quantile_name(min(probs))]]
  high <- x[[quantile_name(max(probs))]]
  cells <- sprintf("%.1f [%.1f, %.1f]", 100 * x$mean, 100 * low, 100 * high)
  table <- matrix(cells, nrow = length(steps), byrow = TRUE,
                  dimnames = list(step = steps, state = state_labels(states)))
  cat(sprintf("<mervak occupancy across %d replications of %s units: %d steps, %d states>\n",
              attr(x, "replications"), format(attr(x, "units"), big.mark = ","),
              length(steps), length(states)))
  if (nrow(table) > max_steps) {
    shown <- unique(round(seq(1, nrow(table), length.out = max_steps)))
    table <- table[shown, , drop = FALSE]
    cat(sprintf("(%d of the steps shown)\n", length(shown)))
  }
  cat(sprintf("Share of units in each state, %%: mean [%s%%, %s%% quantiles]\n",
              format(100 * min(probs)), format(100 * max(probs))))
  print(noquote(table), right = TRUE)
  invisible(x)
}

#' @export
as.data.frame.mervak_replication_summary <- function(x, row.names = NULL,
                                                     optional = FALSE, ...) {
  attributes(x)[c("probs", "replications", "units")] <- NULL
  class(x) <- "data.frame"
  x
}

#' Plot occupancy across replications as bands
#'
#' Draws, for each state, the mean share of units across replications as a
#' line and the range between the lowest and the highest quantile of the
#' summary as a shaded band, with base graphics.
#'
#' @param x A summary made by [summary.mervak_replications()], or a result
#'   of [simulate_replications()] (summarised with `probs`).
#' @param probs For a result of [simulate_replications()]: the quantiles
#'   that bound the band.
#' @param labels Names of the states for the legend: a character vector in
#'   the order of the states, or named by state codes. By default the codes.
#' @param col Colours of the states, recycled. By default the colours of the
#'   current palette.
#' @param alpha Opacity of the bands, between 0 and 1.
#' @param xlab,ylab,main Axis labels and title.
#' @param legend Where to put the legend (a keyword of
#'   [graphics::legend()]), or `NULL` for none.
#' @param ... Further arguments to [graphics::plot()], which sets up the
#'   axes.
#' @returns `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' runs <- simulate_replications(rep(1L, 500), steps = 25, health_transitions,
#'                               replications = 8)
#' plot(runs)
#' plot(summary(runs, probs = c(0.25, 0.75)), col = c("darkgreen", "orange",
#'      "red", "black"), main = "Middle half of the replications")
plot.mervak_replication_summary <- function(x, labels = NULL, col = NULL,
                                            alpha = 0.25, xlab = "Step",
                                            ylab = "Share of units",
                                            main = "State occupancy across replications",
                                            legend = "topright", ...) {
  probs <- attr(x, "probs")
  steps <- unique(x$step)
  states <- unique(x$state)
  if (is.null(col)) col <- seq_len(max(1L, length(states)))
  col <- rep_len(col, length(states))
  low <- x[[quantile_name(min(probs))]]
  high <- x[[quantile_name(max(probs))]]
  graphics::plot(range(steps), c(0, 1), type = "n", xlab = xlab, ylab = ylab,
                 main = main, ...)
  for (i in seq_along(states)) {
    rows <- which(x$state %in% states[i])
    graphics::polygon(c(x$step[rows], rev(x$step[rows])),
                      c(low[rows], rev(high[rows])),
                      col = grDevices::adjustcolor(col[i], alpha.f = alpha),
                      border = NA)
    graphics::lines(x$step[rows], x$mean[rows], col = col[i], lwd = 2)
  }
  if (!is.null(legend) && length(states) > 0L) {
    graphics::legend(legend, legend = legend_labels(states, labels), col = col,
                     lwd = 2, bty = "n")
  }
  invisible(x)
}

#' @rdname plot.mervak_replication_summary
#' @export
plot.mervak_replications <- function(x, probs = c(0.025, 0.975), ...) {
  graphics::plot(summary(x, probs = probs), ...)
  invisible(x)
}
