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
  saved <- save_rng()
  on.exit(restore_rng(saved), add = TRUE)
  tasks <- replication_tasks(base_seed, which, setup$units)
  results <- run_tasks(tasks, run_outcome_chunk, setup = setup)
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
  ), class = "mervak_outcome_replications")
}

run_outcome_chunk <- function(task, setup, progress) {
  units <- if (task$last >= task$first) task$first:task$last else integer()
  chunk <- chunk_setup(setup, units)
  saved <- save_rng()
  assign(".Random.seed", task$seed, envir = globalenv())
  results <- tryCatch(outcome_pass(chunk, FALSE), finally = restore_rng(saved))
  progress(sprintf("replication %d, units %d to %d",
                   task$replication, task$first, task$last))
  chunk_moments(chunk, results, length(setup$states))
}

# What a chunk adds to its replication: the number of units; per strategy
# and outcome the mean total and the centred sum of squares, the same for
# the paired differences of every two strategies; sums by step and counts
# over all states of the run.
chunk_moments <- function(chunk, results, state_count) {
  n_k <- length(results)
  n_o <- length(chunk$outcomes)
  mean <- m2 <- array(0, c(n_k, n_o))
  difference_mean <- difference_m2 <- array(0, c(n_k, n_k, n_o))
  centred <- function(x) {
    centre <- colMeans(x)
    list(mean = centre, m2 = colSums(sweep(x, 2, centre)^2))
  }
  for (k in seq_len(n_k)) {
    if (chunk$units == 0L) next
    moments <- centred(results[[k]]$totals)
    mean[k, ] <- moments$mean
    m2[k, ] <- moments$m2
    for (r in seq_len(n_k)) {
      moments <- centred(results[[k]]$totals - results[[r]]$totals)
      difference_mean[k, r, ] <- moments$mean
      difference_m2[k, r, ] <- moments$m2
    }
  }
  at <- chunk$positions
  steps <- chunk$steps
  occupancy <- array(0, c(state_count, steps + 1L, n_k))
  transitions <- array(0, c(state_count, state_count, steps, n_k))
  for (k in seq_len(n_k)) {
    occupancy[at, , k] <- results[[k]]$occupancy
    transitions[at, at, , k] <- results[[k]]$transitions
  }
  gather <- function(element) {
    array(unlist(lapply(results, function(r) r[[element]] * chunk$units)),
          c(steps + 1L, n_o, n_k))
  }
  list(n = chunk$units, mean = mean, m2 = m2, difference_mean = difference_mean,
       difference_m2 = difference_m2, state_sums = gather("state_values"),
       transition_sums = gather("transition_values"), occupancy = occupancy,
       transitions = transitions)
}

# The moments of two chunks together (the pairwise update of Chan, Golub and
# LeVeque); sums and counts add.
add_moments <- function(a, b) {
  n <- a$n + b$n
  if (a$n == 0L || b$n == 0L) {
    merged <- if (a$n == 0L) b else a
  } else {
    merged <- a
    for (pair in list(c("mean", "m2"), c("difference_mean", "difference_m2"))) {
      delta <- b[[pair[1]]] - a[[pair[1]]]
      merged[[pair[1]]] <- a[[pair[1]]] + delta * b$n / n
      merged[[pair[2]]] <- a[[pair[2]]] + b[[pair[2]]] + delta^2 * a$n * b$n / n
    }
  }
  for (sum in c("state_sums", "transition_sums", "occupancy", "transitions")) {
    merged[[sum]] <- a[[sum]] + b[[sum]]
  }
  merged$n <- n
  merged
}

# One replication's outcomes as a simulate_outcomes() result without the
# per-unit totals.
replication_outcomes <- function(setup, moments) {
  units <- setup$units
  results <- lapply(seq_along(setup$strategies), function(k) {
    list(mean = moments$mean[k, ],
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

#' @export
print.mervak_outcome_replications <- function(x, ...) {
  cat(sprintf("<mervak outcome replications: %d replication%s of %s units over %d steps>\n",
              length(x$replications), if (length(x$replications) == 1L) "" else "s",
              format(x$units, big.mark = ","), x$steps))
  cat(sprintf("Strategies: %s; outcomes: %s\n", paste(x$strategies, collapse = ", "),
              paste(x$outcomes, collapse = ", ")))
  cat("Mean discounted total per unit, across replications (mean, sd):\n")
  across <- summary(x, cost = NULL)$across
  one_by_one <- function(x, digits) {
    vapply(x, format, character(1), digits = digits, big.mark = ",")
  }
  across$mean <- one_by_one(across$mean, 4)
  across$sd <- one_by_one(across$sd, 2)
  print(across, row.names = FALSE)
  invisible(x)
}

#' Outcomes across replications
#'
#' Summarises the outcomes of [simulate_replications()] run with strategies:
#' every replication's [summary.mervak_outcomes()] tables, one below the
#' other with a `replication` column, and, across replications, the mean
#' and the standard deviation of each strategy's mean total and of each
#' increment.
#'
#' @param object A result of [simulate_replications()] with strategies.
#' @inheritParams summary.mervak_outcomes
#' @returns A list with the data frames `outcomes`, `increments` and `icer`
#'   (every replication) and `across` (one row per strategy and outcome,
#'   and one per increment, with `mean` and `sd` across replications).
#' @export
summary.mervak_outcome_replications <- function(object, reference = NULL,
                                                cost = "cost", effect = "qaly",
                                                ...) {
  defaults <- missing(cost) && missing(effect)
  per_run <- lapply(object$runs, function(run) {
    if (defaults) summary(run, reference = reference)
    else summary(run, reference = reference, cost = cost, effect = effect)
  })
  stack <- function(part) {
    tables <- Map(function(k, s) {
      if (is.null(s[[part]]) || nrow(s[[part]]) == 0L) return(NULL)
      cbind(replication = k, s[[part]])
    }, object$replications, per_run)
    out <- do.call(rbind, tables)
    rownames(out) <- NULL
    out
  }
  outcomes <- stack("outcomes")
  increments <- stack("increments")
  across <- function(table, value, what) {
    if (is.null(table)) return(NULL)
    # One whole number per pair of strategy and outcome: names are never
    # pasted together, so no two pairs can share a key.
    strategies <- unique(table$strategy)
    key <- match(table$strategy, strategies) +
      length(strategies) * (match(table$outcome, unique(table$outcome)) - 1L)
    first <- !duplicated(key)
    data.frame(what = what,
               strategy = table$strategy[first], outcome = table$outcome[first],
               mean = as.vector(tapply(table[[value]], key, mean)[as.character(key[first])]),
               sd = as.vector(tapply(table[[value]], key, stats::sd)[as.character(key[first])]),
               stringsAsFactors = FALSE)
  }
  list(outcomes = outcomes, increments = increments, icer = stack("icer"),
       across = rbind(across(outcomes, "mean", "mean"),
                      across(increments, "difference", "increment")))
}

#' @export
as.data.frame.mervak_outcome_replications <- function(x, row.names = NULL,
                                                      optional = FALSE, ...,
                                                      what = c("by_step", "occupancy",
                                                               "transitions")) {
  what <- match.arg(what)
  tables <- Map(function(k, run) {
    cbind(replication = k, as.data.frame(run, what = what))
  }, x$replications, x$runs)
  out <- do.call(rbind, tables)
  rownames(out) <- NULL
  out
}
