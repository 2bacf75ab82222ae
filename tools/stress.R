# Seeded hostile-input stress run of the native routines.
#
#   Rscript tools/stress.R [--calls=N] [--seed=S] [--torture]
#
# Every call goes to one entry of `routines` below (through the registered
# routine or through the exported R function) with arguments that are mostly
# well formed and partly replaced by hostile values: every R type, NaN, NA,
# infinities, signed zeros, huge values, empty and very long vectors,
# matrices with no rows or columns, codes with NA and duplicates, odd `n`,
# patch lists with every kind of name and element, objects whose as.list()
# method fails or returns something else than a list. A quarter of the calls
# run with options(warn = 2). For each call the run checks that
#   - R gets a result of the documented form, or an R error whose message is
#     on the allow-list below (the package's messages with the class that the
#     wrapper gives them, or R's own documented errors);
#   - every warning is on the allow-list, and the bounds warnings that a
#     short `values` must raise are there;
#   - the caller's objects are unchanged (their serialisation before and
#     after the call is the same);
#   - R's generator moved by a number of uniform numbers that the routine may
#     take (none for the patch lookups; at least one for a drawing call that
#     an options(warn = 2) bounds warning ended after a draw, which shows that
#     the random-number scope was closed on the error path).
# A crash ends the process, which the caller (tools/check-memory.sh) reports.
#
# --torture runs the representative calls of every entry (`torture` below:
# every result kind and every error path) and the first random calls once
# normally and once under gctorture(TRUE), and requires the same result,
# error, warnings and generator state.
#
# Memory checkers see a read past the end of a vector only when the read
# leaves the block that R allocated the vector in: R allocates vectors of
# more than 128 bytes one by one, but keeps smaller ones together in pages.
# So the generators also make long vectors (50 values, 40 columns, 30
# patches), and the short-`values` reads, which only small vectors can
# provoke, are checked through the bounds warnings that must replace them.
#
# The run is in three parts under tools/stress/: inputs.R (generators of
# arguments, hostile values, result checks), entries.R (one entry per
# routine, by name) and harness.R (allow-lists, judging a call, the runs).
#
# Adding a routine: add an entry to `routines` in entries.R, under its name,
# with
#   name      label used in the report;
#   call      function(args) calling the routine (`args` is a named list);
#   generate  function() giving a random, mostly well-formed argument list;
#   hostile   named list of functions, one per argument that should also
#             receive argument-specific hostile values (every argument also
#             receives the generic values of `hostile_values`);
#   check     function(value, args) giving NULL when `value` has the
#             documented form, or a text saying what is wrong;
#   draws     function(args, outcome) giving the numbers of uniform numbers
#             that the call may have taken (outcome$error is the error
#             message or NULL); 0 for a routine that draws nothing;
#   bounds    function(args) giving the bounds-warning messages that a
#             successful call must raise (character(0) when none);
#   torture   list of argument lists (an element `.warn` sets the warn
#             option for that case).
# A routine of the population helpers, for example, needs a generator for a
# population-shaped argument list and a check of its result; the generic
# hostile values, the allow-lists and the checks apply unchanged.

suppressPackageStartupMessages(library(mervak))

# ---- Options -----------------------------------------------------------------

option_value <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(paste0("^--", name, "(=|$)"), args, value = TRUE)
  if (length(hit) == 0) return(default)
  value <- sub(paste0("^--", name, "=?"), "", hit[[1]])
  if (is.logical(default)) return(TRUE)
  if (is.numeric(default)) return(as.numeric(value))
  value
}

n_calls <- option_value("calls", 2000)
seed <- option_value("seed", 20240611)
torture <- option_value("torture", FALSE)

# The parts of the run, next to this script (or where `stress_dir` says when
# the script is sourced).
if (!exists("stress_dir")) {
  arguments <- commandArgs()
  script <- sub("^--file=", "", grep("^--file=", arguments, value = TRUE))
  if (length(script) == 0L && "-f" %in% arguments) script <- arguments[match("-f", arguments) + 1L]
  stress_dir <- file.path(if (length(script)) dirname(script[1]) else "tools", "stress")
}
for (part in c("inputs.R", "entries.R", "harness.R")) source(file.path(stress_dir, part))

problems <- if (torture) torture_run() else stress_run()
if (length(problems)) {
  shown <- utils::head(problems, 20)
  cat(shown, sep = "\n")
  if (length(problems) > length(shown)) cat("... and", length(problems) - length(shown), "more\n")
  quit(status = 1)
}

