// QEB --screen as scripts meet it, in the built QEB: a PNG beside each P
// image, read back with libpng; one line each on standard output and a
// status for the lot; and nothing half written where a picture cannot be.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string Data(const std::string& file) { return std::string(ZX81_TEST_DATA) + "/" + file; }

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Picture {
  bool read = false;
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> grey;  // a byte a pixel, 0 black, 255 white
};

Picture ReadPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_GRAY;
  picture.grey.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.grey.data(), 0, nullptr)) return picture;
  picture.read = true;
  picture.width = image.width;
  picture.height = image.height;
  return picture;
}

class ScreenRun : public InTempDirectory {};

// Real programs' screens, each PNG beside its image: 512 by 384, black and
// white only, each of the ZX81's pixels a 2 by 2 square, the black ones 4
// times as many as the ZX81's.
TEST_F(ScreenRun, WritesThePictureOfEachImageBesideIt) {
  std::filesystem::create_directory("tapes");
  std::filesystem::copy_file(Data("ql_Characters.P"), "ql_Characters.P");
  std::filesystem::copy_file(Data("lardo_rcar.p"), "tapes/rcar.p");
  std::filesystem::copy_file(Data("tw_tw_zx81.p"), "tw.p");
  WriteFile("tw.png", Bytes(5000, 'x'));  // an earlier file of that name gives way whole
  ASSERT_EQ(RunWithoutTerminal(std::string(QEB_PATH) + " --screen ql_Characters.P tapes/rcar.p tw.p >lines 2>errors </dev/null"),
            0);
  EXPECT_EQ(FileText("lines"), "ql_Characters.P: ql_Characters.png\ntapes/rcar.p: tapes/rcar.png\ntw.p: tw.png\n");
  EXPECT_EQ(FileText("errors"), "");
  struct Case {
    const char* png;
    long black;
  };
  const Case cases[] = {{"ql_Characters.png", 4 * 8122}, {"tapes/rcar.png", 4 * 1161}, {"tw.png", 0}};
  for (const Case& c : cases) {
    const Picture picture = ReadPng(c.png);
    ASSERT_TRUE(picture.read) << c.png;
    EXPECT_EQ(picture.width, 512u) << c.png;
    EXPECT_EQ(picture.height, 384u) << c.png;
    EXPECT_EQ(std::count(picture.grey.begin(), picture.grey.end(), 0), c.black) << c.png;
    EXPECT_EQ(std::count(picture.grey.begin(), picture.grey.end(), 255), 512 * 384 - c.black) << c.png;
    bool squares = true;
    for (unsigned y = 0; y < picture.height; ++y) {
      for (unsigned x = 0; x < picture.width; ++x) {
        squares = squares && picture.grey[y * 512 + x] == picture.grey[(y & ~1u) * 512 + (x & ~1u)];
      }
    }
    EXPECT_TRUE(squares) << c.png;
  }
  // ql_Characters.P's screen begins with a space and an inverse space: 16
  // white pixels of the PNG's top row, then 16 black.
  const Picture characters = ReadPng("ql_Characters.png");
  std::vector<std::uint8_t> first_cells(32, 0);
  std::fill(first_cells.begin(), first_cells.begin() + 16, 255);
  EXPECT_EQ(std::vector<std::uint8_t>(characters.grey.begin(), characters.grey.begin() + 32), first_cells);
  EXPECT_EQ(Names("."), (std::vector<std::string>{"errors", "lines", "ql_Characters.P", "ql_Characters.png", "tapes",
                                                  "tw.p", "tw.png"}));
  EXPECT_EQ(Names("tapes"), (std::vector<std::string>{"rcar.p", "rcar.png"}));
}

