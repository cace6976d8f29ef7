// QEB on sound files: the screens and names of a run, the pages of a file it
// cannot read, pipes, and real programs recorded by tools no one here wrote
// (MAME's castool), then put through what a cassette channel does (sox).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "decoder.h"
#include "sound_input.h"
#include "tzx.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

using namespace std::string_literals;

const Bytes kNameAB{38, 39 + 128};

// A program of 150 bytes, which the check passes: the decoder finishes
// right after its last byte.
Bytes Image() { return SoundImage(150); }

TEST(LooksLikeSoundFile, KnowsTheHeadersLibsndfileReads) {
  struct Case {
    std::string head;
    bool sound;
  };
  const Case cases[] = {
      {"RIFF\x24\x08\0\0WAVE"s, true}, {"RF64", true},  {"FORM\0\0\0\x2e" "AIFF"s, true},
      {"fLaC", true},                   {"OggS", true},  {".snd", true},
      {"caff", true},                   {"riff", true},  {"ID3\x04", true},
      {"RIF", false},                   {"", false},     {std::string(12, '\x80'), false},
      {"RAW tape", false},
      // An MP3 without a tag: its first frame's header (MPEG-1 layer III, 128 kbit/s, 44.1 kHz), not
      // bytes that merely start with the sync: a bit rate or a sample rate of the invalid code.
      {"\xFF\xFB\x90\x64"s, true},      {"\xFF\xF3\x48\xC4"s, true}, {"\xFF\xFB\xF0\x64"s, false},
      {"\xFF\xFB\x9C\x64"s, false},     {"\xFF\xE0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeSoundFile(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()), c.sound)
        << c.head;
  }
}

class SoundFileRun : public InTempDirectory {
 protected:
  static int Decode(std::vector<std::string> arguments) { return RunEntry(RunDecoder, std::move(arguments)); }
};

TEST_F(SoundFileRun, ShowsTheNotesPageAndTheRunScreenOfATapeFile) {
  WriteFile("game.wav", WavFile(TapeSignal(kNameAB, Image())));
  ScriptKeys("\r");
  EXPECT_EQ(Decode({"game.wav", "-q"}), 0);
  ASSERT_EQ(ScreensAtWaits().size(), 2u);
  EXPECT_EQ(ScreensAtWaits()[0], DecoderNotesPage("GAME.WAV", "GAME.P"));
  EXPECT_EQ(ScreensAtWaits()[1][5], "Decoding 'GAME.WAV' and writing 'GAME.P' - ready for Xtender.");
  EXPECT_EQ(ScreensAtWaits()[1][8], "ZX81 Tape Name: [AB]");
  EXPECT_EQ(ScreensAtWaits()[1][10], "Status: [Decoded]");
  EXPECT_EQ(ScreensAtWaits()[1][14], "Bytes written: [150]");
  EXPECT_EQ(ScreensAtWaits()[1][23], "");
  EXPECT_EQ(ReadFile("game.p"), Image());
}

TEST_F(SoundFileRun, NamesTheOutputByReplacingTheExtension) {
  struct Case {
    const char* file;
    bool sound;
    const char* output_shown;
    const char* output_file;
  };
  const Case cases[] = {
      {"game.wav", true, "GAME.P", "game.p"},
      {"GAME.WAV", true, "GAME.P", "GAME.P"},
      {"tape.flac", true, "TAPE.P", "tape.p"},
      {"side.a.aiff", true, "SIDE.A.P", "side.a.p"},
      {"game.rf64", true, "GAME.P", "game.p"},  // the case of the last letter
      {"recording", true, "RECORDING.P", "recording.p"},
      {"dir.x/tape", true, "DIR.X/TAPE.P", "dir.x/tape.p"},
      {"tape.flac", false, "TAPE.P", "tape.p"},  // a tape signal file by the same rule
  };
  std::filesystem::create_directory("dir.x");
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    Bytes tape = TapeSignal(kNameAB, Image());
    WriteFile(c.file, c.sound ? WavFile(tape) : tape);
    EXPECT_EQ(Decode({c.file, "-q", "-b"}), 0) << c.file;
    EXPECT_TRUE(Sent(std::string("writing '") + c.output_shown + "'")) << c.file;
    EXPECT_EQ(ReadFile(c.output_file), Image()) << c.file;
    std::filesystem::remove(c.output_file);
  }
}

