# Runners of trajectories and of occupancy: one strategy moved step by step.

# The model of a run of trajectories: one strategy, given as its matrices
# (with per-unit risks), or a model of one strategy.
trajectory_model <- function(start, transition_matrix, groups = NULL,
                             covariates = NULL, spells = NULL, from_codes = NULL,
                             to_codes = NULL, check_matrices = TRUE,
                             unit_risks = NULL) {
  if (inherits(start, "mervak_model")) {
    if (!is.null(unit_risks)) {
      stop("A model holds its own per-unit risks: give them to `strategy()`.",
           call. = FALSE)
    }
    model <- as_model(start, strategies = transition_matrix, groups = groups,
                      covariates = covariates, spells = spells, from_codes = from_codes,
                      to_codes = to_codes)
    if (length(model$strategies) != 1L) {
      stop(sprintf("Trajectories are those of one strategy; the model has %d (%s): use `simulate_outcomes(keep = \"trajectories\")`.",
                   length(model$strategies), paste(names(model$strategies), collapse = ", ")),
           call. = FALSE)
    }
    return(model)
  }
  if (is.null(transition_matrix)) {
    stop("`transition_matrix` is missing: give the matrices, or a model as `start`.",
         call. = FALSE)
  }
  model <- as_model(start, strategies = transition_matrix, groups = groups,
                    covariates = covariates, spells = spells, from_codes = from_codes,
                    to_codes = to_codes, check_matrices = check_matrices, bare = TRUE)
  model$strategies[[1]]$unit_risks <- unit_risks
  model
}

# The number of units in each state at each step of the run that
# simulate_trajectories() would make with the same arguments and the same
# random numbers, counted as the run goes without keeping it: the list that
# count_states() gives for that run.
simulate_occupancy <- function(start, steps, transition_matrix,
                               groups = NULL, from_codes = NULL,
                               to_codes = NULL, states = NULL,
                               check_matrices = TRUE) {
  model <- trajectory_model(start, transition_matrix, groups,
                            from_codes = from_codes, to_codes = to_codes,
                            check_matrices = check_matrices)
  count_setup(model_setup(model, steps, with_states = FALSE), states)
}

# The occupancy counts of a run of the setup's one strategy, of `states`
# (every state that occurs when NULL), as count_states() counts them.
count_setup <- function(setup, states = NULL) {
  run <- run_setup(setup, "occupancy")
  counts <- list(states = run$states, counts = run$strategies[[1]]$occupancy)
  select_states(counts, states, seq_len(setup$steps + 1L) - 1L)
}

