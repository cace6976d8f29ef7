#pragma once
// The peak reader's stages that are more than a line or two (peak_reader.h):
// here for peak_reader.cpp and its test alone.

#include <cstddef>
#include <cstdint>

#include "peak_reader.h"

// The lowest or the highest of width consecutive samples: out[i] covers
// samples[i] to samples[i + width - 1], for every i that leaves the window
// inside the count given; out has room for count values.
void WindowLow(const float* samples, std::size_t count, std::size_t width, float* out);
void WindowHigh(const float* samples, std::size_t count, std::size_t width, float* out);

// Tells a sample that stands among pulse trains (the pulses of a bit and the
// bits around it) from sparse events. peaks[i] is 1 where a pulse peak
// stands, on either side; open[i] is set for i from kGateWindow to
// count - kGateWindow - 1 when the kGateWindow samples before it or those
// after it hold kGatePeaks peaks or more.
constexpr unsigned kGatePeaks = 3;  // a bit has 4 pulses and more, the buzz 1 dip per window
void ActivityGate(const std::uint8_t* peaks, std::size_t count, std::uint8_t* open);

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

// A pulse is a peak on the pulse side: the highest sample within
// kPeakReach either way (a ZX81 pulse comes every 300 us, 6.6 samples), and
// higher by least_height than the lowest samples within kDipReach on both sides
// (the rest before it, the low between pulses, or the negative lobe of a pulse
// that swings both ways). A rest that AC coupling has lifted, a slow swell, a
// step and hiss make no such peak. around points at the sample; up false
// looks for peaks below instead.
constexpr int kPeakReach = 3;
constexpr int kDipReach = 7;
bool IsPulsePeak(const float* around, bool up, float least_height);
