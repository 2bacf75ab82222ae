# Births: a population that grows by units born to units in given states,
# at rates by age, projected step by step (one strategy). The units of each
# step of entry (given, or born at that step) run as an entry cohort; once a
# cohort has run, its births are drawn in compiled code (or, in the cohort
# model, expected) from its states and ages, and the newborns enter later
# cohorts. Both read the tables of birth rates with the same compiled rule.

#' Births to units in given states
#'
#' Describes how a population grows for [project_population()] and
#' [budget_impact()]: a unit in
#' one of the states `parents` gives birth during a step with the
#' probability `1 - exp(-f * cycle_length)`, `f` the rate of `rates` at the
#' unit's age (and calendar year, for a [period_table()]) at the start of
#' the step; at most one birth per unit and step. A newborn enters the
#' population at the end of the step, in `state`, aged 0, with the group of
#' its parent and covariates inherited or drawn.
#'
#' Rates may differ by the parent's state: `rates` is then a list of
#' tables named by the parent states (as `parents` names them, by label or
#' code), the rate of a unit read from the table of the state it is in at
#' the start of the step. Every parent state needs a table, and every table
#' a parent state.
#'
#' Newborns are aged 0, so every table of birth rates starts at age 0 (with
#' a rate of 0 up to the first fertile age), and a table by a covariate has
#' a column for every value the newborns may be given.
#'
#' @param rates A [clock_table()] (or [period_table()]) of birth rates by
#'   `"age"`, per unit of the model's time, optionally by a covariate
#'   (`by`, sex say: the rate of each level); or a list of such tables
#'   named by parent state.
#' @param parents The states whose units give birth, by code or label; by
#'   default the names of `rates` when it is a list.
#' @param state The state of the newborns.
#' @param covariates The newborns' covariates other than `age` (always 0):
#'   a named list whose elements are `"inherit"` (the parent's value), one
#'   value (every newborn's), or a vector of probabilities named by the
#'   values drawn (sex = c(F = 0.488, M = 0.512), say); covariates it does
#'   not name are inherited.
#' @returns An object of class `mervak_births`.
#' @export
#' @examples
#' fertility <- clock_table(at = c(0, 15, 45), values = c(0, 0.06, 0), by = NULL)
#' births(fertility, parents = "A", state = "A")
#' # Fewer births to the sick than to the healthy.
#' births(list(H = fertility, S = clock_table(at = c(0, 15, 45), values = c(0, 0.03, 0))),
#'        state = "H")
births <- function(rates, parents = NULL, state, covariates = list()) {
  by_parent <- is.list(rates) && !is_clock_table(rates)
  if (by_parent) {
    check_rates_by_parent(rates)
    if (is.null(parents)) parents <- names(rates)
  } else if (!is_birth_table(rates)) {
    stop("`rates` must be a table of birth rates by age: `clock_table(clock = \"age\")` or `period_table()`, or a list of them named by parent state.",
         call. = FALSE)
  }
  if (length(parents) == 0L || anyNA(parents) || !(is.character(parents) || is.numeric(parents))) {
    stop("`parents` must name the states whose units give birth, at least one.", call. = FALSE)
  }
  if (missing(state) || length(state) != 1L || is.na(state) ||
      !(is.character(state) || is.numeric(state))) {
    stop("`state` must name the one state of the newborns.", call. = FALSE)
  }
  if (!is.list(covariates) || (length(covariates) > 0L && is.null(names(covariates)))) {
    stop("`covariates` must be a list named by covariate.", call. = FALSE)
  }
  if ("age" %in% names(covariates)) {
    stop("A newborn's `age` is 0: leave it out of `covariates`.", call. = FALSE)
  }
  for (name in names(covariates)) {
    given <- covariates[[name]]
    drawn <- is.numeric(given) && length(given) > 1L
    if (drawn && (is.null(names(given)) || anyNA(given) || any(given < 0) ||
                  abs(sum(given) - 1) > 1e-9)) {
      stop(sprintf("The probabilities of the covariate \"%s\" must be named by its values, 0 or more, adding up to 1.",
                   name), call. = FALSE)
    }
    if (!drawn && length(given) != 1L) {
      stop(sprintf("The covariate \"%s\" of the newborns must be \"inherit\", one value or probabilities named by values.",
                   name), call. = FALSE)
    }
  }
  structure(list(rates = rates, parents = parents, state = state, covariates = covariates),
            class = "mervak_births")
}

is_birth_table <- function(x) is_clock_table(x) && x$clock == "age"

