// R's generators made inline, bit for bit. The layouts of .Random.seed are
// R's documented ones (?RNGkind): the first element codes the kinds, then
// for Mersenne-Twister the position in the block and the 624 words, for
// L'Ecuyer-CMRG the six seeds (read as unsigned 32-bit numbers).
#include "uniforms.h"

#include <R_ext/Random.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mervak {

namespace {

constexpr int mersenne_twister_code = 3;
constexpr int lecuyer_cmrg_code = 7;
constexpr int mt_length = 1 + 1 + 624;  // kinds, position, words
constexpr int lecuyer_length = 1 + 6;   // kinds, seeds
constexpr std::uint64_t lecuyer_m1 = 4294967087u;
constexpr std::uint64_t lecuyer_m2 = 4294944443u;

SEXP seed_symbol() { return Rf_install(".Random.seed"); }

// .Random.seed as R's generator holds it now: written out first, since R
// keeps its state in memory and writes the variable only at the end of a
// random-number scope.
SEXP current_seed() {
  return Rcpp::unwindProtect([]() {
    PutRNGstate();
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
    return seed == R_UnboundValue ? R_NilValue : seed;
  });
}

struct HandBack {
  int kinds;
  const std::uint32_t* words;
  int length;
};

// Defines .Random.seed and loads it into R's generator; run by
// R_ToplevelExec, so that a failure returns instead of jumping.
void define_seed(void* data) {
  const HandBack* back = static_cast<const HandBack*>(data);
  SEXP seed = PROTECT(Rf_allocVector(INTSXP, back->length + 1));
  int* out = INTEGER(seed);
  out[0] = back->kinds;
  for (int i = 0; i < back->length; ++i) out[i + 1] = static_cast<int>(back->words[i]);
  Rf_defineVar(seed_symbol(), seed, R_GlobalEnv);
  GetRNGstate();
  UNPROTECT(1);
}

}  // namespace

UniformStream::UniformStream(bool made_here) {
  if (!made_here) return;
  SEXP seed = current_seed();
  if (TYPEOF(seed) != INTSXP || XLENGTH(seed) < 1) return;
  const int* words = INTEGER(seed);
  seed_kinds_ = words[0];
  if (seed_kinds_ < 0) return;
  const int kind = seed_kinds_ % 100;
  if (kind == mersenne_twister_code && XLENGTH(seed) == mt_length) {
    // Position 625 asks R to seed the block itself first: left to R.
    if (words[1] < 0 || words[1] > block_size) return;
    for (int i = 0; i < block_size; ++i) mt_[i] = static_cast<std::uint32_t>(words[i + 2]);
    position_ = words[1];
    handed_position_ = position_;
    temper_words(words[1]);
    kind_ = Kind::mersenne_twister;
  } else if (kind == lecuyer_cmrg_code && XLENGTH(seed) == lecuyer_length) {
    for (int i = 0; i < 3; ++i) {
      lecuyer_first_[i] = static_cast<std::uint32_t>(words[i + 1]);
      lecuyer_second_[i] = static_cast<std::uint32_t>(words[i + 4]);
      // R's generator never holds seeds at or above their modulus (it
      // reseeds when given them); the arithmetic below counts on that.
      if (lecuyer_first_[i] >= lecuyer_m1 || lecuyer_second_[i] >= lecuyer_m2) return;
    }
    position_ = block_size;
    kind_ = Kind::lecuyer_cmrg;
  }
}

UniformStream::~UniformStream() { hand_back(); }

bool UniformStream::hand_back() {
  if (kind_ == Kind::r_generator || (!changed_ && position_ == handed_position_)) return true;
  std::array<std::uint32_t, block_size + 1> words{};
  HandBack back{seed_kinds_, words.data(), 0};
  if (kind_ == Kind::mersenne_twister) {
    words[0] = static_cast<std::uint32_t>(position_);
    for (int i = 0; i < block_size; ++i) words[i + 1] = mt_[i];
    back.length = block_size + 1;
  } else {
    const std::ptrdiff_t at = lecuyer_made_ ? position_ : 0;
    for (int i = 0; i < 3; ++i) {
      words[i] = static_cast<std::uint32_t>(lecuyer_first_[at + i]);
      words[i + 3] = static_cast<std::uint32_t>(lecuyer_second_[at + i]);
    }
    back.length = 6;
  }
  const bool taken = R_ToplevelExec(define_seed, &back) == TRUE;
  if (taken) {
    changed_ = false;
    handed_position_ = position_;
  }
  return taken;
}

