#pragma once
// Files of bytes whose every operation is checked. A failure goes to the
// handler the program installs, which ends the process (with the run-time
// error report: "Runtime error NNN at XXXX:XXXX.", NNN becoming the exit
// status, XXXX:XXXX naming the operation that failed). Reads and writes go
// through a buffer; an output's buffer goes to the file when it is full, when
// the program sends it and when the file is closed, and what was written
// before a failure, or before the process ends any other way, still reaches
// the file.

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

constexpr int kReadPastEnd = 100;
constexpr int kDiskFull = 101;
constexpr int kFileNotOpen = 103;

// Where an operation stands in a program, as the report shows it.
struct Place {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// Where an input's bytes come from: its descriptor, read as it is, unless
// the opener gives it another source (the tape signal a sound file carries),
// which reads the descriptor in its own way. As libsndfile's virtual I/O: a
// read, a close, and the state both are given.
struct ByteSource {
  // Up to count bytes: their number, 0 at the end, or the error number of a
  // failed read, negated.
  ssize_t (*read)(void* state, std::uint8_t* bytes, std::size_t count);
  // Frees the state as the file closes, if given; the descriptor is the file's.
  void (*close)(void* state);
  void* state;
};

// Where an output's bytes go: its descriptor, as they are, unless the
// program gives it a sink (a sound file that carries the tape signal), which
// writes them there in its own form through WriteToDescriptor and
// SeekDescriptor. As the source of an input, the mirror of it.
struct ByteSink {
  // The bytes of the buffer: 0, or the error number of a write that failed.
  int (*write)(void* state, const std::uint8_t* bytes, std::size_t count);
  // Frees the state as the file closes. With finish, what ends the file (a
  // header's final sizes) is written first: 0 or the error number of a write
  // that failed; without, nothing more is written (a cancelled run's output,
  // emptied).
  int (*close)(void* state, bool finish);
  void* state;
};

struct ByteFile {
  // 128 KB: half the reads of 64 KB, and still in the processor's second-level cache.
  static constexpr std::size_t kBufferSize = 1 << 17;
  int fd = -1;
  bool output = false;
  // A regular file, which the run holds the lock of (an output) and which
  // emptying truncates; a device or a pipe takes its bytes as they come.
  bool regular = false;
  // Its reads or writes may wait for the other end: an input that is not a
  // regular file; an output that is a pipe, a socket or a terminal (a device
  // such as /dev/null takes every write at once).
  bool may_wait = false;
  std::size_t position = 0;  // reading: next byte in the buffer
  std::size_t length = 0;    // bytes in the buffer
  std::uint64_t earlier = 0; // reading: bytes of the buffers before this one
  bool ended = false;        // reading: ended where it stands (EndInputHere)
  Place write_place{};       // a write that fails later, on its way to the disk, is reported here
  // Set from OpenOutput creating the file to EmptyOutput: an end of the
  // process in between removes it again, under this path, while the path
  // still names the file created (this device and inode).
  volatile std::sig_atomic_t remove_at_end = 0;
  std::string path;
  std::uint64_t created_device = 0;
  std::uint64_t created_inode = 0;
  ByteSource source{};  // an input's: what fills the buffer
  ByteSink sink{};      // an output's, when given: what takes the buffer
  bool leaving = false; // on the way out of the process: no write waits for a pipe's reader
  // Writing without a sink: the bytes the descriptor has taken since the
  // file was opened or emptied, and whether a write of them fell short (the
  // rest of that buffer is lost, and sent is what the file holds).
  std::uint64_t sent = 0;
  bool write_failed = false;
  std::uint8_t buffer[kBufferSize];
};

enum class FileWait { kReading, kWriting };

// What the files report back, which the program installs: before it opens a
// file, what a failed operation does, which must not return; and what a read
// or a write about to wait for the other end (a recording still being made, a
// reader that has stopped) does, which returns once fd is ready that way. A
// regular file's reads and writes never wait.
extern void (*on_file_failed)(int error_number, Place place);
extern void (*on_file_about_to_wait)(int fd, FileWait wait);

// Opens an input, read as it is from its descriptor; false when it cannot be
// opened (missing, a directory, refused), or is not a regular file (which
// tells its size beforehand) when regular_only. Opening never waits for a
// pipe's writer then. A regular file is held with a shared lock for the
// run: false when another run is writing it.
bool OpenInput(ByteFile& file, const char* path, bool regular_only);

// For an opener that tells a format by an input's first bytes and may give
// it another source. PeekInput gives up to count of them (count no more than
// the buffer) and leaves them to be read: on a file that can seek they are
// read where they lie; from a pipe they are taken into the buffer, the bytes
// in hand (BytesInHand), read on until there are count of them or the input
// ends.
std::size_t PeekInput(ByteFile& file, std::uint8_t* head, std::size_t count);
// The whole of an input that a reader takes at once (a tape file), from its
// first byte, the bytes in hand first; false when a read fails or the file
// holds more than most bytes.
bool ReadWholeInput(ByteFile& file, std::vector<std::uint8_t>& bytes, std::size_t most);
// From the next read on, the input's bytes come from source, which reads the
// descriptor itself from its start: the bytes in hand are dropped.
void SetSource(ByteFile& file, ByteSource source);
// Bytes that an opener took from a pipe ahead of the file's own reads (to
// open a format that turned out not to be one), given back: read next, after
// the bytes in hand; they fit in the buffer beside them.
void PutBack(ByteFile& file, const std::uint8_t* bytes, std::size_t count);
// Before a read of a pipe or a device that a source makes itself: what the
// program installed to do then, as for the file's own reads.
void WaitToRead(int fd);
// Closes an input that its opener refuses (a sound file that cannot be
// decoded), nothing read from it, as if it had never been opened.
void DropInput(ByteFile& file);
// Opens the output for writing as it stands, created when missing; false when
// that cannot be done, or when another run holds the file (one run per
// output, or each would splice its bytes into the other's), or reading it
// (its input, which emptying would destroy). Until
// EmptyOutput, the process may end without a trace: an earlier file keeps its
// bytes, a created one is removed.
bool OpenOutput(ByteFile& file, const char* path);
// The same for a name the program chose, not the user: a new file alone,
// never one that exists nor through a link (a link at the name is taken);
// false with errno EEXIST for a name that is taken.
bool CreateOutput(ByteFile& file, const char* path);
// From the next write on, the output's bytes go through sink, which writes
// the descriptor itself; for an output emptied at the start of the run,
// nothing in its buffer yet.
void SetSink(ByteFile& file, ByteSink sink);
// For a sink: all of count bytes to the output's descriptor where it stands,
// as the file's own writes go (a pipe's reader waited for, a key seen
// meanwhile): 0 or the error number, kDiskFull for a full disk.
int WriteToDescriptor(const ByteFile& file, const std::uint8_t* bytes, std::size_t count);
// For a sink: moves the output's descriptor as lseek does; the new offset,
// or the error number negated.
std::int64_t SeekDescriptor(const ByteFile& file, std::int64_t offset, int whence);
// A device that is no file (the sound card) in a file's place: opened as a
// file on the descriptor of /dev/null, which the source or the sink given
// never touches, so that it is held, reported and closed as any file; false
// when /dev/null cannot be opened.
bool OpenDeviceInput(ByteFile& file, ByteSource source);
bool OpenDeviceOutput(ByteFile& file, ByteSink sink);
// Ends an input where it stands, as if its file ended there (Escape stopping
// a recording being made): the read after the bytes in hand finds the end,
// and its source reads no more (it may be in the middle of a read: it is
// closed with the file).
void EndInputHere(ByteFile& file);
// Empties a regular file as creating it would, and keeps it from then on;
// it tells a pipe or a device from a regular file for the writes that follow.
void EmptyOutput(ByteFile& file, Place place);

std::uint32_t FileSize(ByteFile& file, Place place);
// An output that is a regular file keeps its lock to the end of the process.
void CloseFile(ByteFile& file, Place place);
// Leaves the output open and empty, as creating it anew would: a pipe or a
// device keeps what it has taken, and the rest is dropped.
void RecreateOutput(ByteFile& file, Place place);
void WriteBytes(ByteFile& file, const std::uint8_t* bytes, std::size_t count, Place place);
// Sends what the buffer of an open output holds to the file; a failure is
// reported at the place of the last byte written.
void SendOutput(ByteFile& file);
// Flushes and closes whatever is still open, and removes an output created
// but never emptied, ignoring failures, then lets go of the locks of the
// outputs closed before: only for the way out of the process,
// which waits for no pipe: one gets what it takes at once.
void ReleaseFiles();
// The same for a signal that ends the process: writes out what the output
// buffers hold (but for an output with a sink, whose writes are not safe
// there: its last frame's bytes are lost, as after kill -9) and removes such an output, with nothing but calls that are
// safe in a signal handler.
void FlushOutputsOnSignal();
// What the system does next for a process that a signal ends: every file
// still open closed, nothing more written or removed. For a run that is not
// a process of its own (the tests').
void CloseFilesAfterSignal();

[[noreturn]] void FileFailed(int error_number, Place place);

// Slow paths of the reads below: refill the buffer; false at the end of the
// file. Out of line, so that the readers that take the fast path inline stay
// small.
[[gnu::noinline]] bool RefillInput(ByteFile& file, Place place);

inline std::uint8_t ReadByteFrom(ByteFile& file, Place place) {
  if (file.position == file.length && !RefillInput(file, place)) FileFailed(kReadPastEnd, place);
  return file.buffer[file.position++];
}

// True as soon as the read position has reached the file's end.
inline bool AtEndOfFile(ByteFile& file, Place place) {
  return file.position == file.length && !RefillInput(file, place);
}

// The bytes an input holds in its buffer from the next one to read on, for a
// reader that takes many at a time; none once the buffer is used up, until
// the next read refills it.
struct BufferedBytes {
  const std::uint8_t* bytes;
  std::size_t count;
};

inline BufferedBytes BytesInHand(const ByteFile& file) {
  return {file.buffer + file.position, file.length - file.position};
}

// Takes count of the bytes in hand as read.
inline void TakeBytes(ByteFile& file, std::size_t count) { file.position += count; }

// The bytes read from the input so far.
inline std::uint64_t BytesConsumed(const ByteFile& file) { return file.earlier + file.position; }

inline void WriteByteTo(ByteFile& file, std::uint8_t byte, Place place) {
  if (file.fd < 0 || file.length == ByteFile::kBufferSize) {
    WriteBytes(file, &byte, 1, place);
    return;
  }
  file.write_place = place;
  file.buffer[file.length] = byte;
  std::atomic_signal_fence(std::memory_order_release);  // a signal handler writes what the length counts
  ++file.length;
}
