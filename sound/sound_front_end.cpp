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
  for (std::size_t i = 0; i < count; ++i) {
    float x = samples[i];
    float y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    samples[i] = y;
  }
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

CleanTapeSignal::CleanTapeSignal(float step)
    : step_(step),
      lowpass_(kLowpassHz, kSampleRate),
      noise_floor_(step),
      filtered_(kBlock + 2 * kDelay + kLongWindow),
      long_low_(filtered_.size() + kHalfLong),
      long_high_(filtered_.size() + kHalfLong),
      floor_(filtered_.size()),
      peaks_(filtered_.size()),
      open_(filtered_.size()),
      scratch_hiss_low_(filtered_.size() + kHalfLong),
      scratch_hiss_high_(filtered_.size() + kHalfLong) {}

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
  if (!started_ || pending_ == 0) return 0;
  // The recording's last sample held, long enough to bring out every one before it.
  std::fill(&filtered_[count_], &filtered_[count_] + kDelay, filtered_[count_ - 1]);
  count_ += kDelay;
  return Process(out);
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
    if (open_[next] && peaks_[next] && span >= kSpanOfNearby * NearbySpan(next) &&
        IsPulsePeak(&filtered_[next], vote_.PulsesUp(), kPeakOfSpan * span)) {
      high_left_ = kPulseSamples;
    }
    bool high = high_left_ > 0;
    if (high) --high_left_;
    out[written++] = high ? kPulseLevel : kSilenceLevel;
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
