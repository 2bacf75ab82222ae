# Covers result-psa-economics.R, result-psa.R.
#
# A PSA result made from tables: sets x strategies for cost and qaly.
psa_from_tables <- function(cost, qaly, se = 0, parameters = NULL,
                            sets = seq_len(nrow(cost))) {
  strategies <- colnames(cost)
  mean <- array(c(cost, qaly), c(nrow(cost), ncol(cost), 2L),
                dimnames = list(NULL, strategies, c("cost", "qaly")))
  se <- array(se, dim(mean), dimnames(mean))
  if (is.null(parameters)) parameters <- data.frame(p = seq_len(nrow(cost)) / 10)
  mervak:::new_psa(sets, mean, se, parameters)
}

# Three sets, three strategies; at wtp 100 the net benefits (100 * qaly -
# cost) are, by set: a 100, b 115, c 115 (b and c tie) / a 100, b 80, c 140 /
# a 100, b 140, c 95.
small <- list(
  cost = cbind(a = c(0, 0, 0), b = c(10, 20, 10), c = c(35, 10, 30)),
  qaly = cbind(a = c(1, 1, 1), b = c(1.25, 1, 1.5), c = c(1.5, 1.5, 1.25))
)

test_that("the acceptability curve and EVPI equal a hand computation", {
  psa <- psa_from_tables(small$cost, small$qaly)
  curve <- ceac(psa, wtp = c(0, 100))
  expect_s3_class(curve, "mervak_ceac")
  expect_named(curve, c("wtp", "strategy", "probability", "frontier", "expected_loss"))
  expect_identical(curve$wtp, c(0, 0, 0, 100, 100, 100))
  expect_identical(curve$strategy, rep(c("a", "b", "c"), 2))
  # wtp 0: a is cheapest in every set. wtp 100: set 1 a tie of b and c,
  # set 2 c, set 3 b.
  expect_equal(curve$probability, c(1, 0, 0, 0, 1.5 / 3, 1.5 / 3))
  # The frontier (CEAF) is the strategy of highest mean net benefit, c at
  # wtp 100 though b and c are as often best; the expected loss of each is
  # the mean forgone against each set's best, the frontier's the EVPI.
  expect_identical(curve$frontier, c(TRUE, FALSE, FALSE, FALSE, FALSE, TRUE))
  expect_equal(curve$expected_loss, c(0, 40 / 3, 25, 95 / 3, 20, 15))

  value <- evpi(psa, wtp = c(0, 100))
  expect_s3_class(value, "mervak_evpi")
  # wtp 100: the mean of the best per set less the best mean (c's).
  nmb_mean <- c(a = 100, b = (115 + 80 + 140) / 3, c = (115 + 140 + 95) / 3)
  expect_equal(value$evpi, c(0, (115 + 140 + 140) / 3 - max(nmb_mean)))
  expect_equal(value$evpi[2], 15)
  expect_identical(value$best, c("a", "c"))

  # The same from plain tables, as as.data.frame(outcome = ) gives them or
  # as matrices.
  tables <- list(cost = as.data.frame(psa, outcome = "cost"),
                 effect = as.data.frame(psa, outcome = "qaly"))
  # The same numbers; only the PSA knows the name of its effect.
  expect_identical(ceac(tables, wtp = c(0, 100)), structure(curve, effect = NULL))
  expect_identical(evpi(list(cost = small$cost, effect = small$qaly),
                        wtp = c(0, 100)), structure(value, effect = NULL))
})

test_that("the acceptability curve sums to one and EVPI is never negative", {
  set.seed(3)
  cost <- cbind(x = rnorm(200, 1000, 300), y = rnorm(200, 1500, 300),
                z = rnorm(200, 1400, 500))
  qaly <- cbind(x = rnorm(200, 5, 0.2), y = rnorm(200, 5.05, 0.2),
                z = rnorm(200, 5.02, 0.3))
  psa <- psa_from_tables(cost, qaly)
  curve <- ceac(psa)
  totals <- tapply(curve$probability, curve$wtp, sum)
  expect_equal(as.vector(totals), rep(1, 51))
  value <- evpi(psa)
  expect_true(all(value$evpi >= -1e-9))
  expect_identical(value$wtp, unique(curve$wtp))
  # The default grid starts at 0 and reaches beyond twice the largest ratio.
  means <- colMeans(cost)
  effects <- colMeans(qaly)
  ratio <- abs((means["y"] - means["x"]) / (effects["y"] - effects["x"]))
  expect_identical(value$wtp[1], 0)
  expect_gte(max(value$wtp), 2 * ratio)
})

