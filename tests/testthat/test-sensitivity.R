# Covers study-sensitivity.R.

sick_ranges <- data.frame(parameter = c("p_hs1", "c_trt", "u_trt"),
                          base = c(0.15, 12000, 0.95),
                          low = c(0.10, 9000, 0.90),
                          high = c(0.20, 15000, 0.99))
by_name <- function(p) sick_sicker(p_hs1 = p$p_hs1, c_trt = p$c_trt, u_trt = p[["u_trt"]])

# Incremental net benefit of the treatment on the cohort, by hand.
hand_inb <- function(wtp, ...) {
  mean <- cohort_outcomes(1L, steps = 30, sick_sicker(...), discount = 0.03)$mean
  nmb <- wtp * mean[, "qaly"] - mean[, "cost"]
  unname(nmb["treatment"] - nmb["usual"])
}

test_that("the tornado's bars and order equal a hand loop over the cohort", {
  for (model in list(by_name, function(p) do.call(sick_sicker, p))) {
    x <- sensitivity_oneway(sick_ranges, model, start = 1L, steps = 30,
                            discount = 0.03, wtp = 1e5)
    expect_s3_class(x, "mervak_oneway")
    base <- list(p_hs1 = 0.15, c_trt = 12000, u_trt = 0.95)
    ends <- lapply(seq_len(nrow(sick_ranges)), function(i) {
      vapply(c(sick_ranges$low[i], sick_ranges$high[i]), function(v) {
        args <- base
        args[[sick_ranges$parameter[i]]] <- v
        do.call(hand_inb, c(list(1e5), args))
      }, numeric(1))
    })
    width <- vapply(ends, function(e) abs(diff(e)), numeric(1))
    order <- order(-width)
    tornado <- x$tornado
    expect_identical(tornado$parameter, sick_ranges$parameter[order])
    expect_identical(tornado$strategy, rep("treatment", 3))
    expect_equal(tornado$at_low, vapply(ends[order], `[`, numeric(1), 1))
    expect_equal(tornado$at_high, vapply(ends[order], `[`, numeric(1), 2))
    expect_equal(tornado$base, rep(do.call(hand_inb, c(list(1e5), base)), 3))
    expect_equal(tornado$low, sick_ranges$low[order])
    expect_true(all(is.na(x$table$se)))
  }
})

test_that("the ICER and a grid of values come out of the same runs", {
  ranges <- list(c_trt = list(base = 12000, values = c(15000, 9000, 12000)),
                 u_trt = c(base = 0.95, low = 0.9, high = 0.99))
  x <- sensitivity_oneway(ranges, by_name, start = 1L, steps = 30,
                          discount = 0.03, outcome = "icer",
                          fixed = list(p_hs1 = 0.15))
  rows <- x$table[x$table$parameter == "c_trt" & x$table$strategy == "treatment", ]
  expect_identical(rows$value, c(9000, 12000, 15000))
  mean <- cohort_outcomes(1L, steps = 30, sick_sicker(c_trt = 9000), discount = 0.03)$mean
  expect_equal(rows$icer[1], unname(diff(mean[, "cost"]) / diff(mean[, "qaly"])))
  expect_identical(x$tornado$at_low[x$tornado$parameter == "c_trt"], rows$icer[1])
  expect_output(print(x), "one-way sensitivity analysis of 2 parameters: ICER")
  # The results share their decimals (ICERs above 100: none) and show
  # thousands marks; the parameters' values stay as given.
  shown <- utils::read.table(text = utils::capture.output(print(x))[-1], header = TRUE,
                             colClasses = "character")
  for (column in c("base", "at_low", "at_high", "width")) {
    expect_match(shown[[column]], "^-?[0-9]{1,3}(,[0-9]{3})*$", label = column)
  }
  expect_setequal(shown$low, c("9,000", "0.9"))
})

test_that("the simulation meets the same random numbers for every value", {
  model <- function(p) {
    stopifnot(is.numeric(p$inert))  # read, and changes nothing
    sick_sicker(p_hs1 = p$p_hs1)
  }
  ranges <- list(p_hs1 = c(base = 0.15, low = 0.1, high = 0.2),
                 inert = c(base = 1, low = 0, high = 2))
  x <- sensitivity_oneway(ranges, model, start = rep(1L, 300), steps = 20,
                          wtp = 5e4, method = "simulation", seed = 3)
  table <- x$table
  base <- table[table$parameter == "(base)", ]
  for (v in c(0, 2)) {
    same <- table[table$parameter == "inert" & table$value == v, ]
    expect_identical(same[c("cost", "effect", "nmb", "difference", "se")],
                     base[c("cost", "effect", "nmb", "difference", "se")],
                     ignore_attr = TRUE)
    expect_identical(same$se_change, c(0, 0))
  }
  bar <- x$tornado[x$tornado$parameter == "inert", ]
  expect_identical(c(bar$at_low, bar$at_high, bar$width), c(bar$base, bar$base, 0))
  # Each run is simulate_outcomes() after set.seed(seed).
  set.seed(3)
  run <- simulate_outcomes(rep(1L, 300), steps = 20, sick_sicker(p_hs1 = 0.2))
  high <- table[table$parameter == "p_hs1" & table$value == 0.2, ]
  expect_identical(high$cost, unname(run$mean[, "cost"]))
  per_unit <- 5e4 * (run$totals$treatment[, "qaly"] - run$totals$usual[, "qaly"]) -
    (run$totals$treatment[, "cost"] - run$totals$usual[, "cost"])
  expect_equal(high$se[2], sd(per_unit) / sqrt(300))
  expect_gt(high$se_change[2], 0)
  # The caller's generator is left as it was when a seed is given.
  set.seed(8)
  before <- .Random.seed
  sensitivity_oneway(ranges, model, start = rep(1L, 20), steps = 5,
                     wtp = 5e4, method = "simulation", seed = 3)
  expect_identical(.Random.seed, before)
})

