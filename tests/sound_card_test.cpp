// The sound card both ways, through libasound itself, with no card: ALSA's
// own plugins in a configuration of the test's (ALSA_CONFIG_PATH), a file
// device that writes what is played into a WAV file and one that records
// what a file holds, over ALSA's null device; and for a device of one rate
// and one that fails part way, the tests' own kind of device
// (alsa_test_device.cpp).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound_card.h"
#include "sound_card_support.h"
#include "sound_front_end.h"
#include "sound_input.h"
#include "test_support.h"

namespace {

std::int16_t Sample(const Bytes& bytes, std::size_t at) { return static_cast<std::int16_t>(Little(bytes, at, 2)); }

// A WAV file as ALSA's file plugin writes it: the 44-byte header, then the samples.
struct Wav {
  unsigned channels, rate, bits;
  std::vector<std::int16_t> samples;
};

Wav ReadWav(const std::string& path) {
  Bytes bytes = ReadFile(path);
  Wav wav{};
  if (bytes.size() < 44) return wav;
  wav.channels = Little(bytes, 22, 2);
  wav.rate = Little(bytes, 24, 4);
  wav.bits = Little(bytes, 34, 2);
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) wav.samples.push_back(Sample(bytes, at));
  return wav;
}

// The tape signal a sound input gives, up to most samples or its end; the
// error number of a read that failed, if one did.
struct Decoded {
  Bytes samples;
  int error = 0;
};

Decoded ReadToEnd(SoundInput* input, std::size_t most = SIZE_MAX) {
  Decoded decoded;
  std::uint8_t samples[4096];
  while (decoded.samples.size() < most) {
    ssize_t got = ReadSoundSamples(input, samples, std::min(sizeof samples, most - decoded.samples.size()));
    if (got < 0) decoded.error = static_cast<int>(-got);
    if (got <= 0) break;
    decoded.samples.insert(decoded.samples.end(), samples, samples + got);
  }
  CloseSoundInput(input);
  return decoded;
}

Bytes LoadedImage(const Bytes& samples) {
  std::vector<LoadedProgram> programs = LoadPrograms(samples, "loaded.raw");
  return programs.size() == 1 ? programs[0].image : Bytes{};
}

// Runs a shell command in the test's directory; true when it succeeds.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class SoundCard : public InTempDirectory {
 protected:
  void SetUp() override {
    InTempDirectory::SetUp();
    UseTestAlsaConfiguration(directory_);
  }
  void TearDown() override {
    DropTestAlsaConfiguration();
    InTempDirectory::TearDown();
  }
};

