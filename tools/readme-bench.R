# Rewrites the benchmark table of README.md from bench/results.md: the lines
# between the markers <!-- bench:start --> and <!-- bench:end --> become the
# contents of bench/results.md. Run from the package root, by bench/run.R
# after each run or by hand: Rscript tools/readme-bench.R
local({
  readme <- readLines("README.md", encoding = "UTF-8")
  start <- grep("^<!-- bench:start -->$", readme)
  end <- grep("^<!-- bench:end -->$", readme)
  if (length(start) != 1L || length(end) != 1L || end < start) {
    stop("README.md needs one <!-- bench:start --> line and one <!-- bench:end --> line after it.",
         call. = FALSE)
  }
  results <- readLines(file.path("bench", "results.md"), encoding = "UTF-8")
  writeLines(c(readme[seq_len(start)], "", results, "", readme[end:length(readme)]),
             "README.md", useBytes = TRUE)
})
