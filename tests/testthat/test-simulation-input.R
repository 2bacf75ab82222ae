# Covers input-plan.R, base-conditions.R, base-keep.R.
#
# What the simulations accept, refuse and warn about, checked before any
# random number is drawn: the caller's objects and generator are unchanged
# on every refusal.

# Runs `code` after set.seed(1) and expects an error matching `message`,
# with the generator where set.seed(1) left it.
expect_refused <- function(code, message, ...) {
  set.seed(1)
  before <- .Random.seed
  expect_error(code, message, fixed = TRUE, ...)
  expect_identical(.Random.seed, before)
}

test_that("a factor of start codes is read by its labels, other labels are refused", {
  set.seed(2)
  by_label <- simulate_trajectories(factor(c("4", "3", "4")), 2, health_transitions)
  set.seed(2)
  by_code <- simulate_trajectories(c(4L, 3L, 4L), 2, health_transitions)
  expect_identical(by_label, by_code)
  expect_identical(unname(by_label[, 1]), c(4L, 3L, 4L))
  named <- factor(c("healthy", "ill"))
  expect_refused(simulate_trajectories(named, 2, health_transitions),
                 "`start` is a factor whose labels are not integer codes: \"healthy\", \"ill\"")
  expect_refused(simulate_replications(named, 2, health_transitions, 2),
                 "labels are not integer codes")
})

test_that("start codes that are not whole numbers, or not a vector, are refused", {
  run <- simulate_trajectories(1:2, 2, health_transitions, check_matrices = FALSE)
  cases <- list(
    list(c(1.5, 2.7), "`start` must be whole numbers (codes) or NA: 1.5 (unit 1), 2.7 (unit 2)."),
    list(c(1, Inf, NaN), "Inf (unit 2), NaN (unit 3)"),
    list(3e9, "3e+09 (unit 1)"),
    list(c("1", "2"), "`start` must be integer codes, not text (character)."),
    list(run[1:2, ], "`start` must be a vector of codes, one per unit, not a matrix"),
    list(unclass(run), "not a matrix"),
    list(list(1, 2), "not a list"),
    list(data.frame(a = 1:2), "not a data frame")
  )
  for (case in cases) {
    start <- case[[1]]
    kept <- deep_copy(start)
    expect_refused(simulate_trajectories(start, 2, health_transitions), case[[2]])
    expect_refused(simulate_replications(start, 2, health_transitions, 2), case[[2]])
    expect_identical(start, kept)
  }
  # NA stays a code of its own, and a run is still read by its class.
  expect_no_error(suppressWarnings(simulate_trajectories(c(1, NA), 1, health_transitions)))
  expect_no_error(simulate_trajectories(run, 1, health_transitions))
})

test_that("start codes with no row are a warning that counts the units and names the codes", {
  expect_warning(
    simulate_trajectories(c(1, 7, 7, NA, -1, 9), 2, health_transitions),
    "4 units start in a state with no row in `transition_matrix` (codes 7, 9, NA) and get the code -1 at the first step.",
    fixed = TRUE, class = "mervak_codes_without_row"
  )
  # Units already at -1 have left; with no step, nothing is drawn.
  expect_no_warning(simulate_trajectories(c(1, -1), 2, health_transitions))
  expect_no_warning(simulate_trajectories(9, 0, health_transitions))
  # Each group against the matrix of its own first step.
  only_1_to_3 <- health_transitions[1:3, 1:3] / rowSums(health_transitions[1:3, 1:3])
  only_1_to_3[3, ] <- c(0, 0, 1)
  expect_warning(
    simulate_trajectories(c(4, 4), 1, list(a = health_transitions, b = only_1_to_3),
                          groups = c("a", "b")),
    "1 unit starts in a state with no row in `transition_matrix` (code 4)", fixed = TRUE
  )
  expect_warning(simulate_replications(c(1, 8), 1, health_transitions, 2, seed = 1),
                 "(code 8)", fixed = TRUE)
})

