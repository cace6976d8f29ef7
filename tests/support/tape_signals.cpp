#include "tape_signals.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "byte_file.h"
#include "demodulator.h"
#include "p_image.h"
#include "tape_format.h"

const Bytes kCoderName(std::begin(kCoderTapeName), std::end(kCoderTapeName));

namespace {

std::uint32_t NextRandom(std::uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

}  // namespace

Bytes Samples(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes BitSignal(int bit) {
  Bytes samples;
  for (int i = 0; i < (bit ? kOneBitPulses : kZeroBitPulses); ++i) samples.insert(samples.end(), kPulse.begin(), kPulse.end());
  samples.insert(samples.end(), kCoderBitGap, kSilenceLevel);
  return samples;
}

Bytes ByteSignal(std::uint8_t value) {
  Bytes samples;
  for (int weight = 128; weight >= 1; weight /= 2) {
    Bytes bit = BitSignal(value & weight ? 1 : 0);
    samples.insert(samples.end(), bit.begin(), bit.end());
  }
  return samples;
}

Bytes TapeSignal(const Bytes& name, const Bytes& image) {
  Bytes samples = Samples(kLeaderSamples, kSilenceLevel);
  for (const Bytes* part : {&name, &image}) {
    for (std::uint8_t byte : *part) {
      Bytes signal = ByteSignal(byte);
      samples.insert(samples.end(), signal.begin(), signal.end());
    }
  }
  return samples;
}

Bytes CoderTapeSignal(const Bytes& image) { return TapeSignal(kCoderName, image); }

Bytes TapeSignalWithPulses(const Bytes& name, const Bytes& image, std::size_t offset, int bit, int pulses) {
  Bytes samples = TapeSignal(name, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(offset)));
  for (std::size_t k = offset; k < image.size(); ++k) {
    for (int b = 7; b >= 0; --b) {
      const int count = k == offset && b == bit ? pulses : image[k] >> b & 1 ? kOneBitPulses : kZeroBitPulses;
      for (int i = 0; i < count; ++i) samples.insert(samples.end(), kPulse.begin(), kPulse.end());
      samples.insert(samples.end(), kCoderBitGap, kSilenceLevel);
    }
  }
  return samples;
}

Bytes WavFile(const Bytes& samples) {
  auto text = [](const char* four) { return Bytes(four, four + 4); };
  auto number = [](std::uint32_t value, int bytes) {
    Bytes little;
    for (int i = 0; i < bytes; ++i) little.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return little;
  };
  auto size = static_cast<std::uint32_t>(samples.size());
  // RIFF, then the format chunk (PCM, 1 channel, 22050 samples and bytes per
  // second, 1 byte a frame, 8 bits), then the data.
  return Join({text("RIFF"), number(36 + size, 4), text("WAVE"), text("fmt "), number(16, 4), number(1, 2),
               number(1, 2), number(kSampleRate, 4), number(kSampleRate, 4), number(1, 2), number(8, 2), text("data"),
               number(size, 4), samples});
}

Bytes WithNoise(Bytes samples, int noise) {
  std::uint32_t state = 2024;
  for (std::uint8_t& sample : samples) {
    int moved = sample + static_cast<int>(NextRandom(state) % (2 * noise + 1)) - noise;
    sample = static_cast<std::uint8_t>(moved < 0 ? 0 : moved > 255 ? 255 : moved);
  }
  return samples;
}

Bytes PseudoRandomImage(std::size_t size, std::uint16_t e_line) {
  Bytes image(size);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(NextRandom(state) >> 8);
  if (size > 12) {
    image[11] = static_cast<std::uint8_t>(e_line & 0xFF);
    image[12] = static_cast<std::uint8_t>(e_line >> 8);
  }
  return image;
}

Bytes SoundImage(std::size_t size) {
  constexpr std::size_t kSystemVariables = 116, kDisplay = 25, kLeast = kSystemVariables + kDisplay + 1;
  const std::size_t line = size > kLeast ? size - kLeast : 0;  // the REM line's bytes, 6 or more
  Bytes image(kLeast + line, 0);
  auto put = [&](std::size_t offset, std::size_t value) {
    image[offset] = static_cast<std::uint8_t>(value);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const std::size_t d_file = 16509 + line, vars = d_file + kDisplay, e_line = vars + 1;
  put(3, d_file);
  put(5, d_file + 1);  // DF_CC
  put(7, vars);
  put(11, e_line);
  put(17, e_line);  // STKBOT
  put(19, e_line);  // STKEND
  image[31] = 55;   // MARGIN
  put(32, 16509);   // NXTLIN
  image[83] = 0x76;  // the print buffer's end
  if (line > 0) {
    // Line 10: its number high byte first, its length, REM, zeros, NEWLINE.
    image[kSystemVariables + 1] = 10;
    put(kSystemVariables + 2, line - 4);
    image[kSystemVariables + 4] = 0xEA;
    image[kSystemVariables + line - 1] = 0x76;
  }
  for (std::size_t i = 0; i < kDisplay; ++i) image[kSystemVariables + line + i] = 0x76;
  image.back() = 0x80;
  return image;
}

std::uint16_t AwaitedSize(const Bytes& image) {
  int e_line = image[11] | image[12] << 8;
  // What a ZX81 saved; below 16393 + 13, where E_LINE gives no size, one more.
  return static_cast<std::uint16_t>(e_line - (e_line >= 16406 ? 16393 : 16392));
}

std::optional<std::size_t> DecoderFinishesAt(const Bytes& image) {
  if (image.size() < kELineComplete) return std::nullopt;
  std::uint16_t size = AwaitedSize(image);
  if (size < kELineComplete || size > image.size()) return std::nullopt;
  return size;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Slipped(const Bytes& image, std::size_t at, bool insert, int bit) {
  std::vector<int> bits;
  for (std::uint8_t byte : image) {
    for (int i = 7; i >= 0; --i) bits.push_back(byte >> i & 1);
  }
  if (insert) {
    bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at), bit);
  } else {
    bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at));
  }
  bits.resize(image.size() * 8, 0);
  Bytes slipped(image.size(), 0);
  for (std::size_t i = 0; i < bits.size(); ++i) slipped[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
  return slipped;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void SkipLeader() {
  for (;;) {
    bool high = ReadLevel();
    if (AtEndOfTape() || high) return;
  }
}

std::uint8_t ReadBits(std::int16_t pulse_threshold) {
  std::uint8_t byte;
  if (ReadByteAtOnce(pulse_threshold, byte)) return byte;
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) value = value << 1 | ReadBit(pulse_threshold);
  return static_cast<std::uint8_t>(value);
}

