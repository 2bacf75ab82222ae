# The extended Sick-Sicker model expanded by hand into tunnel states: S1 and
# S2 each once per time already spent sick (0 to `longest`, the last kept
# for longer), so that an ordinary Markov model gives its exact outcomes.
# Codes: 1 = H, 2 = D, then S1 at time d = 3 + d, S2 at time d =
# 4 + longest + d. The death rates of S1 and S2 grow by 0.2 per cycle spent
# sick; the treated S1 utility is 0.95 - 0.03 d (times the mean modifier 1).
tunnel_sick_sicker <- function(longest = 30L, p_hd = 0.005, p_hs1 = 0.15,
                               p_s1h = 0.5, p_s1s2 = 0.105, rr_s1 = 3,
                               rr_s2 = 10) {
  r_hd <- -log(1 - p_hd)
  d <- 0:longest
  s1 <- 3L + d
  s2 <- 4L + longest + d
  later <- pmin(d + 1L, longest) + 1L  # position of the next time sick
  n <- 2L + 2L * (longest + 1L)
  p <- matrix(0, n, n, dimnames = list(1:n, 1:n))
  p[1, c(1, 3, 2)] <- c(1 - p_hs1 - p_hd, p_hs1, p_hd)
  p[2, 2] <- 1
  p_s1d <- 1 - exp(-rr_s1 * r_hd * (1 + 0.2 * d))
  p_s2d <- 1 - exp(-rr_s2 * r_hd * (1 + 0.2 * d))
  for (k in seq_along(d)) {
    p[s1[k], 1] <- p_s1h
    p[s1[k], s1[later[k]]] <- 1 - p_s1h - p_s1s2 - p_s1d[k]
    p[s1[k], s2[later[k]]] <- p_s1s2
    p[s1[k], 2] <- p_s1d[k]
    p[s2[k], s2[later[k]]] <- 1 - p_s2d[k]
    p[s2[k], 2] <- p_s2d[k]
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
