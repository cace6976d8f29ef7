#include "image_repair.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "p_image.h"

// The search goes front to back, as the check's walk does. The walk stops at
// the first byte that breaks a rule, and the bytes after it have mostly not
// been read, so a mend of that failure is a doubtful bit at or before it (or
// in D_FILE, VARS and E_LINE, which steer the whole walk). A change that lets
// the walk get further is a step on; one that does not is dropped. The walk
// may stop well after the wrong byte (a line's length one too many runs the
// walk into the next line), so every doubtful bit before the failure is
// tried, not just the nearest. In places the check reads ahead of the byte it
// names (a line without its NEWLINE is a fault only once a later line shows
// one; an array's length is named before its dimensions are read), so when
// nothing within reach takes the walk further, the doubts after it are tried.
//
// Level by level, one change more at each: the first level with a
// combination that passes has the fewest changes, and of its combinations the
// least sum of confidences wins. Each level keeps the kBeamWidth combinations whose
// walk got furthest, so that many doubts cost checks in proportion to them.

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kBeamWidth = 64;
constexpr std::size_t kDFileOffset = 3;  // where a loader's system variables first leave the standard layout
// The check's walk went through the whole image: a loader's or another
// machine's is not walked, and is no repair's proof.
bool WalkedThrough(const ImageCheck& check) {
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

// One value of a doubt other than the one read: for a flip the bit flipped;
// for a slip the bit left out, a 0 put in before it or a 1.
struct Choice {
  std::size_t doubt = 0;  // into the doubts in the image's order
  int alternative = 0;
  auto operator<=>(const Choice&) const = default;
};

constexpr int kLeftOut = 0, kPutInOne = 2;  // and 1, a 0 put in

struct Combination {
  std::vector<Choice> choices;  // by rising doubt
  double confidence = 0;        // the sum of their doubts' confidences
  std::size_t reach = 0;
};

// Fewer changes first (the caller compares within a level), then the less
// confident, then the earlier bits, so that the choice never depends on the
// order in which the combinations were tried.
bool LessConfident(const Combination& a, const Combination& b) {
  if (a.confidence != b.confidence) return a.confidence < b.confidence;
  return a.choices < b.choices;
}

// Of the combinations that pass, the one whose walk keeps the rules
// furthest goes first, then the one with the fewest notes: a wrong mend can
// shift a stretch of lines by a bit or move VARS, and the check reads what
// it leaves as a program's own machine code or data, with a note.
bool BetterMend(const Combination& a, const ImageCheck& a_check, const Combination& b, const ImageCheck& b_check) {
  if (a_check.offset != b_check.offset) return a_check.offset > b_check.offset;
  if (a_check.notes.size() != b_check.notes.size()) return a_check.notes.size() < b_check.notes.size();
  return LessConfident(a, b);
}

bool FurtherThen(const Combination& a, const Combination& b) {
  if (a.reach != b.reach) return a.reach > b.reach;
  return LessConfident(a, b);
}

// A bit's place in the image, counted as the tape sends them: each byte's bit 7 first.
std::size_t PositionOf(const DoubtfulBit& doubt) { return doubt.offset * 8 + static_cast<std::size_t>(7 - doubt.bit); }

// The image as read with the choices made, into `edited` (of the image's size).
void Edit(Bytes read, std::span<const DoubtfulBit> doubts, const std::vector<Choice>& choices,
          std::vector<std::uint8_t>& edited) {
  std::copy(read.begin(), read.end(), edited.begin());
  auto choice = choices.begin();
  for (; choice != choices.end() && !doubts[choice->doubt].slip; ++choice) {
    edited[doubts[choice->doubt].offset] ^= static_cast<std::uint8_t>(1 << doubts[choice->doubt].bit);
  }
  if (choice == choices.end()) return;
  // From the first slip on, bit by bit: every later bit moves.
  const std::size_t bits = read.size() * 8;
  std::size_t out = PositionOf(doubts[choice->doubt]);
  auto put = [&](int value) {
    if (out == bits) return;
    const auto mask = static_cast<std::uint8_t>(1 << (7 - out % 8));
    edited[out / 8] = static_cast<std::uint8_t>(value ? edited[out / 8] | mask : edited[out / 8] & ~mask);
    ++out;
  };
  for (std::size_t in = out; in < bits && out < bits; ++in) {
    const int value = read[in / 8] >> (7 - in % 8) & 1;
    if (choice == choices.end() || PositionOf(doubts[choice->doubt]) != in) {
      put(value);
      continue;
    }
    if (!doubts[choice->doubt].slip) {
      put(value ^ 1);
    } else if (choice->alternative != kLeftOut) {
      put(choice->alternative == kPutInOne);
      put(value);
    }
    ++choice;
  }
  while (out < bits) put(0);
}

BitMend MendOf(Bytes read, const DoubtfulBit& doubt, int alternative) {
  const int value = read[doubt.offset] >> doubt.bit & 1;
  if (!doubt.slip) return {doubt.offset, doubt.bit, BitChange::kFlipped, value, value ^ 1};
  if (alternative == kLeftOut) return {doubt.offset, doubt.bit, BitChange::kLeftOut, value, -1};
  return {doubt.offset, doubt.bit, BitChange::kPutIn, -1, alternative == kPutInOne};
}

// The doubts that have a byte to change (a tape cut short has none past its
// end), in the image's order.
std::vector<DoubtfulBit> InImageOrder(Bytes image, std::span<const DoubtfulBit> doubts) {
  std::vector<DoubtfulBit> ordered;
  for (const DoubtfulBit& doubt : doubts) {
    if (doubt.offset < image.size()) ordered.push_back(doubt);
  }
  std::sort(ordered.begin(), ordered.end(), [](const DoubtfulBit& a, const DoubtfulBit& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.bit > b.bit;
  });
  return ordered;
}

void TakeMends(Bytes image, std::span<const DoubtfulBit> ordered, const Combination& best, ImageCheck check,
               ImageRepair& repair) {
  repair.outcome = RepairOutcome::kRepaired;
  repair.check = std::move(check);
  Edit(image, ordered, best.choices, repair.image);
  for (const Choice& choice : best.choices) {
    repair.mends.push_back(MendOf(image, ordered[choice.doubt], choice.alternative));
  }
}

// An image that passes with notes may be a tool's save, or a wrong bit that
// the check reads as one (a line's NEWLINE misread: "no line ends in 0x76").
// Of the doubts' other values one at a time, the least confident that makes
// it sound is taken; with none, it stands as read.
void TowardsSound(Bytes image, std::span<const DoubtfulBit> doubts, int budget, ImageRepair& repair) {
  const std::vector<DoubtfulBit> ordered = InImageOrder(image, doubts);
  std::vector<std::uint8_t> trial(image.size());
  std::optional<Combination> best;
  ImageCheck best_check;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (int alternative = 0; alternative < (ordered[i].slip ? 3 : 1); ++alternative) {
      if (repair.checks >= budget) break;
      const Combination one{{{i, alternative}}, ordered[i].confidence, 0};
      Edit(image, ordered, one.choices, trial);
      ImageCheck check = CheckImage(trial);
      ++repair.checks;
      if (check.verdict == ImageVerdict::kSound && (!best || LessConfident(one, *best))) {
        best = one;
        best_check = std::move(check);
      }
    }
  }
  if (best) TakeMends(image, ordered, *best, std::move(best_check), repair);
}

}  // namespace

