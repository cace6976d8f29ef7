#include "peak_reader.h"

#include <algorithm>
#include <vector>

#include "lowpass.h"
#include "noise_floor.h"
#include "peak_reader_parts.h"
#include "tape_format.h"

namespace {

constexpr double kLowpassHz = 5000;          // above a pulse train's 3.3 kHz, below most hiss
constexpr std::uint8_t kPulseLevel = 255;    // high for the demodulator, whatever its threshold
constexpr std::size_t kHalfLong = kLongWindow / 2;
static_assert(kHalfLong >= kDipReach + 1);

// The spans over which hiss is measured (NoiseFloor): 0.5 ms, which fits a
// bit's rest with room.
constexpr std::size_t kHissWindow = 11;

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

// The long windows side by side that NearbySpan looks at, either way of a sample's own.
constexpr std::size_t kNearbyWindows = 2;

// out[i] = pick(out[i], out[i + shift]) for i below count: both are read
// before out[i] is written, so in place, forward. The compiler makes the
// loop a vector one.
template <bool kHigh>
void PickFrom(float* out, std::size_t count, std::size_t shift) {
  for (std::size_t i = 0; i < count; ++i) out[i] = kHigh ? std::max(out[i], out[i + shift]) : std::min(out[i], out[i + shift]);
}

// Doubling in place: after the step of width w, entry i covers samples i to
// i + 2w - 1; then two such windows, overlapping, make any width.
template <bool kHigh>
void WindowPick(const float* samples, std::size_t count, std::size_t width, float* out) {
  if (count < width) return;
  std::copy(samples, samples + count, out);
  std::size_t covered = 1;
  for (; covered * 2 <= width; covered *= 2) PickFrom<kHigh>(out, count - 2 * covered + 1, covered);
  if (covered < width) PickFrom<kHigh>(out, count - width + 1, width - covered);
}

}  // namespace

void WindowLow(const float* samples, std::size_t count, std::size_t width, float* out) {
  WindowPick<false>(samples, count, width, out);
}

void WindowHigh(const float* samples, std::size_t count, std::size_t width, float* out) {
  WindowPick<true>(samples, count, width, out);
}

bool IsPulsePeak(const float* around, bool up, float least_height) {
  float sign = up ? 1.0f : -1.0f;
  float peak = sign * around[0];
  for (int i = 1; i <= kPeakReach; ++i) {
    if (sign * around[-i] > peak || sign * around[i] > peak) return false;
  }
  float before = peak, after = peak;
  for (int i = 1; i <= kDipReach; ++i) {
    before = std::min(before, sign * around[-i]);
    after = std::min(after, sign * around[i]);
  }
  return peak - std::max(before, after) > least_height;
}

void ActivityGate(const std::uint8_t* peaks, std::size_t count, std::uint8_t* open) {
  if (count < 2 * kGateWindow + 1) return;
  unsigned before = 0, after = 0;
  for (std::size_t i = 0; i < kGateWindow; ++i) {
    before += peaks[i];
    after += peaks[kGateWindow + 1 + i];
  }
  for (std::size_t i = kGateWindow; i + kGateWindow < count; ++i) {
    open[i] = before >= kGatePeaks || after >= kGatePeaks;
    before += peaks[i];
    before -= peaks[i - kGateWindow];
    if (i + kGateWindow + 1 < count) {
      after += peaks[i + kGateWindow + 1];
      after -= peaks[i + 1];
    }
  }
}

// What the peak reader remembers: the filtered samples and what is found
// around each, at its index (a window's lowest and highest at the index of
// its middle); index 0 is the oldest sample kept.
struct PeakReaderState {
  explicit PeakReaderState(float step);

