// Writes a P image of pseudo-random bytes for the whole-process benchmarks:
//   make_image SIZE E_LINE FILE
// The bytes are the same on every run; E_LINE goes at offsets 11 and 12, so
// 16393 + SIZE (taken to 16 bits) makes the decoder read the whole tape.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tape_signals.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_image SIZE E_LINE FILE\n");
    return 2;
  }
  long size = std::strtol(argv[1], nullptr, 10);
  long e_line = std::strtol(argv[2], nullptr, 10);
  if (size < 13 || size > 65535) {
    std::fprintf(stderr, "SIZE must be 13 to 65535\n");
    return 2;
  }
  Bytes image = PseudoRandomImage(static_cast<std::size_t>(size), static_cast<std::uint16_t>(e_line));
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
