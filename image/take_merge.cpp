#include "take_merge.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "image_repair.h"
#include "p_image.h"
#include "tape_format.h"

// One take, the centre, is the frame: each other take is aligned to it by
// the cheapest edit of its bits (a bit the same, a bit flipped, or a bit one
// of the two lacks), and the alignments become columns, one entry per take:
// a centre bit with what each take has there, or a bit that some take has
// between two centre bits and the centre lacks. The columns are voted on
// one by one into the image.

namespace {

// A take's bits, one a byte, each byte's bit 7 first as the tape sent them.
using Bits = std::span<const std::uint8_t>;

std::vector<std::uint8_t> BitsOf(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> bits;
  bits.reserve(bytes.size() * kBitsPerByte);
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) bits.push_back(static_cast<std::uint8_t>(byte >> bit & 1));
  }
  return bits;
}

// A slip moves the rest of its take, so it costs more than a flipped bit:
// a few bits apart are flips, a run of them that a move by one bit puts
// right is a slip. The band is how far one take may run ahead of or behind
// the centre, the slips' sum. Within it only the cells that cost no more
// than the row's cheapest and a few slips are worked on (an alignment
// dearer than that by so much does not come back), some seven a row.
constexpr int kFlipCost = 1;
constexpr int kSlipCost = 4;
constexpr int kDrop = 3 * kSlipCost;
constexpr int kBand = 16;
constexpr int kCells = 2 * kBand + 1;
static_assert(kCells <= 64, "a row's steps are 64-bit masks");

enum class Step : std::uint8_t { kBoth, kCentreOnly, kTakeOnly };

struct Alignment {
  int cost = 0;
  std::vector<Step> steps;  // in the tape's order; none when only the cost was asked for
};

// The cheapest alignment of a take to the centre, from both their first
// bits to where either ends; the rest of the other costs nothing (a take
// cut short, or one read on past the program). Row i holds the centre's
// first i bits against the take's first k = i + d - kBand, cell d at
// [d + 1] between two cells never worked on. Of steps that cost the same, a
// bit in both first, so that a slip goes to the start of a run of like
// bits, where every take aligned puts it.
Alignment Align(Bits centre, Bits take, bool with_steps) {
  const std::size_t n = centre.size(), m = take.size();
  constexpr int kNone = std::numeric_limits<int>::max() / 2;
  std::array<int, kCells + 2> above{}, row{};
  row.fill(kNone);
  // Each row's cells whose step is kBoth, then kCentreOnly; the rest kTakeOnly.
  std::vector<std::array<std::uint64_t, 2>> moves(with_steps ? n + 1 : 0);
  int best = kNone;
  std::size_t end_i = 0, end_k = 0;
  // The cells worked on, within the band and the take: at first its bits that as few slips put in.
  int low = kBand, high = kBand + static_cast<int>(std::min<std::size_t>(kDrop / kSlipCost, m));
  for (std::size_t i = 0; i <= n && low <= high; ++i) {
    above = row;
    row.fill(kNone);
    std::array<std::uint64_t, 2> move{};
    for (int d = low; d <= high; ++d) {
      const std::size_t k = i + static_cast<std::size_t>(d) - kBand;
      int cost = i == 0 && k == 0 ? 0 : kNone;
      int step = 0;
      if (i > 0) {
        cost = above[d + 1] + (k > 0 && centre[i - 1] != take[k - 1] ? kFlipCost : 0);
        if (above[d + 2] + kSlipCost < cost) {
          cost = above[d + 2] + kSlipCost;
          step = 1;
        }
      }
      if (row[d] + kSlipCost < cost) {
        cost = row[d] + kSlipCost;
        step = 2;
      }
      row[d + 1] = cost;
      if (step < 2) move[static_cast<std::size_t>(step)] |= std::uint64_t{1} << d;
    }
    if (with_steps) moves[i] = move;
    int cheapest = kNone;
    for (int d = low; d <= high; ++d) {
      const std::size_t k = i + static_cast<std::size_t>(d) - kBand;
      cheapest = std::min(cheapest, row[d + 1]);
      if ((i == n || k == m) && row[d + 1] < best) {
        best = row[d + 1];
        end_i = i;
        end_k = k;
      }
    }
    while (row[low + 1] > cheapest + kDrop) ++low;
    while (row[high + 1] > cheapest + kDrop) --high;
    // The next row reaches a cell further each way, within the band and the take.
    const auto next = static_cast<std::ptrdiff_t>(i + 1);
    low = static_cast<int>(std::max<std::ptrdiff_t>({low - 1, kBand - next, 0}));
    high = static_cast<int>(
        std::min<std::ptrdiff_t>({high + 1, kCells - 1, static_cast<std::ptrdiff_t>(m) + kBand - next}));
  }
  Alignment alignment{best, {}};
  if (!with_steps) return alignment;
  // Back from the end; the take's bits past the centre's end come last.
  std::vector<Step>& steps = alignment.steps;
  steps.assign(m - end_k, Step::kTakeOnly);
  for (std::size_t i = end_i, k = end_k; i > 0 || k > 0;) {
    const std::uint64_t cell = std::uint64_t{1} << (k + kBand - i);
    if ((moves[i][0] & cell) != 0) {
      steps.push_back(Step::kBoth);
      --i;
      --k;
    } else if ((moves[i][1] & cell) != 0) {
      steps.push_back(Step::kCentreOnly);
      --i;
    } else {
      steps.push_back(Step::kTakeOnly);
      --k;
    }
  }
  std::reverse(steps.begin(), steps.end());
  return alignment;
}

