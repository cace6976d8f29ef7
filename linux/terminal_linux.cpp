#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>

#include "terminal.h"
#include "tone_device.h"

namespace {

constexpr unsigned kTimerClockHz = 1193180;  // the PC's timer, which KIOCSOUND divides
constexpr int kNoStandardStreams = 1;

enum class ToneKind { kUnknown, kNone, kEvent, kConsole };

// What the terminal remembers. The members a signal handler changes are
// volatile sig_atomic_t; the others it only reads, each set before a handler
// would act on it (the keyboard before raw mode, the tone device before it sounds).
struct Terminal {
  // The controlling terminal, opened for its keys; -1 when the process reads none.
  int keyboard = -1;
  bool keyboard_ended = false;
  termios saved_settings;
  volatile sig_atomic_t raw_mode = 0;
  volatile sig_atomic_t interrupted = 0;
  void (*on_fatal_signal)() = nullptr;
  // The terminal signals each arrival of key bytes (SIGIO), so that a key
  // test makes no system call until one has come: the run tests after every
  // sample of the leader and every image byte.
  volatile sig_atomic_t keys_signalled = 0;
  volatile sig_atomic_t keys_async = 0;
  ToneKind tone_kind = ToneKind::kUnknown;
  int tone_fd = -1;
  volatile sig_atomic_t tone_sounding = 0;
};
Terminal terminal;

void Silence() {
  if (!terminal.tone_sounding) return;
  if (terminal.tone_kind == ToneKind::kEvent) WriteToneEvent(terminal.tone_fd, 0);
  if (terminal.tone_kind == ToneKind::kConsole) ioctl(terminal.tone_fd, KIOCSOUND, 0);
  terminal.tone_sounding = 0;
}

// Everything here is safe inside a signal handler.
void RestoreTerminal() {
  Silence();
  if (terminal.keys_async) {
    int flags = fcntl(terminal.keyboard, F_GETFL);
    if (flags >= 0) fcntl(terminal.keyboard, F_SETFL, flags & ~O_ASYNC);
    terminal.keys_async = 0;
  }
  if (terminal.raw_mode) {
    tcsetattr(terminal.keyboard, TCSANOW, &terminal.saved_settings);
    terminal.raw_mode = 0;
  }
}

void EnterRawMode() {
  termios raw = terminal.saved_settings;
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C arrives as SIGINT
  // ... without the terminal throwing away the screen sent before it, which
  // the end below the last row drawn counts on.
  raw.c_lflag |= NOFLSH;
  raw.c_iflag &= ~(ICRNL | IXON);            // Enter gives 13, as on the PC
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminal.raw_mode = 1;  // before the change: a signal that comes as it is made must undo it
  if (tcsetattr(terminal.keyboard, TCSANOW, &raw) != 0) terminal.raw_mode = 0;
  terminal.keys_signalled = 1;  // keys typed ahead are there already
  int flags = fcntl(terminal.keyboard, F_GETFL);
  if (flags >= 0 && fcntl(terminal.keyboard, F_SETOWN, getpid()) == 0 &&
      fcntl(terminal.keyboard, F_SETFL, flags | O_ASYNC) == 0) {
    terminal.keys_async = 1;
  }
}

void OnInterrupt(int) { terminal.interrupted = 1; }

void OnKeysArrived(int) { terminal.keys_signalled = 1; }

// Every other signal is blocked while this runs (see TerminalOpen): this one
// alone ends the process, the others never run their handlers.
void OnFatalSignal(int signal_number) {
  RestoreTerminal();
  if (terminal.on_fatal_signal) terminal.on_fatal_signal();
  std::signal(signal_number, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal_number);
}

void OnStop(int) {
  int saved_errno = errno;
  RestoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  if (terminal.keyboard >= 0) EnterRawMode();
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  errno = saved_errno;
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

bool SupportsTone(int fd) {
  unsigned long sounds = 0;
  return ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), &sounds) >= 0 && (sounds & (1UL << SND_TONE));
}

// The speaker as the `beep` utility finds it: an input event device that takes
// tones, else the virtual console the program runs on, else none.
void FindToneDevice() {
  terminal.tone_kind = ToneKind::kNone;
  glob_t found;
  if (glob("/dev/input/by-path/*pcspkr*", 0, nullptr, &found) == 0 ||
      glob("/dev/input/event*", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc && terminal.tone_kind == ToneKind::kNone; ++i) {
      int fd = open(found.gl_pathv[i], O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      if (SupportsTone(fd)) {
        terminal.tone_kind = ToneKind::kEvent;
        terminal.tone_fd = fd;
      } else {
        close(fd);
      }
    }
  }
  globfree(&found);
  int mode;
  if (terminal.tone_kind == ToneKind::kNone && terminal.keyboard >= 0 &&
      ioctl(terminal.keyboard, KDGETMODE, &mode) == 0) {
    terminal.tone_kind = ToneKind::kConsole;
    terminal.tone_fd = terminal.keyboard;
  }
}

// A standard stream that was closed would go to the next file opened, and the
// screen would be written into the image.
void OpenClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) std::_Exit(kNoStandardStreams);
  }
}

}  // namespace

void TerminalOnFatalSignal(void (*on_fatal_signal)()) { terminal.on_fatal_signal = on_fatal_signal; }

