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

}  // namespace

MergedTakes MergeTakes(std::span<const std::vector<std::uint8_t>> takes) {
  MergedTakes merged;
  std::size_t longest = 0;
  for (const auto& take : takes) longest = std::max(longest, take.size());
  std::vector<DoubtfulBit> doubts;
  for (std::size_t offset = 0; offset < longest; ++offset) {
    std::vector<std::uint8_t> read;
    for (const auto& take : takes) {
      if (offset < take.size()) read.push_back(take[offset]);
    }
    std::uint8_t byte = read.front();
    if (std::ranges::any_of(read, [&read](std::uint8_t other) { return other != read.front(); })) {
      ++merged.bytes_differed;
      for (int bit = 7; bit >= 0; --bit) {
        const auto ones = static_cast<std::size_t>(
            std::ranges::count_if(read, [bit](std::uint8_t other) { return (other >> bit & 1) != 0; }));
        if (ones == 0 || ones == read.size()) continue;
        const int value = 2 * ones == read.size() ? read.front() >> bit & 1 : 2 * ones > read.size() ? 1 : 0;
        byte = static_cast<std::uint8_t>((byte & ~(1 << bit)) | value << bit);
        const std::size_t kept = value != 0 ? ones : read.size() - ones;
        doubts.push_back({offset, bit, static_cast<double>(kept) / static_cast<double>(read.size()), false});
      }
    }
    merged.image.push_back(byte);
  }
  if (!doubts.empty()) {
    const ImageRepair repair = RepairImage(merged.image, doubts);
    merged.image = repair.image;
    merged.bits_repaired = repair.mends.size();
  }
  merged.image.resize(SizeFromELine(merged.image));
  merged.check = CheckImage(merged.image);
  if (!Passes(merged.check)) return merged;
  for (const DoubtfulBit& doubt : doubts) {
    if (doubt.confidence > 0.5 || doubt.offset >= merged.image.size()) continue;
    std::vector<std::uint8_t> other = merged.image;
    other[doubt.offset] ^= static_cast<std::uint8_t>(1 << doubt.bit);
    if (Passes(CheckImage(other))) ++merged.bits_unsettled;
  }
  return merged;
}