test_that("the wide table of an outcome has one row per set and one column per strategy", {
  psa <- psa_from_tables(small$cost, small$qaly, sets = c(4L, 7L, 9L),
                         parameters = data.frame(p = 1:3, q = c(0.5, 0.2, 0.1)))
  cost <- as.data.frame(psa, outcome = "cost")
  effect <- as.data.frame(psa, outcome = "qaly")
  expect_equal(as.matrix(cost), small$cost, ignore_attr = TRUE)
  expect_equal(as.matrix(effect), small$qaly, ignore_attr = TRUE)
  expect_identical(names(cost), c("a", "b", "c"))
  expect_identical(rownames(cost), c("4", "7", "9"))
  with_parameters <- as.data.frame(psa, outcome = "cost", parameters = TRUE)
  expect_identical(names(with_parameters), c("a", "b", "c", "p", "q"))
  expect_identical(with_parameters$q, c(0.5, 0.2, 0.1))
  expect_identical(rownames(with_parameters), c("4", "7", "9"))
  expect_error(as.data.frame(psa, outcome = "life_years"),
               "`outcome` must name one of the outcomes of the analysis: \"cost\", \"qaly\".",
               fixed = TRUE)
  expect_error(ceac(psa, effect = "life_years"),
               "`effect` must name one of the outcomes of the analysis: \"cost\", \"qaly\".",
               fixed = TRUE)
  expect_error(ceac(list()), "`x` must be a result of simulate_psa()",
               fixed = TRUE)
})

test_that("the variance of the per-set means splits into parameters and Monte Carlo", {
  cost <- cbind(a = c(10, 14, 12, 16), b = c(20, 20, 20, 20))
  qaly <- cbind(a = c(1, 1, 1, 1), b = c(2, 2, 2, 2))
  se <- array(c(1, 1, 2, 2, 3, 3, 3, 3, rep(0, 8)), c(4, 2, 2))
  psa <- psa_from_tables(cost, qaly, se = se)
  split <- summary(psa)$variance
  cell <- split[split$strategy == "a" & split$outcome == "cost", ]
  expect_equal(cell$total, var(c(10, 14, 12, 16)))
  expect_equal(cell$within_sets, mean(c(1, 1, 4, 4)))
  expect_equal(cell$between_sets, var(c(10, 14, 12, 16)) - 2.5)
  expect_equal(cell$monte_carlo_share, 2.5 / var(c(10, 14, 12, 16)))
  # All spread of b's cost is noise: nothing is left for the parameters.
  cell <- split[split$strategy == "b" & split$outcome == "cost", ]
  expect_identical(c(cell$total, cell$between_sets, cell$within_sets), c(0, 0, 9))
  expect_true(is.na(cell$monte_carlo_share))
})

test_that("the summary gives means over sets and increments; the curves are their own results", {
  psa <- psa_from_tables(small$cost, small$qaly)
  s <- summary(psa, reference = "a", probs = 0.5)
  expect_s3_class(s, "mervak_psa_summary")
  cell <- s$means[s$means$strategy == "b" & s$means$outcome == "cost", ]
  expect_equal(c(cell$mean, cell$sd, cell$q50), c(40 / 3, sd(c(10, 20, 10)), 10))
  icer <- s$icer
  expect_identical(icer$strategy, c("b", "c"))
  expect_equal(icer$incremental_cost, c(40 / 3, 25))
  expect_equal(icer$incremental_effect, c(0.25, 1.25 / 3))
  expect_equal(icer$icer, c(160 / 3, 60))
  expect_identical(summary(psa, reference = 1, probs = 0.5), s)
  expect_null(s$ceac)
  expect_null(s$evpi)
  expect_error(summary(psa, wtp = 100), "`ceac(x, wtp)` and `evpi(x, wtp)`", fixed = TRUE)
  expect_output(print(psa), "ceac\\(\\) and\\s+evpi\\(\\)")
  expect_output(print(psa), "3 parameter sets x 3 strategies")
})

test_that("the long data frame has a row per set, strategy and outcome", {
  psa <- psa_from_tables(small$cost, small$qaly, se = 0.5, sets = c(2L, 5L, 6L))
  long <- as.data.frame(psa, parameters = TRUE)
  expect_named(long, c("set", "strategy", "outcome", "mean", "se", "p"))
  expect_identical(nrow(long), 18L)
  row <- long[long$set == 5 & long$strategy == "c" & long$outcome == "qaly", ]
  expect_identical(c(row$mean, row$se, row$p), c(1.5, 0.5, 0.2))
  row <- long[long$set == 6 & long$strategy == "b" & long$outcome == "cost", ]
  expect_identical(row$mean, 10)
  expect_named(as.data.frame(psa), c("set", "strategy", "outcome", "mean", "se"))
})

