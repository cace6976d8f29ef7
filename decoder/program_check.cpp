#include "program_check.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "console.h"
#include "doubt_log.h"
#include "doubt_report.h"
#include "program_run.h"
#include "image_report.h"
#include "p_image.h"
#include "tape_format.h"

std::string FaultSpot(const ImageCheck& check, std::span<const std::uint32_t> starts, std::size_t name_size) {
  if (check.verdict != ImageVerdict::kDamaged || check.offset >= starts.size()) return "";
  return TapeSpot(starts[check.offset], (name_size + check.offset) * kBitsPerByte);
}

namespace {

constexpr std::size_t kProgramStart = 16509 - kImageBaseAddress;  // the first line's first byte

// An image that passes the check with doubts it cannot settle is no proof
// of the tape: row 24 counts them and says where they are listed, or, with
// no log beside a pipe or a device, where on the tape the first lies. Where
// the walk left the rules (a slip shifts what follows into machine code or
// data to the check), that place and its time come instead: row 22 names
// the log.
std::string UnsettledRow(const DecodedProgram& program, const ImageCheck& check, std::size_t unsettled,
                         const std::string& label) {
  const std::string head = "Check: " + (label.empty() ? "" : label + ": ") + Counted(unsettled, "doubtful bit") +
                           " the structure cannot confirm";
  if (check.verdict == ImageVerdict::kNotes && check.offset < program.starts.size()) {
    char at[32];
    std::snprintf(at, sizeof at, "%.2f s", static_cast<double>(program.starts[check.offset]) / kSampleRate);
    return FirstWords("Check: " + (label.empty() ? "" : label + ": ") + std::to_string(unsettled) +
                          " unconfirmed doubtful bit" + (unsettled == 1 ? "" : "s") + "; the walk stops at " +
                          std::to_string(kImageBaseAddress + check.offset) + " (byte " + std::to_string(check.offset) +
                          "), " + at,
                      kScreenColumns - 1);
  }
  if (run.output_file.regular) return RowWithName(head + "; see ", UpperCase(DoubtLogPath()), "", 1);
  const std::optional<PlacedDoubt> first = FirstUnsettled(program.doubts);
  char at[32];
  std::snprintf(at, sizeof at, "; first at %.2f s", static_cast<double>(first->position) / kSampleRate);
  return FirstWords(head + at, kScreenColumns - 1);
}

// A tape cut short, its bytes walked as far as they go (zeros after them up
// to the size E_LINE gives): a break among the bytes read is where the image
// first went wrong, a slip that lengthened it perhaps, and row 24 names it
// before the cut.
std::string CutShortRow(const DecodedProgram& program, const ImageCheck& check, const std::string& label) {
  const std::optional<std::uint16_t> e_line = ELineOf(program.bytes);
  const std::optional<std::uint16_t> size = e_line ? ImageSizeFromELine(*e_line) : std::nullopt;
  if (!size || *size <= program.bytes.size()) return "";
  std::vector<std::uint8_t> padded = program.bytes;
  padded.resize(*size, 0);
  ImageCheck broken = CheckImage(padded);
  // Damage, or notes whose walk left the rules (their offset, where it did).
  const bool breaks = broken.verdict == ImageVerdict::kDamaged || broken.verdict == ImageVerdict::kNotes;
  if (!breaks || broken.offset < kProgramStart || broken.offset >= program.bytes.size()) return "";
  char at[32];
  std::snprintf(at, sizeof at, "at %.2f s", static_cast<double>(program.starts[broken.offset]) / kSampleRate);
  // The place and its time first: a narrow row keeps them.
  return FirstWords("Check: " + (label.empty() ? "" : label + ": ") + "byte " + std::to_string(broken.offset) + " (" +
                        std::to_string(kImageBaseAddress + broken.offset) + ") breaks first, " + at + ": " +
                        (broken.where.empty() ? "" : broken.where + "; ") + "cut short at byte " + check.found +
                        " of " + std::to_string(*size),
                    kScreenColumns - 1);
}

}  // namespace

std::string CheckDecoded(const DecodedProgram& program, const std::string& label) {
  const ImageCheck check = CheckImage(program.bytes);
  const std::string spot = FaultSpot(check, program.starts, program.name.size());
  // The line for a log says what was doubted; row 24 names the program alone, as ever.
  const std::size_t doubts = DoubtCount(program);
  const std::size_t unsettled = UnsettledCount(program.doubts);
  const std::string doubted =
      doubts == 0 ? "" : Counted(doubts, "doubtful bit") + ", " + std::to_string(program.repaired) + " repaired";
  const std::string separator = label.empty() || doubted.empty() ? "" : ", ";
  const std::string unconfirmed =
      unsettled == 0 ? "" : Counted(unsettled, "doubtful bit") + " the structure cannot confirm";
  ReportImage(program.size, check, spot, label + separator + doubted, unconfirmed);
  if (check.verdict == ImageVerdict::kIncomplete) {
    const std::string cut = CutShortRow(program, check, label);
    if (!cut.empty()) return cut;
  }
  if (CheckFailed(check)) return CheckRow(check, spot, label);
  return unsettled == 0 ? "" : UnsettledRow(program, check, unsettled, label);
}
