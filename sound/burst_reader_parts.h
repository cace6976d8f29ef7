#pragma once
// The burst reader's stages (burst_reader.h): here for burst_reader.cpp and
// its test alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "burst_reader.h"

// The highest of the last kWidth values taken (of all taken, while fewer
// have come), a value at a time, as a queue of falling values gives it but
// with no branch on the values, which a queue mispredicts on most of them:
// the values go in blocks of kWidth, and the last kWidth are the end of the
// block before, whose highest from each place on is made once it is full,
// and the start of this one, whose highest so far is kept.
template <std::size_t kWidth>
class RunningHigh {
 public:
  RunningHigh() { ends_.fill(-std::numeric_limits<float>::infinity()); }
  float Next(float value) {
    block_[at_] = value;
    so_far_ = std::max(so_far_, value);
    float high = std::max(ends_[at_ + 1], so_far_);
    if (++at_ == kWidth) {
      float end = -std::numeric_limits<float>::infinity();
      for (std::size_t i = kWidth; i-- > 0;) ends_[i] = end = std::max(end, block_[i]);
      at_ = 0;
      so_far_ = -std::numeric_limits<float>::infinity();
    }
    return high;
  }

 private:
  std::array<float, kWidth> block_{};
  std::array<float, kWidth + 1> ends_;  // of the block before, from each place on; none past its end
  std::size_t at_ = 0;
  float so_far_ = -std::numeric_limits<float>::infinity();
};

// The amplitude of the signal near the carrier of a pulse train: quadrature
// mixing at 3150 Hz, summed over the last period of it (kCarrierPeriod
// samples). Over a whole period of the mixer both a DC offset and the mix's
// twice-the-carrier term sum to nothing, so the amplitude is smooth with no
// low-pass to settle, and its edges stay sharp (a burst's length comes
// through whole); the sum passes a band of about 1.6 to 4.7 kHz, where ZX81
// pulse trains stand (3.3 kHz from the machine, 2.8 kHz from castool and the
// coder, slower or faster tapes). A sine of amplitude A near 3150 Hz gives A.
class CarrierEnvelope {
 public:
  // rest: the signal before the first sample, taken as level: no step there.
  explicit CarrierEnvelope(float rest = 0) { period_.fill(rest); }
  // The amplitude over the period that ends with this sample: that of the
  // sample kEnvelopeLag before it.
  float Next(float sample);
  static constexpr std::size_t kEnvelopeLag = kCarrierPeriod / 2;

 private:
  std::array<float, kCarrierPeriod> period_{};
  std::size_t phase_ = 0;
  double in_phase_ = 0, quadrature_ = 0;  // double: the running sums never drift
};
