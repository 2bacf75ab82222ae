# The four registered routines, called by name as any R code may call them.
call_single <- function(values, transition_matrix, from_codes, to_codes) {
  .Call("_mervak_transition_function_single",
        values, transition_matrix, from_codes, to_codes, PACKAGE = "mervak")
}

call_draws <- function(values, transition_matrix, from_codes, to_codes, n) {
  .Call("_mervak_transition_function",
        values, transition_matrix, from_codes, to_codes, n, PACKAGE = "mervak")
}

call_patches <- function(values, other_values, patches, n) {
  .Call("_mervak_transition_patches",
        values, other_values, patches, n, PACKAGE = "mervak")
}

call_patch_row <- function(values, patches, n) {
  .Call("_mervak_transition_patches_random", values, patches, n, PACKAGE = "mervak")
}

# An error raised from C++: exact message and the four-element class vector.
expect_cpp_error <- function(object, message, type) {
  cnd <- expect_error(object)
  expect_identical(conditionMessage(cnd), message)
  expect_identical(class(cnd), c(type, "C++Error", "error", "condition"))
  invisible(cnd)
}

bounds_warning <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}

# The value of expr and the messages of every warning it raised, in order.
collect_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# A copy that shares no memory with x, to show that x was not written into.
deep_copy <- function(x) unserialize(serialize(x, NULL))

# The generator state after set.seed(seed) and k uniform numbers.
seed_after <- function(seed, k) {
  set.seed(seed)
  if (k > 0) runif(k)
  .Random.seed
}

uniforms <- function(seed, k) {
  set.seed(seed)
  runif(k)
}

# Codes that successive draws give for the uniform numbers u: each draw adds
# the weights from the first column in double arithmetic and selects the first
# column whose running sum reaches its u; a draw that selects nothing keeps the
# column selected before it (the first column at the start).
reference_draws <- function(weights, to_codes, u) {
  selected <- 1L
  codes <- integer(length(u))
  for (k in seq_along(u)) {
    sum <- 0
    for (column in seq_along(weights)) {
      sum <- sum + weights[[column]]
      if (!is.na(sum) && sum >= u[[k]]) {
        selected <- column
        break
      }
    }
    codes[[k]] <- if (selected <= length(to_codes)) to_codes[[selected]] else NA_integer_
  }
  codes
}

# The first seed from 1 on whose first k uniform numbers satisfy `accept`.
seed_where <- function(k, accept) {
  for (seed in 1:10000) {
    if (accept(uniforms(seed, k))) return(seed)
  }
  stop("no seed found")
}
