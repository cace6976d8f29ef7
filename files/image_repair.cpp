#include "image_repair.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "tape_format.h"

// The search goes front to back, as the check's walk does. The walk stops at
// the first byte that breaks a rule, and the bytes after it have mostly not
// been read, so a mend of that failure is a doubtful bit at or before it (or
// in D_FILE, VARS and E_LINE, which steer the whole walk). A flip that lets
// the walk get further is a step on; one that does not is dropped. The walk
// may stop well after the wrong byte (a line's length one too many runs the
// walk into the next line), so every doubtful bit before the failure is
// tried, not just the nearest. In places the check reads ahead of the byte it
// names (a line without its NEWLINE is a fault only once a later line shows
// one; an array's length is named before its dimensions are read), so when
// nothing within reach takes the walk further, the doubts after it are tried.
//
// Level by level, one flip more at each: the first level with a combination
// that passes has the fewest flips, and of its combinations the least sum
// of confidences wins. Each level keeps the kBeamWidth combinations whose
// walk got furthest, so that many doubts cost checks in proportion to them.

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kBeamWidth = 64;
constexpr std::size_t kDFileOffset = 3;  // where a loader's system variables first leave the standard layout
constexpr std::size_t kELineOffset = 11;

bool Passes(const ImageCheck& check) {
  return check.verdict == ImageVerdict::kSound || check.verdict == ImageVerdict::kNotes;
}

// The first byte that the check's walk could not get past: a mend lies at
// or before it. Past the end of the image for one that passes.
std::size_t Reach(const ImageCheck& check) {
  switch (check.verdict) {
    case ImageVerdict::kSound:
    case ImageVerdict::kNotes:
      return std::numeric_limits<std::size_t>::max();
    case ImageVerdict::kDamaged:
      return check.offset;
    case ImageVerdict::kIncomplete:  // E_LINE asks for more bytes than the tape gave
      return check.offset < kBytesThroughELine ? 0 : kELineOffset;
    case ImageVerdict::kLoader:
      return kDFileOffset;
    case ImageVerdict::kEmpty:
    case ImageVerdict::kOtherMachine:
      return 0;
  }
  return 0;
}

struct Combination {
  std::vector<std::size_t> doubts;  // indices into the doubts in the image's order, rising
  double confidence = 0;            // their sum
  std::size_t reach = 0;
};

// Fewer flips first (the caller compares within a level), then the less
// confident, then the earlier bits, so that the choice never depends on the
// order in which the combinations were tried.
bool LessConfident(const Combination& a, const Combination& b) {
  if (a.confidence != b.confidence) return a.confidence < b.confidence;
  return a.doubts < b.doubts;
}

bool FurtherThen(const Combination& a, const Combination& b) {
  if (a.reach != b.reach) return a.reach > b.reach;
  return LessConfident(a, b);
}

void Flip(std::vector<std::uint8_t>& image, const DoubtfulBit& doubt) {
  image[doubt.offset] ^= static_cast<std::uint8_t>(1 << doubt.bit);
}

}  // namespace

ImageRepair RepairImage(Bytes image, std::span<const DoubtfulBit> doubts, int budget) {
  ImageRepair repair{RepairOutcome::kAsRead, {image.begin(), image.end()}, {}, CheckImage(image), 1};
  if (repair.check.verdict != ImageVerdict::kDamaged && repair.check.verdict != ImageVerdict::kIncomplete) {
    return repair;
  }
  repair.outcome = RepairOutcome::kNotRepaired;

  // A doubt past the image's end (a tape cut short) has no byte to flip.
  std::vector<DoubtfulBit> ordered;
  for (const DoubtfulBit& doubt : doubts) {
    if (doubt.offset < image.size()) ordered.push_back(doubt);
  }
  std::sort(ordered.begin(), ordered.end(), [](const DoubtfulBit& a, const DoubtfulBit& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.bit > b.bit;
  });

  std::vector<std::uint8_t> trial = repair.image;
  std::vector<Combination> level = {{{}, 0, Reach(repair.check)}};
  std::set<std::vector<std::size_t>> tried;
  std::optional<Combination> best;
  ImageCheck best_check;
  bool spent = false;
  while (!level.empty() && !best && !spent) {
    std::vector<Combination> next;
    for (const Combination& combination : level) {
      if (spent) break;
      // A 2-byte value is named by its first byte, hence the byte after the reach.
      const std::size_t window = std::max<std::size_t>(combination.reach + 1, kBytesThroughELine - 1);
      const std::size_t within = static_cast<std::size_t>(
          std::partition_point(ordered.begin(), ordered.end(),
                               [window](const DoubtfulBit& doubt) { return doubt.offset <= window; }) -
          ordered.begin());
      bool further = false;
      for (std::size_t i = 0; i < ordered.size() && !spent; ++i) {
        // Past the window only when nothing within it took the walk further.
        if (i == within && further) break;
        if (std::binary_search(combination.doubts.begin(), combination.doubts.end(), i)) continue;
        Combination grown = combination;
        grown.doubts.insert(std::upper_bound(grown.doubts.begin(), grown.doubts.end(), i), i);
        if (!tried.insert(grown.doubts).second) continue;
        if (repair.checks >= budget) {
          spent = true;
          break;
        }
        grown.confidence += ordered[i].confidence;
        for (std::size_t d : grown.doubts) Flip(trial, ordered[d]);
        ImageCheck check = CheckImage(trial);
        for (std::size_t d : grown.doubts) Flip(trial, ordered[d]);
        ++repair.checks;
        grown.reach = Reach(check);
        further = further || Passes(check) || grown.reach > combination.reach;
        if (Passes(check)) {
          if (!best || LessConfident(grown, *best)) {
            best = grown;
            best_check = std::move(check);
          }
        } else if (grown.reach > combination.reach) {
          next.push_back(std::move(grown));
        }
      }
    }
    std::sort(next.begin(), next.end(), FurtherThen);
    if (next.size() > kBeamWidth) next.resize(kBeamWidth);
    level = std::move(next);
  }
  if (!best) return repair;

  repair.outcome = RepairOutcome::kRepaired;
  repair.check = std::move(best_check);
  for (std::size_t d : best->doubts) {
    const DoubtfulBit& doubt = ordered[d];
    const int from = repair.image[doubt.offset] >> doubt.bit & 1;
    Flip(repair.image, doubt);
    repair.flips.push_back({doubt.offset, doubt.bit, from, from ^ 1});
  }
  return repair;
}
