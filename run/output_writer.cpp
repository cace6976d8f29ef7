#include "output_writer.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "program_run.h"
#include "sound_output.h"
#include "t81.h"
#include "tzx.h"

namespace {

constexpr std::string_view kImageFormats[] = {".p", ".tzx", ".t81"};
constexpr std::string_view kSignalFormats[] = {".raw", ".tzx", ".t81"};

enum class Format { kImage, kTapeSignal, kSoundFile, kTzx, kT81 };

struct Writer {
  Format format = Format::kImage;
  WriterPlaces places;
  // A TZX's program waits for the pause after it.
  bool held = false;
  TapeProgram program;
};
Writer writer;

bool Among(std::span<const std::string_view> formats, std::string_view extension) {
  return std::ranges::find(formats, extension) != formats.end();
}

void WriteTapeFile(const std::vector<std::uint8_t>& bytes) {
  WriteBytes(run.output_file, bytes.data(), bytes.size(), writer.places.write_tape_file);
}

}  // namespace

bool WritesImageFormat(std::string_view extension) { return Among(kImageFormats, extension); }

bool WritesSignalFormat(std::string_view extension) {
  return Among(kSignalFormats, extension) || WritesSoundFormat(extension);
}

void ChooseWriter(const WriterPlaces& places) {
  const std::string& extension = run.output_extension;
  writer = Writer{};
  writer.places = places;
  writer.format = extension == ".tzx"   ? Format::kTzx
                  : extension == ".t81" ? Format::kT81
                  : extension == ".p"   ? Format::kImage
                  : extension == ".raw" ? Format::kTapeSignal
                                        : Format::kSoundFile;
}

void StartWriting() {
  if (writer.format == Format::kSoundFile) {
    StartSoundOutput(run.output_file, run.output_extension, writer.places.start_sound_output);
  }
  if (writer.format == Format::kTzx) WriteTapeFile(TzxHeader());
  if (writer.format == Format::kT81) WriteTapeFile(T81Header());
}

bool TakesImageBytes() { return writer.format == Format::kImage; }

bool TakesTapeSignal() { return writer.format == Format::kTapeSignal || writer.format == Format::kSoundFile; }

void WriteProgram(const TapeProgram& program) {
  if (writer.format == Format::kT81) WriteTapeFile(T81Record(program));
  if (writer.format != Format::kTzx) return;
  writer.program = program;
  writer.held = true;
}

void WritePause(std::uint16_t pause_ms) {
  if (!writer.held) return;
  writer.held = false;
  WriteTapeFile(TzxBlock(writer.program, pause_ms));
}