// Each file's line, then the status of the whole command: 3 once an image
// has no display to draw, 1 when a file cannot be read and none lacks one,
// 0 when every image gets its picture.
TEST_F(ScreenRun, SaysOfEachFileWhatBecameOfIt) {
  for (const char* file : {"zxlist_10-REM.p", "apbf_byteForever.p", "zxlist__8300_keywords.p", "zxlist_zero.p"}) {
    std::filesystem::copy_file(Data(file), file);
  }
  std::filesystem::create_directory("folder.p");
  WriteFile("odd.png", ReadFile("zxlist_10-REM.p"));
  struct Case {
    std::string files;
    std::string lines;
    int status;
  };
  const Case cases[] = {
      {"zxlist_10-REM.p", "zxlist_10-REM.p: zxlist_10-REM.png\n", 0},
      {"apbf_byteForever.p",
       "apbf_byteForever.p: no PNG: a loader: no character display to draw (D_FILE 60436, VARS 36734)\n", 3},
      {"zxlist__8300_keywords.p",
       "zxlist__8300_keywords.p: no PNG: another machine's save (VERSN 255, a Lambda 8300's): no ZX81 display to "
       "draw\n",
       3},
      {"zxlist_zero.p", "zxlist_zero.p: no PNG: 0 bytes, too few for the system variables: no display to draw\n", 3},
      {"missing.p", "missing.p: cannot be read\n", 1},
      {"folder.p", "folder.p: cannot be read\n", 1},
      {"/dev/zero", "/dev/zero: cannot be read\n", 1},  // more bytes than any ZX81 holds, for ever
      {"odd.png", "odd.png: no PNG: the image's own name ends in .png\n", 1},
      {"missing.p zxlist_10-REM.p", "missing.p: cannot be read\nzxlist_10-REM.p: zxlist_10-REM.png\n", 1},
      {"zxlist_10-REM.p apbf_byteForever.p missing.p",
       "zxlist_10-REM.p: zxlist_10-REM.png\napbf_byteForever.p: no PNG: a loader: no character display to draw "
       "(D_FILE 60436, VARS 36734)\nmissing.p: cannot be read\n",
       3},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("zxlist_10-REM.png");
    EXPECT_EQ(RunWithoutTerminal(std::string(QEB_PATH) + " --screen " + c.files + " >lines 2>errors </dev/null"), c.status)
        << c.files;
    EXPECT_EQ(FileText("lines"), c.lines) << c.files;
    EXPECT_EQ(FileText("errors"), "") << c.files;
  }
  EXPECT_EQ(Names("."), (std::vector<std::string>{"apbf_byteForever.p", "errors", "folder.p", "lines", "odd.png",
                                                  "zxlist_10-REM.p", "zxlist__8300_keywords.p", "zxlist_zero.p"}));
  EXPECT_EQ(ReadFile("odd.png"), ReadFile("zxlist_10-REM.p"));
}

// A picture that cannot be put in place leaves nothing of itself: a folder
// that takes no new file, or a folder in the picture's name, which the
// finished picture cannot replace. The next image still gets its picture.
TEST_F(ScreenRun, LeavesNoPartOfAPictureItCannotWrite) {
  std::filesystem::create_directory("locked");
  std::filesystem::copy_file(Data("zxlist_10-REM.p"), "locked/a.p");
  ASSERT_EQ(chmod("locked", 0555), 0);
  std::filesystem::copy_file(Data("lardo_rcar.p"), "b.p");
  std::filesystem::create_directories("b.png/inside");
  std::filesystem::copy_file(Data("zxlist_10-REM.p"), "c.p");
  // Root writes in any folder: the run then takes a user's identity, for
  // whom the folders' modes hold (the shell, still root, opens the lines'
  // files); the test's folder open to that user.
  const std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  ASSERT_EQ(chmod(".", 0777), 0);
  EXPECT_EQ(RunWithoutTerminal(as_user + QEB_PATH + " --screen locked/a.p b.p c.p >lines 2>errors </dev/null"), 1);
  EXPECT_EQ(FileText("lines"),
            "locked/a.p: locked/a.png cannot be written (Permission denied)\n"
            "b.p: b.png cannot be written (Is a directory)\n"
            "c.p: c.png\n");
  EXPECT_EQ(FileText("errors"), "");
  EXPECT_EQ(Names("locked"), std::vector<std::string>{"a.p"});
  EXPECT_EQ(Names("b.png"), std::vector<std::string>{"inside"});
  EXPECT_TRUE(ReadPng("c.png").read);
  EXPECT_EQ(Names("."), (std::vector<std::string>{"b.p", "b.png", "c.p", "c.png", "errors", "lines", "locked"}));
  ASSERT_EQ(chmod("locked", 0755), 0);  // for the test's folder to be removed
}

}  // namespace
