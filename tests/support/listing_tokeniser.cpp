#include "listing_tokeniser.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "listing.h"

namespace {

constexpr std::uint8_t kNewline = 0x76;
constexpr std::uint8_t kNumberMark = 0x7E;
constexpr std::uint8_t kQuote = 11;
constexpr std::uint8_t kQuoteImage = 0xC0;
constexpr std::uint8_t kRem = 0xEA;
constexpr std::uint8_t kFirstSpacedKeyword = 0xD8;

bool IsLetterOrDigit(std::uint8_t code) { return code >= 28 && code <= 63; }
bool IsDigit(std::uint8_t code) { return code >= 28 && code <= 37; }
constexpr std::uint8_t kDot = 27, kPlus = 21, kMinus = 22, kLetterE = 42;

bool TrailingSpace(std::uint8_t code, std::string_view name) {
  const char last = name.back();
  return code >= 0xC0 && ((last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9') || last == '$');
}

struct Tokeniser {
  std::string_view text;
  std::size_t at = 0;
  std::vector<std::uint8_t> bytes;
  bool in_string = false;
  bool in_rem = false;
  bool after_keyword = true;
  std::size_t literal = std::string::npos;  // where in bytes the number being typed began
  std::string literal_text;
};

std::uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  throw std::invalid_argument("not a hex digit");
}

void PutNumber(Tokeniser& t, double value) {
  const std::optional<ZxNumber> number = ZxNumberOf(value);
  if (!number) throw std::invalid_argument("a number beyond the ZX81's range");
  t.bytes.push_back(kNumberMark);
  t.bytes.insert(t.bytes.end(), number->begin(), number->end());
}

// The number just typed ends: its hidden form follows, unless a mark gives
// another.
void EndLiteral(Tokeniser& t) {
  if (t.literal == std::string::npos) return;
  t.literal = std::string::npos;
  if (t.text.substr(t.at).starts_with("[=")) return;
  PutNumber(t, std::strtod(t.literal_text.c_str(), nullptr));
}

// The keyword whose name is at `from`, with the spaces the listing puts around it.
struct Match {
  std::uint8_t code;
  std::size_t length;  // with its trailing space
};

std::optional<Match> KeywordAt(const Tokeniser& t, std::size_t from, bool after_keyword, bool spaced_only = false) {
  std::optional<Match> best;
  for (int code = spaced_only ? kFirstSpacedKeyword : 0x40; code <= 0xFF; ++code) {
    const std::optional<std::string_view> name = KeywordText(static_cast<std::uint8_t>(code));
    if (!name || code == kQuoteImage) continue;
    if (code >= kFirstSpacedKeyword && !after_keyword) continue;  // it would have a space before it
    if (!t.text.substr(from).starts_with(*name)) continue;
    std::size_t length = name->size();
    if (TrailingSpace(static_cast<std::uint8_t>(code), *name)) {
      if (from + length >= t.text.size() || t.text[from + length] != ' ') continue;
      ++length;
    }
    if (!best || length > best->length) best = Match{static_cast<std::uint8_t>(code), length};
  }
  return best;
}

// One character in the text form at t.at: its code and its length.
std::pair<std::uint8_t, std::size_t> CharacterAt(const Tokeniser& t) {
  const std::string_view rest = t.text.substr(t.at);
  if (rest.starts_with("\\\"")) return {kQuoteImage, 2};
  if (rest.size() >= 3 && rest[0] == '\\') {
    for (int code = 0; code < 256; ++code) {
      const std::optional<std::string> look = CharacterText(static_cast<std::uint8_t>(code), ListingForm::kText);
      if (look && look->size() == 3 && rest.starts_with(*look)) return {static_cast<std::uint8_t>(code), 3};
    }
    return {static_cast<std::uint8_t>(HexDigit(rest[1]) << 4 | HexDigit(rest[2])), 3};
  }
  for (int code = 0; code < 256; ++code) {
    const std::optional<std::string> look = CharacterText(static_cast<std::uint8_t>(code), ListingForm::kText);
    if (look && look->size() <= 2 && rest.starts_with(*look) && (look->size() == 2 || rest[0] != '%')) {
      return {static_cast<std::uint8_t>(code), look->size()};
    }
  }
  throw std::invalid_argument("no ZX81 character: " + std::string(rest));
}

void PutCharacter(Tokeniser& t) {
  const auto [code, length] = CharacterAt(t);
  const bool literal_goes_on = t.literal != std::string::npos &&
                               (IsDigit(code) || code == kDot || code == kLetterE ||
                                ((code == kPlus || code == kMinus) && !t.bytes.empty() && t.bytes.back() == kLetterE));
  if (!literal_goes_on) EndLiteral(t);
  if (!t.in_string && !t.in_rem && t.literal == std::string::npos && (IsDigit(code) || code == kDot) &&
      (t.bytes.empty() || !IsLetterOrDigit(t.bytes.back()))) {
    t.literal = t.bytes.size();
    t.literal_text.clear();
  }
  if (t.literal != std::string::npos) t.literal_text += t.text.substr(t.at, length);
  if (code == kQuote && !t.in_rem) t.in_string = !t.in_string;
  t.bytes.push_back(code);
  t.at += length;
  t.after_keyword = false;
}

void PutKeyword(Tokeniser& t, Match match) {
  EndLiteral(t);
  t.bytes.push_back(match.code);
  t.at += match.length;
  t.after_keyword = TrailingSpace(match.code, *KeywordText(match.code));
  if (match.code == kRem) t.in_rem = true;
}

}  // namespace

std::vector<std::uint8_t> TokeniseLine(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  unsigned number = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') number = number * 10 + (line[at++] - '0');
  if (at >= line.size() || line[at] != ' ') throw std::invalid_argument("no line number: " + std::string(line));
  Tokeniser t;
  t.text = line;
  t.at = at + 1;
  while (t.at < t.text.size()) {
    const std::string_view rest = t.text.substr(t.at);
    if (t.in_string || t.in_rem) {
      PutCharacter(t);
    } else if (rest.starts_with("[=")) {
      EndLiteral(t);
      const std::size_t close = rest.find(']');
      PutNumber(t, std::strtod(std::string(rest.substr(2, close - 2)).c_str(), nullptr));
      t.at += close + 1;
      t.after_keyword = false;
    } else if (rest[0] == ' ' && !t.after_keyword && KeywordAt(t, t.at + 1, true, true)) {
      ++t.at;  // the space LIST puts before the keyword
      PutKeyword(t, *KeywordAt(t, t.at, true, true));
    } else if (std::optional<Match> match = KeywordAt(t, t.at, t.after_keyword)) {
      PutKeyword(t, *match);
    } else {
      PutCharacter(t);
    }
  }
  EndLiteral(t);
  t.bytes.push_back(kNewline);
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                                  static_cast<std::uint8_t>(t.bytes.size()),
                                  static_cast<std::uint8_t>(t.bytes.size() >> 8)};
  bytes.insert(bytes.end(), t.bytes.begin(), t.bytes.end());
  return bytes;
}

std::vector<std::uint8_t> TokeniseLines(const std::vector<std::string>& lines) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& line : lines) {
    const std::vector<std::uint8_t> line_bytes = TokeniseLine(line);
    bytes.insert(bytes.end(), line_bytes.begin(), line_bytes.end());
  }
  return bytes;
}
