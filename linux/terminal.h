#pragma once
// The host's terminal, speaker and clock, as the console layer needs them.
// The programs link the Linux implementation; the tests link a virtual one
// with an 80x25 screen, a scripted keyboard and a log of tones and pauses.

#include <cstddef>
#include <cstdint>
#include <string_view>

// Raw, non-echoing keyboard; the terminal is put back on every way out.
// Keys come from the controlling terminal, never from standard input, which
// may be the tape; a process without one, or started in the background,
// reads no keys: its keyboard has ended.
void TerminalOpen();
// What runs when a signal ends the process, after the terminal is put back;
// it may call only what is safe in a signal handler. The program layer
// installs it; while none is installed, the process just ends.
void TerminalOnFatalSignal(void (*on_fatal_signal)());
// Sends bytes to the screen as they are, all of them.
void TerminalWrite(const char* data, std::size_t size);
// Waits up to timeout_ms (0: not at all, -1: for ever) for key bytes and reads
// what has arrived, at most capacity bytes. Gives the count read, 0 when none
// came in time, -1 when the keyboard has reached its end and never will give more.
int TerminalRead(std::uint8_t* buffer, std::size_t capacity, int timeout_ms);
// Waits up to timeout_ms (0: not at all, -1: for ever) for fd to be ready for
// reading, or for writing, and for key bytes, together, and reads neither.
// True when fd is ready and no key bytes have come; false when they have,
// when the time is up, or when a signal cut the wait short.
bool TerminalFileReady(int fd, bool writing, int timeout_ms);
// True once the interrupt key has been pressed.
bool TerminalInterrupted();
// Sounds the speaker at hz; 0 silences it.
void TerminalTone(unsigned hz);
void TerminalSleep(unsigned milliseconds);
// A clock that only goes forward, in milliseconds.
std::uint64_t TerminalMilliseconds();
// One plain line for a script or a batch that keeps standard error in a
// file or a pipe, as a log; nothing when standard error is the terminal,
// whose screen the run has.
void TerminalReport(std::string_view line);
// Puts the terminal's own settings back and ends the process.
[[noreturn]] void TerminalExit(int status);
