#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "console.h"
#include "decoder.h"
#include "demodulator.h"
#include "image_check.h"
#include "image_progress.h"
#include "image_report.h"
#include "program_run.h"
#include "tape_input.h"
#include "tape_format.h"

namespace {

constexpr Place kWriteImageByte{0x0002, 0x0020};
constexpr Place kCloseOutputAtFinish{0x0002, 0x0030};
constexpr Place kCloseInputAtFinish{0x0002, 0x0031};
constexpr Place kCloseInputAtEndOfTape{0x0002, 0x0040};
constexpr Place kCloseOutputAtEndOfTape{0x0002, 0x0041};

constexpr std::uint16_t kSizeBeforeELine = 16384;

// The most a ZX81 saves: E_LINE - 16393 bytes, below 65536.
constexpr std::size_t kMostKept = 65536;

// What the run knows of the image as it is written, for the check at its end.
struct DecodedImage {
  std::uint16_t expected_size = 0;  // the byte count at which the image is complete
  std::size_t name_bytes = 0;
  std::size_t size = 0;  // bytes written
  // The first kMostKept of them, and the input's position (its samples) as
  // each began, in 32 bits: 54 hours of tape.
  std::array<std::uint8_t, kMostKept> bytes;
  std::array<std::uint32_t, kMostKept> starts;
};
DecodedImage decoded;

constexpr std::string_view kUsage[] = {
    "",
    "Usage is : QEB <file_name.raw> [options]",
    "",
    "-q for quiet",
    "",
    "-b for batch mode",
    "",
    "-p for problem tapes",
    "",
    "-s for sound on slower cpu's",
    "",
    "-a for all programs on the tape",
    "",
    "-o <file> to write <file> (.p, .tzx or .t81)",
    "",
    "Generates file: <file_name.p>",
};

constexpr std::string_view kOptions[] = {"-q", "-b", "-p", "-s", "-a", "-o"};
constexpr std::string_view kOptionsWithValue[] = {"-o"};
constexpr std::string_view kOutputFormats[] = {".p", ".tzx", ".t81"};

constexpr std::string_view kNotes[] = {
    "This decoder will take a RAW file recorded at",
    "22050Hz 8 Bit Mono (unsigned) and decode its",
    "ZX81 tape signal to generate the required .P",
    "image file as used on Xtender and other, ZX81",
    "emulators.",
    "You can now port your old tapes over to the PC!",
    "The signal should be cleaned up and normalised",
    "(gain maximised) before running on this decoder.",
};

const ProgramTexts kDecoder{
    .name = "QEB",
    .title = "*** OSPREY ***",
    .usage_title = "OSPREY - V3.0",
    .usage = kUsage,
    .options = kOptions,
    .options_with_value = kOptionsWithValue,
    .several_inputs = false,
    .max_arguments = 7,
    .output_extension = ".p",
    .notes = kNotes,
    .cancelled = "Decoding cancelled.",
};

bool WritesFormat(std::string_view extension) {
  return std::ranges::find(kOutputFormats, extension) != std::end(kOutputFormats);
}

void ScanOptions() {
  run.options.quiet = OptionGiven("-q");
  run.options.pulse_threshold = OptionGiven("-p") ? 4 : 5;
  run.options.batch = OptionGiven("-b");
  run.options.bit_delay_ms = OptionGiven("-s") ? 1 : 40;
}


void DrawRunScreen() {
  WriteBanner();
  const std::array<std::string, 12> rows{
      "",
      "",
      RowWithNames("Decoding '", "' and writing '", "' - ready for Xtender.", 3),  // over the two empty rows
      "",
      "",
      "ZX81 Tape Name: []",
      "",
      "Status: [Scanning File]",
      "",
      "Expected file size: [0]",
      "",
      "Bytes written: [0]",
  };
  WriteRows(rows, false);
}

[[noreturn]] void StopAtEndOfTape();

// Passes over the leader up to its first high sample, the leader's tone
// sounding for every sample, Escape looked for after each.
void WaitForSignal() {
  for (;;) {
    bool high = ReadLevel();
    if (!run.options.quiet) StartTone(kLeaderToneHz);
    CheckEndOfInput();
    TestForEscape();
    if (high) return;
  }
}

// Eight bits, the most significant first, each sounded once it is read.
[[gnu::noinline]] std::uint8_t ReadBitByBit() {
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) {
    int bit = ReadBit(run.options.pulse_threshold);
    SoundBit(bit);
    value = value << 1 | bit;
  }
  return static_cast<std::uint8_t>(value);
}

