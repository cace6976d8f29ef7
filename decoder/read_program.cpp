#include "read_program.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "demodulator.h"
#include "doubt_log.h"
#include "image_progress.h"
#include "p_image.h"
#include "program_run.h"
#include "run_screen.h"
#include "tape_format.h"
#include "tape_input.h"

namespace {

constexpr Place kWriteImageByte{0x0002, 0x0020};

// Eight bits, the most significant first, each sounded once it is read;
// nothing when the tape ends inside them.
[[gnu::noinline]] std::optional<std::uint8_t> ReadBitByBit() {
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) {
    int bit = ReadBit(run.options.pulse_threshold);
    if (AtEndOfTape()) return std::nullopt;
    SoundBit(bit);
    value = value << 1 | bit;
  }
  return static_cast<std::uint8_t>(value);
}

// The same all at once where nothing is to sound.
std::optional<std::uint8_t> ReadByte() {
  std::uint8_t byte;
  if (run.options.quiet && ReadByteAtOnce(run.options.pulse_threshold, byte)) return byte;
  return ReadBitByBit();
}

// The count of doubtful bits on row 16, which the run screen leaves empty,
// once there is one: a decoding sure of every bit shows nothing new.
void ShowDoubtCount(DecodedProgram& program) {
  const std::size_t count = DoubtCount(program);
  if (count == program.doubts_shown) return;
  program.doubts_shown = count;
  MoveCursor(1, 16);
  WriteText("Doubtful bits: [" + std::to_string(count) + "]");
}

// The size E_LINE gives, from its two bytes: what a ZX81 saved, E_LINE
// less 16393; below 16406 it gives none, and the count goes on to wrap
// around in 16 bits.
// One that gives no size counts one more, wrapping around as it always has.
std::uint16_t SizeFromELine(std::uint16_t e_line) {
  return ImageSizeFromELine(e_line).value_or(static_cast<std::uint16_t>(e_line - kImageBaseAddress + 1));
}

void TakeSizeFromELine(DecodedProgram& program, std::uint16_t e_line) {
  program.expected_size = SizeFromELine(e_line);
  MoveCursor(10, 11);
  WriteText("Processing]   ");
  MoveCursor(22, 13);
  WriteNumber(program.expected_size);
  WriteText("]");
}

// A level tone (QOJ's --level, a carrier, a buzz) is a 1 bit's pulses over
// and over: a name of one character, 0xFF, then image bytes of 0xFF. Past
// 16 of them (136 bits of 1 in a row) it is no program: a ZX81 save's first
// byte, VERSN, is 0.
constexpr std::size_t kLevelToneBytes = 16;

// What is read so far may be a level tone still.
bool MayBeLevelTone(const DecodedProgram& program) {
  return program.size <= kLevelToneBytes && program.name == std::vector<std::uint8_t>{0xFF} &&
         std::ranges::all_of(program.bytes, [](std::uint8_t byte) { return byte == 0xFF; });
}

}  // namespace

DecodedProgram StartProgram() {
  run.byte_count = 0;
  return DecodedProgram{};
}

bool AwaitProgram(std::size_t silence, bool record) {
  std::size_t low = 0;
  for (;;) {
    bool high = ReadLevel();
    if (!run.options.quiet) StartTone(kLeaderToneHz);
    if (record) ShowLevel();
    if (AtEndOfTape()) return false;
    TestForEscape();
    if (high && low >= silence) return true;
    low = high ? 0 : low + 1;
  }
}

