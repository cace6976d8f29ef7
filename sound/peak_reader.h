#pragma once
// The front end's first reader: the pulses of a recording as its prominent
// peaks, measured against the span around them (sound_front_end.h draws
// what each stage undoes). The recording goes through a low-pass, the
// windows that give each sample's span, the declick, the hiss's floor, the
// peak test, the gate that passes only pulse trains and the polarity vote;
// what comes out is, for each sample, whether a pulse stands there, with
// the filtered sample beside it for the burst reader.

#include <cstddef>
#include <cstdint>
#include <memory>

// The window that tells signal from rest and finds the middle: 2.2 ms, longer
// than a bit's rest, so that inside a program it always holds a pulse.
constexpr std::size_t kLongWindow = 49;

// A click among the pulses: samples beyond the span of the long windows on
// both sides of them (kLongWindow samples either way of each), widened by that
// span on either side. A pulse train's windows side by side hold pulses of
// the same height; a click of a few samples stands out of both. Its samples
// and kClickReach either side, which the low-pass has spread it over, are
// bridged by the straight line between the samples beside them.
constexpr std::size_t kClickReach = 3;

// The reach of the gate that tells a sample among pulse trains from sparse
// events (the display's sync dips, one every 20 ms, clicks, a step in the
// level): 5 ms, a bit and more, a quarter of the buzz's period.
constexpr std::size_t kGateWindow = 110;

// One sample as the peaks give it.
struct PeakSample {
  std::uint8_t level;  // the pulse level where a pulse stands, the silence level elsewhere
  bool over_hiss;      // the span around it stands above the hiss's floor
  bool at_step;        // a pulse's sample over the hiss where the level steps (a dropout's edge)
};

// The samples that have come through every stage, in the order they went
// in: the recording's, filtered and declicked, and what the peaks give for
// each. They stand until the reader is next given samples.
struct PeaksRead {
  std::size_t count;
  const float* recording;
  const PeakSample* peaks;
};

struct PeakReaderState;

class PeakReader {
 public:
  // step: the recording's quantisation step.
  explicit PeakReader(float step);
  ~PeakReader();

  // Takes count samples, kBlock or fewer; gives those that have become ready.
  PeaksRead Read(const float* samples, std::size_t count);
  // After the last Read: the samples still held back.
  PeaksRead Finish();

  static constexpr std::size_t kBlock = 4096;  // samples taken through the stages at a time
  // The declick looks a long window past a sample, and the windows of the
  // samples it bridges over are made again.
  static constexpr std::size_t kClickSamples = 8;  // the most samples of a click that stand out of the span
  static constexpr std::size_t kDeclickDelay = kLongWindow / 2 + kLongWindow + 2 * kClickReach + kClickSamples;
  // A sample comes out at most this many samples after it went in.
  static constexpr std::size_t kPeakDelay = kLongWindow / 2 + kDeclickDelay + 2 * kGateWindow;

 private:
  std::unique_ptr<PeakReaderState> state_;
};