# Rates by parent state: a list of tables by age, each named by one state.
check_rates_by_parent <- function(rates) {
  named <- names(rates)
  if (length(rates) == 0L || is.null(named) || anyNA(named) || any(named == "") ||
      anyDuplicated(named)) {
    stop("`rates` given by parent state must be a list named by the parent states, each name once.",
         call. = FALSE)
  }
  tables <- vapply(rates, is_birth_table, logical(1))
  if (!all(tables)) {
    stop(sprintf("The birth rates of %s must be a table by age: `clock_table(clock = \"age\")` or `period_table()`.",
                 describe_states(named[!tables])), call. = FALSE)
  }
  invisible(rates)
}

# TRUE when the births give a table of rates per parent state.
births_by_parent <- function(births) !is_clock_table(births$rates)

#' @export
print.mervak_births <- function(x, ...) {
  tables <- if (births_by_parent(x)) x$rates else list(x$rates)
  by <- unique(unlist(lapply(tables, `[[`, "by")))
  cat(sprintf("<mervak births: to units in %s, newborns in \"%s\", rates by age%s%s>\n",
              quoted(x$parents), x$state,
              if (births_by_parent(x)) " and parent state" else "",
              if (length(by) == 0L) "" else sprintf(" and %s", paste(by, collapse = ", "))))
  invisible(x)
}

#' Project a population that grows by births
#'
#' Runs a model over `steps` with the units it has (and those that enter
#' later, see `entry` in [simulation_model()]) and the units born to them
#' (see [births()]), and counts the population by state and by age at
#' every step. Under each strategy the population grows on its own: its
#' births are those of the units in its states.
#'
#' @section Random numbers:
#' The units entering at one step (given, or born at the step before) are
#' an entry cohort; the cohorts run in the order of their entry steps, each
#' as a run of its units alone over its steps to the last (see
#' [simulation_model()]). Right after its run, a cohort's births are drawn:
#' step by step from its entry to the step before the last, one uniform
#' number for each of its units in a state of `parents` with a birth rate
#' above 0, in unit order, and then, for each covariate drawn, one uniform
#' number per newborn of that step. Newborns follow the given units of
#' their entry step, in the order of their births.
#'
#' The strategies are projected one after another, each from the same
#' state of the generator: a strategy's projection is the one a model of
#' that strategy alone gives with the same seed, whatever the other
#' strategies are. The strategies share their random numbers as far as
#' their populations agree: the units there at step 0 run on the same
#' numbers under every strategy, as in [simulate_outcomes()], and the
#' births and later cohorts share them until the populations part; so
#' differences between strategies are not blurred by draws that differ
#' only by order. The generator is left
#' where the last strategy's projection left it (for a model of one
#' strategy, where its projection left it). A session that has no
#' generator state yet has one made first, by one draw.
#'
#' With `method = "cohort"` the projection is the exact expectation: the
#' expected births of each pattern of units (start state, covariates,
#' group, entry step) are newborn patterns of that weight, so that a model
#' of survival and fertility by age is the Leslie-matrix recursion. It
#' draws nothing.
#'
#' @param model A model made by [simulation_model()], with the numeric
#'   covariate `age` (the age of each unit at its entry).
#' @param steps Number of steps.
#' @param births Births made by [births()].
#' @param method `"simulation"` (the default) or `"cohort"`.
#' @param keep What to keep besides the counts (`"counts"`, always kept):
#'   with `"trajectories"` (simulation only), every unit's states and who
#'   it is (see the value).
#' @returns An object of class `mervak_projection`: a list with `states`,
#'   `steps` (0 to the last), `occupancy`, `by_age`, `born`, `units`,
#'   `method` and `cycle_length`. For a model of one strategy: `occupancy` (states x steps:
#'   the number of units in each state, expected for the cohort), `by_age`
#'   (ages x states x steps: the same by whole years of age, `floor(age)`,
#'   from 0), `born` (the births that enter at each step, named by step)
#'   and `units` (all units, given and born). For a model of several
#'   strategies, the same with one more dimension, the strategy, last:
#'   `occupancy` states x steps x strategies, `by_age` ages x states x
#'   steps x strategies, `born` steps x strategies, `units` one number per
#'   strategy; and `strategies`, their names. With `"trajectories"` in
#'   `keep`, also `trajectories`, a list of one trajectory matrix per
#'   strategy (units x steps, as [simulate_trajectories()] gives them,
#'   `NA` before a unit's entry, with its `entry` steps as an attribute),
#'   and `population`, a list of one data frame per strategy with a row per
#'   unit in the order of the trajectories: the model's units, then the
#'   newborns as they were born: `entry` (the step of entry), `parent` (the
#'   row of the parent, `NA` for the model's units), `start` (the state
#'   at entry), the group (`group`, with groups) and the covariates at
#'   entry (`age` 0 for newborns). It has `print()`,
#'   [as.data.frame()][as.data.frame.mervak_projection()] and
#'   [plot()][plot.mervak_projection()] methods.
#' @export
#' @examples
#' deaths <- clock_table(at = c(0, 60, 80), values = c(0.002, 0.03, 0.2))
#' fertility <- clock_table(at = c(0, 20, 40), values = c(0, 0.1, 0))
#' model <- simulation_model(rep("A", 500),
#'   transition_rates(rate("A", "D", deaths), states = c("A", "D")),
#'   covariates = data.frame(age = rep(0:49, 10)))
#' projected <- project_population(model, 20, births(fertility, "A", "A"),
#'                                 method = "cohort")
#' projected$occupancy
#'
#' # Two strategies: a treatment that halves mortality after 60.
#' treated <- clock_table(at = c(0, 60, 80), values = c(0.002, 0.015, 0.1))
#' two <- simulation_model(rep("A", 500), list(
#'   usual = strategy(transition_rates(rate("A", "D", deaths), states = c("A", "D"))),
#'   treated = strategy(transition_rates(rate("A", "D", treated), states = c("A", "D")))),
#'   covariates = data.frame(age = rep(0:49, 10)))
#' set.seed(1)
#' both <- project_population(two, 30, births(fertility, "A", "A"))
#' both$occupancy["A", , ]
project_population <- function(model, steps, births, method = c("simulation", "cohort"),
                               keep = "counts") {
  method <- match.arg(method)
  keep_units <- "trajectories" %in% read_keep(keep, c("counts", "trajectories"),
                                              "project_population()")
  if (keep_units && method == "cohort") {
    stop("The cohort has no units to keep the trajectories of: `keep = \"trajectories\"` needs `method = \"simulation\"`.",
         call. = FALSE)
  }
  if (!inherits(model, "mervak_model")) {
    stop("`model` must be a model made by `simulation_model()`.", call. = FALSE)
  }
  check_population_births(births, model)
  setup <- model_setup(model, steps, with_states = method == "cohort")
  if (method == "cohort") check_cohort_setup(setup)
  read <- read_population_births(births, setup, model)
  states <- run_states(setup$start_codes, setup$plans)
  n_k <- length(setup$strategies)
  if (method == "simulation" && n_k > 1L) shared <- rng_state_to_replay()
  projected <- lapply(seq_len(n_k), function(k) {
    if (method == "simulation" && k > 1L) restore_rng(shared)
    project_strategy(strategy_setup(setup, k), read, method, states, keep_units)
  })
  result <- projection_result(projected, setup, states, method)
  if (keep_units) {
    result$trajectories <- stats::setNames(lapply(projected, `[[`, "trajectories"),
                                           setup$strategies)
    result$population <- stats::setNames(lapply(projected, `[[`, "population"),
                                         setup$strategies)
  }
  result
}

