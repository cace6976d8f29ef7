#include "doubt_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "listing.h"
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

void SettleDoubts(std::span<PlacedDoubt> doubts, std::span<const std::uint8_t> image) {
  // Only the doubts not sure enough go to the structure: a check of the image each.
  std::vector<DoubtfulBit> bits;
  for (PlacedDoubt& doubt : doubts) {
    doubt.settled = doubt.bit.confidence >= kSettledConfidence ? Settled::kSure : Settled::kNot;
    if (doubt.settled == Settled::kNot) bits.push_back(doubt.bit);
  }
  const std::vector<bool> confirmed = ConfirmedByStructure(image, bits);
  std::size_t next = 0;
  for (PlacedDoubt& doubt : doubts) {
    if (doubt.settled == Settled::kNot && confirmed[next++]) doubt.settled = Settled::kByStructure;
  }
}

std::size_t UnsettledCount(std::span<const PlacedDoubt> doubts) {
  return static_cast<std::size_t>(
      std::ranges::count_if(doubts, [](const PlacedDoubt& doubt) { return doubt.settled == Settled::kNot; }));
}

std::optional<PlacedDoubt> FirstUnsettled(std::span<const PlacedDoubt> doubts) {
  std::optional<PlacedDoubt> first;
  for (const PlacedDoubt& doubt : doubts) {
    if (doubt.settled == Settled::kNot && (!first || doubt.position < first->position)) first = doubt;
  }
  return first;
}

namespace {

std::string DoubtLine(const PlacedDoubt& doubt, std::span<const std::uint8_t> read, std::span<const BitMend> mends) {
  const DoubtfulBit& bit = doubt.bit;
  const int value = BitValue(read[bit.offset], bit.bit);
  const auto mend =
      std::ranges::find_if(mends, [&bit](const BitMend& m) { return m.offset == bit.offset && m.bit == bit.bit; });
  char line[96];
  std::snprintf(line, sizeof line, "  %zu bit %d at %.2f s: read %d (%d %% sure), ", kImageBaseAddress + bit.offset,
                bit.bit, static_cast<double>(doubt.position) / kSampleRate, value,
                static_cast<int>(bit.confidence * 100));
  std::string change = "kept " + std::to_string(value);
  if (mend != mends.end() && mend->change == BitChange::kFlipped) change = "repaired to " + std::to_string(mend->to);
  if (mend != mends.end() && mend->change == BitChange::kLeftOut) change = "left out";
  if (mend != mends.end() && mend->change == BitChange::kPutIn) {
    change = "a " + std::to_string(mend->to) + " put in before it";
  }
  return line + change;
}

std::string PartHeading(const ImagePart* part) {
  if (part == nullptr) return "outside the lines, the display and the variables:";
  const std::string from = std::to_string(kImageBaseAddress + part->from);
  const std::string to = std::to_string(kImageBaseAddress + part->to - 1);
  return part->name + " (" + (part->to - part->from == 1 ? from : from + "-" + to) + "):";
}

}  // namespace

std::vector<std::string> DoubtLines(std::span<const PlacedDoubt> doubts, std::span<const std::uint8_t> read,
                                    std::span<const std::uint8_t> kept, std::span<const BitMend> mends) {
  const std::vector<ImagePart> parts = ImageParts(kept);
  auto part_of = [&parts](std::size_t offset) -> const ImagePart* {
    const auto part =
        std::ranges::find_if(parts, [offset](const ImagePart& p) { return offset >= p.from && offset < p.to; });
    return part == parts.end() ? nullptr : &*part;
  };
  constexpr std::pair<Settled, const char*> kSections[] = {
      {Settled::kNot, "Not confirmed by the structure: a wrong bit here would go unseen"},
      {Settled::kByStructure, "Confirmed by the structure: no other value passes the check"},
      {Settled::kSure, "Sure enough to stand as read"},
  };
  std::vector<std::string> lines;
  for (const auto& [settled, title] : kSections) {
    bool first = true;
    const ImagePart* heading = nullptr;
    for (const PlacedDoubt& doubt : doubts) {
      if (doubt.settled != settled) continue;
      const ImagePart* part = part_of(doubt.bit.offset);
      if (first || part != heading) {
        if (first) lines.emplace_back(std::string(title) + ":");
        lines.push_back(PartHeading(part));
        first = false;
        heading = part;
      }
      lines.push_back(DoubtLine(doubt, read, mends));
    }
  }
  return lines;
}

std::string Counted(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}
