#include "takes.h"

#include <utility>

#include "console.h"
#include "doubt_report.h"
#include "image_report.h"
#include "program_check.h"
#include "program_output.h"
#include "program_run.h"
#include "take_merge.h"

namespace {

constexpr Place kCloseMergedOutput{0x0002, 0x0063};

}  // namespace

void KeepTake(Takes& takes, const DecodedProgram& program, std::vector<DoubtfulBit> doubts) {
  if (takes.taken.empty()) {
    takes.first_name = program.name;
    takes.first_starts = program.starts;
  }
  takes.taken.push_back(program.bytes);
  takes.taken_doubts.push_back(std::move(doubts));
}

std::string FinishTakes(const Takes& takes) {
  const MergedTakes merged = MergeTakes(takes.taken, takes.taken_doubts);
  RewriteOutput({takes.first_name, merged.image});
  CloseFile(run.output_file, kCloseMergedOutput);
  const std::string counts =
      Counted(merged.bytes_differed, "byte") + " differed, " + Counted(merged.bits_repaired, "bit") + " repaired" +
      (merged.slips_mended > 0 ? ", " + Counted(merged.slips_mended, "slip") + " mended" : "") +
      (merged.bits_unsettled > 0 ? ", " + Counted(merged.bits_unsettled, "bit") + " unsettled" : "");
  MoveCursor(1, 22);
  WriteText("Takes: " + std::to_string(takes.taken.size()) + ", " + counts);
  MoveCursor(1, 23);
  WriteLine("End Of Tape.");
  const ImageCheck& check = merged.check;
  const std::string spot = FaultSpot(check, takes.first_starts, takes.first_name.size());
  ReportImage(merged.image.size(), check, spot, Counted(takes.taken.size(), "take") + ", " + counts);
  return CheckFailed(check) ? CheckRow(check, spot) : "";
}