// What libsndfile cannot read is a tape signal, decoded as one: here a tape
// with no pulses, so the run ends at the end of the tape with nothing
// written, an empty image (status 3). A file libsndfile reads at a rate below
// any recording's is a sound file that cannot be decoded: the input error page.
TEST_F(SoundFileRun, ReadsWhatLibsndfileCannotReadAsATapeSignal) {
  Bytes wav = WavFile(TapeSignal(kNameAB, Image()));
  // A rate of 6 Hz, which would stretch the samples into some hours of tape.
  Bytes slow = wav;
  for (std::size_t at : {24, 28}) slow[at] = 6, slow[at + 1] = slow[at + 2] = slow[at + 3] = 0;
  struct Case {
    const char* what;
    Bytes bytes;
    int status;
  };
  const Case cases[] = {
      {"the header's first word alone", Bytes{'R', 'I', 'F', 'F'}, 3},
      {"a header cut short", Bytes(wav.begin(), wav.begin() + 30), 3},
      {"a RIFF of no sound", Join({Bytes{'R', 'I', 'F', 'F', 12, 0, 0, 0}, Bytes{'J', 'U', 'N', 'K'}, Bytes(8, 0)}), 3},
      {"an Ogg page of nothing", Join({Bytes{'O', 'g', 'g', 'S'}, Bytes(40, 0)}), 3},
      {"a rate below any recording's", slow, 1},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove("game.p");
    WriteFile("game.wav", c.bytes);
    EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), c.status) << c.what;
    if (c.status == 3) {
      EXPECT_TRUE(Sent("End Of Tape.")) << c.what;
      EXPECT_TRUE(Sent("Check: empty: no bytes")) << c.what;
      EXPECT_EQ(ReadFile("game.p"), Bytes{}) << c.what;
    } else {
      EXPECT_EQ(ScreenRows(1, 3),
                (std::vector<std::string>{"", "File Error: 'GAME.WAV' could not be opened as the input file.", ""}))
          << c.what;
      EXPECT_FALSE(FileExists("game.p")) << c.what;
    }
  }
}

// The tape signal file has no header: nothing but the sound file's own kind
// goes through the front end. A tape too quiet for the decoder's threshold
// stays so; in a WAV, the front end levels it.
TEST_F(SoundFileRun, LeavesAHeaderlessTapeAsItIs) {
  Bytes quiet = TapeSignal(kNameAB, Image());
  for (std::uint8_t& sample : quiet) sample = static_cast<std::uint8_t>(128 + (sample - 128) / 8);
  WriteFile("game.raw", quiet);
  EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), 3);  // an empty image
  EXPECT_TRUE(Sent("End Of Tape."));
  EXPECT_EQ(ReadFile("game.p"), Bytes{});

  ResetVirtualTerminal();
  WriteFile("game.wav", WavFile(quiet));
  EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), 0);
  EXPECT_EQ(ReadFile("game.p"), Image());
}

// A pipe gives its bytes once: those read to tell a sound file from a tape
// signal file must still reach the decoder. The tape starts with a pulse, so
// any sample lost would change it.
TEST_F(SoundFileRun, ReadsBothKindsFromAPipe) {
  Bytes tape = Join({ByteSignal(kNameAB[0]), ByteSignal(kNameAB[1])});
  for (std::uint8_t byte : Image()) tape = Join({tape, ByteSignal(byte)});
  struct Case {
    const char* file;
    Bytes bytes;
  };
  const Case cases[] = {{"game.raw", tape}, {"game.wav", WavFile(Join({Samples(10000, 128), tape}))}};
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    ASSERT_EQ(mkfifo(c.file, 0600), 0) << c.file;
    std::thread writer([&] {
      int fd = open(c.file, O_WRONLY);
      for (std::size_t done = 0; fd >= 0 && done < c.bytes.size();) {
        ssize_t written = write(fd, c.bytes.data() + done, c.bytes.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
      }
      close(fd);
    });
    EXPECT_EQ(Decode({c.file, "-q", "-b"}), 0) << c.file;
    writer.join();
    EXPECT_EQ(ReadFile("game.p"), Image()) << c.file;
    std::filesystem::remove(c.file);
  }
}