// What is played reaches the device as the tape signal at its own rate, on
// every channel alike, at full scale; and decodes, as the ZX81 would load it.
TEST_F(SoundCard, PlaysTheTapeSignalAtTheDevicesRateOnEveryChannelAtFullScale) {
  struct Case {
    const char* device;
    const char* file;  // a WAV file, or raw samples that sox makes one of
    unsigned channels;
    unsigned rate;  // the device's: 48000 asked for, what it has taken
  };
  const Case cases[] = {{nullptr, "default.wav", 2, 48000},
                        {"null_played", "null_played.wav", 2, 48000},
                        {"mono_null_played", "mono_null_played.wav", 1, 48000},
                        {"rate44100_played", "rate44100_played.raw", 2, 44100}};
  for (const Case& c : cases) {
    const char* message = nullptr;
    SoundCardOutput* output = OpenSoundCardOutput(c.device, &message);
    ASSERT_NE(output, nullptr) << c.file << ": " << message;
    EXPECT_EQ(SoundCardRate(output), c.rate) << c.file;
    const Bytes tape = Tape();
    // In pieces of all sizes, as a program's bits come.
    for (std::size_t at = 0, piece = 1; at < tape.size(); at += piece, piece = piece * 3 % 2000 + 1) {
      ASSERT_EQ(PlaySamples(output, tape.data() + at, std::min(piece, tape.size() - at)), 0) << c.file;
    }
    EXPECT_EQ(SoundCardUnderruns(output), 0u) << c.file;
    EXPECT_EQ(FinishSoundCardOutput(output), 0) << c.file;

    std::string file = c.file;
    if (file.ends_with(".raw")) {
      file.replace(file.size() - 4, 4, ".wav");
      ASSERT_TRUE(Shell("sox -t raw -r " + std::to_string(c.rate) + " -e signed -b 16 -c " +
                        std::to_string(c.channels) + " " + c.file + " " + file));
    }
    Wav wav = ReadWav(file);
    EXPECT_EQ(wav.channels, c.channels) << c.file;
    EXPECT_EQ(wav.rate, c.rate) << c.file;
    EXPECT_EQ(wav.bits, 16u) << c.file;
    std::size_t frames = wav.samples.size() / c.channels;
    // As long as the tape signal, within the few frames of a period's rounding.
    EXPECT_NEAR(static_cast<double>(frames), tape.size() * c.rate / 22050.0, c.rate * 0.03) << c.file;
    int high = 0, low = 0;
    std::size_t first_loud = frames;
    for (std::size_t f = 0; f < frames; ++f) {
      std::int16_t left = wav.samples[f * c.channels];
      for (unsigned channel = 1; channel < c.channels; ++channel) {
        ASSERT_EQ(wav.samples[f * c.channels + channel], left) << c.file << ", frame " << f;
      }
      high = std::max<int>(high, left);
      low = std::min<int>(low, left);
      if (std::abs(left) > 12000 && first_loud == frames) first_loud = f;
    }
    // The pulses, 220 and 35 about 128, at full scale: (220 - 128) * 256 and
    // (35 - 128) * 256, and the overshoot of their edges, at most a quarter
    // more, that the band of a 22050 Hz signal leaves them.
    EXPECT_GE(high, 23552) << c.file;
    EXPECT_LE(high, 29500) << c.file;
    EXPECT_LE(low, -23808) << c.file;
    EXPECT_GE(low, -30000) << c.file;
    // The leader is silence, and the first pulse comes where the tape has it:
    // its first edge halfway down between samples 9999 (128) and 10000 (35),
    // 22050 samples a second.
    EXPECT_NEAR(static_cast<double>(first_loud), 9999.5 * c.rate / 22050, 2) << c.file;
    EXPECT_EQ(LoadedImage(DecodeSoundFile(file)), Image()) << c.file;
  }
}

TEST_F(SoundCard, StopsAtOnceAndTheDeviceOpensAgain) {
  const char* message = nullptr;
  SoundCardOutput* output = OpenSoundCardOutput("null_played", &message);
  ASSERT_NE(output, nullptr) << message;
  Bytes tape = Tape();
  ASSERT_EQ(PlaySamples(output, tape.data(), tape.size()), 0);
  StopSoundCardOutput(output);
  output = OpenSoundCardOutput("null_played", &message);
  ASSERT_NE(output, nullptr) << message;
  EXPECT_EQ(FinishSoundCardOutput(output), 0);
}

