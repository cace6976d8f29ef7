#include "test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "virtual_terminal.h"

void InTempDirectory::SetUp() {
  char pattern[] = "/tmp/zx81_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  directory_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(directory_);
  ResetVirtualTerminal();
}

void InTempDirectory::TearDown() {
  std::filesystem::current_path(previous_);
  std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(directory_);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

Bytes Samples(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes WavFile(const Bytes& samples) {
  auto text = [](const char* four) { return Bytes(four, four + 4); };
  auto number = [](std::uint32_t value, int bytes) {
    Bytes little;
    for (int i = 0; i < bytes; ++i) little.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return little;
  };
  auto size = static_cast<std::uint32_t>(samples.size());
  // RIFF, then the format chunk (PCM, 1 channel, 22050 samples and bytes per second, 1 byte a frame, 8 bits), then the data.
  return Join({text("RIFF"), number(36 + size, 4), text("WAVE"), text("fmt "), number(16, 4), number(1, 2),
               number(1, 2), number(22050, 4), number(22050, 4), number(1, 2), number(8, 2), text("data"),
               number(size, 4), samples});
}

Bytes BitSignal(int bit) {
  static const Bytes kPulse{35, 35, 128, 220, 220, 128, 35, 35};
  Bytes samples;
  for (int i = 0; i < (bit ? 9 : 4); ++i) samples.insert(samples.end(), kPulse.begin(), kPulse.end());
  Bytes gap = Samples(28, 128);
  samples.insert(samples.end(), gap.begin(), gap.end());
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
  Bytes samples = Samples(10000, 128);
  for (const Bytes* part : {&name, &image}) {
    for (std::uint8_t byte : *part) {
      Bytes signal = ByteSignal(byte);
      samples.insert(samples.end(), signal.begin(), signal.end());
    }
  }
  return samples;
}

std::vector<std::string> ScreenRows(int first, int last) {
  std::vector<std::string> rows;
  for (int r = first; r <= last; ++r) rows.push_back(ScreenRow(r));
  return rows;
}

int RunEntry(int (*entry)(int, const char* const*), std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "program");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return RunAsProcess([&] { entry(static_cast<int>(argv.size()), argv.data()); });
}

std::vector<std::string> FinalWaitScreen() {
  return ScreensAtWaits().empty() ? std::vector<std::string>{} : ScreensAtWaits().back();
}

bool Sent(const std::string& bytes) { return Transcript().find(bytes) != std::string::npos; }

namespace {

std::vector<std::string> NotesPage(const std::string& title, const std::string& input_name,
                                   const std::string& output_name, const std::vector<std::string>& notes) {
  std::vector<std::string> rows{title,
                                "ZX81 tapes between sound files and .P images",
                                "       Version 3.0",
                                "",
                                "",
                                "Input file  : '" + input_name + "'",
                                "Output file : '" + output_name + "'",
                                "",
                                "",
                                "Notes:",
                                "------",
                                ""};
  rows.insert(rows.end(), notes.begin(), notes.end());
  rows.insert(rows.end(), {"", "Press Escape to cancel processing of files.", "", "", "Hit enter to start  -->"});
  return rows;
}

}  // namespace

std::vector<std::string> DecoderNotesPage(const std::string& input_name, const std::string& output_name) {
  return NotesPage("*** OSPREY ***", input_name, output_name,
                   {
                       "This decoder will take a RAW file recorded at",
                       "22050Hz 8 Bit Mono (unsigned) and decode its",
                       "ZX81 tape signal to generate the required .P",
                       "image file as used on Xtender and other, ZX81",
                       "emulators.",
                       "You can now port your old tapes over to the PC!",
                       "The signal should be cleaned up and normalised",
                       "(gain maximised) before running on this decoder.",
                   });
}

std::vector<std::string> CoderNotesPage(const std::string& input_name, const std::string& output_name) {
  return NotesPage(" *** PLOVER ***", input_name, output_name,
                   {
                       "Now you can port programs from the PC back to the ZX81!",
                       "The RAW file may take up to 10Meg for a 16K file.",
                       "All RAW files will load as \"QOJ\" on a real ZX81.",
                       "Playback at speed 22050Hz 8 Bit Mono (unsigned).",
                       "You should take the STEREO LINE OUT from your",
                       "soundcard and use a suitable converter lead to fit",
                       "the MONO EAR input on the ZX81.",
                       "Alternatively, you could record the program onto tape.",
                   });
}