# The setup of strategy k alone.
strategy_setup <- function(setup, k) {
  if (length(setup$strategies) == 1L) return(setup)
  setup$strategies <- setup$strategies[k]
  setup$strategy_list <- setup$strategy_list[k]
  setup$plans <- setup$plans[k]
  if (!is.null(setup$tables)) setup$tables <- setup$tables[k]
  validate_setup(setup)
}

# The projection of the one strategy of `setup`: the counts by state and
# step, by age, the births of each step, and the units (given and born).
project_strategy <- function(setup, read, method, states, keep_units = FALSE) {
  population <- list(start_codes = setup$start_codes, groups = setup$groups,
                     covariates = setup$covariates,
                     entry = setup$entry %||% integer(setup$units),
                     weight = matrix(1, setup$units, 1L))
  n_t <- setup$steps + 1L
  counts <- list(occupancy = matrix(0, length(states), n_t), by_age = list(),
                 born = numeric(n_t))
  if (keep_units) {
    population$parent <- rep(NA_integer_, setup$units)
    counts$paths <- list()
  }
  e <- 0L
  while (e <= setup$steps) {
    entering <- which(population$entry == e)
    if (method == "cohort" && length(entering) > 1L) {
      # The cohort is linear: units alike are one pattern of their weight.
      population <- merge_alike(population, entering)
      entering <- which(population$entry == e)
    }
    if (length(entering) > 0L) {
      grown <- grown_setup(setup, population)
      cohort <- if (method == "simulation") {
        simulated_births(grown, entering, e, read, population, states, counts)
      } else {
        expected_births(grown, entering, e, read, population, states, counts)
      }
      population <- cohort$population
      counts <- cohort$counts
    }
    e <- e + 1L
  }
  counts$units <- sum(population$weight)
  if (keep_units) {
    counts$trajectories <- projected_trajectories(counts$paths, population, setup)
    counts$population <- projected_units(population, setup)
    counts$paths <- NULL
  }
  counts
}

