#pragma once
// The front end that turns a recording of a ZX81 tape, already mono and at
// the tape signal's rate (kSampleRate), into the tape signal the demodulator reads: a
// sample at full scale wherever a pulse stands, the silence level elsewhere.
//
// What a cassette does to the signal, and the stage of the peak reader
// (peak_reader.h) that undoes it:
//
//   hiss above the tape's band        Lowpass (5 kHz)
//   any level, swells and dropouts,   WindowLow, WindowHigh: the span around
//   DC offset, AC-coupling drift        each sample (2.2 ms) sets what counts as
//                                       signal and as a pulse; only shapes count
//   clicks among the pulses           Declick: a sample far outside the span of
//                                       the windows on both sides is bridged over
//   noise between pulses and in the   NoiseFloor: a span smaller than a few times
//   leader                              the hiss is no signal at all
//   the display's buzz before the     ActivityGate: pulses come in trains; a
//   leader, clicks                      peak with hardly another within 5 ms on
//                                       either side (a sync dip every 20 ms) is muted
//   polarity either way               PolarityVote: the signal rests on the side
//                                       opposite its short pulses
//   a resampler's ringing or a codec's  kSpanOfNearby: a pulse stands out from
//     echo ahead of the first pulse       the strongest signal within 5 ms
//   noise on a pulse's edges, a rest  IsPulsePeak: a pulse is a prominent peak,
//   lifted by AC coupling               written as three high samples
//
//   recording:  ~~^~~~~^~~~~~~~~~~~^^^^~~~~~~~~^^^^^^^^^~~~
//   output:     ___________________||||________|||||||||___
//
// A recording that blurs the pulses (a low rate, a lossy codec, a worn
// head's loss of the treble, hiss) still carries the carrier's energy and
// the length of each burst, as the ZX81's LOAD measures it. A second reader
// (burst_reader.h) takes the bits from there:
//
//   pulses blurred or lost            CarrierEnvelope: the amplitude near
//                                       3150 Hz; BurstReader: bursts as runs
//                                       above a share of the level around
//                                       them, each read by its length
//
// While the peaks give a bit as clean pulses (4 or 9), or a bit's pulses
// over a burst much shorter than they or of a length that fits neither
// where a dropout's edge steps the level inside it, their signal goes out
// as it is; where they give a count that fits neither, or nothing, the
// burst reader's bit goes out as the coder's waveform of it (BitSources
// keeps count of which reader gave what).
//
// Each reader works over blocks of samples; CleanTapeSignal merges them,
// with a delay of at most kDelay samples between a sample in and the same
// sample out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "burst_reader.h"
#include "peak_reader.h"

// The quantisation steps of recordings on the scale of full scale 1: an
// 8-bit one's, and the least that hiss is taken to measure in any other.
constexpr float kEightBitStep = 1.0f / 128;
constexpr float kSixteenBitStep = 1.0f / 32768;

// A bit that the two readers do not agree on, or that a burst's length
// fits neither class of: what a repair guided by the tape's structure
// chooses from. The bit that went out is the burst reader's, or the peaks'
// where their pulses stand (clean, or over a burst cut at a step).
struct BitAlternative {
  std::uint64_t position;  // in the tape signal, of the first high sample of the bit that went out
  int peak_pulses;         // the peaks' count there: 0 for none, -1 for more than one group
  bool bit;                // the bit that went out
  float confidence;        // 0.5 to 1, that it is right
  bool doubtful;           // the burst's length fits neither class
  // The level steps under the bit's pulses (a dropout's edge): some of them
  // may be lost, and the bit may have been two, or none.
  bool at_step;
};

// Which reader gave the bits, and the alternatives where the two stand apart.
struct BitSources {
  std::uint64_t by_peaks = 0;    // clean pulses, or a bit's over a burst cut at a step: the peaks' signal kept
  std::uint64_t by_bursts = 0;   // the burst reader's bit written instead
  std::uint64_t doubtful = 0;    // of those by bursts: a length that fits neither
  std::uint64_t disagreeing = 0;  // of those by bursts: the peaks' count read as the other bit
  // The alternatives not yet taken (TakeAlternatives), in the order of their
  // positions: at most kMostHeld, so that a reader that never takes them
  // (a long noise no one decodes) holds no more; later ones are only counted.
  std::vector<BitAlternative> alternatives;
  static constexpr std::size_t kMostHeld = 65536;
};

// A burst with another within this much (a bit's rest and a burst, and
// more) stands in a train: a bit; alone, with no pulse seen, it is a click
// or the display's sync, as the peak reader's gate finds.
constexpr std::size_t kTrainGap = kGateWindow;

struct FrontEndState;

// The whole front end: float samples in, tape signal samples out, as many as
// went in, each at most kDelay samples after it went in.
class CleanTapeSignal {
 public:
  // step: the recording's quantisation step.
  explicit CleanTapeSignal(float step);
  ~CleanTapeSignal();
  CleanTapeSignal(CleanTapeSignal&&) noexcept;
  CleanTapeSignal& operator=(CleanTapeSignal&&) noexcept;

  // Takes count samples; writes as many tape signal samples as have become
  // ready (count or fewer) and gives their number.
  std::size_t Push(const float* samples, std::size_t count, std::uint8_t* out);
  // After the last Push: writes the samples still held back.
  std::size_t Finish(std::uint8_t* out);

  static constexpr std::size_t kBlock = PeakReader::kBlock;  // samples taken through the stages at a time
  // The peaks' signal waits until the burst reader has read the bursts
  // that may stand over it: its reach, the longest burst, the gap that ends
  // it, and the next burst, which tells a train from a lone one.
  static constexpr std::size_t kBurstHold = kLevelReach + 2 * kMostBurst + 2 * kGapHold + kTrainGap;
  static constexpr std::size_t kDelay = PeakReader::kPeakDelay + kBurstHold;

  const BitSources& Sources() const;
  // Moves the alternatives held to the end of into.
  void TakeAlternatives(std::vector<BitAlternative>& into);

 private:
  std::unique_ptr<FrontEndState> state_;
};