std::vector<bool> ConfirmedByStructure(Bytes image, std::span<const DoubtfulBit> doubts) {
  std::vector<bool> confirmed(doubts.size(), false);
  const ImageCheck kept = CheckImage(image);
  if (!WalkedThrough(kept)) return confirmed;
  std::vector<std::uint8_t> trial(image.size());
  for (std::size_t i = 0; i < doubts.size(); ++i) {
    // Past where the walk left the rules, the bytes were not read as structure.
    if (doubts[i].offset >= std::min(image.size(), kept.offset)) continue;
    // A slip's burst may also have been the one bit, of the other value.
    DoubtfulBit flip = doubts[i];
    flip.slip = false;
    Edit(image, std::span(&flip, 1), {{0, 0}}, trial);
    bool fails = CheckFailed(CheckImage(trial));
    for (int alternative = 0; alternative < (doubts[i].slip ? 3 : 0) && fails; ++alternative) {
      Edit(image, doubts.subspan(i, 1), {{0, alternative}}, trial);
      fails = CheckFailed(CheckImage(trial));
    }
    confirmed[i] = fails;
  }
  return confirmed;
}

ImageRepair RepairImage(Bytes image, std::span<const DoubtfulBit> doubts, int budget) {
  ImageRepair repair{RepairOutcome::kAsRead, {image.begin(), image.end()}, {}, CheckImage(image), 1};
  if (repair.check.verdict == ImageVerdict::kNotes) TowardsSound(image, doubts, budget, repair);
  if (repair.check.verdict != ImageVerdict::kDamaged && repair.check.verdict != ImageVerdict::kIncomplete) {
    return repair;
  }
  repair.outcome = RepairOutcome::kNotRepaired;
  const std::vector<DoubtfulBit> ordered = InImageOrder(image, doubts);

  std::vector<std::uint8_t> trial(image.size());
  std::vector<Combination> level = {{{}, 0, Reach(repair.check)}};
  std::set<std::vector<Choice>> tried;
  std::optional<Combination> best;
  ImageCheck best_check;
  bool spent = false;
  while (!level.empty() && !best && !spent) {
    std::vector<Combination> next;
    for (const Combination& combination : level) {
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
        if (std::any_of(combination.choices.begin(), combination.choices.end(),
                        [i](const Choice& choice) { return choice.doubt == i; })) {
          continue;
        }
        for (int alternative = 0; alternative < (ordered[i].slip ? 3 : 1) && !spent; ++alternative) {
          Combination grown = combination;
          const Choice choice = {i, alternative};
          grown.choices.insert(std::upper_bound(grown.choices.begin(), grown.choices.end(), choice), choice);
          if (!tried.insert(grown.choices).second) continue;
          if (repair.checks >= budget) {
            spent = true;
            break;
          }
          grown.confidence += ordered[i].confidence;
          Edit(image, ordered, grown.choices, trial);
          ImageCheck check = CheckImage(trial);
          ++repair.checks;
          grown.reach = Reach(check);
          further = further || WalkedThrough(check) || grown.reach > combination.reach;
          if (WalkedThrough(check)) {
            if (!best || BetterMend(grown, check, *best, best_check)) {
              best = grown;
              best_check = std::move(check);
            }
          } else if (grown.reach > combination.reach) {
            next.push_back(std::move(grown));
          }
        }
      }
    }
    std::sort(next.begin(), next.end(), FurtherThen);
    if (next.size() > kBeamWidth) next.resize(kBeamWidth);
    level = std::move(next);
  }
  if (best) TakeMends(image, ordered, *best, std::move(best_check), repair);
  return repair;
}
