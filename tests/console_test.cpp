#include "console.h"
#include "process_end.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "virtual_terminal.h"

namespace {

class Console : public testing::Test {
 protected:
  void SetUp() override {
    ResetVirtualTerminal();
    StartConsole();
  }
  void Start(int columns, int rows) {
    ResetVirtualTerminal(columns, rows);
    StartConsole();
  }
  static void Flush() { Pause(0); }
};

TEST(DecodeKey, TellsKeysFromTheBytesATerminalSends) {
  struct Case {
    std::string bytes;
    bool more_may_follow;
    DecodedKey expected;
  };
  const Case cases[] = {
      {"a", true, {'a', 0, 1}},
      {"\r", true, {13, 0, 1}},
      {"\x1b", false, {27, 0, 1}},          // a lone Escape
      {"\x1b", true, {0, 0, 0}},            // may still become a cursor key
      {"\x1b" "x", true, {27, 0, 1}},       // Escape, then another key
      {"\x1b[A", true, {0, 72, 3}},         // Up
      {"\x1b[B", true, {0, 80, 3}},         // Down
      {"\x1b[C", true, {0, 77, 3}},         // Right
      {"\x1b[D", true, {0, 75, 3}},         // Left
      {"\x1bOA", true, {0, 72, 3}},         // Up in application mode
      {"\x1bOP", true, {0, 59, 3}},         // F1
      {"\x1b[[A", true, {0, 59, 4}},        // F1 on the Linux console
      {"\x1b[15~", true, {0, 63, 5}},       // F5
      {"\x1b[24~", true, {0, 134, 5}},      // F12
      {"\x1b[3~", true, {0, 83, 4}},        // Delete
      {"\x1b[1;5C", true, {0, 77, 6}},      // Ctrl-Right: the modifier is dropped
      {"\x1b[99~", true, {0, 0, 5}},        // unknown, but still no Escape
      {"\x1b[1", true, {0, 0, 0}},          // incomplete
      {"\x1b[1", false, {27, 0, 1}},        // Escape and "[1" typed alone
      {"\x1b[Ax", true, {0, 72, 3}},        // the next key waits
  };
  for (const Case& c : cases) {
    DecodedKey key = DecodeKey(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                               static_cast<int>(c.bytes.size()), c.more_may_follow);
    EXPECT_EQ(key.code, c.expected.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(key.key_code, c.expected.key_code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(key.length, c.expected.length) << testing::PrintToString(c.bytes);
  }
}

TEST_F(Console, SendsNoColourUntilTheProgramSetsOne) {
  WriteText("plain");
  EndLine();
  Flush();
  EXPECT_EQ(Transcript().find("m"), std::string::npos) << Transcript();
  EXPECT_EQ(ScreenCell(1, 1).foreground, -1);
  EXPECT_EQ(ScreenCell(1, 1).background, -1);
}

TEST_F(Console, MapsThePcColoursToTheTerminals) {
  struct Case {
    int pc_foreground;
    int pc_background;
    int sgr_foreground;
    int sgr_background;
    bool blink;
  };
  const Case cases[] = {
      {0, 0, 30, 40, false},  {1, 1, 34, 44, false},  {2, 2, 32, 42, false},
      {3, 3, 36, 46, false},  {4, 4, 31, 41, false},  {6, 6, 33, 43, false},
      {7, 7, 37, 47, false},  {8, 8, 90, 40, false},  {9, 9, 94, 44, false},
      {12, 12, 91, 41, false}, {14, 8, 93, 40, false}, {15, 15, 97, 47, false},
      {30, 0, 93, 40, true},  {16, 0, 30, 40, true},
  };
  int column = 1;
  for (const Case& c : cases) {
    SetForeground(c.pc_foreground);
    SetBackground(c.pc_background);
    WriteChar('x');
    Flush();
    const Cell& cell = ScreenCell(column++, 1);
    EXPECT_EQ(cell.foreground, c.sgr_foreground) << "foreground " << c.pc_foreground;
    EXPECT_EQ(cell.background, c.sgr_background) << "background " << c.pc_background;
    EXPECT_EQ(cell.blink, c.blink) << "foreground " << c.pc_foreground;
  }
}

TEST_F(Console, ClearsInTheCurrentColoursAndHomesTheCursor) {
  SetForeground(14);
  SetBackground(8);
  MoveCursor(30, 12);
  ClearScreen();
  WriteText("top");
  Flush();
  EXPECT_EQ(ScreenRow(1), "top");
  EXPECT_EQ(ScreenCell(80, 25).background, 40);
  EXPECT_EQ(ScreenCell(1, 1).foreground, 93);
}

TEST_F(Console, ShowsCodePage437AsUnicode) {
  ClearScreen();
  WriteText("\x9C" "5 \x01\xDB\xE1");
  Flush();
  EXPECT_EQ(ScreenRow(1), "£5 ☺█ß");
  EXPECT_TRUE(UnknownSequences().empty());
}

TEST_F(Console, WrapsAtColumnEightyAndScrollsAtRowTwentyFiveOnAnyTerminalSize) {
  Start(100, 30);
  ClearScreen();
  Flush();
  FeedScreen("\x1b[26;1Hbelow\x1b[1;85Hbeside\x1b[H");
  WriteText("first");
  MoveCursor(76, 24);
  WriteText("abcdefgh");  // 76 to 80 on row 24, then row 25
  EndLine();              // from row 25: everything moves up one row
  WriteText("new");
  Flush();
  EXPECT_EQ(ScreenRow(1), "");  // "first" has scrolled away
  EXPECT_EQ(ScreenRow(23), std::string(75, ' ') + "abcde");
  EXPECT_EQ(ScreenRow(24), "fgh");
  EXPECT_EQ(ScreenRow(25), "new");
  EXPECT_EQ(ScreenRow(26), "below");
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(Console, WritesAtTheBottomRightWithoutLosingTheScreen) {
  ClearScreen();
  WriteText("top");
  MoveCursor(80, 25);
  WriteChar('z');
  Flush();
  std::string row(80, ' ');
  row.back() = 'z';
  EXPECT_EQ(ScreenRow(24), row);
  EXPECT_EQ(ScreenRow(25), "");
}

TEST_F(Console, IgnoresAPlaceOffTheScreen) {
  ClearScreen();
  MoveCursor(5, 5);
  for (auto [column, row] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}}) MoveCursor(column, row);
  WriteText("here");
  Flush();
  EXPECT_EQ(ScreenRow(5), "    here");
}

TEST_F(Console, WritesNumbersAsBareDigits) {
  ClearScreen();
  WriteNumber(0);
  WriteChar(' ');
  WriteNumber(65535);
  WriteChar(' ');
  WriteNumber(16392);
  Flush();
  EXPECT_EQ(ScreenRow(1), "0 65535 16392");
}

TEST_F(Console, WritesBelowWhatTheScreenShowsBeforeTheCursorIsPlaced) {
  FeedScreen("$ earlier command\r\n$ QEB");
  FeedScreen("\r\n");
  WriteText("first");
  EndLine();
  WriteText("second");
  EndLine();
  Flush();
  EXPECT_EQ(ScreenRows(1, 4), (std::vector<std::string>{"$ earlier command", "$ QEB", "first", "second"}));
}

// At a key test what is written goes out once a frame of 16 ms has passed
// since the last write, the clock looked at every 16th key test; at a pause
// or a key wait, always.
TEST_F(Console, WritesReachTheScreenOnceAFrameAtKeyTestsAndAlwaysBeforeAPauseOrWait) {
  SetClockStep(1);
  WriteText("a");
  for (int i = 0; i < 31; ++i) TestForEscape();  // the 16th looks at 15 ms
  EXPECT_EQ(Transcript(), "");
  TestForEscape();
  EXPECT_EQ(Transcript(), "a");
  EXPECT_EQ(WriteTimes(), std::vector<std::uint64_t>{31});
  WriteText("b");
  Pause(0);
  EXPECT_EQ(Transcript(), "ab");
  WriteText("c");
  Pause(40);
  EXPECT_EQ(Transcript(), "abc");
  WriteText("d");
  ScriptKeys("k");
  GetKey();
  EXPECT_EQ(Transcript(), "abcd");
}

// Text written again at the place it was written, over as many cells or
// more, with nothing in between, replaces the earlier text before it is
// sent; anything else is sent as written. The screen is the same either way.
TEST_F(Console, SendsOnlyTheLastOfTextsWrittenOverEachOtherAtOnePlace) {
  struct Case {
    const char* what;
    void (*write)();
    std::string sent;
    std::string row;
  };
  const Case cases[] = {
      {"a counter", [] { for (const char* n : {"8]", "9]", "10]"}) { MoveCursor(17, 15); WriteText(n); } },
       "\x1b[15;17H10]", "                10]"},
      {"a shorter text", [] { MoveCursor(17, 15); WriteText("10]"); MoveCursor(17, 15); WriteText("9]"); },
       "\x1b[15;17H10]\x1b[15;17H9]", "                9]]"},
      {"another place between",
       [] { MoveCursor(17, 15); WriteText("1]"); MoveCursor(1, 15); WriteText("B"); MoveCursor(17, 15); WriteText("2]"); },
       "\x1b[15;17H1]\x1b[15;1HB\x1b[15;17H2]", "B               2]"},
      {"a colour between", [] { MoveCursor(17, 15); WriteText("1]"); SetForeground(14); MoveCursor(17, 15); WriteText("2]"); },
       "\x1b[15;17H1]\x1b[15;17H\x1b[0;93m2]", "                2]"},
      {"a counter", [] { for (std::uint16_t n : {8, 9, 10}) WriteCounter(17, 15, n, "]"); }, "\x1b[15;17H10]",
       "                10]"},
      {"a counter of fewer digits", [] { WriteCounter(17, 15, 10, "]"); WriteCounter(17, 15, 9, "]"); },
       "\x1b[15;17H10]\x1b[15;17H9]", "                9]]"},
      {"a counter, then text where it ends", [] { WriteCounter(17, 15, 1, "]"); WriteText("x"); }, "\x1b[15;17H1]x",
       "                1]x"},
      {"a counter, then a colour", [] { WriteCounter(17, 15, 1, "]"); SetForeground(14); WriteText("x"); },
       "\x1b[15;17H1]\x1b[0;93mx", "                1]x"},
      {"a counter at another place", [] { WriteCounter(17, 15, 1, "]"); WriteCounter(1, 15, 7, ":"); },
       "\x1b[15;17H1]\x1b[15;1H7:", "7:              1]"},
      {"a counter after text at its place", [] { MoveCursor(17, 15); WriteText("10]"); WriteCounter(17, 15, 11, "]"); },
       "\x1b[15;17H11]", "                11]"},
      {"a counter that runs past the row", [] { WriteCounter(79, 15, 12, "]"); }, "\x1b[15;79H12\x1b[16;1H]",
       "                                                                              12"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    StartConsole();
    c.write();
    Flush();
    EXPECT_EQ(Transcript(), c.sent) << c.what;
    EXPECT_EQ(ScreenRow(15), c.row) << c.what;
  }
}

// A counter held back from the screen bytes still reaches the terminal at a
// frame's key test and at an end by a signal.
TEST_F(Console, SendsAHeldCounterOnceAFrameAndWhenASignalEndsTheProcess) {
  SetClockStep(1);
  WriteCounter(17, 15, 1, "]");
  for (int i = 0; i < 32; ++i) TestForEscape();
  EXPECT_EQ(Transcript(), "\x1b[15;17H1]");
  WriteCounter(17, 15, 2, "]");
  CloseConsoleOnSignal();
  EXPECT_EQ(Transcript(), "\x1b[15;17H1]\x1b[15;17H2]\x1b[16;1H");
  EXPECT_EQ(ScreenRow(15), "                2]");
}

TEST_F(Console, KeyWaitingLeavesTheKeyAndGetKeyTakesIt) {
  ScriptKeys("q");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(Console, GivesZeroThenTheKeyCodeForACursorKey) {
  ScriptKeys("\x1b[A\x1b");
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 72);
  EXPECT_EQ(GetKey(), kEscapeKey);
}

TEST_F(Console, EndsKeyWaitsWhenTheKeyboardHasEnded) {
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(GetKey(), '\r');
  WaitForEnter();
  EXPECT_EQ(GetKey(), '\r');
}

TEST_F(Console, WaitForEnterEchoesAndEditsWhatIsTyped) {
  struct Case {
    std::string keys;
    std::string shown;
  };
  const Case cases[] = {
      {"abc\r", "> abc"},
      {"abc\x7f\x7f" "d\r", "> ad"},
      {"ab\b\b\b\bx\r", "> x"},          // Backspace stops at the start of the typing
      {"abc\x1b" "de\r", "> de"},         // Escape clears and cancels nothing
      {"a\x1b[Ab\x1bOPc\r", "> abc"},     // cursor and function keys are not typed
      {"abc\n", "> abc"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    StartConsole();
    ClearScreen();
    WriteText("> ");
    ScriptKeys(c.keys);
    WaitForEnter();
    WriteText("after");
    Flush();
    EXPECT_EQ(ScreenRows(1, 2), (std::vector<std::string>{c.shown, "after"})) << testing::PrintToString(c.keys);
  }
}

TEST_F(Console, WaitForEnterErasesTypingThatWrappedOntoTheNextRow) {
  ClearScreen();
  MoveCursor(79, 1);
  ScriptKeys("abc\x7f\x7f\x7f" "z\r");
  WaitForEnter();
  Flush();
  std::string row(79, ' ');
  row.back() = 'z';
  EXPECT_EQ(ScreenRow(1), row);
  EXPECT_EQ(ScreenRow(2), "");
}

TEST_F(Console, StartsAToneOnlyWhenItChanges) {
  StartTone(50);
  StartTone(50);
  StartTone(650);
  StopTone();
  StopTone();
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "tone 50", "tone 650", "tone 0"}));
}

TEST_F(Console, PausesOnlyForAPositiveTime) {
  Pause(0);
  Pause(40);
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "pause 40"}));
}

