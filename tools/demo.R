# A small simulation on the built-in health-state matrix.
library(mervak)
set.seed(2026)
states <- rep(1L, 1000)
for (year in 1:20) {
  for (unit in seq_along(states)) {
    states[unit] <- draw_next_state(c(0, states[unit]), health_transitions)
  }
}
cat("States of 1000 units after 20 yearly steps, all starting healthy (1):\n")
print(table(state = states))
