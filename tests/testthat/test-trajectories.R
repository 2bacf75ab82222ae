# Covers sim-trajectories.R, result-trajectories.R, run.R, run-closed.R.
#
# A run must equal iterating the one-step batch with value vectors
# (0, current code): codes, warnings in order and the generator afterwards.

iterate_batch <- function(start, steps, matrix_at, from = NULL, to = NULL) {
  states <- matrix(NA_integer_, length(start), steps + 1L)
  states[, 1] <- as.integer(start)
  for (s in seq_len(steps)) {
    m <- matrix_at(s)
    # cbind(0, x) of an empty x would be one unit with the value vector (0).
    states[, s + 1L] <- draw_next_state_batch(
      matrix(c(rep(0, length(start)), states[, s]), ncol = 2), m,
      if (is.null(from)) row_codes(m) else from,
      if (is.null(to)) column_codes(m) else to
    )
  }
  states
}

plain <- function(run) {
  if (is.list(run)) return(run)
  run <- unclass(run)
  dimnames(run) <- NULL
  run
}

named_matrix <- function(m, from, to) {
  dimnames(m) <- list(from, to)
  m
}

test_that("a run equals the iterated batch on random cases", {
  set.seed(201)
  for (k in seq_len(random_cases(150))) {
    nrow <- sample(1:6, 1)
    ncol <- sample(c(1:4, 9:12), 1)
    from <- sample(1:8, nrow)
    to <- sample(1:8, ncol, replace = TRUE)
    # Rows of zeros and short rows, drawn from as they are; negative and NaN
    # weights are refused by every simulation.
    m <- random_matrix(nrow, ncol, awkward = c("zero", "short"))
    start <- sample(c(1:8, NA, -1), sample(0:40, 1), replace = TRUE)
    steps <- sample(0:6, 1)
    run <- record_run(k, plain(without_start_warnings(simulate_trajectories(
      start, steps, m, from_codes = from, to_codes = to, check_matrices = FALSE
    ))))
    loop <- record_run(k, iterate_batch(start, steps, function(s) m, from, to))
    expect_identical(run, loop, label = paste("case", k))
  }
})

test_that("a run over many states equals the iterated batch", {
  # Wide rows are fetched ahead from the numbers still to be drawn; units
  # that draw nothing (no row, left) put the guess off by one.
  set.seed(205)
  codes <- 1:100
  m <- named_matrix(random_matrix(100, 100, awkward = c("zero", "short")), codes, codes)
  for (units in c(5L, 1500L)) {
    start <- sample(c(codes, NA, -1), units, replace = TRUE)
    run <- record_run(units, plain(without_start_warnings(simulate_trajectories(
      start, 3, m, check_matrices = FALSE))))
    loop <- record_run(units, iterate_batch(start, 3, function(s) m))
    expect_identical(run, loop, label = paste(units, "units"))
  }
})

test_that("a matrix per step and per group equals the matching per-unit draws", {
  set.seed(202)
  for (k in seq_len(random_cases(40))) {
    steps <- sample(1:4, 1)
    levels <- c("a", "b", "c")
    groups <- factor(sample(levels, 30, replace = TRUE), levels = levels)
    tables <- lapply(levels, function(g) {
      lapply(seq_len(steps), function(s) {
        codes <- sort(sample(1:6, sample(2:5, 1)))
        named_matrix(random_matrix(length(codes), length(codes), awkward = c("zero", "short")),
                     codes, codes)
      })
    })
    names(tables) <- levels
    tables$b <- tables$b[[1]]  # group b keeps one matrix for every step
    start <- sample(1:6, 30, replace = TRUE)
    matrix_of <- function(g, s) if (is.matrix(tables[[g]])) tables[[g]] else tables[[g]][[s]]
    run <- record_run(k, plain(without_start_warnings(
      simulate_trajectories(start, steps, tables, groups = groups, check_matrices = FALSE)
    )))
    loop <- record_run(k, {
      states <- matrix(as.integer(start), 30, steps + 1L)
      for (s in seq_len(steps)) {
        for (i in 1:30) {
          states[i, s + 1L] <- draw_next_state(c(0, states[i, s]), matrix_of(as.character(groups[i]), s))
        }
      }
      states
    })
    expect_identical(run, loop, label = paste("case", k))
  }
  # A list of matrices without groups is one matrix per step.
  by_step <- list(health_transitions, diag(4) %*% health_transitions)
  by_step[[2]] <- named_matrix(diag(4), 1:4, 1:4)
  set.seed(3)
  run <- plain(simulate_trajectories(c(1, 2, 3), 2, by_step))
  set.seed(3)
  expect_identical(run, iterate_batch(c(1, 2, 3), 2, function(s) by_step[[s]]))
  expect_identical(run[, 3], run[, 2])
})

