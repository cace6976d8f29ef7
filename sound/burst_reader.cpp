#include "burst_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "burst_reader_parts.h"
#include "noise_floor.h"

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

// A burst's run stands above this share of the highest envelope within
// kLevelReach either way.
constexpr float kBurstOfLevel = 0.25f;
constexpr std::size_t kLeastBurst = SamplesIn(0.63);  // 2 pulses: the display's sync dip is 0.39 ms
// More of a run than this below half its peak, before or after it, is the
// quiet side of a step in the level: 2 pulses at a ZX81's own rate.
constexpr std::size_t kStepSide = SamplesIn(0.6);
// How far above the hiss's floor a burst's peak stands to count: hiss alone
// crosses the floor now and then, never by as much.
constexpr float kPeakOfFloor = 3;
// The lengths of a 0 and a 1 before any is learnt: castool's and the
// coder's 4 pulses of 0.35 ms, 9 of them (a ZX81's own come 15% shorter).
constexpr float kZeroLength = 30, kOneLength = 67;

constexpr std::size_t kRing = 512;  // envelopes kept: the reach both ways, the longest burst, the gap
static_assert(kRing >= 2 * kLevelReach + kMostBurst + kGapHold + 2);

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

// What the burst reader remembers: the envelopes of the samples taken, the
// run it is inside, and the lengths of 0s and 1s learnt.
struct BurstReaderState {
  explicit BurstReaderState(float step) : noise_floor(step), least(step) {}

  CarrierEnvelope envelope;
  NoiseFloor noise_floor;
  std::array<float, kRing> envelopes{};
  RunningHigh<2 * kLevelReach + 1> level;  // the highest envelope over the level's reach both ways
  std::array<float, BurstReader::kAhead> ahead_envelopes{}, ahead_levels{};
  std::size_t ahead_used = 0;  // of the samples prepared, those taken
  bool any_prepared = false;
  std::uint64_t taken = 0;
  bool inside = false;
  std::uint64_t first_above = 0, last_above = 0;
  float floor = 0;  // of the hiss, at the last envelope looked at
  float least;      // the recording's quantisation step: digital silence holds no burst
  float zero_length = kZeroLength, one_length = kOneLength;
};

BurstReader::BurstReader(float step) : state_(std::make_unique<BurstReaderState>(step)) {}

BurstReader::~BurstReader() = default;

void BurstReader::Prepare(const float* samples, std::size_t count) {
  BurstReaderState& b = *state_;
  if (!b.any_prepared && count > 0) b.envelope = CarrierEnvelope(samples[0]);
  b.any_prepared = b.any_prepared || count > 0;
  for (std::size_t i = 0; i < count; ++i) {
    b.ahead_envelopes[i] = b.envelope.Next(samples[i]);
    b.ahead_levels[i] = b.level.Next(b.ahead_envelopes[i]);
  }
  b.ahead_used = 0;
}

bool BurstReader::Take(Burst* burst) {
  BurstReaderState& b = *state_;
  std::uint64_t t = b.taken++;
  b.envelopes[t % kRing] = b.ahead_envelopes[b.ahead_used];
  float level = b.ahead_levels[b.ahead_used++];
  // The envelope kLevelReach back, with the level around it on both sides.
  if (t < kLevelReach) return false;
  std::uint64_t u = t - kLevelReach;
  float here = b.envelopes[u % kRing];
  b.floor = b.noise_floor.Update(here);
  bool above = here > kBurstOfLevel * level && here > b.least;
  if (above) {
    if (!b.inside) b.first_above = u;
    b.inside = true;
    b.last_above = u;
    // A run longer than any bit ends here, to go on as another: a tone, not a bit.
    if (u - b.first_above < kMostBurst) return false;
  } else if (!b.inside || u - b.last_above < kGapHold) {
    return false;
  }
  b.inside = false;
  float peak = 0;
  for (std::uint64_t p = b.first_above; p <= b.last_above; ++p) peak = std::max(peak, b.envelopes[p % kRing]);
  std::uint64_t first = b.first_above;
  while (b.envelopes[first % kRing] < peak / 2) ++first;
  // Up to a rest below half the peak after a burst's worth: a codec's
  // ringing can fill the rest between two bits above the level's share,
  // never up to half the peak. What follows the rest is read on the next
  // sample, as a burst of its own. (A low-pass leaves a pulse train's
  // edges higher than its inside: an edge alone is no burst's worth.)
  std::uint64_t last = first, p = first + 1;
  for (; p <= b.last_above; ++p) {
    if (b.envelopes[p % kRing] < peak / 2) continue;
    if (p - last > kGapHold && last - first + 1 >= kLeastBurst) break;
    last = p;
  }
  // The run above the level's share, before and after the burst's half-peak
  // length: an edge's few samples, or the quiet side of a step in the level.
  std::uint64_t lead = first - b.first_above, trail = b.last_above - last;
  if (p <= b.last_above) {
    b.first_above = p;
    b.inside = true;
    trail = 0;
  }
  std::size_t length = static_cast<std::size_t>(last - first + 1);
  *burst = Burst{first - std::min<std::uint64_t>(first, CarrierEnvelope::kEnvelopeLag), length, false, 0, false,
                 length >= kLeastBurst && length <= kMostBurst, peak > kPeakOfFloor * b.floor,
                 std::max(lead, trail) >= kStepSide};
  return true;
}

void BurstReader::Classify(Burst* burst) {
  BurstReaderState& b = *state_;
  float line = (b.zero_length + b.one_length) / 2, half = (b.one_length - b.zero_length) / 2;
  float length = static_cast<float>(burst->length);
  burst->bit = length > line;
  burst->confidence = std::min(1.0f, std::fabs(length - line) / half);
  burst->doubtful = !burst->counts || burst->confidence < kDoubtfulConfidence || length > 1.5f * b.one_length;
  if (burst->doubtful || burst->confidence < 0.5f) return;
  // The confident ones move their class an eighth of the way, within a third of the nominal either way.
  float& learnt = burst->bit ? b.one_length : b.zero_length;
  float nominal = burst->bit ? kOneLength : kZeroLength;
  learnt = std::clamp(learnt + (length - learnt) / 8, nominal * 2 / 3, nominal * 4 / 3);
}