void UniformStream::refill() {
  if (kind_ == Kind::mersenne_twister) {
    mersenne_twister_refill();
    temper_words(0);
  } else {
    lecuyer_cmrg_refill();
  }
  position_ = 0;
  changed_ = true;
}

// A new block of 624 words, as R's Mersenne-Twister makes it. Word k is
// made from words k, k + 1 and k + 397 (k - 227 past the middle), so four
// words in a row never read one another: with SSE2 they are made four at
// a time, the same integer arithmetic word by word.
void UniformStream::mersenne_twister_refill() {
  constexpr int n = block_size;
  constexpr int m = 397;
  constexpr std::uint32_t upper = 0x80000000U;
  constexpr std::uint32_t lower = 0x7fffffffU;
  constexpr std::uint32_t mag01[2] = {0x0U, 0x9908b0dfU};
  std::uint32_t* mt = mt_.data();
  int k = 0;
#if defined(__SSE2__)
  const __m128i upper_bits = _mm_set1_epi32(static_cast<int>(upper));
  const __m128i lower_bits = _mm_set1_epi32(static_cast<int>(lower));
  const __m128i matrix_a = _mm_set1_epi32(static_cast<int>(mag01[1]));
  // Word k from words k, k + 1 and `far` (the word m ahead or n - m behind).
  auto four_words = [&](int k, int far) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + k + 1));
    const __m128i away = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + far));
    const __m128i y = _mm_or_si128(_mm_and_si128(here, upper_bits),
                                   _mm_and_si128(next, lower_bits));
    // mag01[y & 1]: all ones where the low bit is set, then the matrix.
    const __m128i odd = _mm_srai_epi32(_mm_slli_epi32(y, 31), 31);
    const __m128i word = _mm_xor_si128(_mm_xor_si128(away, _mm_srli_epi32(y, 1)),
                                       _mm_and_si128(odd, matrix_a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mt + k), word);
  };
  for (; k + 4 <= n - m; k += 4) four_words(k, k + m);
#endif
  for (; k < n - m; ++k) {
    const std::uint32_t y = (mt[k] & upper) | (mt[k + 1] & lower);
    mt[k] = mt[k + m] ^ (y >> 1) ^ mag01[y & 0x1U];
  }
#if defined(__SSE2__)
  for (; k + 4 <= n - 1; k += 4) four_words(k, k + (m - n));
#endif
  for (; k < n - 1; ++k) {
    const std::uint32_t y = (mt[k] & upper) | (mt[k + 1] & lower);
    mt[k] = mt[k + (m - n)] ^ (y >> 1) ^ mag01[y & 0x1U];
  }
  const std::uint32_t y = (mt[n - 1] & upper) | (mt[0] & lower);
  mt[n - 1] = mt[m - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
}

// R's tempering of words `from` to the block's end and their conversion to
// (0, 1), with R's fix-up: 0 and 1 are never returned. Written without
// branches, so that the loop runs over many words at once: with SSE2 four
// words at a time, each turned into a double exactly (2^52 + word, less
// 2^52) and scaled by 2^-32, the same products as the conversion below. A
// word times 2^-32 is at most 1 - 2^-32, and 1 less it is exact, so of the
// two fix-ups only that of 0 can change a number there.
void UniformStream::temper_words(int from) {
  constexpr double half_step = 0.5 * 2.328306437080797e-10;
  int i = from;
#if defined(__SSE2__)
  const __m128i mask_b = _mm_set1_epi32(static_cast<int>(0x9d2c5680U));
  const __m128i mask_c = _mm_set1_epi32(static_cast<int>(0xefc60000U));
  const __m128i exponent = _mm_set1_epi32(0x43300000);
  const __m128d two_52 = _mm_set1_pd(4503599627370496.0);
  const __m128d scale = _mm_set1_pd(2.3283064365386963e-10);
  const __m128d zero = _mm_setzero_pd();
  const __m128d lowest = _mm_set1_pd(half_step);
  auto fixed_up = [&](__m128d x) {
    const __m128d low = _mm_cmple_pd(x, zero);
    return _mm_or_pd(_mm_and_pd(low, lowest), _mm_andnot_pd(low, x));
  };
  for (; i + 4 <= block_size; i += 4) {
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt_.data() + i));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), mask_b));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), mask_c));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    const __m128d first = _mm_sub_pd(_mm_castsi128_pd(_mm_unpacklo_epi32(y, exponent)), two_52);
    const __m128d second = _mm_sub_pd(_mm_castsi128_pd(_mm_unpackhi_epi32(y, exponent)), two_52);
    _mm_storeu_pd(numbers_.data() + i, fixed_up(_mm_mul_pd(first, scale)));
    _mm_storeu_pd(numbers_.data() + i + 2, fixed_up(_mm_mul_pd(second, scale)));
  }