# The trajectories of a simulated projection's units (see
# project_population()) from those of its entry cohorts (`paths`: each
# its units, entry step and trajectories).
projected_trajectories <- function(paths, population, setup) {
  n <- length(population$start_codes)
  trajectories <- matrix(NA_integer_, n, setup$steps + 1L,
                         dimnames = list(NULL, as.character(0:setup$steps)))
  for (path in paths) {
    trajectories[path$units, seq.int(path$step + 1L, setup$steps + 1L)] <- path$states
  }
  class(trajectories) <- trajectory_class()
  attr(trajectories, "entry") <- as.integer(population$entry)
  name_trajectories(trajectories, setup$labels)
}

# Who the units of a simulated projection are: a data frame of their entry
# steps, parents, start states, groups and covariates at entry.
projected_units <- function(population, setup) {
  units <- data.frame(entry = as.integer(population$entry), parent = population$parent)
  units$start <- name_states(population$start_codes, setup$labels)
  if (!is.null(population$groups)) units$group <- population$groups
  cbind(units, population$covariates)
}

# The counts by age of one strategy's projection as an array ages x
# states x steps, ages 0 to `ages`.
by_age_array <- function(counts, ages, n_s, n_t) {
  by_age <- array(0, c(ages + 1L, n_s, n_t))
  # The cells of one count are distinct: each is added once.
  for (a in counts$by_age) {
    cells <- cbind(a$age + 1L, a$state, a$step + 1L)
    by_age[cells] <- by_age[cells] + a$count
  }
  by_age
}

# The result of project_population() from the projection of each strategy:
# for one strategy its counts as they are; for several, the same with the
# strategy as the last dimension. The oldest age and the states kept are
# those of any strategy.
projection_result <- function(projected, setup, states, method) {
  oldest <- function(p) if (length(p$by_age) == 0L) 0 else max(vapply(p$by_age, function(a) max(a$age), numeric(1)))
  ages <- max(vapply(projected, oldest, numeric(1)))
  n_s <- length(states)
  n_t <- setup$steps + 1L
  names_of <- list(age = 0:ages, state = state_labels(name_states(states, setup$labels)),
                   step = 0:setup$steps)
  # As in every result, the marks of units with no row (-1) and NA only
  # when some unit is in them.
  occupied <- do.call(cbind, lapply(projected, `[[`, "occupancy"))
  keep <- !unused_marks(states, occupied)
  named_states <- name_states(states, setup$labels)[keep]
  strategies <- setup$strategies
  n_k <- length(strategies)
  by_strategy <- list(strategy = strategies)
  occupancy <- array(unlist(lapply(projected, `[[`, "occupancy")), c(n_s, n_t, n_k),
                     c(names_of[2:3], by_strategy))[keep, , , drop = FALSE]
  by_age <- array(unlist(lapply(projected, by_age_array, ages, n_s, n_t)),
                  c(ages + 1L, n_s, n_t, n_k), c(names_of, by_strategy))[, keep, , , drop = FALSE]
  born <- matrix(unlist(lapply(projected, `[[`, "born")), n_t, n_k,
                 dimnames = c(names_of["step"], by_strategy))
  units <- stats::setNames(vapply(projected, `[[`, numeric(1), "units"), strategies)
  result <- list(states = named_states, steps = 0:setup$steps, occupancy = occupancy,
                 by_age = by_age, born = born, units = units, method = method,
                 strategies = strategies, cycle_length = setup$cycle_length)
  if (n_k == 1L) {
    # A model of one strategy: counts without the strategy's dimension.
    result$occupancy <- without_last_dimension(occupancy)
    result$by_age <- without_last_dimension(by_age)
    result$born <- stats::setNames(born[, 1L], 0:setup$steps)
    result$units <- units[[1L]]
    result$strategies <- NULL
  }
  structure(result, class = "mervak_projection")
}

# An array without its last dimension, of extent 1.
without_last_dimension <- function(x) {
  last <- length(dim(x))
  array(x, dim(x)[-last], dimnames(x)[-last])
}

