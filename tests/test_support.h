#pragma once
// What the tests share: a private working directory, files in and out, and
// tape signals built sample for sample from the waveform a ZX81 save has.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Each test runs in an empty directory of its own, removed afterwards.
class InTempDirectory : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string directory_;

 private:
  std::string previous_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The coder's waveform: the pulse 35 35 128 220 220 128 35 35, 4 of them for a
// 0 and 9 for a 1, each bit closed by 28 samples of 128.
Bytes Samples(std::size_t count, std::uint8_t value);
Bytes BitSignal(int bit);
Bytes ByteSignal(std::uint8_t value);
// Leader of 10000 samples of 128, the name bytes, then the image bytes.
Bytes TapeSignal(const Bytes& name, const Bytes& image);
Bytes Join(std::initializer_list<Bytes> parts);
// The samples in a WAV file: 8-bit unsigned mono at 22050 per second, a tape
// signal file as a sound editor saves it.
Bytes WavFile(const Bytes& samples);

// The text of rows first to last of the virtual screen.
std::vector<std::string> ScreenRows(int first, int last);

// The notes pages, row by row, as the programs must show them for these names.
std::vector<std::string> DecoderNotesPage(const std::string& input_name, const std::string& output_name);
std::vector<std::string> CoderNotesPage(const std::string& input_name, const std::string& output_name);

// Runs a program's entry with these arguments after its name; gives the exit status.
int RunEntry(int (*entry)(int, const char* const*), std::vector<std::string> arguments);
// The screen at the program's last key wait.
std::vector<std::string> FinalWaitScreen();
// Whether the program sent these bytes to the screen at some point.
bool Sent(const std::string& bytes);