#endif
  for (; i < block_size; ++i) {
    std::uint32_t y = mt_[i];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    double x = static_cast<double>(y) * 2.3283064365386963e-10;
    x = x <= 0.0 ? half_step : x;
    x = 1.0 - x <= 0.0 ? 1.0 - half_step : x;
    numbers_[i] = x;
  }
}

namespace {

constexpr std::uint64_t low_bits = 0xffffffffU;

// x reduced by 2^32 = modulus + c: the same remainder, in fewer bits.
[[gnu::always_inline]] inline std::uint64_t folded(std::uint64_t x, std::uint64_t c) {
  return (x >> 32) * c + (x & low_bits);
}

[[gnu::always_inline]] inline std::uint64_t below(std::uint64_t x, std::uint64_t m) {
  return x >= m ? x - m : x;
}

}  // namespace

namespace {

// L'Ecuyer-CMRG moves each component's three seeds (s0, s1, s2), s2 the
// latest, by a 3 x 3 matrix modulo the component's modulus; k numbers
// ahead by its k-th power. A block of numbers is made in lanes of
// equal length, each started from the block's seeds moved ahead to the
// lane's first number, so that the lanes' chains of arithmetic, which do
// not wait on one another, run side by side.
struct Jump {
  std::uint64_t a[9];  // row-major
};

// With SSE2 two lanes share a register, and eight lanes (four registers
// per component) keep enough chains going to hide the latency of the
// multiplications; without it four lanes fill the general registers.
#if defined(__SSE2__)
constexpr int lecuyer_lanes = 8;
#else
constexpr int lecuyer_lanes = 4;
#endif
constexpr int lecuyer_lane_length = 624 / lecuyer_lanes;

constexpr Jump jump_product(const Jump& a, const Jump& b, std::uint64_t m) {
  Jump out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      std::uint64_t sum = 0;
      for (int l = 0; l < 3; ++l) sum = (sum + a.a[3 * i + l] * b.a[3 * l + j] % m) % m;
      out.a[3 * i + j] = sum;
    }
  }
  return out;
}

constexpr Jump jump_power(Jump a, int k, std::uint64_t m) {
  Jump result{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  while (k > 0) {
    if (k & 1) result = jump_product(result, a, m);
    a = jump_product(a, a, m);
    k >>= 1;
  }
  return result;
}

// One number ahead: s0 = s1, s1 = s2, s2 = a * (s1 or s2) - b * s0.
constexpr Jump first_step{{0, 1, 0, 0, 0, 1, lecuyer_m1 - 810728u, 1403580u, 0}};
constexpr Jump second_step{{0, 1, 0, 0, 0, 1, lecuyer_m2 - 1370589u, 0, 527612u}};

// Per lane, the matrix that moves the block's seeds to the lane's start.
struct LaneJumps {
  Jump first[lecuyer_lanes];
  Jump second[lecuyer_lanes];
};

constexpr LaneJumps lane_jumps() {
  LaneJumps jumps{};
  for (int j = 0; j < lecuyer_lanes; ++j) {
    jumps.first[j] = jump_power(first_step, j * lecuyer_lane_length, lecuyer_m1);
    jumps.second[j] = jump_power(second_step, j * lecuyer_lane_length, lecuyer_m2);
  }
  return jumps;
}

// The modulus is a constant, so that the remainders need no division.
template <std::uint64_t m>
void jumped(const Jump& a, const std::uint64_t* seeds, std::uint64_t* out) {
  for (int i = 0; i < 3; ++i) {
    std::uint64_t sum = 0;
    for (int l = 0; l < 3; ++l) sum = (sum + a.a[3 * i + l] * seeds[l] % m) % m;
    out[i] = sum;
  }
}

}  // namespace