test_that("plots draw the plane, the curve and EVPI", {
  psa <- psa_from_tables(small$cost, small$qaly)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(psa))
  expect_invisible(plot(psa, wtp = c(50, 100), reference = "b", legend = NULL))
  expect_invisible(plot(ceac(psa, wtp = seq(0, 200, 10))))
  expect_invisible(plot(evpi(psa)))
  expect_invisible(plot(psa, what = "outcomes"))
  for (type in c("ceac", "evpi")) {
    expect_error(plot(psa, what = type), sprintf("`plot(%s(x))`", type), fixed = TRUE)
  }
  one <- psa_from_tables(small$cost[, 1, drop = FALSE], small$qaly[, 1, drop = FALSE])
  expect_invisible(plot(one))
  expect_error(plot(psa, reference = "d"), "`reference` must be the name or number")
})

test_that("autoplot() gives ggplot objects when ggplot2 is installed", {
  skip_if_not_installed("ggplot2")
  psa <- psa_from_tables(small$cost, small$qaly)
  for (type in c("plane", "outcomes")) {
    plot <- ggplot2::autoplot(psa, what = type, wtp = c(0, 50, 100))
    expect_s3_class(plot, "ggplot")
  }
  expect_s3_class(ggplot2::autoplot(evpi(psa, wtp = c(0, 50, 100))), "ggplot")
  expect_s3_class(ggplot2::autoplot(ceac(psa, wtp = c(0, 100))), "ggplot")
  pdf(NULL)
  on.exit(dev.off())
  expect_no_error(print(ggplot2::autoplot(psa, wtp = 100)))
})

test_that("bad tables and willingness to pay are refused", {
  cases <- list(
    list(x = list(cost = small$cost), error = "a list with the tables `cost` and `effect`"),
    list(x = list(cost = small$cost, effect = small$qaly[, 1:2]),
         error = "numeric tables of the same size"),
    list(x = list(cost = small$cost, effect = small$qaly[, c(2, 1, 3)]),
         error = "same strategies in the same order"),
    list(x = list(cost = small$cost * NA, effect = small$qaly),
         error = "must not have missing values"),
    list(x = small, wtp = -1, error = "`wtp` must be finite numbers of 0 or more"),
    list(x = small, wtp = NA, error = "`wtp` must be finite numbers of 0 or more")
  )
  for (case in cases) {
    x <- case$x
    if (!is.null(x$qaly)) x <- list(cost = x$cost, effect = x$qaly)
    expect_error(ceac(x, wtp = case$wtp), case$error, fixed = TRUE)
    expect_error(evpi(x, wtp = case$wtp), case$error, fixed = TRUE)
  }
})

test_that("the EVPI is exactly 0 when one strategy is best in every set", {
  set.seed(4)
  cost <- cbind(a = runif(50, 1000, 2000) / 7, b = runif(50, 3000, 4000) / 7)
  effect <- cbind(a = 1 + runif(50) / 3, b = runif(50) / 11)
  value <- evpi(list(cost = cost, effect = effect), wtp = c(0, 10, 100))
  expect_identical(value$evpi, c(0, 0, 0))
  expect_identical(value$best, rep("a", 3))
})

test_that("icer_frontier() gives the incremental analysis of hand-made cases", {
  # Each case: costs and effects, then per strategy its status, the strategy
  # it is compared with and the ICER along the frontier (NA off it).
  cases <- list(
    line = list(cost = c(A = 0, B = 10, C = 30), effect = c(A = 0, B = 1, C = 2),
                status = c("frontier", "frontier", "frontier"),
                with = c(NA, "A", "B"), icer = c(NA, 10, 20)),
    extended = list(cost = c(A = 0, B = 15, C = 20), effect = c(A = 0, B = 1, C = 2),
                    status = c("frontier", "extendedly dominated", "frontier"),
                    with = c(NA, "C", "A"), icer = c(NA, NA, 10)),
    strong = list(cost = c(A = 0, B = 10, C = 12), effect = c(A = 0, B = 1, C = 0.5),
                  status = c("frontier", "frontier", "dominated"),
                  with = c(NA, "A", "B"), icer = c(NA, 10, NA)),
    same_effect = list(cost = c(A = 0, B = 10, C = 5), effect = c(A = 0, B = 1, C = 1),
                       status = c("frontier", "dominated", "frontier"),
                       with = c(NA, "C", "A"), icer = c(NA, NA, 5)),
    repeated = list(cost = c(A = 0, B = 10, C = 10), effect = c(A = 0, B = 1, C = 1),
                    status = c("frontier", "frontier", "same as"),
                    with = c(NA, "A", "B"), icer = c(NA, 10, NA)),
    one = list(cost = c(A = 5), effect = c(A = 1), status = "frontier", with = NA,
               icer = NA),
    all_dominated = list(cost = c(A = 0, B = 10, C = 20), effect = c(A = 3, B = 2, C = 1),
                         status = c("frontier", "dominated", "dominated"),
                         with = c(NA, "A", "A"), icer = c(NA, NA, NA)),
    saving = list(cost = c(A = 0, B = -5), effect = c(A = 0, B = 1),
                  status = c("dominated", "frontier"), with = c("B", NA), icer = c(NA, NA)),
    chain = list(cost = c(A = 0, B = 10, C = 19, D = 27), effect = c(A = 0, B = 1, C = 2, D = 3),
                 status = c("frontier", "extendedly dominated", "extendedly dominated",
                            "frontier"),
                 with = c(NA, "D", "D", "A"), icer = c(NA, NA, NA, 9)),
    missing = list(cost = c(A = 0, B = NA, C = 10), effect = c(A = 0, B = 1, C = 1),
                   status = c("frontier", NA, "frontier"), with = c(NA, NA, "A"),
                   icer = c(NA, NA, 10))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    found <- icer_frontier(case$cost, case$effect)
    found <- found[match(names(case$cost), found$strategy), ]
    expect_identical(found$status, case$status, info = name)
    expect_identical(found$compared_with, as.character(case$with), info = name)
    expect_equal(found$icer, as.double(case$icer), info = name)
  }
  # Rows come in order of effect, then cost.
  expect_identical(icer_frontier(c(a = 3, b = 1, c = 2), c(2, 0, 1))$strategy,
                   c("b", "c", "a"))
  expect_error(icer_frontier(1:2, 1), "same length")
  expect_error(icer_frontier(1:2, 1:2, c("a", "a")), "name of its own")
})

