#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "coder.h"
#include "decoder.h"
#include "t81.h"
#include "test_support.h"
#include "tzx.h"
#include "virtual_terminal.h"

namespace {

const std::string kBanner = "ZX81 tapes between sound files and .P images";
constexpr std::size_t kLeaderAndName = 11960;

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return image;
}

// What the coder must write for an image, from the waveform's definition.
Bytes Signal(const Bytes& image) { return TapeSignal({54, 52, 175}, image); }

class CoderRun : public InTempDirectory {
 protected:
  static int Encode(std::vector<std::string> arguments) { return RunEntry(RunCoder, std::move(arguments)); }
  static bool Happened(const std::string& event) {
    return std::find(Events().begin(), Events().end(), event) != Events().end();
  }
};

TEST_F(CoderRun, DrawsThePanelStepByStep) {
  struct Case {
    std::size_t size;
    std::vector<std::string> panel;  // rows 17 to 21
  };
  // Image byte i is i * 37 + 11: D_FILE from bytes 3, 4 is 159 * 256 + 122.
  const Case cases[] = {
      {4, {}},
      {5, {"ZX81 SYSTEM VARIABLES:", "", "D_FILE = 40826"}},
      {13, {"ZX81 SYSTEM VARIABLES:", "", "D_FILE = 40826", "VARS   = 13070", "E_LINE = 51106"}},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.p", Image(c.size));
    ScriptKeys("\r");
    EXPECT_EQ(Encode({"game.p", "-q"}), 0);
    std::vector<std::string> panel = c.panel;
    panel.resize(5);
    std::vector<std::string> screen = FinalWaitScreen();
    EXPECT_EQ(std::vector<std::string>(screen.begin() + 16, screen.begin() + 21), panel) << c.size;
    // The coder has no expected size: rows 11 and 13 keep what was drawn.
    EXPECT_EQ(screen[10], "Status: [Encoded]") << c.size;
    EXPECT_EQ(screen[12], "ZX81 .p file size: [" + std::to_string(c.size) + "]") << c.size;
    EXPECT_EQ(screen[14], "Bytes written: [" + std::to_string(c.size) + "]") << c.size;
    EXPECT_EQ(ReadFile("game.raw"), Signal(Image(c.size))) << c.size;
  }
}

// QOJ checks the image it is given as QEB checks what it decodes: a damaged
// one shows the fault on row 25, below the finish's rows, and is sent all
// the same, status 0; a sound one leaves row 25 empty.
TEST_F(CoderRun, ShowsAFailedCheckOnRow25AndSendsTheImageAnyway) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p");
  Bytes damaged = program;
  damaged[118] = 4;  // the REM line's length one more: it runs past D_FILE
  struct Case {
    const char* what;
    Bytes image;
    std::string row25;
    std::string report;  // the line for a log
  };
  const Case cases[] = {
      {"a real program", program, "", "QOJ: game.p: game.raw, 1 program, 148 bytes, 0:04 of tape"},
      {"its line too long", damaged, "Check: byte 118 (16511), line 10, byte 2: 4, not a length that ends the line...",
       "QOJ: game.p: game.raw, 1 program, 148 bytes, 0:04 of tape"},
      {"no bytes", {}, "Check: empty: no bytes", "QOJ: game.p: game.raw, 1 program, 0 bytes, 0:01 of tape"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.p", c.image);
    ScriptKeys("\r");
    EXPECT_EQ(Encode({"game.p", "-q"}), 0) << c.what;
    std::vector<std::string> screen = FinalWaitScreen();
    EXPECT_EQ(screen[22], "File: 'GAME.RAW' written.") << c.what;
    EXPECT_EQ(screen[23], "") << c.what;
    EXPECT_EQ(screen[24], c.row25) << c.what;
    EXPECT_EQ(screen[14], "Bytes written: [" + std::to_string(c.image.size()) + "]") << c.what;
    EXPECT_EQ(ReadFile("game.raw"), Signal(c.image)) << c.what;
    EXPECT_EQ(Reports(), std::vector<std::string>{c.report}) << c.what;
  }
}