#if defined(__SSE2__)
namespace {

// x - m where x >= m, else x, in each 64-bit half of a register, for x
// below 2^62: the sign of x - m, spread over its half, picks.
[[gnu::always_inline]] inline __m128i below_sse2(__m128i x, __m128i m) {
  const __m128i d = _mm_sub_epi64(x, m);
  const __m128i negative = _mm_shuffle_epi32(_mm_srai_epi32(d, 31), _MM_SHUFFLE(3, 3, 1, 1));
  return _mm_or_si128(_mm_and_si128(negative, x), _mm_andnot_si128(negative, d));
}

// x reduced by 2^32 = modulus + c in each 64-bit half, as folded() does.
[[gnu::always_inline]] inline __m128i folded_sse2(__m128i x, __m128i c, __m128i low) {
  return _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), c), _mm_and_si128(x, low));
}

}  // namespace

// One component's numbers of a block, lane by lane as the scalar loops
// make them, two lanes to a register: p = a * s - b * s0 with s the latest
// seed (component 2) or the one before it (component 1), every product of
// 32-bit numbers exact in 64 bits (_mm_mul_epu32), folded as often as the
// component needs and brought below the modulus.
template <int component>
void UniformStream::lecuyer_lanes_sse2(std::uint64_t (*seeds)[3], std::uint64_t* out,
                                       std::uint64_t modulus, std::uint64_t c, std::uint32_t a,
                                       std::uint32_t b) {
  constexpr int registers = lecuyer_lanes / 2;
  const __m128i m = _mm_set1_epi64x(static_cast<long long>(modulus));
  const __m128i fold = _mm_set1_epi64x(static_cast<long long>(c));
  const __m128i low = _mm_set1_epi64x(0xffffffffLL);
  const __m128i times_a = _mm_set1_epi64x(a);
  const __m128i times_b = _mm_set1_epi64x(b);
  __m128i s0[registers], s1[registers], s2[registers];
  for (int r = 0; r < registers; ++r) {
    s0[r] = _mm_set_epi64x(static_cast<long long>(seeds[2 * r + 1][0]),
                           static_cast<long long>(seeds[2 * r][0]));
    s1[r] = _mm_set_epi64x(static_cast<long long>(seeds[2 * r + 1][1]),
                           static_cast<long long>(seeds[2 * r][1]));
    s2[r] = _mm_set_epi64x(static_cast<long long>(seeds[2 * r + 1][2]),
                           static_cast<long long>(seeds[2 * r][2]));
  }
  for (int t = 0; t < lecuyer_lane_length; ++t) {
#pragma GCC unroll 4
    for (int r = 0; r < registers; ++r) {
      const __m128i multiplied = component == 1 ? s1[r] : s2[r];
      const __m128i x = _mm_add_epi64(_mm_mul_epu32(multiplied, times_a),
                                      _mm_mul_epu32(_mm_sub_epi64(m, s0[r]), times_b));
      __m128i p = folded_sse2(x, fold, low);
      if (component == 2) p = folded_sse2(p, fold, low);
      p = below_sse2(p, m);
      s0[r] = s1[r];
      s1[r] = s2[r];
      s2[r] = p;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 + (2 * r) * lecuyer_lane_length + t), p);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 + (2 * r + 1) * lecuyer_lane_length + t),
                       _mm_unpackhi_epi64(p, p));
    }
  }
}
#endif

