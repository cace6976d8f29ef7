#include "doubt_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "program_run.h"

namespace {

constexpr Place kCreateDoubtLog{0x0002, 0x0082};
constexpr Place kWriteDoubtLog{0x0002, 0x0083};
constexpr Place kCloseDoubtLog{0x0002, 0x0084};
constexpr Place kRemoveEarlierLog{0x0002, 0x0085};

struct DoubtLog {
  std::string text;      // the lines so far
  bool replaced = false;  // the earlier log has given way, or there is none to
};
DoubtLog doubt_log;

}  // namespace

std::string DoubtLogPath() { return run.output_path + ".log"; }

void StartDoubtLog() { doubt_log = DoubtLog{}; }

void RemoveEarlierLog() {
  if (doubt_log.replaced) return;
  doubt_log.replaced = true;
  if (!run.output_file.regular || IsAnInput(DoubtLogPath())) return;
  if (unlink(DoubtLogPath().c_str()) != 0 && errno != ENOENT) FileFailed(errno, kRemoveEarlierLog);
}

void WriteDoubtLog(const std::string& lines) {
  doubt_log.text += lines;
  doubt_log.replaced = true;
  const std::string path = DoubtLogPath();
  if (IsAnInput(path)) FileFailed(EEXIST, kCreateDoubtLog);
  ByteFile log;
  if (!OpenOutput(log, path.c_str())) FileFailed(errno, kCreateDoubtLog);
  EmptyOutput(log, kCreateDoubtLog);
  WriteBytes(log, reinterpret_cast<const std::uint8_t*>(doubt_log.text.data()), doubt_log.text.size(),
             kWriteDoubtLog);
  CloseFile(log, kCloseDoubtLog);
}

void RefuseAnUnwritableLog(bool may_be_written) {
  if (!run.output_file.regular) return;
  const std::string path = DoubtLogPath();
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat status;
  const bool folder_at_path = lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  const bool takes_file = !IsAnInput(path) && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (folder_at_path || (may_be_written && !takes_file)) {
    ShowFileError(UpperCase(path), "could not be created as the output file.");
  }
}
