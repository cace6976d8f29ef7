// The ends that leave the run screen as it stands, in both programs: Ctrl-C
// and a signal that ends the process mid-run.

#include <gtest/gtest.h>

#include <csignal>

#include "coder.h"
#include "decoder.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

struct Program {
  const char* name;
  void (*entry)(int, const char* const*);
  const char* input;
  const char* output;
  int polls_to_mid_run;  // key tests before some image bytes have gone by
};

// The decoder tests for Escape at every leader sample too.
const Program kPrograms[] = {
    {"QEB", RunDecoder, "game.raw", "game.p", 10100},
    {"QOJ", RunCoder, "game.p", "game.raw", 30},
};

struct End {
  const char* name;
  int signal_number;  // 0: Ctrl-C
  int status;
};

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }
void PrintTo(const End& e, std::ostream* out) { *out << e.name; }

const End kEnds[] = {{"CtrlC", 0, 255}, {"Term", SIGTERM, 128 + SIGTERM}, {"HangUp", SIGHUP, 128 + SIGHUP}};

const Bytes kImage(3000, 0);  // E_LINE 0: the decoder awaits 49144 bytes
const Bytes kTape = TapeSignal({54, 52, 175}, kImage);
// A program as long, which the coder's check passes: its screen keeps row 25 free.
const Bytes kProgram = SoundImage(3000);
const Bytes kProgramTape = TapeSignal({54, 52, 175}, kProgram);

class ProgramEnd : public InTempDirectory, public testing::WithParamInterface<std::tuple<Program, End>> {};

// The prompt that follows starts at column 1 of the line below the lowest row
// written; what the output holds is a beginning of what a whole run writes.
TEST_P(ProgramEnd, LeavesTheCursorBelowTheScreenAndTheBytesMadeSoFar) {
  auto [program, end] = GetParam();
  bool decoder = program.entry == RunDecoder;
  WriteFile(program.input, decoder ? kTape : kProgram);
  if (end.signal_number == 0) ScriptInterrupt(program.polls_to_mid_run);
  else ScriptFatalSignal(end.signal_number, program.polls_to_mid_run);

  EXPECT_EQ(RunEntry(program.entry, {program.input, "-q", "-b"}), end.status);

  int lowest = 25;
  while (lowest > 0 && ScreenRow(lowest).empty()) --lowest;
  EXPECT_EQ(ScreenRow(15).rfind("Bytes written: [", 0), 0u) << ScreenRow(15);
  EXPECT_EQ(lowest, 21);  // the panel
  EXPECT_EQ(CursorRow(), lowest + 1);
  EXPECT_EQ(CursorColumn(), 1);
  Bytes whole = decoder ? kImage : kProgramTape;
  Bytes kept = ReadFile(program.output);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), whole.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), whole.begin()));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramEnd, testing::Combine(testing::ValuesIn(kPrograms), testing::ValuesIn(kEnds)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
