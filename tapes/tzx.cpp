#include "tzx.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kSignature[] = "ZXTape!\x1A";
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kHeaderSize = kSignatureSize + 2;
constexpr std::uint8_t kMajorVersion = 1;
constexpr std::uint8_t kMinorVersion = 20;

// The ZX81's pulse in T-states of the TZX clock (3.5 MHz): 151 us high,
// 149 us low; the gap that closes a bit, 1.34 ms, takes in the last pulse's
// low half.
constexpr std::uint32_t kTzxClockHz = 3500000;
constexpr std::uint16_t kZx81PulseHigh = 530;
constexpr std::uint16_t kZx81PulseLow = 520;
constexpr std::uint16_t kZx81BitGap = 4689;
// Symbol 1 is 9 pulses: 17 half pulses and the gap.
constexpr int kZx81MaxPulses = 2 * kOneBitPulses;
constexpr std::uint8_t kForceHigh = 3;  // a symbol's flags: its first pulse is high

constexpr std::size_t kZx81SymbolSize = 1 + 2 * kZx81MaxPulses;

// EightyOne's alphabet, in the bytes of block 0x19: symbol 0 then symbol 1,
// each its flags and its pulse lengths, zeros after the last.
constexpr std::array<std::uint8_t, 2 * kZx81SymbolSize> kZx81Symbols = [] {
  std::array<std::uint8_t, 2 * kZx81SymbolSize> table{};
  for (int bit = 0; bit < 2; ++bit) {
    std::size_t at = bit * kZx81SymbolSize;
    table[at++] = kForceHigh;
    int halves = 2 * (bit ? kOneBitPulses : kZeroBitPulses) - 1;
    for (int i = 0; i <= halves; ++i) {
      std::uint16_t length = i == halves ? kZx81BitGap : i % 2 == 0 ? kZx81PulseHigh : kZx81PulseLow;
      table[at++] = length & 0xFF;
      table[at++] = length >> 8;
    }
  }
  return table;
}();

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t Get(const std::vector<std::uint8_t>& file, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | file[at + i];
  return value;
}

// How far each block of the TZX 1.20 table reaches past its ID: a fixed part,
// then, where it has one, a length field (at `length_at`, of `length_bytes`)
// counting items of `item_size` bytes that follow the fixed part.
struct BlockShape {
  std::uint8_t id;
  std::size_t fixed;
  std::size_t length_at = 0;
  int length_bytes = 0;
  std::size_t item_size = 1;
};

constexpr BlockShape kBlockShapes[] = {
    {0x10, 4, 2, 2},        // standard speed data
    {0x11, 0x12, 0x0F, 3},  // turbo speed data
    {0x12, 4},              // pure tone
    {0x13, 1, 0, 1, 2},     // pulse sequence
    {0x14, 10, 7, 3},       // pure data
    {0x15, 8, 5, 3},        // direct recording
    {0x18, 4, 0, 4},        // CSW recording
    {0x19, 4, 0, 4},        // generalized data
    {0x20, 2},              // pause or stop the tape
    {0x21, 1, 0, 1},        // group start
    {0x22, 0},              // group end
    {0x23, 2},              // jump
    {0x24, 2},              // loop start
    {0x25, 0},              // loop end
    {0x26, 2, 0, 2, 2},     // call sequence
    {0x27, 0},              // return from sequence
    {0x28, 2, 0, 2},        // select block
    {0x2A, 4, 0, 4},        // stop the tape if in 48K mode
    {0x2B, 4, 0, 4},        // set signal level
    {0x30, 1, 0, 1},        // text description
    {0x31, 2, 1, 1},        // message
    {0x32, 2, 0, 2},        // archive info
    {0x33, 1, 0, 1, 3},     // hardware type
    {0x35, 0x14, 0x10, 4},  // custom info
    {0x5A, 9},              // glue
};

std::string AtBlock(std::uint8_t id, std::size_t at) {
  char text[48];
  std::snprintf(text, sizeof text, "block 0x%02X at offset %zu", id, at);
  return text;
}

