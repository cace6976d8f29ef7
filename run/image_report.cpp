#include "image_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "byte_file.h"
#include "console.h"
#include "program_run.h"
#include "p_image.h"
#include "tape_format.h"

namespace {

constexpr int kUnreadableStatus = 1;
constexpr std::size_t kRowRoom = kScreenColumns - 1;  // the 80th would take the cursor to the next row

std::string Notes(const ImageCheck& check) {
  std::string notes;
  for (const std::string& note : check.notes) notes += (notes.empty() ? "" : "; ") + note;
  return notes;
}

// A phrase of the check without what it adds after a comma or in brackets:
// "0x76, the line's end" is 0x76.
std::string Core(const std::string& phrase) { return phrase.substr(0, std::min(phrase.find(", "), phrase.find(" ("))); }

// Texts cut at a word until together they take no more than room, each
// in turn, the first the first to give way, none below a few characters.
std::array<std::string, 3> Fitted(std::array<std::string, 3> texts, std::size_t room) {
  constexpr std::size_t kLeast = 12;
  std::size_t total = 0;
  for (const std::string& text : texts) total += text.size();
  for (std::string& text : texts) {
    if (total <= room) break;
    const std::size_t keep = std::max(std::min(text.size(), kLeast), text.size() - std::min(text.size(), total - room));
    total -= text.size();
    text = FirstWords(text, keep);
    total += text.size();
  }
  return texts;
}

// The longest file taken for a P image: the Z80's whole memory. The most a
// ZX81 saves, E_LINE - 16393 bytes, is below it, with room for bytes an
// emulator saved past E_LINE. A longer file, or a device that never ends,
// is read to one byte past it and no further.
constexpr std::size_t kMostImageFileBytes = 65536;

// A file's bytes to its end, or its first most; false when it cannot be read.
// A ZX81 holds no more than 64 KB: a file of a megabyte is no P image.
constexpr std::size_t kMostListedImageBytes = std::size_t{1} << 20;

ByteFile image_input;

bool ReadFileUpTo(const char* path, std::size_t most, std::vector<std::uint8_t>& bytes) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read_all = true;
  std::uint8_t buffer[1 << 16];
  while (bytes.size() < most) {
    ssize_t count = read(fd, buffer, std::min(sizeof buffer, most - bytes.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      read_all = count == 0;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return close(fd) == 0 && read_all;
}

std::string FileVerdict(const ImageCheck& check) {
  switch (check.verdict) {
    case ImageVerdict::kSound:
      return "ok";
    case ImageVerdict::kNotes:
      return "ok, with notes: " + Notes(check);
    case ImageVerdict::kLoader:
    case ImageVerdict::kOtherMachine:
      return "ok: " + DescribeImageCheck(check);
    default:
      return DescribeImageCheck(check);
  }
}

}  // namespace

// A row never ends inside a word, a number or a name.
std::string FirstWords(std::string_view text, std::size_t room) {
  constexpr std::string_view kGap = "...";
  if (text.size() <= room) return std::string(text);
  if (room < kGap.size()) return "";
  const std::size_t space = text.rfind(' ', room - kGap.size());
  if (space == std::string_view::npos) return std::string(kGap);
  std::string_view words = text.substr(0, space);
  while (!words.empty() && (words.back() == ',' || words.back() == ';' || words.back() == ':')) words.remove_suffix(1);
  return std::string(words).append(kGap);
}

std::string TapeSpot(std::uint64_t sample, std::uint64_t bit) {
  char spot[64];
  std::snprintf(spot, sizeof spot, "at %.2f s, bit %llu", static_cast<double>(sample) / kSampleRate,
                static_cast<unsigned long long>(bit));
  return spot;
}

std::string CheckRow(const ImageCheck& check, std::string_view spot, std::string_view program) {
  const std::string check_of = "Check: " + (program.empty() ? "" : std::string(program) + ": ");
  if (check.verdict != ImageVerdict::kDamaged) return FirstWords(check_of + DescribeImageCheck(check), kRowRoom);
  const std::string byte = std::to_string(check.offset);
  const std::string address = std::to_string(kImageBaseAddress + check.offset);
  const std::string tail = spot.empty() ? "" : "; " + std::string(spot.substr(spot.starts_with("at ") ? 3 : 0));
  std::string row = check_of + "byte " + byte + " (address " + address + "), " + check.where + ": expected " +
                    check.expected + ", found " + check.found + (spot.empty() ? "" : ", " + std::string(spot));
  if (row.size() <= kRowRoom) return row;
  // The short form: what is there, then the heart of what the rule asks
  // for; the image's number takes the place of the address, which the
  // offset gives.
  const std::string head = check_of + "byte " + byte + (program.empty() ? " (" + address + ")" : "") + ", ";
  constexpr std::string_view kAfterWhere = ": ", kNot = ", not ";
  const std::size_t fixed = head.size() + kAfterWhere.size() + kNot.size() + tail.size();
  // A system variable's name says what it is.
  constexpr std::string_view kSystemVariable = "system variable ";
  const std::string where = check.where.substr(check.where.starts_with(kSystemVariable) ? kSystemVariable.size() : 0);
  auto [expected, found, part] =
      Fitted({Core(check.expected), Core(check.found), where}, kRowRoom > fixed ? kRowRoom - fixed : 0);
  return FirstWords(head + part + std::string(kAfterWhere) + found + std::string(kNot) + expected + tail, kRowRoom);
}

void ReportImage(std::size_t size, const ImageCheck& check, std::string_view spot, std::string_view program,
                 std::string_view unconfirmed) {
  std::string verdict;
  switch (check.verdict) {
    case ImageVerdict::kSound:
      verdict = "complete and sound";
      break;
    case ImageVerdict::kNotes:
      verdict = "complete with notes: " + Notes(check);
      break;
    case ImageVerdict::kDamaged:
      verdict = DescribeImageCheck(check) + (spot.empty() ? "" : ", " + std::string(spot));
      break;
    case ImageVerdict::kIncomplete:
      verdict = DescribeImageCheck(check);
      break;
    case ImageVerdict::kEmpty:
      verdict = "empty";
      break;
    case ImageVerdict::kLoader:
    case ImageVerdict::kOtherMachine:
      verdict = "complete: " + DescribeImageCheck(check);
      break;
  }
  WriteLogLine(std::string(run.program->name) + ": " + run.input_path + ": " + run.output_path + ", " +
               (program.empty() ? "" : std::string(program) + ", ") + std::to_string(size) +
               (size == 1 ? " byte, " : " bytes, ") + verdict + (unconfirmed.empty() ? "" : "; ") +
               std::string(unconfirmed));
}

void CheckImageFiles(std::span<const char* const> paths) {
  bool failed = false, unreadable = false;
  for (const char* path : paths) {
    std::vector<std::uint8_t> image;
    std::string line = std::string(path) + ": ";
    if (!ReadFileUpTo(path, kMostImageFileBytes + 1, image)) {
      unreadable = true;
      line += "cannot be read";
    } else if (image.size() > kMostImageFileBytes) {
      unreadable = true;
      line += "cannot be read: longer than any P image (more than " + std::to_string(kMostImageFileBytes) + " bytes)";
    } else {
      const ImageCheck check = CheckImage(image);
      failed = failed || CheckFailed(check);
      line += FileVerdict(check);
    }
    line += '\n';
    // A line that cannot be written is a file whose verdict no one has.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) unreadable = true;
  }
  if (std::fflush(stdout) != 0) unreadable = true;
  ExitConsole(failed ? kCheckFailedStatus : unreadable ? kUnreadableStatus : 0);
}

bool ReadImageFile(const char* path, std::vector<std::uint8_t>& image) {
  if (!OpenInput(image_input, path, false)) return false;
  const bool read = ReadWholeInput(image_input, image, kMostListedImageBytes);
  DropInput(image_input);
  return read;
}
