#include "sound_front_end.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tape_format.h"

namespace {

constexpr double kLowpassHz = 5000;          // above a pulse train's 3.3 kHz, below most hiss
constexpr std::uint8_t kPulseLevel = 255;    // high for the demodulator, whatever its threshold
constexpr std::size_t kHalfLong = kLongWindow / 2;

}  // namespace

Lowpass::Lowpass(double cutoff_hz, double sample_rate) {
  // The bilinear transform of the analogue Butterworth section, Q = 1/sqrt(2).
  double k = std::tan(std::numbers::pi * cutoff_hz / sample_rate);
  double norm = 1 / (1 + std::numbers::sqrt2 * k + k * k);
  b0_ = static_cast<float>(k * k * norm);
  b1_ = 2 * b0_;
  b2_ = b0_;
  a1_ = static_cast<float>(2 * (k * k - 1) * norm);
  a2_ = static_cast<float>((1 - std::numbers::sqrt2 * k + k * k) * norm);
}

void Lowpass::Filter(float* samples, std::size_t count) {
  // The state and the coefficients in locals: as members, which the
  // samples might alias, each sample would store them and load them again.
  const float b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
  float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
  for (std::size_t i = 0; i < count; ++i) {
    float x = samples[i];
    float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
}

namespace {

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

namespace {

// The mixer's cosine and sine over one period of the carrier.
struct Mixer {
  std::array<float, kCarrierPeriod> cosine, sine;
};
const Mixer kMixer = [] {
  Mixer mixer;
  for (std::size_t i = 0; i < kCarrierPeriod; ++i) {
    double angle = 2 * std::numbers::pi * static_cast<double>(i) / kCarrierPeriod;
    mixer.cosine[i] = static_cast<float>(std::cos(angle));
    mixer.sine[i] = static_cast<float>(std::sin(angle));
  }
  return mixer;
}();

}  // namespace

float CarrierEnvelope::Next(float sample) {
  // The sample a period back leaves the sums as this one comes in, at the same phase.
  double change = static_cast<double>(sample) - period_[phase_];
  period_[phase_] = sample;
  in_phase_ += change * kMixer.cosine[phase_];
  quadrature_ += change * kMixer.sine[phase_];
  phase_ = phase_ + 1 == kCarrierPeriod ? 0 : phase_ + 1;
  // The sums in double, the root in float: the envelope is a float, and a
  // float root costs half a double's on every sample of the recording.
  return std::sqrt(static_cast<float>(in_phase_ * in_phase_ + quadrature_ * quadrature_)) *
         static_cast<float>(2.0 / kCarrierPeriod);
}

void BurstReader::Prepare(const float* samples, std::size_t count) {
  if (!any_prepared_ && count > 0) envelope_ = CarrierEnvelope(samples[0]);
  any_prepared_ = any_prepared_ || count > 0;
  for (std::size_t i = 0; i < count; ++i) {
    ahead_envelopes_[i] = envelope_.Next(samples[i]);
    ahead_levels_[i] = level_.Next(ahead_envelopes_[i]);
  }
  ahead_count_ = count;
  ahead_used_ = 0;
}

bool BurstReader::Take(Burst* burst) {
  std::uint64_t t = taken_++;
  envelopes_[t % kRing] = ahead_envelopes_[ahead_used_];
  float level = ahead_levels_[ahead_used_++];
  // The envelope kLevelReach back, with the level around it on both sides.
  if (t < kLevelReach) return false;
  std::uint64_t u = t - kLevelReach;
  float here = envelopes_[u % kRing];
  floor_ = noise_floor_.Update(here);
  bool above = here > kBurstOfLevel * level && here > least_;
  if (above) {
    if (!inside_) first_above_ = u;
    inside_ = true;
    last_above_ = u;
    // A run longer than any bit ends here, to go on as another: a tone, not a bit.
    if (u - first_above_ < kMostBurst) return false;
  } else if (!inside_ || u - last_above_ < kGapHold) {
    return false;
  }
  inside_ = false;
  float peak = 0;
  for (std::uint64_t p = first_above_; p <= last_above_; ++p) peak = std::max(peak, envelopes_[p % kRing]);
  std::uint64_t first = first_above_;
  while (envelopes_[first % kRing] < peak / 2) ++first;
  // Up to a rest below half the peak after a burst's worth: a codec's
  // ringing can fill the rest between two bits above the level's share,
  // never up to half the peak. What follows the rest is read on the next
  // sample, as a burst of its own. (A low-pass leaves a pulse train's
  // edges higher than its inside: an edge alone is no burst's worth.)
  std::uint64_t last = first, p = first + 1;
  for (; p <= last_above_; ++p) {
    if (envelopes_[p % kRing] < peak / 2) continue;
    if (p - last > kGapHold && last - first + 1 >= kLeastBurst) break;
    last = p;
  }
  // The run above the level's share, before and after the burst's half-peak
  // length: an edge's few samples, or the quiet side of a step in the level.
  std::uint64_t lead = first - first_above_, trail = last_above_ - last;
  if (p <= last_above_) {
    first_above_ = p;
    inside_ = true;
    trail = 0;
  }
  std::size_t length = static_cast<std::size_t>(last - first + 1);
  *burst = Burst{first - std::min<std::uint64_t>(first, CarrierEnvelope::kEnvelopeLag), length, false, 0, false,
                 length >= kLeastBurst && length <= kMostBurst, peak > kPeakOfFloor * floor_,
                 std::max(lead, trail) >= kStepSide};
  return true;
}

void BurstReader::Classify(Burst* burst) {
  float line = (zero_length_ + one_length_) / 2, half = (one_length_ - zero_length_) / 2;
  float length = static_cast<float>(burst->length);
  burst->bit = length > line;
  burst->confidence = std::min(1.0f, std::fabs(length - line) / half);
  burst->doubtful = !burst->counts || burst->confidence < kDoubtfulConfidence || length > 1.5f * one_length_;
  if (burst->doubtful || burst->confidence < 0.5f) return;
  // The confident ones move their class an eighth of the way, within a third of the nominal either way.
  float& learnt = burst->bit ? one_length_ : zero_length_;
  float nominal = burst->bit ? kOneLength : kZeroLength;
  learnt = std::clamp(learnt + (length - learnt) / 8, nominal * 2 / 3, nominal * 4 / 3);
}

namespace {

// The first and the last high samples of the coder's pulse, counted from its start.
constexpr std::size_t FirstHighOfPulse() {
  std::size_t i = 0;
  while (kPulse[i] < kSignalThreshold) ++i;
  return i;
}
constexpr std::size_t LastHighOfPulse() {
  std::size_t i = kPulse.size() - 1;
  while (kPulse[i] < kSignalThreshold) --i;
  return i;
}
// How far a pulse the peaks found may lie outside a burst and still be of it:
// the envelope's period and a pulse's width.
constexpr std::uint64_t kOverlapSlack = kCarrierPeriod;
// A bit is decided this much before its first sample goes out, that its
// wave may stand over the middle of its burst: half what the coder's 1
// outlasts a ZX81's own (72 samples against 60).
constexpr std::uint64_t kWaveLead = (kOneBitPulses * kPulse.size() - SamplesIn(kOneBitPulses * 0.3)) / 2;
static_assert(kWaveLead == 6);
// 4 pulses over less than this part of a burst as long as a 1's are what
// is left of its 9; over more, they are a 0 whose burst a codec's ringing
// after its last pulse has drawn out.
constexpr float kLostPulsesSpan = 0.6f;
// The reach of the level, and the hiss's floor come down from full scale to
// a hundredth of it.
constexpr std::uint64_t kBurstReaderSettles = kLevelReach + SamplesIn(10);

bool Clean(int pulses) { return pulses == kZeroBitPulses || pulses == kOneBitPulses; }

}  // namespace

CleanTapeSignal::CleanTapeSignal(float step)
    : step_(step),
      lowpass_(kLowpassHz, kSampleRate),
      noise_floor_(step),
      filtered_(kBlock + 2 * kPeakDelay + kLongWindow),
      long_low_(filtered_.size() + kHalfLong),
      long_high_(filtered_.size() + kHalfLong),
      floor_(filtered_.size()),
      peaks_(filtered_.size()),
      open_(filtered_.size()),
      scratch_hiss_low_(filtered_.size() + kHalfLong),
      scratch_hiss_high_(filtered_.size() + kHalfLong),
      burst_reader_(step) {}

std::size_t CleanTapeSignal::Push(const float* samples, std::size_t count, std::uint8_t* out) {
  std::size_t written = 0;
  while (count > 0) {
    std::size_t part = std::min(count, kBlock);
    float* tail = &filtered_[count_];
    std::copy(samples, samples + part, tail);
    lowpass_.Filter(tail, part);
    if (!started_) {
      // What came before the recording is taken as its first sample held: no
      // signal, so nothing from it reaches the output.
      started_ = true;
      std::size_t lead = kHalfLong + kGateWindow;
      std::copy_backward(tail, tail + part, tail + part + lead);
      std::fill(tail, tail + lead, tail[lead]);
      count_ += lead;
      windowed_ = ranged_ = kHalfLong;
      cleaned_ = kHalfLong + kLongWindow;
      gated_ = lead;
      skip_ = kGateWindow;
    }
    count_ += part;
    pending_ += part;
    samples += part;
    count -= part;
    written += Process(out + written);
  }
  return written;
}

std::size_t CleanTapeSignal::Finish(std::uint8_t* out) {
  if (!started_) return 0;
  std::size_t written = 0;
  if (pending_ > 0) {
    // The recording's last sample held, long enough to bring every one before it past the peaks.
    std::fill(&filtered_[count_], &filtered_[count_] + kPeakDelay, filtered_[count_ - 1]);
    count_ += kPeakDelay;
    written = Process(out);
  }
  // Silence after them, long enough for the burst reader to read every burst.
  std::uint64_t end = merge_.entered;
  const float silence = 0;
  while (merge_.released < end) {
    burst_reader_.Prepare(&silence, 1);
    written += Merge(kSilenceLevel, false, false, out + written);
  }
  return written;
}

// The long windows side by side, kNearbyWindows either way of p's own, hold
// every sample within kGateWindow of it: the largest of their spans.
float CleanTapeSignal::NearbySpan(std::size_t p) const {
  static_assert(kNearbyWindows * kLongWindow + kHalfLong >= kGateWindow);
  float most = 0;
  for (std::size_t i = p - kNearbyWindows * kLongWindow; i <= p + kNearbyWindows * kLongWindow; i += kLongWindow) {
    most = std::max(most, long_high_[i] - long_low_[i]);
  }
  return most;
}

// Whether the long windows on one side of p, as far as NearbySpan looks,
// all hold a span near span: a steady stretch of signal at its level, as
// inside a dropout, where the loud side lies beyond, not the silence before
// a first pulse or the loud pulses around a rest.
bool CleanTapeSignal::SteadySide(std::size_t p, float span) const {
  for (int side : {-1, 1}) {
    bool steady = true;
    for (std::size_t k = 1; k <= kNearbyWindows && steady; ++k) {
      const std::size_t i = side < 0 ? p - k * kLongWindow : p + k * kLongWindow;
      const float other = long_high_[i] - long_low_[i];
      steady = other >= span / kSteadySpan && other <= span * kSteadySpan;
    }
    if (steady) return true;
  }
  return false;
}

// Whether the level steps at s: the spans a long window before it and after
// it, both signal, stand kStepOfSpans apart, as at a dropout's edge.
bool CleanTapeSignal::AtStep(std::size_t s) const {
  if (s < 2 * kLongWindow) return false;
  const auto span = [this](std::size_t i) { return long_high_[i] - long_low_[i]; };
  const float before = span(s - kLongWindow), after = span(s + kLongWindow);
  const bool falls = before > kStepOfSpans * after, rises = after > kStepOfSpans * before;
  if (!falls && !rises) return false;
  // Signal two windows either way: the first pulses after the leader and the
  // last before the silence are no step.
  for (std::size_t i : {s - 2 * kLongWindow, s - kLongWindow, s + kLongWindow, s + 2 * kLongWindow}) {
    if (span(i) <= floor_[i]) return false;
  }
  // The quiet side steady over two windows: a dropout's inside, not a
  // codec's or a resampler's echo ahead of the first pulse, which dies away.
  const float beyond = span(falls ? s + 2 * kLongWindow : s - 2 * kLongWindow), quiet = falls ? after : before;
  return beyond <= kSteadySpan * quiet && quiet <= kSteadySpan * beyond;
}

bool CleanTapeSignal::StandsOutOfNearby(std::size_t p, float span) const {
  const float nearby = NearbySpan(p);
  return span >= kSpanOfNearby * nearby || (span >= kSpanOfSteadyNearby * nearby && SteadySide(p, span));
}

// Whether sample i stands out of the span of the long windows on both sides.
bool CleanTapeSignal::Strays(std::size_t i) const {
  float low = std::min(long_low_[i - kLongWindow], long_low_[i + kLongWindow]);
  float high = std::max(long_high_[i - kLongWindow], long_high_[i + kLongWindow]);
  float margin = high - low + step_;
  return filtered_[i] > high + margin || filtered_[i] < low - margin;
}

// Bridges the clicks that start before end; a run of stray samples is looked
// at up to limit. A longer run is no click: a burst, left as it is.
void CleanTapeSignal::Declick(std::size_t end, std::size_t limit) {
  std::size_t i = cleaned_;
  for (; i < end; ++i) {
    if (!Strays(i)) continue;
    std::size_t last = i;
    while (last + 1 < limit && Strays(last + 1)) ++last;
    if (last - i < kClickSamples) Bridge(i - kClickReach, last + kClickReach);
    i = last;
  }
  cleaned_ = i;
}

// The samples from first to last become the straight line between those
// beside them, and the long windows that hold any of them are made again.
void CleanTapeSignal::Bridge(std::size_t first, std::size_t last) {
  float from = filtered_[first - 1], to = filtered_[last + 1];
  float steps = static_cast<float>(last - first + 2);
  for (std::size_t k = first; k <= last; ++k) {
    filtered_[k] = from + (to - from) * static_cast<float>(k - first + 1) / steps;
  }
  std::size_t start = first - 2 * kHalfLong, count = last - first + 4 * kHalfLong + 1;
  WindowLow(&filtered_[start], count, kLongWindow, &long_low_[first - kHalfLong]);
  WindowHigh(&filtered_[start], count, kLongWindow, &long_high_[first - kHalfLong]);
}

// Each step takes the samples that the one before it has made ready.
std::size_t CleanTapeSignal::Process(std::uint8_t* out) {
  Measure();
  std::size_t written = GateAndEmit(out);
  DropWhatNoneLooksBackTo();
  return written;
}

// What is found around each sample: its long windows, clicks bridged, then
// its hiss windows, the floor and whether a pulse peak stands there.
void CleanTapeSignal::Measure() {
  // Each sample's long windows, from its first sample to its last.
  if (count_ >= windowed_ + kHalfLong + 1) {
    std::size_t first = windowed_ - kHalfLong;
    WindowLow(&filtered_[first], count_ - first, kLongWindow, &long_low_[windowed_]);
    WindowHigh(&filtered_[first], count_ - first, kLongWindow, &long_high_[windowed_]);
    windowed_ = count_ - kHalfLong;
  }
  // A click is looked at while the windows a long window past it stand.
  std::size_t limit = windowed_ - kLongWindow - kClickReach;
  if (limit > cleaned_ + kClickSamples) Declick(limit - kClickSamples, limit);
  // The samples whose windows no bridge changes any more: their hiss
  // windows, floor and peaks.
  std::size_t settled = cleaned_ - kClickReach - kHalfLong;
  if (settled <= ranged_) return;
  std::size_t first = ranged_ - kHissWindow / 2;
  std::size_t count = settled - ranged_ + kHissWindow - 1;
  WindowLow(&filtered_[first], count, kHissWindow, &scratch_hiss_low_[ranged_]);
  WindowHigh(&filtered_[first], count, kHissWindow, &scratch_hiss_high_[ranged_]);
  for (std::size_t p = ranged_; p < settled; ++p) {
    floor_[p] = noise_floor_.Update(scratch_hiss_high_[p] - scratch_hiss_low_[p]);
    float span = long_high_[p] - long_low_[p];
    float least = kPeakOfSpan * span;
    peaks_[p] = span > floor_[p] && (IsPulsePeak(&filtered_[p], true, least) || IsPulsePeak(&filtered_[p], false, least));
  }
  ranged_ = settled;
}

// The samples measured a gate window before: the gate opened or not, the
// polarity voted, and each written out, high where a pulse stands.
std::size_t CleanTapeSignal::GateAndEmit(std::uint8_t* out) {
  std::size_t written = 0;
  if (ranged_ <= gated_ + kGateWindow) return written;
  std::size_t end = ranged_ - kGateWindow;
  std::size_t first = gated_ - kGateWindow;
  ActivityGate(&peaks_[first], end + kGateWindow - first, &open_[first]);
  // The samples that reach the merge below: those past the skip, while any are pending.
  std::size_t to_merge = std::min(end - gated_ - std::min(skip_, end - gated_), pending_);
  for (std::size_t d = gated_; d < end; ++d) {
    if (open_[d] && long_high_[d] - long_low_[d] > floor_[d]) {
      vote_.Count(filtered_[d], (long_low_[d] + long_high_[d]) / 2, kVoteMarginOfSpan * (long_high_[d] - long_low_[d]));
    }
    // The vote has now looked kGateWindow samples past this one.
    std::size_t s = d - kGateWindow;
    if (skip_ > 0) {
      --skip_;
      continue;
    }
    if (pending_ == 0) break;
    // A peak on the next sample makes this one the first of its pulse.
    std::size_t next = s + 1;
    float span = long_high_[next] - long_low_[next];
    if (open_[next] && peaks_[next] && StandsOutOfNearby(next, span) &&
        IsPulsePeak(&filtered_[next], vote_.PulsesUp(), kPeakOfSpan * span)) {
      high_left_ = kPulseSamples;
    }
    bool high = high_left_ > 0;
    if (high) --high_left_;
    bool over_hiss = long_high_[s] - long_low_[s] > floor_[s];
    if (burst_reader_.Prepared() == 0) burst_reader_.Prepare(&filtered_[s], std::min(to_merge, BurstReader::kAhead));
    // Only a pulse's samples are looked at for a step: a bit's are what a step takes.
    written += Merge(high ? kPulseLevel : kSilenceLevel, over_hiss, high && over_hiss && AtStep(s), out + written);
    --to_merge;
    --pending_;
  }
  gated_ = end;
  return written;
}

// Keeps what later samples still look back to: the oldest is the farthest
// back that the spans near the sample after the next one out reach, with a
// peak test's reach to spare.
void CleanTapeSignal::DropWhatNoneLooksBackTo() {
  constexpr std::size_t kReachBack = kGateWindow + kNearbyWindows * kLongWindow + kDipReach;
  std::size_t drop = std::max(gated_, kReachBack) - kReachBack;
  auto shift = [&](auto& samples, std::size_t end) {
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(drop), samples.begin() + static_cast<std::ptrdiff_t>(end),
              samples.begin());
  };
  shift(filtered_, count_);
  shift(long_low_, windowed_);
  shift(long_high_, windowed_);
  shift(floor_, ranged_);
  shift(peaks_, ranged_);
  shift(open_, gated_);
  count_ -= drop;
  windowed_ -= drop;
  cleaned_ -= drop;
  ranged_ -= drop;
  gated_ -= drop;
}

namespace {

bool Overlaps(std::uint64_t first, std::uint64_t last, const Burst& burst) {
  return first <= burst.start + burst.length + kOverlapSlack && burst.start <= last + kOverlapSlack;
}

}  // namespace

// The peaks' signal goes in with the recording's sample at the same place;
// what comes out is kBurstHold samples older.
std::size_t CleanTapeSignal::Merge(std::uint8_t level, bool over_hiss, bool at_step, std::uint8_t* out) {
  MergeState& m = merge_;
  std::uint64_t p = m.entered++;
  m.signal[p % MergeState::kRing] = level;
  m.over_hiss[p % MergeState::kRing] = over_hiss;
  // The peaks' bits, by the demodulator's rule: a high sample after lows starts a pulse.
  if (level >= kSignalThreshold) {
    if (!m.in_group) m.open = Group{p, p, 0, false};
    m.open.at_step = m.open.at_step || at_step;
    if (!m.in_group || m.open.last + 1 < p) ++m.open.pulses;
    m.in_group = true;
    m.open.last = p;
  } else if (m.in_group && p - m.open.last >= kBitGap) {
    m.groups.Push(m.open);
    m.in_group = false;
    if (m.bursts.count > 0 && Overlaps(m.open.first, m.open.last, m.bursts[0])) {
      m.front_first = std::min(m.front_first, m.open.first);
    }
  }
  Burst burst;
  if (burst_reader_.Take(&burst)) {
    burst_reader_.Classify(&burst);
    m.bursts.Push(burst);
    if (m.bursts.count == 1) FindFrontFirst();
  }
  if (m.entered - m.released <= kBurstHold) return 0;
  *out = Release();
  return 1;
}

// The first sample of the next burst to decide, or of the peaks' pulses over it.
void CleanTapeSignal::FindFrontFirst() {
  MergeState& m = merge_;
  if (m.bursts.count == 0) return;
  const Burst& burst = m.bursts[0];
  m.front_first = burst.start;
  for (std::size_t i = 0; i < m.groups.count; ++i) {
    if (Overlaps(m.groups[i].first, m.groups[i].last, burst)) m.front_first = std::min(m.front_first, m.groups[i].first);
  }
}

// The next sample out: the peaks' signal, a wave of the burst reader's bit
// over it, or silence where the peaks' pulses are set aside.
std::uint8_t CleanTapeSignal::Release() {
  MergeState& m = merge_;
  std::uint64_t r = m.released++;
  // Each burst is decided kWaveLead before the first sample of it, or of the peaks' pulses over it, goes out.
  while (m.bursts.count > 0) {
    const Burst& burst = m.bursts[0];
    std::uint64_t first = m.front_first;
    if (m.in_group && Overlaps(m.open.first, m.open.last, burst)) first = std::min(first, m.open.first);
    if (first > r + kWaveLead) break;
    m.last_was_bit = Decide(burst, r);
    m.last_burst = burst;
    m.have_last_burst = true;
    m.bursts.Pop();
    FindFrontFirst();
  }
  // Fewer pulses than a bit's where the burst reader found no burst at all
  // (a codec's faint echo, a click): no bit. In the recording's first
  // samples, before the reader has measured the level, it finds none.
  while (m.groups.count > 0 && m.groups[0].last + kOverlapSlack < r) {
    m.groups.Pop();
    if (m.groups_passed > 0) --m.groups_passed;
  }
  while (m.groups_passed < m.groups.count && m.groups[m.groups_passed].first < r) ++m.groups_passed;
  if (m.groups_passed < m.groups.count && m.groups[m.groups_passed].first == r) {
    const Group& group = m.groups[m.groups_passed];
    bool burst_over = group.pulses >= kZeroBitPulses || r < kBurstReaderSettles ||
                      (m.have_last_burst && Overlaps(group.first, group.last, m.last_burst));
    for (std::size_t b = 0; b < m.bursts.count && !burst_over; ++b) burst_over = Overlaps(group.first, group.last, m.bursts[b]);
    if (!burst_over) m.quiet_until = std::max(m.quiet_until, group.last + 1);
  }
  std::uint8_t level = m.signal[r % MergeState::kRing];
  if (m.waves.count > 0 && r >= m.waves[0].at) {
    const Wave& wave = m.waves[0];
    level = wave.bit ? kOneBitWaveform[m.wave_sample] : kZeroBitWaveform[m.wave_sample];
    if (++m.wave_sample == static_cast<std::size_t>(wave.bit ? kOneBitPulses : kZeroBitPulses) * kPulse.size()) {
      m.waves.Pop();
      m.wave_sample = 0;
    }
  } else if (r < m.quiet_until) {
    level = kSilenceLevel;
  }
  if (level >= kSignalThreshold && (!m.any_high || r > m.last_high)) {
    m.last_high = r;
    m.any_high = true;
  }
  return level;
}

// A burst and the peaks' pulses over it, release the next sample out: the
// peaks' signal stays where it gives clean bits, or where the burst is cut
// short under its pulses; elsewhere the burst reader's bit goes out, as the
// coder's waveform of it, and the peaks' pulses over it are silenced.
bool CleanTapeSignal::Decide(const Burst& burst, std::uint64_t release) {
  MergeState& m = merge_;
  int groups = 0, pulses = 0;
  std::uint64_t pulses_span = 0, first_pulse = 0;
  bool clean = true, stepped_under = false;
  std::uint64_t last = burst.start + burst.length;
  auto look = [&](const Group& group) {
    if (!Overlaps(group.first, group.last, burst)) return;
    ++groups;
    pulses = group.pulses;
    pulses_span = group.last - group.first + 1;
    first_pulse = group.first;
    stepped_under = stepped_under || group.at_step;
    clean = clean && Clean(group.pulses);
    last = std::max(last, group.last + 1);
  };
  for (std::size_t i = 0; i < m.groups.count; ++i) look(m.groups[i]);
  if (m.in_group) look(m.open);
  if (!burst.counts) return false;
  // Clean pulses that a confident length contradicts have lost some of
  // theirs: a 0's 4 over a small part of a 1's burst.
  bool peak_bit = 2 * pulses > kZeroBitPulses + kOneBitPulses;
  bool lost = groups == 1 && !burst.doubtful && burst.bit && !peak_bit &&
              static_cast<float>(pulses_span) < kLostPulsesSpan * static_cast<float>(burst.length);
  // A burst much shorter than the pulses over it (a bit's, not two run
  // together) is cut short where the level steps inside the bit, at a
  // dropout's edge: its length, taken at half its peak, holds only the
  // loud side. The peaks' count says more.
  bool cut = groups == 1 && pulses <= kOneBitPulses &&
             static_cast<float>(burst.length) < kLostPulsesSpan * static_cast<float>(pulses_span);
  // So with a length that fits neither where the level steps part way
  // through the burst: the peaks have lost a pulse or two of the quiet side.
  bool stepped = groups == 1 && pulses <= kOneBitPulses && burst.doubtful && burst.stepped;
  if (groups > 0 && (clean || cut || stepped) && !lost) {
    ++m.sources.by_peaks;
    // The peaks' bit stands against a burst that reads the other, or that
    // fits neither: the more so, the less sure the burst.
    if (groups == 1 && (burst.doubtful || burst.bit != peak_bit || stepped_under)) {
      Keep(BitAlternative{first_pulse, pulses, peak_bit, 0.75f - 0.25f * std::clamp(burst.confidence, 0.0f, 1.0f),
                          burst.doubtful, stepped_under});
    }
    return true;
  }
  if (groups == 0 && !InTrain(burst)) return false;
  // Hiss can bring bursts faster than their waves go out, each after the
  // last: with the queue full, this one is no bit. The queue must never drop
  // its oldest, the wave going out.
  if (m.waves.count == m.waves.items.size()) return false;
  // The wave over the middle of the burst, its first pulse a bit's gap
  // after the last high sample, that the demodulator tells them apart.
  int wave_pulses = burst.bit ? kOneBitPulses : kZeroBitPulses;
  std::uint64_t middle = burst.start + burst.length / 2, half_wave = wave_pulses * kPulse.size() / 2;
  std::uint64_t at = std::max(release, middle - std::min(middle, half_wave));
  if (m.any_high) at = std::max(at, m.last_high + kBitGap + 1 - FirstHighOfPulse());
  m.waves.Push(Wave{at, burst.bit});
  m.last_high = at + static_cast<std::uint64_t>(wave_pulses - 1) * kPulse.size() + LastHighOfPulse();
  m.any_high = true;
  m.quiet_until = std::max(m.quiet_until, last);
  ++m.sources.by_bursts;
  bool disagreeing = groups == 1 && peak_bit != burst.bit;
  m.sources.doubtful += burst.doubtful;
  m.sources.disagreeing += disagreeing;
  if (burst.doubtful || disagreeing) {
    Keep(BitAlternative{at + FirstHighOfPulse(), groups > 1 ? -1 : pulses, burst.bit,
                        0.5f + 0.5f * std::clamp(burst.confidence, 0.0f, 1.0f), burst.doubtful, stepped_under});
  }
  return true;
}

void CleanTapeSignal::Keep(const BitAlternative& alternative) {
  if (merge_.sources.alternatives.size() < BitSources::kMostHeld) merge_.sources.alternatives.push_back(alternative);
}

void CleanTapeSignal::TakeAlternatives(std::vector<BitAlternative>& into) {
  std::vector<BitAlternative>& held = merge_.sources.alternatives;
  into.insert(into.end(), held.begin(), held.end());
  held.clear();
}

// Whether the span around some sample of the burst stands above the
// peaks' hiss floor: signal, even where they found no pulse in it.
bool CleanTapeSignal::OverHiss(const Burst& burst) const {
  const MergeState& m = merge_;
  for (std::uint64_t p = burst.start; p < burst.start + burst.length; ++p) {
    if (m.over_hiss[p % MergeState::kRing]) return true;
  }
  return false;
}

// Whether the burst, where the peaks found no pulse, stands in a train of
// bits: another within kTrainGap, and either this one far above the hiss,
// the one before a bit, or the one after with pulses over it. Far above
// the hiss by both readers' floors: where a recorder's level control lifts
// the hiss of a silence (the dither of a digital one) faster than the
// burst reader's floor rises, that hiss makes bursts far above it, while
// the peaks' floor, measured on the spans, holds the same hiss under it.
bool CleanTapeSignal::InTrain(const Burst& burst) const {
  const MergeState& m = merge_;
  auto near = [&](const Burst& other) {
    return other.counts && other.start <= burst.start + burst.length + kTrainGap &&
           burst.start <= other.start + other.length + kTrainGap;
  };
  bool strong = burst.strong && OverHiss(burst);
  if (m.have_last_burst && near(m.last_burst) && (strong || m.last_was_bit)) return true;
  for (std::size_t i = 1; i < m.bursts.count; ++i) {
    if (!near(m.bursts[i])) continue;
    if (strong) return true;
    for (std::size_t g = 0; g < m.groups.count; ++g) {
      if (Overlaps(m.groups[g].first, m.groups[g].last, m.bursts[i])) return true;
    }
  }
  return false;
}