// The bytes a block takes after its ID, or the error text.
std::string MeasureBlock(const std::vector<std::uint8_t>& file, std::size_t at, std::size_t& length) {
  std::uint8_t id = file[at];
  const BlockShape* shape = std::find_if(std::begin(kBlockShapes), std::end(kBlockShapes),
                                         [id](const BlockShape& s) { return s.id == id; });
  if (shape == std::end(kBlockShapes)) return AtBlock(id, at) + " is of a kind TZX 1.20 does not know: its length is unknown";
  std::size_t body = at + 1;
  std::size_t left = file.size() - body;
  if (left < shape->fixed) return AtBlock(id, at) + " is cut short";
  std::uint64_t items = shape->length_bytes ? Get(file, body + shape->length_at, shape->length_bytes) : 0;
  if (items * shape->item_size > left - shape->fixed) return AtBlock(id, at) + " is cut short";
  length = shape->fixed + items * shape->item_size;
  return "";
}

// The bits a pure data block holds: whole bytes, the last one's used bits first.
std::string CountBits(std::uint64_t bytes, std::uint8_t used_bits, std::uint64_t& bits) {
  if (bytes > 0 && (used_bits == 0 || used_bits > 8)) return "uses " + std::to_string(used_bits) + " bits of its last byte";
  bits = bytes == 0 ? 0 : (bytes - 1) * 8 + used_bits;
  return "";
}

int BitsPerSymbol(int alphabet) {
  int bits = 0;
  while ((1 << bits) < alphabet) ++bits;
  return bits;
}

int Symbol(const std::vector<std::uint8_t>& file, std::size_t data, std::uint64_t bit_at, int bits) {
  int symbol = 0;
  for (int i = 0; i < bits; ++i, ++bit_at) symbol = symbol << 1 | (file[data + bit_at / 8] >> (7 - bit_at % 8) & 1);
  return symbol;
}

// Block 0x19 as EightyOne wrote it before TZX 1.20 settled its header, and
// as EightyOne still reads it first (LoadOldGeneralBlock): flags (0 or 1), a
// pilot and sync of nothing, pulses per symbol, an alphabet of two, its
// table, the used bits, the pause, then the data. EightyOne plays the data
// with its own two ZX81 symbols, not the table, and so does this.
bool IsEarlierZx81Block(const std::vector<std::uint8_t>& file, std::size_t body, std::uint64_t length,
                        std::size_t& data, std::uint64_t& data_length, std::uint32_t& pause_ms) {
  std::size_t h = body + 4;
  if (length < 11) return false;
  if (file[h] > 1 || Get(file, h + 1, 2) != 0 || Get(file, h + 3, 2) != 0 || file[h + 5] != 0 || file[h + 7] != 2) {
    return false;
  }
  std::uint64_t table = 2 * 2 * std::uint64_t{file[h + 6]};
  if (length < 11 + table) return false;
  pause_ms = static_cast<std::uint32_t>(Get(file, h + 9 + table, 2));
  data = h + 11 + table;
  data_length = length - 11 - table;
  return true;
}

