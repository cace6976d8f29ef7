// The listing of a P image: lines, keywords, characters and numbers as LIST
// shows them, the variables with their values, the ZX81's 5-byte numbers, and
// what is said of the bytes that cannot be listed. Real programs, listed and
// typed back in, give their own bytes.

#include "listing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "listing_tokeniser.h"
#include "test_support.h"

namespace {

constexpr std::size_t kProgramStart = 116;  // image offset of 16509

Bytes ReadData(const std::string& name) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + name); }

void PutWord(Bytes& image, std::size_t offset, std::size_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A line as the editor stores it: number, length, text, NEWLINE.
Bytes Line(unsigned number, Bytes text) {
  text.push_back(0x76);
  Bytes line{static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
             static_cast<std::uint8_t>(text.size()), static_cast<std::uint8_t>(text.size() >> 8)};
  line.insert(line.end(), text.begin(), text.end());
  return line;
}

// A whole image as a ZX81 saves it: the system variables, the lines, a
// collapsed display file, the variables and their end marker.
Bytes Image(const Bytes& lines, const Bytes& variables = {}) {
  Bytes image = Join({Bytes(kProgramStart, 0), lines});
  const std::size_t d_file = image.size();
  image.resize(d_file + 25, 0x76);
  const std::size_t vars = image.size();
  image = Join({image, variables, {0x80}});
  PutWord(image, 3, 16393 + d_file);
  PutWord(image, 5, 16393 + d_file + 1);  // DF_CC
  PutWord(image, 7, 16393 + vars);
  PutWord(image, 11, 16393 + image.size());  // E_LINE
  PutWord(image, 17, 16393 + image.size());  // STKBOT
  PutWord(image, 19, 16393 + image.size());  // STKEND
  PutWord(image, 32, 16509);                 // NXTLIN
  image[31] = 55;                            // MARGIN
  image[83] = 0x76;                          // the print buffer's end
  return image;
}

constexpr std::uint8_t kOne[] = {0x7E, 0x81, 0, 0, 0, 0};
constexpr std::uint8_t kTen[] = {0x7E, 0x84, 0x20, 0, 0, 0};

Bytes Of(const std::uint8_t (&bytes)[6]) { return Bytes(std::begin(bytes), std::end(bytes)); }

TEST(ZxNumber, ConvertsBothWaysAndReadsAsTyped) {
  struct Case {
    double value;
    ZxNumber bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00, 0x00}, "0"},         {1, {0x81, 0x00, 0x00, 0x00, 0x00}, "1"},
      {-1, {0x81, 0x80, 0x00, 0x00, 0x00}, "-1"},       {0.5, {0x80, 0x00, 0x00, 0x00, 0x00}, "0.5"},
      {10, {0x84, 0x20, 0x00, 0x00, 0x00}, "10"},       {255, {0x88, 0x7F, 0x00, 0x00, 0x00}, "255"},
      {65535, {0x90, 0x7F, 0xFF, 0x00, 0x00}, "65535"}, {16514, {0x8F, 0x01, 0x04, 0x00, 0x00}, "16514"},
      {1e10, {0xA2, 0x15, 0x02, 0xF9, 0x00}, "1E10"},   {-2.5e-7, {0x6B, 0x86, 0x37, 0xBD, 0x06}, "-2.5E-7"},
      {0.1, {0x7D, 0x4C, 0xCC, 0xCC, 0xCD}, "0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZxNumberOf(c.value), c.bytes) << c.text;
    // The nearest the ZX81 holds: 0.1 is 0.10000000000582077.
    EXPECT_NEAR(ZxNumberValue(c.bytes), c.value, std::fabs(c.value) * 0x1p-32) << c.text;
    EXPECT_EQ(ZxNumberOf(ZxNumberValue(c.bytes)), c.bytes) << c.text;
    EXPECT_EQ(ZxNumberText(c.bytes), c.text);
  }
  // Exponent 0 is the number 0, whatever the mantissa.
  EXPECT_EQ(ZxNumberValue({0x00, 0x12, 0x34, 0x56, 0x78}), 0);
  EXPECT_FALSE(ZxNumberOf(1e39));
  EXPECT_FALSE(ZxNumberOf(1e-40));
}

