#pragma once
// QEB --screen: the screen each P image was saved with, as a PNG picture
// beside it, the image's name with .png in place of its extension; the
// pixels are display_picture's, the PNG libpng's, loaded by name when the
// first picture is written.

#include <span>

// A script tells an image without a character display from one drawn by it.
constexpr int kNoDisplayStatus = 3;

// One line per file on standard output: "FILE.p: FILE.png", or why there is
// no picture, or "cannot be read", or that the picture cannot be written;
// then the end of the process: status 3 when an image has no display to
// draw, else 1 when a file cannot be read or a picture written, else 0.
[[noreturn]] void WriteScreenPictures(std::span<const char* const> paths);