#' @export
print.mervak_projection <- function(x, ...) {
  amount <- function(n) format(round(n, 1), big.mark = ",")
  kind <- if (x$method == "cohort") "cohort" else "simulated"
  if (is.null(x$strategies)) {
    cat(sprintf("<mervak projection, %s: %s units in all over %s, %s born>\n", kind,
                amount(x$units), describe_steps(x$steps), amount(sum(x$born))))
    print(round(x$occupancy, 1))
    return(invisible(x))
  }
  cat(sprintf("<mervak projection, %s: %d strategies over %s>\n", kind, length(x$strategies),
              describe_steps(x$steps)))
  for (k in seq_along(x$strategies)) {
    cat(sprintf("\n%s: %s units in all, %s born\n", x$strategies[k], amount(x$units[k]),
                amount(sum(x$born[, k]))))
    print(round(x$occupancy[, , k], 1))
  }
  invisible(x)
}

# Births are made by births() and by age: the model needs ages.
check_population_births <- function(births, model) {
  if (!inherits(births, "mervak_births")) {
    stop("`births` must be made by `births()`.", call. = FALSE)
  }
  if (is.null(model$covariates) || !is.numeric(model$covariates[["age"]])) {
    stop("Births are by age: the model needs the numeric covariate `age`.", call. = FALSE)
  }
}

# The births of a population checked against its model (see
# read_births()); a population run in parts (its newborns after their
# parents) cannot read occupancy.
read_population_births <- function(births, setup, model) {
  refuse_occupancy_in_parts(setup, "births")
  read_births(births, setup, model)
}

# The births of a model checked against its states and covariates: the
# codes of the parents and of the newborns' state, the tables of birth
# rates with the table of each parent (`table_of`, along `parents`), and
# how each covariate of the newborns is made.
read_births <- function(births, setup, model) {
  codes <- model_codes(model)
  parents <- codes_of_state_labels(as.character(births$parents), setup$labels, "parents")
  state <- codes_of_state_labels(as.character(births$state), setup$labels, "state")
  by_parent <- births_by_parent(births)
  named <- if (by_parent) codes_of_state_labels(names(births$rates), setup$labels, "rates")
  unknown <- unique(c(births$parents[!(parents %in% codes)], births$state[!(state %in% codes)],
                      names(births$rates)[by_parent][!(named %in% codes)]))
  if (length(unknown) > 0L) {
    stop(sprintf("`births` names %s, which no matrix has.", describe_states(unknown)),
         call. = FALSE)
  }
  unknown <- setdiff(names(births$covariates), names(setup$covariates))
  if (length(unknown) > 0L) {
    stop(sprintf("`births` gives the newborns the covariate%s %s, which `covariates` does not have.",
                 if (length(unknown) == 1L) "" else "s", quoted(unknown)), call. = FALSE)
  }
  if (by_parent) {
    tables <- births$rates
    check_tables_of_parents(named, parents, names(tables), births$parents)
    table_of <- match(parents, named)
    whose <- sprintf(" of \"%s\"", names(tables))
  } else {
    tables <- list(births$rates)
    table_of <- rep(1L, length(parents))
    whose <- ""
  }
  # Newborns are aged 0: every table by age must hold from age 0.
  for (k in seq_along(setup$strategies)) {
    newborns_age <- function() check_table_ages(setup$strategy_list[[k]], data.frame(age = 0))
    if (length(setup$strategies) == 1L) newborns_age() else in_setup_strategy(setup, k, newborns_age())
  }
  for (j in seq_along(tables)) check_birth_table(tables[[j]], whose[j], setup, births$covariates)
  for (table in unlist(lapply(setup$strategy_list, strategy_clock_tables), recursive = FALSE)) {
    check_newborn_columns(table, births$covariates)
  }
  list(tables = unname(tables), table_of = table_of, parents = parents, state = state,
       covariates = births$covariates, cycle_length = setup$cycle_length,
       start_year = setup$start_year)
}

# One table per parent state: the codes `named` of the tables' names
# against the codes of the parents.
check_tables_of_parents <- function(named, parents, names, given_parents) {
  twice <- duplicated(named)
  if (any(twice)) {
    stop(sprintf("`rates` gives two tables for %s.", describe_states(names[twice])),
         call. = FALSE)
  }
  without <- !(parents %in% named)
  if (any(without)) {
    stop(sprintf("`rates` has no table for the parent %s.",
                 describe_states(unique(given_parents[without]))), call. = FALSE)
  }
  not_parent <- !(named %in% parents)
  if (any(not_parent)) {
    stop(sprintf("`rates` has a table for %s, which `parents` does not name.",
                 describe_states(names[not_parent])), call. = FALSE)
  }
}