bool ReadTapeName(DecodedProgram& program) {
  program.name_start = BytesConsumed(run.input_file) - 1;  // its first pulse's first high sample, just read
  constexpr std::string_view kBefore = "ZX81 Tape Name: [", kAfter = "]";
  constexpr int kNameColumn = static_cast<int>(kBefore.size()) + 1;
  MoveCursor(kNameColumn, 9);
  std::string shown;
  bool last = false;
  while (!last) {
    const std::optional<std::uint8_t> byte = ReadByte();
    if (!byte) return false;
    run.current_byte = *byte;
    PlaceDoubtsRead(program);
    program.name.push_back(run.current_byte);
    last = run.current_byte >= kLastNameCharacterMark;
    if (last) run.current_byte -= kLastNameCharacterMark;
    shown += LookUpCharacter(run.current_byte).value_or('?');
    // The name runs on into row 10, which the run screen leaves empty for it;
    // one too long for the two rows is shortened there as a file name is, its
    // middle giving way as more comes: run on, it would pass row 25 and
    // scroll the banner away.
    const std::string row = RowWithName(kBefore, shown, kAfter, 2);
    if (row.size() == kBefore.size() + shown.size() + kAfter.size()) {
      WriteChar(shown.back());
    } else {
      MoveCursor(kNameColumn, 9);
      WriteText(row.substr(kBefore.size(), row.size() - kBefore.size() - kAfter.size()));
    }
  }
  WriteText(kAfter);
  return true;
}

bool ReadImage(DecodedProgram& program, ByteFile* image_out, bool tone_possible) {
  do {
    run.previous_byte = run.current_byte;
    const auto start = static_cast<std::uint32_t>(std::min<std::uint64_t>(BytesConsumed(run.input_file), UINT32_MAX));
    const std::optional<std::uint8_t> byte = ReadByte();
    if (!byte) return false;
    run.current_byte = *byte;
    if (image_out != nullptr) WriteByteTo(*image_out, run.current_byte, kWriteImageByte);
    if (program.size < kMostKept) {
      program.bytes.push_back(run.current_byte);
      program.starts.push_back(start);
    }
    ++program.size;
    PlaceDoubtsRead(program);
    CountImageByte(run.current_byte, image_out == &run.output_file);
    if (run.byte_count == kBytesThroughELine) TakeSizeFromELine(program, run.current_byte * 256 + run.previous_byte);
    ShowImageCount();
    const bool may_be_tone = tone_possible && MayBeLevelTone(program);
    if (may_be_tone && program.size == kLevelToneBytes) {
      program.level_tone = true;
      return false;
    }
    if (!may_be_tone) RemoveEarlierLog();  // this run's image takes the output's place
    TestForEscape();
  } while (run.byte_count != program.expected_size);
  program.end = BytesConsumed(run.input_file);
  return true;
}

void PlaceDoubtsRead(DecodedProgram& program) {
  TakeInputDoubts(run.input_file, program.unplaced);
  if (program.unplaced.empty()) return;
  const std::uint64_t now = BytesConsumed(run.input_file);
  std::size_t used = 0;
  for (; used < program.unplaced.size() && program.unplaced[used].position < now; ++used) {
    const BitAlternative& doubt = program.unplaced[used];
    if (doubt.position < program.name_start) continue;
    const std::optional<PlacedDoubt> placed = PlaceDoubt(doubt, program.bytes, program.starts, now);
    if (placed) {
      // Two doubts on one bit (a burst and the pulses beside it) are one, the less sure.
      const auto in_byte = [&placed](const PlacedDoubt& other) { return other.bit.offset == placed->bit.offset; };
      auto same = program.doubts.rbegin();
      while (same != program.doubts.rend() && in_byte(*same) && same->bit.bit != placed->bit.bit) ++same;
      if (same != program.doubts.rend() && in_byte(*same)) {
        same->bit.confidence = std::min(same->bit.confidence, placed->bit.confidence);
      } else {
        program.doubts.push_back(*placed);
      }
    } else if (!doubt.at_step) {  // the leader's end is a step by nature, ahead of the name's first bits
      ++program.name_doubts;
    }
  }
  program.unplaced.erase(program.unplaced.begin(), program.unplaced.begin() + static_cast<std::ptrdiff_t>(used));
  ShowDoubtCount(program);
}

std::size_t DoubtCount(const DecodedProgram& program) { return program.doubts.size() + program.name_doubts; }
