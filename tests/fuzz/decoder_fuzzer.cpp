// QEB on any file as a tape signal, or as a sound file or a tape file (TZX,
// T81) when it starts like one: it ends by itself with status 0, or 3 with the check's row when the
// image it leaves fails the check (100 for an empty file), a cancel leaves
// an empty image, and the image it leaves agrees with how it ended. With
// -a, the same of every program's image: a cancel empties the one it came
// in, and leaves those before it complete. A
// sound file or a tape file may be refused with the input error page, and
// gives as many samples as its rate or its blocks make, so the bound of
// samples per byte is the raw tape's alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_file.h"
#include "decoder.h"
#include "fuzz_run.h"
#include "image_report.h"
#include "sound_input.h"
#include "virtual_terminal.h"

namespace {

// A bit is at least one high and one low sample and the 16 of its gap; the
// leader's end and the last sample of the file belong to no bit.
constexpr std::size_t kLeastSamplesPerByte = 8 * 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFuzzFile("t.raw", data, size);
  // The tape stays exactly as given; its length picks the rest: bit 0 Escape
  // or a key to be dropped, bit 1 problem-tape mode, bits 2 to 7 the keyboard
  // poll that brings the key, bit 8 -a.
  bool escape = size & 1;
  std::vector<std::string> argv{"QEB", "t.raw", "-q", "-b"};
  if (size & 2) argv.push_back("-p");
  bool all = size & 256;
  if (all) argv.push_back("-a");
  int key_poll = static_cast<int>(size >> 2 & 63);
  int status = RunInFuzzDirectory(RunDecoder, argv, [&] { ScriptKeys(escape ? "\x1b" : "x", key_poll); });

  // A sound file or a tape file may hold no sample at all, as an empty tape
  // signal file does, or be one that cannot be decoded (a rate too low, a
  // broken block): the input error page, status 1. A file that libsndfile
  // cannot read is a tape signal.
  auto starts_with = [&](std::string_view magic) {
    return size >= magic.size() && std::string_view(reinterpret_cast<const char*>(data), magic.size()) == magic;
  };
  bool sound = LooksLikeSoundFile(data, size) || starts_with(std::string_view("ZXTape!\x1a", 8)) ||
               starts_with("EO81");
  constexpr int kInputErrorStatus = 1;
  // The image, and the check's verdict on it, once the run has left it; with
  // -a, the later programs' images too ("t-2-NAME.p").
  Bytes image = ReadFuzzFile("t.p");
  const std::vector<Bytes> later = TakeFuzzFiles("t-", ".p");
  TakeFuzzFiles("t", ".log");  // the doubts' logs, which the next run's own would not replace
  bool cancelled = Sent("Decoding cancelled.");
  bool failed = !cancelled && CheckFailed(CheckImage(image));
  for (const Bytes& program : later) failed = failed || (!cancelled && CheckFailed(CheckImage(program)));
  int expected_status = size == 0 || (sound && status == kReadPastEnd) ? kReadPastEnd : failed ? kCheckFailedStatus : 0;
  if (sound && status == kInputErrorStatus) expected_status = kInputErrorStatus;
  if (status != expected_status) {
    Fail("exit status " + std::to_string(status) + ", not " + std::to_string(expected_status));
  }
  if (!UnknownSequences().empty()) Fail("sent what the terminal does not know: " + UnknownSequences()[0]);
  if (status == kReadPastEnd) {
    if (!Sent("Runtime error 100 at 0002:0010.")) Fail("error 100 after the first sample");
    return 0;
  }
  if (status == kInputErrorStatus) {
    if (!Sent("could not be opened as the input file.")) Fail("status 1 without the input error page");
    return 0;
  }

  // A complete image: its count reached what E_LINE gives.
  auto complete = [](const Bytes& program) { return DecoderFinishesAt(program) == program.size(); };
  if (cancelled) {
    if (!all && !image.empty()) Fail("a cancel left " + std::to_string(image.size()) + " bytes");
    // With -a, the image the cancel came in is empty (none between two
    // programs), those before it complete.
    std::size_t empty = image.empty() ? 1 : 0;
    for (const Bytes& program : later) empty += program.empty() ? 1 : 0;
    if (empty > 1 || (image.empty() && !later.empty())) {
      Fail("a cancel left " + std::to_string(empty) + " empty images");
    }
    if (!image.empty() && !complete(image)) Fail("a cancel in a later program left the first incomplete");
    for (const Bytes& program : later) {
      if (!program.empty() && !complete(program)) Fail("a cancel left a program before it incomplete");
    }
    return 0;
  }
  for (const Bytes& program : later) {
    if (program.empty()) Fail("a later program's file kept without an image byte");
  }
  bool finished = Sent("Decoded]");
  if (!Sent("End Of Tape.")) Fail("ended neither by the finish nor at the end of the tape");
  if (Sent("\x1b[24;1HCheck: ") != failed) Fail(failed ? "a failed check without its row" : "a check's row for a sound image");
  std::size_t n = image.size();
  // Every program's bytes and at least a byte of name each.
  std::size_t bytes = n + 1;
  for (const Bytes& program : later) bytes += program.size() + 1;
  if (!sound && n > 0 && kLeastSamplesPerByte * bytes + 2 > size) {
    Fail(std::to_string(bytes) + " bytes and names out of " + std::to_string(size) + " samples");
  }
  // The image is complete when its count reaches what E_LINE gives, looked at from byte 13 on.
  std::uint16_t expected_size = n >= kELineComplete ? AwaitedSize(image) : 0;
  bool image_complete = DecoderFinishesAt(image).has_value();
  if (finished != image_complete || (finished && expected_size != n)) {
    Fail(std::string(finished ? "finished" : "ended at the end of the tape") + " with " + std::to_string(n) +
         " bytes, E_LINE giving " + std::to_string(expected_size));
  }
  return 0;
}