test_that("names that match nothing are errors", {
  typo <- sick_ranges
  typo$parameter[1] <- "p_hs"
  expect_error(sensitivity_oneway(typo, by_name, start = 1L, steps = 5, wtp = 1),
               "The model reads parameter \"p_hs1\", which the run does not give")
  expect_error(sensitivity_oneway(rbind(sick_ranges, typo[1, ]), by_name,
                                  start = 1L, steps = 5, wtp = 1),
               "The model never reads \"p_hs\"", fixed = TRUE)
  # A parameter read another way (with(), here) shows itself by changing
  # the results, on both kinds of analysis.
  mixed <- function(p) sick_sicker(p_hs1 = p$p_hs1, c_trt = with(p, c_trt), u_trt = p$u_trt)
  expect_identical(sensitivity_oneway(sick_ranges, mixed, start = 1L, steps = 5, wtp = 1)$table,
                   sensitivity_oneway(sick_ranges, by_name, start = 1L, steps = 5, wtp = 1)$table)
  grid <- list(c_trt = c(6000, 9000), u_trt = c(0.9, 0.95))
  expect_no_error(sensitivity_twoway(grid, mixed, start = 1L, steps = 5, wtp = 1,
                                     fixed = list(p_hs1 = 0.15)))
  # A model given the set whole: the function it calls refuses the name.
  typo$parameter[1] <- "q_hs1"
  expect_error(sensitivity_oneway(typo, function(p) do.call(sick_sicker, p),
                                  start = 1L, steps = 5, wtp = 1),
               "unused argument")
  cases <- list(
    list(args = list(reference = "new"), error = "`reference` must be the name or number"),
    list(args = list(cost = "costs"), error = "`cost` must name one of the outcomes of the model"),
    list(args = list(effect = "ly"), error = "`effect` must name one of the outcomes of the model"),
    list(args = list(wtp = NULL), error = "`wtp` must be one willingness to pay"),
    list(args = list(wtp = c(1, 2)), error = "`wtp` must be one willingness to pay"),
    list(args = list(outcome = "icer", wtp = 1), error = "the ICER needs none"),
    list(args = list(fixed = list(c_trt = 1)), error = "\"c_trt\" is both varied and in `fixed`"),
    list(args = list(method = "exact"), error = "should be one of")
  )
  for (case in cases) {
    args <- modifyList(list(sick_ranges, by_name, start = 1L, steps = 5, wtp = 1),
                       case$args, keep.null = TRUE)
    expect_error(do.call(sensitivity_oneway, args), case$error, fixed = TRUE,
                 label = toString(names(case$args)))
  }
  expect_error(sensitivity_oneway(sick_ranges[c("parameter", "base", "low")], by_name,
                                  start = 1L, steps = 5, wtp = 1),
               "the data frame has no \"high\"")
  expect_error(sensitivity_oneway(list(c_trt = c(1, 2)), by_name, start = 1L,
                                  steps = 5, wtp = 1), "\"c_trt\" is neither")
  expect_error(sensitivity_twoway(list(c_trt = 1:2, c_trt = 1:2), by_name,
                                  start = 1L, steps = 5, wtp = 1),
               "two different parameters")
  expect_error(sensitivity_twoway(list(c_trt = 1:2, p_hs = c(0.1, 0.2)), by_name,
                                  start = 1L, steps = 5, wtp = 1,
                                  fixed = list(u_trt = 0.95)),
               "reads parameter \"p_hs1\"")
})