// Without -o, several inputs are as many tapes, each as QOJ makes of it
// alone, beside it under its name; the notes page before the first and the
// key wait after the last; row 23 counts them. One that cannot be opened
// is counted and the rest go on, with status 1.
TEST_F(CoderRun, EncodesSeveralInputsEachOntoItsOwnTape) {
  const Bytes a = Image(30), b = Image(20);
  WriteFile("a.p", a);
  WriteFile("b.p", b);
  ScriptKeys("\r\r");
  EXPECT_EQ(Encode({"a.p", "b.p", "-q"}), 0);
  EXPECT_EQ(ReadFile("a.raw"), Signal(a));
  EXPECT_EQ(ReadFile("b.raw"), Signal(b));
  ASSERT_EQ(ScreensAtWaits().size(), 2u);
  EXPECT_EQ(ScreensAtWaits()[0][5], "Input file  : 'A.P'");
  const std::vector<std::string> last = FinalWaitScreen();
  EXPECT_EQ(last[5], "Encoding 'B.P' and writing 'B.RAW' - ready for a ZX81.");
  EXPECT_EQ(last[8], "ZX81 Tape Name: [QOJ]");
  EXPECT_EQ(last[14].substr(0, 20), "Bytes written: [20]");
  EXPECT_EQ(last[22], "2 inputs: 2 tapes written.");
  EXPECT_EQ(Reports(), (std::vector<std::string>{"QOJ: a.p: a.raw, 1 program, 30 bytes, 0:01 of tape",
                                                 "QOJ: b.p: b.raw, 1 program, 20 bytes, 0:01 of tape"}));

  ResetVirtualTerminal();
  std::filesystem::remove("a.raw");
  EXPECT_EQ(Encode({"a.p", "missing.p", "b.p", "-q", "-b"}), 1);
  EXPECT_EQ(ReadFile("a.raw"), Signal(a));
  EXPECT_FALSE(FileExists("missing.raw"));
  EXPECT_EQ(ScreensBeforeClears().back()[22], "3 inputs: 2 tapes written, 1 unreadable.");
  EXPECT_EQ(Reports()[1], "QOJ: missing.p: could not be opened as the input file.");
}

// When standard error is no terminal, QOJ writes one line for a script's
// log: its inputs, its output, the programs and their sizes, and how long
// the tape plays (92200 samples of game.raw are 4.18 s; the three programs'
// 412284, 18.70 s); a tape file's is the signal's it stands for.
TEST_F(CoderRun, WritesOneLineForALog) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p");
  WriteFile("game.p", program);
  WriteFile("twenty.p", Bytes(program.begin(), program.begin() + 20));
  for (const char* output : {"side.raw", "side.tzx"}) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode({"game.p", "twenty.p", "game.p", "-q", "-b", "-o", output}), 0) << output;
    EXPECT_EQ(Reports(), std::vector<std::string>{"QOJ: game.p twenty.p game.p: " + std::string(output) +
                                                  ", 3 programs, 148, 20 and 148 bytes, 0:19 of tape"})
        << output;
  }
  EXPECT_EQ(ReadFile("side.raw").size(), 412284u);
}

TEST_F(CoderRun, SendsTheSizeTakenToSixteenBits) {
  struct Case {
    std::size_t file_size;
    std::size_t encoded;
  };
  const Case cases[] = {{0, 0}, {65536, 0}, {65537, 1}};
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    Bytes image = Image(c.file_size);
    WriteFile("game.p", image);
    if (c.encoded == 0) ScriptKeys("\x1b");  // no key test when nothing is encoded
    EXPECT_EQ(Encode({"game.p", "-q", "-b"}), 0) << c.file_size;
    std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[12], "ZX81 .p file size: [" + std::to_string(c.encoded) + "]") << c.file_size;
    EXPECT_EQ(last[22], "File: 'GAME.RAW' written.") << c.file_size;
    EXPECT_EQ(ReadFile("game.raw"), Signal(Bytes(image.begin(), image.begin() + c.encoded))) << c.file_size;
  }
  EXPECT_EQ(ReadFile("game.raw").size(), kLeaderAndName + 480 + 40 * 3);  // byte 11: three 1 bits
}

