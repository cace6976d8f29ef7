// The one writer of both programs' outputs: the formats each program may
// name, what each output takes as a run goes, and the bytes of the output
// for a tape of two programs, a TZX's block written only once its pause is
// known.

#include "output_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "program_run.h"
#include "t81.h"
#include "test_support.h"
#include "tzx.h"

namespace {

TEST(OutputWriter, KnowsTheFormatsOfEachProgram) {
  struct Case {
    const char* extension;
    bool image;   // QEB writes it
    bool signal;  // QOJ writes it
  };
  const Case cases[] = {
      {".p", true, false},     {".tzx", true, true},   {".t81", true, true},  {".raw", false, true},
      {".wav", false, true},   {".flac", false, true}, {".txt", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WritesImageFormat(c.extension), c.image) << c.extension;
    EXPECT_EQ(WritesSignalFormat(c.extension), c.signal) << c.extension;
  }
}

class OutputWriterRun : public InTempDirectory {
 protected:
  // The output file for a tape of two programs, the pauses after them 1234
  // and 5000 ms.
  static Bytes WriteTape(const std::string& extension, bool& image_bytes, bool& tape_signal) {
    run.output_extension = extension;
    EXPECT_TRUE(OpenOutput(run.output_file, ("out" + extension).c_str()));
    ChooseWriter({.start_sound_output = Place{0x0003, 0x0021}, .write_tape_file = Place{0x0003, 0x0022}});
    image_bytes = TakesImageBytes();
    tape_signal = TakesTapeSignal();
    StartWriting();
    WriteProgram(kFirst);
    WritePause(1234);
    WritePause(99);  // a pause with no program before it writes nothing
    WriteProgram(kSecond);
    WritePause(5000);
    CloseFile(run.output_file, Place{});
    return ReadFile("out" + extension);
  }

  static inline const TapeProgram kFirst{{55, 42, 50 + 0x80}, {1, 2, 3}};
  static inline const TapeProgram kSecond{{38 + 0x80}, {4, 5}};
};

TEST_F(OutputWriterRun, WritesATapeFileProgramByProgram) {
  const Bytes tzx_header = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
  const Bytes t81_header = {'E', 'O', '8', '1'};
  struct Case {
    const char* extension;
    Bytes file;
    bool image_bytes;
    bool tape_signal;
  };
  const Case cases[] = {
      // A P image and a tape signal have their bytes as the run goes: nothing more.
      {".p", {}, true, false},
      {".raw", {}, false, true},
      {".tzx", Join({tzx_header, TzxBlock(kFirst, 1234), TzxBlock(kSecond, 5000)}), false, false},
      {".t81", Join({t81_header, T81Record(kFirst), T81Record(kSecond)}), false, false},
  };
  for (const Case& c : cases) {
    bool image_bytes = false;
    bool tape_signal = false;
    EXPECT_EQ(WriteTape(c.extension, image_bytes, tape_signal), c.file) << c.extension;
    EXPECT_EQ(image_bytes, c.image_bytes) << c.extension;
    EXPECT_EQ(tape_signal, c.tape_signal) << c.extension;
  }
}

TEST_F(OutputWriterRun, StartsASoundFileForTheTapeSignal) {
  bool image_bytes = true;
  bool tape_signal = false;
  const Bytes file = WriteTape(".wav", image_bytes, tape_signal);
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{'W', 'A', 'V', 'E'}));
  EXPECT_FALSE(image_bytes);
  EXPECT_TRUE(tape_signal);
}

}  // namespace
