// The image check over a folder of real P images: per rule, how many real
// programs it calls damaged and how many it notes, and how many damaged
// decodes of them it catches, made as a worn tape makes them (one bit
// flipped, one bit put in or left out, at pseudo-random places, the same on
// every run). Then how many random images pass, and the verdicts on the
// files that the folder's JUDGED.tsv calls really faulty or unclear.
//   image_check_corpus FOLDER   (FOLDER/p/*.p, FOLDER/JUDGED.tsv)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image_check.h"
#include "p_image.h"
#include "tape_signals.h"

namespace {

constexpr int kFlipsPerProgram = 20;
constexpr int kSlipsPerProgram = 20;
constexpr int kRandomImages = 2000;
constexpr std::size_t kLargestRandomImage = 16384;

// Notes by the rule that writes them, matched on a phrase of each; the
// walk's notes first, as they quote what they found.
constexpr std::pair<const char*, const char*> kNoteRules[] = {
    {"no BASIC lines from ", "lines from 16509 to D_FILE"},
    {"no display file from ", "display file from D_FILE"},
    {"no variables from ", "variables from VARS to the 0x80"},
    {"no variables: VARS at E_LINE", "VARS below E_LINE"},
    {"REM line ", "a REM line ends in 0x76"},
    {"no line ends in 0x76", "a line ends in 0x76"},
    {"the display file lies in REM", "display file in a REM line"},
    {"after the display file's 25th", "display file ends at VARS"},
    {" repeated", "line numbers rising"},
    {"past E_LINE", "no bytes past E_LINE"},
    {"VERSN ", "VERSN 0"},
    {"DF_CC ", "DF_CC in the display file"},
    {"NXTLIN ", "NXTLIN in the program"},
    {"STKBOT ", "STKBOT, STKEND at or above E_LINE"},
    {"STKEND ", "STKBOT, STKEND at or above E_LINE"},
    {"the print buffer ", "the print buffer's 33rd byte 0x76"},
    {"MARGIN ", "MARGIN 55 or 31"},
};

std::string NoteRule(const std::string& note) {
  for (auto [phrase, rule] : kNoteRules) {
    if (note.find(phrase) != std::string::npos) return rule;
  }
  return "other: " + note;
}

// The rule that made an image fail. A fault reported at the first break of
// the walk is the end marker's doing when the 0x80 before E_LINE is gone.
std::string FailedRule(const ImageCheck& check, const Bytes& image) {
  if (check.verdict == ImageVerdict::kEmpty) return "the image holds a byte";
  if (check.verdict == ImageVerdict::kIncomplete) return "the image holds E_LINE - 16393 bytes";
  const std::string& where = check.where;
  if (where == "system variable E_LINE") return "E_LINE: 16535 or more, above VARS";
  if (where == "system variable D_FILE" || where == "system variable VARS") {
    return "D_FILE, VARS in order, where the walk finds them";
  }
  const std::size_t size = ImageSizeFromELine(*ELineOf(image)).value_or(0);
  if (size > 0 && size <= image.size() && image[size - 1] != 0x80 && where != "the end of the variables") {
    return "the 0x80 at E_LINE - 1";
  }
  if (where == "the end of the variables") return "the 0x80 at E_LINE - 1";
  if (where.starts_with("display")) return "display file: one byte off, or short of VARS";
  if (check.expected == "0x76, the line's end") return "a line's NEWLINE (a BASIC line's, a REM's one bit off)";
  if (check.expected.starts_with("a line number above")) return "line numbers: none below the one before";
  return "a line's length, one bit off or into the display";
}

struct Count {
  const char* kind = "note";
  int real_damaged = 0, real_noted = 0, flips_caught = 0, slips_caught = 0;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names that JUDGED.tsv gives a verdict other than a false alarm: the name, then the verdict.
std::map<std::string, std::string> Judged(const std::filesystem::path& folder) {
  std::map<std::string, std::string> judged;
  std::ifstream in(folder / "JUDGED.tsv");
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string verdict = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    if (verdict == "REAL" || verdict == "UNSURE") judged[line.substr(0, tab)] = verdict;
  }
  return judged;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_check_corpus FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::map<std::string, std::string> judged = Judged(folder);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "p")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  std::map<std::string, Count> rules;
  std::map<std::string, int> verdicts;
  int programs = 0, passing = 0, flips = 0, slips = 0, flips_noted = 0;
  std::mt19937 random(1981);
  std::vector<std::string> judged_lines;
  for (const std::filesystem::path& path : files) {
    const Bytes image = ReadBytes(path);
    const ImageCheck check = CheckImage(image);
    ++programs;
    const std::string name = path.filename().string();
    if (judged.contains(name)) judged_lines.push_back(judged.at(name) + " " + name + ": " + DescribeImageCheck(check));
    if (CheckFailed(check)) {
      Count& count = rules[FailedRule(check, image)];
      count.kind = "hard";
      ++count.real_damaged;
      continue;
    }
    ++passing;
    ++verdicts[check.verdict == ImageVerdict::kLoader         ? "a loader's"
               : check.verdict == ImageVerdict::kOtherMachine ? "another machine's"
               : check.verdict == ImageVerdict::kNotes        ? "with notes"
                                                               : "sound"];
    std::set<std::string> noted;
    for (const std::string& note : check.notes) noted.insert(NoteRule(note));
    for (const std::string& rule : noted) ++rules[rule].real_noted;
    if (check.verdict != ImageVerdict::kSound && check.verdict != ImageVerdict::kNotes) continue;

    // Damaged decodes of a program the check walks: what a decoder keeps, the bytes up to E_LINE.
    const Bytes saved(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(check.verdict == ImageVerdict::kSound
                                                                                     ? check.offset
                                                                                     : *ImageSizeFromELine(*ELineOf(image))));
    // A damaged decode counted for the rule that fails it.
    auto tally = [&rules](const Bytes& decode, int Count::*caught) {
      ImageCheck damaged = CheckImage(decode);
      if (CheckFailed(damaged)) {
        Count& count = rules[FailedRule(damaged, decode)];
        count.kind = "hard";
        ++(count.*caught);
      }
      return damaged;
    };
    for (int i = 0; i < kFlipsPerProgram; ++i) {
      Bytes flipped = saved;
      flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1 << random() % 8);
      ++flips;
      const ImageCheck damaged = tally(flipped, &Count::flips_caught);
      flips_noted += !CheckFailed(damaged) && DescribeImageCheck(damaged) != DescribeImageCheck(check);
    }
    for (int i = 0; i < kSlipsPerProgram; ++i) {
      const std::size_t at = random() % (saved.size() * 8);
      const bool insert = random() % 2;
      const Bytes slipped = Slipped(saved, at, insert, static_cast<int>(random() % 2));
      if (slipped == saved) continue;
      ++slips;
      tally(slipped, &Count::slips_caught);
    }
  }

  // The same images as tests/image_check_test.cpp draws.
  std::mt19937 draw(1981);
  int random_passed = 0;
  std::map<std::string, int> random_verdicts;
  for (int i = 0; i < kRandomImages; ++i) {
    Bytes image(kBytesThroughELine + 1 + draw() % (kLargestRandomImage - kBytesThroughELine - 1));
    for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(draw());
    const std::size_t e_line = kImageBaseAddress + image.size();
    image[kELineOffset] = static_cast<std::uint8_t>(e_line);
    image[kELineOffset + 1] = static_cast<std::uint8_t>(e_line >> 8);
    const ImageCheck check = CheckImage(image);
    if (!CheckFailed(check)) {
      ++random_passed;
      ++random_verdicts[DescribeImageCheck(check).substr(0, 40)];
    }
  }

  std::printf("%d real programs in %s: %d pass (", programs, folder.c_str(), passing);
  for (auto [verdict, count] : verdicts) std::printf(" %s %d;", verdict.c_str(), count);
  std::printf(" ), %d fail\n\n", programs - passing);
  std::printf("| rule | kind | real programs damaged | real programs noted | flips caught | slips caught |\n");
  std::printf("|---|---|---|---|---|---|\n");
  int flips_failed = 0, slips_failed = 0;
  for (const auto& [rule, count] : rules) {
    flips_failed += count.flips_caught;
    slips_failed += count.slips_caught;
    std::printf("| %s | %s | %d | %d | %d | %d |\n", rule.c_str(), count.kind, count.real_damaged, count.real_noted,
                count.flips_caught, count.slips_caught);
  }
  std::printf("| all | | %d | %d | %d of %d (%d more noted) | %d of %d |\n\n", programs - passing, passing, flips_failed,
              flips, flips_noted, slips_failed, slips);
  std::printf("random images passed: %d of %d (", random_passed, kRandomImages);
  for (const auto& [verdict, count] : random_verdicts) std::printf(" %s... %d;", verdict.c_str(), count);
  std::printf(" )\n\n");
  for (const std::string& line : judged_lines) std::printf("%s\n", line.c_str());
  return 0;
}