// The next block of L'Ecuyer-CMRG numbers, as R's unif_rand() makes them:
// per component, p = a * s - b * t reduced to [0, modulus), the seeds
// shifted to take p, and the number (p1 - p2, plus m1 when p1 <= p2) times
// R's constant. Every reduction here is exact and gives the remainder that
// R's division gives: a multiple of the modulus makes each sum positive,
// and the bits above 32 fold down by 2^32 = modulus + c.
void UniformStream::lecuyer_cmrg_refill() {
  static_assert(lecuyer_lanes * lecuyer_lane_length == block_size,
                "the lanes make up a block");
  static constexpr LaneJumps jumps = lane_jumps();
  constexpr std::uint64_t m1 = lecuyer_m1;
  constexpr std::uint64_t m2 = lecuyer_m2;
  constexpr std::uint64_t c1 = (std::uint64_t(1) << 32) - m1;  // 209
  constexpr std::uint64_t c2 = (std::uint64_t(1) << 32) - m2;  // 22853
  constexpr double normc = 2.328306549295727688e-10;
  if (lecuyer_made_) {
    for (int i = 0; i < 3; ++i) {
      lecuyer_first_[i] = lecuyer_first_[block_size + i];
      lecuyer_second_[i] = lecuyer_second_[block_size + i];
    }
  }
  std::uint64_t* first = lecuyer_first_.data();
  std::uint64_t* second = lecuyer_second_.data();
  std::uint64_t f[lecuyer_lanes][3];
  std::uint64_t g[lecuyer_lanes][3];
  for (int j = 0; j < lecuyer_lanes; ++j) {
    jumped<m1>(jumps.first[j], first, f[j]);
    jumped<m2>(jumps.second[j], second, g[j]);
  }
  // Each component in a pass of its own, so that the seeds of all the
  // lanes stay in the processor's registers.
#if defined(__SSE2__)
  lecuyer_lanes_sse2<1>(f, first, m1, c1, 1403580u, 810728u);
  lecuyer_lanes_sse2<2>(g, second, m2, c2, 527612u, 1370589u);
#else
  for (int t = 0; t < lecuyer_lane_length; ++t) {
#pragma GCC unroll 4
    for (int j = 0; j < lecuyer_lanes; ++j) {
      // Seeds below the modulus keep the sum below 2^54, folded below
      // 2 * m1.
      const std::uint64_t x = 1403580u * f[j][1] + 810728u * (m1 - f[j][0]);
      const std::uint64_t p = below(folded(x, c1), m1);
      f[j][0] = f[j][1];
      f[j][1] = f[j][2];
      f[j][2] = p;
      first[3 + j * lecuyer_lane_length + t] = p;
    }
  }
  for (int t = 0; t < lecuyer_lane_length; ++t) {
#pragma GCC unroll 4
    for (int j = 0; j < lecuyer_lanes; ++j) {
      // Seeds below the modulus keep the sum below 2^53, folded twice
      // below 2 * m2.
      const std::uint64_t y = 527612u * g[j][2] + 1370589u * (m2 - g[j][0]);
      const std::uint64_t q = below(folded(folded(y, c2), c2), m2);
      g[j][0] = g[j][1];
      g[j][1] = g[j][2];
      g[j][2] = q;
      second[3 + j * lecuyer_lane_length + t] = q;
    }
  }
#endif
  int t = 0;
#if defined(__SSE2__)
  // Two numbers at a time: the difference, plus m1 where it is not
  // positive, is below 2^32, and so a double exactly as 2^52 + it, less 2^52.
  {
    const __m128i one = _mm_set1_epi64x(1);
    const __m128i modulus = _mm_set1_epi64x(static_cast<long long>(m1));
    const __m128i exponent = _mm_set1_epi64x(0x4330000000000000LL);
    const __m128d two_52 = _mm_set1_pd(4503599627370496.0);
    const __m128d scale = _mm_set1_pd(normc);
    for (; t + 2 <= block_size; t += 2) {
      const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + t + 3));
      const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + t + 3));
      __m128i d = _mm_sub_epi64(p1, p2);
      const __m128i below_one = _mm_sub_epi64(d, one);
      const __m128i not_positive =
          _mm_shuffle_epi32(_mm_srai_epi32(below_one, 31), _MM_SHUFFLE(3, 3, 1, 1));
      d = _mm_add_epi64(d, _mm_and_si128(not_positive, modulus));
      const __m128d x = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(d, exponent)), two_52);
      _mm_storeu_pd(numbers_.data() + t, _mm_mul_pd(x, scale));
    }
  }
#endif
  for (; t < block_size; ++t) {
    const std::int64_t p1 = static_cast<std::int64_t>(first[t + 3]);
    const std::int64_t p2 = static_cast<std::int64_t>(second[t + 3]);
    const std::int64_t d = p1 > p2 ? p1 - p2 : p1 - p2 + static_cast<std::int64_t>(m1);
    numbers_[t] = static_cast<double>(d) * normc;
  }
  lecuyer_made_ = true;
}

}  // namespace mervak
