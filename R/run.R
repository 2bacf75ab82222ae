# The run: a setup (see model_setup()) sent to compiled code, in one call
# for a closed population (run-closed.R), entry cohort by entry cohort for
# an open one (run-entry.R). Every runner goes through run_setup(); what it
# keeps is chosen by `keep`.

# Runs `setup` as run_closed_setup() does; a setup with units that enter
# later runs cohort by cohort (see run_open_setup()) and gives the same
# results for the whole population.
run_setup <- function(setup, keep, first_step = 0L) {
  stopifnot(all(keep %in% run_sinks))
  cohorts <- entry_cohorts(setup)
  if (!is.null(cohorts)) return(run_open_setup(setup, keep, first_step, cohorts))
  run_closed_setup(setup, keep, first_step)
}

# One pass of the simulation loop over the units of `setup`, all strategies
# in lockstep with one uniform number per unit and step: per strategy its
# totals, mean values by step, occupancy and transition counts, and with
# `keep_trajectories` its trajectories. With `counts = FALSE` the run counts
# neither the occupancy nor the transitions, and gives NULL for both: for a
# caller that keeps only totals and mean values (the outcome sink counts the
# units by state its sums need, the same numbers).
outcome_pass <- function(setup, keep_trajectories, counts = TRUE) {
  keep <- c("outcomes", if (counts) c("occupancy", "transitions"),
            if (keep_trajectories) "trajectories")
  kept <- run_setup(setup, keep)$strategies
  n_s <- length(setup$states)
  lapply(kept, function(k) {
    colnames(k$totals) <- setup$outcomes
    list(totals = k$totals,
         state_values = k$state_sums / setup$units,
         transition_values = k$transition_sums / setup$units,
         occupancy = if (counts) matrix(as.numeric(k$occupancy), n_s),
         transitions = if (counts) array(as.numeric(k$transitions), c(n_s, n_s, setup$steps)),
         trajectories = k$trajectories)
  })
}
