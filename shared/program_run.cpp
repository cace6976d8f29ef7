#include "program_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console.h"
#include "tape_format.h"
#include "terminal.h"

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
constexpr Place kEmptyOutputAtStart{0x0001, 0x0020};

constexpr std::size_t kNameLength = 12;

constexpr int kYellow = 14;
constexpr int kLightGrey = 7;
constexpr int kBlack = 0;
constexpr int kBlackAsGiven = 8;  // what the programs pass: the console keeps its low three bits

// Scripts tell the pages that end a start-up which cannot go on from a run.
constexpr int kFileErrorStatus = 1;
constexpr int kWrongArgumentsStatus = 2;

std::vector<std::string> arguments;  // argument 1 first

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Pages in the program's own words go below whatever the screen shows, in
// the colours found there.
[[noreturn]] void EndWithPage(std::span<const std::string> lines, int status) {
  for (const std::string& line : lines) WriteLine(line);
  EndProcess(status);
}

[[noreturn]] void ShowUsage(int status) {
  std::vector<std::string> lines{"", std::string(running_program->usage_title), std::string(kBannerLine)};
  for (std::string_view line : running_program->usage) lines.emplace_back(line);
  EndWithPage(lines, status);
}

[[noreturn]] void ShowFileError(const std::string& name, std::string_view failure) {
  EndWithPage(std::vector<std::string>{"", "File Error: '" + name + "' " + std::string(failure)}, kFileErrorStatus);
}

// A plain line for scripts, not part of the PC's screen.
[[noreturn]] void WriteVersion() {
  std::string line = std::string(running_program->name) + " " + ZX81_VERSION + "\n";
  bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
  TerminalExit(written ? 0 : kFileErrorStatus);
}

bool OnlyArgumentIs(std::string_view text) { return arguments.size() == 1 && arguments[0] == text; }

// The name rule of the program, cut like the input name unless that was taken whole.
std::string OutputNameFor(std::string_view name, bool whole) {
  std::string output = running_program->output_name_for(name);
  return whole ? output : output.substr(0, kNameLength);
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

// Ctrl-C leaves the screen as it stands, the prompt below it.
[[noreturn]] void EndOnInterrupt() {
  LeaveScreen();
  EndProcess(255);
}

// What the screen shows as written is in the file by the time it shows.
void SendImageBytes() { SendOutput(output_file); }

// The bytes made so far stay in the output, as on any other end.
void EndOnFatalSignal() {
  FlushOutputsOnSignal();
  CloseConsoleOnSignal();
}

}  // namespace

void StartProcess() {
  on_file_failure = RuntimeError;
  before_input_wait = SendScreen;  // what has been written is seen while the input stalls
  before_screen_sent = SendImageBytes;
  on_interrupt = EndOnInterrupt;
  StartConsole(EndOnFatalSignal);
}

void EndProcess(int status) {
  ReleaseFiles();
  CloseConsole();
  TerminalExit(status);
}

void RuntimeError(int error_number, Place place) {
  char report[48];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.", error_number,
                place.segment, place.offset);
  ReportLine(report);
  EndProcess(error_number);
}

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
  std::size_t overrun = 0;  // screen rows that a long row has run on into
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].empty() && overrun > 0) {
      --overrun;
      continue;
    }
    WriteText(rows[i]);
    overrun += rows[i].size() / kScreenColumns;
    if (last_ends || i + 1 < rows.size()) EndLine();
  }
}

void RunProgram(const ProgramDescription& description, int argc, const char* const* argv) {
  running_program = &description;
  arguments.clear();
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);  // each as the shell gave it, spaces and all
  if (OnlyArgumentIs("--version")) WriteVersion();
  StartProcess();
  if (OnlyArgumentIs("--help") || OnlyArgumentIs("-h")) ShowUsage(0);
  if (arguments.empty() || arguments.size() > static_cast<std::size_t>(running_program->max_arguments)) {
    ShowUsage(kWrongArgumentsStatus);
  }
  options = RunOptions{};
  running_program->scan_options();

  // Linux tells capital from small letters: the name as typed is tried first,
  // and the screens show the capitals. A name that its first 12 characters do
  // not find (a longer one, one in a directory) is tried whole, and the output
  // is named from the whole of it.
  std::string typed_name = arguments[0].substr(0, kNameLength);
  input_name = UpperCase(typed_name);
  InputKind kind = running_program->input_kind;
  bool found = OpenInput(input_file, typed_name.c_str(), kind) ||
               (typed_name != input_name && OpenInput(input_file, input_name.c_str(), kind));
  bool whole = !found && arguments[0].size() > kNameLength;
  if (whole) {
    typed_name = arguments[0];
    input_name = UpperCase(typed_name);
    found = OpenInput(input_file, typed_name.c_str(), kind);
  }
  if (!found) ShowFileError(input_name, "could not be opened as the input file.");
  output_name = OutputNameFor(input_name, whole);
  std::string output_path = OutputNameFor(typed_name, whole);
  // Opening the input as the output would destroy it once the run empties it.
  if (SameFile(input_file.fd, output_path) || !OpenOutput(output_file, output_path.c_str())) {
    ShowFileError(output_name, "could not be created as the output file.");
  }

  SetForeground(kYellow);
  SetBackground(kBlackAsGiven);
  ClearScreen();
  if (!options.batch) ShowIntro();
  // The run starts: only now does an earlier output give way.
  EmptyOutput(output_file, kEmptyOutputAtStart);
  running_program->draw_run_screen();
  running_program->run();
  std::abort();  // not reached: a run that came back would have skipped its end
}

void SoundBit(int bit) {
  if (options.quiet) return;
  StartTone(bit ? kOneToneHz : kZeroToneHz);
  Pause(options.bit_delay_ms);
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
