#include "byte_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

void (*on_file_failed)(int error_number, Place place);
void (*on_file_about_to_wait)(int fd, FileWait wait);

namespace {

// The programs hold four files at most (QEB recording: the sound card's
// input, the recording, the image, and the doubts' log as it is written);
// the way out must reach them all.
ByteFile* open_files[4];

// Outputs closed before the process ends (with -a, each program's file as
// the next begins): a duplicate of each one's descriptor holds its lock,
// so that no other run writes over it while this one still reports it.
std::vector<int> held_locks;

void Register(ByteFile& file) {
  for (ByteFile*& slot : open_files) {
    if (slot == nullptr) {
      slot = &file;
      return;
    }
  }
}

void Unregister(ByteFile& file) {
  for (ByteFile*& slot : open_files) {
    if (slot == &file) slot = nullptr;
  }
}

void RequireOpen(const ByteFile& file, Place place) {
  if (file.fd < 0) FileFailed(kFileNotOpen, place);
}

// Writes all of it; gives 0, or the error number of the write that fell short,
// with the bytes taken before it in taken.
// A pipe takes it in pieces of PIPE_BUF, each written once the other end
// has room for it, so that no write waits where a key could not be
// seen; on the way out, it takes what it has room for at once.
int WriteAll(const ByteFile& file, const std::uint8_t* bytes, std::size_t count, bool way_out, std::size_t& taken) {
  taken = 0;
  while (count > 0) {
    std::size_t part = count;
    if (file.may_wait) {
      part = count < PIPE_BUF ? count : PIPE_BUF;
      pollfd room{file.fd, POLLOUT, 0};
      if (way_out && poll(&room, 1, 0) != 1) return 0;
      if (!way_out && on_file_about_to_wait) on_file_about_to_wait(file.fd, FileWait::kWriting);
    }
    ssize_t written = write(file.fd, bytes, part);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno == ENOSPC || errno == EFBIG ? kDiskFull : errno;
    if (written == 0) return kDiskFull;
    bytes += written;
    count -= static_cast<std::size_t>(written);
    taken += static_cast<std::size_t>(written);
  }
  return 0;
}

int WriteAll(const ByteFile& file, const std::uint8_t* bytes, std::size_t count, bool way_out) {
  std::size_t taken;
  return WriteAll(file, bytes, count, way_out, taken);
}

// The plain source: the descriptor, read as it is.
ssize_t ReadDescriptor(void* state, std::uint8_t* bytes, std::size_t count) {
  const ByteFile& file = *static_cast<const ByteFile*>(state);
  if (file.may_wait) WaitToRead(file.fd);
  ssize_t got;
  do {
    got = read(file.fd, bytes, count);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -errno : got;
}

void ReleaseSource(ByteFile& file) {
  if (file.source.close != nullptr) file.source.close(file.source.state);
  file.source = {};
}

int ReleaseSink(ByteFile& file, bool finish) {
  ByteSink sink = file.sink;
  file.sink = {};
  return sink.close == nullptr ? 0 : sink.close(sink.state, finish);
}

int WriteOut(const ByteFile& file, const std::uint8_t* bytes, std::size_t count) {
  return file.sink.write != nullptr ? file.sink.write(file.sink.state, bytes, count)
                                    : WriteAll(file, bytes, count, file.leaving);
}

// Closes the descriptor and forgets the file, ignoring failures.
void CloseQuietly(ByteFile& file) {
  Unregister(file);
  ReleaseSource(file);
  ReleaseSink(file, false);
  file.length = 0;
  close(file.fd);
  file.fd = -1;
}

// Safe in a signal handler.
void RemoveIfCreated(ByteFile& file) {
  struct stat named;
  if (file.remove_at_end && stat(file.path.c_str(), &named) == 0 && named.st_dev == file.created_device &&
      named.st_ino == file.created_inode) {
    unlink(file.path.c_str());
  }
  file.remove_at_end = 0;
}

// A file this process closed is its own to open again: its held lock gives way.
bool ReleaseOwnLock(const struct stat& status) {
  for (int& held : held_locks) {
    struct stat own;
    if (fstat(held, &own) == 0 && own.st_dev == status.st_dev && own.st_ino == status.st_ino) {
      close(held);
      held = held_locks.back();
      held_locks.pop_back();
      return true;
    }
  }
  return false;
}

// The lock of a regular file for the run, shared for an input, exclusive for
// an output: false when another run holds it the other way (one run writes
// a file, or any number read it). A file system without locks has none.
bool Locks(int fd, int kind, const struct stat& status) {
  if (flock(fd, kind | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
  return ReleaseOwnLock(status) && flock(fd, kind | LOCK_NB) == 0;
}

void ReleaseLocks() {
  for (int held : held_locks) close(held);
  held_locks.clear();
}

void FlushOutput(ByteFile& file) {
  std::size_t count = file.length;
  file.length = 0;
  int error;
  if (file.sink.write != nullptr) {
    error = WriteOut(file, file.buffer, count);
  } else {
    std::size_t taken;
    error = WriteAll(file, file.buffer, count, file.leaving, taken);
    file.sent += taken;
    file.write_failed = error != 0;
  }
  if (error != 0) FileFailed(error, file.write_place);
}

}  // namespace

bool OpenInput(ByteFile& file, const char* path, bool regular_only) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) || (regular_only && !S_ISREG(status.st_mode)) ||
      (S_ISREG(status.st_mode) && !Locks(fd, LOCK_SH, status))) {
    close(fd);
    return false;
  }
  file.fd = fd;
  file.output = false;
  file.regular = S_ISREG(status.st_mode);
  file.may_wait = !file.regular;
  file.position = file.length = 0;
  file.earlier = 0;
  file.ended = false;
  file.source = {ReadDescriptor, nullptr, &file};
  Register(file);
  return true;
}

