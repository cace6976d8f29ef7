#include "image_progress.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "program_run.h"
#include "p_image.h"
#include "tape_format.h"

namespace {

struct PanelPlace {
  int column;
  int row;
};

// Beside kSystemVariables, entry for entry: three rows of two columns.
constexpr PanelPlace kPanelPlaces[] = {{1, 19}, {1, 20}, {1, 21}, {40, 19}, {40, 20}, {40, 21}};
static_assert(std::size(kPanelPlaces) == std::size(kSystemVariables));

constexpr std::size_t kLabelWidth = 6;  // "VARS   = ": names padded to line up the values

// The count after which the panel has nothing more to show.
constexpr std::uint16_t kPanelEnd = CompleteAfter(kSystemVariables[std::size(kSystemVariables) - 1]);

// What the panel remembers: the last image byte counted, the low byte of
// the variable that the next one may complete.
// And, where the output takes the bytes as they are counted, the output's
// length once each counted byte (or its samples) was in it: a write that
// fails leaves on the screen the count of those that reached the file.
struct ImageProgress {
  std::uint8_t byte_before = 0;
  std::vector<std::uint64_t> ends;
};
ImageProgress progress;

// Entry i of the panel, its heading with the first.
void ShowSystemVariable(std::size_t i, std::uint16_t value) {
  if (i == 0) {
    MoveCursor(1, 17);
    WriteText("ZX81 SYSTEM VARIABLES:");
  }
  std::string label = kSystemVariables[i].name;
  label.resize(kLabelWidth, ' ');
  MoveCursor(kPanelPlaces[i].column, kPanelPlaces[i].row);
  WriteText(label + " = ");
  WriteNumber(value);
}

// Shows the variable whose high byte is high_byte, when byte_count says one
// has just been completed.
void ShowSystemVariables(std::uint8_t high_byte) {
  std::uint16_t value = static_cast<std::uint16_t>(high_byte * 256 + progress.byte_before);
  for (std::size_t i = 0; i < std::size(kSystemVariables); ++i) {
    if (run.byte_count == CompleteAfter(kSystemVariables[i])) ShowSystemVariable(i, value);
  }
}

}  // namespace

void CountImageByte(std::uint8_t byte, bool in_output) {
  ++run.byte_count;
  if (run.byte_count == 1) progress.ends.clear();
  // A sink (a sound file, the card) tells nothing of what it has taken.
  if (in_output && run.output_file.sink.write == nullptr) {
    progress.ends.push_back(run.output_file.sent + run.output_file.length);
  }
  if (run.byte_count <= kPanelEnd) ShowSystemVariables(byte);
  progress.byte_before = byte;
}

void ShowSystemVariablesOf(std::span<const std::uint8_t> image) {
  for (std::size_t i = 0; i < std::size(kSystemVariables); ++i) {
    const SystemVariable& variable = kSystemVariables[i];
    if (image.size() < CompleteAfter(variable)) continue;
    ShowSystemVariable(i, static_cast<std::uint16_t>(image[variable.offset] | image[variable.offset + 1] << 8));
    WriteText("    ");  // a shorter value drawn over a longer one leaves none of its digits
  }
}

void ShowImageCount() { WriteCounter(17, 15, run.byte_count, "]"); }

void ShowImageCountReached() {
  if (!run.output_file.write_failed || progress.ends.size() != run.byte_count) return;
  const auto reached = std::ranges::upper_bound(progress.ends, run.output_file.sent) - progress.ends.begin();
  WriteCounter(17, 15, static_cast<std::uint16_t>(reached), "]");
}
