#pragma once
// What the decoder and the coder do alike, as procedures each program calls
// in order: take the command line, open the files, show the notes page,
// start the run; then, while the program's own loop works, sound a bit and
// take a key; and the ends of a run. What tells the programs apart is data
// (ProgramTexts) and the opener each gives for its input.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_file.h"

struct RunOptions {
  bool quiet = false;                // no tone and no pause per bit
  bool batch = false;                // no notes page, no key wait at the end
  std::int16_t pulse_threshold = 5;  // decoder: more pulses than this make a 1
  std::uint16_t bit_delay_ms = 0;
  // Escape ends the input where it stands, as the end of the tape (a
  // recording being made, which only the person can stop), not a cancel.
  bool escape_ends_input = false;
};

// A program's own words, and the one rule of its names.
struct ProgramTexts {
  std::string_view name;           // the command, as --version names it
  std::string_view title;          // first line of the banner
  std::string_view usage_title;    // the usage page's own form of the title
  std::span<const std::string_view> usage;  // the usage page below its banner
  // The words that are options, and of them those that take the next
  // argument as their value ("-o FILE").
  std::span<const std::string_view> options;
  std::span<const std::string_view> options_with_value;
  // The most arguments for one input, each option counted once with its
  // value; each further input allows one option more (its tape name).
  int max_arguments;
  // What takes the place of the input name's extension in the output name,
  // in small letters: ".p", ".raw".
  std::string_view output_extension;
  std::span<const std::string_view> notes;  // the notes page's own rows
  std::string_view cancelled;      // the line left after a cancel
};

// What a run remembers, named alike in both programs; one run per process.
struct RunState {
  const ProgramTexts* program = nullptr;
  std::vector<std::string> arguments;  // argument 1 first, each as the shell gave it
  std::vector<std::string> inputs;     // the input files' arguments, argument 1 first
  // The options given, in order, each with its value ("" for none).
  std::vector<std::pair<std::string, std::string>> given;
  RunOptions options;
  std::string input_name;   // the names as the screens show them: capitals
  std::string output_name;
  std::string input_path;   // the names as found and made, for a log's plain line
  std::string output_path;
  std::vector<std::string> input_paths;  // every input as found, input_path first
  // The output's extension in small letters, which names its format: the
  // program's own (".p", ".raw") unless -o names another.
  std::string output_extension;
  ByteFile input_file;
  ByteFile output_file;
  std::uint16_t byte_count = 0;  // image bytes handled so far
  std::uint8_t current_byte = 0;
  std::uint8_t previous_byte = 0;
};
extern RunState run;

// The banner's second line, the same for both programs.
constexpr std::string_view kBannerLine = "ZX81 tapes between sound files and .P images";
constexpr std::string_view kVersionLine = "       Version 3.0";

// Starts the process and takes the command line: --version, --help and a
// wrong count of arguments end it here, with their pages.
void TakeCommandLine(const ProgramTexts& program, int argc, const char* const* argv);
// True when option is among the options given.
bool OptionGiven(std::string_view option);
// The values given with option, in order.
std::vector<std::string> OptionValues(std::string_view option);

// What opens a program's input under a path: false when it cannot.
using InputOpener = bool (*)(ByteFile& file, const char* path);
// Which output formats a program writes, by the extension that names them
// (in small letters, with its dot: ".tzx").
using OutputFormatKnown = bool (*)(std::string_view extension);
// The sound card in a file's place, under its ALSA name: QOJ's output
// (--play), or QEB's input (--record), argument 1 then naming the recording
// it makes, a sound file of a format that recording_format_known knows,
// opened as an output into *recording. open gives the file the device; false
// when it cannot be opened.
struct SoundCardFile {
  std::string device;
  bool (*open)(ByteFile& file, const char* device);
  ByteFile* recording;  // null for an output
  OutputFormatKnown recording_format_known;
};
// Finds the inputs and opens the first (each further one is opened once and
// dropped: the program opens it under input_paths when it comes to it), then
// creates the output: -o's file, or the first input's name with the
// program's extension; each failure ends with its file error page, as does an
// output whose extension names no format the program writes, or that is one
// of the inputs. With card, the sound card takes the place of the input or
// of the output, its name theirs on the screens, and a device that cannot be
// opened gets the file error page too. Then the screen in the programs'
// colours, cleared.
void OpenFiles(InputOpener open_input, OutputFormatKnown output_format_known, const SoundCardFile* card);
// Several inputs, each with its own output (not takes of one tape): input
// k found and opened, its output created beside it under its own name, the
// screen in the programs' colours, cleared. An input that cannot be opened,
// or whose output cannot be created, is no end of the run: it writes its
// line to the log, is left as it is, and the answer is false.
bool OpenInputWithOwnOutput(InputOpener open_input, std::size_t k);
// Opens an input again under the name it was found by (input_paths), with
// the opener it was found with: a program's further inputs, each at its turn.
bool OpenFoundInput(InputOpener open_input, ByteFile& file, const std::string& name);
// A file the run cannot open or create, by its name on the screens: the file
// error page, status 1.
[[noreturn]] void ShowFileError(const std::string& name, std::string_view failure);
// Options that cannot go together, or one without the option it serves
// (-d without --play): the usage page, status 2.
[[noreturn]] void ShowWrongArguments();
// A wrong argument that the program itself tells (a tape name it cannot
// save): the line below the screen, status 2 as for the usage page.
[[noreturn]] void ShowArgumentError(const std::string& line);
// A name as the screens show it: in capitals.
std::string UpperCase(std::string name);
// Whether path names one of the inputs (or may: an input that cannot tell
// which file it is counts as the same).
bool IsAnInput(const std::string& path);
// The extension of a file's own name, in small letters and with its dot
// (".wav"), or "" when it has none: a dot that starts the name does not count.
std::string ExtensionOf(std::string_view path);
// The notes page, up to Enter; none in batch mode.
void ShowNotesPage();
// The run starts: the output gives way, and a read or a write about to wait
// takes the keys meanwhile.
void StartRun();

void WriteLine(std::string_view text);
// The three lines at the top of the notes page and of the run screen.
void WriteBanner();
// Writes rows from the cursor, each as a line except, when last_ends is false,
// the last. A row too long for the screen runs on over the empty rows after
// it, so the rows below keep their places while there are such rows.
void WriteRows(std::span<const std::string> rows, bool last_ends);

// A row that shows the input and the output name between the texts around
// them in rows rows of the screen at most, to run on over the empty rows
// below its first. Names too long for that are shortened in the middle with
// "...", each to half the room unless the other leaves it more.
std::string RowWithNames(std::string_view before, std::string_view between, std::string_view after, int rows);
// The same with one name.
std::string RowWithName(std::string_view before, std::string_view name, std::string_view after, int rows);
// The start and the end of a text, with "..." between them, when it is longer than room.
std::string Shortened(std::string_view text, std::size_t room);

// A bit has been read, or is about to be written: its tone, then the pause
// that paces the run, unless quiet.
void SoundBit(int bit);

// The run's key test: once a frame has passed, the output's bytes and then
// the screen go out; then it takes one waiting key, if any: Escape cancels
// the run, any other is dropped.
void TestForEscape();

// Escape during a run: the output emptied, the screen cleared, status 0.
[[noreturn]] void StopOnCancel();
// The same for a run that the program itself refuses once its input is
// read: line below the cleared screen, the status given.
[[noreturn]] void StopWithoutOutput(std::string_view line, int status);
// The common tail of the normal finish and the end-of-tape stop: a key wait
// unless batch, light grey on black, a clear, the status given.
[[noreturn]] void EndRun(int status);
