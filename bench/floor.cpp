// The floor of the benchmarks: the shortest loop that gives the same
// trajectories and means as mervak on the models bench/run.R times, so that
// every figure of the package can be given against what the machine needs
// for the same numbers. Compiled by bench/floor.R with Rcpp::sourceCpp();
// never part of the package.
//
// What the loop keeps of the package's arithmetic, and nothing more:
//   - R's Mersenne-Twister made inline a block of 624 numbers at a time,
//     read from and written back to .Random.seed (the caller makes sure
//     R's kind is Mersenne-Twister);
//   - one uniform number per unit and step, units in order within a step;
//   - the draw "first column whose running sum (added from column 0 in
//     double arithmetic) reaches u, else column 0", found through one flat
//     guide table per matrix: row r's m slices (m a power of two, so that
//     u * m is exact and needs no fix-up) at r * m, each entry the first
//     column whose sum reaches the slice's start, with that sum;
//   - per unit and outcome, its total of weight * value added step by step,
//     and means as R's colMeans() takes them (long double, row order).
// Rows and columns of every matrix are the same states in the same order,
// and every row's sums never decrease (bench/floor.R checks both).
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

class MersenneTwister {
 public:
  MersenneTwister() {
    Rcpp::Environment global = Rcpp::Environment::global_env();
    Rcpp::IntegerVector seed = global[".Random.seed"];
    if (seed.size() != 626 || seed[0] % 100 != 3 || seed[1] < 0 || seed[1] > 624) {
      Rcpp::stop("the floor needs R's Mersenne-Twister, seeded");
    }
    kinds_ = seed[0];
    position_ = seed[1];
    for (int i = 0; i < 624; ++i) words_[i] = static_cast<std::uint32_t>(seed[i + 2]);
    temper(position_);
  }

  void hand_back() const {
    Rcpp::IntegerVector seed(626);
    seed[0] = kinds_;
    seed[1] = static_cast<int>(position_);
    for (int i = 0; i < 624; ++i) seed[i + 2] = static_cast<int>(words_[i]);
    Rcpp::Environment::global_env().assign(".Random.seed", seed);
  }

  [[gnu::always_inline]] double next() {
    if (position_ >= 624) refill();
    return numbers_[position_++];
  }

 private:
  // R's tempering and conversion of a block's words, 0 and 1 never given.
  void temper(std::ptrdiff_t from) {
    for (std::ptrdiff_t i = from; i < 624; ++i) {
      std::uint32_t y = words_[i];
      y ^= (y >> 11);
      y ^= (y << 7) & 0x9d2c5680U;
      y ^= (y << 15) & 0xefc60000U;
      y ^= (y >> 18);
      double x = static_cast<double>(y) * 2.3283064365386963e-10;
      x = x <= 0.0 ? 0.5 * 2.328306437080797e-10 : x;
      x = 1.0 - x <= 0.0 ? 1.0 - 0.5 * 2.328306437080797e-10 : x;
      numbers_[i] = x;
    }
  }

  [[gnu::noinline]] void refill() {
    constexpr std::uint32_t mag01[2] = {0x0U, 0x9908b0dfU};
    int k = 0;
    for (; k < 624 - 397; ++k) {
      const std::uint32_t y = (words_[k] & 0x80000000U) | (words_[k + 1] & 0x7fffffffU);
      words_[k] = words_[k + 397] ^ (y >> 1) ^ mag01[y & 1U];
    }
    for (; k < 623; ++k) {
      const std::uint32_t y = (words_[k] & 0x80000000U) | (words_[k + 1] & 0x7fffffffU);
      words_[k] = words_[k + 397 - 624] ^ (y >> 1) ^ mag01[y & 1U];
    }
    const std::uint32_t y = (words_[623] & 0x80000000U) | (words_[0] & 0x7fffffffU);
    words_[623] = words_[396] ^ (y >> 1) ^ mag01[y & 1U];
    temper(0);
    position_ = 0;
  }

  int kinds_ = 0;
  std::ptrdiff_t position_ = 0;
  std::uint32_t words_[624];
  double numbers_[624];
};

struct Entry {
  double sum;
  int column;
};

// The flat guide table of one square matrix. Narrow rows keep each entry's
// sum with its column, so that most draws read one entry; wide rows keep
// the column alone, in two bytes, so that the tables stay in the caches.
class FlatTable {
 public:
  explicit FlatTable(Rcpp::NumericMatrix m) : states_(m.nrow()), narrow_(m.nrow() <= 64) {
    stride_ = states_ + 1;
    const int wanted = narrow_ ? 16 * states_ : 4 * states_;
    slices_ = 1;
    while (slices_ < wanted) slices_ *= 2;
    sums_.resize(static_cast<std::size_t>(states_) * stride_);
    const std::size_t entries = static_cast<std::size_t>(states_) * slices_;
    if (narrow_) guide_.resize(entries); else index_.resize(entries);
    for (int r = 0; r < states_; ++r) {
      double* sums = sums_.data() + static_cast<std::size_t>(r) * stride_;
      double sum = 0.0;
      for (int c = 0; c < states_; ++c) {
        sum += m(r, c);
        sums[c] = sum;
      }
      // No column reaches u: column 0 is kept, through the last entry.
      sums[states_] = std::numeric_limits<double>::infinity();
      const std::size_t first = static_cast<std::size_t>(r) * slices_;
      int c = 0;
      for (int j = 0; j < slices_; ++j) {
        const double start = static_cast<double>(j) / slices_;
        while (sums[c] < start) ++c;
        if (narrow_) guide_[first + j] = {sums[c], c == states_ ? 0 : c};
        else index_[first + j] = static_cast<std::uint16_t>(c);
      }
    }
  }