// The console reports the interrupt key through on_interrupt_key; the program
// layer's, which StartProcess installs, ends the process.
TEST_F(Console, TheInterruptKeyEndsWithStatus255AtTheNextScreenWriteOrKeyTest) {
  StartProcess();
  StartTone(650);
  int status = RunAsProcess([] {
    WriteText("before");
    PressInterrupt();
    WriteText("after");
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(Events().back(), "exit 255");
  EXPECT_EQ(Events()[Events().size() - 2], "tone 0");
  EXPECT_EQ(ScreenRow(1), "before");

  ResetVirtualTerminal();
  StartProcess();
  ScriptInterrupt(3);
  status = RunAsProcess([] {
    for (;;) KeyWaiting();
  });
  EXPECT_EQ(status, 255);
}

TEST_F(Console, LeavesTheInterruptKeyAloneWhileNoOneHasInstalledWhatItDoes) {
  on_interrupt_key = nullptr;
  int status = RunAsProcess([] {
    PressInterrupt();
    WriteText("after");
    KeyWaiting();
  });
  EXPECT_EQ(status, -1);  // the body returned
  Flush();
  EXPECT_EQ(ScreenRow(1), "after");
}

TEST_F(Console, EndingTheProcessResetsTheAttributesOnlyIfColoursWereSent) {
  EXPECT_EQ(RunAsProcess([] { EndProcess(0); }), 0);
  EXPECT_EQ(Transcript(), "");

  ResetVirtualTerminal();
  StartConsole();
  EXPECT_EQ(RunAsProcess([] {
              SetForeground(7);
              SetBackground(0);
              ClearScreen();
              EndProcess(3);
            }),
            3);
  EXPECT_TRUE(Transcript().ends_with("\x1b[2J\x1b[H\x1b[0m")) << testing::PrintToString(Transcript());
}

}  // namespace