// A pipe's writer may send a file's first bytes apart from the rest (a shell's
// printf, then cat): the magic that tells a sound file or a TZX from a tape
// signal is told from all its bytes, not from the first read.
TEST_F(SoundFileRun, TellsAFileFromAPipeWhoseMagicComesInTwoPieces) {
  Bytes tape = Join({ByteSignal(kNameAB[0]), ByteSignal(kNameAB[1])});
  for (std::uint8_t byte : Image()) tape = Join({tape, ByteSignal(byte)});
  const TapeProgram program{kNameAB, Image()};
  struct Case {
    const char* file;
    Bytes bytes;
  };
  const Case cases[] = {{"game.wav", WavFile(Join({Samples(10000, 128), tape}))},
                        {"game.tzx", TzxFile(std::span(&program, 1))}};
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    ASSERT_EQ(mkfifo(c.file, 0600), 0) << c.file;
    std::thread writer([&] {
      int fd = open(c.file, O_WRONLY);
      constexpr std::size_t kFirstPiece = 4;  // "RIFF" or "ZXTa"
      bool sent = fd >= 0 && write(fd, c.bytes.data(), kFirstPiece) == static_cast<ssize_t>(kFirstPiece);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (std::size_t done = kFirstPiece; sent && done < c.bytes.size();) {
        ssize_t written = write(fd, c.bytes.data() + done, c.bytes.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
      }
      close(fd);
    });
    EXPECT_EQ(Decode({c.file, "-q", "-b"}), 0) << c.file;
    writer.join();
    EXPECT_EQ(ReadFile("game.p"), Image()) << c.file;
    std::filesystem::remove(c.file);
    std::filesystem::remove("game.p");
  }
}

// A tape signal has no header: one whose first samples spell a sound file's
// magic is still a tape once libsndfile cannot read it, every sample from the
// first. From a pipe libsndfile takes more than the head of some before it
// gives up (16 KB of a FLAC or an Ogg stream): those bytes are the tape too.
// The tape starts with a pulse right after the magic, so any sample lost
// would change it.
TEST_F(SoundFileRun, ReadsATapeThatBeginsLikeASoundFileAsATape) {
  Bytes tape = Join({ByteSignal(kNameAB[0]), ByteSignal(kNameAB[1])});
  for (std::uint8_t byte : Image()) tape = Join({tape, ByteSignal(byte)});
  for (std::string magic : {"RIFF", "ID3", "fLaC", "OggS"}) {
    Bytes bytes = Join({Bytes(magic.begin(), magic.end()), tape});
    for (bool pipe : {false, true}) {
      ResetVirtualTerminal();
      std::thread writer;
      if (pipe) {
        ASSERT_EQ(mkfifo("tape.raw", 0600), 0) << magic;
        writer = std::thread([&] {
          int fd = open("tape.raw", O_WRONLY);
          for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
            ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
          }
          close(fd);
        });
      } else {
        WriteFile("tape.raw", bytes);
      }
      EXPECT_EQ(Decode({"tape.raw", "-q", "-b"}), 0) << magic << (pipe ? " from a pipe" : "");
      if (pipe) writer.join();
      EXPECT_EQ(ReadFile("tape.p"), Image()) << magic << (pipe ? " from a pipe" : "");
      std::filesystem::remove("tape.raw");
      std::filesystem::remove("tape.p");
    }
  }
}