test_that("a code with no row gives -1 and stays -1 without drawing", {
  m <- named_matrix(diag(3), 1:3, c(2, 3, 9))
  set.seed(4)
  expect_warning(
    run <- simulate_trajectories(c(1, 7, NA, 3), 3, m, check_matrices = FALSE),
    "2 units start in a state with no row in `transition_matrix` (codes 7, NA)",
    fixed = TRUE
  )
  expect_identical(unname(unclass(run)), rbind(
    c(1L, 2L, 3L, 9L),
    c(7L, -1L, -1L, -1L),
    c(NA, -1L, -1L, -1L),
    c(3L, 9L, -1L, -1L)
  ))
  # Only units with a row draw: 2 at the first step, 1 at each of the others.
  set.seed(4)
  stats::runif(4)
  expect_identical(.Random.seed, {
    set.seed(4)
    suppressWarnings(simulate_trajectories(c(1, 7, NA, 3), 3, m, check_matrices = FALSE))
    .Random.seed
  })
  expect_error(simulate_trajectories(1, 1, m, from_codes = c(1, -1, 3)), "row code is -1")
})

test_that("runs resume: two runs in a row give what one run gives", {
  set.seed(5)
  whole <- simulate_trajectories(rep(1:3, 50), 8, health_transitions)
  set.seed(5)
  first <- simulate_trajectories(rep(1:3, 50), 3, health_transitions)
  second <- simulate_trajectories(first, 5, health_transitions)
  expect_identical(colnames(second), as.character(3:8))
  expect_identical(unclass(second), unclass(whole)[, 4:9])
  # The last column works as a start too.
  set.seed(6)
  a <- simulate_trajectories(first[, ncol(first)], 2, health_transitions)
  set.seed(6)
  b <- simulate_trajectories(first, 2, health_transitions)
  expect_identical(unname(unclass(a)), unname(unclass(b)))
})

test_that("bad plans are refused before anything is drawn", {
  m <- health_transitions
  groups <- factor(c("a", "b"))
  cases <- list(
    list(quote(simulate_trajectories(1:2, -1, m)), "`steps` must be a single whole number"),
    list(quote(simulate_trajectories(1:2, 1.5, m)), "`steps` must be a single whole number"),
    list(quote(simulate_trajectories(1:2, 2, list(m))), "list of 2 matrices"),
    list(quote(simulate_trajectories(1:2, 1, m, groups = groups)), "list named by the groups"),
    list(quote(simulate_trajectories(1:2, 1, list(a = m), groups = groups)), "no element for the group(s) \"b\""),
    list(quote(simulate_trajectories(1:2, 1, list(a = m, b = m), groups = "a")), "1 elements for 2 units"),
    list(quote(simulate_trajectories(1:2, 1, list(a = m), groups = c("a", NA))), "must not contain NA"),
    list(quote(simulate_trajectories(1:2, 1, unname(m))), "no row names")
  )
  for (case in cases) {
    set.seed(8)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
    after <- .Random.seed
    set.seed(8)
    expect_identical(after, .Random.seed)
  }
})

test_that("among many groups, exactly the planted problems are found and placed", {
  m <- health_transitions
  levels <- sprintf("g%03d", 1:300)
  matrices <- setNames(rep(list(m), 300), levels)
  matrices$g007 <- list(m, m)
  matrices$g007[[2]][2, ] <- c(0.52, 0.5, -0.02, 0)  # negative weight
  matrices$g050 <- list(m, m[c(1, 2, 4), ])           # state 3 has no row at step 2
  matrices$g120[3, 3] <- m[3, 3] + 2e-8              # just past the tolerance
  matrices$g121[3, 3] <- m[3, 3] + 1e-8              # within it: no problem
  colnames(matrices$g200)[2] <- "1"                   # duplicated column code
  groups <- factor(rep_len(levels, 600), levels)
  err <- tryCatch(simulate_trajectories(rep(1L, 600), 2, matrices, groups = groups),
                  mervak_matrix_problems = function(e) e)
  found <- err$problems
  expect_setequal(paste(found$matrix, found$problem), c(
    "`transition_matrix` of group \"g007\" at step 2 negative weight",
    "`transition_matrix` of group \"g050\" at step 1 no row",
    "`transition_matrix` of group \"g120\" row sum",
    "`transition_matrix` of group \"g200\" duplicated code"
  ))
  # The checks of one matrix on its own agree.
  expect_identical(nrow(check_transition_matrix(matrices$g121, error = FALSE)), 0L)
  expect_identical(check_transition_matrix(matrices$g120, error = FALSE)$problem, "row sum")
})

