# Benchmark of replications on 1 and 2 workers (run by hand, not a test):
#   Rscript bench/replications.R [units] [steps] [replications] [repeats]
# with mervak, future and future.apply installed. Defaults: 10^6 units,
# 100 steps, 4 replications, each setting timed twice (the faster run is
# reported). Only occupancy is kept, as a study of this size would.
#
# Times whole simulate_replications() calls (wall clock) in this session
# without future (the sequential path), and on clusters of 1 and 2 background
# R sessions started beforehand and warmed up (mervak loaded), so that
# worker start-up is not counted. Memory per worker is the peak resident set
# (VmHWM in /proc, Linux only) of each worker process over the whole
# benchmark, next to its size after warm-up. The results of all settings are
# compared: they must be identical. On a machine shared with other work the
# wall-clock speed-up says little, so the CPU seconds that the session and
# each worker spent on the timed runs (user + system, from proc.time() in
# each process) are shown too: with the work split evenly, the wall time on
# w free cores would be about the largest worker's share.
library(mervak)

args <- as.numeric(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[i] else default
units <- setting(1, 1e6)
steps <- setting(2, 100)
replications <- setting(3, 4)
repeats <- setting(4, 2)

peak_rss_mb <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  line <- grep("^VmHWM:", status, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

start <- rep_len(1:4, units)
run <- function() {
  simulate_replications(start, steps, health_transitions, replications,
                        seed = 1)
}
time_runs <- function() {
  times <- vapply(seq_len(repeats), function(i) {
    gc()
    system.time(result <<- run())[["elapsed"]]
  }, numeric(1))
  min(times)
}
cpu_seconds <- function() sum(proc.time()[c("user.self", "sys.self")])
worker_cpu_seconds <- function(cluster) {
  unlist(parallel::clusterEvalQ(cluster, sum(proc.time()[c("user.self", "sys.self")])))
}

cat(sprintf("%s units x %d steps x %d replications, occupancy kept; %d cores; load average %s\n",
            format(units, big.mark = ",", scientific = FALSE), steps, replications,
            parallel::detectCores(), load_average()))

results <- list()
timings <- data.frame(setting = character(), seconds = numeric(),
                      speed_up = numeric(), cpu_seconds_per_run = character(),
                      worker_mb_after_warm_up = character(),
                      worker_peak_mb = character())

options(mervak.use_future = FALSE)
result <- NULL
cpu <- cpu_seconds()
seconds <- time_runs()
cpu <- (cpu_seconds() - cpu) / repeats
results$session <- result
timings[1, ] <- list("this session, no future", seconds, 1,
                     sprintf("%.1f", cpu), "-", sprintf("%.0f (this session)", peak_rss_mb(Sys.getpid())))
options(mervak.use_future = TRUE)

for (workers in 1:2) {
  cluster <- parallelly::makeClusterPSOCK(workers)
  pids <- unlist(parallel::clusterEvalQ(cluster, Sys.getpid()))
  future::plan(future::cluster, workers = cluster)
  # Warm-up: loads mervak on every worker.
  simulate_replications(start[1:100], 1, health_transitions, 2 * workers,
                        seed = 2)
  warm <- vapply(pids, peak_rss_mb, numeric(1))
  cpu <- worker_cpu_seconds(cluster)
  session_cpu <- cpu_seconds()
  seconds <- time_runs()
  session_cpu <- (cpu_seconds() - session_cpu) / repeats
  cpu <- (worker_cpu_seconds(cluster) - cpu) / repeats
  peak <- vapply(pids, peak_rss_mb, numeric(1))
  results[[sprintf("workers_%d", workers)]] <- result
  timings[nrow(timings) + 1, ] <- list(
    sprintf("%d worker%s (PSOCK)", workers, if (workers > 1) "s" else ""),
    seconds, timings$seconds[1] / seconds,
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
cat(sprintf("Load average after: %s\n", load_average()))