// A live recording from a pipe comes 50 ms at a time (1102 samples), so that
// its bytes show as they are decoded; a file in the decoder's large refills.
TEST_F(InTempDirectory, HandsOverSamplesFromAPipeInSmallSteps) {
  Bytes wav = WavFile(Join({Samples(10000, 128), TapeSignal(kNameAB, PseudoRandomImage(600, 16393 + 600))}));
  ASSERT_GT(wav.size(), 3 * 131072u + 44);
  WriteFile("game.wav", wav);
  struct Case {
    bool pipe;
    ssize_t samples;
  };
  for (Case c : {Case{true, 1102}, Case{false, 131072}}) {
    int fds[2] = {-1, -1};
    std::thread writer;
    std::vector<std::uint8_t> kept(131072);  // where the opening keeps what it reads of a pipe
    std::size_t consumed = 0;
    if (c.pipe) {
      ASSERT_EQ(pipe(fds), 0);
      writer = std::thread([&] {
        for (std::size_t done = 0; done < wav.size();) {
          ssize_t written = write(fds[1], wav.data() + done, wav.size() - done);
          if (written <= 0) break;
          done += static_cast<std::size_t>(written);
        }
        close(fds[1]);
      });
      ASSERT_EQ(read(fds[0], kept.data(), kSoundHeadBytes), static_cast<ssize_t>(kSoundHeadBytes));
      consumed = kSoundHeadBytes;
    } else {
      fds[0] = open("game.wav", O_RDONLY);
    }
    SoundInput* input = OpenSoundInput(fds[0], kept.data(), consumed, kept.size(), nullptr).input;
    ASSERT_NE(input, nullptr);
    std::vector<std::uint8_t> samples(131072);
    for (int refill = 0; refill < 3; ++refill) {
      EXPECT_EQ(ReadSoundSamples(input, samples.data(), samples.size()), c.samples) << (c.pipe ? "pipe" : "file");
    }
    CloseSoundInput(input);
    while (read(fds[0], samples.data(), samples.size()) > 0) {
    }  // the rest, so that the writer ends
    close(fds[0]);
    if (writer.joinable()) writer.join();
  }
}

// Runs a command in the test's directory; true when it succeeded.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The real QEB, as a user runs it, without a terminal to take keys from; gives the image it wrote.
Bytes DecodeWithQEB(const std::string& file) {
  EXPECT_TRUE(Shell(std::string("setsid -w ") + QEB_PATH + " " + file + " -q -b </dev/null >/dev/null")) << file;
  return ReadFile(std::filesystem::path(file).replace_extension(".p"));
}

// What a cassette channel does, made by sox (repeatable with -R) from in.wav
// into x.wav.
struct Channel {
  const char* name;
  const char* commands;
};

// buzz.wav: two seconds of the display's sync, a dip of 385 us every 20 ms,
// as a ZX81 gives it before SAVE starts its leader.
constexpr const char* kBuzz = "sox -R -n -r 44100 -b 16 -c 1 buzz.wav synth 2 square 50 0 0 98.075 vol 0.9";
// noise.wav: white noise 20 dB below the signal, as long as the recording.
constexpr const char* kNoise = "sox -R in.wav noise.wav synth whitenoise vol 0.1";