test_that("as.data.frame() gives one row per unit and step, and print() shows a run", {
  set.seed(9)
  run <- simulate_trajectories(c(1, 4), 2, health_transitions)
  long <- as.data.frame(run)
  expect_identical(names(long), c("unit", "step", "state"))
  expect_identical(long$unit, rep(1:2, 3))
  expect_identical(long$step, rep(0:2, each = 2))
  expect_identical(long$state, as.vector(unclass(run)))
  expect_output(print(run), "2 units, steps 0 to 2")
})

# The native run, called directly with a run as the R functions describe
# it; the arguments replace parts of its one strategy or of the run.
call_run <- function(keep, ...) {
  m <- named_matrix(diag(2), 1:2, 1:2)
  plan <- list(matrices = list(m), from_codes = list(1:2), to_codes = list(1:2),
               table_index = matrix(1L, 1, 2))
  run <- list(start_codes = 1:2, groups = integer(), steps = 2L, keep = keep)
  changes <- list(...)
  in_plan <- names(changes) %in% c("matrices", "from_codes", "to_codes", "table_index",
                                   "durations", "unit_rows", "row_codes")
  plan[names(changes)[in_plan]] <- changes[in_plan]
  run[names(changes)[!in_plan]] <- changes[!in_plan]
  run$strategies <- list(plan)
  .Call("_mervak_run_model", run, PACKAGE = "mervak")
}

test_that("the native run refuses every run that would read past an end", {
  cases <- list(
    list(list(from_codes = list()), "Every transition matrix needs its row codes and column codes."),
    list(list(to_codes = list(1:2, 1:2)), "Every transition matrix needs its row codes and column codes."),
    list(list(steps = -1L), "`steps` must be 0 or more."),
    list(list(steps = NA_integer_), "`steps` must be 0 or more."),
    list(list(first_step = NA_integer_), "`first_step` must be 0 or more"),
    list(list(first_step = .Machine$integer.max), "its last step a 32-bit integer"),
    list(list(durations = NA_integer_), "`durations` must be 1 or more."),
    list(list(steps = .Machine$integer.max), "`steps` is too large."),
    list(list(groups = 1L), "`groups` must give one group for each unit."),
    list(list(table_index = matrix(1L, 0, 2)), "`groups` must give one group for each unit."),
    list(list(groups = c(1L, 2L)), "Every group must have a row of the table index."),
    list(list(groups = c(1L, NA)), "Every group must have a row of the table index."),
    list(list(groups = c(0L, 1L)), "Every group must have a row of the table index."),
    list(list(table_index = matrix(1L, 1, 1)), "The table index must have a column for every step."),
    list(list(table_index = matrix(c(1L, 2L), 1, 2)), "The table index names a transition matrix that is not there."),
    list(list(table_index = matrix(c(1L, NA), 1, 2)), "The table index names a transition matrix that is not there."),
    list(list(table_index = matrix(c(0L, 1L), 1, 2)), "The table index names a transition matrix that is not there."),
    list(list(durations = 0L), "`durations` must be 1 or more."),
    list(list(table_index = NULL), "A strategy of the run has no `table_index`."),
    list(list(start_codes = NULL), "The run has no `start_codes`."),
    list(list(keep = "counts"), "A run keeps no \"counts\"."),
    list(list(unit_rows = 1L), "The per-unit rows of a strategy must come from a function."),
    list(list(unit_rows = function(...) NULL), "Per-unit rows need the codes of their columns.")
  )
  for (keep in list("trajectories", "occupancy", c("clocks", "transitions"))) {
    for (case in cases) {
      set.seed(8)
      expect_error(do.call(call_run, c(list(keep), case[[1]])), case[[2]], fixed = TRUE,
                   label = paste(keep[1], case[[2]]))
      after <- .Random.seed
      set.seed(8)
      expect_identical(after, .Random.seed)
    }
    # Columns of the table index past the last step are never read.
    expect_no_error(call_run(keep, table_index = matrix(c(1L, 1L, NA), 1, 3)))
  }
  expect_error(.Call("_mervak_run_model", list(start_codes = 1L, steps = 1L, strategies = list()),
                     PACKAGE = "mervak"), "A run needs at least one strategy.", fixed = TRUE)
  # A run keeps only what it is asked for.
  kept <- call_run(c("occupancy", "clocks"))
  expect_identical(names(kept$strategies[[1]]), c("clocks", "occupancy"))
  expect_identical(kept$states, c(-1L, 1L, 2L, NA))
})