// The take that the others match with the fewest changes, each bit that
// another has past its end a change: a take cut short or one of garbage
// makes no frame for the rest. Of two takes the changes are the same both
// ways, so the longer is the centre.
std::size_t Centre(std::span<const std::vector<std::uint8_t>> takes) {  // their bits
  std::vector<std::size_t> changes(takes.size(), 0);
  for (std::size_t a = 0; a < takes.size(); ++a) {
    for (std::size_t b = a + 1; b < takes.size(); ++b) {
      const auto cost = static_cast<std::size_t>(takes.size() > 2 ? Align(takes[a], takes[b], false).cost : 0);
      changes[a] += cost + takes[b].size() - std::min(takes[a].size(), takes[b].size());
      changes[b] += cost + takes[a].size() - std::min(takes[a].size(), takes[b].size());
    }
  }
  return static_cast<std::size_t>(std::ranges::min_element(changes) - changes.begin());
}

// A column's entry for one take: its bit, 0 or 1; none, where it lacks a
// bit that another take has; or past its end.
constexpr std::uint8_t kNoBit = 2, kPastEnd = 3;

// The columns one after another, each an entry for every take in the takes' order.
std::vector<std::uint8_t> Columns(std::span<const std::vector<std::uint8_t>> takes, std::size_t centre) {  // their bits
  const std::size_t count = takes.size(), n = takes[centre].size();
  std::vector<Alignment> alignments(count);
  for (std::size_t j = 0; j < count; ++j) {
    if (j != centre) alignments[j] = Align(takes[centre], takes[j], true);
  }
  std::vector<std::size_t> step(count, 0), bit(count, 0);
  std::vector<std::uint8_t> columns, column(count);
  auto ended = [&](std::size_t j) { return step[j] == alignments[j].steps.size(); };
  auto read = [&](std::size_t j) {
    ++step[j];
    return takes[j][bit[j]++];
  };
  for (std::size_t i = 0; i <= n; ++i) {
    // The bits that takes have before centre bit i (past the centre's last, at n) and the centre lacks.
    for (bool put_in = true; put_in;) {
      put_in = false;
      for (std::size_t j = 0; j < count; ++j) {
        if (j == centre) {
          column[j] = i < n ? kNoBit : kPastEnd;
        } else if (ended(j)) {
          column[j] = kPastEnd;
        } else if (alignments[j].steps[step[j]] != Step::kTakeOnly) {
          column[j] = kNoBit;
        } else {
          column[j] = read(j);
          put_in = true;
        }
      }
      if (put_in) columns.insert(columns.end(), column.begin(), column.end());
    }
    if (i == n) break;
    for (std::size_t j = 0; j < count; ++j) {
      if (j == centre) {
        column[j] = takes[centre][i];
      } else if (ended(j)) {
        column[j] = kPastEnd;
      } else if (alignments[j].steps[step[j]] == Step::kBoth) {
        column[j] = read(j);
      } else {
        column[j] = kNoBit;
        ++step[j];
      }
    }
    columns.insert(columns.end(), column.begin(), column.end());
  }
  return columns;
}

constexpr std::size_t kMostSlipDoubts = 8;

// One start: each column voted into the image's next bit, or left out.
struct Start {
  std::vector<std::uint8_t> image;
  std::vector<DoubtfulBit> doubts;
  std::size_t bytes_differed = 0;
  // Columns in which some takes have a bit and some lack it, by a majority and by the tie's rule.
  std::size_t slips_voted = 0, slips_tied = 0;
};