TEST(Characters, LookAsGraphicsInverseVideoOrZxtext2pEscapes) {
  struct Case {
    std::uint8_t code;
    const char* terminal;
    const char* text;
  };
  const Case cases[] = {
      {0, " ", " "},
      {1, "\u2598", "\\' "},
      {2, "\u259D", "\\ '"},
      {3, "\u2580", "\\''"},
      {4, "\u2596", "\\. "},
      {5, "\u258C", "\\: "},
      {6, "\u259E", "\\.'"},
      {7, "\u259B", "\\:'"},
      {8, "\u2592", "\\##"},
      {9, "\U0001FB8F", "\\,,"},
      {10, "\U0001FB8E", "\\~~"},
      {11, "\"", "\""},
      {12, "\u00A3", "#"},
      {28, "0", "0"},
      {63, "Z", "Z"},
      {128, "\u2588", "\\::"},
      {129, "\u259F", "\\.:"},
      {130, "\u2599", "\\:."},
      {131, "\u2584", "\\.."},
      {132, "\u259C", "\\':"},
      {133, "\u2590", "\\ :"},
      {134, "\u259A", "\\'."},
      {135, "\u2597", "\\ ."},
      {136, "\U0001FB90", "\\@@"},
      {137, "\U0001FB91", "\\;;"},
      {138, "\U0001FB92", "\\!!"},
      {139, "\x1b[7m\"\x1b[27m", "%\""},
      {140, "\x1b[7m\u00A3\x1b[27m", "%#"},
      {166, "\x1b[7mA\x1b[27m", "%A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterText(c.code, ListingForm::kTerminal), c.terminal) << int{c.code};
    EXPECT_EQ(CharacterText(c.code, ListingForm::kText), c.text) << int{c.code};
  }
  for (std::uint8_t code : {0x40, 0x43, 0x76, 0x7E, 0x7F, 0xC0, 0xEA, 0xFF}) {
    EXPECT_FALSE(CharacterText(code, ListingForm::kText)) << int{code};
  }
}

TEST(Keywords, AreTheRomTokenTable) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x40, "RND"},    {0x41, "INKEY$"}, {0x42, "PI"},     {0xC0, "\"\""}, {0xC1, "AT"},   {0xC2, "TAB"},
      {0xC4, "CODE"},   {0xD3, "PEEK"},   {0xD7, "NOT"},    {0xD8, "**"},   {0xDB, "<="},   {0xDE, "THEN"},
      {0xE1, "LPRINT"}, {0xE7, "SCROLL"}, {0xE9, "DIM"},    {0xEA, "REM"},  {0xEC, "GOTO"}, {0xF1, "LET"},
      {0xF5, "PRINT"},  {0xF9, "RAND"},   {0xFC, "UNPLOT"}, {0xFF, "COPY"},
  };
  for (auto [code, name] : cases) EXPECT_EQ(KeywordText(code), name) << int{code};
  for (std::uint8_t code : {0x00, 0x26, 0x43, 0x7E, 0x80, 0xBF, 0xC3}) EXPECT_FALSE(KeywordText(code)) << int{code};
}