TEST_F(CoderRun, WritesTheSameSamplesQuietOrWithTones) {
  Bytes image = Image(30);
  WriteFile("game.p", image);
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"game.p", "-b"}, {"game.p", "-b", "-s"}, {"game.p", "-q", "-s", "-b"}}) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode(arguments), 0);
    EXPECT_EQ(ReadFile("game.raw"), Signal(image)) << testing::PrintToString(arguments);
    bool quiet = arguments[1] == "-q";
    EXPECT_EQ(Happened("tone 650"), !quiet);
    EXPECT_EQ(Happened("pause 80"), !quiet && arguments.size() == 2);
    EXPECT_EQ(Happened("pause 2"), !quiet && arguments.size() == 3);
    EXPECT_FALSE(Happened("wait"));
  }
}

// Only the decoder reads sound files: an image is an image, whatever its first bytes.
TEST_F(CoderRun, EncodesAnImageThatStartsLikeASoundFile) {
  Bytes image = Join({Bytes{'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E'}, Image(30)});
  WriteFile("game.p", image);
  EXPECT_EQ(Encode({"game.p", "-q", "-b"}), 0);
  EXPECT_EQ(ReadFile("game.raw"), Signal(image));
}

TEST_F(CoderRun, WritesTheFileErrorPages) {
  struct Case {
    const char* argument;
    std::string message;
  };
  const Case cases[] = {
      {"missing.p", "File Error: 'MISSING.P' could not be opened as the input file."},
      {"game.p", "File Error: 'GAME.RAW' could not be created as the output file."},
      {"tape.raw", "File Error: 'TAPE.RAW' could not be created as the output file."},  // the input itself
  };
  Bytes image = Image(20);
  WriteFile("game.p", image);
  WriteFile("tape.raw", image);
  std::filesystem::create_directory("game.raw");
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode({c.argument, "-b"}), 1) << c.argument;
    EXPECT_EQ(ScreenRows(1, 3), (std::vector<std::string>{"", c.message, ""})) << c.argument;
  }
  EXPECT_EQ(ReadFile("tape.raw"), image);
  EXPECT_FALSE(FileExists("missing.raw"));
}

// Tape names, multi-program tapes, tape files and sound files out, tape files in.

Bytes Data(const char* file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

// A later program's signal on a tape: the ROM's gap of 5.04 s, then its name and image.
Bytes LaterSignal(const Bytes& name, const Bytes& image) {
  Bytes first = TapeSignal(name, image);
  return Join({Samples(111142, 128), Bytes(first.begin() + 10000, first.end())});
}

TEST_F(CoderRun, SavesUnderTheNameGivenWithN) {
  struct Case {
    const char* name;
    Bytes codes;
    std::string row9;
  };
  const Case cases[] = {
      {"GAME", {44, 38, 50, 42 + 0x80}, "ZX81 Tape Name: [GAME]"},
      {"a b", {38, 0, 39 + 0x80}, "ZX81 Tape Name: [A B]"},       // small letters as capitals, a space
      {"\xC2\xA3" "5", {12, 33 + 0x80}, "ZX81 Tape Name: [\xC2\xA3" "5]"},  // UTF-8's pound sign, the ZX81's
  };
  Bytes image = Image(20);
  WriteFile("game.p", image);
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    ScriptKeys("\r");
    EXPECT_EQ(Encode({"game.p", "-q", "-n", c.name}), 0) << c.name;
    EXPECT_EQ(FinalWaitScreen()[8], c.row9) << c.name;
    EXPECT_EQ(ReadFile("game.raw"), TapeSignal(c.codes, image)) << c.name;
  }
}

