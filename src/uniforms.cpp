// R's generators made inline, bit for bit. The layouts of .Random.seed are
// R's documented ones (?RNGkind): the first element codes the kinds, then
// for Mersenne-Twister the position in the block and the 624 words, for
// L'Ecuyer-CMRG the six seeds (read as unsigned 32-bit numbers).
#include "uniforms.h"

#include <R_ext/Random.h>

namespace mervak {

namespace {

constexpr int mersenne_twister_code = 3;
constexpr int lecuyer_cmrg_code = 7;
constexpr int mt_length = 1 + 1 + 624;  // kinds, position, words
constexpr int lecuyer_length = 1 + 6;   // kinds, seeds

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
    if (words[1] < 0 || words[1] > mt_words) return;
    mt_position_ = words[1];
    for (int i = 0; i < mt_words; ++i) mt_[i] = static_cast<std::uint32_t>(words[i + 2]);
    kind_ = Kind::mersenne_twister;
  } else if (kind == lecuyer_cmrg_code && XLENGTH(seed) == lecuyer_length) {
    for (int i = 0; i < 6; ++i) {
      lecuyer_[i] = static_cast<std::int64_t>(static_cast<std::uint32_t>(words[i + 1]));
    }
    kind_ = Kind::lecuyer_cmrg;
  }
}

UniformStream::~UniformStream() { hand_back(); }

bool UniformStream::hand_back() {
  if (kind_ == Kind::r_generator || !changed_) return true;
  std::array<std::uint32_t, mt_words + 1> words{};
  HandBack back{seed_kinds_, words.data(), 0};
  if (kind_ == Kind::mersenne_twister) {
    words[0] = static_cast<std::uint32_t>(mt_position_);
    for (int i = 0; i < mt_words; ++i) words[i + 1] = mt_[i];
    back.length = mt_words + 1;
  } else {
    for (int i = 0; i < 6; ++i) words[i] = static_cast<std::uint32_t>(lecuyer_[i]);
    back.length = 6;
  }
  const bool taken = R_ToplevelExec(define_seed, &back) == TRUE;
  if (taken) changed_ = false;
  return taken;
}

// A new block of 624 words, as R's Mersenne-Twister makes it.
void UniformStream::mersenne_twister_refill() {
  constexpr int n = mt_words;
  constexpr int m = 397;
  constexpr std::uint32_t upper = 0x80000000U;
  constexpr std::uint32_t lower = 0x7fffffffU;
  constexpr std::uint32_t mag01[2] = {0x0U, 0x9908b0dfU};
  int k = 0;
  for (; k < n - m; ++k) {
    const std::uint32_t y = (mt_[k] & upper) | (mt_[k + 1] & lower);
    mt_[k] = mt_[k + m] ^ (y >> 1) ^ mag01[y & 0x1U];
  }
  for (; k < n - 1; ++k) {
    const std::uint32_t y = (mt_[k] & upper) | (mt_[k + 1] & lower);
    mt_[k] = mt_[k + (m - n)] ^ (y >> 1) ^ mag01[y & 0x1U];
  }
  const std::uint32_t y = (mt_[n - 1] & upper) | (mt_[0] & lower);
  mt_[n - 1] = mt_[m - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
  mt_position_ = 0;
}

}  // namespace mervak
