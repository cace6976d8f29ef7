// Writes a sound file as MP3 at a constant bit rate, through libsndfile's
// own encoder (LAME), for the recording tests and bench/formats.sh:
//   mp3_encode IN OUT KBPS
// KBPS is 128 or 192. The file starts with an ID3v2 tag (a title), as MP3
// files from players and taggers do; QEB knows an MP3 file by it.

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// libsndfile sets LAME's constant bit rate from a compression level in 0..1.
double CompressionLevel(const char* kbps) {
  if (std::strcmp(kbps, "128") == 0) return 0.65;
  if (std::strcmp(kbps, "192") == 0) return 0.4;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  double level = argc == 4 ? CompressionLevel(argv[3]) : -1;
  if (level < 0) {
    std::fprintf(stderr, "usage: mp3_encode IN OUT 128|192\n");
    return 2;
  }
  SF_INFO in_info{};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &in_info);
  if (in == nullptr) {
    std::fprintf(stderr, "mp3_encode: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  // ID3v2.4, its size (of the frame after it), then the frame: TIT2, its
  // size, no flags, the text in ISO-8859-1. libsndfile skips a tag of no
  // frames the wrong way.
  static const unsigned char kTag[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 15, 'T', 'I', 'T', '2', 0, 0, 0, 5,
                                       0, 0, 0, 't', 'a', 'p', 'e'};
  if (out == nullptr || std::fwrite(kTag, 1, sizeof kTag, out) != sizeof kTag) return 1;
  std::fflush(out);
  SF_INFO out_info{};
  out_info.samplerate = in_info.samplerate;
  out_info.channels = in_info.channels;
  out_info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* mp3 = sf_open_fd(fileno(out), SFM_WRITE, &out_info, SF_FALSE);
  if (mp3 == nullptr) {
    std::fprintf(stderr, "mp3_encode: %s: %s\n", argv[2], sf_strerror(nullptr));
    return 1;
  }
  int mode = SF_BITRATE_MODE_CONSTANT;
  sf_command(mp3, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  sf_command(mp3, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  std::vector<float> frames(4096 * static_cast<std::size_t>(in_info.channels));
  for (sf_count_t got; (got = sf_readf_float(in, frames.data(), 4096)) > 0;) {
    if (sf_writef_float(mp3, frames.data(), got) != got) return 1;
  }
  sf_close(in);
  return sf_close(mp3) == 0 && std::fclose(out) == 0 ? 0 : 1;
}
