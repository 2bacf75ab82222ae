# The caller's generator: saved and put back around every run that draws,
# and set from a `seed` for the length of one expression.

# The caller's generator as it stands, to be put back with restore_rng().
save_rng <- function() {
  list(seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE),
       kind = RNGkind())
}

restore_rng <- function(saved) {
  if (is.null(saved$seed)) {
    # No state to put back: leave none, with the generator kind as it was.
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    suppressWarnings(RNGkind(saved$kind[1], saved$kind[2], saved$kind[3]))
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", saved$seed, envir = globalenv())
    # Reading the state back makes R's generator take up its kind now, not
    # only at the next draw.
    RNGkind()
  }
}

# Puts the caller's generator back as it is now when the function that calls
# this exits, however it exits.
keep_caller_rng <- function(frame = parent.frame()) {
  saved <- save_rng()
  do.call(on.exit, list(bquote(restore_rng(.(saved))), add = TRUE), envir = frame)
  invisible(saved)
}

# Makes `seed` (a whole .Random.seed, such as a stream of run-streams.R) the
# state of R's generator.
set_stream <- function(seed) assign(".Random.seed", seed, envir = globalenv())

# Evaluates `expr` on the stream `seed`, leaving the caller's generator as
# it was.
with_stream <- function(seed, expr) {
  keep_caller_rng()
  set_stream(seed)
  expr
}

# Evaluates `expr`; should it fail, the caller's generator is put back as it
# was before, so that a call refused part way has drawn nothing.
undrawn_on_error <- function(expr) {
  saved <- save_rng()
  tryCatch(expr, error = function(e) {
    restore_rng(saved)
    stop(e)
  })
}

# `seed`, as every function that makes random numbers takes it: NULL for the
# caller's generator, or a single whole number.
check_seed <- function(seed) {
  if (!is.null(seed) && !is_whole_number(seed)) {
    stop("`seed` must be NULL or a single whole number.", call. = FALSE)
  }
}

# Evaluates `expr` with the generator set by `seed`, leaving the caller's
# generator as it was; with no seed, on the caller's generator.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  keep_caller_rng()
  set.seed(seed)
  expr
}

# The caller's generator as it stands, to be put back more than once with
# restore_rng(). A session without a generator state has one made first,
# by one draw (R makes it from the clock), so that every start from it is
# the same.
rng_state_to_replay <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1L)
  save_rng()
}
