#pragma once
// The P image: the ZX81's memory from address 16393 upward, byte for byte,
// with no header, as its SAVE sends it; 16-bit values low byte first.
//
//   16393  system variables: VERSN, E_PPC, D_FILE, DF_CC, VARS, DEST, E_LINE, ...
//   16509  the program's lines, then the display file (D_FILE), then the
//          variables (VARS) up to the 0x80 before E_LINE
//
// A ZX81 saves from 16393 up to the byte before E_LINE, and its LOAD stops
// there: the image holds E_LINE - 16393 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

constexpr std::uint16_t kImageBaseAddress = 16393;
constexpr std::size_t kELineOffset = 11;  // E_LINE's low byte in the image; the high byte follows
// The 13 bytes that hold E_LINE itself: an E_LINE below 16393 + 13 gives no size.
constexpr std::uint16_t kBytesThroughELine = kELineOffset + 2;

// The image's size by its E_LINE; none for an E_LINE within the bytes that hold it.
constexpr std::optional<std::uint16_t> ImageSizeFromELine(std::uint16_t e_line) {
  if (e_line < kImageBaseAddress + kBytesThroughELine) return std::nullopt;
  return static_cast<std::uint16_t>(e_line - kImageBaseAddress);
}

// The E_LINE an image holds; none for an image too short to hold it.
constexpr std::optional<std::uint16_t> ELineOf(std::span<const std::uint8_t> image) {
  if (image.size() < kBytesThroughELine) return std::nullopt;
  return static_cast<std::uint16_t>(image[kELineOffset + 1] << 8 | image[kELineOffset]);
}

// The system variables that both programs show while an image goes by.
struct SystemVariable {
  const char* name;
  std::uint16_t offset;  // image offset of the low byte; the high byte follows
};

constexpr SystemVariable kSystemVariables[] = {
    {"D_FILE", 3}, {"VARS", 7}, {"E_LINE", kELineOffset}, {"STKBOT", 17}, {"STKEND", 19}, {"FRAMES", 43},
};

// The image byte count after which a variable's high byte has arrived.
constexpr std::uint16_t CompleteAfter(const SystemVariable& variable) { return variable.offset + 2; }
