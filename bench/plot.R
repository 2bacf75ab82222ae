# Draws bench/results.png from the benchmark table: one bar per figure, its
# ratio to the first expression of its group, on a log scale. bench/run.R
# sources this file and draws the figure after each run; run by hand from
# the package root (Rscript bench/plot.R), it draws the figure again from
# bench/results.md.
plot_results <- function(table, file = file.path("bench", "results.png")) {
  labels <- paste(table$group, table$expression, sep = ": ")
  shown <- !is.na(table$ratio)
  # Wide enough for the longest label, whose width sets the left margin.
  grDevices::png(file, width = 400 + 5 * max(nchar(labels[shown])),
                 height = 60 + 22 * nrow(table))
  on.exit(grDevices::dev.off())
  label_inches <- max(graphics::strwidth(labels[shown], units = "inches", cex = 0.7))
  graphics::par(mai = c(0.8, label_inches + 0.4, 0.4, 0.2))
  graphics::barplot(rev(table$ratio[shown]), names.arg = rev(labels[shown]), horiz = TRUE,
                    las = 1, cex.names = 0.7, log = "x",
                    xlab = "median, ratio to the first expression of its group",
                    main = "mervak benchmarks")
  graphics::abline(v = 1, lty = 2)
  invisible(file)
}

# The rows of bench/results.md as the table plot_results() takes.
read_results <- function(file = file.path("bench", "results.md")) {
  rows <- grep("^\\| ", readLines(file, encoding = "UTF-8"), value = TRUE)[-1L]
  cells <- lapply(strsplit(sub("^\\| (.*) \\|$", "\\1", rows), " | ", fixed = TRUE), trimws)
  data.frame(
    group = vapply(cells, `[`, "", 1L),
    expression = vapply(cells, `[`, "", 2L),
    ratio = suppressWarnings(as.numeric(vapply(cells, `[`, "", 4L))),
    stringsAsFactors = FALSE
  )
}

if (sys.nframe() == 0L) plot_results(read_results())
