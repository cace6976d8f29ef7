#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "decoder.h"
#include "demodulator.h"
#include "doubt_report.h"
#include "image_check.h"
#include "image_progress.h"
#include "image_repair.h"
#include "image_report.h"
#include "program_run.h"
#include "screen_picture.h"
#include "sound_output.h"
#include "t81.h"
#include "take_merge.h"
#include "p_image.h"
#include "tape_format.h"
#include "tape_input.h"
#include "tzx.h"

namespace {

constexpr Place kWriteImageByte{0x0002, 0x0020};
constexpr Place kWriteTapeFile{0x0002, 0x0021};
constexpr Place kCloseOutputAtFinish{0x0002, 0x0030};
constexpr Place kCloseInputAtFinish{0x0002, 0x0031};
constexpr Place kCloseInputAtEndOfTape{0x0002, 0x0040};
constexpr Place kCloseOutputAtEndOfTape{0x0002, 0x0041};
constexpr Place kCreateProgramOutput{0x0002, 0x0050};
constexpr Place kEmptyProgramOutput{0x0002, 0x0051};
constexpr Place kRemoveProgramOutput{0x0002, 0x0052};
constexpr Place kEmptyRecording{0x0002, 0x0070};
constexpr Place kCloseRecordingAtFinish{0x0002, 0x0071};
constexpr Place kCloseRecordingAtEndOfTape{0x0002, 0x0072};
constexpr Place kOpenNextTake{0x0002, 0x0060};
constexpr Place kRecreateMergedOutput{0x0002, 0x0061};
constexpr Place kWriteMergedImage{0x0002, 0x0062};
constexpr Place kCloseMergedOutput{0x0002, 0x0063};
constexpr Place kRewriteRepairedImage{0x0002, 0x0080};
constexpr Place kWriteRepairedImage{0x0002, 0x0081};
constexpr Place kCreateDoubtLog{0x0002, 0x0082};
constexpr Place kWriteDoubtLog{0x0002, 0x0083};
constexpr Place kCloseDoubtLog{0x0002, 0x0084};
constexpr Place kRemoveEarlierLog{0x0002, 0x0085};

constexpr std::uint16_t kSizeBeforeELine = 16384;

// The most a ZX81 saves: E_LINE - 16393 bytes, below 65536.
constexpr std::size_t kMostKept = 65536;

// A TZX pause of 0 is none at all: the next block would follow the last
// bit at once. A program's block has at least this much after it.
constexpr std::uint16_t kLeastPauseMs = 1;
constexpr std::uint16_t kMostPauseMs = 65535;

// The leader of a later program: as a ZX81's LOAD, that passes over
// whatever follows a program's last byte (a byte saved past E_LINE, a
// loader's own block) up to a silence longer than any inside a program.
constexpr std::size_t kLeaderSilence = SamplesIn(100);

// A tape name in a later program's file name takes at most this many characters.
constexpr std::size_t kMostNameCharacters = 32;

// What the run knows of the image as it is written, for the check at its end.
struct DecodedImage {
  std::uint16_t expected_size = 0;  // the byte count at which the image is complete
  std::vector<std::uint8_t> name;   // the tape name as decoded, its last character marked
  std::size_t size = 0;  // bytes written
  std::uint64_t end = 0;  // once complete, the input's position after its last bit
  // The first kMostKept of them, and the input's position (its samples) as
  // each began, in 32 bits: 54 hours of tape.
  std::array<std::uint8_t, kMostKept> bytes;
  std::array<std::uint32_t, kMostKept> starts;
  // The sound path's doubts: those whose bit is still to be read, those on
  // the image's bits, and how many fell on the tape name, from its first
  // pulse on.
  std::vector<BitAlternative> unplaced;
  std::vector<PlacedDoubt> doubts;
  std::size_t name_doubts = 0;
  std::uint64_t name_start = 0;
  std::size_t doubts_shown = 0;  // the count on row 16
  std::size_t repaired = 0;      // of the doubts on the image, those the repair changed
};

enum class OutputFormat { kImage, kTzx, kT81 };

// What the run knows of the tape: the image being decoded and, with -a, the
// programs before it.
struct DecodedTape {
  bool all = false;  // -a: every program on the tape, not the first alone
  OutputFormat format = OutputFormat::kImage;
  // A later program's P image goes beside the first: its output's name
  // without, then with its extension.
  std::string stem;
  std::string extension;
  int program = 1;       // the program being decoded, or the last one finished
  bool between = false;  // that one is finished, the next one's leader awaited
  int found = 0;         // programs with an image byte
  std::string failure;   // the check's row of the first program that fails it
  bool record = false;   // --record: from the sound card, into the recording argument 1 names
  int level_shown = -1;  // the meter's reading on the screen, a SoundLevel; -1 for none yet
  DecodedImage image;
  // Several inputs are takes of the same tape: the one being decoded (from
  // 1), and the images of those before it; the first take's name and the
  // places its bytes began, for the merged image's check.
  std::size_t take = 1;
  std::vector<std::vector<std::uint8_t>> taken;
  // Each take's doubtful bits that its own repair did not settle, and the one being decoded's.
  std::vector<std::vector<DoubtfulBit>> taken_doubts;
  std::vector<DoubtfulBit> take_doubts;
  std::vector<std::uint8_t> first_name;
  std::vector<std::uint32_t> first_starts;
  // The doubts' log of the output: its lines so far, written afresh whole
  // as each program with doubts ends.
  std::string log_text;
};
DecodedTape tape;

constexpr std::string_view kUsage[] = {
    "",
    "Usage is : QEB <file_name.raw> [options]",
    "",
    "-q for quiet",
    "",
    "-b for batch mode",
    "",
    "-p for problem tapes",
    "",
    "-s for sound on slower cpu's",
    "",
    "-a for all programs on the tape",
    "",
    "-o <file> to write <file> (.p, .tzx or .t81)",
    "",
    "--record to record <file_name.wav> from the sound card, -i <device>",
    "",
    "Generates file: <file_name.p>",
};

constexpr std::string_view kOptions[] = {"-q", "-b", "-p", "-s", "-a", "-o", "--record", "-i"};
constexpr std::string_view kOptionsWithValue[] = {"-o", "-i"};
constexpr std::string_view kOutputFormats[] = {".p", ".tzx", ".t81"};

constexpr std::string_view kNotes[] = {
    "This decoder will take a RAW file recorded at",
    "22050Hz 8 Bit Mono (unsigned) and decode its",
    "ZX81 tape signal to generate the required .P",
    "image file as used on Xtender and other, ZX81",
    "emulators.",
    "You can now port your old tapes over to the PC!",
    "The signal should be cleaned up and normalised",
    "(gain maximised) before running on this decoder.",
};

const ProgramTexts kDecoder{
    .name = "QEB",
    .title = "*** OSPREY ***",
    .usage_title = "OSPREY - V3.0",
    .usage = kUsage,
    .options = kOptions,
    .options_with_value = kOptionsWithValue,
    .several_inputs = true,
    .max_arguments = 9,
    .output_extension = ".p",
    .notes = kNotes,
    .cancelled = "Decoding cancelled.",
};

bool WritesFormat(std::string_view extension) {
  return std::ranges::find(kOutputFormats, extension) != std::end(kOutputFormats);
}

// A recording is a sound file that QEB reads back: libsndfile's headerless
// raw samples would read as a tape signal file.
bool RecordsFormat(std::string_view extension) { return extension != ".raw" && WritesSoundFormat(extension); }

void ScanOptions() {
  tape.record = OptionGiven("--record");
  if (!tape.record && OptionGiven("-i")) ShowWrongArguments();  // -i serves --record alone
  // A live recording waits for no one: a tone and a pause per bit would
  // fall behind it until the device overran. Only the person ends it.
  run.options.quiet = OptionGiven("-q") || tape.record;
  run.options.escape_ends_input = tape.record;
  tape.level_shown = -1;
  run.options.pulse_threshold = OptionGiven("-p") ? 4 : 5;
  run.options.batch = OptionGiven("-b");
  run.options.bit_delay_ms = OptionGiven("-s") ? 1 : 40;
  tape.all = OptionGiven("-a");
  if (tape.all && run.inputs.size() > 1) {
    ShowArgumentError("Option Error: -a decodes one recording, not several takes.");
  }
  if (tape.record && run.inputs.size() > 1) {
    ShowArgumentError("Option Error: --record makes one recording, not several takes.");
  }
}

// The tape's start, once the output is named.
void StartTape() {
  tape.program = 1;
  tape.between = false;
  tape.found = 0;
  tape.failure.clear();
  tape.take = 1;
  tape.taken.clear();
  tape.taken_doubts.clear();
  tape.take_doubts.clear();
  tape.log_text.clear();
  tape.format = run.output_extension == ".tzx"   ? OutputFormat::kTzx
                : run.output_extension == ".t81" ? OutputFormat::kT81
                                                 : OutputFormat::kImage;
  // The extension as the name has it, in its own capitals or small letters.
  const std::size_t stem_length = run.output_path.size() - run.output_extension.size();
  tape.stem = run.output_path.substr(0, stem_length);
  tape.extension = run.output_path.substr(stem_length);
}

std::string OutputRow() { return RowWithNames("Decoding '", "' and writing '", "' - ready for Xtender.", 3); }

// Rows 9 to 15 as a program starts.
const std::string kProgramRows[] = {
    "ZX81 Tape Name: []", "", "Status: [Scanning File]", "", "Expected file size: [0]", "", "Bytes written: [0]",
};

// With -a, from column 40 of row 15.
void ShowProgramNumber() {
  MoveCursor(40, 15);
  WriteText("Program: [" + std::to_string(tape.program) + "]");
}

bool Merging() { return run.input_paths.size() > 1; }

std::string DoubtLogPath() { return run.output_path + ".log"; }

// A log beside the output from an earlier run would speak of bytes that are
// no longer there: a log beside it is this run's.
void RemoveEarlierLog() {
  if (!run.output_file.regular || IsAnInput(DoubtLogPath())) return;
  if (unlink(DoubtLogPath().c_str()) != 0 && errno != ENOENT) FileFailed(errno, kRemoveEarlierLog);
}


// With several takes, from column 40 of row 15, where -a shows its number.
void ShowTakeNumber() {
  MoveCursor(40, 15);
  WriteText("Take: [" + std::to_string(tape.take) + " of " + std::to_string(run.input_paths.size()) + "]");
}

void DrawRunScreen() {
  WriteBanner();
  std::vector<std::string> rows{"", "", OutputRow(), "", ""};  // the names' row over the two empty rows below it
  rows.insert(rows.end(), std::begin(kProgramRows), std::end(kProgramRows));
  WriteRows(rows, false);
  if (tape.all) ShowProgramNumber();
  if (Merging()) ShowTakeNumber();
  if (!tape.record) return;
  // Row 25, which the run screen leaves empty, without a line end that would scroll.
  MoveCursor(1, 25);
  WriteText(RowWithName("Recording: '", UpperCase(run.inputs[0]), "'", 1));
}

// The recording's level on row 22, which the run screen leaves empty, while
// the leader is awaited: the volume can be set by it before the program comes.
void ShowLevel() {
  const SoundLevel level = RecordingLevel();
  if (static_cast<int>(level) == tape.level_shown) return;
  tape.level_shown = static_cast<int>(level);
  constexpr std::string_view kLevels[] = {"Level: too quiet", "Level: right    ", "Level: clipping "};
  MoveCursor(1, 22);
  // The whole row: with -a, the doubts of the program before may stand there.
  WriteText(std::string(kLevels[tape.level_shown]) + std::string(kScreenColumns - 1 - kLevels[0].size(), ' '));
}

// Blanks rows first to last, however long the texts they held.
void ClearRows(int first, int last) {
  MoveCursor(1, first);
  WriteText(std::string(static_cast<std::size_t>(last - first + 1) * kScreenColumns, ' '));
  MoveCursor(1, first);
}

[[noreturn]] void StopAtEndOfTape();

// Passes over the leader up to its first high sample after at least
// `silence` low ones in a row, the leader's tone sounding for every sample,
// Escape looked for after each.
void WaitForSignal(std::size_t silence) {
  std::size_t low = 0;
  for (;;) {
    bool high = ReadLevel();
    if (!run.options.quiet) StartTone(kLeaderToneHz);
    if (tape.record) ShowLevel();
    CheckEndOfInput();
    TestForEscape();
    if (high && low >= silence) return;
    low = high ? 0 : low + 1;
  }
}

// Eight bits, the most significant first, each sounded once it is read.
[[gnu::noinline]] std::uint8_t ReadBitByBit() {
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) {
    int bit = ReadBit(run.options.pulse_threshold);
    SoundBit(bit);
    value = value << 1 | bit;
  }
  return static_cast<std::uint8_t>(value);
}

