#include "fuzz_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "virtual_terminal.h"

namespace {

std::string directory;

void RemoveDirectory() { std::filesystem::remove_all(directory); }

// The programs run inside the directory under short names, which their
// screens show whole; libFuzzer's own files stay where it started.
class InDirectory {
 public:
  InDirectory() : previous_(std::filesystem::current_path()) {
    if (directory.empty()) {
      const char* base = std::getenv("TMPDIR");
      std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zx81_fuzz_XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp: " + std::string(std::strerror(errno)));
      directory = pattern;
      std::atexit(RemoveDirectory);
    }
    std::filesystem::current_path(directory);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "\nProperty broken: %s\n", what.c_str());
  std::abort();
}

void WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  InDirectory here;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create " + name + ": " + std::strerror(errno));
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail("write " + name + ": " + std::strerror(errno));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  if (close(fd) != 0) Fail("close " + name + ": " + std::strerror(errno));
}

Bytes ReadFuzzFile(const std::string& name) {
  InDirectory here;
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + name + ": " + std::strerror(errno));
  Bytes bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail("read " + name + ": " + std::strerror(errno));
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  close(fd);
  return bytes;
}

std::vector<Bytes> TakeFuzzFiles(const std::string& prefix, const std::string& suffix) {
  std::vector<Bytes> files;
  std::vector<std::filesystem::path> paths;
  {
    InDirectory here;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(suffix)) paths.push_back(entry.path().filename());
    }
  }
  for (const std::filesystem::path& path : paths) {
    files.push_back(ReadFuzzFile(path));
    InDirectory here;
    std::filesystem::remove(path);
  }
  return files;
}

int RunInFuzzDirectory(void (*entry)(int, const char* const*), const std::vector<std::string>& argv,
                       const std::function<void()>& script) {
  InDirectory here;
  // Nothing of the last run's screen, transcript or events carries over.
  ResetVirtualTerminal();
  script();
  std::vector<const char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(argv.size());
  int status = RunAsProcess([&] { entry(argc, pointers.data()); });
  for (const std::string& misuse : TakeMisuses()) Fail(argv[0] + ": " + misuse);
  return status;
}

