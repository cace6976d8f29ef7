#include "levels.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "code_paths.h"
#include "test_support.h"

namespace {

Bytes Low(std::size_t count) { return Samples(count, 128); }
Bytes High(std::size_t count) { return Samples(count, 220); }

const CodePath kPaths[] = {CodePath::kPortable, CodePath::kSse2, CodePath::kAvx2};

std::string Name(CodePath path) {
  return path == CodePath::kPortable ? "portable" : path == CodePath::kSse2 ? "SSE2" : "AVX2";
}

constexpr std::uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5;

// The maps of samples made by one path, every word set beforehand to kUntouched.
std::unique_ptr<LevelMaps> Maps(CodePath path, const Bytes& samples, std::uint8_t threshold) {
  auto maps = std::make_unique<LevelMaps>();
  for (std::uint64_t* map : {maps->high, maps->rises, maps->gaps}) std::fill(map, map + LevelMaps::kWords, kUntouched);
  UseCodePath(path);
  MakeLevelMaps(samples.data(), samples.size(), threshold, *maps);
  UseCodePath(BestCodePath());
  return maps;
}

std::vector<std::uint64_t> Words(const std::uint64_t* map, std::size_t count) { return {map, map + count}; }

TEST(LevelMaps, MarkHighSamplesPulsesAndGapsOfSixteenLowSamplesAfterAHighOne) {
  struct Case {
    const char* what;
    Bytes samples;
    std::uint8_t threshold;
    std::vector<std::uint64_t> high, rises, gaps;
  };
  const Case cases[] = {
      {"the threshold is high", {159, 160, 161, 0, 255}, 160, {0x16}, {0x12}, {0}},
      {"threshold 0: all high", {0, 1, 128, 255}, 0, {0xF}, {0}, {0}},
      {"threshold 255", {254, 255, 0, 255}, 255, {0xA}, {0xA}, {0}},
      {"sixteen low samples are a gap, fifteen are not", Join({High(1), Low(16), High(2), Low(15)}), 160,
       {0x60001}, {0x20000}, {0x2}},
      {"a high sample alone after a gap closes it and starts no pulse; two start one",
       Join({High(1), Low(16), High(1), Low(16), High(2), Low(1)}), 160, {0xC00020001}, {0x400000000}, {0x40002}},
      {"the gap a high sample closes lies in the word before", Join({Low(47), High(1), Low(16), High(1), Low(20)}),
       160, {std::uint64_t{1} << 47, 1}, {std::uint64_t{1} << 47, 0}, {std::uint64_t{1} << 48 | 1, 2}},
      {"a gap must end inside the samples", Join({High(1), Low(15)}), 160, {1}, {0}, {0}},
      {"a gap starts after a high sample, the first one after one before the samples", Low(20), 160, {0}, {0},
       {1}},
      {"fifteen samples: no gap", Low(15), 160, {0}, {0}, {0}},
      {"a word of high samples rises nowhere", High(64), 160, {~std::uint64_t{0}}, {0}, {0}},
      {"a pulse across two words", Join({Low(63), High(2), Low(65)}), 160, {std::uint64_t{1} << 63, 1, 0},
       {std::uint64_t{1} << 63, 0, 0}, {1, 2, 0}},
  };
  for (CodePath path : kPaths) {
    if (!CodePathAvailable(path)) continue;
    for (const Case& c : cases) {
      auto maps = Maps(path, c.samples, c.threshold);
      std::size_t words = c.high.size();
      std::string what = Name(path) + ": " + c.what;
      EXPECT_EQ(Words(maps->high, words), c.high) << what;
      EXPECT_EQ(Words(maps->rises, words), c.rises) << what;
      EXPECT_EQ(Words(maps->gaps, words), c.gaps) << what;
      EXPECT_EQ(maps->high[words], 0u) << what << ": the high word after the last";
      for (const std::uint64_t* map : {maps->rises, maps->gaps}) {
        EXPECT_EQ(map[words], kUntouched) << what << ": the word after the last";
      }
    }
  }
}

TEST(LevelMaps, AlternatingSamplesRiseEverySecondOne) {
  Bytes samples;
  for (int i = 0; i < 64; ++i) samples.push_back(i % 2 == 0 ? 220 : 128);
  for (CodePath path : kPaths) {
    if (!CodePathAvailable(path)) continue;
    auto maps = Maps(path, samples, 160);
    EXPECT_EQ(maps->high[0], 0x5555555555555555u) << Name(path);
    EXPECT_EQ(maps->rises[0], 0x5555555555555554u) << Name(path);
    EXPECT_EQ(maps->gaps[0], 0u) << Name(path);
  }
}

// Every vector path against the portable one, over every length up to a few
// vectors and at the largest ones, the samples in runs around a gap's length.
TEST(LevelMaps, EveryPathMakesThePortableMaps) {
  std::mt19937 random(22050);
  Bytes samples;
  while (samples.size() < kMaxLevelSamples) {
    auto value = static_cast<std::uint8_t>(random() % 2 ? 159 + random() % 3 : random() % 2 ? 126 + random() % 4 : random() % 256);
    Bytes run = Samples(1 + random() % 20, value);
    samples.insert(samples.end(), run.begin(), run.end());
  }
  samples.resize(kMaxLevelSamples);
  std::vector<std::size_t> counts;
  for (std::size_t count = 0; count <= 300; ++count) counts.push_back(count);
  for (std::size_t count = kMaxLevelSamples - 300; count <= kMaxLevelSamples; ++count) counts.push_back(count);
  for (CodePath path : {CodePath::kSse2, CodePath::kAvx2}) {
    if (!CodePathAvailable(path)) continue;
    for (std::size_t count : counts) {
      // The thresholds about 128, where the vector code changes its way.
      auto threshold = static_cast<std::uint8_t>(std::array{160, 0, 1, 127, 128, 129, 255}[count % 7]);
      Bytes part(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
      auto expected = Maps(CodePath::kPortable, part, threshold);
      auto actual = Maps(path, part, threshold);
      std::size_t words = (count + 63) / 64 + 1;
      std::string what = Name(path) + ", " + std::to_string(count) + " samples, threshold " + std::to_string(threshold);
      ASSERT_EQ(Words(actual->high, words), Words(expected->high, words)) << what;
      ASSERT_EQ(Words(actual->rises, words), Words(expected->rises, words)) << what;
      ASSERT_EQ(Words(actual->gaps, words), Words(expected->gaps, words)) << what;
    }
  }
}

TEST(LevelMaps, TheBestPathIsAvailable) { EXPECT_TRUE(CodePathAvailable(BestCodePath())); }

}  // namespace
