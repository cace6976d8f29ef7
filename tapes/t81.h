#pragma once
// T81 tape files (EightyOne's), both ways: "EO81", then records, each a name
// of 32 bytes and a length in decimal ASCII of 16 (both padded with 0), then
// that many bytes. A program's bytes are its tape name and its image; a
// record "<Silence>" is a pause of that many milliseconds and holds no
// bytes; a record of another name in angle brackets is data of some other
// program, stepped over. As EightyOne reads it, a length outside 1 to 65535
// ends the tape, and a program whose bytes start as an image does (0, 1 or
// 255) is given the record's name as its tape name.
//
// Played as the signal of a ZX81 save of each program, in the coder's
// waveform: leader, tape name, image; a pause as silence.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tape_program.h"

// Each program under its tape name, shown in the name field as text.
std::vector<std::uint8_t> T81File(std::span<const TapeProgram> programs);
// The same in pieces, for a file written as its programs come.
std::vector<std::uint8_t> T81Header();
std::vector<std::uint8_t> T81Record(const TapeProgram& program);

// A T81 file starts with "EO81".
bool StartsLikeT81(std::span<const std::uint8_t> head);

// A record of a T81 file: a program or a silence.
struct T81Item {
  bool silence = false;
  std::uint32_t silence_ms = 0;
  TapeProgram program;
};

// What the file holds, in order: "" or what is wrong with the file.
std::string ReadT81File(std::span<const std::uint8_t> file, std::vector<T81Item>& items);

// The player of one T81 file.
struct T81Signal {
  std::vector<T81Item> items;
  std::size_t item = 0;        // the next item to start
  std::size_t byte_at = 0;     // of the program playing: the next byte of its name and image
  std::size_t byte_count = 0;  // how many it has
  int bit_at = 0;              // the next bit of that byte, 0 the most significant
  const std::uint8_t* waveform = nullptr;  // the bit sounding, and how much of it is left
  std::size_t waveform_left = 0;
  std::uint64_t silence_left = 0;  // samples of silence still to come
  std::uint64_t samples = 0;   // samples given
  std::string error;           // why the tape ended early, if it did
};

// Reads the file and starts playing it: "" or what is wrong with the file.
std::string StartT81Signal(T81Signal& signal, std::span<const std::uint8_t> file);
// The next samples into `samples`: how many were written, 0 at the end of
// the tape. A tape that runs past kMaxTapeSamples ends there with
// signal.error set.
std::size_t ReadT81Signal(T81Signal& signal, std::span<std::uint8_t> samples);
