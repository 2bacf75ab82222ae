# The frontier against dampack's incremental analysis (run by hand where
# dampack is installed, not a test: the package is not among mervak's
# dependencies):
#   Rscript bench/frontier-dampack.R [tables]
# Random tables of 2 to 8 strategies with costs and effects drawn
# uniformly (no ties): icer_frontier() must mark every strategy as
# dampack::calculate_icers() does (frontier "ND", dominated "D",
# extendedly dominated "ED") and give the same ICERs along the frontier.
# Stops at the first table where they differ; prints the count otherwise.
suppressPackageStartupMessages(library(mervak))
if (!requireNamespace("dampack", quietly = TRUE)) {
  stop("This comparison needs the dampack package.", call. = FALSE)
}
args <- commandArgs(trailingOnly = TRUE)
tables <- if (length(args) >= 1L) as.integer(args[1]) else 1000L
set.seed(34)
codes <- c(frontier = "ND", dominated = "D", "extendedly dominated" = "ED")
for (trial in seq_len(tables)) {
  n <- sample(2:8, 1)
  names <- paste0("s", seq_len(n))
  cost <- runif(n, 0, 1e5)
  effect <- runif(n, 0, 5)
  ours <- icer_frontier(cost, effect, names)
  theirs <- dampack::calculate_icers(cost, effect, names)
  theirs <- theirs[match(ours$strategy, theirs$Strategy), ]
  same <- identical(unname(codes[ours$status]), as.character(theirs$Status)) &&
    isTRUE(all.equal(ours$icer, as.numeric(theirs$ICER)))
  if (!same) {
    print(ours)
    print(theirs)
    stop(sprintf("Table %d differs from dampack's analysis.", trial), call. = FALSE)
  }
}
cat(sprintf("%d random tables: every status and ICER as dampack::calculate_icers() gives them.\n",
            tables))
