#include "program_run.h"

#include <sys/stat.h>

#include <vector>

#include "console.h"

RunOptions options;
std::string input_name;
std::string output_name;
ByteFile input_file;
ByteFile output_file;
std::uint16_t byte_count;
std::uint8_t current_byte;
std::uint8_t previous_byte;
const ProgramDescription* running_program;

namespace {

constexpr Place kRecreateOnCancel{0x0001, 0x0010};
constexpr Place kCloseOutputOnCancel{0x0001, 0x0011};
constexpr Place kCloseInputOnCancel{0x0001, 0x0012};

constexpr std::size_t kNameLength = 12;

std::vector<std::string> arguments;  // argument 1 first

// The PC's command line: runs of characters above the space, no quoting.
std::vector<std::string> SplitArguments(int argc, const char* const* argv) {
  std::vector<std::string> result;
  for (int i = 1; i < argc; ++i) {
    std::string_view text = argv[i];
    std::size_t start = 0;
    while (start < text.size()) {
      while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
      std::size_t end = start;
      while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
      if (end > start) result.emplace_back(text.substr(start, end - start));
      start = end;
    }
  }
  return result;
}

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Pages in the program's own words go below whatever the screen shows, in
// the colours found there.
[[noreturn]] void EndWithPage(std::span<const std::string> lines) {
  for (const std::string& line : lines) WriteLine(line);
  EndProcess(0);
}

[[noreturn]] void ShowUsage() {
  std::vector<std::string> lines{"", std::string(running_program->usage_title), std::string(kBannerLine)};
  for (std::string_view line : running_program->usage) lines.emplace_back(line);
  EndWithPage(lines);
}

[[noreturn]] void ShowFileError(const std::string& name, std::string_view failure) {
  EndWithPage(std::vector<std::string>{"", "File Error: '" + name + "' " + std::string(failure)});
}

// An input that cannot tell which file it is might be the output: it counts as the same.
bool SameFile(int fd, const std::string& path) {
  struct stat opened, named;
  if (fstat(fd, &opened) != 0) return true;
  return stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void ShowIntro() {
  WriteBanner();
  std::vector<std::string> rows{"",
                                "",
                                "Input file  : '" + input_name + "'",
                                "Output file : '" + output_name + "'",
                                "",
                                "",
                                "Notes:",
                                "------",
                                ""};
  for (std::string_view note : running_program->notes) rows.emplace_back(note);
  for (std::string_view row : {"", "Press Escape to cancel processing of files.", "", "",
                               "Hit enter to start  -->"}) {
    rows.emplace_back(row);
  }
  WriteRows(rows, false);
  WaitForEnter();
  ClearScreen();
}

}  // namespace

bool OptionGiven(std::string_view option) {
  for (std::size_t i = 1; i < arguments.size() && i < static_cast<std::size_t>(running_program->max_arguments); ++i) {
    if (arguments[i] == option) return true;
  }
  return false;
}

void WriteBanner() {
  WriteLine(running_program->title);
  WriteLine(kBannerLine);
  WriteLine(kVersionLine);
}

void WriteLine(std::string_view text) {
  WriteText(text);
  EndLine();
}

void WriteRows(std::span<const std::string> rows, bool last_ends) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WriteText(rows[i]);
    if (last_ends || i + 1 < rows.size()) EndLine();
  }
}

int RunProgram(const ProgramDescription& description, int argc, const char* const* argv) {
  running_program = &description;
  StartConsole();
  arguments = SplitArguments(argc, argv);
  if (arguments.empty() || arguments.size() > static_cast<std::size_t>(running_program->max_arguments)) ShowUsage();
  options = RunOptions{};
  running_program->scan_options();

  // Linux tells capital from small letters: the name as typed is tried first,
  // and the screens show the capitals.
  std::string typed_name = arguments[0].substr(0, kNameLength);
  input_name = UpperCase(typed_name);
  bool sound = running_program->reads_sound_files;
  if (!OpenInput(input_file, typed_name.c_str(), sound) &&
      (typed_name == input_name || !OpenInput(input_file, input_name.c_str(), sound))) {
    ShowFileError(input_name, "could not be opened as the input file.");
  }
  output_name = running_program->output_name_for(input_name);
  std::string output_path = running_program->output_name_for(typed_name);
  // Creating the output over the input would destroy it before it is read.
  if (SameFile(input_file.fd, output_path) || !CreateOutput(output_file, output_path.c_str())) {
    ShowFileError(output_name, "could not be created as the output file.");
  }

  SetForeground(kYellow);
  SetBackground(kBlackAsGiven);
  ClearScreen();
  if (!options.batch) ShowIntro();
  running_program->draw_run_screen();
  running_program->run();
  EndProcess(0);
}

void TestForEscape() {
  if (KeyWaiting() && GetKey() == kEscapeKey) StopOnCancel();
}

void StopOnCancel() {
  StopTone();
  RecreateOutput(output_file, kRecreateOnCancel);
  CloseFile(output_file, kCloseOutputOnCancel);
  CloseFile(input_file, kCloseInputOnCancel);
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ClearScreen();
  WriteLine(running_program->cancelled);
  EndProcess(0);
}

void EndRun() {
  if (!options.batch) GetKey();
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ClearScreen();
  EndProcess(0);
}
