# The rows of one bench::mark() table as the cohort benchmarks print them:
# each expression's median and its ratio to the first row's, measured in
# the same run.
show <- function(title, marks) {
  medians <- as.numeric(marks$median)
  cat("\n", title, "\n", sep = "")
  print(data.frame(expression = as.character(marks$expression),
                   median = format(marks$median),
                   ratio_to_first = round(medians / medians[1], 3)),
        row.names = FALSE)
}
