// The image check as scripts meet it, in the built QEB: --check on P image
// files, one line each on standard output and a status for the lot, and the
// plain line a decoding reports on standard error when that is no terminal.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

std::string Data(const std::string& file) { return std::string(ZX81_TEST_DATA) + "/" + file; }

class CheckRun : public InTempDirectory {};

// Each file's line, then the status of the whole command: 3 once a file
// fails, 1 when one cannot be read and none fails, 0 when all pass.
TEST_F(CheckRun, ChecksEachFileWithoutDecoding) {
  for (const char* file : {"zxlist_10-REM.p", "sz81_saverom.p", "apbf_byteForever.p", "zxlist_zero.p"}) {
    std::filesystem::copy_file(Data(file), file);
  }
  Bytes damaged = ReadFile("zxlist_10-REM.p");
  damaged[118] = 4;  // the REM line's length one more
  WriteFile("damaged.p", damaged);
  Bytes cut = ReadFile("zxlist_10-REM.p");
  cut.resize(100);
  WriteFile("cut.p", cut);
  std::filesystem::create_directory("folder.p");
  // Past E_LINE up to 65536 bytes, the Z80's whole memory; a longer file,
  // or a device that never ends, is no P image and is read no further.
  Bytes full = ReadFile("zxlist_10-REM.p");
  full.resize(65536);
  WriteFile("full.p", full);
  WriteFile("long.p", Bytes(70000, 0x76));
  struct Case {
    std::string files;
    std::string lines;
    int status;
  };
  const Case cases[] = {
      {"zxlist_10-REM.p", "zxlist_10-REM.p: ok\n", 0},
      {"sz81_saverom.p", "sz81_saverom.p: ok, with notes: 1 byte past E_LINE, which a ZX81 does not load\n", 0},
      {"apbf_byteForever.p",
       "apbf_byteForever.p: ok: the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else "
       "checked\n",
       0},
      {"damaged.p",
       "damaged.p: damaged at byte 118 (address 16511), line 10, byte 2: expected a length that ends the line by "
       "address 16515, found 4\n",
       3},
      {"cut.p", "cut.p: incomplete: the tape ended at byte 100 of 148 (E_LINE 16541)\n", 3},
      {"zxlist_zero.p", "zxlist_zero.p: empty: no bytes\n", 3},
      {"missing.p", "missing.p: cannot be read\n", 1},
      {"folder.p", "folder.p: cannot be read\n", 1},
      {"full.p", "full.p: ok, with notes: 65388 bytes past E_LINE, which a ZX81 does not load\n", 0},
      {"long.p", "long.p: cannot be read: longer than any P image (more than 65536 bytes)\n", 1},
      {"/dev/zero zxlist_10-REM.p",
       "/dev/zero: cannot be read: longer than any P image (more than 65536 bytes)\nzxlist_10-REM.p: ok\n", 1},
      {"missing.p zxlist_10-REM.p", "missing.p: cannot be read\nzxlist_10-REM.p: ok\n", 1},
      {"zxlist_10-REM.p damaged.p missing.p", "zxlist_10-REM.p: ok\ndamaged.p: damaged at byte 118 (address 16511), "
       "line 10, byte 2: expected a length that ends the line by address 16515, found 4\nmissing.p: cannot be read\n", 3},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunWithoutTerminal(std::string(QEB_PATH) + " --check " + c.files + " >lines 2>errors </dev/null"),
              c.status)
        << c.files;
    EXPECT_EQ(FileText("lines"), c.lines) << c.files;
    EXPECT_EQ(FileText("errors"), "") << c.files;
  }
  // No screen, no output file: the files are only read.
  EXPECT_FALSE(FileExists("zxlist_10-REM.raw"));
  EXPECT_FALSE(FileExists("--check.p"));
}

// A decoding with standard error in a file writes exactly one line there at
// its end; with standard error a terminal, nothing.
TEST_F(CheckRun, ReportsOneLineOnStandardErrorUnlessItIsATerminal) {
  const Bytes program = ReadFile(Data("zxlist_10-REM.p"));
  WriteFile("side-a.raw", TapeSignal({38 + 128}, program));
  Bytes cut = TapeSignal({38 + 128}, program);
  cut.resize(cut.size() - 5000);
  WriteFile("side-b.raw", cut);
  struct Case {
    const char* file;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"side-a.raw", 0, "QEB: side-a.raw: side-a.p, 148 bytes, complete and sound\n"},
      {"side-b.raw", 3, "QEB: side-b.raw: side-b.p, 140 bytes, incomplete: the tape ended at byte 140 of 148 (E_LINE 16541)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunWithoutTerminal(std::string(QEB_PATH) + " " + c.file + " -q -b >/dev/null 2>errors </dev/null"),
              c.status)
        << c.file;
    EXPECT_EQ(FileText("errors"), c.line) << c.file;
  }

  // Standard error a pseudo-terminal: the line goes nowhere.
  PseudoTerminal terminal = OpenPseudoTerminal();
  pid_t child = fork();
  if (child == 0) {
    dup2(terminal.slave, STDERR_FILENO);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    setsid();
    execl(QEB_PATH, QEB_PATH, "side-a.raw", "-q", "-b", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pollfd readable{terminal.master, POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 200), 0) << "something reached the terminal";
  ClosePseudoTerminal(terminal);
  EXPECT_EQ(ReadFile("side-a.p"), program);
}

}  // namespace