std::size_t PeekInput(ByteFile& file, std::uint8_t* head, std::size_t count) {
  ssize_t got = pread(file.fd, head, count, 0);
  if (got >= 0 || errno != ESPIPE) return got > 0 ? static_cast<std::size_t>(got) : 0;
  // A pipe gives its bytes as its writer sends them: a first read may hold
  // less than the magic of the format it begins, so it is read on to count
  // bytes or the end.
  file.length = 0;
  while (file.length < count) {
    got = read(file.fd, file.buffer + file.length, count - file.length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    file.length += static_cast<std::size_t>(got);
  }
  std::memcpy(head, file.buffer, file.length);
  return file.length;
}

bool ReadWholeInput(ByteFile& file, std::vector<std::uint8_t>& bytes, std::size_t most) {
  bytes.assign(file.buffer + file.position, file.buffer + file.length);
  file.position = file.length;
  std::vector<std::uint8_t> chunk(ByteFile::kBufferSize);
  for (;;) {
    if (file.may_wait) WaitToRead(file.fd);
    ssize_t got = read(file.fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    if (bytes.size() > most) return false;
  }
}

void SetSource(ByteFile& file, ByteSource source) {
  file.source = source;
  file.position = file.length = 0;
}

void PutBack(ByteFile& file, const std::uint8_t* bytes, std::size_t count) {
  std::memcpy(file.buffer + file.length, bytes, count);
  file.length += count;
}

void SetSink(ByteFile& file, ByteSink sink) { file.sink = sink; }

bool OpenDeviceInput(ByteFile& file, ByteSource source) {
  if (!OpenInput(file, "/dev/null", false)) return false;
  SetSource(file, source);
  return true;
}

bool OpenDeviceOutput(ByteFile& file, ByteSink sink) {
  if (!OpenOutput(file, "/dev/null")) return false;
  SetSink(file, sink);
  return true;
}

void EndInputHere(ByteFile& file) { file.ended = true; }

int WriteToDescriptor(const ByteFile& file, const std::uint8_t* bytes, std::size_t count) {
  return WriteAll(file, bytes, count, file.leaving);
}

std::int64_t SeekDescriptor(const ByteFile& file, std::int64_t offset, int whence) {
  off_t at = lseek(file.fd, offset, whence);
  return at < 0 ? -errno : at;
}

void WaitToRead(int fd) {
  if (on_file_about_to_wait) on_file_about_to_wait(fd, FileWait::kReading);
}

void DropInput(ByteFile& file) { CloseQuietly(file); }

namespace {

// The output opened as fd, created or not, held for the run.
bool HoldOutput(ByteFile& file, int fd, const char* path, bool created) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    if (created) unlink(path);
    return false;
  }
  file.regular = S_ISREG(status.st_mode);
  file.may_wait = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || isatty(fd);
  if (file.regular && !Locks(fd, LOCK_EX, status)) {
    close(fd);  // another run's file, left as it stands
    return false;
  }
  file.fd = fd;
  file.output = true;
  file.sink = {};
  file.leaving = false;
  file.position = file.length = 0;
  file.sent = 0;
  file.write_failed = false;
  file.created_device = status.st_dev;
  file.created_inode = status.st_ino;
  file.remove_at_end = created;
  Register(file);
  return true;
}

}  // namespace

