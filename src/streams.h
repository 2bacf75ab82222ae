// Streams of R's L'Ecuyer-CMRG generator, as parallel::nextRNGStream()
// makes them: stream k + 1 starts 2^127 numbers after stream k.
#ifndef MERVAK_STREAMS_H
#define MERVAK_STREAMS_H

#include <Rcpp.h>

namespace mervak {

// For every k of `ks` (whole numbers of 0 or more), the seed that k
// applications of parallel::nextRNGStream() give `seed` (a .Random.seed of
// the L'Ecuyer-CMRG kind: the kind's code, then the six numbers), found by
// jumping with powers of the stream's matrices.
Rcpp::List lecuyer_streams(Rcpp::IntegerVector seed, Rcpp::NumericVector ks);

}  // namespace mervak

#endif