// Block 0x19 in TZX 1.20's layout, every table and stream inside the block
// and every symbol in its alphabet. With `signal`, the block is then set
// up to play.
std::string CheckGeneralizedData(const std::vector<std::uint8_t>& file, std::size_t at, TzxSignal* signal) {
  std::size_t body = at + 1;
  std::uint64_t length = Get(file, body, 4);
  std::size_t end = body + 4 + length;
  std::size_t data = 0;
  std::uint64_t data_length = 0;
  std::uint32_t pause_ms = 0;
  if (IsEarlierZx81Block(file, body, length, data, data_length, pause_ms)) {
    if (signal) {
      signal->zx81_symbols = true;
      signal->prle_left = 0;
      signal->repeats_left = 0;
      signal->data_table = 0;
      signal->data_max_pulses = kZx81MaxPulses;
      signal->data_alphabet = 2;
      signal->bits_per_symbol = 1;
      signal->data = data;
      signal->bits_left = 8 * data_length;
      signal->bit_at = 0;
      signal->pause_ms = pause_ms;
      signal->phase = TzxSignal::Phase::kDataSymbols;
    }
    return "";
  }
  if (length < 14) return AtBlock(0x19, at) + " is cut short";
  pause_ms = static_cast<std::uint32_t>(Get(file, body + 4, 2));
  std::uint64_t pilot_symbols = Get(file, body + 6, 4);
  int pilot_max_pulses = file[body + 10];
  int pilot_alphabet = file[body + 11] ? file[body + 11] : 256;
  std::uint64_t data_symbols = Get(file, body + 12, 4);
  int data_max_pulses = file[body + 16];
  int data_alphabet = file[body + 17] ? file[body + 17] : 256;
  std::uint64_t p = body + 18;
  std::size_t pilot_table = p, prle = p, data_table = p;
  if (pilot_symbols > 0) {
    p += pilot_alphabet * (1 + 2 * std::uint64_t(pilot_max_pulses));
    prle = p;
    p += 3 * pilot_symbols;
    if (p > end) return AtBlock(0x19, at) + ": its pilot reaches past the block";
    for (std::uint64_t i = 0; i < pilot_symbols; ++i) {
      if (file[prle + 3 * i] >= pilot_alphabet) return AtBlock(0x19, at) + ": a pilot symbol beyond its alphabet";
    }
  }
  int bits = BitsPerSymbol(data_alphabet);
  if (data_symbols > 0) {
    data_table = p;
    p += data_alphabet * (1 + 2 * std::uint64_t(data_max_pulses));
    data = p;
    p += (data_symbols * bits + 7) / 8;
    if (p > end) return AtBlock(0x19, at) + ": its data reach past the block";
    if (data_alphabet < (1 << bits)) {
      for (std::uint64_t i = 0; i < data_symbols; ++i) {
        if (Symbol(file, data, i * bits, bits) >= data_alphabet) return AtBlock(0x19, at) + ": a data symbol beyond its alphabet";
      }
    }
  }
  if (signal) {
    signal->zx81_symbols = false;
    signal->pilot_table = pilot_table;
    signal->pilot_max_pulses = pilot_max_pulses;
    signal->prle = prle;
    signal->prle_left = static_cast<std::uint32_t>(pilot_symbols);
    signal->repeats_left = 0;
    signal->data_table = data_table;
    signal->data_max_pulses = data_max_pulses;
    signal->data_alphabet = data_alphabet;
    signal->bits_per_symbol = bits;
    signal->data = data;
    signal->bits_left = data_symbols;
    signal->bit_at = 0;
    signal->pause_ms = pause_ms;
    signal->phase = TzxSignal::Phase::kPilotSymbols;
  }
  return "";
}

// A data block (0x10, 0x11, 0x14): its timings, its bits, its pause. With
// `signal`, the block is then set up to play.
std::string CheckDataBlock(const std::vector<std::uint8_t>& file, std::size_t at, TzxSignal* signal) {
  std::uint8_t id = file[at];
  std::size_t body = at + 1;
  // The Spectrum ROM's timings for block 0x10; its pilot is shorter before a data block (flag 128 and up).
  std::uint16_t pilot = 2168, sync1 = 667, sync2 = 735, zero = 855, one = 1710;
  std::uint32_t pilot_pulses = 0;
  std::uint8_t used_bits = 8;
  std::uint32_t pause_ms;
  std::uint64_t bytes;
  std::size_t data;
  if (id == 0x10) {
    pause_ms = static_cast<std::uint32_t>(Get(file, body, 2));
    bytes = Get(file, body + 2, 2);
    data = body + 4;
    pilot_pulses = bytes > 0 && file[data] < 128 ? 8063 : 3223;
  } else if (id == 0x11) {
    pilot = static_cast<std::uint16_t>(Get(file, body, 2));
    sync1 = static_cast<std::uint16_t>(Get(file, body + 2, 2));
    sync2 = static_cast<std::uint16_t>(Get(file, body + 4, 2));
    zero = static_cast<std::uint16_t>(Get(file, body + 6, 2));
    one = static_cast<std::uint16_t>(Get(file, body + 8, 2));
    pilot_pulses = static_cast<std::uint32_t>(Get(file, body + 10, 2));
    used_bits = file[body + 12];
    pause_ms = static_cast<std::uint32_t>(Get(file, body + 13, 2));
    bytes = Get(file, body + 15, 3);
    data = body + 18;
  } else {
    zero = static_cast<std::uint16_t>(Get(file, body, 2));
    one = static_cast<std::uint16_t>(Get(file, body + 2, 2));
    used_bits = file[body + 4];
    pause_ms = static_cast<std::uint32_t>(Get(file, body + 5, 2));
    bytes = Get(file, body + 7, 3);
    data = body + 10;
  }
  std::uint64_t bits = 0;
  std::string error = CountBits(bytes, used_bits, bits);
  if (!error.empty()) return AtBlock(id, at) + " " + error;
  if (signal) {
    signal->pilot_length = pilot;
    signal->sync1_length = sync1;
    signal->sync2_length = sync2;
    signal->zero_length = zero;
    signal->one_length = one;
    signal->pilot_pulses_left = pilot_pulses;
    signal->data = data;
    signal->bits_left = bits;
    signal->bit_at = 0;
    signal->half = 0;
    signal->pause_ms = pause_ms;
    signal->phase = id == 0x14 ? TzxSignal::Phase::kBits : TzxSignal::Phase::kPilot;
  }
  return "";
}