test_that("a run keeping only the occupancy counts what the kept run holds", {
  set.seed(31)
  compared <- 0L
  cases <- random_cases(40)
  for (k in seq_len(cases)) {
    nrow <- sample(1:6, 1)
    from <- sample(1:8, nrow)
    to <- sample(c(1:8, NA), sample(c(1:4, 9:12), 1), replace = TRUE)
    if (k %% 5 == 0) to <- to[-1]  # too short: warnings and NA codes
    # Rows of zeros and short rows, drawn from as they are; weights that no
    # draw can use are refused whether the rules are on or off.
    m <- random_matrix(nrow, length(to) + if (k %% 5 == 0) 1 else 0,
                       awkward = c("zero", "short"))
    start <- sample(c(1:8, NA, -1), sample(0:40, 1), replace = TRUE)
    steps <- sample(0:5, 1)
    states <- if (k %% 3 == 0) c(3, 1, 99, NA, 3)
    kept <- record_run(k, count_states(simulate_trajectories(start, steps, m, from_codes = from, to_codes = to,
                                                             check_matrices = FALSE), states))
    counted <- record_run(k, simulate_occupancy(start, steps, m, from_codes = from, to_codes = to, states = states,
                                                check_matrices = FALSE))
    expect_identical(counted, kept, label = paste("case", k))
    refused <- is.list(kept$value) && !is.null(kept$value$error)
    compared <- compared + !refused
  }
  # Counts, not errors, are compared in most cases.
  expect_gt(compared, 0.75 * cases)
})

test_that("counting states takes every value that occurs, integer or not", {
  x <- matrix(c(2.5, NA, NaN, 2.5, -1, NA), 2)
  counts <- count_states(x)
  expect_identical(counts$states, c(-1, 2.5, NA, NaN))
  expect_identical(unname(counts$counts), matrix(c(0L, 1L, 1L, 0L, 0L, 1L, 0L, 1L, 1L, 0L, 1L, 0L), 4))
  codes <- matrix(c(7L, NA, -2147483647L, 7L), 2, dimnames = list(NULL, c("4", "5")))
  counts <- count_states(codes, states = c(7, 1, 7))
  expect_identical(counts$states, c(7, 1, 7))
  expect_identical(counts$counts, matrix(c(1L, 0L, 0L, 1L, 0L, 0L), 3, dimnames = list(NULL, c("4", "5"))))
})

test_that("runs drawn through one guide table per matrix equal the iterated batch, alone and two strategies in lockstep", {
  # Enough units that every row is tabled: narrow rows of every width, rows
  # of zeros and short rows (a number past every sum keeps column 0),
  # columns no draw reaches, start codes with no row, -1 and NA; rows over
  # 64 columns are drawn through their samplers.
  set.seed(206)
  for (k in seq_len(random_cases(16))) {
    n_s <- sample(c(1:4, 10, 33, 64, 65), 1)
    codes <- seq_len(n_s)
    shaped <- function() {
      m <- random_matrix(n_s, n_s, awkward = c("zero", "short"))
      if (n_s > 2) m[, sample(n_s, 1)] <- 0
      named_matrix(m, codes, codes)
    }
    m <- shaped()
    other <- shaped()
    start <- sample(c(codes, n_s + 1L, NA, -1L), 700, replace = TRUE)
    steps <- 4
    run <- record_run(k, plain(without_start_warnings(simulate_trajectories(
      start, steps, m, check_matrices = FALSE))))
    loop <- record_run(k, iterate_batch(start, steps, function(s) m))
    expect_identical(run, loop, label = paste("case", k))
    # The two matrices in turn, step by step.
    by_step <- rep(list(m, other), length.out = steps)
    run <- record_run(k, plain(without_start_warnings(simulate_trajectories(
      start, steps, by_step, check_matrices = FALSE))))
    loop <- record_run(k, iterate_batch(start, steps, function(s) by_step[[s]]))
    expect_identical(run, loop, label = paste("case", k, "by step"))
    # Two strategies of different matrices, moved in lockstep: each gets
    # what it gets alone, and the generator ends where it ends alone.
    values <- list(cost = setNames(as.numeric(codes), codes))
    set.seed(k)
    both <- without_start_warnings(simulate_outcomes(
      start, steps, list(a = strategy(m, values = values), b = strategy(other, values = values)),
      keep = "trajectories", check_matrices = FALSE))
    after <- .Random.seed
    for (name in c("a", "b")) {
      set.seed(k)
      alone <- without_start_warnings(simulate_trajectories(
        start, steps, list(a = m, b = other)[[name]], check_matrices = FALSE))
      expect_identical(both$trajectories[[name]], alone, label = paste("case", k, name))
    }
    expect_identical(.Random.seed, after, label = paste("case", k))
  }
})
