#include "program_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console.h"
#include "process_end.h"
#include "tape_format.h"

RunState run;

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

// Pages in the program's own words go below whatever the screen shows, in
// the colours found there.
[[noreturn]] void EndWithPage(std::span<const std::string> lines, int status) {
  for (const std::string& line : lines) WriteLine(line);
  EndProcess(status);
}

[[noreturn]] void ShowUsage(int status) {
  std::vector<std::string> lines{"", std::string(run.program->usage_title), std::string(kBannerLine)};
  for (std::string_view line : run.program->usage) lines.emplace_back(line);
  EndWithPage(lines, status);
}

// A plain line for scripts, not part of the PC's screen.
[[noreturn]] void WriteVersion() {
  std::string line = std::string(run.program->name) + " " + ZX81_VERSION + "\n";
  bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
  ExitConsole(written ? 0 : kFileErrorStatus);
}

bool OnlyArgumentIs(std::string_view text) { return run.arguments.size() == 1 && run.arguments[0] == text; }

// The names of standard input: "-", as other Linux tools take it, and its devices.
bool IsStandardInput(std::string_view name) { return name == "-" || name == "/dev/stdin" || name == "/dev/fd/0"; }

bool OpenNamed(InputOpener open_input, ByteFile& file, const std::string& name) {
  return open_input(file, IsStandardInput(name) ? "/dev/stdin" : name.c_str());
}

// The name as typed, which Linux tells from its capitals. A name that no
// file has whole may have been cut to 12 characters, as on the PC: those
// are tried next, as typed, then in capitals. name is the one found, or
// the argument when none is.
bool FindInput(InputOpener open_input, ByteFile& file, const std::string& argument, std::string& name) {
  name = argument;
  if (OpenNamed(open_input, file, name)) return true;
  std::string cut = argument.substr(0, kNameLength);
  for (const std::string& other : {cut, UpperCase(cut)}) {
    if (other == argument) continue;
    if (OpenNamed(open_input, file, other)) {
      name = other;
      return true;
    }
  }
  return false;
}

// Where a name's extension starts: at a dot after the last slash, one at the
// name's start aside (".hidden" has none); its length when it has none.
std::size_t ExtensionStart(std::string_view name) {
  std::size_t start = name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1;
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot <= start ? name.size() : dot;
}

// The output goes beside the input under its name, the extension (from a
// dot after the last slash, one at the name's start aside: ".hidden" has
// none) replaced by the program's, in capitals when the name's last letter
// is one. A device's output, which cannot go beside it, goes to the current
// folder under the device's name: "stdin.p", "null.p".
std::string OutputNameFor(const std::string& name) {
  std::string base = name;
  if (IsStandardInput(name)) {
    base = "stdin";
  } else if (name.starts_with("/dev/") && !run.input_file.regular) {
    base = name.substr(name.rfind('/') + 1);
  }
  std::size_t letter = base.find_last_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  bool capitals = letter != std::string::npos && base[letter] <= 'Z';
  std::string extension(run.program->output_extension);
  return base.substr(0, ExtensionStart(base)) + (capitals ? UpperCase(extension) : extension);
}

