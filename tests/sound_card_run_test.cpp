// QOJ --play and QEB --record, the programs' own runs on the sound card,
// through libasound and the test's devices (sound_card_support.h): what QOJ
// plays is what QEB decodes, what QEB records is decoded as it comes and
// kept in the recording, and every end leaves the files whole.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "coder.h"
#include "decoder.h"
#include "sound_card.h"
#include "sound_card_support.h"
#include "test_support.h"

namespace {

// What a WAV file's header says, and whether its data chunk counts exactly
// the bytes after it: a file closed whole.
struct WavShape {
  unsigned channels = 0, rate = 0;
  std::size_t frames = 0;
  bool whole = false;
};

WavShape ShapeOf(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  WavShape shape;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::size_t size = Little(bytes, at + 4, 4);
    if (id == "fmt ") {
      shape.channels = Little(bytes, at + 10, 2);
      shape.rate = Little(bytes, at + 12, 4);
    }
    if (id == "data") {
      shape.whole = at + 8 + size == bytes.size() && Little(bytes, 4, 4) == bytes.size() - 8;
      shape.frames = shape.channels == 0 ? 0 : size / (2 * shape.channels);
      break;
    }
    at += 8 + size + size % 2;
  }
  return shape;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The tape as a recording made by another tool (sox), 16-bit, at the rate
// and on the channels a device records with, 3 dB below the tape signal's level.
void MakeRecording(const std::string& device, unsigned rate, int channels) {
  WriteFile("tape.raw", Tape());
  ASSERT_TRUE(Shell("sox -D -t raw -r 22050 -e unsigned -b 8 -c 1 tape.raw -t raw -r " + std::to_string(rate) +
                    " -e signed -b 16 -c " + std::to_string(channels) + " " + device + ".raw gain -3"));
}

std::set<std::string> Listing() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.insert(entry.path().filename().string());
  return names;
}

bool Happened(const std::string& event) { return std::ranges::find(Events(), event) != Events().end(); }

class SoundCardRun : public InTempDirectory {
 protected:
  void SetUp() override {
    InTempDirectory::SetUp();
    UseTestAlsaConfiguration(directory_);
    ResetVirtualTerminal();
  }
  void TearDown() override {
    DropTestAlsaConfiguration();
    InTempDirectory::TearDown();
  }
  static int Encode(std::vector<std::string> arguments) { return RunEntry(RunCoder, std::move(arguments)); }
  static int Decode(std::vector<std::string> arguments) { return RunEntry(RunDecoder, std::move(arguments)); }
  // The run screen as it stood before the last clear.
  static std::vector<std::string> LastScreen() { return ScreensBeforeClears().back(); }
};

// What QOJ plays, to ALSA's default device or the one -d names, QEB decodes
// from what the device took, program for program, under their names; no
// file is made, and neither tone nor pause per bit comes.
TEST_F(SoundCardRun, QOJPlaysTheTapeThatQEBDecodes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string played;  // the WAV file the device wrote
    std::string shown;   // the output's name on the screens
    std::vector<std::string> images;  // QEB -a's outputs, each holding the image
  };
  const Case cases[] = {
      {{"game.p", "--play", "-b"}, "default.wav", "DEFAULT", {"default.p"}},
      {{"game.p", "--play", "-d", "mono_null_played", "-b", "-s"}, "mono_null_played.wav", "MONO_NULL_PLAYED",
       {"mono_null_played.p"}},
      {{"game.p", "game.p", "--play", "-n", "ONE", "-b"}, "default.wav", "DEFAULT", {"default.p", "default-2-GAME.p"}},
  };
  for (const Case& c : cases) {
    const std::string what = testing::PrintToString(c.arguments);
    ResetVirtualTerminal();
    for (const std::string& name : Listing()) {
      if (name != "asound.conf") std::filesystem::remove(name);
    }
    WriteFile("game.p", Image());
    EXPECT_EQ(Encode(c.arguments), 0) << what;
    const std::vector<std::string> screen = LastScreen();
    EXPECT_EQ(screen[5], "Encoding 'GAME.P' and writing '" + c.shown + "' - ready for a ZX81.") << what;
    EXPECT_EQ(screen[22], "File: '" + c.shown + "' written.") << what;
    EXPECT_FALSE(Happened("tone 650")) << what;
    EXPECT_FALSE(FileExists("game.raw")) << what;
    ResetVirtualTerminal();
    EXPECT_EQ(Decode({c.played, "-q", "-b", "-a"}), 0) << what;
    for (const std::string& image : c.images) EXPECT_EQ(ReadFile(image), Image()) << what << ": " << image;
    EXPECT_EQ(Listing().size(), 3 + c.images.size()) << what << ": only the configuration, the image, the WAV file";
  }
}