# The values of the covariate `by` of a model's table that newborns are
# given (drawn with a probability above 0, or fixed) must have a column.
newborn_values <- function(newborns, by) {
  given <- newborns[[by]]
  if (is.numeric(given) && length(given) > 1L) return(names(given[given > 0]))
  if (is.null(given) || identical(given, "inherit")) return(character())
  as.character(given)
}

check_newborn_columns <- function(table, newborns) {
  if (is.null(table$by)) return(invisible())
  missing <- setdiff(newborn_values(newborns, table$by), table$levels)
  if (length(missing) > 0L) {
    stop(sprintf("Newborns are given %s of `%s`, for which a table of the model by `%s` has no column.",
                 quoted(missing), table$by, table$by), call. = FALSE)
  }
}

# A table of birth rates against the units' covariates and the model's
# calendar: its covariate `by` with a column for every value of the units
# and of the newborns, its years, and ages from those of every unit (and
# of newborns, 0) on.
check_birth_table <- function(table, whose, setup, newborns) {
  if (!is.null(table$by)) {
    found <- covariate_problems(table$by, setup$covariates,
                                sprintf("The birth rates%s by `%s` read", whose, table$by),
                                numeric = FALSE)
    if (length(found) > 0L) stop(found, call. = FALSE)
    values <- c(unique(as.character(setup$covariates[[table$by]])),
                newborn_values(newborns, table$by))
    missing <- setdiff(values, table$levels)
    if (length(missing) > 0L) {
      stop(sprintf("The birth rates%s have no column for %s of `%s`.", whose, quoted(missing),
                   table$by), call. = FALSE)
    }
  }
  if (!is.null(table$years)) check_table_years(list(value_multipliers = list(b = table)),
                                               setup$start_year)
  youngest <- if (setup$units > 0L) min(setup$covariates$age) else Inf
  if (youngest < table$at[1L]) {
    stop(sprintf("The birth rates%s start at age %s, but a unit is aged %s.", whose,
                 format(table$at[1L]), format(youngest)), call. = FALSE)
  }
  if (table$at[1L] > 0) {
    stop(sprintf("The birth rates%s start at age %s, but newborns are aged 0: start the table at age 0, with a rate of 0 below the first fertile age.",
                 whose, format(table$at[1L])), call. = FALSE)
  }
}

# The setup of the whole population as it has grown so far.
grown_setup <- function(setup, population) {
  setup$start_codes <- population$start_codes
  setup$units <- length(population$start_codes)
  setup["groups"] <- list(population$groups)
  setup["covariates"] <- list(population$covariates)
  setup$entry <- population$entry
  validate_setup(setup)
}

# One code per unit of `units` of a population (start codes, groups,
# covariates), numbered by first appearance: the same for units alike, of
# the same start state, group and covariates.
alike_codes <- function(population, units) {
  codes_of_rows(c(list(population$start_codes[units]),
              if (!is.null(population$groups)) list(population$groups[units]),
              lapply(population$covariates, `[`, units)))
}

# One code per row of `columns` (a list of vectors of one length), numbered
# by first appearance: the same for rows of the same values.
codes_of_rows <- function(columns) {
  code <- match(columns[[1L]], unique(columns[[1L]]))
  for (column in columns[-1L]) {
    values <- unique(column)
    # Below n^2 <= 2^53: exact in a double.
    code <- (code - 1) * length(values) + match(column, values)
    code <- match(code, unique(code))
  }
  code
}

# The units `entering` that are alike (start state, group, covariates)
# gathered into one of their summed weights (a row of `weight`, units x
# worlds: one world in a projection, one per strategy and uptake in a
# budget).
merge_alike <- function(population, entering) {
  keys <- alike_codes(population, entering)
  first <- !duplicated(keys)
  if (all(first)) return(population)
  population$weight[entering[first], ] <- rowsum(population$weight[entering, , drop = FALSE],
                                                 keys, reorder = FALSE)
  keep <- setdiff(seq_along(population$start_codes), entering[!first])
  population$start_codes <- population$start_codes[keep]
  if (!is.null(population$groups)) population$groups <- population$groups[keep]
  population$covariates <- population$covariates[keep, , drop = FALSE]
  rownames(population$covariates) <- NULL
  population$entry <- population$entry[keep]
  population$weight <- population$weight[keep, , drop = FALSE]
  population
}

# A table of birth rates as compiled code reads it for the units `units`
# of `covariates`: its ages, values, columns per year, years and the
# column of each unit.
native_birth_table <- function(table, covariates, units) {
  column <- if (is.null(table$by)) rep(1L, length(units)) else
    match(as.character(covariates[[table$by]][units]), table$levels)
  values <- table$values
  storage.mode(values) <- "double"
  list(at = as.double(table$at), values = values,
       levels = if (is.null(table$by)) 1L else length(table$levels),
       years = if (!is.null(table$years)) as.double(table$years), column = column)
}