// A column goes to the majority of the takes that reach it, whether a bit
// is there and then its value; a tie to take `own`'s entry, or the first
// take's that reaches the column when own's has ended. The image is `size`
// bytes, any bit past the columns 0.
// A bit's place in its take, counted as the tape sends them: each byte's bit 7 first.
std::size_t BitPlace(std::size_t offset, int bit) { return offset * kBitsPerByte + static_cast<std::size_t>(7 - bit); }

// Each take's doubts as the places of their bits in it, in order, with the
// confidence of its read; none for a take without.
using DoubtPlaces = std::vector<std::vector<std::pair<std::size_t, double>>>;
DoubtPlaces PlacesOf(std::span<const std::vector<DoubtfulBit>> take_doubts, std::size_t count) {
  DoubtPlaces places(count);
  for (std::size_t t = 0; t < count && t < take_doubts.size(); ++t) {
    for (const DoubtfulBit& doubt : take_doubts[t]) {
      places[t].emplace_back(BitPlace(doubt.offset, doubt.bit), doubt.confidence);
    }
    std::ranges::sort(places[t]);
  }
  return places;
}

Start Vote(const std::vector<std::uint8_t>& columns, std::size_t count, std::size_t own, std::size_t size,
           const DoubtPlaces& doubted) {
  Start start;
  // A take's next bit, and the next of its doubts not yet passed.
  std::vector<std::size_t> next_bit(count, 0), next_doubt(count, 0);
  // A take's say in a column: 1, or the confidence of its own read where it doubted that bit.
  const auto weight = [&](std::size_t t) {
    const std::vector<std::pair<std::size_t, double>>& own_doubts = doubted[t];
    while (next_doubt[t] < own_doubts.size() && own_doubts[next_doubt[t]].first < next_bit[t]) ++next_doubt[t];
    const bool doubt_here = next_doubt[t] < own_doubts.size() && own_doubts[next_doubt[t]].first == next_bit[t];
    return doubt_here ? own_doubts[next_doubt[t]].second : 1.0;
  };
  start.image.assign(size, 0);
  const std::size_t bits = size * kBitsPerByte;
  std::size_t out = 0;  // the image's next bit
  std::optional<std::size_t> differed;
  // A bit that a column lacked by a tie: the doubt of the next bit, that one may go before it.
  bool lacked = false;
  for (std::size_t at = 0; at < columns.size() && out < bits; at += count) {
    const std::span<const std::uint8_t> entries(columns.data() + at, count);
    const auto has = [&entries](auto which) { return *std::ranges::find_if(entries, which); };
    std::size_t readers = 0, ones = 0, zeros = 0;
    double one_weight = 0, zero_weight = 0;
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint8_t entry = entries[t];
      readers += entry != kPastEnd ? 1 : 0;
      ones += entry == 1 ? 1 : 0;
      zeros += entry == 0 ? 1 : 0;
      if (entry > 1) continue;
      (entry == 1 ? one_weight : zero_weight) += weight(t);
      ++next_bit[t];
    }
    const std::size_t read = ones + zeros;
    const std::uint8_t tie =
        entries[own] != kPastEnd ? entries[own] : has([](std::uint8_t entry) { return entry != kPastEnd; });
    const bool kept = 2 * read == readers ? tie != kNoBit : 2 * read > readers;
    const bool slipped = read > 0 && read < readers;
    if ((slipped || (ones > 0 && zeros > 0)) && differed != out / kBitsPerByte) {
      differed = out / kBitsPerByte;
      ++start.bytes_differed;
    }
    // A slip is a doubt only at a tie (below, a few of them).
    const bool tied = slipped && 2 * read == readers;
    if (slipped) ++(tied ? start.slips_tied : start.slips_voted);
    if (!kept) {
      lacked = lacked || tied;
      continue;
    }
    // The takes' say decides, so that of two the one that did not doubt its bit wins.
    const int value = one_weight != zero_weight ? (one_weight > zero_weight ? 1 : 0)
                      : tie != kNoBit ? tie
                                      : has([](std::uint8_t entry) { return entry < kNoBit; });
    if (value != 0) start.image[out / kBitsPerByte] |= static_cast<std::uint8_t>(1 << (7 - out % kBitsPerByte));
    DoubtfulBit doubt{out / kBitsPerByte, static_cast<int>(7 - out % kBitsPerByte), 0, false};
    if (ones > 0 && zeros > 0) {
      doubt.confidence = (value != 0 ? one_weight : zero_weight) / (one_weight + zero_weight);
    } else if (tied || lacked) {
      doubt.confidence = 0.5;
      doubt.slip = true;
    }
    if (doubt.confidence > 0) start.doubts.push_back(doubt);
    lacked = false;
    ++out;
  }
  // Each try of a slip's doubt costs the repair a pass over the rest of the
  // image: more ties on a bit being there than a few slips give are a take
  // of garbage, left to the tie's rule.
  if (start.slips_tied > kMostSlipDoubts) std::erase_if(start.doubts, [](const DoubtfulBit& doubt) { return doubt.slip; });
  return start;
}