void TerminalOpen() {
  OpenClosedStandardStreams();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit then shows as a full disk
  Handle(SIGINT, OnInterrupt);
  // The signals whose default ends the process, but those above and the
  // keyboard's SIGIO. A second one waits while the first one's handler runs,
  // which would otherwise write the output's bytes a second time.
  struct sigaction fatal_action {};
  fatal_action.sa_handler = OnFatalSignal;
  sigfillset(&fatal_action.sa_mask);
  for (int fatal : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                    SIGVTALRM, SIGPROF, SIGSYS, SIGTRAP, SIGXCPU, SIGPWR, SIGSTKFLT}) {
    sigaction(fatal, &fatal_action, nullptr);
  }
  // And every real-time signal, SIGRTMIN to SIGRTMAX as the C library
  // numbers them at run time. Left alone are the ones below SIGRTMIN (32 and
  // 33 on glibc): the C library keeps them for its threads' cancel and set-id
  // calls. The sanitizers' runtimes take none of these (only SIGSEGV, SIGBUS
  // and SIGFPE); under valgrind, SIGRTMAX is valgrind's and refused here.
  for (int fatal = SIGRTMIN; fatal <= SIGRTMAX; ++fatal) sigaction(fatal, &fatal_action, nullptr);
  std::atexit(RestoreTerminal);
  // As `less` finds it. A process in the background leaves it to the one in
  // the foreground, and so never stops for taking it.
  terminal.keyboard = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal.keyboard >= 0 &&
      (tcgetpgrp(terminal.keyboard) != getpgrp() || tcgetattr(terminal.keyboard, &terminal.saved_settings) != 0)) {
    close(terminal.keyboard);
    terminal.keyboard = -1;
  }
  terminal.keyboard_ended = terminal.keyboard < 0;
  if (terminal.keyboard >= 0) {
    Handle(SIGIO, OnKeysArrived);
    Handle(SIGTSTP, OnStop);
    Handle(SIGCONT, OnContinue);
    EnterRawMode();
  }
}

void TerminalWrite(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a screen that is gone takes nothing more
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

namespace {

// poll, but the interrupt key cuts the wait short even when it was pressed
// just before the wait began: it is let in only inside ppoll, so its handler
// cannot run between the look at the flag and the wait.
int PollUnlessInterrupted(pollfd* looks, nfds_t count, int timeout_ms) {
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &before);
  int ready = -1;
  int error = EINTR;
  if (!terminal.interrupted) {
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    ready = ppoll(looks, count, timeout_ms < 0 ? nullptr : &limit, &before);
    error = errno;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return ready;
}

}  // namespace

int TerminalRead(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) {
  if (terminal.keyboard_ended) return -1;
  if (timeout_ms == 0 && terminal.keys_async && !terminal.keys_signalled) return 0;
  terminal.keys_signalled = 0;  // before looking, so that a key arriving meanwhile is seen next time
  pollfd keys{terminal.keyboard, POLLIN, 0};
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int ready;
  // Other signals than the interrupt key cut a wait short; it goes on for the rest of its time.
  while ((ready = PollUnlessInterrupted(&keys, 1, timeout_ms)) < 0 && errno == EINTR && !terminal.interrupted) {
    if (timeout_ms <= 0) continue;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed_ms >= timeout_ms) return 0;
    timeout_ms -= static_cast<int>(elapsed_ms);
    start = now;
  }
  if (ready < 0 && errno == EINTR) return 0;
  if (ready == 0) return 0;
  if (ready > 0 && !(keys.revents & POLLNVAL)) {
    ssize_t count = read(terminal.keyboard, buffer, capacity);
    if (count == static_cast<ssize_t>(capacity)) terminal.keys_signalled = 1;  // more may wait
    if (count > 0) return static_cast<int>(count);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
      terminal.keys_signalled = 1;  // still there for the next look
      return 0;
    }
  }
  terminal.keyboard_ended = true;
  return -1;
}

bool TerminalFileReady(int fd, bool writing, int timeout_ms) {
  pollfd looks[2] = {{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0}, {terminal.keyboard, POLLIN, 0}};
  nfds_t count = terminal.keyboard_ended ? 1 : 2;
  int ready = PollUnlessInterrupted(looks, count, timeout_ms);
  // A poll that fails for another reason than a signal leaves the read or the
  // write to report what is wrong.
  if (ready < 0) return errno != EINTR;
  if (count == 2 && looks[1].revents != 0) {
    terminal.keys_signalled = 1;  // for the key test that follows
    return false;
  }
  return ready > 0;
}

bool TerminalInterrupted() { return terminal.interrupted; }

void TerminalTone(unsigned hz) {
  if (terminal.tone_kind == ToneKind::kUnknown) {
    if (hz == 0) return;
    FindToneDevice();
  }
  if (hz == 0) {
    Silence();
    return;
  }
  if (terminal.tone_kind == ToneKind::kEvent) WriteToneEvent(terminal.tone_fd, hz);
  if (terminal.tone_kind == ToneKind::kConsole) ioctl(terminal.tone_fd, KIOCSOUND, kTimerClockHz / hz);
  terminal.tone_sounding = terminal.tone_kind != ToneKind::kNone;
}

void TerminalSleep(unsigned milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR && !terminal.interrupted) {
  }
}

std::uint64_t TerminalMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void TerminalReport(std::string_view line) {
  if (isatty(STDERR_FILENO)) return;
  std::string text(line);
  text += '\n';
  for (std::size_t sent = 0; sent < text.size();) {
    ssize_t written = write(STDERR_FILENO, text.data() + sent, text.size() - sent);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a log that is gone takes nothing more
    sent += static_cast<std::size_t>(written);
  }
}

void TerminalExit(int status) {
  RestoreTerminal();
  std::exit(status);
}
