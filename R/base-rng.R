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

# `seed`, as every function that makes random numbers takes it: NULL for the
# caller's generator, or a single whole number.
check_seed <- function(seed) {
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L ||
                         is.na(seed) || seed != trunc(seed) ||
                         abs(seed) > .Machine$integer.max)) {
    stop("`seed` must be NULL or a single whole number.", call. = FALSE)
  }
}

# Evaluates `expr` with the generator set by `seed`, leaving the caller's
# generator as it was; with no seed, on the caller's generator.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  saved <- save_rng()
  on.exit(restore_rng(saved))
  set.seed(seed)
  expr
}
