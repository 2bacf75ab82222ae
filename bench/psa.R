# Benchmark of a probabilistic sensitivity analysis on 1 and 2 workers (run
# by hand, not a test):
#   Rscript bench/psa.R [sets] [units] [steps]
# with mervak, future and future.apply installed. Defaults: 1,000 parameter
# sets x 10,000 units x 30 steps of the two Sick-Sicker strategies, which
# takes long: try `Rscript bench/psa.R 50 10000 30` (1/20 of the sets) first.
#
# Times one whole simulate_psa() call (wall clock) in this session without
# future (the sequential path), and on clusters of 1 and 2 background R
# sessions started beforehand and warmed up (mervak loaded), so that worker
# start-up is not counted. Memory per worker is the peak resident set (VmHWM
# in /proc, Linux only) of each worker process over the run, next to its size
# after warm-up: it should not grow with the number of sets. The results of
# all settings are compared: they must be identical. On a machine shared
# with other work the wall-clock speed-up says little, so the CPU seconds
# each process spent are shown too.
library(mervak)

args <- as.numeric(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[i] else default
n_sets <- setting(1, 1000)
units <- setting(2, 10000)
steps <- setting(3, 30)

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

parameters <- draw_parameter_sets(n_sets, list(
  p_hs1 = beta_dist(30, 170),
  p_s1h = beta_dist(60, 60),
  c_trt = gamma_dist(mean = 12000, sd = 1000),
  u_trt = beta_dist(mean = 0.95, sd = 0.02)
), seed = 1)
model <- function(p) do.call(sick_sicker, p)
start <- rep(1L, units)
run <- function(sets = NULL) {
  simulate_psa(parameters, model, start, steps, discount = 0.03, sets = sets,
               seed = 1)
}

cat(sprintf("%s sets x %s units x %d steps x 2 strategies; %d cores; load average %s\n",
            format(n_sets, big.mark = ","), format(units, big.mark = ","), steps,
            parallel::detectCores(), load_average()))

results <- list()
timings <- data.frame(setting = character(), seconds = numeric(),
                      speed_up = numeric(), cpu_seconds = character(),
                      worker_mb_after_warm_up = character(),
                      worker_peak_mb = character())

options(mervak.use_future = FALSE)
cpu <- cpu_seconds()
seconds <- system.time(results$session <- run())[["elapsed"]]
timings[1, ] <- list("this session, no future", seconds, 1,
                     sprintf("%.1f", cpu_seconds() - cpu), "-",
                     sprintf("%.0f (this session)", peak_rss_mb(Sys.getpid())))
options(mervak.use_future = TRUE)

for (workers in 1:2) {
  cluster <- parallelly::makeClusterPSOCK(workers)
  pids <- unlist(parallel::clusterEvalQ(cluster, Sys.getpid()))
  future::plan(future::cluster, workers = cluster)
  invisible(run(sets = seq_len(min(n_sets, 2 * workers))))  # warm-up
  warm <- vapply(pids, peak_rss_mb, numeric(1))
  cpu <- worker_cpu_seconds(cluster)
  session_cpu <- cpu_seconds()
  seconds <- system.time(result <- run())[["elapsed"]]
  session_cpu <- cpu_seconds() - session_cpu
  cpu <- worker_cpu_seconds(cluster) - cpu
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
cat(sprintf("Result object: %.1f MB\n",
            as.numeric(utils::object.size(results$session)) / 2^20))
cat(sprintf("Load average after: %s\n", load_average()))
