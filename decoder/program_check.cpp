#include "program_check.h"

#include "doubt_report.h"
#include "image_report.h"
#include "tape_format.h"

std::string FaultSpot(const ImageCheck& check, std::span<const std::uint32_t> starts, std::size_t name_size) {
  if (check.verdict != ImageVerdict::kDamaged || check.offset >= starts.size()) return "";
  return TapeSpot(starts[check.offset], (name_size + check.offset) * kBitsPerByte);
}

std::string CheckDecoded(const DecodedProgram& program, const std::string& label) {
  const ImageCheck check = CheckImage(program.bytes);
  const std::string spot = FaultSpot(check, program.starts, program.name.size());
  // The line for a log says what was doubted; row 24 names the program alone, as ever.
  const std::size_t doubts = DoubtCount(program);
  const std::string doubted =
      doubts == 0 ? "" : Counted(doubts, "doubtful bit") + ", " + std::to_string(program.repaired) + " repaired";
  const std::string separator = label.empty() || doubted.empty() ? "" : ", ";
  ReportImage(program.size, check, spot, label + separator + doubted);
  return CheckFailed(check) ? CheckRow(check, spot, label) : "";
}