# The rate of one table for every unit of `units` at `age` in `year` (each
# recycled to the units).
rates_of_table <- function(table, covariates, units, age, year) {
  n <- length(units)
  .Call(`_mervak_birth_table_rates`, native_birth_table(table, covariates, units),
        rep_len(as.double(age), n), rep_len(as.double(year), n))
}

# The newborns of parents `parents` (positions in the population) entering
# at `step`, with weights (newborns x worlds), appended to the population:
# age 0, the newborns' state, the parents' groups and covariates, the covariates
# drawn as `drawn` gives them (newborns x covariates drawn: the values
# drawn, see draw_births()) or, with `drawn` NULL (the cohort), each
# newborn split over the values by their probabilities.
add_newborns <- function(population, read, parents, step, weight, drawn = NULL) {
  if (length(parents) == 0L) return(population)
  covariates <- population$covariates[parents, , drop = FALSE]
  covariates$age <- 0
  groups <- if (!is.null(population$groups)) population$groups[parents]
  d <- 0L
  for (name in names(read$covariates)) {
    given <- read$covariates[[name]]
    if (identical(given, "inherit")) next
    if (length(given) == 1L) {
      covariates[[name]] <- rep(given, nrow(covariates))
      next
    }
    values <- names(given)
    if (is.numeric(population$covariates[[name]])) values <- as.numeric(values)
    d <- d + 1L
    if (!is.null(drawn)) {
      covariates[[name]] <- values[drawn[, d]]
    } else {
      # Each newborn pattern split over the values, weighed by their
      # probabilities.
      n <- nrow(covariates)
      covariates <- covariates[rep(seq_len(n), length(values)), , drop = FALSE]
      covariates[[name]] <- rep(values, each = n)
      weight <- weight[rep(seq_len(n), length(values)), , drop = FALSE] * rep(unname(given), each = n)
      parents <- rep(parents, length(values))
      if (!is.null(groups)) groups <- groups[rep(seq_len(n), length(values))]
    }
  }
  rownames(covariates) <- NULL
  if (!is.null(population$family)) population$family <- c(population$family, population$family[parents])
  if (!is.null(population$parent)) population$parent <- c(population$parent, parents)
  population$start_codes <- c(population$start_codes, rep(read$state, nrow(covariates)))
  if (!is.null(groups)) population$groups <- unlist(list(population$groups, groups))
  population$covariates <- rbind(population$covariates, covariates)
  population$entry <- c(population$entry, rep(as.integer(step), nrow(covariates)))
  population$weight <- rbind(population$weight, weight)
  population
}

# Counts of one cohort's units by age and state at its steps: every unit's
# state (positions in `states`) at each of its steps, with its weight.
count_by_age <- function(counts, state_of, age_of, step_of, weight) {
  keep <- !is.na(state_of)
  age <- floor(age_of[keep] + 1e-9)
  state <- state_of[keep]
  step <- step_of[keep]
  weight <- weight[keep]
  # One number per cell of age, state and step (exact in a double), and
  # the cells in the order they first appear.
  ages <- max(age, 0) + 1
  states <- max(state, 0)
  key <- age + ages * ((state - 1) + states * step)
  cells <- unique(key)
  at <- match(key, cells)
  first <- match(seq_along(cells), at)
  found <- data.frame(age = age[first], state = state[first], step = step[first])
  found$count <- as.vector(rowsum(weight, at, reorder = FALSE))
  counts$by_age[[length(counts$by_age) + 1L]] <- found
  counts
}

# The simulated run of the units entering at `e` and the births drawn
# from it.
simulated_births <- function(grown, entering, e, read, population, states, counts) {
  part <- entry_cohort_setup(grown, entering, e)
  run <- run_setup(part, "trajectories")
  trajectories <- unclass(run$strategies[[1]]$trajectories)
  steps <- grown$steps
  n <- length(entering)
  at <- match(trajectories, states)
  columns <- ncol(trajectories)
  state_of <- matrix(at, n, columns)
  for (j in seq_len(columns)) {
    counts$occupancy[, e + j] <- counts$occupancy[, e + j] +
      tabulate(state_of[, j], length(states))
  }
  if (!is.null(counts$paths)) {
    counts$paths[[length(counts$paths) + 1L]] <- list(units = entering, step = e,
                                                      states = trajectories)
  }
  age0 <- grown$covariates$age[entering]
  counts <- count_by_age(counts, as.vector(state_of), rep(age0, columns) +
                           rep((seq_len(columns) - 1L) * read$cycle_length, each = n),
                         rep(e + seq_len(columns) - 1L, each = n), rep(1, n * columns))
  born <- draw_births(list(trajectories), entering, e, read, grown)
  for (t in unique(born$step)) {
    these <- born$step == t
    parents <- entering[born$parent[these]]
    counts$born[t + 2L] <- counts$born[t + 2L] + length(parents)
    population <- add_newborns(population, read, parents, t + 1L, matrix(1, length(parents), 1L),
                               born$drawn[these, , drop = FALSE])
  }
  list(population = population, counts = counts)
}