  bool narrow() const { return narrow_; }

  // The next state of a unit in `state` (0-based) that draws u. No
  // column reaching u selects the sentinel column, which is column 0.
  template <bool Narrow>
  [[gnu::always_inline]] int next_state(int state, double u) const {
    const int at = state * slices_ + static_cast<int>(u * slices_);
    const double* sums = sums_.data() + state * stride_;
    int c;
    if (Narrow) {
      const Entry entry = guide_[at];
      if (entry.sum >= u) return entry.column;
      c = entry.column + 1;
    } else {
      c = index_[at];
    }
    while (sums[c] < u) ++c;
    return c == states_ ? 0 : c;
  }

 private:
  int states_;
  bool narrow_;
  int stride_;
  int slices_;
  std::vector<double> sums_;
  std::vector<Entry> guide_;
  std::vector<std::uint16_t> index_;
};

template <bool Narrow>
void move_trajectories(const FlatTable& table, int* column, R_xlen_t n, int steps,
                       MersenneTwister& uniform) {
  for (int s = 0; s < steps; ++s, column += n) {
    int* next = column + n;
    for (R_xlen_t i = 0; i < n; ++i) {
      next[i] = table.next_state<Narrow>(column[i] - 1, uniform.next()) + 1;
    }
  }
}

}  // namespace

// Trajectories of states 1..k (units x (steps + 1)) from `start`.
// [[Rcpp::export(rng = false)]]
Rcpp::IntegerMatrix floor_trajectories(Rcpp::IntegerVector start, int steps,
                                       Rcpp::NumericMatrix m) {
  const R_xlen_t n = start.size();
  const FlatTable table(m);
  Rcpp::IntegerMatrix out = Rcpp::no_init(n, steps + 1);
  int* column = out.begin();
  for (R_xlen_t i = 0; i < n; ++i) column[i] = start[i];
  MersenneTwister uniform;
  if (table.narrow()) {
    move_trajectories<true>(table, column, n, steps, uniform);
  } else {
    move_trajectories<false>(table, column, n, steps, uniform);
  }
  uniform.hand_back();
  return out;
}

// Means of discounted outcomes, strategies x outcomes, of strategies each
// with its matrix (`matrices`) and its values (states x outcomes, in
// `values`); `weights` (steps + 1) x outcomes. A strategy whose `shared`
// is true moves as the strategy before it (the same matrix: the same
// states), so only its values are added.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix floor_means(Rcpp::IntegerVector start, int steps, Rcpp::List matrices,
                                Rcpp::List values, Rcpp::NumericMatrix weights,
                                Rcpp::LogicalVector shared) {
  const R_xlen_t n = start.size();
  const int strategies = matrices.size();
  const int outcomes = weights.ncol();
  std::vector<FlatTable> tables;
  tables.reserve(strategies);
  std::vector<int> mover;  // per strategy: whose states it has
  std::vector<Rcpp::NumericMatrix> value_of;
  for (int k = 0; k < strategies; ++k) {
    tables.emplace_back(Rcpp::as<Rcpp::NumericMatrix>(matrices[k]));
    mover.push_back(k > 0 && shared[k] ? mover[k - 1] : k);
    value_of.push_back(Rcpp::as<Rcpp::NumericMatrix>(values[k]));
  }
  std::vector<std::vector<int>> states(strategies, std::vector<int>(n));
  const std::size_t lanes = static_cast<std::size_t>(strategies) * outcomes;
  // Lane l = k * outcomes + o: the totals of strategy k's outcome o.
  std::vector<std::vector<double>> totals(lanes, std::vector<double>(n));
  // Weighted values of each strategy's states at one step.
  const int k_states = value_of[0].nrow();
  std::vector<double> weighted(lanes * k_states);
  auto weigh = [&](int s) {
    for (int k = 0; k < strategies; ++k) {
      for (int o = 0; o < outcomes; ++o) {
        for (int r = 0; r < k_states; ++r) {
          weighted[(k * outcomes + o) * k_states + r] = weights(s, o) * value_of[k](r, o);
        }
      }
    }
  };
  auto add_values = [&]() {
    for (std::size_t l = 0; l < lanes; ++l) {
      const int* state = states[mover[l / outcomes]].data();
      const double* value = weighted.data() + l * k_states;
      double* total = totals[l].data();
      for (R_xlen_t i = 0; i < n; ++i) total[i] += value[state[i]];
    }
  };
  for (int k = 0; k < strategies; ++k) {
    for (R_xlen_t i = 0; i < n; ++i) states[k][i] = start[i] - 1;
  }
  weigh(0);
  add_values();
  MersenneTwister uniform;
  for (int s = 1; s <= steps; ++s) {
    for (R_xlen_t i = 0; i < n; ++i) {
      const double u = uniform.next();
      for (int k = 0; k < strategies; ++k) {
        if (mover[k] == k) states[k][i] = tables[k].next_state<true>(states[k][i], u);
      }
    }
    weigh(s);
    add_values();
  }
  uniform.hand_back();
  Rcpp::NumericMatrix means(strategies, outcomes);
  for (std::size_t l = 0; l < lanes; ++l) {
    long double sum = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) sum += totals[l][i];
    sum /= n;
    means(static_cast<int>(l / outcomes), static_cast<int>(l % outcomes)) =
        static_cast<double>(sum);
  }
  return means;
}
