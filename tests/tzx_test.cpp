#include "tzx.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "played_tape.h"
#include "tape_file.h"
#include "test_support.h"

namespace {

const Bytes kHeader = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};

Bytes Le(std::uint64_t value, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

Bytes High(std::size_t count) { return Samples(count, 220); }
Bytes Low(std::size_t count) { return Samples(count, 35); }
Bytes Rest(std::size_t count) { return Samples(count, 128); }

PlayedTape Play(const Bytes& file) { return PlayTapeFile<TzxSignal>(file, StartTzxSignal, ReadTzxSignal); }

Bytes Data(const char* file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

const TapeProgram kRem{{55, 42, 50 + 0x80}, Data("zxlist_10-REM.p")};                      // "REM"
const TapeProgram kTetris{{57, 42, 57, 55, 46, 56 + 0x80}, Data("sz81_tetris1k.p")};        // "TETRIS", a byte past E_LINE
const TapeProgram kRandom{{38 + 0x80}, PseudoRandomImage(300, 16393 + 300)};                // "A"

// What a ZX81 loads of a program: its bytes up to E_LINE.
LoadedProgram Loaded(const TapeProgram& program) {
  std::size_t saved = *DecoderFinishesAt(program.image);
  return {program.name, Bytes(program.image.begin(), program.image.begin() + saved)};
}

void ExpectPrograms(const std::vector<LoadedProgram>& loaded, const std::vector<TapeProgram>& programs) {
  ASSERT_EQ(loaded.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(loaded[i].name, Loaded(programs[i]).name) << "program " << i;
    EXPECT_EQ(loaded[i].image, Loaded(programs[i]).image) << "program " << i;
  }
}

class Tzx : public InTempDirectory {};

// Both programs tell a tape file by its first bytes alone, whatever follows them.
TEST(TapeFileKind, IsToldByTheFirstBytes) {
  struct Case {
    const char* what;
    Bytes head;
    TapeFileKind kind;
  };
  const Case cases[] = {
      {"a TZX", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}, TapeFileKind::kTzx},
      {"a TZX's signature alone", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A}, TapeFileKind::kTzx},
      {"a TZX's signature cut short", {'Z', 'X', 'T', 'a', 'p', 'e', '!'}, TapeFileKind::kNone},
      {"a T81", {'E', 'O', '8', '1', 0, 0}, TapeFileKind::kT81},
      {"a T81's signature in small letters", {'e', 'o', '8', '1'}, TapeFileKind::kNone},
      {"a WAV", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, TapeFileKind::kNone},
      {"a tape signal", Samples(16, 128), TapeFileKind::kNone},
      {"nothing", {}, TapeFileKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(TapeFileKindOf(c.head), c.kind) << c.what;
}

TEST_F(Tzx, WritesAProgramAsEightyOnesBlock0x19) {
  const TapeProgram program{{38 + 0x80}, {1, 2}};
  Bytes symbol0 = {3, 0x12, 0x02, 0x08, 0x02, 0x12, 0x02, 0x08, 0x02, 0x12, 0x02, 0x08, 0x02, 0x12, 0x02, 0x51, 0x12};
  Bytes symbol1 = {3};
  for (int i = 0; i < 8; ++i) symbol1 = Join({symbol1, {0x12, 0x02, 0x08, 0x02}});
  symbol1 = Join({symbol1, {0x12, 0x02, 0x51, 0x12}});
  Bytes expected = Join({kHeader,
                         {0x19, 91, 0, 0, 0},   // length: 14 + two symbols of 37 + 3
                         {0x88, 0x13},          // pause 5000 ms
                         {0, 0, 0, 0, 0, 0},    // no pilot
                         {24, 0, 0, 0, 18, 2},  // 24 symbols of up to 18 pulses, alphabet of 2
                         symbol0, Samples(20, 0), symbol1, {38 + 0x80, 1, 2}});
  EXPECT_EQ(TzxFile(std::span(&program, 1)), expected);
}

TEST_F(Tzx, PlaysWhatItWroteAsTheTapeOfItsPrograms) {
  for (const std::vector<TapeProgram>& programs :
       {std::vector<TapeProgram>{kRem}, std::vector<TapeProgram>{kRem, kTetris, kRandom}}) {
    PlayedTape played = Play(TzxFile(programs));
    ASSERT_EQ(played.refused, "");
    EXPECT_EQ(played.ended_early, "");
    ExpectPrograms(LoadPrograms(played.samples, "tape.raw"), programs);
    ASSERT_EQ(std::system((std::string(QEB_PATH) + " tape.raw -q -b </dev/null >/dev/null").c_str()), 0);
    EXPECT_EQ(ReadFile("tape.p"), Loaded(programs[0]).image);
  }
}

// castool, another tool's reading of block 0x19, turns each file into a
// recording that QEB decodes to the first program.
TEST_F(Tzx, WhatItWritesIsReadByCastoolAsTheProgram) {
  if (std::system("command -v castool >/dev/null") != 0) GTEST_SKIP() << "castool is not installed";
  for (const std::vector<TapeProgram>& programs :
       {std::vector<TapeProgram>{kRem}, std::vector<TapeProgram>{kTetris}, std::vector<TapeProgram>{kRandom},
        std::vector<TapeProgram>{kTetris, kRem}}) {
    WriteFile("tape.tzx", TzxFile(programs));
    ASSERT_EQ(std::system("castool convert tzx tape.tzx tape.wav >/dev/null 2>&1"), 0);
    // Random bytes are no program: the check fails them (status 3), the image is written all the same.
    const int status = programs[0].image == kRandom.image ? 3 : 0;
    ASSERT_EQ(std::system((std::string(QEB_PATH) + " tape.wav -q -b </dev/null >/dev/null").c_str()), status << 8);
    EXPECT_EQ(ReadFile("tape.p"), Loaded(programs[0]).image);
  }
}

// Its block 0x19 is in EightyOne's layout from before TZX 1.20, which
// EightyOne still reads; so does this.
TEST_F(Tzx, PlaysEightyOnesEarlierBlockLayout) {
  PlayedTape played = Play(Data("tw_zx81-ok.tzx"));
  ASSERT_EQ(played.refused, "");
  ExpectPrograms(LoadPrograms(played.samples, "tape.raw"), {{{57, 60, 0, 63, 61, 36, 29 + 0x80}, Data("tw_tw_zx81.p")}});
}

// QOJ's reading: the programs of the blocks 0x19 whose data are bits, in
// both layouts; a block of another alphabet or of no whole byte is none.
TEST_F(Tzx, GivesTheProgramsOfItsBlocks) {
  Bytes four_symbols = TzxFile(std::span(&kRem, 1));
  // Its data as symbols of an alphabet of four: the table twice as long
  // (74 bytes more), the 77 bytes left 308 symbols of 2 bits.
  const std::size_t body = kHeader.size() + 1;
  four_symbols[body + 17] = 4;
  four_symbols[body + 12] = 308 & 0xFF;
  four_symbols[body + 13] = 308 >> 8;
  struct Case {
    const char* what;
    Bytes file;
    std::vector<TapeProgram> programs;
  };
  const Case cases[] = {
      {"its own", TzxFile(std::vector<TapeProgram>{kRem, kTetris, kRandom}), {kRem, kTetris, kRandom}},
      {"EightyOne's earlier layout", Data("tw_zx81-ok.tzx"), {{{57, 60, 0, 63, 61, 36, 29 + 0x80}, Data("tw_tw_zx81.p")}}},
      {"an alphabet of four", four_symbols, {}},
      {"a text and a Spectrum's data", Join({kHeader, {0x30, 1, 'a', 0x10, 0, 0, 2, 0, 0xFF, 0x12}}), {}},
  };
  for (const Case& c : cases) {
    std::vector<TapeProgram> programs;
    EXPECT_EQ(ReadTzxPrograms(c.file, programs), "") << c.what;
    ASSERT_EQ(programs.size(), c.programs.size()) << c.what;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      EXPECT_EQ(programs[i].name, c.programs[i].name) << c.what;
      EXPECT_EQ(programs[i].image, c.programs[i].image) << c.what;
    }
  }
  std::vector<TapeProgram> programs;
  EXPECT_EQ(ReadTzxPrograms(Join({kHeader, {0x99}}), programs), "block 0x99 at offset 10 is of a kind TZX 1.20 does not know: its length is unknown");
}

TEST_F(Tzx, StepsOverTheBlocksThatDoNotSound) {
  Bytes program = TzxFile(std::span(&kRem, 1));
  Bytes blocks = Bytes(program.begin() + kHeader.size(), program.end());
  Bytes around = Join({
      {0x30, 3, 'a', 'b', 'c'},              // text description
      {0x21, 1, 'g'},                        // group start
      {0x12, 0x78, 0x08, 0x10, 0x00},        // pure tone
      {0x13, 2, 1, 2, 3, 4},                 // pulse sequence
      {0x15, 79, 0, 0, 0, 8, 2, 0, 0, 7, 7}, // direct recording
      {0x18, 3, 0, 0, 0, 1, 2, 3},           // CSW recording
      {0x22},                                // group end
      {0x23, 0, 0},                          // jump
      {0x24, 2, 0},                          // loop start
      {0x25},                                // loop end
      {0x26, 1, 0, 0, 0},                    // call sequence
      {0x27},                                // return
      {0x28, 1, 0, 9},                       // select block
      {0x2A, 0, 0, 0, 0},                    // stop in 48K mode
      {0x2B, 1, 0, 0, 0, 1},                 // set signal level
      {0x31, 5, 2, 'h', 'i'},                // message
      {0x32, 3, 0, 1, 0, 0},                 // archive info
      {0x33, 1, 0, 0, 0},                    // hardware type
  });
  Bytes custom = Join({Bytes(16, 'x'), Le(2, 4), {7, 7}});
  Bytes file = Join({kHeader, around, {0x35}, custom, {0x5A}, Bytes(kHeader.begin() + 1, kHeader.end()), blocks,
                     around, {0x20, 0, 0}});
  PlayedTape played = Play(file);
  ASSERT_EQ(played.refused, "");
  EXPECT_EQ(played.samples, Play(program).samples);
}

TEST_F(Tzx, PlaysEachBlockAtItsTiming) {
  // 10000 T-states of the 3.5 MHz clock are 63 samples at 22050 Hz.
  struct Case {
    const char* what;
    Bytes blocks;
    Bytes samples;
  };
  const Case cases[] = {
      {"pure data: a 1 bit, then a pause of 1 ms",
       Join({{0x14}, Le(10000, 2), Le(20000, 2), {1}, Le(1, 2), Le(1, 3), {0x80}}),
       Join({High(126), Low(126), Rest(23)})},
      {"pure data: two bits of the last byte, no pause",
       Join({{0x14}, Le(10000, 2), Le(20000, 2), {2}, Le(0, 2), Le(1, 3), {0x40}}),
       Join({High(63), Low(63), High(126), Low(126)})},
      {"turbo data: two pilot pulses, the syncs, a 0 bit",
       Join({{0x11}, Le(10000, 2), Le(10000, 2), Le(20000, 2), Le(10000, 2), Le(20000, 2), Le(2, 2), {1}, Le(0, 2),
             Le(1, 3), {0x00}}),
       Join({High(63), Low(63), High(63), Low(126), High(63), Low(63)})},
      {"two blocks, 1 ms between: the next after the coder's leader",
       Join({{0x14}, Le(10000, 2), Le(20000, 2), {1}, Le(1, 2), Le(1, 3), {0x80},
             {0x14}, Le(10000, 2), Le(20000, 2), {1}, Le(0, 2), Le(1, 3), {0x80}}),
       Join({High(126), Low(126), Rest(10000), High(126), Low(126)})},
      {"a pause of a second", {0x20, 0xE8, 0x03}, Rest(22050)},
      {"a stop of the tape plays on", Join({{0x20, 0, 0}, {0x20, 1, 0}}), Rest(23)},
      {"generalized data: a pilot run, symbols forced high, low and kept",
       Join({{0x19}, Le(14 + 5 + 3 + 3 * 3 + 1, 4), Le(0, 2), Le(1, 4), {2, 1}, Le(3, 4), {1, 3},
             {0}, Le(10000, 2), Le(10000, 2),  // pilot symbol: two pulses
             {0}, Le(2, 2),                    // played twice
             {3}, Le(10000, 2), {2}, Le(10000, 2), {1}, Le(20000, 2),
             {0x24}}),                         // symbols 0, 2, 1
       Join({High(63), Low(63), High(63), Low(63), High(63 + 126), Low(63)})},
  };
  for (const Case& c : cases) {
    PlayedTape played = Play(Join({kHeader, c.blocks}));
    EXPECT_EQ(played.refused, "") << c.what;
    EXPECT_EQ(played.samples, c.samples) << c.what;
  }
  // The Spectrum's standard timing: 3223 pilot pulses before a data block, then
  // the syncs and two pulses a bit, 7016226 T-states in all.
  PlayedTape standard = Play(Join({kHeader, {0x10}, Le(0, 2), Le(1, 2), {0xFF}}));
  EXPECT_EQ(standard.samples.size(), 44203u);
  int high_runs = 0;
  for (std::size_t i = 0; i < standard.samples.size(); ++i) high_runs += standard.samples[i] == 220 && (i == 0 || standard.samples[i - 1] != 220);
  EXPECT_EQ(high_runs, 1612 + 1 + 8);
}

TEST_F(Tzx, AnEmptyTapeHasNoSamples) {
  PlayedTape played = Play(kHeader);
  EXPECT_EQ(played.refused, "");
  EXPECT_TRUE(played.samples.empty());
}

TEST_F(Tzx, RefusesWhatIsNoTzxFileOrIsDamaged) {
  Bytes corpus = Data("tw_zx81-ok.tzx");
  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  const Case cases[] = {
      {"nothing", {}, "not a TZX file: it does not start with \"ZXTape!\""},
      {"a header cut short", Bytes(kHeader.begin(), kHeader.begin() + 9), "not a TZX file: it does not start with \"ZXTape!\""},
      {"a tape signal", Samples(100, 128), "not a TZX file: it does not start with \"ZXTape!\""},
      {"version 2", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 2, 0}, "a TZX file of version 2.0, not 1"},
      {"a block of unknown kind", Join({kHeader, {0x41, 0, 0, 0, 0}}),
       "block 0x41 at offset 10 is of a kind TZX 1.20 does not know: its length is unknown"},
      {"a block cut in its fixed part", Join({kHeader, {0x11, 1, 2, 3}}), "block 0x11 at offset 10 is cut short"},
      {"a block longer than the file", Join({kHeader, {0x10, 0, 0, 0xFF, 0xFF, 1}}), "block 0x10 at offset 10 is cut short"},
      {"a huge block 0x19", Join({kHeader, {0x19, 0xFF, 0xFF, 0xFF, 0xFF}}), "block 0x19 at offset 10 is cut short"},
      {"the corpus file cut by a byte", Bytes(corpus.begin(), corpus.end() - 1), "block 0x19 at offset 40 is cut short"},
      {"a pilot of four billion symbols", Join({kHeader, {0x19}, Le(14, 4), Le(0, 2), Le(0xFFFFFFFF, 4), {1, 1}, Le(0, 4), {0, 0}}),
       "block 0x19 at offset 10: its pilot reaches past the block"},
      {"a data stream past the block", Join({kHeader, {0x19}, Le(14 + 3, 4), Le(0, 2), Le(0, 4), {0, 0}, Le(9, 4), {1, 2}, {0, 0, 0}}),
       "block 0x19 at offset 10: its data reach past the block"},
      {"a data symbol beyond its alphabet",
       Join({kHeader, {0x19}, Le(14 + 9 + 1, 4), Le(0, 2), Le(0, 4), {0, 0}, Le(1, 4), {1, 3},
             {0, 1, 0, 0, 1, 0, 0, 1, 0}, {0xC0}}),
       "block 0x19 at offset 10: a data symbol beyond its alphabet"},
      {"nine used bits", Join({kHeader, {0x14}, Le(855, 2), Le(1710, 2), {9}, Le(0, 2), Le(1, 3), {0}}),
       "block 0x14 at offset 10 uses 9 bits of its last byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(Play(c.file).refused, c.error) << c.what;
}

// 54 hours of pauses, and four billion symbols of no pulse: each tape ends
// at its bound with the error, the first at its last sample. Two hours and
// more of a tape are played whole.
TEST_F(Tzx, EndsATapeThatRunsOnPast54Hours) {
  Bytes pauses = kHeader;
  for (int i = 0; i < 3000; ++i) pauses = Join({pauses, {0x20, 0xFF, 0xFF}});
  PlayedLength long_tape = PlayedLengthOf<TzxSignal>(pauses, StartTzxSignal, ReadTzxSignal);
  EXPECT_EQ(long_tape.samples, kMaxTapeSamples);
  EXPECT_EQ(long_tape.ended_early, "the tape runs on past 54 hours");

  const Bytes rem = TzxFile(std::span(&kRem, 1));
  Bytes three_hours = rem;
  for (int i = 0; i < 165; ++i) three_hours = Join({three_hours, {0x20, 0xFF, 0xFF}});
  three_hours = Join({three_hours, Bytes(rem.begin() + static_cast<std::ptrdiff_t>(kHeader.size()), rem.end())});
  PlayedLength whole = PlayedLengthOf<TzxSignal>(three_hours, StartTzxSignal, ReadTzxSignal);
  EXPECT_EQ(whole.ended_early, "");
  EXPECT_GT(whole.samples, std::uint64_t{3} * 3600 * 22050);

  PlayedTape empty_symbols = Play(Join({kHeader, {0x19}, Le(15, 4), Le(0, 2), Le(0, 4), {0, 0}, Le(0xFFFFFFFF, 4), {0, 1}, {0}}));
  EXPECT_EQ(empty_symbols.refused, "");
  EXPECT_TRUE(empty_symbols.samples.empty());
  EXPECT_EQ(empty_symbols.ended_early, "the tape runs on without a sound");
}

}  // namespace