// The same all at once where nothing is to sound.
std::uint8_t ReadByte() {
  std::uint8_t byte;
  if (run.options.quiet && ReadByteAtOnce(run.options.pulse_threshold, byte)) return byte;
  return ReadBitByBit();
}

// The count of doubtful bits on row 16, which the run screen leaves empty,
// once there is one: a decoding sure of every bit shows nothing new.
void ShowDoubtCount() {
  const std::size_t count = tape.image.doubts.size() + tape.image.name_doubts;
  if (count == tape.image.doubts_shown) return;
  tape.image.doubts_shown = count;
  MoveCursor(1, 16);
  WriteText("Doubtful bits: [" + std::to_string(count) + "]");
}

// The sound path's doubts that the bytes read so far reach, each on its
// bit; the leader's are none.
void PlaceDoubtsRead() {
  DecodedImage& image = tape.image;
  TakeInputDoubts(run.input_file, image.unplaced);
  if (image.unplaced.empty()) return;
  const std::uint64_t now = BytesConsumed(run.input_file);
  const std::size_t kept = std::min(image.size, kMostKept);
  std::size_t used = 0;
  for (; used < image.unplaced.size() && image.unplaced[used].position < now; ++used) {
    const BitAlternative& doubt = image.unplaced[used];
    if (doubt.position < image.name_start) continue;
    const std::optional<PlacedDoubt> placed =
        PlaceDoubt(doubt, std::span(image.bytes.data(), kept), std::span(image.starts.data(), kept), now);
    if (placed) {
      // Two doubts on one bit (a burst and the pulses beside it) are one, the less sure.
      const auto in_byte = [&placed](const PlacedDoubt& other) { return other.bit.offset == placed->bit.offset; };
      auto same = image.doubts.rbegin();
      while (same != image.doubts.rend() && in_byte(*same) && same->bit.bit != placed->bit.bit) ++same;
      if (same != image.doubts.rend() && in_byte(*same)) {
        same->bit.confidence = std::min(same->bit.confidence, placed->bit.confidence);
      } else {
        image.doubts.push_back(*placed);
      }
    } else if (!doubt.at_step) {  // the leader's end is a step by nature, ahead of the name's first bits
      ++image.name_doubts;
    }
  }
  image.unplaced.erase(image.unplaced.begin(), image.unplaced.begin() + static_cast<std::ptrdiff_t>(used));
  ShowDoubtCount();
}