// The same all at once where nothing is to sound.
std::uint8_t ReadByte() {
  std::uint8_t byte;
  if (run.options.quiet && ReadByteAtOnce(run.options.pulse_threshold, byte)) return byte;
  return ReadBitByBit();
}

void ShowTapeName() {
  MoveCursor(18, 9);
  bool last = false;
  while (!last) {
    run.current_byte = ReadByte();
    last = run.current_byte >= kLastNameCharacterMark;
    if (last) run.current_byte -= kLastNameCharacterMark;
    ++decoded.name_bytes;
    WriteChar(LookUpCharacter(run.current_byte).value_or('?'));
  }
  WriteText("]");
}

[[noreturn]] void EndWithCheck();

[[noreturn]] void NormalFinish() {
  StopTone();
  CloseFile(run.output_file, kCloseOutputAtFinish);
  CloseFile(run.input_file, kCloseInputAtFinish);
  MoveCursor(10, 11);
  WriteText("Decoded]   ");
  MoveCursor(1, 23);
  WriteLine("End Of Tape.");
  EndWithCheck();
}

void TakeSizeFromELine(std::uint16_t e_line) {
  bool gives_size = e_line >= kImageBaseAddress + kBytesThroughELine;
  decoded.expected_size = static_cast<std::uint16_t>(e_line - kImageBaseAddress + (gives_size ? 0 : 1));
  MoveCursor(10, 11);
  WriteText("Processing]   ");
  MoveCursor(22, 13);
  WriteNumber(decoded.expected_size);
  WriteText("]");
}

// Reads the tape's name, then its image byte by byte, each into the output
// as it comes, until the count E_LINE gives (the normal finish) or the end of
// the tape (StopAtEndOfTape).
[[noreturn]] void DecodeTape() {
  StartDemodulator(run.input_file, StopAtEndOfTape);
  decoded.expected_size = kSizeBeforeELine;
  decoded.name_bytes = 0;
  decoded.size = 0;
  WaitForSignal();
  ShowTapeName();
  do {
    run.previous_byte = run.current_byte;
    const auto start = static_cast<std::uint32_t>(std::min<std::uint64_t>(BytesConsumed(run.input_file), UINT32_MAX));
    run.current_byte = ReadByte();
    WriteByteTo(run.output_file, run.current_byte, kWriteImageByte);
    if (decoded.size < kMostKept) {
      decoded.bytes[decoded.size] = run.current_byte;
      decoded.starts[decoded.size] = start;
    }
    ++decoded.size;
    CountImageByte();
    if (run.byte_count == kBytesThroughELine) TakeSizeFromELine(run.current_byte * 256 + run.previous_byte);
    ShowImageCount();
  } while (run.byte_count != decoded.expected_size);
  NormalFinish();
}

void StopAtEndOfTape() {
  StopTone();
  CloseFile(run.input_file, kCloseInputAtEndOfTape);
  CloseFile(run.output_file, kCloseOutputAtEndOfTape);
  MoveCursor(1, 23);
  WriteLine("End Of Tape.");
  EndWithCheck();
}

// The image written, as the ZX81's ROM would walk it: a good one changes
// nothing; one that fails says where on row 24, below "End Of Tape.", and
// the run ends with a status of its own. Every byte stays in the file.
void EndWithCheck() {
  const std::size_t kept = std::min(decoded.size, kMostKept);
  const ImageCheck check = CheckImage(std::span(decoded.bytes.data(), kept));
  const std::string spot = check.verdict == ImageVerdict::kDamaged && check.offset < kept
                               ? TapeSpot(decoded.starts[check.offset], (decoded.name_bytes + check.offset) * kBitsPerByte)
                               : "";
  ReportImage(decoded.size, check, spot);
  if (!CheckFailed(check)) EndRun(0);
  MoveCursor(1, 24);
  WriteText(CheckRow(check, spot));
  EndRun(kCheckFailedStatus);
}

}  // namespace

// QEB, from its command line to its end; or, with --check first, the check
// of P image files alone.
void RunDecoder(int argc, const char* const* argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--check") CheckImageFiles(std::span(argv + 2, argv + argc));
  TakeCommandLine(kDecoder, argc, argv);
  ScanOptions();
  OpenFiles(OpenTapeInput, WritesFormat);  // a tape signal file, or a sound file of a recording
  ShowNotesPage();
  StartRun();
  DrawRunScreen();
  DecodeTape();
}