#' Simulate the states of a population over many steps
#'
#' Every unit starts in its code of `start`; at each step every unit
#' draws its next code from the row of its current code, units in order
#' within a step and steps in order, all in one call to compiled code. The
#' result equals iterating [draw_next_state_batch()] with the value vectors
#' `(0, current code)`: the same codes, the same warnings and the same state
#' of R's generator afterwards, so [set.seed()] makes a run repeatable.
#'
#' A unit's current code names the row of `from_codes` it draws from, found
#' as [match()] finds it (the first equal code; an `NA` code is found only
#' when `from_codes` holds `NA`). A code that names no row gives the code
#' `-1`, and a unit at `-1` stays at `-1` for the rest of the run without
#' drawing: `-1` marks units that left the states the matrix covers. For
#' this reason `-1` cannot be a row code here. A start code that names no
#' row of the first step's matrix is warned about (how many units, which
#' codes); units that start at `-1` are not.
#'
#' @section Checks:
#' Start codes must be whole numbers or `NA` (a factor is read by its
#' labels, which must spell integers); `from_codes` and `to_codes` must be
#' whole numbers with one code per row and per column of every matrix.
#'
#' Every matrix of the run is checked once per call with the rules of
#' [check_transition_matrix()] (rows summing to 1, codes present, distinct
#' and not `-1`), and a state that a step reaches but the next step's
#' matrix has no row for is reported too. A run with any of these problems
#' is refused with all of them listed. `check_matrices = FALSE` skips these
#' rules: each draw then does what [draw_next_state()] does with the row as
#' it is (a running sum that never reaches the uniform number keeps column
#' 1, so a row summing to 0.6 sends another 40% of its units to column 1, a row
#' `1:4` sends them all there). Negative, `NA` and `NaN` weights are refused
#' in either case.
#'
#' @section Matrices by step and by group:
#' `transition_matrix` is one of:
#' * a matrix, used by every unit at every step;
#' * a list of `steps` matrices, element `s` used at step `s`;
#' * with `groups`: a list with one element per level of `groups`, named by
#'   the levels, each element a matrix or a list of `steps` matrices. Units
#'   draw from their group's matrix.
#'
#' Matrices of one run may have different states; the codes of each come
#' from its row and column names unless `from_codes` and `to_codes` are
#' given (they then apply to every matrix).
#'
#' @section States with names:
#' Matrices may name their states by any labels (`"H"`, `"S1"`, ...) in
#' place of integer codes: when some row or column name of the run's
#' matrices is not an integer (and neither `from_codes` nor `to_codes` is
#' given), every name is read as a label. The start states are then given
#' as labels, as text or as a factor, and the run is a character matrix of
#' labels (`"-1"` for units with no row), with the labels in their order as
#' its attribute `states`. The draws are those of the same matrices named by
#' the codes 1, 2, ... in the order the labels first appear (row names, then
#' column names, matrix after matrix). With integer names nothing changes,
#' and a factor is read by its labels as integer codes.
#'
#' @section Time in state:
#' Every unit carries a clock: the number of steps it has already spent in
#' its current state, 0 at the start and on entering a state. States listed
#' together in `spells` share a clock, which runs on when a unit moves
#' between them (for example `list(sick = c("S1", "S2"))`) and restarts when
#' it leaves them. A matrix given by [by_duration()] in place of a matrix
#' (for a step, a group or the whole run) gives a matrix per time in state:
#' a unit draws from the one of its clock, the last one for longer times.
#'
#' @section Units that differ:
#' `unit_risks` is a function of `(states, time_in_state, step, covariates)`
#' that the loop calls once per step, before the units move to `step`, with
#' the states of all units (codes, or labels), their clocks and the
#' `covariates` data frame as given. It returns a numeric matrix with one
#' row per unit, either
#' * with columns named by states: every unit's own row of probabilities
#'   (weights, drawn from as [draw_next_state_by_row()] draws), in place of
#'   the matrices; a row whose first element is `NA` means no row (the unit
#'   gets `-1`);
#' * or with columns named by transitions, `"from->to"` (`"S1->D"`): every
#'   unit's multiplier of the rate of that transition in the row of its own
#'   matrix, `p' = 1 - (1 - p)^m`, the difference going to staying in
#'   `from`. A multiplier of 1 leaves the row as it is.
#'
#' The draws stay in compiled code, one uniform number per unit and step.
#' The function must not draw random numbers itself: R's generator is in
#' use by the run while it is called.
#' The rows cover the states of the run's column codes, in their order of
#' first appearance.
#'
#' @section Resuming a run:
#' The last column of a run is a valid start for the next, and passing the
#' run itself as `start` continues it, numbering the new steps on from
#' the last one (or on from `ncol - 1` when its column names are not step
#' numbers). With the generator left as the first run left it, two runs
#' of 20 and 30 steps give what one run of 50 steps gives.
#'
#' @param start Integer codes of the units at the start, one per unit
#'   (or their labels, with matrices whose states have names); or a run
#'   returned by `simulate_trajectories()`, whose last states are then the
#'   start; or a model of one strategy made by [simulation_model()], which
#'   then holds the matrices and the population.
#' @param steps Number of steps: a single whole number of 0 or more.
#' @param transition_matrix A numeric matrix of transition weights with one
#'   row per state to move from and one column per state to move to, or a
#'   list of them (see "Matrices by step and by group" in
#'   [simulate_trajectories()]).
#' @param groups `NULL` (one group), or a factor (or a vector turned into
#'   one) giving each unit's group.
#' @param from_codes,to_codes Integer codes of the rows and columns of every
#'   matrix, or `NULL` (the default) for each matrix's row and column names,
#'   which must spell integers.
#' @param check_matrices `TRUE` to refuse matrices that break the rules of
#'   [check_transition_matrix()], `FALSE` to draw from their weights as they
#'   are (see "Checks" in [simulate_trajectories()]).
#' @param spells `NULL`, or a list of sets of states (codes, or labels) that
#'   share one clock of time in state (see "Time in state" in
#'   [simulate_trajectories()]).
#' @param unit_risks `NULL`, or a function giving per-unit rows or rate
#'   multipliers at every step (see "Units that differ" in
#'   [simulate_trajectories()]).
#' @param covariates `NULL`, or a data frame with one row per unit, passed
#'   to `unit_risks`.
#' @param keep What to keep besides every unit's states (`"trajectories"`,
#'   always kept): `"clocks"` to keep every unit's time in state at every
#'   step as well, as the attribute `clocks` of the result (an integer
#'   matrix of the same shape). The words of `keep` are the same for every
#'   runner; a word a runner cannot keep is an error naming those it can.
#' @returns An integer matrix of class `mervak_trajectories` with one row
#'   per unit and one column per step, from the start (column `"0"`, or the
#'   last step of the resumed run) to the last step. It has `print()`,
#'   `plot()` and `as.data.frame()` methods and works as a matrix:
#'   `x[, ncol(x)]` gives the final states.
#' @seealso [state_occupancy()] for the share of units in each state at each
#'   step.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 1000), steps = 10, health_transitions)
#' run
#' state_occupancy(run)
#' head(as.data.frame(run))
#'
#' # Carry on for ten more steps.
#' more <- simulate_trajectories(run, steps = 10, health_transitions)
#' colnames(more)
#'
#' # States named by labels.
#' named <- health_transitions
#' dimnames(named) <- list(c("H", "S1", "S2", "D"), c("H", "S1", "S2", "D"))
#' simulate_trajectories(c("H", "S1"), steps = 3, named)
#'
#' # Two groups with their own matrices.
#' safer <- health_transitions
#' safer[1, ] <- c(0.95, 0.04, 0.01, 0)
#' groups <- factor(rep(c("treated", "control"), 500))
#' by_group <- simulate_trajectories(rep(1L, 1000), 10,
#'   list(treated = safer, control = health_transitions), groups = groups)
#' table(groups, final = by_group[, ncol(by_group)])
simulate_trajectories <- function(start, steps, transition_matrix = NULL,
                                  groups = NULL, from_codes = NULL,
                                  to_codes = NULL, check_matrices = TRUE,
                                  spells = NULL, keep = "trajectories",
                                  unit_risks = NULL, covariates = NULL) {
  keep_clocks <- "clocks" %in% read_keep(keep, c("trajectories", "clocks"),
                                         "simulate_trajectories()")
  check_unit_risks(unit_risks)
  first_step <- 0L
  if (inherits(start, "mervak_trajectories")) {
    first_step <- last_step(start)
    start <- unclass(start)[, ncol(start)]
  }
  model <- trajectory_model(start, transition_matrix, groups, covariates,
                            spells, from_codes, to_codes, check_matrices,
                            unit_risks)
  setup <- model_setup(model, steps, with_states = FALSE)
  run <- run_setup(setup, c("trajectories", if (keep_clocks) "clocks"),
                   first_step)$strategies[[1]]
  states <- run$trajectories
  if (keep_clocks) {
    clocks <- run$clocks
    dimnames(clocks) <- dimnames(states)
    attr(states, "clocks") <- clocks
  }
  name_trajectories(states, setup$labels)
}