void ShowTapeName() {
  tape.image.name_start = BytesConsumed(run.input_file) - 1;  // its first pulse's first high sample, just read
  MoveCursor(18, 9);
  bool last = false;
  while (!last) {
    run.current_byte = ReadByte();
    PlaceDoubtsRead();
    tape.image.name.push_back(run.current_byte);
    last = run.current_byte >= kLastNameCharacterMark;
    if (last) run.current_byte -= kLastNameCharacterMark;
    WriteChar(LookUpCharacter(run.current_byte).value_or('?'));
  }
  WriteText("]");
}

void StartImage() {
  tape.image.expected_size = kSizeBeforeELine;
  tape.image.name.clear();
  tape.image.size = 0;
  tape.image.doubts.clear();
  tape.image.name_doubts = 0;
  tape.image.doubts_shown = 0;
  tape.image.repaired = 0;
  run.byte_count = 0;
}

// The program decoded, as a tape file holds it.
TapeProgram ProgramDecoded() {
  const auto kept = static_cast<std::ptrdiff_t>(std::min(tape.image.size, kMostKept));
  return {tape.image.name, std::vector<std::uint8_t>(tape.image.bytes.begin(), tape.image.bytes.begin() + kept)};
}

void WriteTapeFile(const std::vector<std::uint8_t>& bytes) {
  WriteBytes(run.output_file, bytes.data(), bytes.size(), kWriteTapeFile);
}

