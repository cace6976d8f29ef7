// What a worn cassette does to a recording where sox has no effect for it, and
// the MP3 file a person makes of one (sox writes none without an extra
// package; libsndfile writes it through LAME):
//
//   tape_channel wow     DEV%          SEED IN.wav OUT.wav   the speed swings DEV % either way, about once in 2 s
//   tape_channel flutter DEV%          SEED IN.wav OUT.wav   the same about ten times a second
//   tape_channel dropout LENms/DEPTHdB SEED IN.wav OUT.wav   the level falls by DEPTH for LEN, every 1.5 to 4.5 s
//   tape_channel mp3     KBIT          -    IN.wav OUT.mp3   constant bit rate
//
// IN is mono. The seed drives a std::mt19937 whose raw 32-bit values alone
// are used (the standard distributions differ between libraries), so a
// recipe draws the same on every machine.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Sound {
  std::vector<float> samples;
  int rate = 0;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "tape_channel: %s\n", message.c_str());
  std::exit(1);
}

// In [0, 1), from the generator's top 24 bits.
double Uniform(std::mt19937& random) { return (random() >> 8) * (1.0 / 16777216.0); }

Sound ReadSound(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) Fail(path + ": " + sf_strerror(nullptr));
  if (info.channels != 1) Fail(path + ": not mono");
  Sound sound;
  sound.rate = info.samplerate;
  sound.samples.resize(static_cast<size_t>(info.frames));
  if (sf_readf_float(file, sound.samples.data(), info.frames) != info.frames) Fail(path + ": short read");
  sf_close(file);
  return sound;
}

SNDFILE* CreateSound(const std::string& path, int rate, int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) Fail(path + ": " + sf_strerror(nullptr));
  int on = SF_TRUE;
  sf_command(file, SFC_SET_CLIPPING, &on, sizeof on);
  return file;
}

void WriteSound(SNDFILE* file, const std::string& path, const Sound& sound) {
  sf_count_t frames = static_cast<sf_count_t>(sound.samples.size());
  if (sf_writef_float(file, sound.samples.data(), frames) != frames) Fail(path + ": short write");
  if (sf_close(file) != 0) Fail(path + ": close failed");
}

void WriteWav(const std::string& path, const Sound& sound) {
  WriteSound(CreateSound(path, sound.rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16), path, sound);
}

void WriteMp3(const std::string& path, const Sound& sound, double kbit) {
  SNDFILE* file = CreateSound(path, sound.rate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  // libsndfile maps a compression level of 0 to 320 kbit/s and 1 to 32. Its
  // answer to the bit-rate mode is not SF_TRUE even when it takes it.
  int mode = SF_BITRATE_MODE_CONSTANT;
  sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  double level = (320.0 - kbit) / (320.0 - 32.0);
  if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
    Fail(path + ": the bit rate is refused");
  WriteSound(file, path, sound);
}

// Catmull-Rom between samples: smooth enough that the pulses' edges do not
// ring from the resampling itself.
float SampleAt(const std::vector<float>& in, double position) {
  long i = static_cast<long>(position);
  double t = position - i;
  auto at = [&](long k) { return k < 0 ? in[0] : k >= static_cast<long>(in.size()) ? in.back() : in[k]; };
  double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
  return static_cast<float>(
      p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0))));
}

// The tape passes the head at 1 + DEV sin(2 pi f t + phase) of its speed:
// the output reads the input at a position that advances by that much each
// sample. The seed picks the phase and f within 20 % of the nominal rate.
Sound SwingSpeed(const Sound& in, double deviation, double nominal_hz, std::mt19937& random) {
  double hz = nominal_hz * (0.8 + 0.4 * Uniform(random));
  double phase = 2 * kPi * Uniform(random);
  Sound out{{}, in.rate};
  double position = 0;
  double last = static_cast<double>(in.samples.size() - 1);
  for (long n = 0; position < last; ++n) {
    out.samples.push_back(SampleAt(in.samples, position));
    position += 1 + deviation * std::sin(2 * kPi * hz * n / in.rate + phase);
  }
  return out;
}

// The oxide gone in patches: each dropout falls and recovers over 2 ms, as
// the tape lifts off the head and back; the seed places them.
Sound DropOut(Sound sound, double length_s, double depth_db, std::mt19937& random) {
  const double low = std::pow(10.0, depth_db / 20);
  const double edge = 0.002 * sound.rate;
  const double length = length_s * sound.rate;
  double start = (1.0 + 3.0 * Uniform(random)) * sound.rate;
  while (start < sound.samples.size()) {
    for (long n = static_cast<long>(start); n < start + length + 2 * edge && n < static_cast<long>(sound.samples.size()); ++n) {
      double into = n - start;
      double fall = into < edge ? into / edge : into > length + edge ? (length + 2 * edge - into) / edge : 1.0;
      double gain = 1 - (1 - low) * 0.5 * (1 - std::cos(kPi * fall));
      sound.samples[n] = static_cast<float>(sound.samples[n] * gain);
    }
    start += length + 2 * edge + (1.5 + 3.0 * Uniform(random)) * sound.rate;
  }
  return sound;
}

double Number(const std::string& text, const char* unit) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || std::string(end) != unit) Fail("strength " + text + ": expected a number in " + unit);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) Fail("usage: tape_channel wow|flutter|dropout|mp3 STRENGTH SEED IN.wav OUT");
  const std::string channel = argv[1], strength = argv[2], in_path = argv[4], out_path = argv[5];
  std::mt19937 random(static_cast<std::mt19937::result_type>(std::strtoul(argv[3], nullptr, 10)));
  const Sound in = ReadSound(in_path);
  if (channel == "wow") {
    WriteWav(out_path, SwingSpeed(in, Number(strength, "%") / 100, 0.5, random));
  } else if (channel == "flutter") {
    WriteWav(out_path, SwingSpeed(in, Number(strength, "%") / 100, 10, random));
  } else if (channel == "dropout") {
    size_t slash = strength.find('/');
    if (slash == std::string::npos) Fail("strength " + strength + ": expected LENms/DEPTHdB");
    double length_ms = Number(strength.substr(0, slash), "ms");
    double depth_db = Number(strength.substr(slash + 1), "dB");
    WriteWav(out_path, DropOut(in, length_ms / 1000, depth_db, random));
  } else if (channel == "mp3") {
    WriteMp3(out_path, in, Number(strength, ""));
  } else {
    Fail("no channel " + channel);
  }
  return 0;
}
