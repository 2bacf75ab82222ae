# Builds data/health_transitions.rda. Run from the package root.
health_transitions <- matrix(
  c(0.85, 0.10, 0.04, 0.01,
    0.30, 0.50, 0.15, 0.05,
    0.05, 0.20, 0.55, 0.20,
    0.00, 0.00, 0.00, 1.00),
  nrow = 4, byrow = TRUE,
  dimnames = list(from = c("1", "2", "3", "4"), to = c("1", "2", "3", "4"))
)
save(health_transitions, file = "data/health_transitions.rda", compress = "bzip2", version = 2)
