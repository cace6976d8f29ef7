#pragma once
// The front end that turns a recording of a ZX81 tape, already mono and at
// the tape signal's rate (kSampleRate), into the tape signal the demodulator reads: a
// sample at full scale wherever a pulse stands, the silence level elsewhere.
//
// What a cassette does to the signal, and the stage that undoes it:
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
// takes the bits from there:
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
// Every stage is a plain class over blocks of samples; CleanTapeSignal joins
// them, with a delay of at most kDelay samples between a sample in and the same
// sample out.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "tape_format.h"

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

// The window that tells signal from rest and finds the middle: 2.2 ms, longer
// than a bit's rest, so that inside a program it always holds a pulse.
constexpr std::size_t kLongWindow = 49;

// The level below which a span is hiss: a running low quantile of the spans
// over kHissWindow samples, which the rests between bits and the leader hold
// in plenty, times the factor that puts it above nearly every span of hiss
// over the long window, be the hiss white, pink, dull or sparse dither.
constexpr std::size_t kHissWindow = 11;  // 0.5 ms: fits a bit's rest with room
class NoiseFloor {
 public:
  // least: the recording's quantisation step. Hiss never measures below it:
  // in digital silence neither the faint ringing a resampler leaves before a
  // pulse nor the dither of an 8-bit recording is signal.
  explicit NoiseFloor(float least) : least_(least) {}
  // The floor after one more span over kHissWindow samples.
  float Update(float span) {
    estimate_ *= span > estimate_ ? kRise : kFall;
    if (estimate_ < least_) estimate_ = least_;
    return estimate_ * kFloorToEstimate;
  }

 private:
  static constexpr float kFloorToEstimate = 6.0f;
  // The 10% quantile: steps down nine times the size of those up, which
  // follow a rise of the hiss by a factor of ten in 40 ms.
  static constexpr float kRise = 1.0026f;
  static constexpr float kFall = 1.0f / 1.0237f;  // kRise to the ninth
  float least_;
  float estimate_ = 1.0f;                 // starts at full scale: nothing passes before it has settled
};

// A click among the pulses: samples beyond the span of the long windows on
// both sides of them (kLongWindow samples either way of each), widened by that
// span on either side. A pulse train's windows side by side hold pulses of
// the same height; a click of a few samples stands out of both. Its samples
// and kClickReach either side, which the low-pass has spread it over, are
// bridged by the straight line between the samples beside them.
constexpr std::size_t kClickReach = 3;

// Tells a sample that stands among pulse trains (the pulses of a bit and the
// bits around it) from sparse events (the display's sync dips, one every
// 20 ms, clicks, a step in the level). peaks[i] is 1 where a pulse peak stands,
// on either side; open[i] is set for i from kGateWindow to
// count - kGateWindow - 1 when the kGateWindow samples before it or those
// after it hold kGatePeaks peaks or more.
constexpr std::size_t kGateWindow = 110;  // 5 ms: a bit and more, a quarter of the buzz's period
constexpr unsigned kGatePeaks = 3;        // a bit has 4 pulses and more, the buzz 1 dip per window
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
// The least height of a pulse peak, in parts of the long window's span.
constexpr float kPeakOfSpan = 0.4f;
// The least span around a pulse peak, in parts of the largest within
// kGateWindow either way: the faint echo that a lossy codec or a resampler
// spreads ahead of the first pulse is no pulse of its own.
constexpr float kSpanOfNearby = 0.25f;
// Inside a dropout the pulses go on far below the level around it, at
// -40 dB and deeper: so far below it, a span counts where the windows on
// one side hold spans as steady as within kSteadySpan of it.
constexpr float kSpanOfSteadyNearby = 0.005f;
constexpr float kSteadySpan = 2;
// Spans a long window before and after a sample this far apart: the level
// steps there, and a bit's pulses over the step may be lost.
constexpr float kStepOfSpans = 8;
// The high samples that stand for one pulse peak: the one before it, the peak
// and the one after, so that the demodulator's search for the leader's end
// takes one and the pulse still counts.
constexpr std::size_t kPulseSamples = 3;