// A program into a TZX or T81 output, with the pause after it (a TZX's):
// the one decoded, unless another is given.
void WriteToTapeFile(std::uint16_t pause_ms, const TapeProgram& program = ProgramDecoded()) {
  if (tape.format == OutputFormat::kTzx) WriteTapeFile(TzxBlock(program, pause_ms));
  if (tape.format == OutputFormat::kT81) WriteTapeFile(T81Record(program));
}

// The silence after the program decoded, up to the input's position `to`, as a TZX's pause.
std::uint16_t PauseUpTo(std::uint64_t to) {
  const std::uint64_t ms = ((to - tape.image.end) * 1000 + kSampleRate / 2) / kSampleRate;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(ms, kLeastPauseMs, kMostPauseMs));
}

// A tape name as part of a file name: its letters and digits, every other
// character (a space, punctuation such as '/' and '.', a code with no
// character) as '_', at most kMostNameCharacters of them.
std::string FileNameOf(const std::vector<std::uint8_t>& name) {
  std::string text;
  for (std::uint8_t code : name) {
    if (text.size() == kMostNameCharacters) break;
    const char c = TapeNameCharacter(code);
    text += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return text;
}

// A later program's P image, once its name is read: "side-a-2-NAME.p",
// beside the first. A failure to create it, or a name that is the input's,
// ends the run with the run-time error report.
void OpenProgramOutput() {
  const std::string path =
      tape.stem + "-" + std::to_string(tape.program) + "-" + FileNameOf(tape.image.name) + tape.extension;
  if (IsAnInput(path)) FileFailed(EEXIST, kCreateProgramOutput);
  if (!OpenOutput(run.output_file, path.c_str())) FileFailed(errno, kCreateProgramOutput);
  EmptyOutput(run.output_file, kEmptyProgramOutput);
  run.output_path = path;
  run.output_name = UpperCase(path);
  tape.log_text.clear();
  RemoveEarlierLog();
  ClearRows(6, 8);
  WriteText(OutputRow());
}

// The first pulse after a program that -a finished: the next one starts,
// and the gap before it is the TZX pause of the one before.
void StartNextProgram() {
  if (tape.format == OutputFormat::kTzx) WriteToTapeFile(PauseUpTo(BytesConsumed(run.input_file) - 1));
  tape.between = false;
  ++tape.program;
  StartImage();
  ClearRows(9, 21);
  WriteRows(kProgramRows, false);
  ShowProgramNumber();
}

std::string Counted(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::size_t DoubtCount() { return tape.image.doubts.size() + tape.image.name_doubts; }

// The doubts' log of an output: "game.p.log" beside it; a pipe or a device
// has none. The whole log so far is written afresh.
void WriteDoubtLog(const std::string& lines) {
  tape.log_text += lines;
  const std::string path = DoubtLogPath();
  if (IsAnInput(path)) FileFailed(EEXIST, kCreateDoubtLog);
  ByteFile log;
  if (!OpenOutput(log, path.c_str())) FileFailed(errno, kCreateDoubtLog);
  EmptyOutput(log, kCreateDoubtLog);
  WriteBytes(log, reinterpret_cast<const std::uint8_t*>(tape.log_text.data()), tape.log_text.size(), kWriteDoubtLog);
  CloseFile(log, kCloseDoubtLog);
}

// Once the image is read: the doubts placed, the image repaired by its
// structure where they allow, the output given the repaired bytes, and the
// doubts listed in the log. An output that cannot be written again (a pipe,
// a device) keeps the image as read: what went out is what the rows say.
void RepairDecoded() {
  PlaceDoubtsRead();
  DecodedImage& image = tape.image;
  if (DoubtCount() == 0) return;
  std::ranges::sort(image.doubts, [](const PlacedDoubt& a, const PlacedDoubt& b) {
    return a.bit.offset != b.bit.offset ? a.bit.offset < b.bit.offset : a.bit.bit > b.bit.bit;
  });
  const std::size_t kept = std::min(image.size, kMostKept);
  const std::vector<std::uint8_t> read(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(kept));
  const bool into_image = tape.format == OutputFormat::kImage && !Merging();
  ImageRepair repair;
  if (!into_image || run.output_file.regular) {
    std::vector<DoubtfulBit> bits;
    for (const PlacedDoubt& doubt : image.doubts) bits.push_back(doubt.bit);
    repair = RepairImage(read, bits);
  }
  if (repair.outcome == RepairOutcome::kRepaired) {
    std::ranges::copy(repair.image, image.bytes.begin());
    image.repaired = repair.mends.size();
    if (into_image) {
      RecreateOutput(run.output_file, kRewriteRepairedImage);
      WriteBytes(run.output_file, image.bytes.data(), kept, kWriteRepairedImage);
    }
  } else {
    repair.mends.clear();
  }
  MoveCursor(40, 16);
  WriteText("Repaired bits: [" + std::to_string(image.repaired) + "]");
  std::vector<std::string> lines = DoubtLines(image.doubts, read, repair.mends);
  if (image.name_doubts > 0) lines.insert(lines.begin(), Counted(image.name_doubts, "bit") + " of the tape name");
  if (Merging()) {  // the takes' merge says the rest, the doubts not mended its guide
    for (const PlacedDoubt& doubt : image.doubts) {
      const bool mended = std::ranges::any_of(repair.mends, [&doubt](const BitMend& mend) {
        return mend.offset == doubt.bit.offset && mend.bit == doubt.bit.bit;
      });
      if (!mended) tape.take_doubts.push_back(doubt.bit);
    }
    return;
  }
  // Row 22, which the run screen leaves empty, names the log; a pipe or a
  // device has none beside it, and the row gives the first doubt instead.
  MoveCursor(1, 22);
  tape.level_shown = -1;  // a recording's next leader shows its level again
  if (!run.output_file.regular) {
    WriteText(Shortened("First doubtful bit: " + lines.front(), kScreenColumns - 1));
    return;
  }
  std::string text;
  const std::string program = tape.all ? "program " + std::to_string(tape.program) + ": " : "";
  for (const std::string& line : lines) text += program + line + "\n";
  WriteDoubtLog(text);
  WriteText(RowWithName("Doubtful bits listed in '", UpperCase(DoubtLogPath()), "'", 1));
}

// The image just decoded, as the ZX81's ROM would walk it: a line for a log,
// and the first that fails gives row 24 at the end.
void CheckImageDecoded() {
  const std::size_t kept = std::min(tape.image.size, kMostKept);
  const ImageCheck check = CheckImage(std::span(tape.image.bytes.data(), kept));
  const std::string spot =
      check.verdict == ImageVerdict::kDamaged && check.offset < kept
          ? TapeSpot(tape.image.starts[check.offset], (tape.image.name.size() + check.offset) * kBitsPerByte)
          : "";
  const std::string program = tape.all ? "program " + std::to_string(tape.program) : "";
  // The line for a log says what was doubted; row 24 names the program alone, as ever.
  const std::string doubts = DoubtCount() == 0 ? ""
                             : Counted(DoubtCount(), "doubtful bit") + ", " + std::to_string(tape.image.repaired) +
                                   " repaired";
  const std::string separator = program.empty() || doubts.empty() ? "" : ", ";
  ReportImage(tape.image.size, check, spot, program + separator + doubts);
  if (CheckFailed(check) && tape.failure.empty()) tape.failure = CheckRow(check, spot, program);
}

// A good tape changes nothing; one whose image fails the check says where
// on row 24, below "End Of Tape.", and the run ends with a status of its
// own. Every byte stays in the file.
[[noreturn]] void EndWithCheck() {
  if (tape.failure.empty()) EndRun(0);
  MoveCursor(1, 24);
  WriteText(tape.failure);
  EndRun(kCheckFailedStatus);
}

[[noreturn]] void EndTake();

// Without -a, the program's last byte ends the run, or with several takes the take.
[[noreturn]] void NormalFinish() {
  StopTone();
  RepairDecoded();
  if (!Merging()) WriteToTapeFile(kLeastPauseMs);
  if (!Merging()) CloseFile(run.output_file, kCloseOutputAtFinish);
  CloseFile(run.input_file, kCloseInputAtFinish);
  if (tape.record) CloseFile(RecordingFile(), kCloseRecordingAtFinish);
  MoveCursor(10, 11);
  WriteText("Decoded]   ");
  if (Merging()) EndTake();
  MoveCursor(1, 23);
  WriteLine("End Of Tape.");
  CheckImageDecoded();
  EndWithCheck();
}

// With -a, the program's last byte ends the program: the next leader is awaited.
void FinishProgram() {
  RepairDecoded();
  MoveCursor(10, 11);
  WriteText("Decoded]   ");
  if (tape.format == OutputFormat::kImage) CloseFile(run.output_file, kCloseOutputAtFinish);
  if (tape.format == OutputFormat::kT81) WriteToTapeFile(kLeastPauseMs);
  ++tape.found;
  CheckImageDecoded();
  tape.between = true;
}

void TakeSizeFromELine(std::uint16_t e_line) {
  // One that gives no size counts one more, wrapping around as it always has.
  tape.image.expected_size =
      ImageSizeFromELine(e_line).value_or(static_cast<std::uint16_t>(e_line - kImageBaseAddress + 1));
  MoveCursor(10, 11);
  WriteText("Processing]   ");
  MoveCursor(22, 13);
  WriteNumber(tape.image.expected_size);
  WriteText("]");
}

// The image byte by byte, each into a P image output as it comes, until the
// count E_LINE gives.
void ReadImage() {
  // Of several takes, the first goes out as it comes; the merged image replaces it at the end.
  // A pipe or a device cannot be emptied for it: it is given the merged image alone.
  const bool into_image =
      tape.format == OutputFormat::kImage && tape.take == 1 && (!Merging() || run.output_file.regular);
  do {
    run.previous_byte = run.current_byte;
    const auto start = static_cast<std::uint32_t>(std::min<std::uint64_t>(BytesConsumed(run.input_file), UINT32_MAX));
    run.current_byte = ReadByte();
    if (into_image) WriteByteTo(run.output_file, run.current_byte, kWriteImageByte);
    if (tape.image.size < kMostKept) {
      tape.image.bytes[tape.image.size] = run.current_byte;
      tape.image.starts[tape.image.size] = start;
    }
    ++tape.image.size;
    PlaceDoubtsRead();
    CountImageByte(run.current_byte);
    if (run.byte_count == kBytesThroughELine) TakeSizeFromELine(run.current_byte * 256 + run.previous_byte);
    ShowImageCount();
    TestForEscape();
  } while (run.byte_count != tape.image.expected_size);
  tape.image.end = BytesConsumed(run.input_file);
}

// Reads the tape's name, then its image, until the count E_LINE gives (the
// normal finish) or the end of the tape (StopAtEndOfTape); with -a, program
// after program, each from its own leader, up to the end of the tape; with
// several takes, each take in turn from its start (EndTake).
[[noreturn]] void DecodeTape() {
  StartDemodulator(run.input_file, StopAtEndOfTape);
  if (tape.format == OutputFormat::kTzx && tape.take == 1) WriteTapeFile(TzxHeader());
  if (tape.format == OutputFormat::kT81 && tape.take == 1) WriteTapeFile(T81Header());
  StartImage();
  for (;;) {
    WaitForSignal(tape.between ? kLeaderSilence : 0);
    if (tape.between) StartNextProgram();
    ShowTapeName();
    if (tape.program > 1 && tape.format == OutputFormat::kImage) OpenProgramOutput();
    ReadImage();
    if (!tape.all) NormalFinish();
    FinishProgram();
  }
}

std::string ProgramsFound() {
  if (tape.found == 0) return "No program.";
  return std::to_string(tape.found) + (tape.found == 1 ? " program." : " programs.");
}

// The tape ends: between two programs, the normal end of -a; in a program,
// it is cut short, and kept as decoded, or, when a later one has no image
// byte yet (noise after the last program), not counted and not kept.
void StopAtEndOfTape() {
  StopTone();
  const bool cut_short = !tape.between && (tape.image.size > 0 || tape.program == 1);
  if (cut_short && tape.image.size > 0) RepairDecoded();
  const std::uint64_t tape_end = BytesConsumed(run.input_file);
  CloseFile(run.input_file, kCloseInputAtEndOfTape);
  if (tape.record) CloseFile(RecordingFile(), kCloseRecordingAtEndOfTape);
  if (Merging()) EndTake();
  if (tape.between && tape.format == OutputFormat::kTzx) WriteToTapeFile(PauseUpTo(tape_end));
  if (cut_short && tape.image.size > 0) {
    WriteToTapeFile(kLeastPauseMs);
    ++tape.found;
  }
  const bool unkept = !tape.between && !cut_short && run.output_file.fd >= 0 && tape.format == OutputFormat::kImage;
  if (run.output_file.fd >= 0) CloseFile(run.output_file, kCloseOutputAtEndOfTape);
  if (unkept && unlink(run.output_path.c_str()) != 0) FileFailed(errno, kRemoveProgramOutput);
  MoveCursor(1, 23);
  WriteLine(tape.all ? "End Of Tape. " + ProgramsFound() : "End Of Tape.");
  if (cut_short) CheckImageDecoded();
  EndWithCheck();
}

// The takes merged into the one output, emptied of the first take's bytes;
// row 22 says what the merge did, row 23 ends the tape, and the merged
// image is checked as a decoded one, its faults placed in the first take.
[[noreturn]] void FinishTakes() {
  const MergedTakes merged = MergeTakes(tape.taken, tape.taken_doubts);
  RecreateOutput(run.output_file, kRecreateMergedOutput);
  if (tape.format == OutputFormat::kImage) {
    WriteBytes(run.output_file, merged.image.data(), merged.image.size(), kWriteMergedImage);
  }
  if (tape.format == OutputFormat::kTzx) WriteTapeFile(TzxHeader());
  if (tape.format == OutputFormat::kT81) WriteTapeFile(T81Header());
  if (!merged.image.empty()) WriteToTapeFile(kLeastPauseMs, {tape.first_name, merged.image});
  CloseFile(run.output_file, kCloseMergedOutput);
  const std::string counts =
      Counted(merged.bytes_differed, "byte") + " differed, " + Counted(merged.bits_repaired, "bit") + " repaired" +
      (merged.slips_mended > 0 ? ", " + Counted(merged.slips_mended, "slip") + " mended" : "") +
      (merged.bits_unsettled > 0 ? ", " + Counted(merged.bits_unsettled, "bit") + " unsettled" : "");
  MoveCursor(1, 22);
  WriteText("Takes: " + std::to_string(tape.taken.size()) + ", " + counts);
  MoveCursor(1, 23);
  WriteLine("End Of Tape.");
  const ImageCheck& check = merged.check;
  const std::string spot =
      check.verdict == ImageVerdict::kDamaged && check.offset < tape.first_starts.size()
          ? TapeSpot(tape.first_starts[check.offset], (tape.first_name.size() + check.offset) * kBitsPerByte)
          : "";
  ReportImage(merged.image.size(), check, spot, Counted(tape.taken.size(), "take") + ", " + counts);
  if (CheckFailed(check)) tape.failure = CheckRow(check, spot);
  EndWithCheck();
}

// A take has ended, at its last byte or at the end of its recording: its
// image is kept, and the next is decoded from its start on the program's
// rows drawn afresh; after the last, the takes are merged.
void EndTake() {
  const auto kept = static_cast<std::ptrdiff_t>(std::min(tape.image.size, kMostKept));
  tape.taken.emplace_back(tape.image.bytes.begin(), tape.image.bytes.begin() + kept);
  tape.taken_doubts.push_back(std::move(tape.take_doubts));
  tape.take_doubts.clear();
  if (tape.take == 1) {
    tape.first_name = tape.image.name;
    tape.first_starts.assign(tape.image.starts.begin(), tape.image.starts.begin() + kept);
  }
  if (tape.take == run.input_paths.size()) FinishTakes();
  ++tape.take;
  if (!OpenFoundInput(OpenTapeInput, run.input_file, run.input_paths[tape.take - 1])) {
    FileFailed(ENOENT, kOpenNextTake);
  }
  ClearRows(9, 21);
  WriteRows(kProgramRows, false);
  ShowTakeNumber();
  DecodeTape();
}

}  // namespace

// QEB, from its command line to its end; or, with --check first, the check
// of P image files alone.
void RunDecoder(int argc, const char* const* argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--check") CheckImageFiles(std::span(argv + 2, argv + argc));
  if (argc >= 2 && std::string_view(argv[1]) == "--screen") WriteScreenPictures(std::span(argv + 2, argv + argc));
  TakeCommandLine(kDecoder, argc, argv);
  ScanOptions();
  const SoundCardFile card{OptionValues("-i").empty() ? "default" : OptionValues("-i").back(), OpenRecordingInput,
                           &RecordingFile(), RecordsFormat};
  // A tape signal file, or a sound file of a recording; or the sound card's recording.
  OpenFiles(OpenTapeInput, WritesFormat, tape.record ? &card : nullptr);
  StartTape();
  ShowNotesPage();
  StartRun();
  if (tape.record) EmptyOutput(RecordingFile(), kEmptyRecording);
  RemoveEarlierLog();
  DrawRunScreen();
  DecodeTape();
}
