#pragma once
// The front end that turns a recording of a ZX81 tape, already mono and at
// 22050 samples per second, into the tape signal the demodulator reads: a
// sample at full scale wherever a pulse stands, the silence level elsewhere.
//
// What a cassette does to the signal, and the stage that undoes it:
//
//   hiss above the tape's band        Lowpass (5 kHz)
//   any level, swells and dropouts,   WindowLow, WindowHigh: each sample is
//   DC offset, AC-coupling drift        sliced halfway between the pulse tops
//                                       and the rest around it (1 to 2 ms), so
//                                       only the shape counts
//   noise between pulses and in the   NoiseFloor: a span smaller than a few times
//   leader                              the hiss is no signal at all
//   the display's buzz before the     ActivityGate: pulses come in dense trains;
//   leader, clicks                      activity that stays sparse for 5 ms on both
//                                       sides (a sync dip every 20 ms) is muted
//   polarity either way               PolarityVote: the signal rests on the side
//                                       opposite its short pulses
//   noise on a pulse's edges          Slicer: hysteresis around the middle
//
//   recording:  ~~^~~~~^~~~~~~~~~~~^^^^~~~~~~~~^^^^^^^^^~~~
//   output:     ___________________||||________|||||||||___
//
// Every stage is a plain class over blocks of samples; CleanTapeSignal joins
// them, with a fixed delay between a sample in and the same sample out.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr double kCleanSampleRate = 22050;

// Second-order Butterworth low-pass, in place.
class Lowpass {
 public:
  Lowpass(double cutoff_hz, double sample_rate);
  void Filter(float* samples, std::size_t count);

 private:
  float b0_, b1_, b2_, a1_, a2_;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// The lowest or the highest of width consecutive samples: out[i] covers
// samples[i] to samples[i + width - 1], for every i that leaves the window
// inside the count given; out has room for count values.
void WindowLow(const float* samples, std::size_t count, std::size_t width, float* out);
void WindowHigh(const float* samples, std::size_t count, std::size_t width, float* out);

// The window that tells signal from rest and finds the middle: 2.2 ms, longer
// than a bit's rest, so that inside a program it always holds a pulse.
constexpr std::size_t kLongWindow = 49;
// The window that finds the rest level under a pulse train: 1.1 ms. The
// pulse top comes from the long one, so that where this window holds the
// negative lobe of a pulse that swings both ways, the other holds its positive
// lobe, a few samples away, and the rest between bits stays low.
constexpr std::size_t kShortWindow = 25;

// The level below which a span is hiss: a running low quantile of the spans
// of five samples, which the rests between bits and the leader hold in plenty,
// times the factor that puts it above nearly every span of hiss over a window.
class NoiseFloor {
 public:
  // The floor after one more span of five samples.
  float Update(float span_of_five) {
    estimate_ *= span_of_five > estimate_ ? kRise : kFall;
    if (estimate_ < kLeast) estimate_ = kLeast;
    return estimate_ * kFloorToEstimate;
  }

  static constexpr float kFloorToEstimate = 6.0f;

 private:
  // The 10% quantile: steps up nine times smaller than down.
  static constexpr float kRise = 1.0009f;
  static constexpr float kFall = 1.0f / 1.0081f;
  static constexpr float kLeast = 1e-6f;  // digital silence
  float estimate_ = 1.0f;                 // starts at full scale: nothing passes before it has settled
};

// Tells a sample that stands among dense activity (the pulses of a bit and the
// bits around it) from sparse activity (the display's sync dips, clicks, hiss
// that got past the floor). active[i] is 1 where the signal has a span above
// the noise floor; open[i] is set for i from kGateWindow to count - kGateWindow - 1
// when the kGateWindow samples before it or those after it are mostly active.
constexpr std::size_t kGateWindow = 110;  // 5 ms: one bit and more, a quarter of the buzz's period
constexpr std::size_t kGateDense = 80;    // 73 %: a program 100 %, the buzz (a dip and a window) 52 % at most
void ActivityGate(const std::uint8_t* active, std::size_t count, std::uint8_t* open);

// Finds which side of the middle the pulses stand on: the side whose
// excursions are short. The pulses of a ZX81 are 150 us; on the other side
// the signal rests between bits, or swings back for longer between pulses.
class PolarityVote {
 public:
  void Count(float sample, float middle, float margin) {
    int side = sample > middle + margin ? 1 : sample < middle - margin ? -1 : 0;
    if (side == side_) {
      ++run_;
      return;
    }
    if (side_ != 0) {
      Sides& ended = side_ > 0 ? up_ : down_;
      ended.samples += run_;
      ++ended.runs;
    }
    side_ = side;
    run_ = 1;
  }
  // Whether the excursions above the middle are as short as those below, on
  // average, or shorter; so with no excursion at all.
  bool PulsesUp() const { return up_.samples * down_.runs <= down_.samples * up_.runs; }

 private:
  struct Sides {
    std::uint64_t samples = 0, runs = 0;
  };
  Sides up_, down_;
  int side_ = 0;
  std::uint64_t run_ = 0;
};

// A pulse starts when the signal rises a margin above the middle and ends when
// it falls a margin below it.
class Slicer {
 public:
  bool Next(float sample, float middle, float margin) {
    if (high_ ? sample < middle - margin : sample > middle + margin) high_ = !high_;
    return high_;
  }
  void Rest() { high_ = false; }

 private:
  bool high_ = false;
};

// The margin of the slicer and of the vote: a part of the window's span.
constexpr float kMarginOfSpan = 0.12f;

// The whole front end: float samples in, tape signal samples out, as many as
// went in, each kCleanDelay samples after it went in.
class CleanTapeSignal {
 public:
  CleanTapeSignal();
  // Takes count samples; writes as many tape signal samples as have become
  // ready (count or fewer) and gives their number.
  std::size_t Push(const float* samples, std::size_t count, std::uint8_t* out);
  // After the last Push: writes the samples still held back.
  std::size_t Finish(std::uint8_t* out);

  static constexpr std::size_t kBlock = 4096;  // most samples one Push takes
  static constexpr std::size_t kDelay = kLongWindow / 2 + 2 * kGateWindow;

 private:
  std::size_t Process(std::uint8_t* out);

  Lowpass lowpass_;
  NoiseFloor noise_floor_;
  PolarityVote vote_;
  Slicer slicer_;
  // Samples and their findings: index 0 is the oldest kept.
  // the windows' lowest and highest, each at the index of its middle sample
  std::vector<float> filtered_, short_low_, short_high_, long_low_, long_high_;
  std::vector<std::uint8_t> active_, open_;
  std::size_t count_ = 0;    // samples held
  std::size_t ranged_ = 0;   // samples before it have their window's range and activity
  std::size_t gated_ = 0;    // samples before it have been through the gate and the vote
  std::size_t skip_ = 0;     // samples still to come out that stand before the recording
  std::size_t pending_ = 0;  // samples pushed, less those written out
  bool started_ = false;
};
