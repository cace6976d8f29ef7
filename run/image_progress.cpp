#include "image_progress.h"

#include <string>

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

// Shows the variable whose high byte is current_byte, when byte_count says
// one has just been completed.
void ShowSystemVariables() {
  std::uint16_t value = static_cast<std::uint16_t>(run.current_byte * 256 + run.previous_byte);
  for (std::size_t i = 0; i < std::size(kSystemVariables); ++i) {
    const SystemVariable& variable = kSystemVariables[i];
    if (run.byte_count != CompleteAfter(variable)) continue;
    if (i == 0) {
      MoveCursor(1, 17);
      WriteText("ZX81 SYSTEM VARIABLES:");
    }
    std::string label = variable.name;
    label.resize(kLabelWidth, ' ');
    MoveCursor(kPanelPlaces[i].column, kPanelPlaces[i].row);
    WriteText(label + " = ");
    WriteNumber(value);
  }
}

}  // namespace

void CountImageByte() {
  ++run.byte_count;
  if (run.byte_count <= kPanelEnd) ShowSystemVariables();
}

void ShowImageCount() {
  WriteCounter(17, 15, run.byte_count, "]");
  TestForEscape();
}