test_that("the two-way grid gives the best strategy and the difference at each point", {
  grid <- list(c_trt = c(6000, 12000, 18000), u_trt = c(0.9, 0.99))
  x <- sensitivity_twoway(grid, function(p) do.call(sick_sicker, p), start = 1L,
                          steps = 30, discount = 0.03, wtp = 1e5)
  expect_s3_class(x, "mervak_twoway")
  points <- expand.grid(c_trt = grid$c_trt, u_trt = grid$u_trt)
  inb <- mapply(function(c, u) hand_inb(1e5, c_trt = c, u_trt = u),
                points$c_trt, points$u_trt)
  expect_identical(x$best$c_trt, points$c_trt)
  expect_identical(x$best$best, ifelse(inb > 0, "treatment", "usual"))
  treatment <- x$table[x$table$strategy == "treatment", ]
  expect_equal(treatment$difference, inb)
  expect_equal(x$best$advantage, pmax(inb, 0))
  expect_output(print(x), "Strategy with the highest net benefit")
  expect_identical(as.data.frame(x)$strategy, factor(x$table$strategy, x$strategies))
  # A grid given out of order is the same grid; a value given twice is
  # refused.
  shuffled <- sensitivity_twoway(list(c_trt = c(18000, 6000, 12000), u_trt = c(0.99, 0.9)),
                                 function(p) do.call(sick_sicker, p), start = 1L,
                                 steps = 30, discount = 0.03, wtp = 1e5)
  expect_identical(shuffled, x)
  expect_error(sensitivity_twoway(list(c_trt = c(6000, 6000), u_trt = 0.9),
                                  function(p) do.call(sick_sicker, p), start = 1L,
                                  steps = 5, wtp = 1e5),
               "`ranges$c_trt` gives the value 6000 more than once", fixed = TRUE)
})

test_that("results plot as a tornado and a map", {
  one <- sensitivity_oneway(sick_ranges, by_name, start = 1L, steps = 10, wtp = 1e5)
  two <- sensitivity_twoway(list(c_trt = c(6000, 12000, 18000), u_trt = c(0.9, 0.99)),
                            by_name, start = 1L, steps = 10, wtp = 1e5,
                            fixed = list(p_hs1 = 0.15))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(one))
  expect_invisible(plot(two))
  expect_error(plot(one, strategy = "usual"), "`strategy` must name one of \"treatment\"")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(one), "ggplot")
  expect_s3_class(ggplot2::autoplot(two), "ggplot")
})

test_that("both methods give identical analyses on any plan and in tasks of any size", {
  grid <- list(c_trt = c(6000, 12000, 18000), u_trt = c(0.9, 0.99))
  model <- function(p) do.call(sick_sicker, p)
  runs <- list(
    cohort_oneway = function() sensitivity_oneway(sick_ranges, by_name, start = 1L, steps = 10,
                                                  discount = 0.03, wtp = 1e5),
    simulated_oneway = function() sensitivity_oneway(sick_ranges, by_name, start = rep(1L, 60),
                                                     steps = 5, wtp = 1e5,
                                                     method = "simulation", seed = 2),
    cohort_twoway = function() sensitivity_twoway(grid, model, start = 1L, steps = 10, wtp = 1e5),
    simulated_twoway = function() sensitivity_twoway(grid, model, start = rep(1L, 60), steps = 5,
                                                     wtp = 1e5, method = "simulation", seed = 2))
  old <- options(mervak.use_future = FALSE)
  reference <- lapply(runs, function(run) run())
  options(old)
  old <- options(mervak.sets_per_task = 2)
  for (name in names(runs)) expect_identical(runs[[name]](), reference[[name]], label = name)
  options(old)
  unread <- rbind(sick_ranges, data.frame(parameter = "x", base = 1, low = 0, high = 2))
  on_two_workers({
    for (name in names(runs)) {
      expect_no_warning(found <- runs[[name]]())
      expect_identical(found, reference[[name]], label = name)
    }
    # What the models read is gathered from every worker.
    expect_error(sensitivity_oneway(unread, by_name, start = 1L, steps = 5, wtp = 1),
                 "The model never reads \"x\"", fixed = TRUE)
  })
})

test_that("each strategy's tornado says which it is and leaves out what moves nothing of it", {
  ranges <- data.frame(parameter = c("c_trt", "u_trt"), base = c(12000, 0.95),
                       low = c(9000, 0.9), high = c(15000, 1))
  model <- function(p) {
    s <- sick_sicker(c_trt = p$c_trt, u_trt = p$u_trt)
    s$cheap <- sick_sicker(c_trt = p$c_trt / 2)$treatment
    s
  }
  x <- sensitivity_oneway(ranges, model, start = 1L, steps = 5, wtp = 100000)
  bars <- mervak:::tornado_bars(x, "cheap")
  expect_identical(bars$parameter, "c_trt")
  expect_identical(mervak:::tornado_title(x, bars),
                   "One-way sensitivity: cheap vs usual\n(1 parameter that moves nothing left out)")
  expect_setequal(mervak:::tornado_bars(x, "treatment")$parameter, c("c_trt", "u_trt"))
  skip_if_not_installed("ggplot2")
  plot <- ggplot2::autoplot(x, strategy = "cheap")
  expect_identical(plot$labels$title, mervak:::tornado_title(x, bars))
})