// --level: the 1 bit's pulses over and over for 3 s, said so on row 22 while
// they sound, then the silence between two programs, then the program.
TEST_F(SoundCardRun, TheLevelToneComesFirst) {
  WriteFile("game.p", Image());
  SetClockStep(1);  // the screen goes out once a frame, while the tone sounds
  EXPECT_EQ(Encode({"game.p", "--level", "--play", "-b"}), 0);
  EXPECT_TRUE(Sent("Level tone: set the volume by it."));
  EXPECT_EQ(LastScreen()[21], "");
  const Bytes samples = DecodeSoundFile("default.wav");
  ASSERT_GT(samples.size(), kLevelToneSamples);
  // The tone reads as a name of one character, 0xFF, and image bytes of 0xFF.
  std::vector<LoadedProgram> tone =
      LoadPrograms(Bytes(samples.begin(), samples.begin() + kLevelToneSamples), "tone.raw");
  ASSERT_EQ(tone.size(), 1u);
  EXPECT_EQ(tone[0].name, Bytes{0xFF});
  EXPECT_GE(tone[0].image.size(), 80u);
  EXPECT_TRUE(std::ranges::all_of(tone[0].image, [](std::uint8_t byte) { return byte == 0xFF; }));
  // 5.04 s of silence after it, the program's name 0.45 s later than it would be.
  const std::size_t gap_end = kLevelToneSamples + 111132;
  EXPECT_TRUE(std::all_of(samples.begin() + kLevelToneSamples + 500, samples.begin() + gap_end - 500,
                          [](std::uint8_t sample) { return sample == kSilenceLevel; }));
  std::vector<LoadedProgram> after = LoadPrograms(Bytes(samples.begin() + gap_end - 500, samples.end()), "after.raw");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].image, Image());
}

// What QOJ played with --level, recorded, is the programs alone to QEB:
// the tone before them is no program.
TEST_F(SoundCardRun, QEBDecodesTheProgramsAfterTheLevelTone) {
  WriteFile("game.p", Image());
  WriteFile("more.p", Image());
  EXPECT_EQ(Encode({"game.p", "more.p", "-n", "GAME", "--level", "--play", "-b"}), 0);
  std::filesystem::rename("default.wav", "played.wav");
  ResetVirtualTerminal();
  EXPECT_EQ(Decode({"played.wav", "-q", "-b", "-a"}), 0);
  EXPECT_EQ(ReadFile("played.p"), Image());
  EXPECT_EQ(ScreensBeforeClears().back()[22], "End Of Tape. 2 programs.");
}