TEST(Listing, ShowsLinesAsListDoes) {
  struct Case {
    Bytes text;
    const char* listed;    // text form
    const char* terminal;  // where it differs, else null
  };
  const Case cases[] = {
      {{0xF5, 0x0B, 0x2D, 0x2A, 0x31, 0x31, 0x34, 0x0B}, "  10 PRINT \"HELLO\"", nullptr},
      {Join({{0xEC, 0x1D, 0x1C}, Of(kTen)}), "  10 GOTO 10", nullptr},
      // Spaces: before the keywords from ** on, after those ending in a letter.
      {Join({{0xFA, 0x26, 0x14, 0x1D}, Of(kOne), {0xDE, 0xEC, 0x1D, 0x1C}, Of(kTen)}), "  10 IF A=1 THEN GOTO 10",
       nullptr},
      {Join({{0xF1, 0x3E, 0x14, 0x1E, 0x7E, 0x82, 0, 0, 0, 0, 0xD8, 0x1F, 0x7E, 0x82, 0x40, 0, 0, 0}}),
       "  10 LET Y=2 **3", nullptr},
      {Join({{0xF5, 0xC1, 0x1C, 0x7E, 0,    0,    0,    0, 0, 0x1A, 0x1C, 0x7E, 0,    0,    0,    0,   0,
              0x19, 0xD6, 0x22, 0x21, 0x7E, 0x87, 0x02, 0, 0, 0,    0x19, 0x41, 0x19, 0x40, 0x19, 0x42}}),
       "  10 PRINT AT 0,0;CHR$ 65;INKEY$;RND;PI", nullptr},
      // The program's own spaces stay, beside the keywords' ones.
      {{0xF5, 0x00, 0x26}, "  10 PRINT  A", nullptr},
      {{0xFA, 0x26, 0x00, 0xDE, 0xFE}, "  10 IF A  THEN RETURN ", nullptr},
      // Numbers as typed; a hidden value that is not the text's is marked.
      {Join({{0xF1, 0x26, 0x14, 0x1D, 0x2A, 0x1D, 0x1C, 0x7E, 0xA2, 0x15, 0x02, 0xF9, 0x00}}), "  10 LET A=1E10",
       nullptr},
      {Join({{0xF1, 0x26, 0x14, 0x1B, 0x21, 0x7E, 0x80, 0, 0, 0, 0}}), "  10 LET A=.5", nullptr},
      {Join({{0xEC, 0x1D, 0x1C, 0x7E, 0x85, 0x20, 0, 0, 0}}), "  10 GOTO 10[=20]", nullptr},
      {Join({{0xEC, 0x26, 0x7E, 0x81, 0, 0, 0, 0}}), "  10 GOTO A[=1]", nullptr},
      // A digit of a name is no number.
      {Join({{0xF1, 0x26, 0x1D, 0x14, 0x1E}, {0x7E, 0x82, 0, 0, 0, 0}}), "  10 LET A1=2", nullptr},
      // Graphics, inverse characters, the quote image and the pound sign.
      {{0xF5, 0x0B, 0x01, 0x07, 0x08, 0x09, 0x83, 0xA6, 0xA7, 0x0B},
       "  10 PRINT \"\\' \\:'\\##\\,,\\..%A%B\"",
       "  10 PRINT \"\u2598\u259B\u2592\U0001FB8F\u2584\x1b[7mA\x1b[27m\x1b[7mB\x1b[27m\""},
      {{0xF5, 0x0B, 0xC0, 0x0C, 0xC0, 0x0B}, "  10 PRINT \"\\\"#\\\"\"", "  10 PRINT \"\"\"\u00A3\"\"\""},
      // In a string the text form keeps a keyword as its code; so does a code with no look.
      {{0xF5, 0x0B, 0xDE, 0x43, 0x0B}, "  10 PRINT \"\\DE\\43\"", "  10 PRINT \" THEN \\43\""},
      // REM: text as text, machine code as hex.
      {{0xEA, 0x38, 0x28, 0x34, 0x37, 0x2A, 0x00, 0xD8}, "  10 REM SCORE \\D8", "  10 REM SCORE  **"},
      {{0xEA, 0x21, 0x00, 0x40, 0xC9}, "  10 REM \\21\\00\\40\\C9", nullptr},
      {{0xEA, 0x3E, 0x1E, 0xD3, 0xFF, 0xC9}, "  10 REM \\3E\\1E\\D3\\FF\\C9", nullptr},
      {{0xEA}, "  10 REM ", nullptr},
      {{}, "  10 ", nullptr},
  };
  for (const Case& c : cases) {
    const Bytes image = Image(Line(10, c.text));
    const Listing text = ListImage(image, ListingForm::kText);
    EXPECT_EQ(text.lines, std::vector<std::string>{c.listed});
    EXPECT_EQ(text.unlisted, std::vector<std::string>{}) << c.listed;
    EXPECT_EQ(ListImage(image, ListingForm::kTerminal).lines,
              std::vector<std::string>{c.terminal ? c.terminal : c.listed});
    // Typed back in, the line is itself again.
    EXPECT_EQ(TokeniseLine(c.listed), Line(10, c.text)) << c.listed;
  }
}

