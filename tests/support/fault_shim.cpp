// Loaded into QEB or QOJ with LD_PRELOAD, it makes one libc call on one file
// fail, so that the failure paths of the programs' checked files run on the
// real executables. Only this library reads its settings:
//   ZX81_FAULT_CALL   open, read, write, close, fstat, ftruncate, lseek, unlink
//                     or fcntl (its F_DUPFD_CLOEXEC alone)
//   ZX81_FAULT_FILE   the file's name, matched against the end of the path
//                     given to open or unlink ("x.p" matches "x.p" and "dir/x.p")
//   ZX81_FAULT_NTH    which of that file's calls of that kind fails, from 1
//   ZX81_FAULT_ERRNO  the error number the failing call leaves in errno
//   ZX81_FAULT_STILL_CLOCK  when set, the monotonic clock stays at its first
//                     reading: no frame of the screen passes, however slowly
//                     a busy machine runs the program, so the output's bytes
//                     wait in their buffer for the run's own writes
// Every other call goes straight to libc. A failing close does close the
// descriptor, as Linux does whatever close reports.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxDescriptors = 1024;

struct Fault {
  bool loaded = false;
  const char* call = "";
  const char* file = "";
  long nth = 1;
  int error_number = EIO;
  long matching_calls = 0;
  bool watched[kMaxDescriptors] = {};
  bool still_clock = false;
  bool clock_read = false;
  timespec clock_at{};
};

Fault fault;

Fault& Settings() {
  if (!fault.loaded) {
    fault.loaded = true;
    if (const char* call = std::getenv("ZX81_FAULT_CALL")) fault.call = call;
    if (const char* file = std::getenv("ZX81_FAULT_FILE")) fault.file = file;
    if (const char* nth = std::getenv("ZX81_FAULT_NTH")) fault.nth = std::strtol(nth, nullptr, 10);
    if (const char* error = std::getenv("ZX81_FAULT_ERRNO")) {
      fault.error_number = static_cast<int>(std::strtol(error, nullptr, 10));
    }
    fault.still_clock = std::getenv("ZX81_FAULT_STILL_CLOCK") != nullptr;
  }
  return fault;
}

// The path names the file when it is the name or ends in "/" and the name.
bool NamesFile(const char* path) {
  const char* file = Settings().file;
  std::size_t path_length = std::strlen(path);
  std::size_t file_length = std::strlen(file);
  if (file_length == 0 || path_length < file_length) return false;
  const char* tail = path + path_length - file_length;
  return std::strcmp(tail, file) == 0 && (tail == path || tail[-1] == '/');
}

bool Watched(int fd) { return fd >= 0 && fd < kMaxDescriptors && Settings().watched[fd]; }

void Watch(int fd, bool on) {
  if (fd >= 0 && fd < kMaxDescriptors) Settings().watched[fd] = on;
}

// True when this call is the one to fail; errno is then set.
bool FailsNow(const char* call, bool on_the_file) {
  Fault& f = Settings();
  if (!on_the_file || std::strcmp(f.call, call) != 0) return false;
  if (++f.matching_calls != f.nth) return false;
  errno = f.error_number;
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int ModeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

int Opened(int fd, const char* path) {
  if (fd >= 0) Watch(fd, NamesFile(path));
  return fd;
}

}  // namespace

extern "C" {

// glibc may reach the same system call under several names; each is caught.
int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (FailsNow("open", NamesFile(path))) return -1;
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return Opened(next(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (FailsNow("open", NamesFile(path))) return -1;
  static auto next = Next<int (*)(const char*, int, ...)>("open64");
  return Opened(next(path, flags, mode), path);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (FailsNow("open", NamesFile(path))) return -1;
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return Opened(next(directory, path, flags, mode), path);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (FailsNow("open", NamesFile(path))) return -1;
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return Opened(next(directory, path, flags, mode), path);
}

// The checked open that a fortified build calls when it passes no mode.
int __open_2(const char* path, int flags) {
  if (FailsNow("open", NamesFile(path))) return -1;
  static auto next = Next<int (*)(const char*, int)>("__open_2");
  return Opened(next(path, flags), path);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (FailsNow("read", Watched(fd))) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (FailsNow("write", Watched(fd))) return -1;
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, buffer, count);
}

int close(int fd) {
  bool fails = FailsNow("close", Watched(fd));
  Watch(fd, false);
  static auto next = Next<int (*)(int)>("close");
  int result = next(fd);
  if (!fails) return result;
  errno = Settings().error_number;
  return -1;
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (FailsNow("fcntl", command == F_DUPFD_CLOEXEC && Watched(fd))) return -1;
  static auto next = Next<int (*)(int, int, ...)>("fcntl");
  return next(fd, command, argument);
}

int fstat(int fd, struct stat* status) {
  if (FailsNow("fstat", Watched(fd))) return -1;
  static auto next = Next<int (*)(int, struct stat*)>("fstat");
  return next(fd, status);
}

int fstat64(int fd, struct stat64* status) {
  if (FailsNow("fstat", Watched(fd))) return -1;
  static auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  return next(fd, status);
}

int ftruncate(int fd, off_t length) {
  if (FailsNow("ftruncate", Watched(fd))) return -1;
  static auto next = Next<int (*)(int, off_t)>("ftruncate");
  return next(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  if (FailsNow("ftruncate", Watched(fd))) return -1;
  static auto next = Next<int (*)(int, off64_t)>("ftruncate64");
  return next(fd, length);
}

off_t lseek(int fd, off_t offset, int whence) {
  if (FailsNow("lseek", Watched(fd))) return -1;
  static auto next = Next<off_t (*)(int, off_t, int)>("lseek");
  return next(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  if (FailsNow("lseek", Watched(fd))) return -1;
  static auto next = Next<off64_t (*)(int, off64_t, int)>("lseek64");
  return next(fd, offset, whence);
}

int clock_gettime(clockid_t clock, timespec* time) {
  static auto next = Next<int (*)(clockid_t, timespec*)>("clock_gettime");
  Fault& f = Settings();
  if (clock != CLOCK_MONOTONIC || !f.still_clock) return next(clock, time);
  if (!f.clock_read) {
    if (next(clock, &f.clock_at) != 0) return -1;
    f.clock_read = true;
  }
  *time = f.clock_at;
  return 0;
}

int unlink(const char* path) {
  if (FailsNow("unlink", NamesFile(path))) return -1;
  static auto next = Next<int (*)(const char*)>("unlink");
  return next(path);
}

}  // extern "C"
