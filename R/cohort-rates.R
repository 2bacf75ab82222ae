# The exact cohort of a model whose rows differ per unit by rates or whose
# values change with a unit's clocks. Units with the same start state and
# the same covariates that the rates and tables read (a covariate pattern)
# have the same chance to be in each state at each step, so the cohort is
# run once per pattern, each pattern a group of the cohort with matrices by
# step, and the groups weighed by their numbers of units.

# The most covariate patterns the cohort follows one by one.
most_cohort_patterns <- 1000L

# The model of matrices by pattern and step that `model` amounts to, or
# `model` itself when nothing in it differs per unit by rates or clocks.
cohort_model <- function(model, steps) {
  by_pattern <- vapply(model$strategies, follows_patterns, logical(1))
  if (!any(by_pattern)) return(model)
  if (!is.null(model$groups)) {
    stop(paste(
      "The cohort model of rates or values by a clock does not take `groups`:",
      "give what the groups stand for as a covariate, and tables by it."
    ), call. = FALSE)
  }
  for (name in names(model$strategies)[by_pattern]) {
    in_strategy(name, check_cohort_clocks(model$strategies[[name]]))
  }
  columns <- unique(unlist(lapply(model$strategies, pattern_covariates)))
  patterns <- covariate_patterns(model$start_codes, model$covariates[columns])
  count <- max(patterns$unit_pattern)
  if (count > most_cohort_patterns) {
    stop(sprintf(paste(
      "The population has %s patterns of start state and covariates (%s); the",
      "cohort model is exact per pattern and follows at most %s. Group the",
      "covariates (whole years of age, say), or simulate with `simulate_outcomes()`."
    ), format(count, big.mark = ","), paste0("`", columns, "`", collapse = ", "),
    format(most_cohort_patterns, big.mark = ",")), call. = FALSE)
  }
  first <- patterns$first_units
  pattern_setup <- list(units = length(first), labels = model$labels,
                        covariates = model$covariates[first, , drop = FALSE],
                        cycle_length = model$cycle_length)
  levels <- as.character(seq_along(first))
  strategies <- lapply(model$strategies, function(s) {
    if (!follows_patterns(s)) return(s)
    if (is_rates(s$transition_matrix)) {
      s$transition_matrix <- pattern_matrices(s, pattern_setup, steps, levels)
      s$hazard_ratios <- list()
    }
    clocked <- vapply(s$value_multipliers, is_clock_table, logical(1))
    for (outcome in names(s$value_multipliers)[clocked]) {
      s$values[[outcome]] <- pattern_values(s$values[[outcome]], s$value_multipliers[[outcome]],
                                            pattern_setup, steps, levels, outcome)
      s$value_multipliers[[outcome]] <- NULL
    }
    s
  })
  cohort <- model
  cohort$strategies <- strategies
  cohort$groups <- factor(patterns$unit_pattern, levels = seq_along(first), labels = levels)
  cohort
}

follows_patterns <- function(strategy) {
  is_rates(strategy$transition_matrix) ||
    any(vapply(strategy$value_multipliers, is_clock_table, logical(1)))
}

# Time in state is followed by the cohort through tunnels of matrices,
# which tables read by it would need per pattern and clock.
check_cohort_clocks <- function(strategy) {
  clocks <- vapply(strategy_clock_tables(strategy), `[[`, character(1), "clock")
  if ("time_in_state" %in% clocks) {
    stop("The cohort model does not follow tables by time in state; simulate with `simulate_outcomes()`.",
         call. = FALSE)
  }
  invisible()
}

# The covariates whose values make units differ in a strategy: age when a
# table reads it, the covariates tables are by, and those the coefficients
# name.
pattern_covariates <- function(strategy) {
  tables <- strategy_clock_tables(strategy)
  rates <- strategy$transition_matrix
  c(if (any(vapply(tables, function(t) t$clock == "age", logical(1)))) "age",
    unlist(lapply(tables, `[[`, "by")),
    if (is_rates(rates)) unlist(lapply(rates$terms, function(t) names(t$coefficients))))
}

# Every unit's pattern of start code and covariates (numbered in order of
# first appearance) and the first unit of each pattern. Numbers are told
# apart exactly.
covariate_patterns <- function(start_codes, covariates) {
  keys <- c(list(as.character(start_codes)), lapply(covariates, function(x) {
    if (is.double(x)) sprintf("%a", x) else as.character(x)
  }))
  key <- do.call(paste, c(keys, sep = "\r"))
  first_units <- which(!duplicated(key))
  list(unit_pattern = match(key, key[first_units]), first_units = first_units)
}

# The matrices of a strategy of rates for each pattern (list by pattern of
# lists by step), made natively by the rule of the simulation.
pattern_matrices <- function(strategy, setup, steps, levels) {
  rates <- strategy$transition_matrix
  codes <- risk_codes(rates$states, setup$labels)
  native <- native_rates(strategy, setup, codes)
  n <- length(codes)
  made <- .Call(`_mervak_rate_matrices`, native, c(n, setup$units, steps))
  names <- list(rates$states, rates$states)
  by_pattern <- lapply(seq_len(setup$units), function(p) {
    lapply(seq_len(steps), function(s) {
      matrix(made[, s + steps * (p - 1L)], n, n, dimnames = names)
    })
  })
  if (steps == 0L) by_pattern <- lapply(by_pattern, function(x) list(rates_matrix(rates)))
  stats::setNames(by_pattern, levels)
}

# The values of states of one outcome for each pattern, multiplied by the
# table's value at the pattern's clock at each step (states x steps + 1).
pattern_values <- function(values, table, setup, steps, levels, outcome) {
  if (is.null(values)) return(values)
  if (!is.numeric(values) || is_by_duration(values)) {
    stop(sprintf(paste(
      "The cohort model multiplies values by a clock only when they are a vector",
      "or a matrix by step (`values$%s`); simulate with `simulate_outcomes()`."
    ), outcome), call. = FALSE)
  }
  by_step <- if (is.matrix(values)) values else
    matrix(values, length(values), steps + 1L, dimnames = list(names(values), NULL))
  native <- native_table(table, setup$covariates, setup$units)
  time <- (0:steps) * setup$cycle_length
  stats::setNames(lapply(seq_len(setup$units), function(p) {
    clock <- if (table$clock == "age") setup$covariates[["age"]][p] + time else time
    column <- if (length(native$unit_columns) > 0L) native$unit_columns[p] else 1L
    factor <- table$values[findInterval(clock, table$at), column]
    sweep(by_step, 2L, factor, `*`)
  }), levels)
}