// Refused before the output is made, status 2 as for wrong arguments.
TEST_F(CoderRun, RefusesANameTheZX81CannotSave) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"game.p", "-n", "\xC3\xA9"}, "Name Error: '\xC3\xA9' has no ZX81 character."},  // é, which the PC's screen has
      {{"game.p", "-n", "A@B"}, "Name Error: '@' has no ZX81 character."},
      {{"game.p", "-n", "\xE2\x82\xAC"}, "Name Error: 'U+20AC' has no ZX81 character."},  // the euro sign
      {{"game.p", "-n", "\xA3"}, "Name Error: 'byte 0xA3' has no ZX81 character."},      // Latin-1, not UTF-8
      {{"game.p", "-n", ""}, "Name Error: the name is empty: a ZX81 program needs one."},
      {{"game.p", "-n", "A", "-n", "B"}, "Name Error: 2 names for 1 program."},
  };
  WriteFile("game.p", Image(20));
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("-b");
    EXPECT_EQ(Encode(arguments), 2) << c.message;
    EXPECT_TRUE(Sent(c.message)) << c.message;
    EXPECT_FALSE(FileExists("game.raw")) << c.message;
  }
}

// Bytes that are no UTF-8 are refused as no character, named by the first
// byte that starts none, in hex: an overlong "/" is no "/". The edges of
// what UTF-8 allows still decode, to characters the ZX81 lacks.
TEST_F(CoderRun, RefusesANameThatIsNoUtf8) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"\xC0\xAF", "Name Error: 'byte 0xC0' has no ZX81 character."},          // "/" in two bytes
      {"A\xC1\xBF", "Name Error: 'byte 0xC1' has no ZX81 character."},         // DEL in two bytes
      {"\xE0\x80\xAF", "Name Error: 'byte 0xE0' has no ZX81 character."},      // "/" in three
      {"\xE0\x9F\xBF", "Name Error: 'byte 0xE0' has no ZX81 character."},      // U+07FF in three
      {"\xF0\x8F\xBF\xBF", "Name Error: 'byte 0xF0' has no ZX81 character."},  // U+FFFF in four
      {"\xED\xA0\x80", "Name Error: 'byte 0xED' has no ZX81 character."},      // the surrogate U+D800
      {"\xED\xBF\xBF", "Name Error: 'byte 0xED' has no ZX81 character."},      // and U+DFFF
      {"\xF4\x90\x80\x80", "Name Error: 'byte 0xF4' has no ZX81 character."},  // U+110000
      {"\xF5\x80\x80\x80", "Name Error: 'byte 0xF5' has no ZX81 character."},
      {"\xF8\x88\x80\x80\x80", "Name Error: 'byte 0xF8' has no ZX81 character."},  // a five-byte lead
      {"\xFC\x80\x80\x80\x80\x80", "Name Error: 'byte 0xFC' has no ZX81 character."},
      {"\xFF", "Name Error: 'byte 0xFF' has no ZX81 character."},
      {"AB\xC2", "Name Error: 'byte 0xC2' has no ZX81 character."},  // cut short by the name's end
      {"\xE2\x82", "Name Error: 'byte 0xE2' has no ZX81 character."},
      {"\xF0\x9F\x98" "A", "Name Error: 'byte 0xF0' has no ZX81 character."},  // cut short by a letter
      {"\x80", "Name Error: 'byte 0x80' has no ZX81 character."},                 // a continuation alone
      {"\xC2\xA3\xBF", "Name Error: 'byte 0xBF' has no ZX81 character."},        // one too many after a pound
      {"\xC2\x80", "Name Error: 'U+0080' has no ZX81 character."},
      {"\xE0\xA0\x80", "Name Error: 'U+0800' has no ZX81 character."},
      {"\xED\x9F\xBF", "Name Error: 'U+D7FF' has no ZX81 character."},
      {"\xEE\x80\x80", "Name Error: 'U+E000' has no ZX81 character."},
      {"\xF0\x90\x80\x80", "Name Error: 'U+10000' has no ZX81 character."},
      {"\xF4\x8F\xBF\xBF", "Name Error: 'U+10FFFF' has no ZX81 character."},
  };
  WriteFile("game.p", Image(20));
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode({"game.p", "-n", c.name, "-b"}), 2) << c.message;
    EXPECT_TRUE(Sent(c.message)) << c.message;
    EXPECT_FALSE(FileExists("game.raw")) << c.message;
  }
}