TEST(Listing, ShowsEachKindOfVariable) {
  struct Case {
    Bytes bytes;
    std::vector<std::string> listed;
  };
  const Bytes one{0x81, 0, 0, 0, 0}, two{0x82, 0, 0, 0, 0}, three{0x82, 0x40, 0, 0, 0}, four{0x83, 0, 0, 0, 0};
  const Case cases[] = {
      {{0x66, 0x81, 0, 0, 0, 0}, {"A = 1"}},
      {{0xB8, 0x3A, 0xB2, 0x82, 0x20, 0, 0, 0}, {"SUM = 2.5"}},
      {{0xA6, 0x9D, 0x80, 0, 0, 0, 0}, {"A1 = 0.5"}},
      {{0x47, 0x02, 0x00, 0x2D, 0x2E}, {"B$ = \"HI\""}},
      {{0x47, 0x03, 0x00, 0x0B, 0x01, 0xA6}, {"B$ = \"\\\"\\' %A\""}},
      {{0x47, 0x00, 0x00}, {"B$ = \"\""}},
      {Join({{0x88, 18, 0, 1, 3, 0}, one, two, three}), {"C(3) = 1, 2, 3"}},
      {Join({{0x89, 25, 0, 2, 2, 0, 2, 0}, one, two, three, four}), {"D(2,2) =", "  (1) 1, 2", "  (2) 3, 4"}},
      {{0xCA, 11, 0, 2, 2, 0, 3, 0, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B},
       {"E$(2,3) =", "  (1) \"ABC\"", "  (2) \"DEF\""}},
      {{0xCB, 6, 0, 1, 3, 0, 0x3D, 0x3E, 0x3F}, {"F$(3) = \"XYZ\""}},
      {Join({{0xEE}, one, {0x84, 0x20, 0, 0, 0}, one, {20, 0}}), {"I = 1, TO 10 STEP 1, looping line 20"}},
      {Join({{0x66}, one, {0x47, 0x01, 0x00, 0x3F}}), {"A = 1", "B$ = \"Z\""}},
  };
  for (const Case& c : cases) {
    const Listing listing = ListImage(Image(Line(10, {0xE3}), c.bytes), ListingForm::kText);
    EXPECT_EQ(listing.variables, c.listed) << c.listed.front();
    EXPECT_EQ(listing.unlisted, std::vector<std::string>{}) << c.listed.front();
  }
}

// What cannot be listed is said, once, with where and why.
TEST(Listing, SaysWhatItCannotList) {
  Bytes loader = ReadData("apbf_byteForever.p");
  Bytes hidden = Image(Line(10, {0xEA, 0x21, 0x00}));
  hidden[kProgramStart] = 0xC9;  // no line: machine code at 16509
  Bytes long_line = Image(Join({Line(10, {0xF5}), Line(20, {0xFE})}));
  long_line[kProgramStart + 6 + 2] = 200;  // line 20's length
  Bytes cut = ReadData("zxlist_10-REM.p");
  cut.resize(120);
  Bytes bad_variable = Image(Line(10, {0xE3}), {0x66, 0x81, 0, 0, 0, 0, 0x12});
  bad_variable.erase(bad_variable.end() - 1);  // the end marker gone: 0x12 is the last byte before E_LINE
  PutWord(bad_variable, 11, 16393 + bad_variable.size());
  Bytes bad_array = Image(Line(10, {0xE3}), {0x88, 6, 0, 1, 3, 0, 0x81, 0, 0});
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> lines, unlisted;
  };
  const Case cases[] = {
      {"empty", {}, {}, {"no bytes at all"}},
      {"another machine's",
       ReadData("zxlist__8300_keywords.p"),
       {},
       {"another machine's save (VERSN 255, a Lambda 8300's): nothing else checked; its program is in that "
        "machine's BASIC, not listed"}},
      {"a loader",
       loader,
       {},
       {"check: the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else checked",
        "line 8928 (address 16509): its length, 6208, runs past the image's end; it and what follows not listed",
        "lines listed as far as they go from 16509; the variables not listed, VARS being the loader's"}},
      {"machine code at 16509",
       hidden,
       {},
       {"check: damaged at byte 116 (address 16509), the first line: expected a line number below 16384 (first "
        "byte below 0x40), found 0xC9",
        "no line at 16509 (its byte 0xC9): machine code or data, not listed, up to D_FILE (16517)"}},
      {"a line too long",
       long_line,
       {"  10 PRINT "},
       {"line 20 (address 16515): its length, 200, runs past the image's end; it and what follows not listed"}},
      {"cut short",
       cut,
       {},
       {"check: incomplete: the tape ended at byte 120 of 148 (E_LINE 16541)",
        "line 10 (address 16509): its length, 2, runs past the image's end; it and what follows not listed"}},
      {"no variable",
       bad_variable,
       {"  10 STOP "},
       {"check: damaged at byte 153 (address 16546), the end of the variables: expected 0x80, the byte before "
        "E_LINE, found 0x12",
        "the byte at address 16546, 0x12, starts no variable; it and what follows not listed"}},
      {"an array of a wrong length",
       bad_array,
       {"  10 STOP "},
       {"array C (address 16540): its length, 6, is not its dimensions' size; it and what follows not listed"}},
  };
  for (const Case& c : cases) {
    const Listing listing = ListImage(c.image, ListingForm::kText);
    EXPECT_EQ(listing.lines, c.lines) << c.name;
    EXPECT_EQ(listing.unlisted, c.unlisted) << c.name;
  }
}