# The expected run of the units entering at `e`, pattern by pattern, and
# their expected births: newborn patterns weighed by them.
expected_births <- function(grown, entering, e, read, population, states, counts) {
  steps <- grown$steps
  for (i in entering) {
    part <- entry_cohort_setup(grown, i, e)
    found <- cohort_strategy(part, 1L)
    shares <- found$occupancy[match(states, part$states), , drop = FALSE]
    shares[is.na(shares)] <- 0
    weight <- population$weight[i, 1L]
    columns <- ncol(shares)
    counts$occupancy[, e + seq_len(columns)] <- counts$occupancy[, e + seq_len(columns)] +
      weight * shares
    age0 <- grown$covariates$age[i]
    cells <- which(shares > 0, arr.ind = TRUE)
    if (nrow(cells) > 0L) {
      counts <- count_by_age(counts, cells[, 1], age0 + (cells[, 2] - 1L) * read$cycle_length,
                             e + cells[, 2] - 1L, weight * shares[cells])
    }
    expected <- expected_births_of(shares, states, read, grown$covariates, i,
                                   age0, e, steps, weight)
    for (t in which(expected > 0) + e - 1L) {
      counts$born[t + 2L] <- counts$born[t + 2L] + expected[t - e + 1L]
      population <- add_newborns(population, read, i, t + 1L, matrix(expected[t - e + 1L], 1L, 1L))
    }
  }
  list(population = population, counts = counts)
}

# The births drawn from a simulated part: the units `units` (positions in
# `grown`) entering at `e`, with their states under each strategy
# (`trajectories`, a list of one matrix of codes per strategy). At each
# step, every unit in a parent state at a rate above 0 under some strategy
# draws one number, a birth under each strategy whose chance is above it;
# then the covariates drawn for the step's newborns, one covariate after
# another. A list of `parent` (positions in `units`), `step` (of the
# birth), `born` (births x strategies, 0 or 1) and `drawn` (births x
# covariates drawn: the position of each value drawn among its values).
draw_births <- function(trajectories, units, e, read, grown) {
  tables <- lapply(read$tables, native_birth_table, grown$covariates, units)
  drawn <- Filter(function(given) is.numeric(given) && length(given) > 1L, read$covariates)
  part <- list(trajectories = lapply(trajectories, function(x) {
                 x <- unclass(x)
                 storage.mode(x) <- "integer"
                 x
               }),
               first = as.integer(e), parents = as.integer(read$parents),
               table_of = as.integer(read$table_of), tables = tables,
               age = as.double(grown$covariates$age[units]),
               cycle_length = as.double(read$cycle_length),
               start_year = as.double(read$start_year %||% 0),
               drawn = unname(lapply(drawn, function(given) cumsum(unname(given)))))
  .Call(`_mervak_draw_part_births`, part)
}

# The expected births at steps e to the last but one of a pattern of
# `weight` entering at `e`, unit `i` of `covariates` aged `age0` then, from
# its shares (states x its steps) in `states`.
expected_births_of <- function(shares, states, read, covariates, i, age0, e, steps, weight) {
  expected <- numeric(steps - e)
  if (steps <= e) return(expected)
  t <- seq_len(steps - e) + e - 1L
  for (j in seq_along(read$tables)) {
    # The mass in the parent states of the table at each step, and the
    # rate at the steps it is above 0.
    in_parents <- colSums(shares[states %in% read$parents[read$table_of == j], , drop = FALSE])
    mass <- weight * in_parents[t - e + 1L]
    some <- which(mass > 0)
    if (length(some) == 0L) next
    rate <- rates_of_table(read$tables[[j]], covariates, rep(i, length(some)),
                           age0 + (t[some] - e) * read$cycle_length,
                           (read$start_year %||% 0) + t[some] * read$cycle_length)
    expected[some] <- expected[some] + mass[some] * (1 - exp(-rate * read$cycle_length))
  }
  expected
}