  float step;  // the recording's quantisation step
  Lowpass lowpass;
  NoiseFloor noise_floor;
  PolarityVote vote;
  std::size_t high_left = 0;  // high samples still to write for the last pulse peak
  std::vector<float> filtered, long_low, long_high, floor;
  std::vector<std::uint8_t> peaks, open;
  // Scratch, not state: the hiss windows of the samples that one Measure
  // ranges, made and used up there, at the same indices; nothing in them
  // outlasts the call, so they are never kept or moved with the rest.
  std::vector<float> scratch_hiss_low, scratch_hiss_high;
  std::size_t count = 0;     // samples held
  std::size_t windowed = 0;  // samples before it have their long windows
  std::size_t cleaned = 0;   // samples before it have been through the declick
  std::size_t ranged = 0;    // samples before it have their final windows, floor and peaks
  std::size_t gated = 0;     // samples before it have been through the gate and the vote
  std::size_t skip = 0;      // samples still to come out that stand before the recording
  std::size_t pending = 0;   // samples taken, less those that have come out
  bool started = false;
  // What the last Read gave: the index of its first sample, and the peaks'
  // word on each, at most every sample held.
  std::size_t first_given = 0;
  std::vector<PeakSample> read_peaks;
};

PeakReaderState::PeakReaderState(float step)
    : step(step),
      lowpass(kLowpassHz, kSampleRate),
      noise_floor(step),
      filtered(PeakReader::kBlock + 2 * PeakReader::kPeakDelay + kLongWindow),
      long_low(filtered.size() + kHalfLong),
      long_high(filtered.size() + kHalfLong),
      floor(filtered.size()),
      peaks(filtered.size()),
      open(filtered.size()),
      scratch_hiss_low(filtered.size() + kHalfLong),
      scratch_hiss_high(filtered.size() + kHalfLong),
      read_peaks(filtered.size()) {}

