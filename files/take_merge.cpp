#include "take_merge.h"

#include <algorithm>

#include "image_repair.h"
#include "tape_format.h"

namespace {

bool Passes(const ImageCheck& check) {
  return check.verdict != ImageVerdict::kDamaged && check.verdict != ImageVerdict::kIncomplete &&
         check.verdict != ImageVerdict::kEmpty;
}

// The bytes the image's E_LINE asks for, as the decoder counts them, when
// fewer than it has: a take whose E_LINE was misread read on past the end.
std::size_t SizeFromELine(std::span<const std::uint8_t> image) {
  if (image.size() < kBytesThroughELine) return image.size();
  const std::size_t e_line = image[kBytesThroughELine - 1] * 256 + image[kBytesThroughELine - 2];
  if (e_line < kImageBaseAddress + kBytesThroughELine) return image.size();
  return std::min(image.size(), e_line - kImageBaseAddress);
}

// Sound before sound with notes (a tool's save, or a wrong bit that the
// check reads as one), before an image that fails.
int Rank(const ImageCheck& check) {
  if (!Passes(check)) return 2;
  return check.verdict == ImageVerdict::kNotes ? 1 : 0;
}

}  // namespace

MergedTakes MergeTakes(std::span<const std::vector<std::uint8_t>> takes) {
  std::size_t longest = 0;
  for (const auto& take : takes) longest = std::max(longest, take.size());
  // The majority of each bit; a tie, with an even number of takes, goes
  // to each take in turn, the image repaired from each such start.
  std::vector<std::vector<std::uint8_t>> starts(takes.size());
  std::vector<DoubtfulBit> doubts;
  std::size_t bytes_differed = 0;
  for (std::size_t offset = 0; offset < longest; ++offset) {
    std::vector<std::uint8_t> read;
    std::vector<std::size_t> readers;
    for (std::size_t k = 0; k < takes.size(); ++k) {
      if (offset < takes[k].size()) {
        read.push_back(takes[k][offset]);
        readers.push_back(k);
      }
    }
    const bool differ = std::ranges::any_of(read, [&read](std::uint8_t other) { return other != read.front(); });
    if (differ) ++bytes_differed;
    for (std::size_t k = 0; k < takes.size(); ++k) {
      // A take cut short before this byte starts as the first take that has it.
      const std::size_t own = std::ranges::find(readers, k) - readers.begin();
      const std::uint8_t tie_from = read[own < read.size() ? own : 0];
      std::uint8_t byte = read.front();
      for (int bit = 7; bit >= 0 && differ; --bit) {
        const auto ones = static_cast<std::size_t>(
            std::ranges::count_if(read, [bit](std::uint8_t other) { return (other >> bit & 1) != 0; }));
        if (ones == 0 || ones == read.size()) continue;
        const int value = 2 * ones == read.size() ? tie_from >> bit & 1 : 2 * ones > read.size() ? 1 : 0;
        byte = static_cast<std::uint8_t>((byte & ~(1 << bit)) | value << bit);
        if (k > 0) continue;
        const std::size_t kept = value != 0 ? ones : read.size() - ones;
        doubts.push_back({offset, bit, static_cast<double>(kept) / static_cast<double>(read.size()), false});
      }
      starts[k].push_back(byte);
    }
  }
  MergedTakes merged;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const auto earlier = starts.begin() + static_cast<std::ptrdiff_t>(k);
    if (std::find(starts.begin(), earlier, starts[k]) != earlier) continue;
    MergedTakes candidate;
    candidate.bytes_differed = bytes_differed;
    candidate.image = starts[k];
    if (!doubts.empty()) {
      const ImageRepair repair = RepairImage(candidate.image, doubts);
      candidate.image = repair.image;
      candidate.bits_repaired = repair.mends.size();
    }
    candidate.image.resize(SizeFromELine(candidate.image));
    candidate.check = CheckImage(candidate.image);
    if (k == 0 || Rank(candidate.check) < Rank(merged.check)) merged = candidate;
  }
  if (!Passes(merged.check)) return merged;
  for (const DoubtfulBit& doubt : doubts) {
    if (doubt.confidence > 0.5 || doubt.offset >= merged.image.size()) continue;
    std::vector<std::uint8_t> other = merged.image;
    other[doubt.offset] ^= static_cast<std::uint8_t>(1 << doubt.bit);
    if (CheckImage(other).verdict == merged.check.verdict) ++merged.bits_unsettled;
  }
  return merged;
}
