#include "byte_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "console.h"
#include "process_end.h"
#include "program_run.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

constexpr Place kHere{0x0A0B, 0x0C0D};

ByteFile input;
ByteFile output;

class ByteFiles : public InTempDirectory {
 protected:
  void SetUp() override {
    InTempDirectory::SetUp();
    StartProcess();
  }
  void TearDown() override {
    ReleaseFiles();
    InTempDirectory::TearDown();
  }
  // The last line of the screen that says anything.
  static std::string Report() {
    for (int row = 25; row >= 1; --row) {
      if (!ScreenRow(row).empty()) return ScreenRow(row);
    }
    return "";
  }
};

TEST_F(ByteFiles, ReadsInOrderAndSeesTheEndRightAfterTheLastByte) {
  WriteFile("in", {7, 8, 9});
  ASSERT_TRUE(OpenInput(input, "in", false));
  EXPECT_FALSE(AtEndOfFile(input, kHere));
  EXPECT_EQ(ReadByteFrom(input, kHere), 7);
  EXPECT_EQ(ReadByteFrom(input, kHere), 8);
  EXPECT_FALSE(AtEndOfFile(input, kHere));
  EXPECT_EQ(ReadByteFrom(input, kHere), 9);
  EXPECT_TRUE(AtEndOfFile(input, kHere));
  EXPECT_TRUE(AtEndOfFile(input, kHere));
}

