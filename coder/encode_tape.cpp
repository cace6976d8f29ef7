#include <array>
#include <string>

#include "coder.h"
#include "console.h"
#include "program_run.h"
#include "system_variables.h"

std::uint16_t image_size;

namespace {

constexpr Place kReadImageByte{0x0003, 0x0010};
constexpr Place kImageSize{0x0003, 0x0011};
constexpr Place kCloseInputAtFinish{0x0003, 0x0030};
constexpr Place kCloseOutputAtFinish{0x0003, 0x0031};

constexpr std::size_t kNameLength = 12;

constexpr std::string_view kUsage[] = {
    "",
    "Usage is : QOJ <file_name.p> [options]",
    "",
    "-q for quiet",
    "",
    "-b for batch mode",
    "",
    "-s for sound on slower cpu's",
    "",
    "Generates file: <file_name.raw>",
};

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

void ScanOptions() {
  options.quiet = OptionGiven("-q");
  options.batch = OptionGiven("-b");
  options.bit_delay_ms = OptionGiven("-s") ? 2 : 80;
}

// The last character gives way to "RAW": GAME.P becomes GAME.RAW.
std::string OutputNameFor(std::string_view name) {
  bool small = !name.empty() && name.back() >= 'a' && name.back() <= 'z';
  std::string output(name.substr(0, name.empty() ? 0 : name.size() - 1));
  output += small ? "raw" : "RAW";
  return output.substr(0, kNameLength);
}

void DrawRunScreen() {
  image_size = static_cast<std::uint16_t>(FileSize(input_file, kImageSize));
  WriteBanner();
  const std::array<std::string, 12> rows{
      "",
      "",
      "Encoding '" + input_name + "' and writing '" + output_name + "' - ready for a ZX81.",
      "",
      "",
      "ZX81 Tape Name: [QOJ]",
      "",
      "Status: [Processing]",
      "",
      "ZX81 .p file size: [" + std::to_string(image_size) + "]",
      "",
      "Bytes written: [0]",
  };
  WriteRows(rows, true);
}

void NormalFinish() {
  StopTone();
  CloseFile(input_file, kCloseInputAtFinish);
  CloseFile(output_file, kCloseOutputAtFinish);
  MoveCursor(10, 11);
  WriteText("Encoded]   ");
  MoveCursor(1, 23);
  WriteLine("File: '" + output_name + "' written.");
  EndRun();
}

const ProgramDescription kCoder{
    .title = " *** PLOVER ***",
    .usage_title = "PLOVER - V3.0",
    .usage = kUsage,
    .max_arguments = 4,
    .scan_options = ScanOptions,
    .output_name_for = OutputNameFor,
    .reads_sound_files = false,
    .notes = kNotes,
    .draw_run_screen = DrawRunScreen,
    .run = EncodeTape,
    .after_e_line = nullptr,  // the image's own length is sent; E_LINE is only shown
    .cancelled = "Processing cancelled.",
};

}  // namespace

void EncodeTape() {
  byte_count = 0;
  EmitLeader();
  EmitTapeName();
  current_byte = kTapeName[std::size(kTapeName) - 1];
  while (byte_count != image_size) {
    previous_byte = current_byte;
    current_byte = ReadByteFrom(input_file, kReadImageByte);
    EmitByte(current_byte);
    CountImageByte();
  }
  NormalFinish();
}

int RunCoder(int argc, const char* const* argv) { return RunProgram(kCoder, argc, argv); }