const Channel kChannels[] = {
    {"AsCastoolWritesIt", "cp in.wav x.wav"},
    {"StereoAt48kHz", "sox -R in.wav -r 48000 -c 2 x.wav"},
    // Digital silence around the resampler's faint ringing before the first pulse.
    {"ResampledWithoutDither", "sox -D in.wav -r 22050 x.wav"},
    // The same ringing, brought back up from the telephone's rate.
    {"TelephoneRate", "sox -R in.wav -r 8000 x.wav"},
    {"EightBits", "sox -R in.wav -b 8 x.wav"},
    {"Inverted", "sox -R in.wav x.wav vol -1"},
    {"ATenthOfTheLevel", "sox -R in.wav x.wav vol 0.1"},
    {"DcOffset", "sox -R in.wav x.wav vol 0.5 dcshift 0.2"},
    {"WhiteNoise", "%noise && sox -R -m -v 1 in.wav -v 1 noise.wav x.wav"},
    {"RecorderBand", "sox -R in.wav x.wav highpass 50 lowpass 6000"},
    {"SlowTape", "sox -R in.wav x.wav speed 0.97"},
    {"FastTape", "sox -R in.wav x.wav speed 1.03"},
    {"LevelSwells", "sox -R in.wav x.wav tremolo 0.5 60"},
    {"DisplayBuzzBeforeTheLeader", "%buzz && sox -R buzz.wav in.wav x.wav"},
    {"AllAtOnce",
     "%buzz && sox -R buzz.wav in.wav buzzed.wav && sox -R buzzed.wav noise.wav synth whitenoise vol 0.05 && "
     "sox -R -m -v 1 buzzed.wav -v 1 noise.wav mixed.wav && "
     "sox -R mixed.wav -r 48000 -c 2 x.wav vol -0.3 dcshift 0.1 highpass 50 lowpass 6000 speed 1.02 tremolo 0.5 40"},
};

void PrintTo(const Channel& c, std::ostream* out) { *out << c.name; }

std::string Commands(std::string commands) {
  for (auto [mark, command] : {std::pair{"%buzz", kBuzz}, std::pair{"%noise", kNoise}}) {
    for (std::size_t at; (at = commands.find(mark)) != std::string::npos;) {
      commands.replace(at, std::string_view(mark).size(), command);
    }
  }
  return commands + " 2>/dev/null";
}

class CassetteChannel : public InTempDirectory, public testing::WithParamInterface<Channel> {};

