#include "tape_format.h"

#include <gtest/gtest.h>

TEST(LookUpCharacter, GivesTheCharacterOfEachCodeWithAnEntry) {
  struct Case {
    std::uint8_t code;
    char expected;
  };
  const Case cases[] = {
      {11, '"'}, {12, '\x9C'}, {13, '$'}, {14, ':'}, {15, '?'}, {16, '('}, {17, ')'}, {18, '>'},
      {19, '<'}, {20, '='},    {21, '+'}, {22, '-'}, {23, '*'}, {24, '/'}, {25, ';'}, {26, ','},
      {27, '.'}, {28, '0'},    {37, '9'}, {38, 'A'}, {54, 'Q'}, {63, 'Z'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookUpCharacter(c.code), c.expected) << "code " << int(c.code);
  }
}

TEST(LookUpCharacter, HasNoEntryOutsideElevenToSixtyThree) {
  for (int code : {0, 1, 10, 64, 100, 127}) {
    EXPECT_FALSE(LookUpCharacter(static_cast<std::uint8_t>(code)).has_value()) << "code " << code;
  }
}