test_that("the warning of codes with no row counts every unit and names each code once, in order, by group", {
  set.seed(11)
  # Many units whose codes without a row come back unsorted and repeated,
  # more than ten of them; -1 and codes with a row are never counted.
  codes <- sample(c(1:4, -1L, NA, 30:18), 5000, replace = TRUE)
  missing <- codes[!(codes %in% c(1:4, -1L))]
  expected <- sort(unique(missing), na.last = TRUE)
  expect_warning(
    simulate_trajectories(codes, 1, health_transitions),
    sprintf("%d units start in a state with no row in `transition_matrix` (codes %s and %d more)",
            length(missing), paste(c(expected[1:10]), collapse = ", "), length(expected) - 10L),
    fixed = TRUE, class = "mervak_codes_without_row"
  )
  # By group: code 4 has a row in group a only, and each group's units are
  # counted against its own first matrix.
  only_1_to_3 <- health_transitions[1:3, 1:3] / rowSums(health_transitions[1:3, 1:3])
  only_1_to_3[3, ] <- c(0, 0, 1)
  start <- rep(c(4L, 4L, 3L, 9L), 250)
  groups <- rep(c("a", "b", "b", "a"), 250)
  expect_warning(
    simulate_trajectories(start, 1, list(a = health_transitions, b = only_1_to_3), groups = groups),
    "500 units start in a state with no row in `transition_matrix` (codes 4, 9)", fixed = TRUE
  )
  # The same start with every group's rows: no warning.
  expect_no_warning(simulate_trajectories(start[start != 9L], 1,
                                          list(a = health_transitions, b = health_transitions),
                                          groups = groups[start != 9L]))
})

test_that("codes of the wrong length or not whole are refused, and -1 is checked after conversion", {
  m <- health_transitions
  expect_refused(simulate_trajectories(1, 1, m, from_codes = 1:3),
                 "`from_codes` has 3 codes for the 4 rows of `transition_matrix`.")
  expect_refused(simulate_trajectories(1, 2, list(m, m), to_codes = 1:5),
                 "`to_codes` has 5 codes for the 4 columns of `transition_matrix` at step 1.")
  expect_refused(simulate_replications(1, 1, m, 2, from_codes = 1:3), "3 codes for the 4 rows")
  expect_refused(simulate_trajectories(1, 1, m, from_codes = c("1", "2", "3", "4")),
                 "`from_codes` must be integer codes, not text (character).")
  # -1.5 is not a code; before, it became the row code -1 and let units come back.
  two <- matrix(c(1, 0, 0, 1), 2, byrow = TRUE)
  expect_refused(simulate_trajectories(c(1, 2), 3, two, from_codes = c(1, -1.5), to_codes = c(1, 7)),
                 "`from_codes` must be whole numbers (codes) or NA: -1.5 (row 2).")
  expect_refused(simulate_trajectories(c(1, 2), 3, two, from_codes = c(1L, -1L), to_codes = c(1, 7)),
                 "A row code is -1")
})

