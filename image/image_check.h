#pragma once
// The structure of a P image, walked as the ZX81's ROM walks it: the system
// variables, the program's lines, the display file and the variables, up to
// the end marker before E_LINE. Bytes in, a verdict out: no files, no console.
//
// Image byte N is the ZX81's address 16393 + N (kImageBaseAddress). Where a
// part first breaks a rule, the walk of it stops: damage, when only a wrong
// bit explains the break; otherwise a note, as real programs keep machine
// code and data there. A byte that a program may hold anything in (a REM
// line's text, a string, a number) can hide a fault that no rule sees.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class ImageVerdict {
  kSound,         // every rule holds
  kNotes,         // every rule that a load depends on holds; notes say what else is odd
  kDamaged,       // a rule that a wrong bit breaks and real programs keep is broken at offset
  kIncomplete,    // fewer bytes than E_LINE asks for (or than the 13 that hold it)
  kEmpty,         // no bytes at all
  kLoader,        // the system variables are a loader's: nothing else checked
  kOtherMachine,  // VERSN 255, another machine's save: nothing else checked
};

struct ImageCheck {
  ImageVerdict verdict = ImageVerdict::kSound;
  // Damaged: the first byte that is wrong. Incomplete: the image's size, where
  // the tape ended. Notes: the first byte where the walk left the rules (a
  // program's own machine code or data), or the bytes checked, as for sound.
  std::size_t offset = 0;
  std::string where;     // "line 120, byte 7", "display row 5", "variable A$", "system variable D_FILE"
  std::string expected;  // what the rule asks for there
  std::string found;     // what the image holds there
  std::vector<std::string> notes;
};

ImageCheck CheckImage(std::span<const std::uint8_t> image);

// Damaged, incomplete or empty: an image that a ZX81 would not load as saved.
bool CheckFailed(const ImageCheck& check);

// One plain line: the verdict, and for a fault its offset, address, part,
// expected and found.
std::string DescribeImageCheck(const ImageCheck& check);
