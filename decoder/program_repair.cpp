#include "program_repair.h"

#include <algorithm>
#include <string>

#include "console.h"
#include "doubt_log.h"
#include "image_progress.h"
#include "program_output.h"
#include "program_run.h"
#include "run_screen.h"

std::vector<DoubtfulBit> RepairDecoded(DecodedProgram& program, bool merging, std::string_view label) {
  PlaceDoubtsRead(program);
  std::vector<DoubtfulBit> unsettled;
  if (DoubtCount(program) == 0) return unsettled;
  std::ranges::sort(program.doubts, [](const PlacedDoubt& a, const PlacedDoubt& b) {
    return a.bit.offset != b.bit.offset ? a.bit.offset < b.bit.offset : a.bit.bit > b.bit.bit;
  });
  const std::vector<std::uint8_t> read = program.bytes;
  const bool into_image = TakesImageBytes() && !merging;
  ImageRepair repair;
  if (!into_image || run.output_file.regular) {
    std::vector<DoubtfulBit> bits;
    for (const PlacedDoubt& doubt : program.doubts) bits.push_back(doubt.bit);
    repair = RepairImage(read, bits);
  }
  if (repair.outcome == RepairOutcome::kRepaired) {
    std::ranges::copy(repair.image, program.bytes.begin());
    program.repaired = repair.mends.size();
    ShowSystemVariablesOf(program.bytes);
    if (into_image) RewriteImage(program.bytes);
  } else {
    repair.mends.clear();
  }
  SettleDoubts(program.doubts, program.bytes);
  MoveCursor(40, 16);
  WriteText("Repaired bits: [" + std::to_string(program.repaired) + "]");
  std::vector<std::string> lines = DoubtLines(program.doubts, read, program.bytes, repair.mends);
  if (program.name_doubts > 0) lines.insert(lines.begin(), Counted(program.name_doubts, "bit") + " of the tape name");
  if (merging) {  // the takes' merge says the rest, the doubts not mended its guide
    for (const PlacedDoubt& doubt : program.doubts) {
      const bool mended = std::ranges::any_of(repair.mends, [&doubt](const BitMend& mend) {
        return mend.offset == doubt.bit.offset && mend.bit == doubt.bit.bit;
      });
      if (!mended) unsettled.push_back(doubt.bit);
    }
    return unsettled;
  }
  // Row 22, which the run screen leaves empty, names the log; a pipe or a
  // device has none beside it, and the row gives the first doubt instead.
  MoveCursor(1, 22);
  ForgetLevel();
  if (!run.output_file.regular) {
    // The first listed: one the structure does not settle, if any.
    const auto first = std::ranges::find_if(lines, [](const std::string& line) { return line.starts_with("  "); });
    const std::string shown = first == lines.end() ? lines.front() : first->substr(2);
    WriteText(Shortened("First doubtful bit: " + shown, kScreenColumns - 1));
    return unsettled;
  }
  std::string text;
  for (const std::string& line : lines) text += std::string(label) + line + "\n";
  WriteDoubtLog(text);
  WriteText(RowWithName("Doubtful bits listed in '", UpperCase(DoubtLogPath()), "'", 1));
  return unsettled;
}
