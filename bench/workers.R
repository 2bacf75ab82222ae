# What bench/replications.R and bench/psa.R share: their settings from the
# command line, the memory and CPU readings of this session and of the
# workers, and the comparison of one job in this session without future and
# on warmed-up clusters of 1 and 2 background R sessions.

args <- as.numeric(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[i] else default

# Peak resident set of a process (VmHWM in /proc, Linux only), in MB.
peak_rss_mb <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  line <- grep("^VmHWM:", status, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

cpu_seconds <- function() sum(proc.time()[c("user.self", "sys.self")])
worker_cpu_seconds <- function(cluster) {
  unlist(parallel::clusterEvalQ(cluster, sum(proc.time()[c("user.self", "sys.self")])))
}

# Runs `timed()` in this session without future, then on PSOCK clusters of 1
# and 2 workers after `warm_up(workers)` has loaded mervak on them. `timed()`
# returns list(result, seconds, runs): the job's result, its wall time and
# the number of runs that time and the CPU seconds are shared over. Prints
# the table and whether every setting gave the same result; returns the
# results by setting.
compare_workers <- function(timed, warm_up) {
  results <- list()
  timings <- data.frame(setting = character(), seconds = numeric(),
                        speed_up = numeric(), cpu_seconds_per_run = character(),
                        worker_mb_after_warm_up = character(),
                        worker_peak_mb = character())
  options(mervak.use_future = FALSE)
  cpu <- cpu_seconds()
  job <- timed()
  results$session <- job$result
  timings[1, ] <- list("this session, no future", job$seconds, 1,
                       sprintf("%.1f", (cpu_seconds() - cpu) / job$runs), "-",
                       sprintf("%.0f (this session)", peak_rss_mb(Sys.getpid())))
  options(mervak.use_future = TRUE)
  for (workers in 1:2) {
    cluster <- parallelly::makeClusterPSOCK(workers)
    pids <- unlist(parallel::clusterEvalQ(cluster, Sys.getpid()))
    future::plan(future::cluster, workers = cluster)
    warm_up(workers)
    warm <- vapply(pids, peak_rss_mb, numeric(1))
    cpu <- worker_cpu_seconds(cluster)
    session_cpu <- cpu_seconds()
    job <- timed()
    session_cpu <- (cpu_seconds() - session_cpu) / job$runs
    cpu <- (worker_cpu_seconds(cluster) - cpu) / job$runs
    peak <- vapply(pids, peak_rss_mb, numeric(1))
    results[[sprintf("workers_%d", workers)]] <- job$result
    timings[nrow(timings) + 1, ] <- list(
      sprintf("%d worker%s (PSOCK)", workers, if (workers > 1) "s" else ""),
      job$seconds, timings$seconds[1] / job$seconds,
      sprintf("%s (session %.1f)", paste(sprintf("%.1f", cpu), collapse = ", "),
              session_cpu),
      paste(sprintf("%.0f", warm), collapse = ", "),
      paste(sprintf("%.0f", peak), collapse = ", ")
    )
    future::plan(future::sequential)
    parallel::stopCluster(cluster)
  }
  timings$seconds <- round(timings$seconds, 2)
  timings$speed_up <- round(timings$speed_up, 2)
  print(timings, row.names = FALSE)
  cat(sprintf("Identical results in every setting: %s\n",
              all(vapply(results, identical, logical(1), results[[1]]))))
  invisible(results)
}
