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
