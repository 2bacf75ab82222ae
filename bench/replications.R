# Benchmark of replications on 1 and 2 workers (run by hand, not a test):
#   Rscript bench/replications.R [units] [steps] [replications] [repeats]
# with mervak and future installed
# (bash bench/install.sh installs them). Defaults: 10^6 units,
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

source(file.path("bench", "workers.R"))
units <- setting(1, 1e6)
steps <- setting(2, 100)
replications <- setting(3, 4)
repeats <- setting(4, 2)

start <- rep_len(1:4, units)
run <- function() {
  simulate_replications(start, steps, health_transitions, replications,
                        seed = 1)
}
# The fastest of `repeats` runs.
time_runs <- function() {
  result <- NULL
  times <- vapply(seq_len(repeats), function(i) {
    gc()
    system.time(result <<- run())[["elapsed"]]
  }, numeric(1))
  list(result = result, seconds = min(times), runs = repeats)
}

cat(sprintf("%s units x %d steps x %d replications, occupancy kept; %d cores; load average %s\n",
            format(units, big.mark = ",", scientific = FALSE), steps, replications,
            parallel::detectCores(), load_average()))

compare_workers(
  timed = time_runs,
  warm_up = function(workers) {
    # Warm-up: loads mervak on every worker.
    simulate_replications(start[1:100], 1, health_transitions, 2 * workers,
                          seed = 2)
  }
)
cat(sprintf("Load average after: %s\n", load_average()))
