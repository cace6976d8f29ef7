#pragma once
// The PC keyboard, read from the terminal's key bytes: character codes, the
// key codes of cursor and function keys, and the interrupt key. Every wait
// for a key first sends the screen, so that what the person answers is on it;
// a key test does not wait, and sends nothing.

#include <cstdint>

constexpr int kEscapeKey = 27;

// What the program does once the interrupt key has been pressed, at the next
// screen write or key test; it must not return. The program layer installs
// it; while none is installed the key is not acted on.
extern void (*on_interrupt)();
// Calls on_interrupt if the interrupt key has been pressed.
void CheckInterrupt();

void WaitForEnter();
bool KeyWaiting();
// True when fd is ready for reading, or for writing, now, and no key bytes
// have come.
bool FileReady(int fd, bool writing);
// With no key waiting: waits until fd is ready for reading, or for writing,
// or a key is waiting, whichever comes first; true for the file. What has
// been written reaches the screen before the wait.
bool WaitForFile(int fd, bool writing);
int GetKey();  // character code; a key without one gives 0, then its key code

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