namespace {

ByteFile programs_tape;

}  // namespace

std::vector<LoadedProgram> LoadPrograms(const Bytes& samples, const std::string& path) {
  constexpr std::int16_t kPulseThreshold = 5;
  constexpr std::size_t kLeaderGap = SamplesIn(100);  // far longer than a bit gap, far shorter than a leader
  WriteFile(path, samples);
  std::vector<LoadedProgram> programs;
  if (!OpenInput(programs_tape, path.c_str(), false)) return programs;
  StartDemodulator(programs_tape);
  // Each read stops at the end of the tape, which may come anywhere.
  const auto read_byte = [](Bytes& into) {
    const std::uint8_t byte = ReadBits(kPulseThreshold);
    if (!AtEndOfTape()) into.push_back(byte);
    return !AtEndOfTape();
  };
  for (;;) {
    SkipLeader();
    if (AtEndOfTape()) break;
    programs.emplace_back();
    LoadedProgram& program = programs.back();
    while (read_byte(program.name) && !(program.name.back() & kLastNameCharacterMark)) {
    }
    if (AtEndOfTape()) break;
    while (!DecoderFinishesAt(program.image) && read_byte(program.image)) {
    }
    // Bytes past E_LINE are no next program: that starts after a leader.
    for (std::size_t low = 0; low < kLeaderGap && !AtEndOfTape(); ++low) {
      if (ReadLevel()) low = 0;
    }
    if (AtEndOfTape()) break;
  }
  CloseFile(programs_tape, Place{});
  return programs;
}
