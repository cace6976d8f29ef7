#pragma once
// What the GoogleTest suites share beyond the support library: a private
// working directory per test and the notes pages. Every test of a binary
// linked with this starts on a fresh virtual terminal and fails when a
// process in it misused the terminal or the system, or when it leaves a
// file open.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tape_signals.h"
#include "virtual_terminal.h"

// Each test runs in an empty directory of its own, removed afterwards.
class InTempDirectory : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string directory_;

 private:
  std::string previous_;
};

// A whole file as text.
std::string FileText(const std::string& path);
// Runs a shell command line in the test's directory with no controlling
// terminal (setsid -w), as a script or a batch runs the programs; gives its
// exit status, -1 when it did not exit.
int RunWithoutTerminal(const std::string& command);

// The notes pages, row by row, as the programs must show them for these names.
std::vector<std::string> DecoderNotesPage(const std::string& input_name, const std::string& output_name);
std::vector<std::string> CoderNotesPage(const std::string& input_name, const std::string& output_name);

// A pseudo-terminal to be a real program's keyboard: echo and line editing
// off, as the program sets them itself, so that keys typed before it starts
// are there for it; the interrupt key on, so that Ctrl-C typed is SIGINT.
struct PseudoTerminal {
  int master = -1;
  int slave = -1;
};
PseudoTerminal OpenPseudoTerminal();
void TypeKeys(const PseudoTerminal& terminal, const std::string& keys);
// Types keys before the program starts: returns once its side can read them.
void TypeKeysAhead(const PseudoTerminal& terminal, const std::string& keys);
// In the child, between fork and exec: a session of its own, whose
// controlling terminal the pseudo-terminal is, or none when it is not open.
void TakeAsControllingTerminal(const PseudoTerminal& terminal);
void ClosePseudoTerminal(PseudoTerminal& terminal);
