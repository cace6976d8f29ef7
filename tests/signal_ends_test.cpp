// The built QEB and QOJ on a terminal of their own, a pseudo-terminal that the
// test holds, ended from outside by the signals whose default ends a process:
// whichever signal, and whenever it comes, the terminal gets back the settings
// it had and the output holds a beginning of what the whole run writes.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

struct Program {
  const char* name;
  const char* path;
  const char* input;
  const char* output;
};

const Program kQEB{"QEB", QEB_PATH, "x.raw", "x.p"};
const Program kQOJ{"QOJ", QOJ_PATH, "x.p", "x.raw"};

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

// 40000 bytes of which each differs from the one before: a byte written twice
// over shows. E_LINE 0: the decoder awaits 49144 bytes and meets the tape's end.
Bytes LongImage() {
  Bytes image(40000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  image[11] = image[12] = 0;
  return image;
}

// True when the output is missing (the run had not started) or holds the
// first bytes of the whole.
testing::AssertionResult BeginningOf(const Bytes& whole, const Program& program) {
  if (!FileExists(program.output)) return testing::AssertionSuccess();
  Bytes kept = ReadFile(program.output);
  if (kept.size() <= whole.size() && std::equal(kept.begin(), kept.end(), whole.begin())) {
    return testing::AssertionSuccess();
  }
  std::size_t differ = 0;
  while (differ < kept.size() && differ < whole.size() && kept[differ] == whole[differ]) ++differ;
  return testing::AssertionFailure() << "of " << kept.size() << " bytes kept, byte " << differ
                                     << " is not the whole run's";
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal whose other side is the program's keyboard and screen.
class OnATerminal : public InTempDirectory {
 protected:
  void SetUp() override {
    InTempDirectory::SetUp();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_name_ = ptsname(master_);
    // Held open by the test, so that the terminal outlives each program.
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &settings_), 0);
  }

  void TearDown() override {
    close(slave_);
    close(master_);
    InTempDirectory::TearDown();
  }

  pid_t Start(const Program& program, const char* pace) {
    shown_.clear();
    pid_t child = fork();
    if (child == 0) {
      setsid();
      int terminal = open(slave_name_.c_str(), O_RDWR);  // the program's controlling terminal
      dup2(terminal, STDIN_FILENO);
      dup2(terminal, STDOUT_FILENO);
      close(terminal);
      close(slave_);
      close(master_);
      rlimit no_core{0, 0};  // the signals that would leave one
      setrlimit(RLIMIT_CORE, &no_core);
      execl(program.path, program.path, program.input, pace, "-b", static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }

  // Reads what the screen is sent for the time given, or until it has shown
  // text, so that the program never waits for its screen; false when the
  // time ran out first.
  bool Drain(std::chrono::microseconds time, const std::string& text = "") {
    auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
      if (!text.empty() && shown_.find(text) != std::string::npos) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd readable{master_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(std::max<long>(0, left.count()))) > 0) {
        char buffer[4096];
        ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) return false;
        shown_.append(buffer, static_cast<std::size_t>(count));
      } else if (left.count() <= 0) {
        return false;
      }
    }
  }

  // The wait status of the program, its screen read meanwhile.
  int WaitFor(pid_t child) {
    int status = 0;
    for (int i = 0; i < 2000 && waitpid(child, &status, WNOHANG) == 0; ++i) Drain(std::chrono::milliseconds(10));
    return status;
  }

  bool SettingsRestored() {
    termios now;
    return tcgetattr(slave_, &now) == 0 && SameSettings(now, settings_);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  termios settings_{};
  std::string shown_;  // what the screen has been sent
};

class TwoSignals : public OnATerminal, public testing::WithParamInterface<Program> {};

