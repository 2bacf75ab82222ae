# The Sick-Sicker microsimulation written in vectorised R, as the DARTH
# group's tutorial describes it (Krijkamp et al., Medical Decision Making,
# 2018): the people's states in a matrix of cycles, each cycle every
# person's row of transition probabilities, one uniform number per person,
# and the next state the first column whose running sum of probabilities
# reaches that number; costs and QALYs of each state, discounted, added up
# per person; each strategy run on its own from the same seed. Written here
# from that description, as the baseline of the study benchmark.
#
# `strategies` is a list of strategies as sick_sicker() gives them: a
# transition matrix with integer state codes, and values of cost and qaly by
# state code (states without a value are worth 0). The start is state 1.
# Returns the mean discounted cost and QALY per person of each strategy.
# This version is streamlined: states as integer positions, the running
# sums of all rows at once as a matrix product, values looked up after the
# loop.
r_sick_sicker_study <- function(strategies, people, cycles, discount, seed) {
  weights <- 1 / (1 + discount)^(0:cycles)
  totals <- lapply(strategies, function(strategy) {
    set.seed(seed)
    m <- strategy$transition_matrix
    states <- as.integer(rownames(m))
    k <- length(states)
    value_of <- function(values) {
      v <- numeric(k)
      v[match(as.integer(names(values)), states)] <- values
      v
    }
    cost_of <- value_of(strategy$values$cost)
    qaly_of <- value_of(strategy$values$qaly)
    # Running sums of a row are its product with an upper triangle of ones.
    running <- upper.tri(diag(k), diag = TRUE) * 1
    trace <- matrix(0L, people, cycles + 1L)
    trace[, 1] <- match(1L, states)
    for (t in seq_len(cycles)) {
      sums <- m[trace[, t], , drop = FALSE] %*% running
      u <- stats::runif(people)
      trace[, t + 1L] <- pmin(1L + rowSums(sums < u), k)
    }
    costs <- matrix(cost_of[trace], people) %*% weights
    qalys <- matrix(qaly_of[trace], people) %*% weights
    c(cost = mean(costs), qaly = mean(qalys))
  })
  do.call(rbind, totals)
}

# The same study closer to the tutorial's own layout: states held as their
# labels (text) in a people x cycles matrix; at every cycle each person's
# row of probabilities filled by state into a states x people matrix, the
# running sums made by adding each state's row to the next, the next state
# the label of the first running sum that reaches the person's uniform
# number, and that cycle's costs and QALYs looked up by label; discounting
# as a product with the cycles' weights at the end.
r_sick_sicker_tutorial <- function(strategies, people, cycles, discount, seed) {
  weights <- 1 / (1 + discount)^(0:cycles)
  totals <- lapply(strategies, function(strategy) {
    set.seed(seed)
    m <- strategy$transition_matrix
    labels <- rownames(m)
    k <- length(labels)
    values_of <- function(now, values) {
      v <- numeric(length(now))
      for (label in names(values)) v[now == label] <- values[[label]]
      v
    }
    probabilities <- function(now) {
      p <- matrix(NA_real_, k, length(now))
      for (label in labels) p[, now == label] <- m[label, ]
      p
    }
    next_states <- function(p) {
      for (i in seq_len(k)[-1L]) p[i, ] <- p[i, ] + p[i - 1L, ]
      u <- rep(stats::runif(ncol(p)), each = k)
      labels[pmin(1L + colSums(u > p), k)]
    }
    states <- matrix(NA_character_, people, cycles + 1L)
    costs <- qalys <- matrix(0, people, cycles + 1L)
    states[, 1] <- "1"
    costs[, 1] <- values_of(states[, 1], strategy$values$cost)
    qalys[, 1] <- values_of(states[, 1], strategy$values$qaly)
    for (t in seq_len(cycles)) {
      states[, t + 1L] <- next_states(probabilities(states[, t]))
      costs[, t + 1L] <- values_of(states[, t + 1L], strategy$values$cost)
      qalys[, t + 1L] <- values_of(states[, t + 1L], strategy$values$qaly)
    }
    c(cost = mean(costs %*% weights), qaly = mean(qalys %*% weights))
  })
  do.call(rbind, totals)
}
