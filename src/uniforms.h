// The uniform numbers of a population run, drawn from R's own generator.
//
// For the generators whose state R keeps in .Random.seed in a documented
// layout (Mersenne-Twister and L'Ecuyer-CMRG, see ?RNGkind) the numbers are
// made here, inline, by the same arithmetic as R's unif_rand(): the same
// numbers in the same order, and the state written back to .Random.seed
// (and into R's generator) when the run ends, however it ends, and before
// any R code is called during the run. Every other kind draws through
// unif_rand().
//
// Both kinds make their numbers a block at a time, in loops that the
// processor runs without waiting on each number, so that a draw reads one
// double; the state after any number of the block is kept, and it is that
// state, not the block's end, that goes back to R.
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
    if (kind_ == Kind::r_generator) return unif_rand();
    return next_inline();
  }

  // True when the numbers are made here (Mersenne-Twister or
  // L'Ecuyer-CMRG): a loop may then call next_inline() in place of next().
  bool makes_numbers_inline() const { return kind_ != Kind::r_generator; }
  // The next number of the block made ahead, a new block when it is used up.
  [[gnu::always_inline]] double next_inline() {
    if (position_ >= block_size) refill();
    return numbers_[position_++];
  }

  // Writes the state into .Random.seed and R's generator, so that R code
  // called now sees the state the run has reached. Returns false when R
  // could not take it (R's generator is then left as it was).
  bool hand_back();

 private:
  enum class Kind { r_generator, mersenne_twister, lecuyer_cmrg };
  // Mersenne-Twister's block of words; L'Ecuyer-CMRG's numbers are made
  // ahead in blocks of the same size.
  static constexpr int block_size = 624;

  [[gnu::noinline]] void refill();
  void mersenne_twister_refill();
  void temper_words(int from);
  void lecuyer_cmrg_refill();
#if defined(__SSE2__)
  // One component's numbers of a block (component 1 or 2), see uniforms.cpp.
  template <int component>
  static void lecuyer_lanes_sse2(std::uint64_t (*seeds)[3], std::uint64_t* out,
                                 std::uint64_t modulus, std::uint64_t c, std::uint32_t a,
                                 std::uint32_t b);
#endif

  Kind kind_ = Kind::r_generator;
  int seed_kinds_ = 0;  // .Random.seed[1]: the kinds of all three generators
  // The next number's place in numbers_ (for Mersenne-Twister, R's
  // position in the block). Not an int, so that a loop writing ints can
  // keep it in a register.
  std::ptrdiff_t position_ = block_size;
  // The numbers of the block, each made from the block's word or seeds.
  std::array<double, block_size> numbers_{};
  std::array<std::uint32_t, block_size> mt_{};
  // L'Ecuyer-CMRG: each component's three seeds before the block, then
  // its value after each number of the block, so that the seeds after any
  // number are the three values ending there. `lecuyer_made_` is false
  // until the first block is made (the seeds are then those read).
  std::array<std::uint64_t, block_size + 3> lecuyer_first_{};
  std::array<std::uint64_t, block_size + 3> lecuyer_second_{};
  bool lecuyer_made_ = false;
  // Numbers were drawn since the state was last handed back when a block
  // has been made since then or the position has moved: a draw does one
  // or the other, and neither needs a store of its own.
  bool changed_ = false;  // a block made since
  std::ptrdiff_t handed_position_ = block_size;
};

}  // namespace mervak

#endif