// Each program comes back as a ZX81 saves it: its bytes up to E_LINE.
TEST_P(CassetteChannel, GivesBackRealPrograms) {
  struct Program {
    const char* file;
    std::size_t saved;  // E_LINE - 16393
  };
  for (Program program : {Program{"zxlist_10-REM.p", 148}, Program{"sz81_saverom.p", 218},
                          Program{"sz81_tetris1k.p", 715}}) {
    Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/" + program.file);
    ASSERT_GE(image.size(), program.saved) << program.file;
    WriteFile("in.p", image);
    ASSERT_TRUE(Shell("castool convert zx81_p in.p in.wav >/dev/null")) << program.file;
    ASSERT_TRUE(Shell(Commands(GetParam().commands))) << program.file;
    EXPECT_EQ(DecodeWithQEB("x.wav"), Bytes(image.begin(), image.begin() + program.saved)) << program.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, CassetteChannel, testing::ValuesIn(kChannels),
                         [](const testing::TestParamInfo<Channel>& info) { return info.param.name; });

// What blurs the pulses so that the peaks lose them, while the carrier's
// energy and the length of each burst stay: the burst reader's bits. From
// in.wav (castool's recording, or QOJ's signal made a 44.1 kHz WAV) into x
// with the extension given. "At the ZX81's rate": castool's pulses (0.35 ms)
// made as short as a ZX81's own (0.3 ms).
struct Blur {
  const char* name;
  bool from_qoj;
  const char* file;
  const char* commands;
};

const Blur kBlurs[] = {
    {"Mp3At128kbits", false, "x.mp3", "%mp3 in.wav x.mp3 128"},
    {"Mp3At192kbits", false, "x.mp3", "%mp3 in.wav x.mp3 192"},
    {"OggVorbisQuality3", true, "x.ogg", "sox -R in.wav -C 3 x.ogg"},
    {"TelephoneRateAtTheZx81sRate", false, "x.wav", "sox -R in.wav -r 8000 -b 8 x.wav speed 1.17"},
    {"TrebleLostAtTheZx81sRate", false, "x.wav", "sox -R in.wav x.wav speed 1.17 lowpass 2500 lowpass 2500"},
    {"HissTenDecibelsBelow", false, "x.wav",
     "sox -R in.wav noise.wav synth whitenoise vol 0.316 && sox -R -m -v 1 in.wav -v 1 noise.wav x.wav"},
    {"QojsHissTenDecibelsBelow", true, "x.wav",
     "sox -R in.wav noise.wav synth whitenoise vol 0.23 && sox -R -m -v 1 in.wav -v 1 noise.wav x.wav"},
};

void PrintTo(const Blur& b, std::ostream* out) { *out << b.name; }

class BlurredRecording : public InTempDirectory, public testing::WithParamInterface<Blur> {};

TEST_P(BlurredRecording, GivesBackTheProgram) {
  const Blur& blur = GetParam();
  Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p");
  WriteFile("in.p", image);
  if (blur.from_qoj) {
    ASSERT_TRUE(Shell(std::string("setsid -w ") + QOJ_PATH + " in.p -q -b </dev/null >/dev/null"));
    ASSERT_TRUE(Shell("sox -t raw -r 22050 -e unsigned -b 8 -c 1 in.raw -r 44100 -b 16 in.wav"));
  } else {
    ASSERT_TRUE(Shell("castool convert zx81_p in.p in.wav >/dev/null"));
  }
  std::string commands = blur.commands;
  if (commands.starts_with("%mp3")) commands.replace(0, 4, MP3_ENCODE_PATH);
  ASSERT_TRUE(Shell(commands + " 2>/dev/null"));
  EXPECT_EQ(DecodeWithQEB(blur.file), Bytes(image.begin(), image.begin() + 148));
}

INSTANTIATE_TEST_SUITE_P(Recordings, BlurredRecording, testing::ValuesIn(kBlurs),
                         [](const testing::TestParamInfo<Blur>& info) { return info.param.name; });

// A real program and how many of its bytes a ZX81 saves: E_LINE - 16393.
struct Program {
  const char* file;
  std::size_t saved;
};

const Program kQuietPrograms[] = {{"zxlist_10-REM.p", 148}, {"zxlist_minimal.p", 142}, {"sz81_saverom.p", 218},
                                  {"sz81_tetris1k.p", 715}, {"zxlist__8300_keywords.p", 1025}};

void PrintTo(const Program& p, std::ostream* out) { *out << p.file; }

class QuietLeader : public InTempDirectory, public testing::WithParamInterface<Program> {};

// Seconds of digital silence before the leader, as a recording starts: taken
// to 8 bits with sox's dither, the silence holds bursts of +-1 step, and
// resampled without it, the resampler's faint ringing. Neither adds a pulse.
// sox -R repeats its dither, so each pad gives the dither other places.
TEST_P(QuietLeader, AddsNoPulse) {
  Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/" + GetParam().file);
  Bytes saved(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(GetParam().saved));
  WriteFile("in.p", image);
  ASSERT_TRUE(Shell("castool convert zx81_p in.p in.wav >/dev/null"));
  for (int half_seconds = 4; half_seconds <= 19; ++half_seconds) {
    std::string pad = std::to_string(half_seconds / 2) + (half_seconds % 2 ? ".5" : "");
    ASSERT_TRUE(Shell("sox -R in.wav -r 22050 -b 8 -e unsigned x.wav pad " + pad + " 2>/dev/null")) << pad;
    EXPECT_EQ(DecodeWithQEB("x.wav"), saved) << "8 bits, dithered, after " << pad << " s";
  }
  for (const char* rate : {"22050", "32000", "44100"}) {
    for (const char* bits : {"8", "16"}) {
      for (const char* dither : {"", "-D "}) {
        std::string format = std::string(dither) + "in.wav -r " + rate + " -b " + bits;
        ASSERT_TRUE(Shell("sox -R " + format + " x.wav pad 5 2>/dev/null")) << format;
        EXPECT_EQ(DecodeWithQEB("x.wav"), saved) << format;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, QuietLeader, testing::ValuesIn(kQuietPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                           std::string name = std::filesystem::path(info.param.file).stem();
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The samples of castool's recording of a program (in.wav, 44100 Hz), as
// floats from sox with its effects.
std::vector<float> FloatSamples(const std::string& effects) {
  EXPECT_TRUE(Shell("sox in.wav -t f32 samples.f32 " + effects));
  Bytes bytes = ReadFile("samples.f32");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A WAV file of 32-bit float frames at 44100 Hz, channels interleaved.
Bytes FloatWavFile(const std::vector<float>& samples, std::uint16_t channels) {
  auto text = [](const char* four) { return Bytes(four, four + 4); };
  auto number = [](std::uint32_t value, int bytes) {
    Bytes little;
    for (int i = 0; i < bytes; ++i) little.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return little;
  };
  auto size = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  Bytes data(size);
  std::memcpy(data.data(), samples.data(), size);
  // The format chunk: IEEE float, the channels, the rate, bytes a second and a frame, 32 bits.
  return Join({text("RIFF"), number(36 + size, 4), text("WAVE"), text("fmt "), number(16, 4), number(3, 2),
               number(channels, 2), number(44100, 4), number(44100 * 4 * channels, 4),
               number(4 * channels, 2), number(32, 2), text("data"), number(size, 4), data});
}

// What a recording meets once in a while, at one sample in the middle of a
// program: the program comes back whole.
TEST_F(SoundFileRun, DecodesThroughWhatARecordingMeets) {
  const Program program{"sz81_tetris1k.p", 715};
  Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/" + program.file);
  WriteFile("in.p", image);
  ASSERT_TRUE(Shell("castool convert zx81_p in.p in.wav >/dev/null"));
  std::vector<float> tenth = FloatSamples("vol 0.1");
  ASSERT_GT(tenth.size(), 300000u);
  // castool's leader is 5 s: the middle of the program stands far after it.
  std::size_t middle = 220500 + (tenth.size() - 220500) / 2;
  struct Case {
    const char* what;
    std::vector<float> mono;
    bool anti_phase;  // the second channel the first upside down
  };
  std::vector<Case> cases{{"a click of three full-scale samples", tenth, false},
                          {"a sample that is not a number", tenth, false},
                          {"an infinite sample", tenth, false},
                          {"a sample ten times full scale", tenth, false},
                          {"the channels in opposite phase", FloatSamples("vol 0.5"), true}};
  for (std::size_t i = 0; i < 3; ++i) cases[0].mono[middle + i] = 1.0f;
  cases[1].mono[middle] = std::numeric_limits<float>::quiet_NaN();
  cases[2].mono[middle] = std::numeric_limits<float>::infinity();
  cases[3].mono[middle] = 10.0f;
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::vector<float> frames;
    for (float sample : c.mono) {
      frames.push_back(sample);
      if (c.anti_phase) frames.push_back(-sample);
    }
    WriteFile("x.wav", FloatWavFile(frames, c.anti_phase ? 2 : 1));
    EXPECT_EQ(Decode({"x.wav", "-q", "-b"}), 0) << c.what;
    EXPECT_EQ(ReadFile("x.p"), Bytes(image.begin(), image.begin() + program.saved)) << c.what;
  }
}

// A sound file cut short, whatever its format, ends the tape there: every
// sample before the cut is decoded, status 0. FLAC's decoder holds back
// thousands of samples at a time, which must come out too.
TEST_F(SoundFileRun, EndsTheTapeWhereASoundFileIsCutShort) {
  Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/sz81_tetris1k.p");
  WriteFile("in.p", image);
  ASSERT_TRUE(Shell("castool convert zx81_p in.p in.wav >/dev/null"));
  struct Case {
    const char* file;
    std::size_t kept;         // bytes of the file
    std::size_t least_bytes;  // of the image before the cut
  };
  // Each keeps about half the recording: the WAV 11.3 s of its 24.5.
  const Case cases[] = {{"x.wav", 1000000, 237}, {"x.flac", 800000, 360}};
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    ASSERT_TRUE(Shell(std::string("sox in.wav ") + c.file)) << c.file;
    Bytes whole = ReadFile(c.file);
    ASSERT_GT(whole.size(), c.kept) << c.file;
    WriteFile(c.file, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.kept)));
    EXPECT_EQ(Decode({c.file, "-q", "-b"}), 3) << c.file;  // an image cut short
    EXPECT_TRUE(Sent("End Of Tape.")) << c.file;
    EXPECT_TRUE(Sent("Check: incomplete: the tape ended at byte ")) << c.file;
    Bytes decoded = ReadFile("x.p");
    EXPECT_GE(decoded.size(), c.least_bytes) << c.file;
    EXPECT_LT(decoded.size(), 715u) << c.file;
    EXPECT_EQ(decoded, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(decoded.size()))) << c.file;
  }
}

// No false alarm: every real program of the tests' data, as castool records
// it, decodes with status 0, each as a ZX81 saves it.
TEST_F(InTempDirectory, DecodesEveryRealProgramOfCastoolsWithoutAFailedCheck) {
  const Program programs[] = {
      {"zxlist_10-REM.p", 148},  {"zxlist_DEC-TO-FP-2.p", 1729}, {"zxlist_minimal.p", 142},
      {"sz81_saverom.p", 218},   {"sz81_tetris1k.p", 715},       {"ql_POKE1.p", 939},
      {"ql_Characters.P", 1064}, {"lardo_rcar.p", 863},          {"tw_tw_zx81.p", 6379},
      {"apbf_byteForever.p", 222}, {"zxlist__8300_keywords.p", 1025},
  };
  for (const Program& program : programs) {
    Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/" + program.file);
    WriteFile("in.p", image);
    ASSERT_TRUE(Shell("castool convert zx81_p in.p tape.wav >/dev/null")) << program.file;
    const int status = std::system((std::string("setsid -w ") + QEB_PATH + " tape.wav -q -b </dev/null >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.file << ": status " << WEXITSTATUS(status);
    EXPECT_EQ(ReadFile("tape.p"), Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(program.saved)))
        << program.file;
  }
}

// The same recording in the lossless formats sox writes, each known by its header.
TEST_F(InTempDirectory, ReadsEveryLosslessFormat) {
  WriteFile("in.p", ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p"));
  ASSERT_TRUE(Shell("castool convert zx81_p in.p in.wav >/dev/null"));
  for (const char* file : {"x.aiff", "x.flac", "x.au", "x.caf", "x.w64"}) {
    ASSERT_TRUE(Shell(std::string("sox -R in.wav ") + file)) << file;
    EXPECT_EQ(DecodeWithQEB(file), ReadFile("in.p")) << file;
  }
}

// Also made at a sound card's rate without dither: digital silence, in which
// the resampler leaves a faint ringing before the first pulse.
TEST_F(InTempDirectory, QojsSignalInAWavGivesTheImageOfTheRawFile) {
  WriteFile("game.p", ReadFile(std::string(ZX81_TEST_DATA) + "/sz81_tetris1k.p"));
  ASSERT_TRUE(Shell(std::string("setsid -w ") + QOJ_PATH + " game.p -q -b </dev/null >/dev/null"));
  ASSERT_TRUE(Shell("mv game.raw tape.raw"));
  Bytes from_raw = DecodeWithQEB("tape.raw");
  Bytes image = ReadFile("game.p");
  EXPECT_EQ(from_raw, Bytes(image.begin(), image.begin() + 715));  // E_LINE - 16393: the bytes saved
  for (const char* format : {"", "-D -r 44100 -b 16 -c 2", "-D -r 48000 -b 16"}) {
    ASSERT_TRUE(Shell(std::string("sox -r 22050 -e unsigned -b 8 -c 1 -t raw tape.raw ") + format + " sound.wav"))
        << format;
    EXPECT_EQ(DecodeWithQEB("sound.wav"), from_raw) << format;
  }
}

}  // namespace