bool OpenOutput(ByteFile& file, const char* path) {
  file.path = path;  // before the file exists, for a signal that comes right after
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool created = fd >= 0;
  // A name that is taken, a link to a missing file among them, is opened as it stands.
  if (!created && errno == EEXIST) fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  return HoldOutput(file, fd, path, created);
}

bool CreateOutput(ByteFile& file, const char* path) {
  file.path = path;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd >= 0 && HoldOutput(file, fd, path, true);
}

bool RefillInput(ByteFile& file, Place place) {
  RequireOpen(file, place);
  ssize_t count = file.ended ? 0 : file.source.read(file.source.state, file.buffer, ByteFile::kBufferSize);
  if (count < 0) FileFailed(static_cast<int>(-count), place);
  file.earlier += file.length;
  file.position = 0;
  file.length = static_cast<std::size_t>(count);
  return count > 0;
}

std::uint32_t FileSize(ByteFile& file, Place place) {
  RequireOpen(file, place);
  struct stat status;
  if (fstat(file.fd, &status) != 0) FileFailed(errno, place);
  return static_cast<std::uint32_t>(status.st_size);
}

void WriteBytes(ByteFile& file, const std::uint8_t* bytes, std::size_t count, Place place) {
  RequireOpen(file, place);
  file.write_place = place;
  while (count > 0) {
    if (file.length == ByteFile::kBufferSize) FlushOutput(file);
    std::size_t room = ByteFile::kBufferSize - file.length;
    std::size_t part = count < room ? count : room;
    std::memcpy(file.buffer + file.length, bytes, part);
    std::atomic_signal_fence(std::memory_order_release);
    file.length += part;
    bytes += part;
    count -= part;
  }
}

void SendOutput(ByteFile& file) {
  if (file.fd >= 0 && file.output && file.length > 0) FlushOutput(file);
}

void CloseFile(ByteFile& file, Place place) {
  RequireOpen(file, place);
  if (file.output) FlushOutput(file);
  ReleaseSource(file);
  if (int error = ReleaseSink(file, true)) FileFailed(error, place);
  if (file.output && file.regular) {
    const int held = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) FileFailed(errno, place);
    held_locks.push_back(held);
  }
  int fd = file.fd;
  file.fd = -1;
  Unregister(file);
  if (close(fd) != 0 && errno != EINTR) FileFailed(errno, place);
}

void RecreateOutput(ByteFile& file, Place place) {
  RequireOpen(file, place);
  file.length = 0;
  ReleaseSink(file, false);
  // A device or a pipe has taken what it was sent, and has nothing to empty.
  if (file.regular && (ftruncate(file.fd, 0) != 0 || lseek(file.fd, 0, SEEK_SET) != 0)) FileFailed(errno, place);
  if (file.regular) file.sent = 0;
}

void EmptyOutput(ByteFile& file, Place place) {
  RequireOpen(file, place);
  // As creating it would: a device or a pipe takes the bytes as they come.
  if (file.regular && ftruncate(file.fd, 0) != 0) FileFailed(errno, place);
  file.remove_at_end = 0;
}

void ReleaseFiles() {
  for (ByteFile*& slot : open_files) {
    if (slot == nullptr) continue;
    ByteFile& file = *slot;
    slot = nullptr;  // a signal that comes meanwhile writes its bytes no second time
    file.leaving = true;
    if (file.output) {
      WriteOut(file, file.buffer, file.length);
      ReleaseSink(file, true);
    }
    CloseQuietly(file);
    RemoveIfCreated(file);
  }
  ReleaseLocks();  // the files closed before, last
}

void FlushOutputsOnSignal() {
  for (ByteFile* file : open_files) {
    if (file == nullptr || !file->output) continue;
    // Counted as sent before they are: a signal that comes as the write
    // returns must not send them again. A sink's are dropped.
    std::size_t count = file->sink.write != nullptr ? 0 : file->length;
    file->length = 0;
    WriteAll(*file, file->buffer, count, true);
    RemoveIfCreated(*file);
  }
}

void CloseFilesAfterSignal() {
  ReleaseLocks();
  for (ByteFile* file : open_files) {
    if (file != nullptr) CloseQuietly(*file);
  }
}

void FileFailed(int error_number, Place place) {
  on_file_failed(error_number, place);
  std::abort();  // a handler that returns would let the operation go on as if it had worked
}
