# Covers the print, summary and as.data.frame methods of every result-*.R.
#
# Every result class with print(), summary(), plot(), autoplot() and
# as.data.frame(), on ordinary objects and on the edge ones: no units, no
# values, one strategy, one set, one replication.

bare <- list(a = strategy(health_transitions))
money_ly <- function(c1 = 5) {
  values <- function(c) list(money = c("1" = c, "2" = 300, "3" = 900),
                             ly = c("1" = 1, "2" = 1, "3" = 1))
  list(a = strategy(health_transitions, values = values(c1)),
       b = strategy(health_transitions, values = values(c1 + 50)))
}
psa_sets <- data.frame(p_hs1 = c(0.1, 0.15, 0.2), c_trt = c(10000, 12000, 14000))
psa_of <- function(model, which = NULL, units = 20L) {
  simulate_psa(psa_sets, model, rep(1L, units), steps = 4, seed = 1, which = which)
}

result_cases <- function() {
  set.seed(11)
  run <- simulate_trajectories(rep(1L, 20), 4, health_transitions)
  none <- simulate_trajectories(integer(), 4, health_transitions)
  reps <- simulate_replications(rep(1L, 20), 4, health_transitions, 2, seed = 1)
  no_reps <- simulate_replications(integer(), 4, health_transitions, 2, seed = 1)
  one_rep <- simulate_replications(rep(1L, 20), 4, health_transitions, 1, seed = 1)
  model <- sick_sicker()
  fertility <- births(clock_table(at = c(0, 20, 40), values = c(0, 0.3, 0)), "A", "A")
  arm <- function(r) strategy(transition_rates(rate("A", "D", r), states = c("A", "D")))
  adults <- data.frame(age = c(18, 20, 25, 30, 35, 40))
  list(
    projection = project_population(simulation_model(rep("A", 6), arm(0.1), covariates = adults),
                                    4, fertility),
    "projection, several strategies" = project_population(
      simulation_model(rep("A", 6), list(a = arm(0.1), b = arm(0.3)), covariates = adults),
      4, fertility, method = "cohort"),
    "projection, 0 units" = project_population(
      simulation_model(character(), arm(0.1), covariates = adults[0, , drop = FALSE]), 4,
      fertility),
    trajectories = run,
    "trajectories, 0 units" = none,
    "trajectories, step 0 only" = simulate_trajectories(1:3, 0, health_transitions),
    occupancy = state_occupancy(run),
    "occupancy, 0 units" = state_occupancy(none),
    replications = reps,
    "replications, 0 units" = no_reps,
    "replications, one" = one_rep,
    "replication summary" = summary(reps),
    "replication summary, 0 units" = summary(no_reps),
    "replication summary, one" = summary(one_rep),
    outcomes = simulate_outcomes(rep(1L, 20), 4, model, discount = 0.03),
    "outcomes, no values" = simulate_outcomes(rep(1L, 20), 4, bare),
    "outcomes, 0 units" = simulate_outcomes(integer(), 4, model),
    "outcomes, one strategy" = simulate_outcomes(rep(1L, 20), 4, model["usual"]),
    "outcome replications" = simulate_replications(rep(1L, 20), 4, model, 2, seed = 1),
    "outcome replications, no values" = simulate_replications(rep(1L, 20), 4, bare, 2, seed = 1),
    "outcome replications, 0 units" = simulate_replications(integer(), 4, model, 2, seed = 1),
    "outcome replications, one strategy and one replication" =
      simulate_replications(rep(1L, 20), 4, model["usual"], 1, seed = 1),
    cohort = cohort_outcomes(1L, 4, model, discount = 0.03),
    "cohort, no values" = cohort_outcomes(1L, 4, bare),
    "cohort, one strategy" = cohort_outcomes(1L, 4, model["treatment"]),
    psa = psa_of(function(p) do.call(sick_sicker, p)),
    "psa, one set" = psa_of(function(p) do.call(sick_sicker, p), which = 2),
    "psa, one strategy" = psa_of(function(p) do.call(sick_sicker, p)["usual"]),
    "psa, no cost and qaly" = psa_of(function(p) money_ly(p$c_trt / 1000)),
    "psa, no values" = psa_of(function(p) bare),
    strategy = model$usual,
    "strategy, no values" = bare$a,
    model = simulation_model(rep(1:2, 5), model),
    "model, one strategy with no values" = simulation_model(1:3, bare)
  )
}

