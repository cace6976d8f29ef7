#include "sound_front_end.h"

#include <algorithm>
#include <array>

#include "tape_format.h"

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

bool Overlaps(std::uint64_t first, std::uint64_t last, const Burst& burst) {
  return first <= burst.start + burst.length + kOverlapSlack && burst.start <= last + kOverlapSlack;
}

// The peaks' signal on its way out, and what the burst reader says over
// it; positions count the tape signal's samples from its first.
struct Group {  // a bit as the peaks give it: pulses less than kBitGap apart
  std::uint64_t first, last;
  int pulses;
  bool at_step;  // the level steps under one of its pulses (the peak reader's at_step)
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

constexpr std::size_t kRing = 1024;  // samples of the peaks' signal held
static_assert(kRing > CleanTapeSignal::kBurstHold + 1);

}  // namespace

// What the front end remembers: its two readers, and the peaks' signal on
// its way out with what the burst reader says over it.
struct FrontEndState {
  explicit FrontEndState(float step) : peaks(step), burst_reader(step) {}

  PeakReader peaks;
  BurstReader burst_reader;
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
static_assert(CleanTapeSignal::kBurstHold / (kBitGap + 1) + 2 <= 64 &&
              CleanTapeSignal::kBurstHold / (kGapHold + 1) + 2 <= 128);

namespace {

void Keep(FrontEndState& m, const BitAlternative& alternative) {
  if (m.sources.alternatives.size() < BitSources::kMostHeld) m.sources.alternatives.push_back(alternative);
}

// Whether the span around some sample of the burst stands above the
// peaks' hiss floor: signal, even where they found no pulse in it.
bool OverHiss(const FrontEndState& m, const Burst& burst) {
  for (std::uint64_t p = burst.start; p < burst.start + burst.length; ++p) {
    if (m.over_hiss[p % kRing]) return true;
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
bool InTrain(const FrontEndState& m, const Burst& burst) {
  auto near = [&](const Burst& other) {
    return other.counts && other.start <= burst.start + burst.length + kTrainGap &&
           burst.start <= other.start + other.length + kTrainGap;
  };
  bool strong = burst.strong && OverHiss(m, burst);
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

// A burst and the peaks' pulses over it, release the next sample out: the
// peaks' signal stays where it gives clean bits, or where the burst is cut
// short under its pulses; elsewhere the burst reader's bit goes out, as the
// coder's waveform of it, and the peaks' pulses over it are silenced.
bool Decide(FrontEndState& m, const Burst& burst, std::uint64_t release) {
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
      Keep(m, BitAlternative{first_pulse, pulses, peak_bit, 0.75f - 0.25f * std::clamp(burst.confidence, 0.0f, 1.0f),
                          burst.doubtful, stepped_under});
    }
    return true;
  }
  if (groups == 0 && !InTrain(m, burst)) return false;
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
    Keep(m, BitAlternative{at + FirstHighOfPulse(), groups > 1 ? -1 : pulses, burst.bit,
                        0.5f + 0.5f * std::clamp(burst.confidence, 0.0f, 1.0f), burst.doubtful, stepped_under});
  }
  return true;
}

// The first sample of the next burst to decide, or of the peaks' pulses over it.
void FindFrontFirst(FrontEndState& m) {
  if (m.bursts.count == 0) return;
  const Burst& burst = m.bursts[0];
  m.front_first = burst.start;
  for (std::size_t i = 0; i < m.groups.count; ++i) {
    if (Overlaps(m.groups[i].first, m.groups[i].last, burst)) m.front_first = std::min(m.front_first, m.groups[i].first);
  }
}

// The next sample out: the peaks' signal, a wave of the burst reader's bit
// over it, or silence where the peaks' pulses are set aside.
std::uint8_t Release(FrontEndState& m) {
  std::uint64_t r = m.released++;
  // Each burst is decided kWaveLead before the first sample of it, or of the peaks' pulses over it, goes out.
  while (m.bursts.count > 0) {
    const Burst& burst = m.bursts[0];
    std::uint64_t first = m.front_first;
    if (m.in_group && Overlaps(m.open.first, m.open.last, burst)) first = std::min(first, m.open.first);
    if (first > r + kWaveLead) break;
    m.last_was_bit = Decide(m, burst, r);
    m.last_burst = burst;
    m.have_last_burst = true;
    m.bursts.Pop();
    FindFrontFirst(m);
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
  std::uint8_t level = m.signal[r % kRing];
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

// The peaks' signal goes in with the recording's sample at the same place;
// what comes out is CleanTapeSignal::kBurstHold samples older.
std::size_t Merge(FrontEndState& m, const PeakSample& peak, std::uint8_t* out) {
  std::uint64_t p = m.entered++;
  m.signal[p % kRing] = peak.level;
  m.over_hiss[p % kRing] = peak.over_hiss;
  // The peaks' bits, by the demodulator's rule: a high sample after lows starts a pulse.
  if (peak.level >= kSignalThreshold) {
    if (!m.in_group) m.open = Group{p, p, 0, false};
    m.open.at_step = m.open.at_step || peak.at_step;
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
  if (m.burst_reader.Take(&burst)) {
    m.burst_reader.Classify(&burst);
    m.bursts.Push(burst);
    if (m.bursts.count == 1) FindFrontFirst(m);
  }
  if (m.entered - m.released <= CleanTapeSignal::kBurstHold) return 0;
  *out = Release(m);
  return 1;
}

// The samples the peak reader gave, each with the recording's sample at the
// same place prepared for the burst reader.
std::size_t MergePeaks(FrontEndState& m, const PeaksRead& read, std::uint8_t* out) {
  std::size_t written = 0;
  for (std::size_t first = 0; first < read.count; first += BurstReader::kAhead) {
    const std::size_t end = std::min(read.count, first + BurstReader::kAhead);
    m.burst_reader.Prepare(&read.recording[first], end - first);
    for (std::size_t i = first; i < end; ++i) written += Merge(m, read.peaks[i], out + written);
  }
  return written;
}

}  // namespace

CleanTapeSignal::CleanTapeSignal(float step) : state_(std::make_unique<FrontEndState>(step)) {}

CleanTapeSignal::~CleanTapeSignal() = default;
CleanTapeSignal::CleanTapeSignal(CleanTapeSignal&&) noexcept = default;
CleanTapeSignal& CleanTapeSignal::operator=(CleanTapeSignal&&) noexcept = default;

std::size_t CleanTapeSignal::Push(const float* samples, std::size_t count, std::uint8_t* out) {
  std::size_t written = 0;
  while (count > 0) {
    std::size_t part = std::min(count, kBlock);
    written += MergePeaks(*state_, state_->peaks.Read(samples, part), out + written);
    samples += part;
    count -= part;
  }
  return written;
}

std::size_t CleanTapeSignal::Finish(std::uint8_t* out) {
  FrontEndState& m = *state_;
  std::size_t written = MergePeaks(m, m.peaks.Finish(), out);
  // Silence after them, long enough for the burst reader to read every burst.
  std::uint64_t end = m.entered;
  const float silence = 0;
  while (m.released < end) {
    m.burst_reader.Prepare(&silence, 1);
    written += Merge(m, PeakSample{kSilenceLevel, false, false}, out + written);
  }
  return written;
}

const BitSources& CleanTapeSignal::Sources() const { return state_->sources; }

void CleanTapeSignal::TakeAlternatives(std::vector<BitAlternative>& into) {
  std::vector<BitAlternative>& held = state_->sources.alternatives;
  into.insert(into.end(), held.begin(), held.end());
  held.clear();
}