// Escape stops the sound at once, as a cancel, and Ctrl-C too; a device
// that goes away part way ends with the run-time error report of its error
// number.
TEST_F(SoundCardRun, QOJStopsAtEscapeAndAtADeviceThatGoes) {
  WriteFile("game.p", Image());
  // Past the leader's 90 pieces of 5 ms, the key polled after each, and a
  // few bytes: what the screen counts has been played, and no more.
  ScriptKeys("\x1b", 150);
  EXPECT_EQ(Encode({"game.p", "--play", "-b"}), 0);
  EXPECT_TRUE(Sent("Processing cancelled."));
  const std::string count = LastScreen()[14];
  ASSERT_TRUE(count.starts_with("Bytes written: [")) << count;
  const int bytes = std::stoi(count.substr(16));
  EXPECT_GT(bytes, 0);
  const WavShape played = ShapeOf("default.wav");
  EXPECT_EQ(played.rate, 48000u);
  const double counted_frames = (10000 + (2 + bytes) * 8 * 60) * 48000.0 / 22050;  // 60 samples a bit at least
  EXPECT_GE(played.frames, counted_frames);
  EXPECT_LT(played.frames, 48000u) << "stopped at once";

  ResetVirtualTerminal();
  ScriptInterrupt(150);
  EXPECT_EQ(Encode({"game.p", "--play", "-b"}), 255);
  EXPECT_LT(ShapeOf("default.wav").frames, 48000u) << "Ctrl-C: stopped at once";

  ResetVirtualTerminal();
  EXPECT_EQ(Encode({"game.p", "--play", "-d", "gone_played", "-b"}), 19);
  EXPECT_TRUE(Sent("Runtime error 019 at 0003:0020."));
  EXPECT_NEAR(ReadFile("gone_played.raw").size() / 4.0, 48000, 48000 * 0.05) << "a second, as far as it went";
  EXPECT_EQ(Listing(), (std::set<std::string>{"asound.conf", "default.wav", "game.p", "gone_played.raw"}));
}

// A device that cannot be opened, a recording that no sound format names,
// or an image output that is the recording: the file error pages, status 1,
// no file made.
TEST_F(SoundCardRun, RefusesADeviceThatCannotBeOpened) {
  struct Case {
    bool coder;
    std::vector<std::string> arguments;
    std::string page;
  };
  const Case cases[] = {
      {true, {"game.p", "--play", "-d", "no_such_device"},
       "File Error: 'NO_SUCH_DEVICE' could not be created as the output file."},
      {false, {"side.wav", "--record", "-i", "no_such_device"},
       "File Error: 'NO_SUCH_DEVICE' could not be opened as the input file."},
      {false, {"side.raw", "--record", "-i", "null_recording"},
       "File Error: 'SIDE.RAW' could not be created as the output file."},
      {false, {"side.wav", "--record", "-i", "null_recording", "-o", "side.wav"},
       "File Error: 'SIDE.WAV' could not be created as the output file."},
  };
  WriteFile("game.p", Image());
  MakeRecording("null_recording", 44100, 2);
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    EXPECT_EQ(c.coder ? Encode(c.arguments) : Decode(c.arguments), 1) << c.page;
    EXPECT_EQ(ScreenRow(2), c.page);
    EXPECT_EQ(Listing(), (std::set<std::string>{"asound.conf", "game.p", "null_recording.raw", "tape.raw"})) << c.page;
  }
}

// QEB records from the device that -i names (or ALSA's default), at its rate
// and on its channels: the program decoded as it comes, the level shown, and
// the recording kept whole, which QEB then decodes to the same image.
TEST_F(SoundCardRun, QEBDecodesWhatItRecordsAndKeepsTheRecording) {
  struct Case {
    const char* device;
    unsigned rate;
    int channels;
  };
  const Case cases[] = {
      {"default_recording", 44100, 2},     {"mono_null_recording", 44100, 1},
      {"rate48000_recording", 48000, 2}, {"rate48000_mono_recording", 48000, 1},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove("side.wav");
    std::filesystem::remove("side.p");
    MakeRecording(c.device, c.rate, c.channels);
    std::vector<std::string> arguments{"side.wav", "--record", "-b"};
    if (std::string(c.device) != "default_recording") arguments.insert(arguments.end(), {"-i", c.device});
    EXPECT_EQ(Decode(arguments), 0) << c.device;
    EXPECT_EQ(ReadFile("side.p"), Image()) << c.device;
    const std::vector<std::string> screen = LastScreen();
    EXPECT_EQ(screen[21], "Level: right") << c.device;
    EXPECT_EQ(screen[22], "End Of Tape.") << c.device;
    EXPECT_EQ(screen[24], "Recording: 'SIDE.WAV'") << c.device;
    EXPECT_FALSE(Happened("tone 1500") || Happened("pause 40")) << c.device;
    const WavShape recorded = ShapeOf("side.wav");
    EXPECT_TRUE(recorded.whole) << c.device;
    EXPECT_EQ(recorded.rate, c.rate) << c.device;
    EXPECT_EQ(recorded.channels, static_cast<unsigned>(c.channels)) << c.device;
    ResetVirtualTerminal();
    EXPECT_EQ(Decode({"side.wav", "-q", "-b", "-o", "again.p"}), 0) << c.device;
    EXPECT_EQ(ReadFile("again.p"), Image()) << c.device;
  }
}

