#include "bit_rule.h"

#include "demodulator.h"

namespace {

bool ReadUntilLevelOneByOne(bool high, std::size_t limit) {
  for (; limit > 0; --limit) {
    if (NextSampleIsHigh() == high) return true;
  }
  return false;
}

}  // namespace

bool NextSampleIsHigh() {
  bool high = ReadLevel();
  CheckEndOfInput();
  return high;
}

int ReadBitByRule(std::int16_t pulse_threshold) {
  ReadUntilLevelOneByOne(true, kNoLimit);  // the low samples before the bit, and its first high one
  return BitOf(static_cast<std::int16_t>(PulsesAfterTheFirst(ReadUntilLevelOneByOne)), pulse_threshold);
}
