#include "takes.h"

#include <algorithm>
#include <string_view>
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
  takes.taken_names.push_back(program.name);
  takes.taken_doubts.push_back(std::move(doubts));
}

std::string NotTakesOfOneTape(const Takes& takes) {
  const std::vector<std::uint8_t>& first = takes.taken[0];
  for (std::size_t k = 1; k < takes.taken.size(); ++k) {
    const std::vector<std::uint8_t>& name = takes.taken_names[k];
    const bool names_differ = !name.empty() && !takes.first_name.empty() && name != takes.first_name;
    const std::vector<std::uint8_t>& take = takes.taken[k];
    const std::vector<std::uint8_t> pair[] = {first, take};
    const std::size_t shorter = std::min(first.size(), take.size());
    const bool too_unlike = shorter > 0 && MergeTakes(pair).bytes_differed * 2 > shorter;
    if (!names_differ && !too_unlike) continue;
    constexpr std::string_view kStart = "Option Error: '", kMiddle = "' is no take of the same tape: ";
    const std::string_view why = names_differ ? "its tape name differs." : "too few bytes alike.";
    return RowWithName(kStart, UpperCase(run.input_paths[k]), std::string(kMiddle).append(why), 1);
  }
  return "";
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
