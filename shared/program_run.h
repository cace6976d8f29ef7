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

constexpr int kYellow = 14;
constexpr int kLightGrey = 7;
constexpr int kBlack = 0;
constexpr int kBlackAsGiven = 8;  // what the programs pass: the console keeps its low three bits

struct ProgramDescription {
  std::string_view title;          // first line of the banner
  std::string_view usage_title;    // the usage page's own form of the title
  std::span<const std::string_view> usage;  // the usage page below its banner
  int max_arguments;
  void (*scan_options)();          // fills options by OptionGiven
  // The output name for an input name; letters it adds follow the case of
  // the name's last letter, so it serves the name as typed and as shown.
  std::string (*output_name_for)(std::string_view name);
  bool reads_sound_files;          // the input may be a recording (sound_input.h)
  std::span<const std::string_view> notes;  // the notes page's own rows
  void (*draw_run_screen)();
  void (*run)();                   // returns only after the normal finish
  // What the panel does right after it shows E_LINE, if anything.
  void (*after_e_line)(std::uint16_t e_line);
  std::string_view cancelled;      // the line left after a cancel
};

extern const ProgramDescription* running_program;

// The banner's second line, the same for both programs.
constexpr std::string_view kBannerLine = "ZX81 tapes between sound files and .P images";
constexpr std::string_view kVersionLine = "       Version 3.0";

// The program entry: gives the exit status of every end it takes itself.
int RunProgram(const ProgramDescription& program, int argc, const char* const* argv);

// True when one of arguments 2 to max_arguments is exactly option.
bool OptionGiven(std::string_view option);

void WriteLine(std::string_view text);
// The three lines at the top of the notes page and of the run screen.
void WriteBanner();
// Writes rows from the cursor, each as a line except, when last_ends is false, the last.
void WriteRows(std::span<const std::string> rows, bool last_ends);

// Takes one waiting key, if any: Escape cancels the run, any other is dropped.
void TestForEscape();

// Escape during a run: the output emptied, the screen cleared, status 0.
[[noreturn]] void StopOnCancel();
// The common tail of the normal finish and the end-of-tape stop: a key wait
// unless batch, light grey on black, a clear, status 0.
[[noreturn]] void EndRun();