// Real programs: every line listed, and the lines typed back in give the
// program's bytes from 16509 to D_FILE, byte for byte.
TEST(Listing, RealProgramsTypedBackInAreThemselves) {
  struct Case {
    const char* file;
    std::size_t lines;
  };
  const Case cases[] = {
      {"zxlist_10-REM.p", 1}, {"zxlist_DEC-TO-FP-2.p", 34}, {"sz81_saverom.p", 2}, {"sz81_tetris1k.p", 3},
      {"ql_POKE1.p", 2},      {"ql_Characters.P", 6},       {"lardo_rcar.p", 2},
  };
  for (const Case& c : cases) {
    const Bytes image = ReadData(c.file);
    const Listing listing = ListImage(image, ListingForm::kText);
    EXPECT_EQ(listing.lines.size(), c.lines) << c.file;
    const std::size_t d_file = (image[3] | image[4] << 8) - 16393;
    EXPECT_EQ(TokeniseLines(listing.lines), Bytes(image.begin() + kProgramStart, image.begin() + d_file)) << c.file;
  }
}

// Bytes of any kind: real programs with bytes changed, cut short, or all
// random; each listing ends (the sanitizers' build sees every index).
TEST(Listing, ListsAnyBytesWithoutReadingPastThem) {
  std::mt19937 random(81);
  const Bytes programs[] = {ReadData("zxlist_DEC-TO-FP-2.p"), ReadData("ql_Characters.P"), ReadData("tw_tw_zx81.p"),
                            ReadData("apbf_byteForever.p")};
  std::size_t listed = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes image = programs[round % std::size(programs)];
    const int kind = round % 4;
    if (kind == 0) {
      for (int k = 0; k < 8; ++k) image[random() % image.size()] = static_cast<std::uint8_t>(random());
    } else if (kind == 1) {
      image.resize(random() % image.size());
    } else if (kind == 2) {
      // The system variables that say where things are, at random.
      for (std::size_t offset : {3, 4, 7, 8, 11, 12}) image[offset] = static_cast<std::uint8_t>(random());
    } else {
      image.resize(random() % 2048);
      for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(random());
    }
    for (ListingForm form : {ListingForm::kText, ListingForm::kTerminal}) {
      const Listing listing = ListImage(image, form);
      listed += listing.lines.size() + listing.variables.size();
    }
  }
  EXPECT_GT(listed, 0u);
}

}  // namespace

namespace {

// Where each part of an image lies, as a log of doubts names them: the
// system variables, each line, the display's NEWLINE and rows, each
// variable, the end marker; machine code where the lines give way is in none.
TEST(ImageParts, NameEachLineRowAndVariableWithItsBytes) {
  const Bytes image = Image(Join({Line(10, {0xEA, 0x26}), Line(20, {0xF5})}), {0x47, 0x01, 0x00, 0x3F});
  std::vector<std::string> parts;
  for (const ImagePart& part : ImageParts(image)) {
    parts.push_back(part.name + " " + std::to_string(part.from) + "-" + std::to_string(part.to));
  }
  ASSERT_EQ(parts.size(), 1u + 2 + 1 + 24 + 1 + 1);
  EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.begin() + 5),
            (std::vector<std::string>{"the system variables 0-116", "line 10 116-123", "line 20 123-129",
                                      "the display's first NEWLINE 129-130", "display row 0 130-131"}));
  EXPECT_EQ(std::vector<std::string>(parts.end() - 3, parts.end()),
            (std::vector<std::string>{"display row 23 153-154", "variable B$ 154-158",
                                      "the variables' end marker 158-159"}));
  Bytes code = image;
  code[kProgramStart + 3] = 0x03;  // line 10's length 0x0303, past the image: no line at 16509
  const std::vector<ImagePart> in_code = ImageParts(code);
  EXPECT_EQ(in_code[1].name, "the display's first NEWLINE");
}

}  // namespace
