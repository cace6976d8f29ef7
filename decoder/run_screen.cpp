#include "run_screen.h"

#include <iterator>
#include <string_view>
#include <vector>

#include "console.h"
#include "program_run.h"
#include "tape_input.h"

namespace {

// What the screen shows that a row may be left as: the meter's reading, a
// SoundLevel; -1 for none yet.
struct RunScreen {
  int level_shown = -1;
};
RunScreen screen;

std::string OutputRow() { return RowWithNames("Decoding '", "' and writing '", "' - ready for Xtender.", 3); }

// Rows 9 to 15 as a program starts.
const std::string kProgramRows[] = {
    "ZX81 Tape Name: []", "", "Status: [Scanning File]", "", "Expected file size: [0]", "", "Bytes written: [0]",
};

}  // namespace

void DrawRunScreen(bool all, std::size_t takes, bool record) {
  screen = RunScreen{};
  WriteBanner();
  std::vector<std::string> rows{"", "", OutputRow(), "", ""};  // the names' row over the two empty rows below it
  rows.insert(rows.end(), std::begin(kProgramRows), std::end(kProgramRows));
  WriteRows(rows, false);
  if (all) ShowProgramNumber(1);
  if (takes > 1) ShowTakeNumber(1, takes);
  if (!record) return;
  // Row 25, which the run screen leaves empty, without a line end that would scroll.
  MoveCursor(1, 25);
  WriteText(RowWithName("Recording: '", UpperCase(run.inputs[0]), "'", 1));
}

void ShowOutputRow() {
  ClearRows(6, 8);
  WriteText(OutputRow());
}

void ShowProgramRows() {
  ClearRows(9, 21);
  WriteRows(kProgramRows, false);
}

void ShowProgramNumber(int program) {
  MoveCursor(40, 15);
  WriteText("Program: [" + std::to_string(program) + "]");
}

void ShowTakeNumber(std::size_t take, std::size_t takes) {
  MoveCursor(40, 15);
  WriteText("Take: [" + std::to_string(take) + " of " + std::to_string(takes) + "]");
}

// The volume can be set by it before the program comes.
void ShowLevel() {
  const SoundLevel level = RecordingLevel();
  if (static_cast<int>(level) == screen.level_shown) return;
  screen.level_shown = static_cast<int>(level);
  constexpr std::string_view kLevels[] = {"Level: too quiet", "Level: right    ", "Level: clipping "};
  MoveCursor(1, 22);
  // The whole row: with -a, the doubts of the program before may stand there.
  WriteText(std::string(kLevels[screen.level_shown]) + std::string(kScreenColumns - 1 - kLevels[0].size(), ' '));
}

void ForgetLevel() { screen.level_shown = -1; }

void ClearRows(int first, int last) {
  MoveCursor(1, first);
  WriteText(std::string(static_cast<std::size_t>(last - first + 1) * kScreenColumns, ' '));
  MoveCursor(1, first);
}
