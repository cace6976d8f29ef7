#include "t81.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "played_tape.h"
#include "test_support.h"

namespace {

Bytes Field(const std::string& text, std::size_t size) {
  Bytes field(text.begin(), text.end());
  field.resize(size);
  return field;
}

Bytes Record(const std::string& name, const std::string& length) { return Join({Field(name, 32), Field(length, 16)}); }

Bytes Data(const char* file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

PlayedTape Play(const Bytes& file) { return PlayTapeFile<T81Signal>(file, StartT81Signal, ReadT81Signal); }

const Bytes kTwName = {57, 60, 0, 63, 61, 36, 29 + 0x80};  // "TW ZX81"
const TapeProgram kRem{{55, 42, 50 + 0x80}, Data("zxlist_10-REM.p")};
const TapeProgram kRandom{{38 + 0x80}, PseudoRandomImage(300, 16393 + 300)};

class T81 : public InTempDirectory {};

TEST_F(T81, WritesEachProgramAsEightyOneDoes) {
  const TapeProgram programs[] = {{{38, 12 + 0x80}, {0, 1, 2}}, {{0, 28 + 0x80}, {}}};  // "A£", " 0"
  Bytes expected = Join({{'E', 'O', '8', '1'}, Record("A\x9C", "5"), {38, 12 + 0x80, 0, 1, 2}, Record(" 0", "2"), {0, 28 + 0x80}});
  EXPECT_EQ(T81File(programs), expected);
}

TEST_F(T81, ReadsTheCorpusFileAsItsProgram) {
  Bytes file = Data("tw_zx81-ok.t81");
  std::vector<T81Item> items;
  ASSERT_EQ(ReadT81File(file, items), "");
  // The "<Silence>" of length 0 that ends the file ends the tape, as EightyOne reads it.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].silence);
  EXPECT_EQ(items[0].program.name, kTwName);
  EXPECT_EQ(items[0].program.image, Data("tw_tw_zx81.p"));

  std::vector<LoadedProgram> loaded = LoadPrograms(Play(file).samples, "tape.raw");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].name, kTwName);
  EXPECT_EQ(loaded[0].image, Data("tw_tw_zx81.p"));
  ASSERT_EQ(std::system((std::string(QEB_PATH) + " tape.raw -q -b </dev/null >/dev/null").c_str()), 0);
  EXPECT_EQ(ReadFile("tape.p"), Data("tw_tw_zx81.p"));
}

TEST_F(T81, ReadsBackAndPlaysWhatItWrote) {
  for (const std::vector<TapeProgram>& programs :
       {std::vector<TapeProgram>{kRem}, std::vector<TapeProgram>{kRem, kRandom, kRem}}) {
    Bytes file = T81File(programs);
    std::vector<T81Item> items;
    ASSERT_EQ(ReadT81File(file, items), "");
    ASSERT_EQ(items.size(), programs.size());
    std::vector<LoadedProgram> loaded = LoadPrograms(Play(file).samples, "tape.raw");
    ASSERT_EQ(loaded.size(), programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
      EXPECT_EQ(items[i].program.name, programs[i].name) << i;
      EXPECT_EQ(items[i].program.image, programs[i].image) << i;
      EXPECT_EQ(loaded[i].name, programs[i].name) << i;
      EXPECT_EQ(loaded[i].image, programs[i].image) << i;
    }
  }
}

TEST_F(T81, ReadsEachKindOfRecord) {
  const Bytes image = {0, 1, 2};
  Bytes file = Join({{'E', 'O', '8', '1'},
                     Record("ab 1", "3"), image,                    // no tape name: the field's
                     Record("<Silence>", "1000"),                   // a second of silence, no bytes
                     Record("<Other>", "2"), {7, 7},                // some other program's data
                     Record("", "3"), {38, 39, 40 + 0x80},          // a name and no image
                     Record("X", "2"), {38, 39},                    // no marked last character
                     Record("<Silence>", "0"), Record("Y", "1")});  // a length of 0 ends the tape
  std::vector<T81Item> items;
  ASSERT_EQ(ReadT81File(file, items), "");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].program.name, Bytes({38, 39, 0, 29 + 0x80}));
  EXPECT_EQ(items[0].program.image, image);
  EXPECT_TRUE(items[1].silence);
  EXPECT_EQ(items[1].silence_ms, 1000u);
  EXPECT_EQ(items[2].program.name, Bytes({38, 39, 40 + 0x80}));
  EXPECT_TRUE(items[2].program.image.empty());
  EXPECT_EQ(items[3].program.name, Bytes({38, 39}));
  EXPECT_TRUE(items[3].program.image.empty());

  // Each program in the coder's waveform after its leader, a silence as silence.
  EXPECT_EQ(Play(file).samples, Join({TapeSignal(items[0].program.name, image), Samples(22050, 128),
                                      TapeSignal({38, 39, 40 + 0x80}, {}), TapeSignal({38, 39}, {})}));
}

TEST_F(T81, RefusesWhatIsNoT81FileOrIsDamaged) {
  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  const Case cases[] = {
      {"nothing", {}, "not a T81 file: it does not start with \"EO81\""},
      {"a TZX file", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}, "not a T81 file: it does not start with \"EO81\""},
      {"a record cut in its fields", Join({{'E', 'O', '8', '1'}, Field("A", 40)}), "the record at offset 4 is cut short"},
      {"a program cut short", Join({{'E', 'O', '8', '1'}, Record("A", "65535"), {38 + 0x80, 0}}),
       "the record at offset 4 is cut short"},
      {"other data cut short", Join({{'E', 'O', '8', '1'}, Record("<X>", "9"), {1}}), "the record at offset 4 is cut short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Play(c.file).refused, c.error) << c.what;
    EXPECT_TRUE(Play(c.file).samples.empty()) << c.what;
  }
  PlayedTape empty = Play({'E', 'O', '8', '1'});
  EXPECT_EQ(empty.refused, "");
  EXPECT_TRUE(empty.samples.empty());
}

// 54 hours of silence end there; three hours are played whole.
TEST_F(T81, EndsATapeThatRunsOnPast54Hours) {
  Bytes file = {'E', 'O', '8', '1'};
  for (int i = 0; i < 3000; ++i) file = Join({file, Record("<Silence>", "65535")});
  PlayedLength played = PlayedLengthOf<T81Signal>(file, StartT81Signal, ReadT81Signal);
  EXPECT_EQ(played.samples, kMaxTapeSamples);
  EXPECT_EQ(played.ended_early, "the tape runs on past 54 hours");

  file.resize(4 + 165 * 48);
  played = PlayedLengthOf<T81Signal>(file, StartT81Signal, ReadT81Signal);
  EXPECT_EQ(played.samples, 165 * 1445046u);  // 65535 ms of 22050 Hz, each
  EXPECT_EQ(played.ended_early, "");
}

}  // namespace
