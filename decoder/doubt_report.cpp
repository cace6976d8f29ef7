#include "doubt_report.h"

#include <algorithm>
#include <cstdio>

#include "p_image.h"
#include "tape_format.h"

namespace {

int BitValue(std::uint8_t byte, int bit) { return byte >> bit & 1; }

}  // namespace

std::optional<PlacedDoubt> PlaceDoubt(const BitAlternative& doubt, std::span<const std::uint8_t> bytes,
                                      std::span<const std::uint32_t> starts, std::uint64_t end) {
  if (bytes.empty() || doubt.position < starts[0] || doubt.position >= end) return std::nullopt;
  const std::size_t offset =
      static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), doubt.position) - starts.begin()) - 1;
  const std::uint64_t from = starts[offset];
  const std::uint64_t to = offset + 1 < starts.size() ? starts[offset + 1] : end;
  const std::uint8_t byte = bytes[offset];
  std::size_t lengths = 0;
  for (int bit = kBitsPerByte - 1; bit >= 0; --bit) lengths += BitValue(byte, bit) ? kOneBitSamples : kZeroBitSamples;
  int chosen = -1;
  double nearest = 0;
  bool chosen_matches = false;
  std::size_t before = 0;
  for (int bit = kBitsPerByte - 1; bit >= 0; --bit) {
    const double start = static_cast<double>(from) +
                         static_cast<double>(to - from) * static_cast<double>(before) / static_cast<double>(lengths);
    const double distance = std::abs(start - static_cast<double>(doubt.position));
    const bool matches = BitValue(byte, bit) == static_cast<int>(doubt.bit);
    if (chosen < 0 || (matches && !chosen_matches) || (matches == chosen_matches && distance < nearest)) {
      chosen = bit;
      nearest = distance;
      chosen_matches = matches;
    }
    before += BitValue(byte, bit) ? kOneBitSamples : kZeroBitSamples;
  }
  return PlacedDoubt{{offset, chosen, static_cast<double>(doubt.confidence), doubt.at_step}, doubt.position};
}

std::vector<std::string> DoubtLines(std::span<const PlacedDoubt> doubts, std::span<const std::uint8_t> read,
                                    std::span<const BitMend> mends) {
  std::vector<std::string> lines;
  for (const PlacedDoubt& doubt : doubts) {
    const DoubtfulBit& bit = doubt.bit;
    const int value = BitValue(read[bit.offset], bit.bit);
    const auto mend = std::ranges::find_if(
        mends, [&bit](const BitMend& m) { return m.offset == bit.offset && m.bit == bit.bit; });
    char line[96];
    std::snprintf(line, sizeof line, "%zu bit %d at %.2f s: read %d, ", kImageBaseAddress + bit.offset, bit.bit,
                  static_cast<double>(doubt.position) / kSampleRate, value);
    std::string change = "kept " + std::to_string(value);
    if (mend != mends.end() && mend->change == BitChange::kFlipped) change = "repaired to " + std::to_string(mend->to);
    if (mend != mends.end() && mend->change == BitChange::kLeftOut) change = "left out";
    if (mend != mends.end() && mend->change == BitChange::kPutIn) {
      change = "a " + std::to_string(mend->to) + " put in before it";
    }
    lines.emplace_back(line + change);
  }
  return lines;
}

std::string Counted(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}
