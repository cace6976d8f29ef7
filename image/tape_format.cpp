#include "tape_format.h"

std::optional<char> LookUpCharacter(std::uint8_t code) {
  // Codes 11 to 27: the punctuation of the ZX81's character set, in its order.
  static constexpr char kPunctuation[] = "\"\x9C$:?()><=+-*/;,.";
  if (code >= 11 && code <= 27) return kPunctuation[code - 11];
  if (code >= 28 && code <= 37) return static_cast<char>('0' + (code - 28));
  if (code >= 38 && code <= 63) return static_cast<char>('A' + (code - 38));
  return std::nullopt;
}

namespace {
constexpr std::uint8_t kSpace = 0;
}

char TapeNameCharacter(std::uint8_t code) {
  code &= ~kLastNameCharacterMark;
  if (code == kSpace) return ' ';
  return LookUpCharacter(code).value_or('?');
}

std::optional<std::uint8_t> TapeNameCode(char character) {
  if (character == ' ') return kSpace;
  if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
  for (std::uint8_t code = 1; code < 64; ++code) {
    if (LookUpCharacter(code) == character) return code;
  }
  return std::nullopt;
}