// Each program after the first gets the ROM's gap as its leader and, without
// its -n, its file's name; QEB's demodulator loads every one back.
TEST_F(CoderRun, WritesSeveralProgramsOneAfterAnother) {
  const Bytes rem = Data("zxlist_10-REM.p"), minimal = Data("zxlist_minimal.p"), rom = SoundImage(200);
  WriteFile("rem.p", rem);
  std::filesystem::create_directory("tapes");
  WriteFile("tapes/Min_1.p", minimal);  // "_" has no ZX81 form
  WriteFile("\xC3\xA9.p", rom);         // é: nothing left of its name
  struct Case {
    std::vector<std::string> arguments;
    std::vector<Bytes> names;
  };
  const Bytes kRem{55, 42, 50 + 0x80}, kMin1{50, 46, 51, 29 + 0x80}, kGame{44, 38, 50, 42 + 0x80};
  const Case cases[] = {
      {{"rem.p", "tapes/Min_1.p", "-q", "-b", "-o", "side.raw"}, {kRem, kMin1}},
      {{"rem.p", "tapes/Min_1.p", "\xC3\xA9.p", "-q", "-b", "-n", "GAME", "-o", "side.raw"}, {kGame, kMin1, kCoderName}},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    ASSERT_EQ(Encode(c.arguments), 0);
    const std::vector<Bytes> images{rem, minimal, rom};
    Bytes expected = TapeSignal(c.names[0], rem);
    for (std::size_t i = 1; i < c.names.size(); ++i) expected = Join({expected, LaterSignal(c.names[i], images[i])});
    Bytes signal = ReadFile("side.raw");
    EXPECT_EQ(signal, expected);
    std::vector<LoadedProgram> loaded = LoadPrograms(signal, "loaded.raw");
    ASSERT_EQ(loaded.size(), c.names.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      EXPECT_EQ(loaded[i].name, c.names[i]) << i;
      EXPECT_EQ(loaded[i].image, images[i]) << i;
    }
    ResetVirtualTerminal();
    EXPECT_EQ(RunEntry(RunDecoder, {"side.raw", "-q", "-b"}), 0);  // QEB takes the first
    EXPECT_EQ(ReadFile("side.p"), rem);
  }
}

// Rows 9, 13 and 15 show the program going out; what a longer name, a
// larger size, a fuller panel or a failed check left of the one before is gone.
TEST_F(CoderRun, RedrawsTheRowsOfEachProgram) {
  WriteFile("longname.p", Image(1000));  // no program: row 25 says where its check fails
  WriteFile("b.p", SoundImage(148));
  ScriptKeys("\r");
  EXPECT_EQ(Encode({"longname.p", "b.p", "-q", "-o", "side.raw"}), 0);
  std::vector<std::string> screen = FinalWaitScreen();
  EXPECT_EQ(screen[8], "ZX81 Tape Name: [B]");
  EXPECT_EQ(screen[10], "Status: [Encoded]");
  EXPECT_EQ(screen[12], "ZX81 .p file size: [148]");
  EXPECT_EQ(screen[14], "Bytes written: [148]" + std::string(19, ' ') + "Program: [2 of 2]");
  EXPECT_EQ(screen[16], "ZX81 SYSTEM VARIABLES:");
  EXPECT_EQ(screen[22], "File: 'SIDE.RAW' written.");
  EXPECT_EQ(screen[24], "");
  EXPECT_TRUE(Sent("Program: [1 of 2]"));
  EXPECT_TRUE(Sent("ZX81 Tape Name: [LONGNAME]"));
}

