// A TZX file of one P image, as the tape writer makes it, under the coder's
// tape name: what the MAME load check plays to a ZX81 until the programs
// write TZX files themselves.
// Usage: write_tzx IMAGE.p OUT.tzx
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tzx.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_tzx IMAGE.p OUT.tzx\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "write_tzx: cannot read %s\n", argv[1]);
    return 1;
  }
  TapeProgram program{{std::begin(kCoderTapeName), std::end(kCoderTapeName)},
                      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
  std::vector<std::uint8_t> file = TzxFile({&program, 1});
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_tzx: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