test_that("every method works on every result and its edge objects", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (name in names(cases <- result_cases())) {
    x <- cases[[name]]
    capture.output(printed <- withVisible(print(x)))
    expect_false(printed$visible, label = paste("print() of", name))
    expect_identical(printed$value, x, label = paste("print() of", name))
    summarised <- summary(x)
    expect_false(is.null(summarised), label = paste("summary() of", name))
    expect_no_error(capture.output(print(summarised)), message = name)
    frame <- as.data.frame(x)
    expect_identical(class(frame), "data.frame", label = paste("as.data.frame() of", name))
    expect_false(anyDuplicated(names(frame)) > 0L || any(names(frame) == ""),
                 label = paste("columns of as.data.frame() of", name))
    plotted <- suppressWarnings(withVisible(plot(x)))
    expect_false(plotted$visible, label = paste("plot() of", name))
    expect_identical(plotted$value, x, label = paste("plot() of", name))
  }
})

test_that("autoplot() gives a ggplot that builds for every result and its edge objects", {
  skip_if_not_installed("ggplot2")
  for (name in names(cases <- result_cases())) {
    drawn <- ggplot2::autoplot(cases[[name]])
    expect_s3_class(drawn, "ggplot")
    expect_no_error(suppressWarnings(ggplot2::ggplot_build(drawn)), message = name)
  }
})

test_that("summaries say why they show no ICER, and refuse names that are no outcome", {
  model <- money_ly()
  runs <- list(
    outcomes = simulate_outcomes(rep(1L, 30), 5, model),
    cohort = cohort_outcomes(1L, 5, model),
    replications = simulate_replications(rep(1L, 30), 5, model, 2, seed = 1),
    psa = psa_of(function(p) money_ly(p$c_trt / 1000))
  )
  for (name in names(runs)) {
    x <- runs[[name]]
    expect_output(print(summary(x)), "No ICER.*\"money\", \"ly\"", label = name)
    expect_output(print(summary(x, cost = "money", effect = "ly")),
                  "money.*ly.*dominated|dominated", label = name)
    expect_error(summary(x, cost = "dollars", effect = "ly"), "\"dollars\"", label = name)
  }
  # One name given, the other left at a default that is no outcome: no ICER.
  expect_output(print(summary(runs$cohort, cost = "money")), "`effect = \"qaly\"`")
  expect_null(summary(runs$cohort)$icer)
  expect_error(ceac(runs$psa), "`cost` must name one of the outcomes", fixed = TRUE)
  expect_output(print(summary(cohort_outcomes(1L, 5, sick_sicker()["usual"]))),
                "No ICER: there is one strategy")
})

test_that("numbers print with decimals chosen by the size of each outcome", {
  cases <- list(list(c(75976, 141623), 0L), list(c(15.84, 16.4), 3L),
                list(c(-0.56, 0.2), 3L), list(c(0.05, 0.001), 4L),
                list(c(100, 0), 0L), list(c(99.9, NA), 3L), list(numeric(), 0L))
  for (case in cases) {
    expect_identical(mervak:::outcome_decimals(case[[1]]), case[[2]],
                     label = paste(case[[1]], collapse = " "))
  }
  cohort <- cohort_outcomes(1L, 30, sick_sicker(), discount = 0.03)
  printed <- capture.output(print(summary(cohort)))
  expect_true(any(grepl(sprintf("%.3f", cohort$mean["usual", "qaly"]), printed, fixed = TRUE)))
  expect_true(any(grepl(formatC(cohort$mean["usual", "cost"], format = "f", digits = 0,
                                big.mark = ","), printed, fixed = TRUE)))
  expect_false(any(grepl("e+", printed, fixed = TRUE)))
})

test_that("the PSA keeps set numbers as row names, and every reader of its means follows", {
  psa <- psa_of(function(p) do.call(sick_sicker, p), which = c(3, 1))
  expect_identical(dimnames(psa$mean)[[1]], c("3", "1"))
  expect_identical(dimnames(psa$se)[[1]], c("3", "1"))
  frame <- as.data.frame(psa)
  expect_identical(unique(frame$set), c(3L, 1L))
  expect_equal(frame$mean[frame$set == 3 & frame$outcome == "cost"],
               unname(psa$mean["3", , "cost"]))
  expect_identical(rownames(as.data.frame(psa, outcome = "cost")), c("3", "1"))
  expect_equal(summary(psa)$means$mean[1], mean(psa$mean[, "usual", "cost"]))
})

