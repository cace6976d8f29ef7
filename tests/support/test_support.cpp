#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "virtual_terminal.h"

std::string FileText(const std::string& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

int RunWithoutTerminal(const std::string& command) {
  int status = std::system(("setsid -w " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void InTempDirectory::SetUp() {
  char pattern[] = "/tmp/zx81_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  directory_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(directory_);
  ResetVirtualTerminal();
}

void InTempDirectory::TearDown() {
  std::filesystem::current_path(previous_);
  std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(directory_);
}

namespace {

std::vector<std::string> NotesPage(const std::string& title, const std::string& input_name,
                                   const std::string& output_name, const std::vector<std::string>& notes) {
  std::vector<std::string> rows{title,
                                "ZX81 tapes between sound files and .P images",
                                "       Version 3.0",
                                "",
                                "",
                                "Input file  : '" + input_name + "'",
                                "Output file : '" + output_name + "'",
                                "",
                                "",
                                "Notes:",
                                "------",
                                ""};
  rows.insert(rows.end(), notes.begin(), notes.end());
  rows.insert(rows.end(), {"", "Press Escape to cancel processing of files.", "", "", "Hit enter to start  -->"});
  return rows;
}

}  // namespace

std::vector<std::string> DecoderNotesPage(const std::string& input_name, const std::string& output_name) {
  return NotesPage("*** OSPREY ***", input_name, output_name,
                   {
                       "This decoder will take a RAW file recorded at",
                       "22050Hz 8 Bit Mono (unsigned) and decode its",
                       "ZX81 tape signal to generate the required .P",
                       "image file as used on Xtender and other, ZX81",
                       "emulators.",
                       "You can now port your old tapes over to the PC!",
                       "The signal should be cleaned up and normalised",
                       "(gain maximised) before running on this decoder.",
                   });
}

std::vector<std::string> CoderNotesPage(const std::string& input_name, const std::string& output_name) {
  return NotesPage(" *** PLOVER ***", input_name, output_name,
                   {
                       "Now you can port programs from the PC back to the ZX81!",
                       "The RAW file may take up to 10Meg for a 16K file.",
                       "All RAW files will load as \"QOJ\" on a real ZX81.",
                       "Playback at speed 22050Hz 8 Bit Mono (unsigned).",
                       "You should take the STEREO LINE OUT from your",
                       "soundcard and use a suitable converter lead to fit",
                       "the MONO EAR input on the ZX81.",
                       "Alternatively, you could record the program onto tape.",
                   });
}

namespace {

int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

class MisuseCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    ResetVirtualTerminal();
    TakeMisuses();
    free_at_start_ = LowestFreeDescriptor();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::string& misuse : TakeMisuses()) ADD_FAILURE() << misuse;
    if (LowestFreeDescriptor() > free_at_start_) ADD_FAILURE() << "the test left a file open";
  }
  int free_at_start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Before the printer, so that its failures are shown with the test's.
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new MisuseCheck);
  listeners.Append(printer);
  return RUN_ALL_TESTS();
}

PseudoTerminal OpenPseudoTerminal() {
  PseudoTerminal terminal;
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(terminal.master, 0);
  EXPECT_EQ(grantpt(terminal.master), 0);
  EXPECT_EQ(unlockpt(terminal.master), 0);
  const char* name = ptsname(terminal.master);
  EXPECT_NE(name, nullptr);
  terminal.slave = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(terminal.slave, 0);
  termios settings;
  EXPECT_EQ(tcgetattr(terminal.slave, &settings), 0);
  settings.c_lflag &= ~(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  EXPECT_EQ(tcsetattr(terminal.slave, TCSANOW, &settings), 0);
  return terminal;
}

void TypeKeys(const PseudoTerminal& terminal, const std::string& keys) {
  ASSERT_EQ(write(terminal.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TypeKeysAhead(const PseudoTerminal& terminal, const std::string& keys) {
  TypeKeys(terminal, keys);
  pollfd typed{terminal.slave, POLLIN, 0};
  ASSERT_EQ(poll(&typed, 1, 20000), 1);
}

void TakeAsControllingTerminal(const PseudoTerminal& terminal) {
  setsid();
  if (terminal.slave >= 0 && ioctl(terminal.slave, TIOCSCTTY, 0) != 0) _exit(126);
}

void ClosePseudoTerminal(PseudoTerminal& terminal) {
  for (int* fd : {&terminal.master, &terminal.slave}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}
