#include "byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "sound_input.h"

namespace {

// The programs hold two files at most; the way out must reach both.
ByteFile* open_files[2];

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
  if (file.fd < 0) RuntimeError(kFileNotOpen, place);
}

// Writes all of it; gives 0, or the error number of the write that fell short.
int WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno == ENOSPC || errno == EFBIG ? kDiskFull : errno;
    if (written == 0) return kDiskFull;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Tells a sound file by its first bytes: read where they lie on a file that
// can seek, taken into the buffer from a pipe, where they stay for a tape
// signal file. A sound file is opened as one; false when that fails.
bool TakeSoundFile(ByteFile& file) {
  std::uint8_t head[kSoundHeadBytes];
  std::size_t consumed = 0;
  ssize_t got = pread(file.fd, head, kSoundHeadBytes, 0);
  if (got < 0 && errno == ESPIPE) {
    do {
      got = read(file.fd, file.buffer, kSoundHeadBytes);
    } while (got < 0 && errno == EINTR);
    consumed = got > 0 ? static_cast<std::size_t>(got) : 0;
    std::memcpy(head, file.buffer, consumed);
    file.length = consumed;
  }
  std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (!LooksLikeSoundFile(head, count)) return true;
  file.sound = OpenSoundInput(file.fd, head, consumed);
  file.length = 0;
  return file.sound != nullptr;
}

void ReleaseSound(ByteFile& file) {
  if (file.sound == nullptr) return;
  CloseSoundInput(file.sound);
  file.sound = nullptr;
}

void FlushOutput(ByteFile& file) {
  std::size_t count = file.length;
  file.length = 0;
  if (int error = WriteAll(file.fd, file.buffer, count)) RuntimeError(error, file.write_place);
}

}  // namespace

bool OpenInput(ByteFile& file, const char* path, bool sound_files) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close(fd);
    return false;
  }
  file.fd = fd;
  file.output = false;
  file.position = file.length = 0;
  if (sound_files && !TakeSoundFile(file)) {
    close(fd);
    file.fd = -1;
    return false;
  }
  Register(file);
  return true;
}

bool CreateOutput(ByteFile& file, const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  file.fd = fd;
  file.output = true;
  file.position = file.length = 0;
  Register(file);
  return true;
}

bool RefillInput(ByteFile& file, Place place) {
  RequireOpen(file, place);
  ssize_t count;
  if (file.sound != nullptr) {
    count = ReadSoundSamples(file.sound, file.buffer, ByteFile::kBufferSize);
    if (count < 0) RuntimeError(static_cast<int>(-count), place);
  } else {
    do {
      count = read(file.fd, file.buffer, ByteFile::kBufferSize);
    } while (count < 0 && errno == EINTR);
    if (count < 0) RuntimeError(errno, place);
  }
  file.position = 0;
  file.length = static_cast<std::size_t>(count);
  ++file.refills;
  return count > 0;
}

std::uint32_t FileSize(ByteFile& file, Place place) {
  RequireOpen(file, place);
  struct stat status;
  if (fstat(file.fd, &status) != 0) RuntimeError(errno, place);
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
    file.length += part;
    bytes += part;
    count -= part;
  }
}

void CloseFile(ByteFile& file, Place place) {
  RequireOpen(file, place);
  if (file.output) FlushOutput(file);
  ReleaseSound(file);
  int fd = file.fd;
  file.fd = -1;
  Unregister(file);
  if (close(fd) != 0 && errno != EINTR) RuntimeError(errno, place);
}

void RecreateOutput(ByteFile& file, Place place) {
  RequireOpen(file, place);
  file.length = 0;
  if (ftruncate(file.fd, 0) != 0 || lseek(file.fd, 0, SEEK_SET) != 0) RuntimeError(errno, place);
}

void ReleaseFiles() {
  for (ByteFile*& slot : open_files) {
    if (slot == nullptr) continue;
    ByteFile& file = *slot;
    slot = nullptr;
    if (file.output) WriteAll(file.fd, file.buffer, file.length);
    ReleaseSound(file);
    file.length = 0;
    close(file.fd);
    file.fd = -1;
  }
}

void FlushOutputsOnSignal() {
  for (ByteFile* file : open_files) {
    if (file != nullptr && file->output) WriteAll(file->fd, file->buffer, file->length);
  }
}

void RuntimeError(int error_number, Place place) {
  char report[48];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.", error_number,
                place.segment, place.offset);
  ReportLine(report);
  EndProcess(error_number);
}
