# The extended Sick-Sicker model expanded by hand into tunnel states: S1 and
# S2 each once per time already spent sick (0 to `longest`, the last kept
# for longer), so that an ordinary Markov model gives its exact outcomes.
# Codes: 1 = H, then S1 at time d = 2 + d, S2 at time d = 3 + longest + d,
# and D last, so that every row lists its weights in the order of the
# four-state model's columns (H, S1, S2, D). The death rates of S1 and S2
# grow by 0.2 per cycle spent sick; the treated S1 utility is
# 0.95 - 0.03 d (times the mean modifier 1).
tunnel_sick_sicker <- function(longest = 30L, p_hd = 0.005, p_hs1 = 0.15,
                               p_s1h = 0.5, p_s1s2 = 0.105, rr_s1 = 3,
                               rr_s2 = 10) {
  r_hd <- -log(1 - p_hd)
  d <- 0:longest
  s1 <- 2L + d
  s2 <- 3L + longest + d
  dead <- 4L + 2L * longest
  later <- pmin(d + 1L, longest) + 1L  # position of the next time sick
  n <- dead
  p <- matrix(0, n, n, dimnames = list(1:n, 1:n))
  p[1, c(1, s1[1], dead)] <- c(1 - p_hs1 - p_hd, p_hs1, p_hd)
  p[dead, dead] <- 1
  p_s1d <- 1 - exp(-rr_s1 * r_hd * (1 + 0.2 * d))
  p_s2d <- 1 - exp(-rr_s2 * r_hd * (1 + 0.2 * d))
  for (k in seq_along(d)) {
    p[s1[k], 1] <- p_s1h
    p[s1[k], s1[later[k]]] <- 1 - p_s1h - p_s1s2 - p_s1d[k]
    p[s1[k], s2[later[k]]] <- p_s1s2
    p[s1[k], dead] <- p_s1d[k]
    p[s2[k], s2[later[k]]] <- 1 - p_s2d[k]
    p[s2[k], dead] <- p_s2d[k]
  }
  values <- function(cost_h, cost_s1, cost_s2, qaly_h, qaly_s1, qaly_s2) {
    cost <- stats::setNames(c(cost_h, rep(cost_s1, length(d)), rep(cost_s2, length(d))),
                            c(1L, s1, s2))
    qaly <- stats::setNames(c(qaly_h, qaly_s1, rep(qaly_s2, length(d))), c(1L, s1, s2))
    list(cost = cost, qaly = qaly)
  }
  list(
    usual = strategy(p, values(2000, 4000, 15000, 1, rep(0.75, length(d)), 0.5)),
    treatment = strategy(p, values(2000, 16000, 27000, 1, 0.95 - 0.03 * d, 0.5))
  )
}

# The four states of a tunnel code: H = 1, S1 = 2, S2 = 3, D = 4.
tunnel_state <- function(codes, longest = 30L) {
  as.integer(cut(codes, c(0, 1, 2 + longest, 3 + 2 * longest, Inf)))
}

# The extended model's matrices by time sick, d = 0 to `longest`, with
# codes H = 1, S1 = 2, S2 = 3, D = 4.
extended_matrices <- function(longest = 30L, p_hd = 0.005, rr_s1 = 3, rr_s2 = 10) {
  base <- sick_sicker()$usual$transition_matrix
  r_hd <- -log(1 - p_hd)
  lapply(0:longest, function(d) {
    m <- base
    m[2, 4] <- 1 - exp(-rr_s1 * r_hd * (1 + 0.2 * d))
    m[3, 4] <- 1 - exp(-rr_s2 * r_hd * (1 + 0.2 * d))
    m[2, 2] <- 1 - sum(m[2, -2])
    m[3, 3] <- 1 - sum(m[3, -3])
    m
  })
}

# The extended model with time in state: matrices and the treated S1
# utility by time sick, the utility multiplied per person by the covariate X.
extended_strategies <- function(longest = 30L) {
  matrices <- by_duration(extended_matrices(longest))
  base <- sick_sicker()
  treated_qaly <- by_duration(lapply(0:longest, function(d) {
    c("1" = 1, "2" = 0.95 - 0.03 * d, "3" = 0.5)
  }))
  list(
    usual = strategy(matrices, values = base$usual$values),
    treatment = strategy(matrices,
                         values = list(cost = base$treatment$values$cost, qaly = treated_qaly),
                         value_multipliers = list(qaly = c("2" = "X")))
  )
}