std::string CheckBlock(const std::vector<std::uint8_t>& file, std::size_t at, TzxSignal* signal) {
  switch (file[at]) {
    case 0x10:
    case 0x11:
    case 0x14:
      return CheckDataBlock(file, at, signal);
    case 0x19:
      return CheckGeneralizedData(file, at, signal);
    case 0x20:
      // A pause of 0 stops the tape: it plays on at once, as when play is pressed again.
      if (signal && Get(file, at + 1, 2) > 0) {
        signal->pause_ms = static_cast<std::uint32_t>(Get(file, at + 1, 2));
        signal->phase = TzxSignal::Phase::kPause;
      }
      return "";
    default:
      return "";
  }
}

// One level of the signal and how long it lasts.
struct Piece {
  std::uint8_t level;
  std::uint64_t ticks;
};

constexpr std::uint64_t kTicksPerTState = kSampleRate / 50;     // 441
constexpr std::uint64_t kTicksPerSample = kTzxClockHz / 50;     // 70000
static_assert(kTicksPerSample * kSampleRate == kTicksPerTState * kTzxClockHz);

// A pulse: an edge, then the new level for `length` T-states.
Piece Pulse(TzxSignal& signal, std::uint64_t length) {
  signal.sounded = true;
  signal.quiet_ticks = 0;
  signal.high = !signal.high;
  return {signal.high ? kPulsePeak : kPulseLow, length * kTicksPerTState};
}

const std::uint8_t* SymbolBytes(const TzxSignal& signal) {
  return (signal.symbol_in_file ? signal.file.data() : kZx81Symbols.data()) + signal.symbol;
}

void StartSymbol(TzxSignal& signal, bool in_file, std::size_t table, int max_pulses, int symbol) {
  signal.symbol_playing = true;
  signal.symbol_in_file = in_file;
  signal.symbol = table + symbol * (1 + 2 * std::size_t(max_pulses));
  signal.symbol_max_pulses = max_pulses;
  signal.pulse_at = 0;
}

// The next pulse of the symbol playing; false once it has no more.
bool NextSymbolPulse(TzxSignal& signal, Piece& piece) {
  const std::uint8_t* symbol = SymbolBytes(signal);
  if (signal.pulse_at >= signal.symbol_max_pulses) return signal.symbol_playing = false;
  const std::uint8_t* at = symbol + 1 + 2 * signal.pulse_at;
  std::uint16_t length = static_cast<std::uint16_t>(at[0] | at[1] << 8);
  if (length == 0) return signal.symbol_playing = false;
  if (signal.pulse_at++ == 0) {
    // The first pulse's level by the symbol's flags: an edge, none, low, high.
    switch (symbol[0] & 3) {
      case 1: signal.high = !signal.high; break;
      case 2: signal.high = true; break;
      case 3: signal.high = false; break;
    }
  }
  piece = Pulse(signal, length);
  return true;
}

// The next block that sounds, set up to play; false at the end of the file.
bool StartNextBlock(TzxSignal& signal) {
  while (signal.next_block < signal.file.size()) {
    std::size_t at = signal.next_block;
    std::size_t length = 0;
    MeasureBlock(signal.file, at, length);  // checked when the signal started
    signal.next_block = at + 1 + length;
    CheckBlock(signal.file, at, &signal);
    if (signal.phase != TzxSignal::Phase::kNone) return true;
  }
  return false;
}

// Silence for `ticks`: the level is low after it.
Piece Silence(TzxSignal& signal, std::uint64_t ticks) {
  signal.high = false;
  signal.quiet_ticks += ticks;
  return {kSilenceLevel, ticks};
}