// Every other end of a recording: a device that goes away, fails or
// overruns a second in (the run-time error report of its number), Ctrl-C,
// and Escape, which ends the recording as a tape's end (with -a, the normal
// end after the last program). Each keeps the image as far as it was
// decoded, and the recording whole.
TEST_F(SoundCardRun, QEBKeepsTheImageAndTheRecordingAtEveryEnd) {
  struct Case {
    const char* what;
    const char* device;
    std::vector<std::string> options;
    int escape_after_polls;  // -1: none
    int interrupt_after_polls;
    int status;
    std::string shown;  // a report sent, or row 23 at the end
    bool whole_image;
  };
  const Case cases[] = {
      {"gone", "gone_recording", {}, -1, -1, 19, "Runtime error 019 at 0002:0011.", false},
      {"failing", "failing_recording", {}, -1, -1, 5, "Runtime error 005 at 0002:0011.", false},
      {"overrun", "overrun_recording", {}, -1, -1, 32, "Runtime error 032 at 0002:0011.", false},
      {"Ctrl-C", "null_recording", {}, -1, 10100, 255, "", false},
      {"Escape", "null_recording", {}, 10100, -1, 3, "End Of Tape.", false},
      {"Escape after the program, -a", "null_recording", {"-a"}, 60000, -1, 0, "End Of Tape. 1 program.", true},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove("side.wav");
    std::filesystem::remove("side.p");
    MakeRecording(c.device, 44100, 2);
    if (c.escape_after_polls >= 0) ScriptKeys("\x1b", c.escape_after_polls);
    if (c.interrupt_after_polls >= 0) ScriptInterrupt(c.interrupt_after_polls);
    std::vector<std::string> arguments{"side.wav", "--record", "-i", c.device, "-b"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(Decode(arguments), c.status) << c.what;
    if (c.shown.starts_with("Runtime")) {
      EXPECT_TRUE(Sent(c.shown)) << c.what;
    } else if (!c.shown.empty()) {
      EXPECT_EQ(LastScreen()[22], c.shown) << c.what;
    }
    const Bytes image = ReadFile("side.p");
    const Bytes whole = Image();
    if (c.whole_image) {
      EXPECT_EQ(image, whole) << c.what;
    } else {
      EXPECT_GT(image.size(), 0u) << c.what;
      EXPECT_LT(image.size(), whole.size()) << c.what;
      EXPECT_TRUE(std::equal(image.begin(), image.end(), whole.begin())) << c.what;
    }
    const WavShape recorded = ShapeOf("side.wav");
    EXPECT_TRUE(recorded.whole) << c.what;
    EXPECT_EQ(recorded.rate, 44100u) << c.what;
    EXPECT_GE(recorded.frames, 44100u / 2) << c.what;
    if (c.status != 0 && c.status != 3 && c.status != 255) {
      EXPECT_NEAR(static_cast<double>(recorded.frames), 44100, 2205) << c.what << ": the second before the failure";
    }
  }
}

}  // namespace