namespace {

// The long windows side by side, kNearbyWindows either way of p's own, hold
// every sample within kGateWindow of it: the largest of their spans.
float NearbySpan(const PeakReaderState& r, std::size_t p) {
  static_assert(kNearbyWindows * kLongWindow + kHalfLong >= kGateWindow);
  float most = 0;
  for (std::size_t i = p - kNearbyWindows * kLongWindow; i <= p + kNearbyWindows * kLongWindow; i += kLongWindow) {
    most = std::max(most, r.long_high[i] - r.long_low[i]);
  }
  return most;
}

// Whether the long windows on one side of p, as far as NearbySpan looks,
// all hold a span near span: a steady stretch of signal at its level, as
// inside a dropout, where the loud side lies beyond, not the silence before
// a first pulse or the loud pulses around a rest.
bool SteadySide(const PeakReaderState& r, std::size_t p, float span) {
  for (int side : {-1, 1}) {
    bool steady = true;
    for (std::size_t k = 1; k <= kNearbyWindows && steady; ++k) {
      const std::size_t i = side < 0 ? p - k * kLongWindow : p + k * kLongWindow;
      const float other = r.long_high[i] - r.long_low[i];
      steady = other >= span / kSteadySpan && other <= span * kSteadySpan;
    }
    if (steady) return true;
  }
  return false;
}

// Whether the level steps at s: the spans a long window before it and after
// it, both signal, stand kStepOfSpans apart, as at a dropout's edge.
bool AtStep(const PeakReaderState& r, std::size_t s) {
  if (s < 2 * kLongWindow) return false;
  const auto span = [&r](std::size_t i) { return r.long_high[i] - r.long_low[i]; };
  const float before = span(s - kLongWindow), after = span(s + kLongWindow);
  const bool falls = before > kStepOfSpans * after, rises = after > kStepOfSpans * before;
  if (!falls && !rises) return false;
  // Signal two windows either way: the first pulses after the leader and the
  // last before the silence are no step.
  for (std::size_t i : {s - 2 * kLongWindow, s - kLongWindow, s + kLongWindow, s + 2 * kLongWindow}) {
    if (span(i) <= r.floor[i]) return false;
  }
  // The quiet side steady over two windows: a dropout's inside, not a
  // codec's or a resampler's echo ahead of the first pulse, which dies away.
  const float beyond = span(falls ? s + 2 * kLongWindow : s - 2 * kLongWindow), quiet = falls ? after : before;
  return beyond <= kSteadySpan * quiet && quiet <= kSteadySpan * beyond;
}

// Whether a pulse peak at p, of that span, is no echo of the signal near it.
bool StandsOutOfNearby(const PeakReaderState& r, std::size_t p, float span) {
  const float nearby = NearbySpan(r, p);
  return span >= kSpanOfNearby * nearby || (span >= kSpanOfSteadyNearby * nearby && SteadySide(r, p, span));
}

// Whether sample i stands out of the span of the long windows on both sides.
bool Strays(const PeakReaderState& r, std::size_t i) {
  float low = std::min(r.long_low[i - kLongWindow], r.long_low[i + kLongWindow]);
  float high = std::max(r.long_high[i - kLongWindow], r.long_high[i + kLongWindow]);
  float margin = high - low + r.step;
  return r.filtered[i] > high + margin || r.filtered[i] < low - margin;
}

// The samples from first to last become the straight line between those
// beside them, and the long windows that hold any of them are made again.
void Bridge(PeakReaderState& r, std::size_t first, std::size_t last) {
  float from = r.filtered[first - 1], to = r.filtered[last + 1];
  float steps = static_cast<float>(last - first + 2);
  for (std::size_t k = first; k <= last; ++k) {
    r.filtered[k] = from + (to - from) * static_cast<float>(k - first + 1) / steps;
  }
  std::size_t start = first - 2 * kHalfLong, count = last - first + 4 * kHalfLong + 1;
  WindowLow(&r.filtered[start], count, kLongWindow, &r.long_low[first - kHalfLong]);
  WindowHigh(&r.filtered[start], count, kLongWindow, &r.long_high[first - kHalfLong]);
}

// Bridges the clicks that start before end; a run of stray samples is looked
// at up to limit. A longer run is no click: a burst, left as it is.
void Declick(PeakReaderState& r, std::size_t end, std::size_t limit) {
  std::size_t i = r.cleaned;
  for (; i < end; ++i) {
    if (!Strays(r, i)) continue;
    std::size_t last = i;
    while (last + 1 < limit && Strays(r, last + 1)) ++last;
    if (last - i < PeakReader::kClickSamples) Bridge(r, i - kClickReach, last + kClickReach);
    i = last;
  }
  r.cleaned = i;
}

// What is found around each sample: its long windows, clicks bridged, then
// its hiss windows, the floor and whether a pulse peak stands there.
void Measure(PeakReaderState& r) {
  // Each sample's long windows, from its first sample to its last.
  if (r.count >= r.windowed + kHalfLong + 1) {
    std::size_t first = r.windowed - kHalfLong;
    WindowLow(&r.filtered[first], r.count - first, kLongWindow, &r.long_low[r.windowed]);
    WindowHigh(&r.filtered[first], r.count - first, kLongWindow, &r.long_high[r.windowed]);
    r.windowed = r.count - kHalfLong;
  }
  // A click is looked at while the windows a long window past it stand.
  std::size_t limit = r.windowed - kLongWindow - kClickReach;
  if (limit > r.cleaned + PeakReader::kClickSamples) Declick(r, limit - PeakReader::kClickSamples, limit);
  // The samples whose windows no bridge changes any more: their hiss
  // windows, floor and peaks.
  std::size_t settled = r.cleaned - kClickReach - kHalfLong;
  if (settled <= r.ranged) return;
  std::size_t first = r.ranged - kHissWindow / 2;
  std::size_t count = settled - r.ranged + kHissWindow - 1;
  WindowLow(&r.filtered[first], count, kHissWindow, &r.scratch_hiss_low[r.ranged]);
  WindowHigh(&r.filtered[first], count, kHissWindow, &r.scratch_hiss_high[r.ranged]);
  for (std::size_t p = r.ranged; p < settled; ++p) {
    r.floor[p] = r.noise_floor.Update(r.scratch_hiss_high[p] - r.scratch_hiss_low[p]);
    float span = r.long_high[p] - r.long_low[p];
    float least = kPeakOfSpan * span;
    r.peaks[p] = span > r.floor[p] && (IsPulsePeak(&r.filtered[p], true, least) || IsPulsePeak(&r.filtered[p], false, least));
  }
  r.ranged = settled;
}

// The samples measured a gate window before: the gate opened or not, the
// polarity voted, and each given out, high where a pulse stands.
std::size_t GateAndGive(PeakReaderState& r) {
  std::size_t given = 0;
  r.first_given = r.gated + r.skip - kGateWindow;
  if (r.ranged <= r.gated + kGateWindow) return given;
  std::size_t end = r.ranged - kGateWindow;
  std::size_t first = r.gated - kGateWindow;
  ActivityGate(&r.peaks[first], end + kGateWindow - first, &r.open[first]);
  for (std::size_t d = r.gated; d < end; ++d) {
    if (r.open[d] && r.long_high[d] - r.long_low[d] > r.floor[d]) {
      r.vote.Count(r.filtered[d], (r.long_low[d] + r.long_high[d]) / 2,
                   kVoteMarginOfSpan * (r.long_high[d] - r.long_low[d]));
    }
    // The vote has now looked kGateWindow samples past this one.
    std::size_t s = d - kGateWindow;
    if (r.skip > 0) {
      --r.skip;
      continue;
    }
    if (r.pending == 0) break;
    // A peak on the next sample makes this one the first of its pulse.
    std::size_t next = s + 1;
    float span = r.long_high[next] - r.long_low[next];
    if (r.open[next] && r.peaks[next] && StandsOutOfNearby(r, next, span) &&
        IsPulsePeak(&r.filtered[next], r.vote.PulsesUp(), kPeakOfSpan * span)) {
      r.high_left = kPulseSamples;
    }
    bool high = r.high_left > 0;
    if (high) --r.high_left;
    bool over_hiss = r.long_high[s] - r.long_low[s] > r.floor[s];
    // Only a pulse's samples are looked at for a step: a bit's are what a step takes.
    r.read_peaks[given] = PeakSample{high ? kPulseLevel : kSilenceLevel, over_hiss, high && over_hiss && AtStep(r, s)};
    ++given;
    --r.pending;
  }
  r.gated = end;
  return given;
}

// Keeps what later samples still look back to, once the samples the last
// Read gave have been taken: the oldest is the farthest back that the spans
// near the sample after the next one out reach, with a peak test's reach to
// spare.
void DropWhatNoneLooksBackTo(PeakReaderState& r) {
  constexpr std::size_t kReachBack = kGateWindow + kNearbyWindows * kLongWindow + kDipReach;
  std::size_t drop = std::max(r.gated, kReachBack) - kReachBack;
  auto shift = [&](auto& samples, std::size_t end) {
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(drop), samples.begin() + static_cast<std::ptrdiff_t>(end),
              samples.begin());
  };
  shift(r.filtered, r.count);
  shift(r.long_low, r.windowed);
  shift(r.long_high, r.windowed);
  shift(r.floor, r.ranged);
  shift(r.peaks, r.ranged);
  shift(r.open, r.gated);
  r.count -= drop;
  r.windowed -= drop;
  r.cleaned -= drop;
  r.ranged -= drop;
  r.gated -= drop;
}