// A recording made by another tool (sox) from the tape signal, at the rate
// and on the channels the device records with, decoded as it is read from the
// device: the program, the pieces (50 ms each, as the device gave them) and
// their level.
TEST_F(SoundCard, DecodesWhatTheDeviceRecords) {
  struct Case {
    const char* device;
    int channels;
    unsigned rate;     // the device's: 44100 asked for, what it has taken
    const char* gain;  // sox's, in dB: the tape signal's pulses at 0 dB stand at 0.73 of full scale
    SoundLevel level;
  };
  const Case cases[] = {
      {"null_recording", 2, 44100, "-3", SoundLevel::kRight},
      {"mono_null_recording", 1, 44100, "-3", SoundLevel::kRight},
      {"rate48000_recording", 2, 48000, "-3", SoundLevel::kRight},
      {"rate48000_mono_recording", 1, 48000, "-3", SoundLevel::kRight},
      {"mono_null_recording", 1, 44100, "-12", SoundLevel::kRight},
      {"null_recording", 2, 44100, "-26", SoundLevel::kTooQuiet},
      {"null_recording", 2, 44100, "6", SoundLevel::kClipping},
  };
  const Bytes tape = Tape();
  WriteFile("tape.raw", tape);
  for (const Case& c : cases) {
    std::string what = std::string(c.device) + " at " + c.gain + " dB";
    std::string recording = std::string(c.device) + ".raw";
    ASSERT_TRUE(Shell("sox -D -t raw -r 22050 -e unsigned -b 8 -c 1 tape.raw -t raw -r " + std::to_string(c.rate) +
                      " -e signed -b 16 -c " + std::to_string(c.channels) + " " + recording + " gain " + c.gain +
                      " 2>/dev/null"))
        << what;
    struct Pieces {
      std::vector<CapturedPiece> seen;
      float peak = 0;
    } pieces;
    auto note = [](void* user, const CapturedPiece& piece) {
      auto& noted = *static_cast<Pieces*>(user);
      noted.seen.push_back(piece);
      noted.peak = std::max(noted.peak, piece.peak);
    };
    const char* message = nullptr;
    SoundInput* input = OpenSoundCardInput(c.device, note, &pieces, &message);
    ASSERT_NE(input, nullptr) << what << ": " << message;
    Decoded decoded = ReadToEnd(input, tape.size());
    EXPECT_EQ(decoded.error, 0) << what;
    EXPECT_EQ(LoadedImage(decoded.samples), Image()) << what;
    ASSERT_GE(pieces.seen.size(), 2u) << what;
    for (std::size_t i = 0; i < pieces.seen.size(); ++i) {
      EXPECT_EQ(pieces.seen[i].frames, c.rate / 20) << what << ", piece " << i;
      EXPECT_EQ(pieces.seen[i].channels, c.channels) << what;
      EXPECT_EQ(pieces.seen[i].rate, c.rate) << what;
    }
    EXPECT_EQ(pieces.seen[0].peak, 0.0f) << what << ": the leader is silence";
    EXPECT_EQ(LevelOfPeak(pieces.seen[0].peak), SoundLevel::kTooQuiet) << what;
    EXPECT_EQ(LevelOfPeak(pieces.peak), c.level) << what << ": peak " << pieces.peak;
  }
}

// A device that goes away (a USB card unplugged), that fails, or whose
// recording was read too late, a second into the recording: the reading
// ends with its error number, the tape signal of the second before it given.
TEST_F(SoundCard, ARecordingThatFailsPartWayEndsWithItsErrorNumber) {
  struct Case {
    const char* device;
    int error;
  };
  const Case cases[] = {{"gone_recording", ENODEV}, {"failing_recording", EIO}, {"overrun_recording", EPIPE}};
  WriteFile("tape.raw", Tape());
  for (const Case& c : cases) {
    std::string recording = std::string(c.device) + ".raw";
    ASSERT_TRUE(Shell("sox -D -t raw -r 22050 -e unsigned -b 8 -c 1 tape.raw -t raw -r 44100 -e signed -b 16 -c 2 " +
                      recording));
    const char* message = nullptr;
    SoundInput* input = OpenSoundCardInput(c.device, nullptr, nullptr, &message);
    ASSERT_NE(input, nullptr) << c.device << ": " << message;
    Decoded decoded = ReadToEnd(input, Tape().size());
    EXPECT_EQ(decoded.error, c.error) << c.device;
    // A second's samples, but for the pieces in hand and what the front end still holds.
    EXPECT_GE(decoded.samples.size(), 22050u - 2 * 1102 - CleanTapeSignal::kDelay) << c.device;
    EXPECT_LE(decoded.samples.size(), 22050u) << c.device;
  }
}