TEST_F(ByteFiles, ReadsAcrossBufferRefills) {
  Bytes bytes(3 * ByteFile::kBufferSize + 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  WriteFile("in", bytes);
  ASSERT_TRUE(OpenInput(input, "in", false));
  Bytes read;
  while (!AtEndOfFile(input, kHere)) read.push_back(ReadByteFrom(input, kHere));
  EXPECT_EQ(read, bytes);
}

TEST_F(ByteFiles, TellsTheSizeWithoutMovingThePosition) {
  WriteFile("in", Bytes(70000, 1));
  ASSERT_TRUE(OpenInput(input, "in", false));
  ReadByteFrom(input, kHere);
  EXPECT_EQ(FileSize(input, kHere), 70000u);
  int rest = 0;
  while (!AtEndOfFile(input, kHere)) {
    ReadByteFrom(input, kHere);
    ++rest;
  }
  EXPECT_EQ(rest, 69999);
}

TEST_F(ByteFiles, OpensNeitherAMissingFileNorADirectory) {
  std::filesystem::create_directory("folder");
  EXPECT_FALSE(OpenInput(input, "missing", false));
  EXPECT_FALSE(OpenInput(input, "folder", false));
  EXPECT_FALSE(OpenOutput(output, "nowhere/out"));
  EXPECT_FALSE(OpenOutput(output, "folder"));
}

// QOJ's input tells its size before a byte is read: a pipe is refused, at
// once, with no writer to wait for.
TEST_F(ByteFiles, OpensOnlyARegularFileWhenOneIsRequired) {
  WriteFile("in", {1});
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  EXPECT_FALSE(OpenInput(input, "pipe", true));
  EXPECT_FALSE(OpenInput(input, "/dev/null", true));
  ASSERT_TRUE(OpenInput(input, "in", true));
  EXPECT_EQ(ReadByteFrom(input, kHere), 1);
  CloseFile(input, kHere);
}

// An opener's look at the first bytes changes nothing the reads give, from a
// file or a pipe; bytes it gives back come after them.
TEST_F(ByteFiles, PeekingLeavesTheFirstBytesToBeRead) {
  WriteFile("in", {1, 2, 3, 4, 5});
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  for (const char* path : {"in", "pipe"}) {
    // The pipe's writer: its bytes wait in the pipe, and its end follows them once it is closed.
    int writer = open("pipe", O_RDWR);
    ASSERT_EQ(write(writer, "\x01\x02\x03\x04\x05", 5), 5);
    ASSERT_TRUE(OpenInput(input, path, false)) << path;
    close(writer);
    std::uint8_t head[3];
    ASSERT_EQ(PeekInput(input, head, 3), 3u) << path;
    EXPECT_EQ(Bytes(head, head + 3), (Bytes{1, 2, 3})) << path;
    Bytes read;
    while (!AtEndOfFile(input, kHere)) read.push_back(ReadByteFrom(input, kHere));
    EXPECT_EQ(read, (Bytes{1, 2, 3, 4, 5})) << path;
    CloseFile(input, kHere);
  }
}

// A source that the opener gives the file fills its reads, has its failures
// reported as the descriptor's are, and is freed however the file closes.
TEST_F(ByteFiles, ReadsFromTheSourceGivenAndFreesItAsTheFileCloses) {
  struct Counting {
    Bytes bytes;
    int error;  // after the bytes, a read fails with it; 0 for the end
    int closes = 0;
  };
  auto read = [](void* state, std::uint8_t* bytes, std::size_t count) -> ssize_t {
    auto& source = *static_cast<Counting*>(state);
    if (source.bytes.empty()) return -source.error;
    std::size_t part = std::min(count, source.bytes.size());
    std::copy(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(part), bytes);
    source.bytes.erase(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(part));
    return static_cast<ssize_t>(part);
  };
  auto close_source = [](void* state) { ++static_cast<Counting*>(state)->closes; };
  WriteFile("in", {9, 9, 9});
  struct Case {
    const char* what;
    int error;
    void (*end)();
    int status;
  };
  const Case cases[] = {
      {"closed", 0, [] { CloseFile(input, kHere); }, -1},
      {"released", 0, ReleaseFiles, -1},
      {"after a signal", 0, CloseFilesAfterSignal, -1},
      {"a failed read", 5, [] { ReadByteFrom(input, kHere); }, 5},
  };
  for (const Case& c : cases) {
    Counting source{{4, 5, 6}, c.error};
    ASSERT_TRUE(OpenInput(input, "in", false)) << c.what;
    std::uint8_t head[1];
    PeekInput(input, head, 1);
    SetSource(input, {read, close_source, &source});
    Bytes got;
    for (int i = 0; i < 3; ++i) got.push_back(ReadByteFrom(input, kHere));
    EXPECT_EQ(got, (Bytes{4, 5, 6})) << c.what;
    EXPECT_EQ(RunAsProcess(c.end), c.status) << c.what;
    if (c.status > 0) {
      EXPECT_EQ(Report(), "Runtime error 005 at 0A0B:0C0D.") << c.what;
    }
    EXPECT_EQ(source.closes, 1) << c.what;
    EXPECT_EQ(input.fd, -1) << c.what;
  }
}

TEST_F(ByteFiles, WritesEveryByteInOrderOverAnOldFileOnceEmptied) {
  WriteFile("out", Bytes(300000, 9));
  ASSERT_TRUE(OpenOutput(output, "out"));
  EXPECT_EQ(ReadFile("out"), Bytes(300000, 9));
  EmptyOutput(output, kHere);
  Bytes bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 251));
  WriteBytes(output, bytes.data(), 100000, kHere);
  for (std::size_t i = 100000; i < bytes.size(); ++i) WriteByteTo(output, bytes[i], kHere);
  CloseFile(output, kHere);
  EXPECT_EQ(ReadFile("out"), bytes);
}