// Each step takes the samples that the one before it has made ready.
PeaksRead Process(PeakReaderState& r) {
  Measure(r);
  std::size_t given = GateAndGive(r);
  return {given, &r.filtered[r.first_given], r.read_peaks.data()};
}

}  // namespace

PeakReader::PeakReader(float step) : state_(std::make_unique<PeakReaderState>(step)) {}

PeakReader::~PeakReader() = default;

PeaksRead PeakReader::Read(const float* samples, std::size_t count) {
  PeakReaderState& r = *state_;
  DropWhatNoneLooksBackTo(r);
  float* tail = &r.filtered[r.count];
  std::copy(samples, samples + count, tail);
  r.lowpass.Filter(tail, count);
  if (!r.started) {
    // What came before the recording is taken as its first sample held: no
    // signal, so nothing from it reaches the output.
    r.started = true;
    std::size_t lead = kHalfLong + kGateWindow;
    std::copy_backward(tail, tail + count, tail + count + lead);
    std::fill(tail, tail + lead, tail[lead]);
    r.count += lead;
    r.windowed = r.ranged = kHalfLong;
    r.cleaned = kHalfLong + kLongWindow;
    r.gated = lead;
    r.skip = kGateWindow;
  }
  r.count += count;
  r.pending += count;
  return Process(r);
}

PeaksRead PeakReader::Finish() {
  PeakReaderState& r = *state_;
  DropWhatNoneLooksBackTo(r);
  if (!r.started || r.pending == 0) return {0, r.filtered.data(), r.read_peaks.data()};
  // The recording's last sample held, long enough to bring every one before it past the peaks.
  std::fill(&r.filtered[r.count], &r.filtered[r.count] + kPeakDelay, r.filtered[r.count - 1]);
  r.count += kPeakDelay;
  return Process(r);
}
