#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "coder.h"
#include "console.h"
#include "image_check.h"
#include "image_progress.h"
#include "image_report.h"
#include "program_run.h"
#include "synthesiser.h"
#include "tape_format.h"

namespace {

constexpr Place kReadImageByte{0x0003, 0x0010};
constexpr Place kImageSize{0x0003, 0x0011};
constexpr Place kCloseInputAtFinish{0x0003, 0x0030};
constexpr Place kCloseOutputAtFinish{0x0003, 0x0031};

// The image as read: its size in bytes taken to 16 bits (the bytes sent, and
// the size shown), and those bytes, read before the leader to be checked.
struct CoderImage {
  std::uint16_t size = 0;
  std::array<std::uint8_t, 65536> bytes;
};
CoderImage image;

constexpr std::string_view kUsage[] = {
    "",
    "Usage is : QOJ <file_name.p> [file_name.p ...] [options]",
    "",
    "-q for quiet",
    "",
    "-b for batch mode",
    "",
    "-s for sound on slower cpu's",
    "",
    "-o <file> to write <file> (.raw, .wav, .flac, .tzx or .t81)",
    "",
    "-n <name> for the tape name of a program (\"QOJ\" if none)",
    "",
    "Generates file: <file_name.raw>",
};

constexpr std::string_view kOptions[] = {"-q", "-b", "-s", "-o", "-n"};
constexpr std::string_view kOptionsWithValue[] = {"-o", "-n"};
constexpr std::string_view kOutputFormats[] = {".raw", ".tzx", ".t81"};

constexpr std::string_view kNotes[] = {
    "Now you can port programs from the PC back to the ZX81!",
    "The RAW file may take up to 10Meg for a 16K file.",
    "All RAW files will load as \"QOJ\" on a real ZX81.",
    "Playback at speed 22050Hz 8 Bit Mono (unsigned).",
    "You should take the STEREO LINE OUT from your",
    "soundcard and use a suitable converter lead to fit",
    "the MONO EAR input on the ZX81.",
    "Alternatively, you could record the program onto tape.",
};

const ProgramTexts kCoder{
    .name = "QOJ",
    .title = " *** PLOVER ***",
    .usage_title = "PLOVER - V3.0",
    .usage = kUsage,
    .options = kOptions,
    .options_with_value = kOptionsWithValue,
    .several_inputs = true,
    .max_arguments = 6,
    .output_extension = ".raw",
    .notes = kNotes,
    .cancelled = "Processing cancelled.",
};

bool WritesFormat(std::string_view extension) {
  return std::ranges::find(kOutputFormats, extension) != std::end(kOutputFormats);
}

void ScanOptions() {
  run.options.quiet = OptionGiven("-q");
  run.options.batch = OptionGiven("-b");
  run.options.bit_delay_ms = OptionGiven("-s") ? 2 : 80;
}

// A regular file: the image size is shown before the first byte is read.
bool OpenImage(ByteFile& file, const char* path) { return OpenInput(file, path, true); }

void DrawRunScreen() {
  image.size = static_cast<std::uint16_t>(FileSize(run.input_file, kImageSize));
  WriteBanner();
  const std::array<std::string, 12> rows{
      "",
      "",
      RowWithNames("Encoding '", "' and writing '", "' - ready for a ZX81.", 3),  // over the two empty rows
      "",
      "",
      "ZX81 Tape Name: [QOJ]",
      "",
      "Status: [Processing]",
      "",
      "ZX81 .p file size: [" + std::to_string(image.size) + "]",
      "",
      "Bytes written: [0]",
  };
  WriteRows(rows, true);
}

// The image is read whole and checked as QEB checks what it decodes; one
// that fails says so on row 25, below the finish's rows, without a line end
// that would scroll. It is sent all the same: it may be meant so.
void ReadAndCheckImage() {
  for (std::size_t i = 0; i < image.size; ++i) image.bytes[i] = ReadByteFrom(run.input_file, kReadImageByte);
  const ImageCheck check = CheckImage(std::span(image.bytes.data(), image.size));
  if (!CheckFailed(check)) return;
  MoveCursor(1, 25);
  WriteText(CheckRow(check, ""));
}

[[noreturn]] void NormalFinish() {
  StopTone();
  CloseFile(run.input_file, kCloseInputAtFinish);
  CloseFile(run.output_file, kCloseOutputAtFinish);
  MoveCursor(10, 11);
  WriteText("Encoded]   ");
  MoveCursor(1, 23);
  WriteLine(RowWithName("File: '", run.output_name, "' written.", 2));  // row 24 the last it may take: 25 would scroll
  EndRun(0);
}

// Eight bits, the most significant first, each sounded before it is written.
void EmitByte(std::uint8_t value) {
  for (int weight = 128; weight >= 1; weight >>= 1) {
    int bit = value & weight ? 1 : 0;
    SoundBit(bit);
    EmitBit(run.output_file, bit);
  }
}

void EmitTapeName() {
  for (std::uint8_t character : kCoderTapeName) EmitByte(character);
}

// The leader and the tape name, then the image byte by byte, as many bytes
// as its size taken to 16 bits, each sounded and written bit by bit.
[[noreturn]] void EncodeTape() {
  EmitLeader(run.output_file);
  EmitTapeName();
  run.current_byte = kCoderTapeName[std::size(kCoderTapeName) - 1];
  while (run.byte_count != image.size) {
    run.previous_byte = run.current_byte;
    run.current_byte = image.bytes[run.byte_count];
    EmitByte(run.current_byte);
    CountImageByte();
    ShowImageCount();
  }
  NormalFinish();
}

}  // namespace

// QOJ, from its command line to its end.
void RunCoder(int argc, const char* const* argv) {
  TakeCommandLine(kCoder, argc, argv);
  ScanOptions();
  OpenFiles(OpenImage, WritesFormat);
  ShowNotesPage();
  StartRun();
  DrawRunScreen();
  ReadAndCheckImage();
  EncodeTape();
}
