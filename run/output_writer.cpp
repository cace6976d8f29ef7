#include "output_writer.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "program_run.h"
#include "sound_card.h"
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

// The pieces of the tape signal played in turn, the keys taken between.
int PlayOnCard(void* card, const std::uint8_t* samples, std::size_t count) {
  for (std::size_t at = 0; at < count && !run.output_file.leaving; at += kPlayPiece) {
    if (int error = PlaySamples(static_cast<SoundCardOutput*>(card), samples + at, std::min(kPlayPiece, count - at))) {
      return error;
    }
    TestForEscape();
  }
  return 0;
}

// The normal end plays out what is queued; a cancel or the way out stops at once.
int CloseCard(void* card, bool finish) {
  if (finish && !run.output_file.leaving) return FinishSoundCardOutput(static_cast<SoundCardOutput*>(card));
  StopSoundCardOutput(static_cast<SoundCardOutput*>(card));
  return 0;
}

}  // namespace

bool OpenCardOutput(ByteFile& file, const char* device) {
  const char* message = nullptr;
  SoundCardOutput* card = OpenSoundCardOutput(device, &message);
  if (card == nullptr) return false;
  if (OpenDeviceOutput(file, {PlayOnCard, CloseCard, card})) return true;
  StopSoundCardOutput(card);
  return false;
}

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
