# The result of simulate_replications() without strategies (class
# mervak_replications): print and data frame methods; its summary and plots
# are in result-replication-summary.R.

# The elements every method of a replications result reads.
is_replications <- function(x) {
  is.list(x) && all(c("replications", "occupancy", "units", "steps") %in% names(x))
}

#' @export
print.mervak_replications <- function(x, ...) {
  if (!is_replications(x)) {
    print(unclass(x), ...)
    return(invisible(x))
  }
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
  if (!is_replications(x)) {
    stop("`x` must be a whole result of `simulate_replications()`.", call. = FALSE)
  }
  parts <- Map(function(k, occupancy) {
    occupancy <- as.data.frame(occupancy)
    cbind(replication = rep.int(k, nrow(occupancy)), occupancy)
  }, x$replications, x$occupancy)
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}
