// The keyboard of the built QEB and QOJ is their controlling terminal, here a
// pseudo-terminal: keys typed there count while a read or a write waits for
// a pipe, and standard input, which may be the tape, is never read for keys.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// Generous, for a loaded machine; only a failing test waits this long.
constexpr int kDeadlineMs = 20000;

// A real program run: its screen is a pipe that the test reads.
struct Started {
  pid_t pid = -1;
  int screen = -1;
  std::string shown;
};

// Starts a program in the test's directory with input as its standard input
// and keyboard as its controlling terminal (none when not open).
Started Start(const std::vector<std::string>& arguments, int input, const PseudoTerminal& keyboard) {
  int screen[2];
  EXPECT_EQ(pipe2(screen, O_CLOEXEC), 0);
  Started run;
  run.pid = fork();
  if (run.pid == 0) {
    TakeAsControllingTerminal(keyboard);
    dup2(input, STDIN_FILENO);
    dup2(screen[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(screen[1]);
  run.screen = screen[0];
  return run;
}

// Reads the screen until it has shown text, or until its end; false when the
// deadline came first.
bool ReadScreenUntil(Started& run, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (text.empty() || run.shown.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{run.screen, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t count = read(run.screen, buffer, sizeof buffer);
    if (count <= 0) return text.empty();
    run.shown.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

// The process state in /proc: 'S' while it sleeps, waiting for a file or a key.
char State(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool WaitUntilAsleep(pid_t pid) {
  for (int waited_ms = 0; waited_ms < kDeadlineMs; waited_ms += 5) {
    if (State(pid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The run's exit status once it has ended; -1, the run killed, when it does
// not end by the deadline.
int ExitStatus(Started& run) {
  bool ended = ReadScreenUntil(run, "");
  if (!ended) kill(run.pid, SIGKILL);
  close(run.screen);
  int wait_status = 0;
  EXPECT_EQ(waitpid(run.pid, &wait_status, 0), run.pid);
  if (!ended) return -1;
  EXPECT_TRUE(WIFEXITED(wait_status));
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int DevNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// A sound program of 300 bytes, whose E_LINE makes the decoder finish at
// the last: a tape longer than the files' buffer of 131072 bytes.
Bytes Image() { return SoundImage(300); }
const Bytes kName{0xA6};  // "A"

bool IsBeginningOf(const Bytes& kept, const Bytes& whole) {
  return kept.size() <= whole.size() && std::equal(kept.begin(), kept.end(), whole.begin());
}

// ---------------------------------------------------------------------------
// A pipe that stalls, the program waiting for it: a tape still being
// recorded, or a reader of QOJ's signal that has stopped reading.

enum class Stalled { kRawTape, kWavTape, kCoderOutput };

struct Stall {
  const char* name;
  Stalled what;
  const char* key;
  int status;
};

void PrintTo(const Stall& s, std::ostream* out) { *out << s.name; }

const Stall kStalls[] = {
    {"EscapeOnARawTape", Stalled::kRawTape, "\x1b", 0},
    {"CtrlCOnARawTape", Stalled::kRawTape, "\x03", 255},
    {"EscapeOnAWav", Stalled::kWavTape, "\x1b", 0},
    {"CtrlCOnAWav", Stalled::kWavTape, "\x03", 255},
    {"EscapeOnTheCodersOutput", Stalled::kCoderOutput, "\x1b", 0},
    {"CtrlCOnTheCodersOutput", Stalled::kCoderOutput, "\x03", 255},
};

class StalledPipe : public InTempDirectory, public testing::WithParamInterface<Stall> {};

TEST_P(StalledPipe, KeyEndsTheRunAtOnce) {
  const Stall& s = GetParam();
  bool coder = s.what == Stalled::kCoderOutput;
  const char* fifo = coder ? "x.raw" : "x.p";
  const char* input = coder ? "x.p" : s.what == Stalled::kWavTape ? "x.wav" : "x.raw";
  Bytes tape = TapeSignal(kName, Image());
  // The other end of the FIFO, held open and never closed while the run goes
  // on: a writer that has sent the leader, the name and some bytes, or a
  // reader that never reads.
  int other_end;
  if (coder) {
    WriteFile(input, Image());
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    other_end = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } else {
    ASSERT_EQ(mkfifo(input, 0600), 0);
    other_end = open(input, O_RDWR | O_CLOEXEC);
    Bytes sent = s.what == Stalled::kWavTape ? WavFile(tape) : tape;
    sent.resize(20000);
    ASSERT_EQ(write(other_end, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  }
  ASSERT_GE(other_end, 0);
  PseudoTerminal keyboard = OpenPseudoTerminal();
  int nothing = DevNull();

  Started run = Start({coder ? QOJ_PATH : QEB_PATH, input, "-q", "-b"}, nothing, keyboard);
  ASSERT_TRUE(ReadScreenUntil(run, "Bytes written: [")) << run.shown;
  ASSERT_TRUE(WaitUntilAsleep(run.pid));
  TypeKeys(keyboard, s.key);

  EXPECT_EQ(ExitStatus(run), s.status) << run.shown;
  if (s.status == 0) {
    EXPECT_NE(run.shown.find(coder ? "Processing cancelled." : "Decoding cancelled."), std::string::npos) << run.shown;
  }
  if (!coder) {
    // The image as Escape or Ctrl-C leaves it on any tape: empty, or the bytes decoded.
    Bytes kept = ReadFile("x.p");
    if (s.status == 0) {
      EXPECT_EQ(kept, Bytes{});
    }
    EXPECT_TRUE(IsBeginningOf(kept, Image()));
  }
  close(other_end);
  close(nothing);
  ClosePseudoTerminal(keyboard);
}

INSTANTIATE_TEST_SUITE_P(ReadsAndWrites, StalledPipe, testing::ValuesIn(kStalls),
                         [](const testing::TestParamInfo<Stall>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Standard input as the tape, through a link to /dev/stdin.

// A pipe on standard input that a thread fills with bytes, then closes.
struct PipedInput {
  int read_end = -1;
  std::thread writer;
};

PipedInput Pipe(const Bytes& bytes) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  PipedInput piped;
  piped.read_end = ends[0];
  piped.writer = std::thread([bytes, fd = ends[1]] {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    close(fd);
  });
  return piped;
}

void Finish(PipedInput& piped) {
  close(piped.read_end);
  piped.writer.join();
}

// Each key test used to read standard input, taking tape bytes for keys.
TEST_F(InTempDirectory, TapeOnStandardInputDecodesExactly) {
  Bytes tape = TapeSignal(kName, Image());
  for (auto [name, bytes] : {std::pair{"in.raw", tape}, std::pair{"in.wav", WavFile(tape)}}) {
    std::filesystem::create_symlink("/dev/stdin", name);
    PipedInput piped = Pipe(bytes);

    Started run = Start({QEB_PATH, name, "-q", "-b"}, piped.read_end, PseudoTerminal{});
    EXPECT_EQ(ExitStatus(run), 0) << name << run.shown;
    Finish(piped);

    EXPECT_EQ(ReadFile("in.p"), Image()) << name;
    std::filesystem::remove(name);
  }
}

// Enter on the notes page and the key at the end come from the terminal,
// the tape from standard input.
TEST_F(InTempDirectory, KeysComeFromTheTerminalWhileTheTapeIsPiped) {
  std::filesystem::create_symlink("/dev/stdin", "in.raw");
  PipedInput piped = Pipe(TapeSignal(kName, Image()));
  PseudoTerminal keyboard = OpenPseudoTerminal();

  Started run = Start({QEB_PATH, "in.raw", "-q"}, piped.read_end, keyboard);
  ASSERT_TRUE(ReadScreenUntil(run, "Hit enter to start  -->")) << run.shown;
  TypeKeys(keyboard, "\r");
  ASSERT_TRUE(ReadScreenUntil(run, "End Of Tape.")) << run.shown;
  TypeKeys(keyboard, "x");
  EXPECT_EQ(ExitStatus(run), 0) << run.shown;
  Finish(piped);
  ClosePseudoTerminal(keyboard);

  EXPECT_EQ(ReadFile("in.p"), Image());
}

// Without a controlling terminal the keyboard has ended: the notes page and
// the final key wait go on by themselves, and the Escape waiting on standard
// input is left there.
TEST_F(InTempDirectory, WithoutATerminalNoKeyIsRead) {
  WriteFile("x.raw", TapeSignal(kName, Image()));
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(write(keys[1], "\x1b", 1), 1);

  Started run = Start({QEB_PATH, "x.raw", "-q"}, keys[0], PseudoTerminal{});
  EXPECT_EQ(ExitStatus(run), 0) << run.shown;

  EXPECT_EQ(ReadFile("x.p"), Image());
  char left = 0;
  ASSERT_EQ(fcntl(keys[0], F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(read(keys[0], &left, 1), 1);
  EXPECT_EQ(left, '\x1b');
  close(keys[0]);
  close(keys[1]);
}

}  // namespace
