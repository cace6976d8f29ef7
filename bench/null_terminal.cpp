// A terminal that takes everything and gives nothing: no key ever waits, no
// tone sounds, no pause takes time. The benchmarks measure the tape work alone.

#include <cstdio>
#include <cstdlib>

#include "terminal.h"

void TerminalOpen() {}
void TerminalOnFatalSignal(void (*)()) {}
void TerminalWrite(const char*, std::size_t) {}
int TerminalRead(std::uint8_t*, std::size_t, int) { return 0; }
bool TerminalFileReady(int, bool, int) { return true; }
bool TerminalInterrupted() { return false; }
void TerminalTone(unsigned) {}
void TerminalSleep(unsigned) {}
std::uint64_t TerminalMilliseconds() { return 0; }
void TerminalReport(std::string_view) {}

// A benchmark that reaches a stop has read past the signal it was given.
void TerminalExit(int status) {
  std::fprintf(stderr, "the benchmark ended the run with status %d\n", status);
  std::abort();
}
