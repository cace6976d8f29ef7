#include "t81.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kSignature[] = "EO81";
constexpr std::size_t kSignatureSize = 4;
constexpr std::size_t kNameField = 32;
constexpr std::size_t kLengthField = 16;
constexpr std::size_t kMaxLength = 65535;
constexpr char kSilenceName[] = "<Silence>";

constexpr std::uint8_t kQuestionMark = 15;

// The ZX81 code of a name field's character: '?' for one with none.
std::uint8_t NameCode(char character) { return TapeNameCode(character).value_or(kQuestionMark); }

std::string AtRecord(std::size_t at) { return "the record at offset " + std::to_string(at); }

}  // namespace

std::vector<std::uint8_t> T81Header() { return {kSignature, kSignature + kSignatureSize}; }

std::vector<std::uint8_t> T81Record(const TapeProgram& program) {
  std::vector<std::uint8_t> record(kNameField + kLengthField);
  for (std::size_t i = 0; i < program.name.size() && i < kNameField; ++i) {
    record[i] = static_cast<std::uint8_t>(TapeNameCharacter(program.name[i]));
  }
  std::string length = std::to_string(program.name.size() + program.image.size());
  std::copy(length.begin(), length.end(), record.begin() + kNameField);
  record.insert(record.end(), program.name.begin(), program.name.end());
  record.insert(record.end(), program.image.begin(), program.image.end());
  return record;
}

std::vector<std::uint8_t> T81File(std::span<const TapeProgram> programs) {
  std::vector<std::uint8_t> file = T81Header();
  for (const TapeProgram& program : programs) {
    std::vector<std::uint8_t> record = T81Record(program);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

bool StartsLikeT81(std::span<const std::uint8_t> head) {
  return head.size() >= kSignatureSize && std::memcmp(head.data(), kSignature, kSignatureSize) == 0;
}

std::string ReadT81File(std::span<const std::uint8_t> file, std::vector<T81Item>& items) {
  items.clear();
  if (file.size() < kSignatureSize || std::memcmp(file.data(), kSignature, kSignatureSize) != 0) {
    return "not a T81 file: it does not start with \"EO81\"";
  }
  std::size_t at = kSignatureSize;
  while (at < file.size()) {
    if (file.size() - at < kNameField + kLengthField) return AtRecord(at) + " is cut short";
    const char* field = reinterpret_cast<const char*>(file.data() + at);
    std::string name(field, strnlen(field, kNameField));
    std::size_t length = 0;
    for (std::size_t i = kNameField; i < kNameField + kLengthField && length <= kMaxLength; ++i) {
      if (field[i] < '0' || field[i] > '9') break;
      length = length * 10 + static_cast<std::size_t>(field[i] - '0');
    }
    if (length < 1 || length > kMaxLength) break;
    std::size_t data = at + kNameField + kLengthField;
    bool bracketed = name.size() >= 2 && name.front() == '<' && name.back() == '>';
    if (name == kSilenceName) {
      items.push_back({.silence = true, .silence_ms = static_cast<std::uint32_t>(length), .program = {}});
      at = data;
      continue;
    }
    if (file.size() - data < length) return AtRecord(at) + " is cut short";
    at = data + length;
    if (bracketed) continue;
    std::span<const std::uint8_t> bytes = file.subspan(data, length);
    T81Item item;
    if (bytes[0] == 0x00 || bytes[0] == 0x01 || bytes[0] == 0xFF) {
      for (char character : name) item.program.name.push_back(NameCode(character));
      if (!item.program.name.empty()) item.program.name.back() |= kLastNameCharacterMark;
      item.program.image.assign(bytes.begin(), bytes.end());
    } else {
      item.program = SavedProgram(bytes);
    }
    items.push_back(std::move(item));
  }
  return "";
}

namespace {

bool EndEarly(T81Signal& signal) {
  signal.error = kTapeTooLong;
  return false;
}

// At most what is left of the longest tape.
std::uint64_t Allow(T81Signal& signal, std::uint64_t count) {
  if (signal.samples + count > kMaxTapeSamples) {
    count = kMaxTapeSamples - signal.samples;
    EndEarly(signal);
  }
  signal.samples += count;
  return count;
}

bool NextPiece(T81Signal& signal) {
  if (!signal.error.empty()) return false;
  if (signal.byte_at < signal.byte_count) {
    const TapeProgram& program = signal.items[signal.item - 1].program;
    std::uint8_t byte = signal.byte_at < program.name.size() ? program.name[signal.byte_at]
                                                              : program.image[signal.byte_at - program.name.size()];
    bool one = byte >> (7 - signal.bit_at) & 1;
    signal.waveform = one ? kOneBitWaveform.data() : kZeroBitWaveform.data();
    signal.waveform_left = Allow(signal, one ? kOneBitWaveform.size() : kZeroBitWaveform.size());
    if (++signal.bit_at == kBitsPerByte) {
      signal.bit_at = 0;
      ++signal.byte_at;
    }
    return true;
  }
  if (signal.item == signal.items.size()) return false;
  const T81Item& item = signal.items[signal.item++];
  if (item.silence) {
    signal.silence_left = Allow(signal, std::uint64_t{item.silence_ms} * kSampleRate / 1000);
  } else {
    signal.byte_at = 0;
    signal.bit_at = 0;
    signal.byte_count = item.program.name.size() + item.program.image.size();
    signal.silence_left = Allow(signal, kLeaderSamples);
  }
  return true;
}

}  // namespace

std::string StartT81Signal(T81Signal& signal, std::span<const std::uint8_t> file) {
  signal = T81Signal{};
  return ReadT81File(file, signal.items);
}

std::size_t ReadT81Signal(T81Signal& signal, std::span<std::uint8_t> samples) {
  std::size_t written = 0;
  while (written < samples.size()) {
    std::size_t room = samples.size() - written;
    if (signal.silence_left > 0) {
      std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(signal.silence_left, room));
      std::fill_n(samples.data() + written, count, kSilenceLevel);
      signal.silence_left -= count;
      written += count;
    } else if (signal.waveform_left > 0) {
      std::size_t count = std::min(signal.waveform_left, room);
      std::copy_n(signal.waveform, count, samples.data() + written);
      signal.waveform += count;
      signal.waveform_left -= count;
      written += count;
    } else if (!NextPiece(signal)) {
      break;
    }
  }
  return written;
}