test_that("summaries give the frontier, and print it with three strategies", {
  m <- matrix(c(0.9, 0.1, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  arm <- function(cost, qaly) strategy(m, list(cost = c("1" = cost, "2" = 0),
                                               qaly = c("1" = qaly, "2" = 0)))
  # B gains more than A against C at a cost per QALY that looks fine against
  # C, but against A it costs far more per QALY.
  strategies <- list(C = arm(0, 1), A = arm(100, 1.5), B = arm(300, 1.6))
  cohort <- cohort_outcomes(rep(1L, 10), 5, strategies)
  s <- summary(cohort)
  means <- cohort$mean
  expect_identical(s$frontier, icer_frontier(means[, "cost"], means[, "qaly"]))
  expect_identical(s$frontier$status, rep("frontier", 3))
  expect_equal(s$frontier$icer[3], unname((means["B", "cost"] - means["A", "cost"]) /
                                            (means["B", "qaly"] - means["A", "qaly"])))
  printed <- capture.output(print(s))
  expect_true(any(grepl("Frontier", printed)))
  expect_true(any(grepl("B +on the frontier: .* vs A", printed)))
  psa <- cohort_psa(data.frame(x = 1:2), function(p) strategies, start = rep(1L, 10),
                    steps = 5)
  expect_identical(summary(psa)$frontier$strategy, s$frontier$strategy)
  expect_true(any(grepl("Frontier", capture.output(print(summary(psa))))))
  # Two strategies: the frontier is kept but not printed.
  two <- summary(cohort_outcomes(rep(1L, 10), 5, strategies[1:2]))
  expect_identical(nrow(two$frontier), 2L)
  expect_false(any(grepl("Frontier", capture.output(print(two)))))
})

test_that("on random tables the frontier has rising ICERs and no strategy left off wrongly", {
  set.seed(21)
  for (trial in 1:200) {
    n <- sample(2:7, 1)
    cost <- round(runif(n, 0, 100))
    effect <- round(runif(n, 0, 10), 1)
    names(cost) <- letters[seq_len(n)]
    table <- icer_frontier(cost, effect)
    on_it <- table[table$status == "frontier", ]
    # Costs and effects rise along the frontier, and so do the ICERs.
    expect_true(all(diff(on_it$effect) > 0) && all(diff(on_it$cost) > 0), info = trial)
    expect_false(is.unsorted(on_it$icer[-1]), info = trial)
    # A dominated strategy has one that costs no more and gains no less.
    for (i in which(table$status == "dominated")) {
      by <- table[table$strategy == table$compared_with[i], ]
      expect_true(by$cost <= table$cost[i] && by$effect >= table$effect[i], info = trial)
    }
    # No frontier strategy is dominated by another strategy.
    for (i in seq_len(nrow(on_it))) {
      better <- table$cost <= on_it$cost[i] & table$effect >= on_it$effect[i] &
        (table$cost < on_it$cost[i] | table$effect > on_it$effect[i])
      expect_false(any(better), info = trial)
    }
    # At every willingness to pay, the best strategy by net benefit is on
    # the frontier (or ties with one that is).
    for (wtp in c(0, 5, 20, 100, 1e4)) {
      nmb <- wtp * table$effect - table$cost
      expect_equal(max(nmb[table$status %in% "frontier"]), max(nmb), info = trial)
    }
  }
})