test_that("axes show plain thousands", {
  expect_identical(mervak:::plain_numbers(c(0, 50000, 150000, 2e5, 0.5)),
                   c("0", "50,000", "150,000", "200,000", "0.5"))
  skip_if_not_installed("ggplot2")
  psa <- psa_of(function(p) do.call(sick_sicker, p))
  built <- ggplot2::ggplot_build(ggplot2::autoplot(evpi(psa, wtp = c(0, 1e5, 2e5))))
  labels <- built$layout$panel_params[[1]]$x$get_labels()
  expect_false(any(grepl("e+", labels, fixed = TRUE)))
  expect_true(any(grepl(",000", labels, fixed = TRUE)))
})

test_that("a strategy's values and a model's come out as tables and heat maps", {
  deaths <- matrix(0, 4, 4, dimnames = list(1:4, 1:4))
  deaths[1:3, "4"] <- 1
  by_group <- strategy(list(a = health_transitions, b = list(health_transitions,
                                                             health_transitions)),
                       values = list(cost = list(a = c("1" = 100),
                                                 b = by_duration(c("1" = 200), c("1" = 50)))),
                       transition_values = list(deaths = deaths))
  frame <- as.data.frame(by_group)
  states <- frame[frame$kind == "state", ]
  expect_identical(states$group, c("a", "b", "b"))
  expect_identical(states$time_in_state, c(NA, 0L, 1L))
  expect_identical(states$value, c(100, 200, 50))
  moves <- frame[frame$kind == "transition" & frame$value != 0, ]
  expect_identical(paste(moves$from, moves$state), c("1 4", "2 4", "3 4"))
  expect_output(print(summary(by_group)), "50 to 200")
  expect_identical(summary(by_group)$matrices, c("group a", "group b, step 1", "group b, step 2"))
  expect_error(plot(by_group, matrix = 4), "group b, step 2")
  model <- simulation_model(1:2, sick_sicker())
  expect_identical(as.data.frame(model)$strategy,
                   factor(as.data.frame(model)$strategy, levels = c("usual", "treatment")))
  expect_output(print(summary(model)), "Strategy \"treatment\"")
})

test_that("occupancy sums to the steps spent in each state", {
  set.seed(5)
  run <- simulate_trajectories(rep(1L, 50), 6, health_transitions)
  s <- summary(run)
  expect_s3_class(s, "mervak_occupancy_summary")
  expect_equal(sum(s$steps_in_state), 7)
  expect_identical(s$first, c(1, 0, 0, 0)[seq_len(nrow(s))])
})

test_that("long curves print compactly; summaries and rates have their methods", {
  tables <- list(cost = cbind(a = c(0, 1, 2), b = c(5, 6, 7), c = c(9, 9, 9)),
                 effect = cbind(a = c(1, 1, 1), b = c(1.1, 1.2, 1.0), c = c(1.3, 1.2, 1.25)))
  curve <- ceac(tables, wtp = seq(0, 200, by = 10))
  printed <- capture.output(print(curve))
  expect_lt(length(printed), 16L)
  expect_true(any(grepl("11 more values of wtp: as.data.frame\\(\\)", printed)))
  expect_identical(class(as.data.frame(curve)), "data.frame")
  expect_identical(nrow(as.data.frame(curve)), 63L)
  expect_output(print(curve[curve$frontier, ]), "wtp strategy probability frontier")
  value <- evpi(tables, wtp = seq(0, 200, by = 10))
  expect_true(any(grepl("more values of wtp", capture.output(print(value)))))
  expect_identical(class(as.data.frame(value)), "data.frame")

  s <- summary(cohort_outcomes(rep(1L, 3), 4, sick_sicker()))
  # Tables leave with strategies and outcomes as factors in the model's
  # order, whatever order the rows are in (the frontier's is by effect).
  as_text <- function(frame) {
    frame[] <- lapply(frame, function(v) if (is.factor(v)) as.character(v) else v)
    frame
  }
  expect_identical(as_text(as.data.frame(s)), s$outcomes)
  frontier <- as.data.frame(s, what = "frontier")
  expect_identical(as_text(frontier), s$frontier)
  for (column in c("strategy", "compared_with")) {
    expect_identical(levels(frontier[[column]]), c("usual", "treatment"))
  }
  expect_identical(levels(as.data.frame(s)$outcome), c("cost", "qaly"))
  expect_error(as.data.frame(summary(cohort_outcomes(1L, 2, sick_sicker()), cost = NULL),
                             what = "icer"), "no `icer` table")
  expect_output(print(rate("H", "S1", 0.15, multiplier = 2)), "<mervak rate> H -> S1: 0.15 x 2")

  psa <- cohort_psa(data.frame(x = 1:2), function(p) sick_sicker(), start = 1L, steps = 3)
  expect_error(plot(psa, type = "ceac"), "result of its own: `plot(ceac(x))`", fixed = TRUE)
  expect_error(plot(psa, type = "l"), "chosen by `what`", fixed = TRUE)
})

