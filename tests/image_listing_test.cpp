// QEB's --list as a person or a script meets it, in the built QEB: each P
// image file's program and variables on standard output, in the text form
// when that is a file or a pipe and in the terminal's form on a terminal; a
// status for the lot.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

std::string Data(const std::string& file) { return std::string(ZX81_TEST_DATA) + "/" + file; }

class ListRun : public InTempDirectory {};

const std::string kCharactersListing =
    "ql_Characters.P:\n"
    "  10 FOR N=0 TO 127 STEP 8\n"
    "  11 FOR F=0 TO 7\n"
    "  20 PRINT CHR$ (F+N);CHR$ (F+N+128);\n"
    "  21 NEXT F\n"
    "  30 NEXT N\n"
    "  40 SAVE \"CHARACTER%S\"\n"
    "variables:\n"
    "  N = 128, TO 127 STEP 8, looping line 11\n"
    "  F = 8, TO 7 STEP 1, looping line 12\n";

// Each file's listing, a blank line between files; status 1 once a file
// cannot be read, else 0, however little of an image could be listed.
TEST_F(ListRun, ListsEachFileInTheTextForm) {
  for (const char* file : {"ql_Characters.P", "zxlist_10-REM.p", "zxlist_zero.p"}) {
    std::filesystem::copy_file(Data(file), file);
  }
  std::filesystem::create_directory("folder.p");
  struct Case {
    std::string files;
    std::string lines;
    int status;
  };
  const Case cases[] = {
      {"ql_Characters.P", kCharactersListing, 0},
      {"zxlist_zero.p", "zxlist_zero.p:\nnot listed: no bytes at all\n", 0},
      {"zxlist_10-REM.p zxlist_zero.p", "zxlist_10-REM.p:\n  10 REM \n\nzxlist_zero.p:\nnot listed: no bytes at all\n",
       0},
      {"missing.p zxlist_10-REM.p", "missing.p: cannot be read\n\nzxlist_10-REM.p:\n  10 REM \n", 1},
      {"folder.p", "folder.p: cannot be read\n", 1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunWithoutTerminal(std::string(QEB_PATH) + " --list " + c.files + " >lines 2>errors </dev/null"),
              c.status)
        << c.files;
    EXPECT_EQ(FileText("lines"), c.lines) << c.files;
    EXPECT_EQ(FileText("errors"), "") << c.files;
  }
  // Only read: no output file, no log.
  EXPECT_FALSE(FileExists("ql_Characters.raw"));
  EXPECT_FALSE(FileExists("--list.p"));
}

// A listing that cannot be written is a failure, not a silent loss.
TEST_F(ListRun, FailsWhenTheListingCannotBeWritten) {
  EXPECT_EQ(RunWithoutTerminal(std::string(QEB_PATH) + " --list " + Data("ql_Characters.P") + " >/dev/full"), 1);
}

// On a terminal: inverse characters in inverse video, the rest as in a file.
TEST_F(ListRun, ShowsInverseVideoOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  cfmakeraw(&settings);  // no "\r" before each "\n"
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
  const std::string file = Data("ql_Characters.P");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(slave, STDOUT_FILENO);
    execl(QEB_PATH, QEB_PATH, "--list", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(master, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // EIO once the program has closed its side
    shown.append(buffer, static_cast<std::size_t>(count));
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string expected = kCharactersListing;
  expected.replace(expected.find("ql_Characters.P"), 15, file);
  expected.replace(expected.find("%S"), 2, "\x1b[7mS\x1b[27m");
  EXPECT_EQ(shown, expected);
}

}  // namespace