// The bytes the image's E_LINE asks for, as the decoder counts them, when
// fewer than it has: a take whose E_LINE was misread read on past the end.
std::size_t SizeFromELine(std::span<const std::uint8_t> image) {
  const std::optional<std::uint16_t> e_line = ELineOf(image);
  const std::optional<std::uint16_t> size = e_line ? ImageSizeFromELine(*e_line) : std::nullopt;
  return size ? std::min<std::size_t>(image.size(), *size) : image.size();
}

// Sound before sound with notes (a tool's save, or a wrong bit that the
// check reads as one), before an image that fails.
int Rank(const ImageCheck& check) {
  if (CheckFailed(check)) return 2;
  return check.verdict == ImageVerdict::kNotes ? 1 : 0;
}

// Where a bit of the start is in the repaired image: each slip mended before it moved it.
std::size_t MendedPosition(const DoubtfulBit& doubt, std::span<const BitMend> mends) {
  std::size_t position = BitPlace(doubt.offset, doubt.bit);
  for (const BitMend& mend : mends) {
    if (BitPlace(mend.offset, mend.bit) > position) break;
    if (mend.change == BitChange::kPutIn) ++position;
    if (mend.change == BitChange::kLeftOut) --position;
  }
  return position;
}

}  // namespace

MergedTakes MergeTakes(std::span<const std::vector<std::uint8_t>> takes,
                       std::span<const std::vector<DoubtfulBit>> take_doubts) {
  if (takes.empty()) return {};
  std::size_t longest = 0;
  for (const auto& take : takes) longest = std::max(longest, take.size());
  std::vector<std::vector<std::uint8_t>> bits;
  for (const auto& take : takes) bits.push_back(BitsOf(take));
  const std::vector<std::uint8_t> columns = Columns(bits, Centre(bits));
  const DoubtPlaces doubted = PlacesOf(take_doubts, takes.size());
  MergedTakes merged;
  std::vector<DoubtfulBit> doubts;  // the chosen start's, and its repair's mends
  std::vector<BitMend> mends;
  std::vector<std::vector<std::uint8_t>> tried;
  for (std::size_t k = 0; k < takes.size(); ++k) {
    Start start = Vote(columns, takes.size(), k, longest, doubted);
    if (std::ranges::find(tried, start.image) != tried.end()) continue;
    tried.push_back(start.image);
    MergedTakes candidate;
    candidate.bytes_differed = start.bytes_differed;
    candidate.image = std::move(start.image);
    std::vector<BitMend> candidate_mends;
    if (!start.doubts.empty()) {
      ImageRepair repair = RepairImage(candidate.image, start.doubts);
      candidate.image = std::move(repair.image);
      candidate_mends = std::move(repair.mends);
      candidate.bits_repaired = static_cast<std::size_t>(std::ranges::count_if(
          candidate_mends, [](const BitMend& mend) { return mend.change == BitChange::kFlipped; }));
    }
    candidate.image.resize(SizeFromELine(candidate.image));
    candidate.check = CheckImage(candidate.image);
    // A tie on whether a bit is there is the check's to settle.
    candidate.slips_mended = start.slips_voted + (!CheckFailed(candidate.check) ? start.slips_tied : 0);
    if (k == 0 || Rank(candidate.check) < Rank(merged.check)) {
      merged = std::move(candidate);
      doubts = std::move(start.doubts);
      mends = std::move(candidate_mends);
    }
  }
  if (CheckFailed(merged.check)) return merged;
  for (const DoubtfulBit& doubt : doubts) {
    if (doubt.slip || doubt.confidence > 0.5) continue;
    const std::size_t position = MendedPosition(doubt, mends);
    if (position / kBitsPerByte >= merged.image.size()) continue;
    std::vector<std::uint8_t> other = merged.image;
    other[position / kBitsPerByte] ^= static_cast<std::uint8_t>(1 << (7 - position % kBitsPerByte));
    if (CheckImage(other).verdict == merged.check.verdict) ++merged.bits_unsettled;
  }
  return merged;
}
