#pragma once
// The PC keyboard, read from the terminal's key bytes: character codes, the
// key codes of cursor and function keys, and the interrupt key. It takes the
// bytes and tells the keys; the waits for a key, which send the screen
// first, are the console's (console.h).

#include <cstdint>

constexpr int kEscapeKey = 27;

// What the program does once the interrupt key has been pressed, at the next
// screen write or key test; it must not return. The program layer installs
// it; while none is installed the key is not acted on.
extern void (*on_interrupt_key)();
// Calls on_interrupt_key if the interrupt key has been pressed.
void CheckInterrupt();

// The key test: true when a key is waiting, with what the terminal has sent
// taken at once; it does not wait.
bool KeyWaiting();

// What the bytes in hand hold as the next key.
enum class KeyInHand {
  kKey,      // taken
  kNone,     // nothing yet
  kMayGrow,  // the start of a longer key that more bytes may complete: a lone Escape, as yet
};
// Takes the next key from the bytes in hand, the second half of a key
// without a character code first: its character code, or 0 for a key
// without one, whose key code comes next. as_it_stands takes a key that may
// grow as the bytes give it (Escape alone).
KeyInHand TakeKey(int* key, bool as_it_stands);
// Adds what the terminal has sent to the bytes in hand, waiting up to
// timeout_ms for it (0: not at all, -1: for ever); true when any came.
bool TakeKeyBytes(int timeout_ms);
// True once the terminal gives no more key bytes.
bool KeyboardEnded();
// True when the next key is one that more bytes may complete (an Escape
// alone, as yet): reading it waits a moment for them.
bool KeyMayGrow();

// Forgets the keys taken and not yet read: the keyboard of a console that starts.
void StartKeyboard();

// A key as a terminal sends it: one byte, or an escape sequence for a cursor or
// function key. length is 0 while the bytes may still grow into a longer key.
struct DecodedKey {
  int code;      // character code, or 0 for a key without one
  int key_code;  // the PC key code that follows a 0
  int length;    // bytes the key took
};
DecodedKey DecodeKey(const std::uint8_t* bytes, int count, bool more_may_follow);