test_that("matrices are checked once per call, all problems listed, unless the caller skips it", {
  short <- matrix(c(0.3, 0.3, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  to_zero <- matrix(c(0, 0.2, 0.4, 0, 1, 0, 0, 0, 1), 3, byrow = TRUE,
                    dimnames = list(1:3, 1:3))
  ones <- matrix(1:4, 1, dimnames = list(1, 1:4))
  for (m in list(short, to_zero)) {
    kept <- deep_copy(m)
    condition <- tryCatch(simulate_trajectories(rep(1L, 10), 2, m), error = identity)
    expect_s3_class(condition, "mervak_matrix_problems")
    expect_match(conditionMessage(condition), "rows whose weights do not sum to 1", fixed = TRUE)
    expect_match(conditionMessage(condition), "check_matrices = FALSE", fixed = TRUE)
    expect_identical(m, kept)
    expect_refused(simulate_replications(rep(1L, 10), 2, m, 2), "do not sum to 1")
  }
  # Every problem of every matrix, named by group and step.
  bad <- health_transitions
  bad[2, ] <- bad[2, ] * 2
  colnames(bad)[4] <- "1"
  condition <- tryCatch(
    simulate_trajectories(1:2, 2, list(a = list(health_transitions, bad), b = ones),
                          groups = c("a", "b")),
    error = identity)
  expect_identical(unique(condition$problems$matrix),
                   c("`transition_matrix` of group \"a\" at step 2", "`transition_matrix` of group \"b\""))
  expect_setequal(condition$problems$problem, c("row sum", "duplicated code", "no row"))
  expect_match(conditionMessage(condition), "of group \"b\" has 4 problems", fixed = TRUE)

  # Skipped: the weights as they are, as the per-unit draw takes them.
  set.seed(3)
  run <- simulate_trajectories(rep(1L, 2000), 1, ones, check_matrices = FALSE)
  expect_true(all(run[, 2] == 1L))
  set.seed(3)
  skipped <- simulate_trajectories(rep(1L, 50), 1, short, check_matrices = FALSE)
  set.seed(3)
  expect_identical(unname(skipped[, 2]), draw_next_state_batch(cbind(0, rep(1, 50)), short))
  expect_refused(simulate_trajectories(1, 1, ones, check_matrices = NA), "`check_matrices` must be TRUE or FALSE.")
})

test_that("negative, NA and NaN weights are refused even when the check is skipped", {
  for (weight in c(-0.1, NA, NaN)) {
    m <- health_transitions
    m[1, 2] <- weight
    for (check in c(TRUE, FALSE)) {
      expect_refused(simulate_trajectories(1:4, 2, m, check_matrices = check), "[1, 2]",
                     class = "mervak_matrix_problems")
      expect_refused(simulate_replications(1:4, 2, m, 2, check_matrices = check), "[1, 2]")
    }
  }
  expect_refused(simulate_trajectories(1, 1, matrix("a", 1, 1, dimnames = list(1, 1)),
                                       check_matrices = FALSE), "is not numeric")
})

test_that("a state reached with no row is a problem only where a later step draws from it", {
  to_3 <- matrix(c(0.5, 0.5, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, c(1, 3)))
  expect_no_error(simulate_trajectories(1, 1, to_3))
  expect_refused(simulate_trajectories(1, 2, to_3), "(no row): column code 3")
  # Matrices by step with their own states: step 2 has a row for state 3.
  all_to_3 <- matrix(c(0, 1, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, c(1, 3)))
  from_3 <- matrix(1, 1, 1, dimnames = list(3, 3))
  one_two <- matrix(c(0.5, 0.5, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  expect_identical(unname(simulate_trajectories(1, 2, list(all_to_3, from_3))[1, ]), c(1L, 3L, 3L))
  expect_refused(simulate_trajectories(1, 2, list(all_to_3, one_two)),
                 "`transition_matrix` at step 1 has 1 problem:\n* states that can be reached but not left (no row): column code 3")
})

test_that("among many groups, the check finds every bad matrix and names its group", {
  groups <- factor(sprintf("g%03d", 1:150))
  matrices <- rep(list(health_transitions), 150)
  names(matrices) <- levels(groups)
  negative <- health_transitions
  negative[2, 3] <- -0.1
  missing <- health_transitions
  missing[1, 1] <- NA
  no_row <- health_transitions
  colnames(no_row)[4] <- "7"
  # Group g120 has states of its own (rows and columns 1 to 5): its codes
  # differ from the others', which is no problem within the group.
  wider <- matrix(0.2, 5, 5, dimnames = list(1:5, 1:5))
  cases <- list(
    list(at = 1L, m = negative, problems = c("negative weight", "row sum")),
    list(at = 77L, m = missing, problems = "missing weight"),
    list(at = 150L, m = no_row, problems = "no row")
  )
  for (case in cases) {
    given <- matrices
    given[[case$at]] <- case$m
    given[["g120"]] <- wider
    condition <- tryCatch(simulate_trajectories(rep(1L, 150), 3, given, groups = groups),
                          error = identity)
    expect_s3_class(condition, "mervak_matrix_problems")
    label <- sprintf("`transition_matrix` of group \"%s\"", levels(groups)[case$at])
    expect_identical(unique(condition$problems$matrix), label)
    expect_identical(unique(condition$problems$problem), case$problems)
    expect_match(conditionMessage(condition), label, fixed = TRUE)
  }
  # Three bad groups at once are listed in the order of the groups.
  given <- matrices
  given[c(140L, 3L, 60L)] <- list(no_row, missing, negative)
  condition <- tryCatch(simulate_trajectories(rep(1L, 150), 3, given, groups = groups),
                        error = identity)
  expect_identical(unique(condition$problems$matrix),
                   sprintf("`transition_matrix` of group \"%s\"", c("g003", "g060", "g140")))
  # Skipping the check still refuses the weights no draw can use, by group.
  expect_refused(simulate_trajectories(rep(1L, 150), 3, given, groups = groups,
                                       check_matrices = FALSE),
                 "`transition_matrix` of group \"g003\" has 1 problem",
                 class = "mervak_matrix_problems")
  # A state left without a row by the next step's matrix, in one group only
  # of many whose matrices go by step.
  by_step <- rep(list(list(health_transitions, health_transitions, health_transitions)), 150)
  names(by_step) <- levels(groups)
  by_step$g042[[2]] <- health_transitions[1:3, ]
  condition <- tryCatch(simulate_trajectories(rep(1L, 150), 3, by_step, groups = groups),
                        error = identity)
  expect_identical(condition$problems$matrix,
                   "`transition_matrix` of group \"g042\" at step 1")
  expect_identical(condition$problems$detail, "column code 4")
})

test_that("a data frame as the matrix is refused with a message that says so", {
  expect_refused(simulate_trajectories(1, 2, as.data.frame(health_transitions)),
                 "The transition matrix is a data frame; give a numeric matrix (see `as.matrix()`).")
  expect_refused(simulate_replications(1, 2, as.data.frame(health_transitions), 2),
                 "is a data frame")
})

test_that("repeated states are refused, and each state is counted once", {
  expect_error(simulate_replications(rep(1L, 50), 2, health_transitions, 2,
                                     states = c(1, 1, 2), seed = 3),
               "`states` must not repeat a code: 1 given more than once.", fixed = TRUE)
  expect_error(state_occupancy(matrix(1L, 3, 1), states = c(1, 1, 2)),
               "`states` must not repeat a code", fixed = TRUE)
  expect_identical(state_occupancy(matrix(1L, 3, 1), states = c(1, 2))$count, c(3L, 0L))
})

test_that("resuming a run whose column names are not steps numbers on from ncol - 1", {
  set.seed(4)
  run <- simulate_trajectories(1:3, 2, health_transitions)
  renamed <- run
  colnames(renamed) <- c("start", "a", "b")
  expect_no_warning(more <- simulate_trajectories(renamed, 2, health_transitions))
  expect_identical(colnames(more), c("2", "3", "4"))
  expect_identical(colnames(simulate_trajectories(unname(run), 1, health_transitions)),
                   c("2", "3"))
})

test_that("default codes are the names, given as NULL explicitly or left out", {
  set.seed(5)
  a <- draw_next_states(c(0, 2), health_transitions, n = 5, from_codes = NULL, to_codes = NULL)
  set.seed(5)
  expect_identical(a, draw_next_states(c(0, 2), health_transitions, n = 5))
  set.seed(5)
  b <- draw_next_state_batch(cbind(0, 1:4), health_transitions, NULL, NULL)
  set.seed(5)
  expect_identical(b, draw_next_state_batch(cbind(0, 1:4), health_transitions))
})

test_that("odd matrix lists get a clear message or an empty run, never an internal error", {
  expect_error(simulate_trajectories(1, 2, by_duration(c(1, 2), c(1, 2)), from_codes = 1:2,
                                     to_codes = 1:2, check_matrices = FALSE),
               "must give a matrix for every time", fixed = TRUE)
  run <- simulate_trajectories(25, 0, list())
  expect_identical(unname(unclass(run)[, 1]), 25L)
})