// How far from the middle, in parts of the span, the vote counts an
// excursion: only near the extremes, where a rest that AC coupling has lifted
// off the bottom does not reach.
constexpr float kVoteMarginOfSpan = 0.25f;

// The quantisation steps of recordings on the scale of full scale 1: an
// 8-bit one's, and the least that hiss is taken to measure in any other.
constexpr float kEightBitStep = 1.0f / 128;
constexpr float kSixteenBitStep = 1.0f / 32768;

// The amplitude of the signal near the carrier of a pulse train: quadrature
// mixing at 3150 Hz, a seventh of the sample rate, summed over the last
// period of it (kCarrierPeriod samples). Over a whole period of the mixer
// both a DC offset and the mix's twice-the-carrier term sum to nothing, so
// the amplitude is smooth with no low-pass to settle, and its edges stay
// sharp (a burst's length comes through whole); the sum passes a band of
// about 1.6 to 4.7 kHz, where ZX81 pulse trains stand (3.3 kHz from the
// machine, 2.8 kHz from castool and the coder, slower or faster tapes). A
// sine of amplitude A near 3150 Hz gives A.
constexpr std::size_t kCarrierPeriod = 7;
static_assert(kSampleRate % kCarrierPeriod == 0);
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

// Reads bursts from the envelope, one sample at a time. A burst is a run of
// the envelope above kBurstOfLevel of the highest envelope within
// kLevelReach either way (so a codec's faint echo before a burst is none);
// a run ends after kGapHold samples below. Its length is taken at half its
// own peak, which a symmetric blur leaves as it was. The lengths of 0s and
// 1s are learnt as they come, from the confident ones, the line between
// them in the middle. Hiss alone makes bursts too: only one far above its
// floor (NoiseFloor, over the envelope) is strong. The floor marks no
// burst's edges: inside a program it measures the rests, which a blurred
// recording fills.
constexpr std::size_t kLevelReach = SamplesIn(8);   // an MP3 frame's echo ahead of a burst reaches 6 ms
constexpr float kBurstOfLevel = 0.25f;
constexpr std::size_t kGapHold = SamplesIn(0.5);    // half a bit's rest: a burst's inside never falls so long
constexpr std::size_t kLeastBurst = SamplesIn(0.63);  // 2 pulses: the display's sync dip is 0.39 ms
constexpr std::size_t kMostBurst = SamplesIn(6);      // 20 pulses
// More of a run than this below half its peak, before or after it, is the
// quiet side of a step in the level: 2 pulses at a ZX81's own rate.
constexpr std::size_t kStepSide = SamplesIn(0.6);
// A burst with another within this much (a bit's rest and a burst, and
// more) stands in a train: a bit; alone, with no pulse seen, it is a click
// or the display's sync, as ActivityGate finds.
constexpr std::size_t kTrainGap = kGateWindow;
// How far above the hiss's floor a burst's peak stands to count: hiss alone
// crosses the floor now and then, never by as much.
constexpr float kPeakOfFloor = 3;
class BurstReader {
 public:
  explicit BurstReader(float step) : noise_floor_(step), least_(step) {}
  // The envelopes and the level of the recording's next count samples
  // (kAhead or fewer), for Take to take; called once those prepared before
  // are all taken (Prepared() 0). In a loop of their own the roots and sums
  // of one sample overlap the next's, which the rest of a sample's reading
  // keeps apart.
  void Prepare(const float* samples, std::size_t count);
  static constexpr std::size_t kAhead = 256;
  std::size_t Prepared() const { return ahead_count_ - ahead_used_; }
  // Takes the next sample prepared (the tape signal's position of it is
  // the count taken before); true when a burst has ended, in burst.
  bool Take(Burst* burst);
  // The length's bit, confidence and doubt, by the classes learnt so far;
  // the confident ones move them.
  void Classify(Burst* burst);

