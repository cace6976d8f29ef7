#include "demodulator.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bit_rule.h"
#include "code_paths.h"
#include "fast_bits.h"
#include "levels.h"
#include "tape_format.h"

namespace {

constexpr Place kReadSample{0x0002, 0x0010};
constexpr Place kEndOfSamples{0x0002, 0x0011};

// What the demodulator remembers: a start is one assignment of it. Its
// scratch, the level maps below and the bit table's entries (fast_bits.cpp),
// is remade from each buffer before it is read, and is not part of it.
struct State {
  ByteFile* tape = nullptr;
  // The input's last sample has been read: its buffer stays used up from
  // then on, so a sample in hand tells at once that the tape goes on.
  bool ended = false;
  std::uint64_t maps_start = 0;       // the sample of the input that the maps start with
  std::uint64_t maps_buffer_end = 0;  // where the buffer they were made from ends in the input
  std::size_t levels_end = 0;         // the samples the maps hold
  BitTable table{};                   // the bits of the maps, once a byte is read from them
};
State state;

// The level maps of the samples in hand, so that runs of one level and whole
// bits are found many samples at a time. They cover every sample of the
// buffer but its last: only that one can be the input's last, and it goes
// through the end-of-input rule on its own, which refills the buffer.
// Positions below count from the maps' first sample. Static, as they are too
// big for the stack; made anew for each buffer, never cleared.
static_assert(ByteFile::kBufferSize <= kMaxLevelSamples);
LevelMaps maps;

// Whether the maps are those of the buffer in hand.
bool MapsCurrent() { return BytesConsumed(*state.tape) + BytesInHand(*state.tape).count == state.maps_buffer_end; }

[[gnu::noinline]] void RemakeLevels() {
  BufferedBytes in_hand = BytesInHand(*state.tape);
  state.maps_start = BytesConsumed(*state.tape);
  state.maps_buffer_end = state.maps_start + in_hand.count;
  state.levels_end = in_hand.count > 0 ? in_hand.count - 1 : 0;
  MakeLevelMaps(in_hand.bytes, state.levels_end, kSignalThreshold, maps);
  state.table.current = false;
}

// Maps for the buffer in hand, made anew for a new one.
void UpdateMaps() {
  if (!MapsCurrent()) RemakeLevels();
}

// The next sample to read.
std::size_t Position() { return static_cast<std::size_t>(BytesConsumed(*state.tape) - state.maps_start); }

// Takes the samples up to position as read.
void MoveTo(std::size_t position) { TakeBytes(*state.tape, position - Position()); }

constexpr std::uint64_t kAll = ~std::uint64_t{0};

bool SampleIsHigh() { return ReadByteFrom(*state.tape, kReadSample) >= kSignalThreshold; }

bool SampleInHand() { return BytesInHand(*state.tape).count > 0; }

// Reads samples until one of the level kHigh, at most limit of them; true when
// it found one, false too at the end of the tape. The same samples in the same order as the rule reads them one
// by one, but a word of the maps at a time where they hold the samples: a
// silence or a long pulse costs a scan per 64 samples.
template <bool kHigh>
bool ReadUntilLevel(std::size_t limit) {
  while (limit > 0) {
    UpdateMaps();  // a sample read one by one may have refilled the buffer
    std::size_t position = Position();
    if ((position & kByteStart) + 64 > state.levels_end) {
      --limit;
      const bool high = SampleIsHigh();
      if (AtEndOfTape()) return false;
      if (high == kHigh) return true;
      continue;
    }
    std::uint64_t at_level = AtLevel<kHigh>(maps, position);
    std::size_t span = 64 - (position & 7);
    if (limit < span) {
      span = limit;
      at_level &= ~(kAll << span);
    }
    if (at_level != 0) {
      MoveTo(position + static_cast<std::size_t>(std::countr_zero(at_level)) + 1);
      return true;
    }
    MoveTo(position + span);
    limit -= span;
  }
  return false;
}

// The pulses of a bit whose first high sample has just been read, by the
// rule, its samples read as above: where the bit goes on past the maps.
[[gnu::noinline]] int CountPulsesOneByOne() {
  // Once the tape has ended, the rest of the bit reads nothing.
  return PulsesAfterTheFirst([](bool high, std::size_t limit) {
    return !state.ended && (high ? ReadUntilLevel<true>(limit) : ReadUntilLevel<false>(limit));
  });
}

// The pulses of a bit whose first high sample has just been read.
int CountPulses() {
  UpdateMaps();
  std::optional<BitEnd> bit = ThroughTheGap(maps, state.levels_end, Position());
  if (!bit) return CountPulsesOneByOne();
  MoveTo(bit->after);
  return bit->pulse_count;
}

}  // namespace

void StartDemodulator(ByteFile& samples) {
  state = State{.tape = &samples};
  RemakeLevels();
}

bool ReadLevel() { return (SampleInHand() || !state.ended) && SampleIsHigh(); }

bool AtEndOfTape() {
  if (SampleInHand()) return false;
  if (!state.ended) state.ended = AtEndOfFile(*state.tape, kEndOfSamples);
  return state.ended;
}

int ReadBit(std::int16_t pulse_threshold) {
  if (state.ended) return 0;
  UpdateMaps();
  std::size_t position = Position();
  int bit;
  if (UsualBit(maps, state.levels_end, position, pulse_threshold, bit)) {
    MoveTo(position);
    return bit;
  }
  // Every bit starts with a search for its first pulse.
  if (!ReadUntilLevel<true>(kNoLimit)) return 0;
  return BitOf(static_cast<std::int16_t>(CountPulses()), pulse_threshold);
}

bool ReadByteAtOnce(std::int16_t pulse_threshold, std::uint8_t& value) {
  if (state.ended) return false;
  UpdateMaps();
  if (!state.table.current || state.table.threshold != pulse_threshold) {
    state.table = MakeBitTable(maps, state.levels_end, pulse_threshold);
  }
  std::size_t position = Position();
  if (!ByteFromTable(state.table, position, value)) return false;
  MoveTo(position);
  return true;
}