// The second signal comes while the first one's handler writes the output's
// bytes, or just after: they are written once.
TEST_P(TwoSignals, TermAndHangUpTogetherLeaveABeginningOfTheOutput) {
  const Program& program = GetParam();
  bool decoder = program.path == kQEB.path;
  WriteFile(program.input, decoder ? TapeSignal({0xA6}, LongImage()) : LongImage());
  Bytes whole = decoder ? LongImage() : CoderTapeSignal(LongImage());
  std::mt19937 random(1981);
  std::uniform_int_distribution<int> delay_us(0, 10000);
  std::uniform_int_distribution<int> gap_us(0, 100);
  for (int trial = 0; trial < 100; ++trial) {
    std::remove(program.output);
    pid_t child = Start(program, "-q");
    Drain(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGTERM);
    // Busy, so that the gap is as short as the draw: the second signal
    // falls anywhere in the first one's handler, or before it.
    auto second = std::chrono::steady_clock::now() + std::chrono::microseconds(gap_us(random));
    while (std::chrono::steady_clock::now() < second) {
    }
    kill(child, SIGHUP);
    int status = WaitFor(child);
    // A run that ended before the first signal came has written the whole:
    // QEB fails its check then, the image being no program.
    bool finished = WIFEXITED(status) && WEXITSTATUS(status) == (decoder ? 3 : 0);
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGHUP)))
        << "trial " << trial;
    ASSERT_TRUE(BeginningOf(whole, program)) << "trial " << trial;
    ASSERT_TRUE(SettingsRestored()) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, TwoSignals, testing::Values(kQEB, kQOJ),
                         [](const auto& info) { return std::string(info.param.name); });

struct Signal {
  const char* name;
  int number;
};

void PrintTo(const Signal& s, std::ostream* out) { *out << s.name; }

// Every signal whose default ends a process, but the interrupt key's and
// those the programs ignore (SIGPIPE, SIGXFSZ: a full disk); SIGXCPU is what
// `ulimit -t` sends. Of the real-time ones, the first, one between and the
// last, as the C library numbers them at run time.
const Signal kSignals[] = {
    {"TERM", SIGTERM}, {"HUP", SIGHUP},       {"QUIT", SIGQUIT},   {"SEGV", SIGSEGV},     {"BUS", SIGBUS},
    {"FPE", SIGFPE},   {"ILL", SIGILL},       {"ABRT", SIGABRT},   {"USR1", SIGUSR1},     {"USR2", SIGUSR2},
    {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},   {"SYS", SIGSYS},       {"TRAP", SIGTRAP},
    {"XCPU", SIGXCPU}, {"PWR", SIGPWR},       {"STKFLT", SIGSTKFLT},
    {"RTMIN", SIGRTMIN}, {"RTMIN3", SIGRTMIN + 3}, {"RTMAX", SIGRTMAX},
};

class EverySignal : public OnATerminal, public testing::WithParamInterface<std::tuple<Program, Signal>> {};

// Mid-run, once the screen shows two image bytes written: the process ends
// as the signal's default would, after the terminal and the output are put right.
TEST_P(EverySignal, EndsTheRunAsItsDefaultAfterTheTerminalAndTheOutput) {
  auto [program, signal] = GetParam();
  bool decoder = program.path == kQEB.path;
  WriteFile(program.input, decoder ? TapeSignal({0xA6}, LongImage()) : LongImage());
  pid_t child = Start(program, "-s");
  ASSERT_TRUE(Drain(std::chrono::seconds(20), "\x1b[15;17H2]"));

  kill(child, signal.number);
  int status = WaitFor(child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal.number);
  EXPECT_TRUE(SettingsRestored());
  Bytes whole = decoder ? LongImage() : CoderTapeSignal(LongImage());
  EXPECT_GE(ReadFile(program.output).size(), decoder ? 2u : CoderTapeSignal(Bytes(2)).size());
  EXPECT_TRUE(BeginningOf(whole, program));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, EverySignal, testing::Combine(testing::Values(kQEB, kQOJ), testing::ValuesIn(kSignals)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
