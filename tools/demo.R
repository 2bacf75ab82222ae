# A population of 100,000 units over 50 steps on the built-in health
# transitions, in one call: prints the state occupancy and writes its plot.
#   Rscript tools/demo.R [file.png]
library(mervak)

png_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(png_file)) png_file <- "mervak-occupancy.png"

set.seed(2024)
check_transition_matrix(health_transitions)
start <- rep(1L, 100000)  # everybody healthy at the start
elapsed <- system.time(
  run <- simulate_trajectories(start, steps = 50, health_transitions)
)[["elapsed"]]
cat(sprintf("Simulated %s units over 50 steps in %.2f s.\n\n",
            format(nrow(run), big.mark = ","), elapsed))

occupancy <- state_occupancy(run)
print(occupancy, max_steps = 51)

grDevices::png(png_file, width = 900, height = 600, res = 110)
plot(occupancy,
     labels = c("1" = "healthy", "2" = "ill", "3" = "severely ill", "4" = "dead"),
     main = "100,000 units, yearly health transitions")
invisible(grDevices::dev.off())
cat(sprintf("\nOccupancy plot written to %s\n", normalizePath(png_file)))
