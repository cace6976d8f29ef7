#pragma once
// The front end's second reader: a bit by the length of its burst, as the
// ZX81's LOAD measures it, where a recording blurs the pulses (a low rate, a
// lossy codec, a worn head's loss of the treble, hiss) but still carries
// the carrier's energy. The amplitude near 3150 Hz (CarrierEnvelope, in
// burst_reader_parts.h) gives the bursts, as runs above a share of the level
// around them, each read by its length.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tape_format.h"

// The period of the carrier the envelope mixes with, 3150 Hz: a seventh of
// the sample rate.
constexpr std::size_t kCarrierPeriod = 7;
static_assert(kSampleRate % kCarrierPeriod == 0);

// A burst of the carrier as BurstReader reads it: where it starts in the
// tape signal, its length at half its own peak, and the bit that length
// gives.
struct Burst {
  std::uint64_t start;
  std::size_t length;
  bool bit;           // kOneBitPulses' length rather than kZeroBitPulses'
  float confidence;   // 0 on the line between the two lengths, 1 half the classes' distance or more from it
  bool doubtful;      // a length that fits neither class well
  bool counts;        // long enough to be a bit (2 pulses) and short enough (20)
  bool strong;        // far above the hiss: a bit even where the peaks found no pulse
  bool stepped;       // the run goes on below half its peak for 2 pulses or more: the level steps inside
};

// A burst is a run of the envelope above a share of the highest envelope
// within kLevelReach either way (so a codec's faint echo before a burst is
// none); a run ends after kGapHold samples below, and one longer than
// kMostBurst is cut there.
constexpr std::size_t kLevelReach = SamplesIn(8);  // an MP3 frame's echo ahead of a burst reaches 6 ms
constexpr std::size_t kGapHold = SamplesIn(0.5);   // half a bit's rest: a burst's inside never falls so long
constexpr std::size_t kMostBurst = SamplesIn(6);   // 20 pulses

struct BurstReaderState;

// Reads bursts from the envelope, one sample at a time. Its length is taken
// at half its own peak, which a symmetric blur leaves as it was. The lengths
// of 0s and 1s are learnt as they come, from the confident ones, the line
// between them in the middle. Hiss alone makes bursts too: only one far
// above its floor (NoiseFloor, over the envelope) is strong. The floor
// marks no burst's edges: inside a program it measures the rests, which a
// blurred recording fills.
class BurstReader {
 public:
  // step: the recording's quantisation step: digital silence holds no burst.
  explicit BurstReader(float step);
  ~BurstReader();

  // The envelopes and the level of the recording's next count samples
  // (kAhead or fewer), for Take to take; called once those prepared before
  // are all taken. In a loop of their own the roots and sums of one sample
  // overlap the next's, which the rest of a sample's reading keeps apart.
  void Prepare(const float* samples, std::size_t count);
  static constexpr std::size_t kAhead = 256;
  // Takes the next sample prepared (the tape signal's position of it is
  // the count taken before); true when a burst has ended, in burst.
  bool Take(Burst* burst);
  // The length's bit, confidence and doubt, by the classes learnt so far;
  // the confident ones move them.
  void Classify(Burst* burst);

  static constexpr float kDoubtfulConfidence = 0.35f;

 private:
  std::unique_ptr<BurstReaderState> state_;
};