// An input that cannot tell which file it is might be the output: it counts as the same.
bool SameFile(int fd, const std::string& path) {
  struct stat opened, named;
  if (fstat(fd, &opened) != 0) return true;
  return stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool SamePath(const std::string& one, const std::string& other) {
  struct stat first, second;
  return stat(one.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The characters a row may have to take no more than rows rows of the
// screen: the 80th takes the cursor on to the next.
std::size_t RowRoom(std::size_t rows) { return rows * kScreenColumns - 1; }
std::size_t RowsTaken(std::size_t length) { return length / kScreenColumns + 1; }

// What the first of two may take of room: half, and all that the second leaves beyond.
std::size_t FirstShare(std::size_t second_needs, std::size_t room) {
  return std::max(room / 2, room - std::min(second_needs, room));
}

std::size_t RoomBeside(std::size_t fixed, int rows) {
  std::size_t room = RowRoom(static_cast<std::size_t>(rows));
  return room > fixed ? room - fixed : 0;
}

// The two names' rows take rows 6 to 9 together, the two empty rows below
// them as long rows run on.
constexpr std::size_t kNotesNameRows = 4;

void ShowIntro() {
  WriteBanner();
  constexpr std::string_view kInput = "Input file  : '", kOutput = "Output file : '", kClose = "'";
  std::size_t output_rows = RowsTaken(kOutput.size() + run.output_name.size() + kClose.size());
  std::string input_row =
      RowWithName(kInput, run.input_name, kClose, static_cast<int>(FirstShare(output_rows, kNotesNameRows)));
  std::string output_row =
      RowWithName(kOutput, run.output_name, kClose, static_cast<int>(kNotesNameRows - RowsTaken(input_row.size())));
  std::vector<std::string> rows{"",
                                "",
                                input_row,
                                output_row,
                                "",
                                "",
                                "Notes:",
                                "------",
                                ""};
  for (std::string_view note : run.program->notes) rows.emplace_back(note);
  for (std::string_view row : {"", "Press Escape to cancel processing of files.", "", "",
                               "Hit enter to start  -->"}) {
    rows.emplace_back(row);
  }
  WriteRows(rows, false);
  WaitForEnter();
  ClearScreen();
}

// What the screen shows as written is in the file by the time it shows:
// wherever the screen goes out during a run (at a frame, a pause, a wait),
// the output's bytes go out just before. The run's key test: once a frame
// has passed, they and the screen go out first.
bool KeyWaitingAtFrame() {
  CheckInterrupt();
  if (FrameDue()) {
    SendOutput(run.output_file);
    SendScreen();
  }
  return KeyWaiting();
}

// A read or a write that would wait for the other end of a pipe (a recording
// still being made, a reader that has stopped): the keys count meanwhile.
void WaitForFileOrEscape(int fd, FileWait wait) {
  const bool writing = wait == FileWait::kWriting;
  for (;;) {
    if (!KeyWaitingAtFrame()) {
      if (FileReady(fd, writing)) return;
      SendOutput(run.output_file);  // the screen goes out as the wait starts
      if (WaitForFile(fd, writing)) return;
    }
    TestForEscape();
  }
}

bool IsOption(std::string_view word, std::span<const std::string_view> options) {
  return std::ranges::find(options, word) != options.end();
}

// A word that begins with '-' is an option, or a mistyped one: never an
// input. "-" alone is standard input.
bool IsInputWord(std::string_view word) { return word == "-" || !word.starts_with('-'); }

// Splits the arguments into the inputs (the words up to the first that
// begins with '-') and the options with their values; false for no input, a
// count the program does not take, or an option without its value. A word
// after the inputs that is no option counts, and does nothing.
bool ScanArguments() {
  const ProgramTexts& program = *run.program;
  std::size_t i = 0;
  while (i < run.arguments.size() && IsInputWord(run.arguments[i])) ++i;
  if (i == 0) return false;
  run.inputs.assign(run.arguments.begin(), run.arguments.begin() + static_cast<std::ptrdiff_t>(i));
  run.given.clear();
  std::size_t counted = 0;
  for (; i < run.arguments.size(); ++i) {
    ++counted;
    const std::string& word = run.arguments[i];
    if (!IsOption(word, program.options)) continue;
    std::string value;
    if (IsOption(word, program.options_with_value)) {
      if (++i == run.arguments.size()) return false;
      value = run.arguments[i];
    }
    run.given.emplace_back(word, value);
  }
  return counted + 1 <= static_cast<std::size_t>(program.max_arguments) + (run.inputs.size() - 1);
}

// The run's screen, before its first row is drawn.
void ClearInProgramColours() {
  SetForeground(kYellow);
  SetBackground(kBlackAsGiven);
  ClearScreen();
}

// Every input found, the first opened; each further one opened once and dropped.
void FindInputs(InputOpener open_input) {
  for (const std::string& input : run.inputs) {
    std::string name;
    static ByteFile other;  // a further input, only opened to see that it can be
    ByteFile& file = run.input_paths.empty() ? run.input_file : other;
    bool found = FindInput(open_input, file, input, name);
    if (run.input_paths.empty()) {
      run.input_name = UpperCase(name);
      run.input_path = name;
    }
    if (!found) ShowFileError(UpperCase(name), "could not be opened as the input file.");
    if (&file == &other) DropInput(other);
    run.input_paths.push_back(name);
  }
}

// The sound card as the input, under its name; argument 1 is the recording
// to make, never read.
void OpenCardInput(const SoundCardFile& card) {
  run.input_name = UpperCase(card.device);
  run.input_path = card.device;
  if (!card.open(run.input_file, card.device.c_str())) {
    ShowFileError(run.input_name, "could not be opened as the input file.");
  }
  run.input_paths.push_back(card.device);
  const std::string& recording = run.inputs[0];
  if (!card.recording_format_known(ExtensionOf(recording)) || !OpenOutput(*card.recording, recording.c_str())) {
    ShowFileError(UpperCase(recording), "could not be created as the output file.");
  }
}

}  // namespace

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool IsAnInput(const std::string& path) {
  if (SameFile(run.input_file.fd, path)) return true;
  return std::any_of(run.input_paths.begin() + 1, run.input_paths.end(),
                     [&path](const std::string& input) { return !IsStandardInput(input) && SamePath(input, path); });
}

bool OptionGiven(std::string_view option) {
  return std::ranges::any_of(run.given, [option](const auto& given) { return given.first == option; });
}

std::vector<std::string> OptionValues(std::string_view option) {
  std::vector<std::string> values;
  for (const auto& [name, value] : run.given) {
    if (name == option) values.push_back(value);
  }
  return values;
}

void WriteBanner() {
  WriteLine(run.program->title);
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

void TakeCommandLine(const ProgramTexts& program, int argc, const char* const* argv) {
  run.program = &program;
  run.arguments.assign(argv + 1, argv + argc);
  run.options = RunOptions{};
  run.byte_count = 0;
  if (OnlyArgumentIs("--version")) WriteVersion();
  StartProcess();
  if (OnlyArgumentIs("--help") || OnlyArgumentIs("-h")) ShowUsage(0);
  if (run.arguments.empty() || !ScanArguments()) ShowUsage(kWrongArgumentsStatus);
}

void OpenFiles(InputOpener open_input, OutputFormatKnown output_format_known, const SoundCardFile* card) {
  run.input_paths.clear();
  const bool card_input = card != nullptr && card->recording != nullptr;
  if (card_input) {
    OpenCardInput(*card);
  } else {
    FindInputs(open_input);
  }
  std::vector<std::string> given = OptionValues("-o");
  const bool card_output = card != nullptr && !card_input;
  std::string output_path = card_output    ? card->device
                            : given.empty() ? OutputNameFor(card_input ? run.inputs[0] : run.input_path)
                                            : given.back();
  run.output_name = UpperCase(output_path);
  run.output_path = output_path;
  run.output_extension = given.empty() ? std::string(run.program->output_extension) : ExtensionOf(output_path);
  if (card_output) {
    if (!card->open(run.output_file, card->device.c_str())) {
      ShowFileError(run.output_name, "could not be created as the output file.");
    }
  } else if ((!given.empty() && !output_format_known(run.output_extension)) ||
             // Opening an input as the output would destroy it once the run empties it;
             // the recording is refused by its lock, as any file a run holds.
             IsAnInput(output_path) || !OpenOutput(run.output_file, output_path.c_str())) {
    ShowFileError(run.output_name, "could not be created as the output file.");
  }
  ClearInProgramColours();
}

bool OpenInputWithOwnOutput(InputOpener open_input, std::size_t k) {
  std::string name;
  const bool found = FindInput(open_input, run.input_file, run.inputs[k], name);
  run.input_name = UpperCase(name);
  run.input_path = name;
  run.input_paths.assign(1, name);
  const std::string prefix = std::string(run.program->name) + ": " + run.inputs[k] + ": ";
  if (!found) {
    WriteLogLine(prefix + "could not be opened as the input file.");
    return false;
  }
  run.output_path = OutputNameFor(name);
  run.output_name = UpperCase(run.output_path);
  run.output_extension = run.program->output_extension;
  const bool another_input = std::ranges::any_of(run.inputs, [](const std::string& input) {
    return !IsStandardInput(input) && SamePath(input, run.output_path);
  });
  if (another_input || IsAnInput(run.output_path) || !OpenOutput(run.output_file, run.output_path.c_str())) {
    DropInput(run.input_file);
    WriteLogLine(prefix + run.output_path + " could not be created as the output file.");
    return false;
  }
  ClearInProgramColours();
  return true;
}

bool OpenFoundInput(InputOpener open_input, ByteFile& file, const std::string& name) {
  return OpenNamed(open_input, file, name);
}

[[noreturn]] void ShowFileError(const std::string& name, std::string_view failure) {
  EndWithPage(std::vector<std::string>{"", "File Error: '" + name + "' " + std::string(failure)}, kFileErrorStatus);
}

void ShowWrongArguments() { ShowUsage(kWrongArgumentsStatus); }

void ShowArgumentError(const std::string& line) {
  EndWithPage(std::vector<std::string>{"", line}, kWrongArgumentsStatus);
}

void ShowNotesPage() {
  if (!run.options.batch) ShowIntro();
}

void StartRun() {
  // Only now does an earlier output give way.
  EmptyOutput(run.output_file, kEmptyOutputAtStart);
  on_file_about_to_wait = WaitForFileOrEscape;
}

std::string ExtensionOf(std::string_view path) {
  std::string extension(path.substr(ExtensionStart(path)));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string Shortened(std::string_view text, std::size_t room) {
  constexpr std::string_view kGap = "...";
  if (text.size() <= room) return std::string(text);
  std::size_t kept = room > kGap.size() ? room - kGap.size() : 0;
  return std::string(text.substr(0, kept - kept / 2)).append(kGap).append(text.substr(text.size() - kept / 2));
}

std::string RowWithNames(std::string_view before, std::string_view between, std::string_view after, int rows) {
  std::size_t room = RoomBeside(before.size() + between.size() + after.size(), rows);
  std::string input = Shortened(run.input_name, FirstShare(run.output_name.size(), room));
  std::string output = Shortened(run.output_name, room - input.size());
  return std::string(before).append(input).append(between).append(output).append(after);
}

std::string RowWithName(std::string_view before, std::string_view name, std::string_view after, int rows) {
  return std::string(before).append(Shortened(name, RoomBeside(before.size() + after.size(), rows))).append(after);
}

void SoundBit(int bit) {
  if (run.options.quiet) return;
  StartTone(bit ? kOneToneHz : kZeroToneHz);
  SendOutput(run.output_file);  // the pause sends the screen
  Pause(run.options.bit_delay_ms);
}

void TestForEscape() {
  if (!KeyWaitingAtFrame()) return;
  // An Escape alone as yet waits for the rest of a cursor key, the screen sent first.
  if (KeyMayGrow()) SendOutput(run.output_file);
  if (GetKey() != kEscapeKey) return;
  if (!run.options.escape_ends_input) StopOnCancel();
  EndInputHere(run.input_file);
}

void StopOnCancel() { StopWithoutOutput(run.program->cancelled, 0); }

void StopWithoutOutput(std::string_view line, int status) {
  StopTone();
  // Between two programs of a tape the decoder holds no output: the one before is complete.
  if (run.output_file.fd >= 0) {
    RecreateOutput(run.output_file, kRecreateOnCancel);
    CloseFile(run.output_file, kCloseOutputOnCancel);
  }
  // The coder closes its input before its output, whose last bytes may wait.
  if (run.input_file.fd >= 0) CloseFile(run.input_file, kCloseInputOnCancel);
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ClearScreen();
  WriteLine(line);
  EndProcess(status);
}

void EndRun(int status) {
  if (!run.options.batch) GetKey();
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ClearScreen();
  EndProcess(status);
}