// Before a block that sounds after another, what its pause lacked of the
// coder's leader: a ZX81 program's block starts after it, whatever the file
// gives as the pause of the block before.
constexpr std::uint64_t kLeaderTicks = kLeaderSamples * kTicksPerSample;

// The player's steps (blocks, pulses, symbols) may run this far ahead of
// the samples they give: a ZX81's bit gives more samples than steps, while
// symbols of no pulse, or pulses too short to be seen, give none at all.
constexpr std::uint64_t kMostStepsAhead = std::min(std::uint64_t{2} * 3600 * kSampleRate, kMaxTapeSamples);

bool EndEarly(TzxSignal& signal, const char* why) {
  signal.error = why;
  return false;
}

bool NextPiece(TzxSignal& signal, Piece& piece) {
  using Phase = TzxSignal::Phase;
  while (signal.error.empty()) {
    if (++signal.work > signal.samples + kMostStepsAhead) return EndEarly(signal, "the tape runs on without a sound");
    switch (signal.phase) {
      case Phase::kNone:
        if (!StartNextBlock(signal)) return false;
        if (signal.phase != Phase::kPause && signal.sounded && signal.quiet_ticks < kLeaderTicks) {
          piece = Silence(signal, kLeaderTicks - signal.quiet_ticks);
          return true;
        }
        break;
      case Phase::kPilot:
        if (signal.pilot_pulses_left > 0) {
          --signal.pilot_pulses_left;
          piece = Pulse(signal, signal.pilot_length);
          return true;
        }
        signal.phase = Phase::kSync1;
        break;
      case Phase::kSync1:
        signal.phase = Phase::kSync2;
        piece = Pulse(signal, signal.sync1_length);
        return true;
      case Phase::kSync2:
        signal.phase = Phase::kBits;
        piece = Pulse(signal, signal.sync2_length);
        return true;
      case Phase::kBits: {
        if (signal.bits_left == 0) {
          signal.phase = Phase::kPause;
          break;
        }
        int bit = signal.file[signal.data + signal.bit_at / 8] >> (7 - signal.bit_at % 8) & 1;
        if (++signal.half == 2) {
          signal.half = 0;
          ++signal.bit_at;
          --signal.bits_left;
        }
        piece = Pulse(signal, bit ? signal.one_length : signal.zero_length);
        return true;
      }
      case Phase::kPilotSymbols:
        if (signal.symbol_playing && NextSymbolPulse(signal, piece)) return true;
        if (signal.repeats_left > 0) {
          --signal.repeats_left;
          StartSymbol(signal, true, signal.pilot_table, signal.pilot_max_pulses, signal.file[signal.prle - 3]);
        } else if (signal.prle_left > 0) {
          signal.repeats_left = static_cast<std::uint32_t>(Get(signal.file, signal.prle + 1, 2));
          signal.prle += 3;
          --signal.prle_left;
        } else {
          signal.phase = Phase::kDataSymbols;
        }
        break;
      case Phase::kDataSymbols:
        if (signal.symbol_playing && NextSymbolPulse(signal, piece)) return true;
        if (signal.bits_left == 0) {
          signal.phase = Phase::kPause;
          break;
        }
        StartSymbol(signal, !signal.zx81_symbols, signal.data_table, signal.data_max_pulses,
                    Symbol(signal.file, signal.data, signal.bit_at, signal.bits_per_symbol));
        signal.bit_at += signal.bits_per_symbol;
        --signal.bits_left;
        break;
      case Phase::kPause:
        signal.phase = Phase::kNone;
        if (signal.pause_ms > 0) {
          piece = Silence(signal, signal.pause_ms * std::uint64_t{kTzxClockHz / 1000} * kTicksPerTState);
          return true;
        }
        break;
    }
  }
  return false;
}

// The header, then every block by its length and its content.
std::string CheckFile(const std::vector<std::uint8_t>& file) {
  if (file.size() < kHeaderSize || std::memcmp(file.data(), kSignature, kSignatureSize) != 0) {
    return "not a TZX file: it does not start with \"ZXTape!\"";
  }
  if (file[kSignatureSize] != kMajorVersion) {
    return "a TZX file of version " + std::to_string(file[kSignatureSize]) + "." +
           std::to_string(file[kSignatureSize + 1]) + ", not 1";
  }
  for (std::size_t at = kHeaderSize; at < file.size();) {
    std::size_t length = 0;
    std::string error = MeasureBlock(file, at, length);
    if (error.empty()) error = CheckBlock(file, at, nullptr);
    if (!error.empty()) return error;
    at += 1 + length;
  }
  return "";
}

}  // namespace

