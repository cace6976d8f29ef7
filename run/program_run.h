#pragma once
// What the decoder and the coder do alike: the command line, the two files,
// the pages, and the ends of a run. Each program describes what tells it
// apart in a ProgramDescription.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "byte_file.h"

struct RunOptions {
  bool quiet = false;                // no tone and no pause per bit
  bool batch = false;                // no notes page, no key wait at the end
  std::int16_t pulse_threshold = 5;  // decoder: more pulses than this make a 1
  std::uint16_t bit_delay_ms = 0;
};

// Run variables named alike in both programs; one run per process.
extern RunOptions options;
extern std::string input_name;
extern std::string output_name;
extern ByteFile input_file;
extern ByteFile output_file;
extern std::uint16_t byte_count;
extern std::uint8_t current_byte;
extern std::uint8_t previous_byte;

struct ProgramDescription {
  std::string_view name;           // the command, as --version names it
  std::string_view title;          // first line of the banner
  std::string_view usage_title;    // the usage page's own form of the title
  std::span<const std::string_view> usage;  // the usage page below its banner
  int max_arguments;
  bool (*open_input)(ByteFile& file, const char* path);  // opens the input as the program reads it; false when it cannot
  void (*scan_options)();          // fills options by OptionGiven
  // What takes the place of the input name's extension in the output name,
  // in small letters: ".p", ".raw".
  std::string_view output_extension;
  std::span<const std::string_view> notes;  // the notes page's own rows
  void (*draw_run_screen)();
  void (*run)();                   // never returns: each of its ends ends the process
  // What the panel does right after it shows E_LINE, if anything.
  void (*after_e_line)(std::uint16_t e_line);
  std::string_view cancelled;      // the line left after a cancel
};

extern const ProgramDescription* running_program;

// The banner's second line, the same for both programs.
constexpr std::string_view kBannerLine = "ZX81 tapes between sound files and .P images";
constexpr std::string_view kVersionLine = "       Version 3.0";

// The program entry. Every end of the run ends the process; the status is
// the exit status's.
[[noreturn]] void RunProgram(const ProgramDescription& program, int argc, const char* const* argv);

// Installs how the process ends in the layers below (a failed file
// operation, the interrupt key, a fatal signal), then starts the console.
void StartProcess();
// Every end but a fatal signal's: the files released, the console closed.
[[noreturn]] void EndProcess(int status);
// "Runtime error NNN at XXXX:XXXX." on a line of its own, status NNN.
[[noreturn]] void RuntimeError(int error_number, Place place);

// True when one of arguments 2 to max_arguments is exactly option.
bool OptionGiven(std::string_view option);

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

// A bit has been read, or is about to be written: its tone, then the pause
// that paces the run, unless quiet.
void SoundBit(int bit);

// Takes one waiting key, if any: Escape cancels the run, any other is dropped.
void TestForEscape();

// Escape during a run: the output emptied, the screen cleared, status 0.
[[noreturn]] void StopOnCancel();
// The common tail of the normal finish and the end-of-tape stop: a key wait
// unless batch, light grey on black, a clear, status 0.
[[noreturn]] void EndRun();
