# Baselines compiled for the benchmarks, measured in the same run as the
# package so that every figure can be given as a ratio.
#
# noop_call(): an Rcpp routine with the same four typed arguments as the
#   single draw, converted the same way inside a random-number scope, that
#   does nothing else.
# unif_loop(n): a C++ loop of n calls of unif_rand() that allocates nothing.
Rcpp::sourceCpp(code = '
#include <Rcpp.h>

// [[Rcpp::export]]
int noop_call(Rcpp::NumericVector values, Rcpp::NumericMatrix transition_matrix,
              Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes) {
  return 0;
}

// [[Rcpp::export]]
double unif_loop(int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += unif_rand();
  return sum;
}
')

# The same draw in plain R: the first column whose running sum reaches u.
r_draw_next_states <- function(values, transition_matrix, n) {
  row <- transition_matrix[match(values[2], as.integer(rownames(transition_matrix))), ]
  sums <- cumsum(row)
  codes <- as.integer(colnames(transition_matrix))
  codes[findInterval(runif(n), sums, left.open = TRUE) + 1L]
}

# A random transition matrix with k states coded 1..k.
random_matrix <- function(k) {
  m <- matrix(runif(k * k), k, k)
  m <- m / rowSums(m)
  dimnames(m) <- list(seq_len(k), seq_len(k))
  m
}