bool StartsLikeTzx(std::span<const std::uint8_t> head) {
  return head.size() >= kSignatureSize && std::memcmp(head.data(), kSignature, kSignatureSize) == 0;
}

std::string ReadTzxPrograms(const std::vector<std::uint8_t>& file, std::vector<TapeProgram>& programs) {
  programs.clear();
  if (std::string error = CheckFile(file); !error.empty()) return error;
  for (std::size_t at = kHeaderSize; at < file.size();) {
    std::size_t length = 0;
    MeasureBlock(file, at, length);
    if (file[at] == 0x19) {
      // The block as set up to play: where its data start and how many symbols they hold.
      TzxSignal block;
      CheckGeneralizedData(file, at, &block);
      std::size_t bytes = static_cast<std::size_t>(block.bits_left / 8);
      if (block.bits_per_symbol == 1 && bytes > 0) {
        programs.push_back(SavedProgram(std::span(file).subspan(block.data, bytes)));
      }
    }
    at += 1 + length;
  }
  return "";
}

std::vector<std::uint8_t> TzxHeader() {
  std::vector<std::uint8_t> file(kSignature, kSignature + kSignatureSize);
  file.push_back(kMajorVersion);
  file.push_back(kMinorVersion);
  return file;
}

std::vector<std::uint8_t> TzxBlock(const TapeProgram& program, std::uint16_t pause_ms) {
  std::vector<std::uint8_t> block;
  std::size_t bytes = program.name.size() + program.image.size();
  block.push_back(0x19);
  Put(block, 14 + kZx81Symbols.size() + bytes, 4);
  Put(block, pause_ms, 2);
  Put(block, 0, 4);  // no pilot: its symbols, pulses per symbol, alphabet
  Put(block, 0, 1);
  Put(block, 0, 1);
  Put(block, 8 * bytes, 4);  // a symbol per bit
  Put(block, kZx81MaxPulses, 1);
  Put(block, 2, 1);
  block.insert(block.end(), kZx81Symbols.begin(), kZx81Symbols.end());
  block.insert(block.end(), program.name.begin(), program.name.end());
  block.insert(block.end(), program.image.begin(), program.image.end());
  return block;
}

std::vector<std::uint8_t> TzxFile(std::span<const TapeProgram> programs) {
  std::vector<std::uint8_t> file = TzxHeader();
  for (const TapeProgram& program : programs) {
    std::vector<std::uint8_t> block = TzxBlock(program, kTzxProgramPauseMs);
    file.insert(file.end(), block.begin(), block.end());
  }
  return file;
}

std::string StartTzxSignal(TzxSignal& signal, std::vector<std::uint8_t> file) {
  signal = TzxSignal{};
  if (std::string error = CheckFile(file); !error.empty()) return error;
  signal.file = std::move(file);
  signal.next_block = kHeaderSize;
  return "";
}

std::size_t ReadTzxSignal(TzxSignal& signal, std::span<std::uint8_t> samples) {
  std::size_t written = 0;
  while (written < samples.size()) {
    if (signal.level_samples > 0) {
      std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(signal.level_samples, samples.size() - written));
      std::fill_n(samples.data() + written, count, signal.level);
      written += count;
      signal.level_samples -= count;
      continue;
    }
    Piece piece;
    if (!NextPiece(signal, piece)) break;
    // Each sample takes the level at its start.
    std::uint64_t start = signal.clock;
    signal.clock += piece.ticks;
    std::uint64_t count = (signal.clock + kTicksPerSample - 1) / kTicksPerSample -
                          (start + kTicksPerSample - 1) / kTicksPerSample;
    if (signal.samples + count > kMaxTapeSamples) {
      count = kMaxTapeSamples - signal.samples;
      EndEarly(signal, kTapeTooLong);
    }
    signal.samples += count;
    signal.level = piece.level;
    signal.level_samples = count;
  }
  return written;
}
