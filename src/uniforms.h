// The uniform numbers of a population run, drawn from R's own generator.
//
// For the generators whose state R keeps in .Random.seed in a documented
// layout (Mersenne-Twister and L'Ecuyer-CMRG, see ?RNGkind) the numbers are
// made here, inline, by the same arithmetic as R's unif_rand(): the same
// numbers in the same order, and the state written back to .Random.seed
// (and into R's generator) when the run ends, however it ends, and before
// any R code is called during the run. Every other kind draws through
// unif_rand().
#ifndef MERVAK_UNIFORMS_H
#define MERVAK_UNIFORMS_H

#include <Rcpp.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace mervak {

class UniformStream {
 public:
  // Reads R's generator as it stands (inside the random-number scope);
  // with `made_here` false every number is drawn by unif_rand().
  explicit UniformStream(bool made_here = true);
  // Hands the state back to R.
  ~UniformStream();
  UniformStream(const UniformStream&) = delete;
  UniformStream& operator=(const UniformStream&) = delete;

  // The next uniform number in (0, 1), exactly as unif_rand() gives it.
  double next() {
    switch (kind_) {
      case Kind::mersenne_twister: return mersenne_twister();
      case Kind::lecuyer_cmrg: return lecuyer_cmrg();
      default: return unif_rand();
    }
  }

  // True when the numbers are R's Mersenne-Twister made here: a loop may
  // then call next_mersenne_twister() in place of next().
  bool makes_mersenne_twister() const { return kind_ == Kind::mersenne_twister; }
  [[gnu::always_inline]] double next_mersenne_twister() { return mersenne_twister(); }

  // Writes the state into .Random.seed and R's generator, so that R code
  // called now sees the state the run has reached. Returns false when R
  // could not take it (R's generator is then left as it was).
  bool hand_back();

 private:
  enum class Kind { r_generator, mersenne_twister, lecuyer_cmrg };
  static constexpr int mt_words = 624;

  double mersenne_twister();
  static double number_of_word(std::uint32_t y);
  void mersenne_twister_refill();
  double lecuyer_cmrg();

  Kind kind_ = Kind::r_generator;
  int seed_kinds_ = 0;  // .Random.seed[1]: the kinds of all three generators
  // Not an int, so that a loop writing ints can keep it in a register.
  std::ptrdiff_t mt_position_ = 0;
  std::array<std::uint32_t, mt_words> mt_{};
  std::array<std::int64_t, 6> lecuyer_{};
  bool changed_ = false;  // numbers drawn since the state was last handed back
};

[[gnu::always_inline]] inline double UniformStream::mersenne_twister() {
  if (mt_position_ >= mt_words) mersenne_twister_refill();
  changed_ = true;
  return number_of_word(mt_[mt_position_++]);
}

// R's tempering of one word of the state and its conversion to (0, 1).
[[gnu::always_inline]] inline double UniformStream::number_of_word(std::uint32_t y) {
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  const double x = static_cast<double>(y) * 2.3283064365386963e-10;
  // R's fix-up: 0 and 1 are never returned.
  constexpr double half_step = 0.5 * 2.328306437080797e-10;
  if (x <= 0.0) return half_step;
  if (1.0 - x <= 0.0) return 1.0 - half_step;
  return x;
}

inline double UniformStream::lecuyer_cmrg() {
  constexpr std::int64_t m1 = 4294967087LL;
  constexpr std::int64_t m2 = 4294944443LL;
  constexpr double normc = 2.328306549295727688e-10;
  std::int64_t p1 = 1403580LL * lecuyer_[1] - 810728LL * lecuyer_[0];
  p1 %= m1;
  if (p1 < 0) p1 += m1;
  lecuyer_[0] = lecuyer_[1];
  lecuyer_[1] = lecuyer_[2];
  lecuyer_[2] = p1;
  std::int64_t p2 = 527612LL * lecuyer_[5] - 1370589LL * lecuyer_[3];
  p2 %= m2;
  if (p2 < 0) p2 += m2;
  lecuyer_[3] = lecuyer_[4];
  lecuyer_[4] = lecuyer_[5];
  lecuyer_[5] = p2;
  changed_ = true;
  return static_cast<double>(p1 > p2 ? p1 - p2 : p1 - p2 + m1) * normc;
}

}  // namespace mervak

#endif