TEST_F(CoderRun, WritesTapeFilesOfThePrograms) {
  const TapeProgram rem{{55, 42, 50 + 0x80}, Data("zxlist_10-REM.p")};
  const TapeProgram minimal{{50, 46, 51, 29 + 0x80}, Data("zxlist_minimal.p")};
  WriteFile("rem.p", rem.image);
  WriteFile("min1.p", minimal.image);
  for (const char* output : {"side.tzx", "side.t81"}) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode({"rem.p", "min1.p", "-q", "-b", "-o", output}), 0) << output;
    std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[14], "Bytes written: [142]" + std::string(19, ' ') + "Program: [2 of 2]") << output;
  }
  EXPECT_EQ(ReadFile("side.tzx"), TzxFile(std::vector<TapeProgram>{rem, minimal}));
  std::vector<T81Item> items;
  ASSERT_EQ(ReadT81File(ReadFile("side.t81"), items), "");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].program.name, rem.name);
  EXPECT_EQ(items[0].program.image, rem.image);
  EXPECT_EQ(items[1].program.name, minimal.name);
  EXPECT_EQ(items[1].program.image, minimal.image);
  // Another tool's player of the TZX file gives a recording that QEB decodes.
  if (std::system("command -v castool >/dev/null") != 0) GTEST_SKIP() << "castool is not installed";
  ASSERT_EQ(std::system("castool convert tzx side.tzx castool.wav >/dev/null 2>&1"), 0);
  ResetVirtualTerminal();
  EXPECT_EQ(RunEntry(RunDecoder, {"castool.wav", "-q", "-b"}), 0);
  EXPECT_EQ(ReadFile("castool.p"), rem.image);
}

// A tape file's programs go out in order under their own names, a -n
// renaming them in order; blocks that hold no ZX81 program are stepped over.
TEST_F(CoderRun, EncodesTheProgramsOfATapeFile) {
  const TapeProgram rem{{55, 42, 50 + 0x80}, Data("zxlist_10-REM.p")};
  const TapeProgram minimal{{50, 46, 51, 29 + 0x80}, Data("zxlist_minimal.p")};
  const std::vector<TapeProgram> both{rem, minimal};
  Bytes tzx = TzxFile(both);
  Bytes other_blocks{0x30, 3, 'a', 'b', 'c', 0x10, 0, 0, 2, 0, 0xFF, 0x12};  // a text, a Spectrum's data
  tzx.insert(tzx.begin() + 10, other_blocks.begin(), other_blocks.end());
  WriteFile("two.tzx", tzx);
  WriteFile("two.t81", T81File(both));
  WriteFile("tw.tzx", Data("tw_zx81-ok.tzx"));  // EightyOne's earlier layout of block 0x19
  const Bytes kX{61 + 0x80};
  struct Case {
    std::vector<std::string> arguments;
    Bytes signal;
  };
  const Case cases[] = {
      {{"two.tzx", "-q", "-b", "-o", "out.raw"}, Join({TapeSignal(rem.name, rem.image), LaterSignal(minimal.name, minimal.image)})},
      {{"two.t81", "-q", "-b", "-n", "X", "-o", "out.raw"}, Join({TapeSignal(kX, rem.image), LaterSignal(minimal.name, minimal.image)})},
      {{"tw.tzx", "two.t81", "-q", "-b", "-o", "out.raw"},
       Join({TapeSignal({57, 60, 0, 63, 61, 36, 29 + 0x80}, Data("tw_tw_zx81.p")), LaterSignal(rem.name, rem.image),
             LaterSignal(minimal.name, minimal.image)})},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode(c.arguments), 0) << c.arguments[0];
    EXPECT_EQ(ReadFile("out.raw"), c.signal) << c.arguments[0];
  }
}