// An underrun (the samples came too late) is a gap in the sound: the device
// is made ready again, every sample is played all the same, and it is
// counted. A device that goes away ends the playing with ENODEV.
TEST_F(SoundCard, PlayingRecoversFromAnUnderrunAndEndsWhenTheDeviceGoes) {
  const Bytes tape = Tape();
  const char* message = nullptr;
  SoundCardOutput* output = OpenSoundCardOutput("underrun_played", &message);
  ASSERT_NE(output, nullptr) << message;
  for (std::size_t at = 0; at < tape.size(); at += 1000) {
    ASSERT_EQ(PlaySamples(output, tape.data() + at, std::min<std::size_t>(1000, tape.size() - at)), 0);
  }
  EXPECT_EQ(SoundCardUnderruns(output), 1u);
  EXPECT_EQ(FinishSoundCardOutput(output), 0);
  EXPECT_NEAR(ReadFile("underrun_played.raw").size() / 4.0, tape.size() * 48000.0 / 22050, 2);

  output = OpenSoundCardOutput("gone_played", &message);
  ASSERT_NE(output, nullptr) << message;
  int error = 0;
  std::size_t played = 0;
  for (; played < tape.size() && error == 0; played += 1000) {
    error = PlaySamples(output, tape.data() + played, std::min<std::size_t>(1000, tape.size() - played));
  }
  EXPECT_EQ(error, ENODEV);
  // A second at 48000, and the samples that the resampler holds.
  EXPECT_NEAR(static_cast<double>(played), 22050, 1000);
  StopSoundCardOutput(output);
}

TEST_F(SoundCard, ADeviceThatCannotBeOpenedIsRefusedWithAReason) {
  const char* message = nullptr;
  EXPECT_EQ(OpenSoundCardOutput("no_such_device", &message), nullptr);
  EXPECT_STREQ(message, "No such file or directory");
  message = nullptr;
  EXPECT_EQ(OpenSoundCardInput("no_such_device", nullptr, nullptr, &message), nullptr);
  EXPECT_STREQ(message, "No such file or directory");
  message = nullptr;
  // Its recording's file is missing.
  EXPECT_EQ(OpenSoundCardInput("null_recording", nullptr, nullptr, &message), nullptr);
  EXPECT_STREQ(message, "No such file or directory");
}

// libasound is loaded by the first device opened, never by a run that opens
// none: the dynamic linker's list of what each real program loads says so.
TEST_F(SoundCard, RunsThatOpenNoDeviceLoadNoLibasound) {
  WriteFile("game.p", Image());
  WriteFile("tape.wav", WavFile(Tape()));
  struct Case {
    std::string run;
    bool sound_file;  // the list shows libsndfile loaded as QEB meets one
  };
  const Case cases[] = {{std::string(QOJ_PATH) + " game.p -q -b", false},
                        {std::string(QEB_PATH) + " tape.wav -q -b", true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Shell("setsid -w env LD_DEBUG=files " + c.run + " </dev/null >/dev/null 2>loaded.txt")) << c.run;
    Bytes loaded = ReadFile("loaded.txt");
    std::string text(loaded.begin(), loaded.end());
    EXPECT_EQ(text.find("libsndfile.so.1") != std::string::npos, c.sound_file) << c.run;
    EXPECT_EQ(text.find("libasound"), std::string::npos) << c.run;
  }
}

TEST(SoundLevel, TellsTooQuietRightAndClippingByThePeak) {
  struct Case {
    float peak;
    SoundLevel level;
  };
  const Case cases[] = {
      {0.0f, SoundLevel::kTooQuiet}, {0.099f, SoundLevel::kTooQuiet}, {0.1f, SoundLevel::kRight},
      {0.5f, SoundLevel::kRight},    {0.989f, SoundLevel::kRight},    {0.99f, SoundLevel::kClipping},
      {1.0f, SoundLevel::kClipping},
  };
  for (const Case& c : cases) EXPECT_EQ(LevelOfPeak(c.peak), c.level) << c.peak;
}

// The level tone is the 1 bit's pulses, over and over, from wherever a piece starts.
TEST(LevelTone, IsTheOneBitRepeated) {
  Bytes tone(kLevelToneSamples);
  for (std::size_t at = 0, piece = 7; at < tone.size(); at += piece, piece = piece * 5 % 997 + 1) {
    LevelTone(at, tone.data() + at, std::min(piece, tone.size() - at));
  }
  Bytes bits;
  while (bits.size() < tone.size()) bits = Join({bits, BitSignal(1)});
  bits.resize(tone.size());
  EXPECT_EQ(tone, bits);
  EXPECT_EQ(kLevelToneSamples, 3u * 22050);
}

}  // namespace