  // The lengths of a 0 and a 1 before any is learnt: castool's and the
  // coder's 4 pulses of 0.35 ms, 9 of them (a ZX81's own come 15% shorter).
  static constexpr float kZeroLength = 30, kOneLength = 67;
  static constexpr float kDoubtfulConfidence = 0.35f;

 private:
  static constexpr std::size_t kRing = 512;  // envelopes kept: the reach both ways, the longest burst, the gap
  static_assert(kRing >= 2 * kLevelReach + kMostBurst + kGapHold + 2);
  CarrierEnvelope envelope_;
  NoiseFloor noise_floor_;
  std::array<float, kRing> envelopes_{};
  RunningHigh<2 * kLevelReach + 1> level_;  // the highest envelope over the level's reach both ways
  std::array<float, kAhead> ahead_envelopes_{}, ahead_levels_{};
  std::size_t ahead_count_ = 0, ahead_used_ = 0;
  bool any_prepared_ = false;
  std::uint64_t taken_ = 0;
  bool inside_ = false;
  std::uint64_t first_above_ = 0, last_above_ = 0;
  float floor_ = 0;  // of the hiss, at the last envelope looked at
  float least_;      // the recording's quantisation step: digital silence holds no burst
  float zero_length_ = kZeroLength, one_length_ = kOneLength;
};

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

// The whole front end: float samples in, tape signal samples out, as many as
// went in, each at most kDelay samples after it went in.
class CleanTapeSignal {
 public:
  // step: the recording's quantisation step.
  explicit CleanTapeSignal(float step);
  // Takes count samples; writes as many tape signal samples as have become
  // ready (count or fewer) and gives their number.
  std::size_t Push(const float* samples, std::size_t count, std::uint8_t* out);
  // After the last Push: writes the samples still held back.
  std::size_t Finish(std::uint8_t* out);

  static constexpr std::size_t kBlock = 4096;  // samples taken through the stages at a time
  // The declick looks a long window past a sample, and the windows of the
  // samples it bridges over are made again.
  static constexpr std::size_t kClickSamples = 8;  // the most samples of a click that stand out of the span
  static constexpr std::size_t kDeclickDelay = kLongWindow / 2 + kLongWindow + 2 * kClickReach + kClickSamples;
  static constexpr std::size_t kPeakDelay = kLongWindow / 2 + kDeclickDelay + 2 * kGateWindow;
  // The peaks' signal waits until the burst reader has read the bursts
  // that may stand over it: its reach, the longest burst, the gap that ends
  // it, and the next burst, which tells a train from a lone one.
  static constexpr std::size_t kBurstHold = kLevelReach + 2 * kMostBurst + 2 * kGapHold + kTrainGap;
  static constexpr std::size_t kDelay = kPeakDelay + kBurstHold;
  static_assert(kLongWindow / 2 >= kDipReach + 1);

  const BitSources& Sources() const { return merge_.sources; }
  // Moves the alternatives held to the end of into.
  void TakeAlternatives(std::vector<BitAlternative>& into);

 private:
  std::size_t Process(std::uint8_t* out);
  void Measure();
  std::size_t GateAndEmit(std::uint8_t* out);
  void DropWhatNoneLooksBackTo();
  bool Strays(std::size_t i) const;
  void Declick(std::size_t end, std::size_t limit);
  void Bridge(std::size_t first, std::size_t last);
  static constexpr std::size_t kNearbyWindows = 2;
  float NearbySpan(std::size_t p) const;
  bool SteadySide(std::size_t p, float span) const;
  // Whether a pulse peak at p, of that span, is no echo of the signal near it.
  bool StandsOutOfNearby(std::size_t p, float span) const;

  // The burst reader has the recording's sample at the same place prepared.
  std::size_t Merge(std::uint8_t level, bool over_hiss, bool at_step, std::uint8_t* out);
  bool AtStep(std::size_t s) const;
  std::uint8_t Release();
  // Whether the burst was read as a bit, by either reader.
  bool Decide(const Burst& burst, std::uint64_t release);
  void Keep(const BitAlternative& alternative);
  bool InTrain(const Burst& burst) const;
  bool OverHiss(const Burst& burst) const;
  void FindFrontFirst();

