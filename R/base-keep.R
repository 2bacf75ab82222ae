# The words of `keep`, one vocabulary for every runner: "trajectories",
# "clocks", "occupancy", "transitions" and "outcomes" (the pieces a run can
# keep, as run_setup() names them). Each runner keeps some of them always
# and others on request; a word it cannot keep is refused with the words it
# can.
read_keep <- function(keep, can, runner) {
  words <- is.character(keep) && length(keep) > 0L && !anyNA(keep)
  if (!words || !all(keep %in% can)) {
    other <- if (words) setdiff(keep, can)
    stop(sprintf("`keep` must name what %s can keep: %s%s.", runner, quoted(can),
                 if (length(other) > 0L) sprintf(" (not %s)", quoted(other)) else ""),
         call. = FALSE)
  }
  unique(keep)
}
