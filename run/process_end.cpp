#include "process_end.h"

#include <cstdio>

#include "console.h"

void (*on_runtime_error)();

namespace {

constexpr int kInterruptStatus = 255;

// Ctrl-C leaves the screen as it stands, the prompt below it; the bytes
// made so far stay in the output.
[[noreturn]] void EndOnInterrupt() {
  LeaveScreen();
  EndProcess(kInterruptStatus);
}

// The same for a signal, with nothing but what is safe in its handler; the
// terminal puts itself back before this runs.
void EndOnFatalSignal() {
  FlushOutputsOnSignal();
  CloseConsoleOnSignal();
}

}  // namespace

void StartProcess() {
  on_file_failed = RuntimeError;
  on_file_about_to_wait = nullptr;  // until the run starts, there is nothing for a key to cancel
  on_interrupt_key = EndOnInterrupt;
  ConsoleOnFatalSignal(EndOnFatalSignal);
  StartConsole();
}

void EndProcess(int status) {
  ReleaseFiles();
  CloseConsole();
  ExitConsole(status);
}

void RuntimeError(int error_number, Place place) {
  char report[48];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.", error_number, place.segment,
                place.offset);
  if (on_runtime_error) on_runtime_error();
  ReportLine(report);
  EndProcess(error_number);
}