  // The peaks' signal on its way out, and what the burst reader says over
  // it; positions count the tape signal's samples from its first.
  struct Group {  // a bit as the peaks give it: pulses less than kBitGap apart
    std::uint64_t first, last;
    int pulses;
    bool at_step;  // the level steps under one of its pulses (AtStep)
  };
  struct Wave {  // the coder's waveform of a bit, to go out from a position on
    std::uint64_t at;
    bool bit;
  };
  template <typename T, std::size_t kSize>
  struct Queue {
    std::array<T, kSize> items{};
    std::size_t first = 0, count = 0;
    T& operator[](std::size_t i) { return items[(first + i) % kSize]; }
    const T& operator[](std::size_t i) const { return items[(first + i) % kSize]; }
    void Push(const T& item) {
      if (count == kSize) Pop();  // never so many at once (below); the oldest goes
      items[(first + count++) % kSize] = item;
    }
    void Pop() {
      first = (first + 1) % kSize;
      --count;
    }
  };
  struct MergeState {
    static constexpr std::size_t kRing = 1024;
    std::array<std::uint8_t, kRing> signal{};  // the peaks' signal from released to entered
    std::array<bool, kRing> over_hiss{};        // the span around each sample above the peaks' hiss floor
    std::uint64_t entered = 0, released = 0;
    Group open{};
    bool in_group = false;
    // Within the hold: a group ends kBitGap after its last pulse, a burst
    // kGapHold after its last envelope above the level's share, a wave
    // holds 4 pulses or more.
    Queue<Group, 64> groups;
    std::size_t groups_passed = 0;           // of groups, those that start before the next sample out
    Queue<Burst, 128> bursts;
    std::uint64_t front_first = 0;           // of the first burst, or of the pulses over it
    Queue<Wave, 8> waves;
    std::size_t wave_sample = 0;             // of the first wave's pulses, the next to go out
    std::uint64_t quiet_until = 0;           // the peaks' signal before it is silenced
    std::uint64_t last_high = 0;             // of the signal that went out, or of a wave to go
    bool any_high = false;
    bool have_last_burst = false, last_was_bit = false;
    Burst last_burst{};                      // the last burst decided
    BitSources sources;
  };
  static_assert(MergeState::kRing > kBurstHold + 1);
  static_assert(kBurstHold / (kBitGap + 1) + 2 <= 64 && kBurstHold / (kGapHold + 1) + 2 <= 128);

  float step_;  // the recording's quantisation step
  Lowpass lowpass_;
  NoiseFloor noise_floor_;
  PolarityVote vote_;
  std::size_t high_left_ = 0;  // high samples still to write for the last pulse peak
  // The filtered samples and what is found around each, at its index (a
  // window's lowest and highest at the index of its middle); index 0 is the
  // oldest sample kept.
  std::vector<float> filtered_, long_low_, long_high_, floor_;
  std::vector<std::uint8_t> peaks_, open_;
  // Scratch, not state: the hiss windows of the samples that one Measure
  // ranges, made and used up there, at the same indices; nothing in them
  // outlasts the call, so they are never kept or moved with the rest.
  std::vector<float> scratch_hiss_low_, scratch_hiss_high_;
  std::size_t count_ = 0;     // samples held
  std::size_t windowed_ = 0;  // samples before it have their long windows
  std::size_t cleaned_ = 0;   // samples before it have been through the declick
  std::size_t ranged_ = 0;    // samples before it have their final windows, floor and peaks
  std::size_t gated_ = 0;    // samples before it have been through the gate and the vote
  std::size_t skip_ = 0;     // samples still to come out that stand before the recording
  std::size_t pending_ = 0;  // samples pushed, less those that have passed the peaks
  BurstReader burst_reader_;
  MergeState merge_;
  bool started_ = false;
};
