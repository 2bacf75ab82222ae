// Streams of R's L'Ecuyer-CMRG generator.
//
// Each of the generator's two components holds three numbers below its
// modulus; one stream ahead multiplies them by a 3 x 3 matrix modulo that
// modulus, and k streams ahead by the matrix's k-th power, taken here by
// repeated squaring in exact 64-bit arithmetic (a product of two numbers
// below 2^32 stays below 2^64).
#include "streams.h"

#include "r_safety.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace mervak {

namespace {

using Matrix = std::array<std::uint64_t, 9>;  // row-major
using Component = std::array<std::uint64_t, 3>;

struct StreamComponent {
  std::uint64_t modulus;
  Matrix one_stream;  // the matrix of parallel::nextRNGStream()
};

constexpr std::array<StreamComponent, 2> components{{
    {4294967087u,
     {2427906178u, 3580155704u, 949770784u, 226153695u, 1230515664u, 3580155704u,
      1988835001u, 986791581u, 1230515664u}},
    {4294944443u,
     {1464411153u, 277697599u, 1610723613u, 32183930u, 1464411153u, 1022607788u,
      2824425944u, 32183930u, 2093834863u}},
}};

Matrix product_mod(const Matrix& a, const Matrix& b, std::uint64_t m) {
  Matrix out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      std::uint64_t sum = 0;
      for (int l = 0; l < 3; ++l) sum = (sum + a[3 * i + l] * b[3 * l + j] % m) % m;
      out[3 * i + j] = sum;
    }
  }
  return out;
}

Matrix power_mod(Matrix a, std::uint64_t k, std::uint64_t m) {
  Matrix result{1, 0, 0, 0, 1, 0, 0, 0, 1};
  while (k > 0) {
    if (k & 1u) result = product_mod(result, a, m);
    a = product_mod(a, a, m);
    k >>= 1;
  }
  return result;
}

Component applied_mod(const Matrix& a, const Component& x, std::uint64_t m) {
  Component out{};
  for (int i = 0; i < 3; ++i) {
    std::uint64_t sum = 0;
    for (int l = 0; l < 3; ++l) sum = (sum + a[3 * i + l] * x[l] % m) % m;
    out[i] = sum;
  }
  return out;
}

// A seed's number as R stores it (a signed int) and as the generator reads
// it (unsigned), and back.
std::uint64_t as_unsigned(int x) { return static_cast<std::uint32_t>(x); }
int as_stored(std::uint64_t x) {
  return static_cast<int>(static_cast<std::int64_t>(x) -
                          (x >= (std::uint64_t(1) << 31) ? (std::int64_t(1) << 32) : 0));
}

std::uint64_t stream_count(double k) {
  if (!std::isfinite(k) || k < 0 || k != std::floor(k) || k >= 9007199254740992.0) {
    Rcpp::stop("A stream number must be a whole number of 0 or more.");
  }
  return static_cast<std::uint64_t>(k);
}

}  // namespace

Rcpp::List lecuyer_streams(Rcpp::IntegerVector seed, Rcpp::NumericVector ks) {
  if (seed.size() != 7) Rcpp::stop("A L'Ecuyer-CMRG seed has 7 numbers.");
  const R_xlen_t n = ks.size();
  std::vector<std::uint64_t> counts(n);
  for (R_xlen_t i = 0; i < n; ++i) counts[i] = stream_count(ks[i]);
  // Streams in increasing order, each reached from the one before.
  std::vector<R_xlen_t> order(n);
  std::iota(order.begin(), order.end(), R_xlen_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](R_xlen_t a, R_xlen_t b) { return counts[a] < counts[b]; });
  std::array<Component, 2> state;
  for (int c = 0; c < 2; ++c) {
    for (int l = 0; l < 3; ++l) state[c][l] = as_unsigned(seed[1 + 3 * c + l]);
  }
  Rcpp::List streams = allocate_list(n);
  std::uint64_t at = 0;
  for (R_xlen_t i : order) {
    for (int c = 0; c < 2; ++c) {
      const StreamComponent& component = components[c];
      const Matrix jump = power_mod(component.one_stream, counts[i] - at, component.modulus);
      state[c] = applied_mod(jump, state[c], component.modulus);
    }
    at = counts[i];
    Rcpp::IntegerVector stream = allocate_codes(7);
    stream[0] = seed[0];
    for (int c = 0; c < 2; ++c) {
      for (int l = 0; l < 3; ++l) stream[1 + 3 * c + l] = as_stored(state[c][l]);
    }
    streams[i] = stream;
  }
  return streams;
}

}  // namespace mervak
