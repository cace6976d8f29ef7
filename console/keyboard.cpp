#include "keyboard.h"

#include "terminal.h"

namespace {

// What the keyboard remembers: the bytes the terminal has sent that no key
// has taken yet, and the half of a key that has not been read.
struct Keyboard {
  std::uint8_t bytes[64];
  int count = 0;
  bool ended = false;         // the terminal gives no more key bytes
  int pending_key_code = -1;  // the second half of a key without a character code
};
Keyboard keyboard;

// PC key codes of the cursor and function keys.
int CsiTildeKey(int parameter) {
  switch (parameter) {
    case 1: case 7: return 71;  // Home
    case 2: return 82;          // Insert
    case 3: return 83;          // Delete
    case 4: case 8: return 79;  // End
    case 5: return 73;          // Page Up
    case 6: return 81;          // Page Down
    case 11: case 12: case 13: case 14: case 15: return 59 + parameter - 11;  // F1 to F5
    case 17: case 18: case 19: case 20: case 21: return 64 + parameter - 17;  // F6 to F10
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

int FinalByteKey(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': case 'Q': case 'R': case 'S': return 59 + final_byte - 'P';  // F1 to F4
    default: return 0;
  }
}

}  // namespace

DecodedKey DecodeKey(const std::uint8_t* bytes, int count, bool more_may_follow) {
  constexpr DecodedKey kIncomplete{0, 0, 0};
  constexpr DecodedKey kLoneEscape{kEscapeKey, 0, 1};
  if (bytes[0] != kEscapeKey) return {bytes[0], 0, 1};
  if (count == 1) return more_may_follow ? kIncomplete : kLoneEscape;
  if (bytes[1] == 'O') {  // SS3: ESC O and one final byte
    if (count < 3) return more_may_follow ? kIncomplete : kLoneEscape;
    return {0, FinalByteKey(bytes[2]), 3};
  }
  if (bytes[1] != '[') return kLoneEscape;
  if (count >= 3 && bytes[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
    if (count < 4) return more_may_follow ? kIncomplete : kLoneEscape;
    int key = bytes[3] >= 'A' && bytes[3] <= 'E' ? 59 + bytes[3] - 'A' : 0;
    return {0, key, 4};
  }
  // CSI: parameter bytes, intermediate bytes, one final byte.
  int first_parameter = 0;
  bool in_first = true;
  for (int i = 2; i < count; ++i) {
    std::uint8_t b = bytes[i];
    if (b >= 0x40 && b <= 0x7E) {
      int key = b == '~' ? CsiTildeKey(first_parameter) : FinalByteKey(b);
      return {0, key, i + 1};
    }
    if (b < 0x20 || b > 0x3F) return kLoneEscape;  // not a sequence after all
    if (b >= '0' && b <= '9' && in_first) first_parameter = first_parameter * 10 + (b - '0');
    else in_first = false;
    if (i >= 15) return {0, 0, i + 1};  // runaway: drop it as one unknown key
  }
  return more_may_follow ? kIncomplete : kLoneEscape;
}

void (*on_interrupt_key)();

void CheckInterrupt() {
  if (TerminalInterrupted() && on_interrupt_key) on_interrupt_key();
}

void StartKeyboard() { keyboard = Keyboard{}; }

bool KeyWaiting() {
  CheckInterrupt();
  if (keyboard.count > 0 || keyboard.pending_key_code >= 0) return true;
  TakeKeyBytes(0);
  CheckInterrupt();
  return keyboard.count > 0;
}

KeyInHand TakeKey(int* key, bool as_it_stands) {
  if (keyboard.pending_key_code >= 0) {
    *key = keyboard.pending_key_code;
    keyboard.pending_key_code = -1;
    return KeyInHand::kKey;
  }
  if (keyboard.count == 0) return KeyInHand::kNone;
  DecodedKey decoded = DecodeKey(keyboard.bytes, keyboard.count, !keyboard.ended && !as_it_stands);
  if (decoded.length == 0) return KeyInHand::kMayGrow;
  keyboard.count -= decoded.length;
  for (int i = 0; i < keyboard.count; ++i) keyboard.bytes[i] = keyboard.bytes[i + decoded.length];
  if (decoded.code == 0) keyboard.pending_key_code = decoded.key_code;
  *key = decoded.code;
  return KeyInHand::kKey;
}

// Once the keyboard has ended, or while the bytes are full, it takes nothing.
bool TakeKeyBytes(int timeout_ms) {
  if (keyboard.ended || keyboard.count == static_cast<int>(sizeof keyboard.bytes)) return false;
  int n = TerminalRead(keyboard.bytes + keyboard.count, sizeof keyboard.bytes - keyboard.count, timeout_ms);
  if (n < 0) keyboard.ended = true;
  if (n > 0) keyboard.count += n;
  return n > 0;
}

bool KeyboardEnded() { return keyboard.ended; }

bool KeyMayGrow() {
  return keyboard.pending_key_code < 0 && keyboard.count > 0 &&
         DecodeKey(keyboard.bytes, keyboard.count, !keyboard.ended).length == 0;
}
