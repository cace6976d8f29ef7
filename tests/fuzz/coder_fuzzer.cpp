// QOJ on any file as a P image (but for a TZX or T81 file, known by its first
// bytes, which it reads as the programs it holds), then QEB on the tape signal it wrote, in one
// process: both end by themselves, QOJ with status 0, QEB with 0 or with 3
// when the image it decoded fails the check, on screens that agree (row 25
// of QOJ's and row 24 of QEB's the check's when it fails), the
// coder drops a key that is not Escape, and the decoder gives back the image
// up to where its E_LINE says it ends. For an image of n bytes, 13 or more,
// whose E_LINE is 16393 + n or 16394 + n, that is the whole image.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "coder.h"
#include "decoder.h"
#include "fuzz_run.h"
#include "image_report.h"
#include "t81.h"
#include "tzx.h"
#include "virtual_terminal.h"

namespace {

void ExpectRow(int row, const std::string& text, const char* program) {
  static const std::vector<std::string> kNoWait;
  const std::vector<std::string>& screen = ScreensAtWaits().empty() ? kNoWait : ScreensAtWaits().back();
  std::string shown = row <= static_cast<int>(screen.size()) ? screen[row - 1] : "(no final wait)";
  if (shown != text) Fail(std::string(program) + " row " + std::to_string(row) + ": '" + shown + "', not '" + text + "'");
}

void ExpectCleanEnd(int status, int expected, const char* program) {
  if (status != expected) Fail(std::string(program) + " exit status " + std::to_string(status));
  if (!UnknownSequences().empty()) {
    Fail(std::string(program) + " sent what the terminal does not know: " + UnknownSequences()[0]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The coder sends the size taken to 16 bits; libFuzzer's -max_len keeps
  // inputs far below that.
  if (size > 0xFFFF) return -1;
  if (StartsLikeTzx({data, size}) || StartsLikeT81({data, size})) return -1;
  WriteFuzzFile("i.p", data, size);
  // Enter for the notes page, then during the run a key that must change nothing.
  int key_poll = 2 + static_cast<int>(size % 64);
  int status = RunInFuzzDirectory(RunCoder, {"QOJ", "i.p", "-q"}, [&] {
    ScriptKeys("\r");
    ScriptKeys("k", key_poll);
  });
  ExpectCleanEnd(status, 0, "QOJ");
  const ImageCheck sent_check = CheckImage(std::span(data, size));
  ExpectRow(25, CheckFailed(sent_check) ? CheckRow(sent_check, "") : "", "QOJ");
  ExpectRow(11, "Status: [Encoded]", "QOJ");
  ExpectRow(15, "Bytes written: [" + std::to_string(size) + "]", "QOJ");
  ExpectRow(23, "File: 'I.RAW' written.", "QOJ");

  status = RunInFuzzDirectory(RunDecoder, {"QEB", "i.raw", "-q"}, [] { ScriptKeys("\r"); });
  const bool failed = CheckFailed(CheckImage(ReadFuzzFile("i.p")));
  ExpectCleanEnd(status, failed ? kCheckFailedStatus : 0, "QEB");
  if (failed != ScreensAtWaits().back()[23].starts_with("Check: ")) Fail("QEB row 24: '" + ScreensAtWaits().back()[23] + "'");
  // The decoder looks at E_LINE from byte 13 on and finishes when its count reaches what E_LINE gives.
  Bytes sent(data, data + size);
  bool e_line_sent = size >= kELineComplete;
  std::uint16_t expected_size = e_line_sent ? AwaitedSize(sent) : 0;
  std::optional<std::size_t> finish = DecoderFinishesAt(sent);
  bool finishes = finish.has_value();
  std::size_t kept = finish.value_or(size);
  Bytes decoded = ReadFuzzFile("i.p");
  Bytes image(data, data + kept);
  if (decoded != image) {
    std::size_t at = 0;
    while (at < decoded.size() && at < image.size() && decoded[at] == image[at]) ++at;
    Fail("decoded " + std::to_string(decoded.size()) + " bytes, not the " + std::to_string(kept) +
         " of the image; first difference at offset " + std::to_string(at));
  }
  ExpectRow(9, "ZX81 Tape Name: [QOJ]", "QEB");
  const char* status_row = finishes ? "Status: [Decoded]" : e_line_sent ? "Status: [Processing]" : "Status: [Scanning File]";
  ExpectRow(11, status_row, "QEB");
  ExpectRow(13, "Expected file size: [" + std::to_string(expected_size) + "]", "QEB");
  ExpectRow(15, "Bytes written: [" + std::to_string(kept) + "]", "QEB");
  ExpectRow(23, "End Of Tape.", "QEB");
  return 0;
}
