#pragma once
// Files of bytes whose every operation is checked. A failure ends the process
// at once with the run-time error report: "Runtime error NNN at XXXX:XXXX.",
// NNN becoming the exit status, XXXX:XXXX naming the operation that failed.
// Reads and writes go through a buffer; what was written before a failure, or
// before the process ends any other way, still reaches the file.

#include <cstddef>
#include <cstdint>

struct SoundInput;

constexpr int kReadPastEnd = 100;
constexpr int kDiskFull = 101;
constexpr int kFileNotOpen = 103;

// Where an operation stands in a program, as the report shows it.
struct Place {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

struct ByteFile {
  static constexpr std::size_t kBufferSize = 1 << 16;
  int fd = -1;
  bool output = false;
  std::size_t position = 0;  // reading: next byte in the buffer
  std::size_t length = 0;    // bytes in the buffer
  std::uint64_t refills = 0; // counts the buffer's contents, for readers that keep a view of them
  Place write_place{};       // a write that fails later, on its way to the disk, is reported here
  SoundInput* sound = nullptr;  // an input that is a sound file: its tape signal fills the buffer
  std::uint8_t buffer[kBufferSize];
};

// false when the file cannot be opened (missing, a directory, refused, or,
// where sound files are taken, one that cannot be read as such). With
// sound_files, a file that starts with a sound file's header is read as its
// tape signal; any other is read as it is.
bool OpenInput(ByteFile& file, const char* path, bool sound_files = false);
// Creates or empties the file; false when that cannot be done.
bool CreateOutput(ByteFile& file, const char* path);

std::uint32_t FileSize(ByteFile& file, Place place);
void CloseFile(ByteFile& file, Place place);
// Leaves the output open and empty, as creating it anew would.
void RecreateOutput(ByteFile& file, Place place);
void WriteBytes(ByteFile& file, const std::uint8_t* bytes, std::size_t count, Place place);
// Flushes and closes whatever is still open, ignoring failures: only for the
// way out of the process.
void ReleaseFiles();
// The same for a signal that ends the process: writes out what the output
// buffers hold, with nothing but calls that are safe in a signal handler.
void FlushOutputsOnSignal();

[[noreturn]] void RuntimeError(int error_number, Place place);

// Slow paths of the reads below: refill the buffer; false at the end of the file.
bool RefillInput(ByteFile& file, Place place);

inline std::uint8_t ReadByteFrom(ByteFile& file, Place place) {
  if (file.position == file.length && !RefillInput(file, place)) RuntimeError(kReadPastEnd, place);
  return file.buffer[file.position++];
}

// True as soon as the read position has reached the file's end.
inline bool AtEndOfFile(ByteFile& file, Place place) {
  return file.position == file.length && !RefillInput(file, place);
}

inline void WriteByteTo(ByteFile& file, std::uint8_t byte, Place place) {
  if (file.fd < 0 || file.length == ByteFile::kBufferSize) {
    WriteBytes(file, &byte, 1, place);
    return;
  }
  file.write_place = place;
  file.buffer[file.length++] = byte;
}