test_that("tables leave with strategies, outcomes and states as factors in model order", {
  # Strategies and states named against the alphabet, so that a sort would
  # show.
  labels <- c("well", "ill", "dead")
  m <- matrix(c(0.8, 0.15, 0.05, 0.3, 0.6, 0.1, 0, 0, 1), 3, byrow = TRUE,
              dimnames = list(labels, labels))
  arms <- function(p = list(c = 500)) {
    list(usual = strategy(m, list(qaly = c(well = 1, ill = 0.6), cost = c(ill = 1000))),
         new = strategy(m, list(qaly = c(well = 1, ill = 0.7), cost = c(well = p$c, ill = 1200))))
  }
  cohort <- cohort_outcomes(rep("well", 10), 4, arms())
  sets <- data.frame(c = c(100, 400, 900))
  tables <- list(
    by_step = as.data.frame(cohort),
    occupancy = as.data.frame(cohort, what = "occupancy"),
    transitions = as.data.frame(cohort, what = "transitions"),
    summary = as.data.frame(summary(cohort)),
    frontier = as.data.frame(summary(cohort), what = "frontier"),
    psa = as.data.frame(cohort_psa(sets, arms, start = rep("well", 10), steps = 4)),
    model = as.data.frame(simulation_model(rep("well", 10), arms()))
  )
  expected <- list(strategy = c("usual", "new"), compared_with = c("usual", "new"),
                   outcome = c("qaly", "cost"), state = labels, from = labels, to = labels)
  for (name in names(tables)) {
    for (column in intersect(names(expected), names(tables[[name]]))) {
      values <- tables[[name]][[column]]
      expect_s3_class(values, "factor")
      expect_identical(levels(values)[seq_along(expected[[column]])], expected[[column]],
                       label = paste(name, column))
    }
  }
})

test_that("plots by step show the time the steps reach, and leave the device's settings", {
  monthly <- simulation_model(rep(1L, 20), sick_sicker(), cycle_length = 1 / 12)
  cohort <- cohort_outcomes(monthly, 24)
  yearly <- cohort_outcomes(rep(1L, 20), 24, sick_sicker())
  set.seed(1)
  runs <- simulate_replications(monthly, 24, replications = 2, seed = 1)
  expect_output(print(cohort_outcomes(monthly, 24, discount = 0.03)),
                "24 steps of 0.0833 \\(time 2\\), timing \"every_step\", discount cost 3%, qaly 3% per unit of time")
  expect_output(print(yearly), "24 steps, timing")
  pdf(NULL)
  on.exit(dev.off())
  before <- graphics::par(c("oma", "mar", "mfrow"))
  for (draw in list(function() plot(cohort), function() plot(cohort, what = "occupancy"),
                    function() plot(runs), function() plot(cohort, legend = "topright"),
                    function() plot(yearly, legend = NULL))) {
    draw()
    expect_identical(graphics::par(c("oma", "mar", "mfrow")), before)
  }
  skip_if_not_installed("ggplot2")
  cases <- list(list(plot = ggplot2::autoplot(cohort), time = 2, label = "Time (steps of 0.0833)"),
                list(plot = ggplot2::autoplot(runs), time = 2, label = "Time (steps of 0.0833)"),
                list(plot = ggplot2::autoplot(yearly), time = 24, label = "Step"))
  for (case in cases) {
    built <- ggplot2::ggplot_build(case$plot)
    expect_identical(case$plot$labels$x, case$label)
    expect_equal(max(built$data[[length(built$data)]]$x), case$time)
  }
})