TEST_F(CoderRun, RefusesATapeFileWithoutAProgram) {
  WriteFile("text.tzx", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x30, 3, 'a', 'b', 'c'});
  WriteFile("silence.t81", Join({Bytes{'E', 'O', '8', '1'}, Bytes{'<', 'S', 'i', 'l', 'e', 'n', 'c', 'e', '>'}, Bytes(23, 0),
                                 Bytes{'5', '0', '0'}, Bytes(13, 0)}));
  for (const char* file : {"text.tzx", "silence.t81"}) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode({file, "-b"}), 1) << file;
    std::string name = file;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ScreenRows(1, 2), (std::vector<std::string>{"", "File Error: '" + name + "' could not be opened as the input file."}));
  }
}

// 44.1 kHz, 16 bits, mono: each sample of the signal twice, 35..220 around
// 128 as -23808..23552 around 0; QEB decodes it, and the FLAC, to the image.
TEST_F(CoderRun, WritesSoundFilesThatQEBDecodes) {
  const Bytes rem = Data("zxlist_10-REM.p");
  WriteFile("rem.p", rem);
  EXPECT_EQ(Encode({"rem.p", "-q", "-b", "-o", "tape.wav"}), 0);
  Bytes wav = ReadFile("tape.wav");
  ASSERT_GT(wav.size(), 44u + 40000);
  auto little = [&wav](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | wav[at + i];
    return value;
  };
  EXPECT_EQ(little(4, 4), wav.size() - 8);
  EXPECT_EQ(little(22, 2), 1u);  // mono
  EXPECT_EQ(little(24, 4), 44100u);
  EXPECT_EQ(little(34, 2), 16u);
  EXPECT_EQ(little(40, 4), wav.size() - 44);
  EXPECT_EQ(wav.size() - 44, 4 * CoderTapeSignal(rem).size());
  std::vector<std::int16_t> first_pulse;
  for (std::size_t i = 0; i < 20016; ++i) first_pulse.push_back(static_cast<std::int16_t>(little(44 + 2 * i, 2)));
  const std::vector<std::int16_t> pulse{-23808, -23808, -23808, -23808, 0, 0, 23552, 23552, 23552, 23552, 0, 0,
                                        -23808, -23808, -23808, -23808};
  EXPECT_EQ(std::vector<std::int16_t>(first_pulse.begin(), first_pulse.begin() + 20000), std::vector<std::int16_t>(20000, 0));
  EXPECT_EQ(std::vector<std::int16_t>(first_pulse.begin() + 20000, first_pulse.end()), pulse);
  ResetVirtualTerminal();
  ASSERT_EQ(Encode({"rem.p", "-q", "-b", "-o", "tape.flac"}), 0);
  for (const char* file : {"tape.wav", "tape.flac"}) {
    ResetVirtualTerminal();
    EXPECT_EQ(RunEntry(RunDecoder, {file, "-q", "-b"}), 0) << file;
    EXPECT_EQ(ReadFile("tape.p"), rem) << file;
  }
}

// A cancel leaves an empty output whatever its format: no sound file's header either.
TEST_F(CoderRun, EscapeEmptiesEveryFormatOfOutput) {
  WriteFile("game.p", Image(30));
  for (const char* output : {"out.wav", "out.flac", "out.tzx", "out.t81"}) {
    ResetVirtualTerminal();
    ScriptKeys("\x1b", 3);
    EXPECT_EQ(Encode({"game.p", "-b", "-s", "-o", output}), 0) << output;
    EXPECT_TRUE(Sent("Processing cancelled.")) << output;
    EXPECT_EQ(ReadFile(output), Bytes{}) << output;
  }
}

}  // namespace
