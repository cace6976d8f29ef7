#include "program_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "program_run.h"
#include "tape_format.h"

namespace {

constexpr Place kWriteTapeFile{0x0002, 0x0021};
constexpr Place kCloseOutputAtFinish{0x0002, 0x0030};
constexpr Place kCloseOutputAtEndOfTape{0x0002, 0x0041};
constexpr Place kCreateProgramOutput{0x0002, 0x0050};
constexpr Place kEmptyProgramOutput{0x0002, 0x0051};
constexpr Place kRemoveProgramOutput{0x0002, 0x0052};
constexpr Place kRecreateMergedOutput{0x0002, 0x0061};
constexpr Place kWriteMergedImage{0x0002, 0x0062};
constexpr Place kRewriteRepairedImage{0x0002, 0x0080};
constexpr Place kWriteRepairedImage{0x0002, 0x0081};

constexpr std::uint16_t kMostPauseMs = 65535;

// A tape name in a later program's file name takes at most this many characters.
constexpr std::size_t kMostNameCharacters = 32;
// A later program's name that is taken is numbered, up to this.
constexpr int kMostCopies = 9999;

// A later program's P image goes beside the first: its output's name
// without, then with its extension.
struct ProgramOutput {
  std::string stem;
  std::string extension;
};
ProgramOutput output;

// A tape name as part of a file name: its letters and digits, every other
// character (a space, punctuation such as '/' and '.', a code with no
// character) as '_', at most kMostNameCharacters of them.
std::string FileNameOf(const std::vector<std::uint8_t>& name) {
  std::string text;
  for (std::uint8_t code : name) {
    if (text.size() == kMostNameCharacters) break;
    const char c = TapeNameCharacter(code);
    text += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return text;
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void ChooseOutput() {
  ChooseWriter({.start_sound_output = {}, .write_tape_file = kWriteTapeFile});
  // The extension as the name has it, in its own capitals or small letters.
  const std::size_t stem_length = run.output_path.size() - run.output_extension.size();
  output.stem = run.output_path.substr(0, stem_length);
  output.extension = run.output_path.substr(stem_length);
}

void RewriteImage(std::span<const std::uint8_t> image) {
  if (!TakesImageBytes()) return;
  RecreateOutput(run.output_file, kRewriteRepairedImage);
  WriteBytes(run.output_file, image.data(), image.size(), kWriteRepairedImage);
}

std::uint16_t PauseBetween(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t ms = ((to - from) * 1000 + kSampleRate / 2) / kSampleRate;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(ms, kLeastPauseMs, kMostPauseMs));
}

void RewriteOutput(const TapeProgram& program) {
  RecreateOutput(run.output_file, kRecreateMergedOutput);
  if (TakesImageBytes()) WriteBytes(run.output_file, program.image.data(), program.image.size(), kWriteMergedImage);
  StartWriting();
  if (program.image.empty()) return;
  WriteProgram(program);
  WritePause(kLeastPauseMs);
}

bool OpenProgramFile(int number, const std::vector<std::uint8_t>& name) {
  if (!TakesImageBytes()) return false;
  const std::string stem = output.stem + "-" + std::to_string(number) + "-" + FileNameOf(name);
  std::string path = stem + output.extension;
  if (IsAnInput(path)) FileFailed(EEXIST, kCreateProgramOutput);
  // The tape chose the name: a file made new, never one that is there (an
  // earlier run's, a link to another's), which gives way to the next free
  // number: "side-2-HELLO-1.p". A folder at the name is refused as before.
  for (int copy = 1; !CreateOutput(run.output_file, path.c_str()); ++copy) {
    const int error = errno == EEXIST && IsFolder(path) ? EISDIR : errno;
    if (error != EEXIST || copy > kMostCopies) FileFailed(error, kCreateProgramOutput);
    path = stem + "-" + std::to_string(copy) + output.extension;
  }
  EmptyOutput(run.output_file, kEmptyProgramOutput);
  run.output_path = path;
  run.output_name = UpperCase(path);
  return true;
}

void CloseOutputAtFinish() { CloseFile(run.output_file, kCloseOutputAtFinish); }

void CloseProgramFile() {
  if (TakesImageBytes()) CloseOutputAtFinish();
}

void CloseOutputAtEndOfTape(bool keep) {
  const bool open = run.output_file.fd >= 0;
  if (open) CloseFile(run.output_file, kCloseOutputAtEndOfTape);
  if (!keep && open && TakesImageBytes() && unlink(run.output_path.c_str()) != 0) {
    FileFailed(errno, kRemoveProgramOutput);
  }
}
