#include "screen_picture.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "display_picture.h"
#include "image_report.h"
#include "loaded_library.h"
#include "program_run.h"
#include "whole_file.h"

namespace {

constexpr int kFileFailedStatus = 1;
// Each of the ZX81's pixels drawn 2 by 2, so that its screen comes out at a
// size a PC's screen shows well: 512 by 384.
constexpr int kPixelSize = 2;
constexpr int kPngWidth = kPictureWidth * kPixelSize;
constexpr int kPngHeight = kPictureHeight * kPixelSize;
// A picture of two colours, as the ZX81's: black ink on white paper, index 1 on 0.
constexpr std::uint8_t kColours[] = {255, 255, 255, 0, 0, 0};

// The version of libpng that the header describes; its simplified writing
// interface makes a whole PNG in memory in one call, which reports a failure
// in its words rather than jumping out of the caller.
static_assert(PNG_LIBPNG_VER_SONUM == 16);
constexpr const char* kLibpng = "libpng16.so.16";

struct Libpng {
  decltype(&png_image_write_to_memory) write_to_memory;
};

// What the command keeps: libpng once loaded.
struct ScreenPictures {
  LoadedLibrary<Libpng> libpng;
};

ScreenPictures screen;

// The PNG of a picture, or empty with the reason in failure.
std::vector<std::uint8_t> PngOf(const DisplayPicture& picture, std::string& failure) {
  const Libpng* png = LoadOnce(screen.libpng, kLibpng, [](void* library, Libpng& functions) {
    return FindFunction(library, "png_image_write_to_memory", &functions.write_to_memory);
  });
  if (png == nullptr) {
    failure = std::string(kLibpng) + " cannot be loaded";
    return {};
  }
  std::vector<std::uint8_t> indices(kPngWidth * kPngHeight);
  for (int y = 0; y < kPngHeight; ++y) {
    for (int x = 0; x < kPngWidth; ++x) {
      indices[y * kPngWidth + x] = picture.pixels[y / kPixelSize * kPictureWidth + x / kPixelSize];
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kPngWidth;
  image.height = kPngHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 2;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = bytes.size();
  if (!png->write_to_memory(&image, bytes.data(), &size, 0, indices.data(), kPngWidth, kColours)) {
    failure = std::string("libpng: ") + image.message;
    return {};
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

void WriteScreenPictures(std::span<const char* const> paths) {
  bool missing = false, failed = false;
  for (const char* path : paths) {
    std::vector<std::uint8_t> image;
    std::string line = std::string(path) + ": ";
    const std::string png_path = std::string(path).substr(0, std::strlen(path) - ExtensionOf(path).size()) + ".png";
    if (!ReadImageFile(path, image)) {
      failed = true;
      line += "cannot be read";
    } else if (DisplayPicture picture = DrawDisplay(image); picture.pixels.empty()) {
      missing = true;
      line += "no PNG: " + picture.missing;
    } else if (png_path == path) {
      // The picture would take the place of the image it is drawn from.
      failed = true;
      line += "no PNG: the image's own name ends in .png";
    } else {
      std::string failure;
      std::vector<std::uint8_t> png = PngOf(picture, failure);
      if (int error = png.empty() ? 0 : WriteWholeFile(png_path, png); error != 0) failure = std::strerror(error);
      if (failure.empty()) {
        line += png_path;
      } else {
        failed = true;
        line += png_path + " cannot be written (" + failure + ")";
      }
    }
    line += '\n';
    // A line that cannot be written is a file whose picture no one hears of.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) failed = true;
  }
  if (std::fflush(stdout) != 0) failed = true;
  ExitConsole(missing ? kNoDisplayStatus : failed ? kFileFailedStatus : 0);
}
