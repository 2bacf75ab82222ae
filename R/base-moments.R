# Means and centred sums of squares of columns, and the Monte Carlo
# standard errors made from them: the one arithmetic of every standard error
# the package reports, so that chunks of any size give the same figures.

# Monte Carlo standard error of each strategy's mean per-unit net benefit
# less the reference's, paired unit by unit; NA without per-unit values.
paired_se <- function(units_nmb, reference, strategies) {
  if (is.null(units_nmb)) return(rep(NA_real_, length(strategies)))
  units_nmb <- matrix(units_nmb, ncol = length(strategies),
                      dimnames = list(NULL, strategies))
  standard_errors(units_nmb - units_nmb[, reference])
}

# Monte Carlo standard errors of the column means, from the centred sums of
# squares as the chunks of replications compute them, so that a run of one
# chunk gives the same figures either way.
# With `reference`, a matrix of the same shape, the errors are those of the
# paired differences totals - reference.
standard_errors <- function(totals, reference = NULL) {
  n <- nrow(totals)
  m2 <- column_moments(totals, reference)$m2
  names(m2) <- colnames(totals)
  sqrt(m2 / (n - 1L) / n)
}

# The mean and the centred sum of squares of every column of the numeric
# matrix `x`, or of x - y: the numbers colMeans() and colSums() of the
# centred columns squared give, to the bit, computed natively without the
# copies of the matrix that R's arithmetic makes.
column_moments <- function(x, y = NULL) {
  found <- .Call(`_mervak_column_moments`, x, y, as.integer(.Machine$sizeof.longdouble > 0))
  list(mean = found$mean[1L, ], m2 = found$m2[1L, ])
}

# The moments of two chunks together (the pairwise update of Chan, Golub and
# LeVeque); sums and counts add (counts that neither chunk made stay NULL).
add_moments <- function(a, b) {
  n <- a$n + b$n
  if (a$n == 0L || b$n == 0L) {
    merged <- if (a$n == 0L) b else a
  } else {
    merged <- a
    for (pair in list(c("mean", "m2"), c("difference_mean", "difference_m2"))) {
      delta <- b[[pair[1]]] - a[[pair[1]]]
      merged[[pair[1]]] <- a[[pair[1]]] + delta * b$n / n
      merged[[pair[2]]] <- a[[pair[2]]] + b[[pair[2]]] + delta^2 * a$n * b$n / n
    }
  }
  for (sum in c("state_sums", "transition_sums", "occupancy", "transitions")) {
    if (!is.null(a[[sum]])) merged[[sum]] <- a[[sum]] + b[[sum]]
  }
  merged$n <- n
  merged
}