// Until the output is emptied for the run, an end of the process leaves the
// folder as it was; from then on the output stays with what was written.
TEST_F(ByteFiles, AnEndBeforeTheOutputIsEmptiedLeavesNoTrace) {
  struct Case {
    const char* what;
    bool earlier;        // "out" holds {1, 2, 3} beforehand
    bool emptied;
    void (*end)();
    bool kept;
    Bytes left;
  };
  const Case cases[] = {
      {"created, process end", false, false, ReleaseFiles, false, {}},
      {"created, signal", false, false, FlushOutputsOnSignal, false, {}},
      {"earlier, process end", true, false, ReleaseFiles, true, {1, 2, 3}},
      {"earlier, signal", true, false, FlushOutputsOnSignal, true, {1, 2, 3}},
      {"created and emptied, process end", false, true, ReleaseFiles, true, {7}},
      {"earlier and emptied, signal", true, true, FlushOutputsOnSignal, true, {7}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("out");
    if (c.earlier) WriteFile("out", {1, 2, 3});
    ASSERT_TRUE(OpenOutput(output, "out")) << c.what;
    if (c.emptied) {
      EmptyOutput(output, kHere);
      WriteByteTo(output, 7, kHere);
    }
    c.end();
    EXPECT_EQ(FileExists("out"), c.kept) << c.what;
    EXPECT_EQ(ReadFile("out"), c.left) << c.what;
    ReleaseFiles();
  }
}

// A device cannot be truncated; creating it would have left it as it is too.
TEST_F(ByteFiles, EmptyingLeavesADeviceAsItIs) {
  ASSERT_TRUE(OpenOutput(output, "/dev/null"));
  EXPECT_EQ(RunAsProcess([] { EmptyOutput(output, kHere); }), -1) << Report();
}

TEST_F(ByteFiles, RecreatingTheOutputLeavesItEmptyAndOpen) {
  ASSERT_TRUE(OpenOutput(output, "out"));
  WriteBytes(output, Bytes(ByteFile::kBufferSize + 10, 5).data(), ByteFile::kBufferSize + 10, kHere);
  RecreateOutput(output, kHere);
  WriteByteTo(output, 42, kHere);
  CloseFile(output, kHere);
  EXPECT_EQ(ReadFile("out"), Bytes{42});
}

TEST_F(ByteFiles, ReportsAReadPastTheEndAs100) {
  WriteFile("in", {});
  ASSERT_TRUE(OpenInput(input, "in", false));
  EXPECT_EQ(RunAsProcess([] { ReadByteFrom(input, kHere); }), 100);
  EXPECT_EQ(Report(), "Runtime error 100 at 0A0B:0C0D.");
}

TEST_F(ByteFiles, ReportsAnOperationOnAFileNotOpenAs103) {
  struct Case {
    const char* what;
    void (*operation)();
  };
  const Case cases[] = {
      {"read", [] { ReadByteFrom(input, kHere); }},
      {"end test", [] { AtEndOfFile(input, kHere); }},
      {"size", [] { FileSize(input, kHere); }},
      {"close", [] { CloseFile(input, kHere); }},
      {"write", [] { WriteBytes(output, Bytes{1}.data(), 1, kHere); }},
      {"byte write", [] { WriteByteTo(output, 1, kHere); }},
      {"re-creation", [] { RecreateOutput(output, kHere); }},
      {"emptying", [] { EmptyOutput(output, kHere); }},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    StartProcess();
    EXPECT_EQ(RunAsProcess(c.operation), 103) << c.what;
    EXPECT_EQ(Report(), "Runtime error 103 at 0A0B:0C0D.") << c.what;
  }
}

TEST_F(ByteFiles, ReportsAFullDiskAs101AtThePlaceOfTheWrite) {
  ASSERT_TRUE(OpenOutput(output, "/dev/full"));
  WriteByteTo(output, 1, Place{0x0002, 0x0020});
  EXPECT_EQ(RunAsProcess([] { CloseFile(output, kHere); }), 101);
  EXPECT_EQ(Report(), "Runtime error 101 at 0002:0020.");
}

TEST_F(ByteFiles, KeepsWhatWasWrittenWhenTheProcessEndsOnAFailure) {
  WriteFile("in", {});
  ASSERT_TRUE(OpenInput(input, "in", false));
  ASSERT_TRUE(OpenOutput(output, "out"));
  EmptyOutput(output, kHere);
  WriteByteTo(output, 1, kHere);
  WriteByteTo(output, 2, kHere);
  EXPECT_EQ(RunAsProcess([] { ReadByteFrom(input, kHere); }), 100);
  EXPECT_EQ(ReadFile("out"), (Bytes{1, 2}));
}

TEST_F(ByteFiles, WritesTheReportOnALineOfItsOwn) {
  ClearScreen();
  WriteText("Bytes written: [3]");
  WriteFile("in", {});
  ASSERT_TRUE(OpenInput(input, "in", false));
  EXPECT_EQ(RunAsProcess([] { ReadByteFrom(input, Place{0x0002, 0x0010}); }), 100);
  EXPECT_EQ(ScreenRows(1, 3), (std::vector<std::string>{"Bytes written: [3]", "Runtime error 100 at 0002:0010.", ""}));
}

}  // namespace
