# Benchmark of a probabilistic sensitivity analysis on 1 and 2 workers (run
# by hand, not a test):
#   Rscript bench/psa.R [sets] [units] [steps]
# with mervak and future installed
# (bash bench/install.sh installs them). Defaults: 1,000 parameter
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

source(file.path("bench", "workers.R"))
n_sets <- setting(1, 1000)
units <- setting(2, 10000)
steps <- setting(3, 30)

source(file.path("bench", "sick-sicker-sets.R"))
parameters <- sick_sicker_sets(n_sets)
model <- sick_sicker_model
start <- rep(1L, units)
run <- function(sets = NULL) {
  simulate_psa(parameters, model, start, steps, discount = 0.03, which = sets,
               seed = 1)
}

cat(sprintf("%s sets x %s units x %d steps x 2 strategies; %d cores; load average %s\n",
            format(n_sets, big.mark = ","), format(units, big.mark = ","), steps,
            parallel::detectCores(), load_average()))

results <- compare_workers(
  timed = function() {
    seconds <- system.time(result <- run())[["elapsed"]]
    list(result = result, seconds = seconds, runs = 1)
  },
  warm_up = function(workers) invisible(run(sets = seq_len(min(n_sets, 2 * workers))))
)
cat(sprintf("Result object: %.1f MB\n",
            as.numeric(utils::object.size(results$session)) / 2^20))
cat(sprintf("Load average after: %s\n", load_average()))
