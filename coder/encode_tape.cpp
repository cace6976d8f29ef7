#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "coder.h"
#include "console.h"
#include "image_check.h"
#include "image_progress.h"
#include "image_report.h"
#include "output_writer.h"
#include "process_end.h"
#include "program_run.h"
#include "sound_card.h"
#include "synthesiser.h"
#include "tape_file.h"
#include "tape_format.h"
#include "tzx.h"

namespace {

constexpr Place kReadImageByte{0x0003, 0x0010};
constexpr Place kImageSize{0x0003, 0x0011};
constexpr Place kOpenNextInput{0x0003, 0x0012};
constexpr Place kStartSoundOutput{0x0003, 0x0021};
constexpr Place kWriteTapeFile{0x0003, 0x0022};
constexpr Place kCloseInputAtFinish{0x0003, 0x0030};
constexpr Place kCloseOutputAtFinish{0x0003, 0x0031};
constexpr Place kCloseInputForNext{0x0003, 0x0032};
constexpr Place kWriteLevelTone{0x0003, 0x0023};

// An input as its opener found it: a P image, read whole at its turn, or a
// tape file's programs, read whole as it opened.
struct CoderInput {
  bool tape_file = false;
  std::vector<TapeProgram> programs;
};

struct CoderState {
  // The image being sent: its size in bytes taken to 16 bits (the bytes
  // sent, and the size shown), and those bytes, read before the leader to
  // be checked; its tape name.
  std::uint16_t size = 0;
  std::array<std::uint8_t, 65536> bytes;
  std::vector<std::uint8_t> name;
  // What the opener found, in the order it opened: each input at the start,
  // then each further one again at its turn.
  std::vector<CoderInput> opened;
  std::vector<std::vector<std::uint8_t>> names;  // -n's, in order, in ZX81 codes
  std::size_t program_count = 0;  // on the whole tape
  std::size_t program_at = 0;     // the one being sent, from 0
  // What the tape holds so far, for the log's line: each program's size,
  // and the length of its signal in samples (a tape file's as the signal
  // it stands for).
  std::vector<std::uint16_t> sizes;
  std::uint64_t tape_samples = 0;
  bool play = false;   // --play: the sound card is the output
  bool level = false;  // --level: the level tone before the first program
};
CoderState coder;

constexpr std::string_view kUsage[] = {
    "",
    "Usage is : QOJ <file_name.p> [file_name.p ...] [options]",
    "",
    "-q for quiet",
    "",
    "-b for batch mode",
    "",
    "-s for sound on slower cpu's",
    "",
    "-o <file> to write <file> (.raw, .wav, .flac, .tzx or .t81)",
    "",
    "-n <name> for the tape name of a program (\"QOJ\" if none)",
    "",
    "--play to play the tape on the sound card, -d <device> (default)",
    "",
    "--level for a level tone to set the volume by, before the tape",
    "",
    "Generates file: <file_name.raw> for each input, or -o's for all on one tape",
};

constexpr std::string_view kOptions[] = {"-q", "-b", "-s", "-o", "-n", "--play", "--level", "-d"};
constexpr std::string_view kOptionsWithValue[] = {"-o", "-n", "-d"};

constexpr std::string_view kNotes[] = {
    "Now you can port programs from the PC back to the ZX81!",
    "The RAW file may take up to 10Meg for a 16K file.",
    "All RAW files will load as \"QOJ\" on a real ZX81.",
    "Playback at speed 22050Hz 8 Bit Mono (unsigned).",
    "You should take the STEREO LINE OUT from your",
    "soundcard and use a suitable converter lead to fit",
    "the MONO EAR input on the ZX81.",
    "Alternatively, you could record the program onto tape.",
};

const ProgramTexts kCoder{
    .name = "QOJ",
    .title = " *** PLOVER ***",
    .usage_title = "PLOVER - V3.0",
    .usage = kUsage,
    .options = kOptions,
    .options_with_value = kOptionsWithValue,
    .max_arguments = 9,
    .output_extension = ".raw",
    .notes = kNotes,
    .cancelled = "Processing cancelled.",
};

// The characters of a name typed on the PC, one at a time: UTF-8, so that
// "£" is one; a byte that starts no UTF-8 character is one of its own. UTF-8
// has one form of each character, its shortest, and none for a surrogate
// (U+D800 to U+DFFF) or past U+10FFFF: C0, C1 and F5 up start nothing, and
// after E0, ED, F0 and F4 the second byte's range is narrower.
std::size_t CharacterLength(std::string_view text) {
  const auto byte = [text](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  const std::size_t length = lead >= 0xF5 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (length == 1 || length > text.size()) return 1;
  const unsigned lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < lowest || byte(1) > highest) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 1;
  }
  return length;
}

char32_t CodePoint(std::string_view character) {
  if (character.size() == 1) return static_cast<unsigned char>(character[0]);
  char32_t point = static_cast<unsigned char>(character[0]) & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) point = point << 6 | (static_cast<unsigned char>(character[i]) & 0x3F);
  return point;
}

// The ZX81 code of a character typed on the PC: by the code page 437
// character the screens show it as, small letters as capitals.
std::optional<std::uint8_t> ZX81CodeOf(std::string_view character) {
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80) return std::nullopt;
  std::optional<char> shown = CodePage437Of(CodePoint(character));
  return shown ? TapeNameCode(*shown) : std::nullopt;
}

// A character as the Name Error page shows it: itself where the screen has
// it, otherwise its Unicode number, or the byte that is no character.
std::string Shown(std::string_view character) {
  char text[16];
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80) {
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned char>(character[0]));
    return text;
  }
  if (std::optional<char> shown = CodePage437Of(CodePoint(character))) return std::string(1, *shown);
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(CodePoint(character)));
  return text;
}

std::vector<std::uint8_t> Marked(std::vector<std::uint8_t> codes) {
  codes.back() |= kLastNameCharacterMark;
  return codes;
}

// A name given with -n, as the tape carries it; a character the ZX81 has
// none of, or no character at all, ends the run before anything is created.
std::vector<std::uint8_t> TapeNameOf(std::string_view text) {
  if (text.empty()) ShowArgumentError("Name Error: the name is empty: a ZX81 program needs one.");
  std::vector<std::uint8_t> codes;
  for (std::size_t at = 0; at < text.size();) {
    std::string_view character = text.substr(at, CharacterLength(text.substr(at)));
    std::optional<std::uint8_t> code = ZX81CodeOf(character);
    if (!code) ShowArgumentError("Name Error: '" + Shown(character) + "' has no ZX81 character.");
    codes.push_back(*code);
    at += character.size();
  }
  return Marked(std::move(codes));
}

const std::vector<std::uint8_t> kCoderName(std::begin(kCoderTapeName), std::end(kCoderTapeName));

// A P image's name on a tape of several: its file's own name, without
// folder and extension, the characters the ZX81 has; "QOJ" when none is left.
std::vector<std::uint8_t> NameFromFile(std::string_view path) {
  std::string_view base = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  base = base.substr(0, base.size() - ExtensionOf(base).size());
  std::vector<std::uint8_t> codes;
  for (std::size_t at = 0; at < base.size();) {
    std::string_view character = base.substr(at, CharacterLength(base.substr(at)));
    if (std::optional<std::uint8_t> code = ZX81CodeOf(character)) codes.push_back(*code);
    at += character.size();
  }
  return codes.empty() ? kCoderName : Marked(std::move(codes));
}

// The tape name of the program being sent: its -n; or a tape file's own
// name for its program; or "QOJ" for the only program; or its file's name.
std::vector<std::uint8_t> NameOfProgram(const std::vector<std::uint8_t>& own, std::string_view path) {
  if (coder.program_at < coder.names.size()) return coder.names[coder.program_at];
  if (!own.empty()) return own;
  return coder.program_count == 1 ? kCoderName : NameFromFile(path);
}

void ScanOptions() {
  coder.play = OptionGiven("--play");
  coder.level = OptionGiven("--level");
  // The card takes the place of -o's file; -d and --level serve the card alone.
  if (coder.play ? OptionGiven("-o") : coder.level || OptionGiven("-d")) ShowWrongArguments();
  // The sound card sets the pace: a tone and a pause per bit would stall its sound.
  run.options.quiet = OptionGiven("-q") || coder.play;
  run.options.batch = OptionGiven("-b");
  run.options.bit_delay_ms = OptionGiven("-s") ? 2 : 80;
  for (const std::string& name : OptionValues("-n")) coder.names.push_back(TapeNameOf(name));
}

// A regular file: a P image's size is shown before its first byte is read.
// A TZX or T81 file (known by its first bytes) is read whole here, and one
// that is broken or holds no program is refused.
bool OpenCoderInput(ByteFile& file, const char* path) {
  if (!OpenInput(file, path, true)) return false;
  std::uint8_t head[kTapeMagicBytes];
  std::span<const std::uint8_t> start(head, PeekInput(file, head, sizeof head));
  CoderInput input;
  input.tape_file = TapeFileKindOf(start) != TapeFileKind::kNone;
  if (input.tape_file) {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeInput(file, bytes, kMaxTapeFileBytes)) input.programs = TapeFilePrograms(bytes);
    if (input.programs.empty()) {
      DropInput(file);
      return false;
    }
  }
  coder.opened.push_back(std::move(input));
  return true;
}

// Once every input has opened: the programs on the tape, each of them one -n
// at most.
void CountPrograms() {
  coder.program_count = 0;
  for (const CoderInput& input : coder.opened) coder.program_count += input.tape_file ? input.programs.size() : 1;
  coder.program_at = 0;
  if (coder.names.size() > coder.program_count) {
    ShowArgumentError("Name Error: " + std::to_string(coder.names.size()) + " names for " +
                      std::to_string(coder.program_count) + (coder.program_count == 1 ? " program." : " programs."));
  }
}

std::string NameRow() {
  std::string text;
  for (std::uint8_t code : coder.name) text += TapeNameCharacter(code);
  return RowWithName("ZX81 Tape Name: [", text, "]", 1);
}

std::string SizeRow() { return "ZX81 .p file size: [" + std::to_string(coder.size) + "]"; }

// On a tape of several programs, which one goes out, right of the count.
void ShowProgramNumber() {
  if (coder.program_count == 1) return;
  MoveCursor(40, 15);
  WriteText("Program: [" + std::to_string(coder.program_at + 1) + " of " + std::to_string(coder.program_count) + "]");
}

void DrawRunScreen() {
  WriteBanner();
  const std::array<std::string, 12> rows{
      "",
      "",
      RowWithNames("Encoding '", "' and writing '", "' - ready for a ZX81.", 3),  // over the two empty rows
      "",
      "",
      NameRow(),
      "",
      "Status: [Processing]",
      "",
      SizeRow(),
      "",
      "Bytes written: [0]",
  };
  WriteRows(rows, true);
  ShowProgramNumber();
}

// A row written anew, blanks over what a longer earlier one left.
void Rewrite(int row, std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  MoveCursor(1, row);
  WriteText(text);
}

// The rows of a later program: its name, its size, its count from 0 and
// its number; the panel and the check's row of the one before cleared.
void RedrawProgramRows() {
  constexpr std::size_t kRow = kScreenColumns - 1;  // the 80th would move on to the next row
  Rewrite(9, NameRow(), kRow);
  Rewrite(13, SizeRow(), kRow);
  Rewrite(15, "Bytes written: [0]", 39);
  ShowProgramNumber();
  for (int row : {17, 18, 19, 20, 21, 25}) Rewrite(row, "", kRow);
}

// The program is shown on the run screen (the whole screen for the first)
// before its bytes are read.
void ShowProgram(const std::vector<std::uint8_t>& name, std::uint16_t size) {
  coder.name = name;
  coder.size = size;
  run.byte_count = 0;
  if (coder.program_at == 0) DrawRunScreen();
  else RedrawProgramRows();
}

// The image is checked as QEB checks what it decodes; one that fails says
// so on row 25, below the finish's rows, without a line end that would
// scroll. It is sent all the same: it may be meant so.
void CheckProgramImage() {
  const ImageCheck check = CheckImage(std::span(coder.bytes.data(), coder.size));
  if (!CheckFailed(check)) return;
  MoveCursor(1, 25);
  WriteText(CheckRow(check, ""));
}

// The image of a P image file, read whole.
void ReadImage() {
  for (std::size_t i = 0; i < coder.size; ++i) coder.bytes[i] = ReadByteFrom(run.input_file, kReadImageByte);
}

// "863 and 148 bytes", "1 program" and such: a list as a sentence says it.
std::string SizesText(const std::vector<std::uint16_t>& sizes) {
  std::string text;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == sizes.size() ? " and " : ", ") + std::to_string(sizes[i]);
  }
  return text + (sizes.size() == 1 && sizes[0] == 1 ? " byte" : " bytes");
}

// A plain line for a script's log, as QEB writes: the inputs, the output,
// the programs and their sizes, and how long the tape plays (m:ss).
void WriteTapeLogLine() {
  std::string inputs;
  for (const std::string& path : run.input_paths) inputs += (inputs.empty() ? "" : " ") + path;
  const std::size_t count = coder.sizes.size();
  const std::uint64_t seconds = (coder.tape_samples + kSampleRate / 2) / kSampleRate;
  const std::string ss = std::to_string(seconds % 60);
  WriteLogLine(std::string(run.program->name) + ": " + inputs + ": " + run.output_path + ", " + std::to_string(count) +
               (count == 1 ? " program, " : " programs, ") + SizesText(coder.sizes) + ", " +
               std::to_string(seconds / 60) + ":" + (ss.size() == 1 ? "0" : "") + ss + " of tape");
}

// The tape's end: its files closed, the screen and the log say so.
void FinishTape() {
  StopTone();
  CloseFile(run.input_file, kCloseInputAtFinish);
  CloseFile(run.output_file, kCloseOutputAtFinish);
  MoveCursor(10, 11);
  WriteText("Encoded]   ");
  MoveCursor(1, 23);
  WriteLine(RowWithName("File: '", run.output_name, "' written.", 2));  // row 24 the last it may take: 25 would scroll
  WriteTapeLogLine();
}

// Eight bits, the most significant first, each sounded before it is written
// (a tape file's program is written whole once its last bit has sounded).
void EmitByte(std::uint8_t value) {
  for (int weight = 128; weight >= 1; weight >>= 1) {
    int bit = value & weight ? 1 : 0;
    SoundBit(bit);
    coder.tape_samples += bit ? kOneBitSamples : kZeroBitSamples;
    if (TakesTapeSignal()) EmitBit(run.output_file, bit);
  }
  // The sound card plays a byte before the screen counts it.
  if (coder.play) SendOutput(run.output_file);
}

// The level tone, with a row that says so while it sounds: row 22, which
// the run screen leaves empty.
void PlayLevelTone() {
  MoveCursor(1, 22);
  WriteText("Level tone: set the volume by it.");
  std::uint8_t samples[kPlayPiece];
  for (std::size_t at = 0; at < kLevelToneSamples; at += kPlayPiece) {
    const std::size_t count = std::min(kPlayPiece, kLevelToneSamples - at);
    LevelTone(at, samples, count);
    coder.tape_samples += count;
    WriteBytes(run.output_file, samples, count, kWriteLevelTone);
  }
  SendOutput(run.output_file);
  Rewrite(22, "", kScreenColumns - 1);
}

// The leader (the ROM's gap for a later program) and the tape name, then the
// image byte by byte, as many bytes as its size taken to 16 bits, each
// sounded and written bit by bit.
void EncodeProgram() {
  if (coder.level && coder.program_at == 0) PlayLevelTone();
  // After the level tone, the silence between two programs: time to type LOAD "".
  const bool leader = coder.program_at == 0 && !coder.level;
  coder.tape_samples += leader ? kLeaderSamples : kSaveGapSamples;
  if (TakesTapeSignal()) {
    if (leader) EmitLeader(run.output_file);
    else EmitGap(run.output_file);
  }
  for (std::uint8_t character : coder.name) EmitByte(character);
  run.current_byte = coder.name.back();
  while (run.byte_count != coder.size) {
    run.previous_byte = run.current_byte;
    run.current_byte = coder.bytes[run.byte_count];
    EmitByte(run.current_byte);
    CountImageByte(run.current_byte, TakesTapeSignal());
    ShowImageCount();
    TestForEscape();
  }
  WriteProgram({coder.name, {coder.bytes.begin(), coder.bytes.begin() + coder.size}});
  coder.sizes.push_back(coder.size);
  WritePause(kTzxProgramPauseMs);
  ++coder.program_at;
}

// What input k holds: the first is open already; each further one is opened
// again at its turn, the one before closed.
CoderInput TakeInput(std::size_t k) {
  if (k == 0) return coder.opened[0];
  CloseFile(run.input_file, kCloseInputForNext);
  if (!OpenFoundInput(OpenCoderInput, run.input_file, run.input_paths[k])) FileFailed(ENOENT, kOpenNextInput);
  CoderInput input = std::move(coder.opened.back());
  coder.opened.pop_back();
  return input;
}

// Every program of every input in turn, one after another on the tape.
void EncodeTape() {
  for (std::size_t k = 0; k < run.input_paths.size(); ++k) {
    CoderInput input = TakeInput(k);
    if (!input.tape_file) {
      ShowProgram(NameOfProgram({}, run.input_paths[k]),
                  static_cast<std::uint16_t>(FileSize(run.input_file, kImageSize)));
      ReadImage();
      CheckProgramImage();
      EncodeProgram();
    }
    for (const TapeProgram& program : input.programs) {
      ShowProgram(NameOfProgram(program.name, run.input_paths[k]), static_cast<std::uint16_t>(program.image.size()));
      std::copy_n(program.image.begin(), coder.size, coder.bytes.begin());
      CheckProgramImage();
      EncodeProgram();
    }
  }
  FinishTape();
}

// Without -o (or --play), several inputs are as many tapes, each beside its
// input under its name (a.p to a.raw), as QOJ makes of each alone; one that
// cannot be opened, or whose output cannot be created, is counted and the
// rest go on, with status 1. Row 23 then counts them in place of the last
// one's "File: ... written.".
[[noreturn]] void EncodeTapes() {
  int written = 0, unreadable = 0;
  for (std::size_t k = 0; k < run.inputs.size(); ++k) {
    coder.opened.clear();
    coder.sizes.clear();
    coder.tape_samples = 0;
    if (!OpenInputWithOwnOutput(OpenCoderInput, k)) {
      ++unreadable;
      continue;
    }
    CountPrograms();
    if (written == 0) ShowNotesPage();
    StartRun();
    ChooseWriter({.start_sound_output = kStartSoundOutput, .write_tape_file = kWriteTapeFile});
    StartWriting();
    EncodeTape();
    ++written;
  }
  for (int row : {23, 24}) Rewrite(row, "", kScreenColumns - 1);
  MoveCursor(1, 23);
  WriteText(std::to_string(written + unreadable) + " inputs: " + std::to_string(written) +
            (written == 1 ? " tape written" : " tapes written") +
            (unreadable > 0 ? ", " + std::to_string(unreadable) + " unreadable." : "."));
  EndRun(unreadable > 0 ? 1 : 0);
}

}  // namespace

// QOJ, from its command line to its end.
void RunCoder(int argc, const char* const* argv) {
  TakeCommandLine(kCoder, argc, argv);
  on_runtime_error = ShowImageCountReached;
  coder = CoderState{};
  ScanOptions();
  if (run.inputs.size() > 1 && !OptionGiven("-o") && !coder.play) {
    // Each -n names a program of the one tape it makes.
    if (OptionGiven("-n")) ShowArgumentError("Option Error: -n names the programs of one tape: give it with -o.");
    EncodeTapes();
  }
  const SoundCardFile card{OptionValues("-d").empty() ? "default" : OptionValues("-d").back(), OpenCardOutput, nullptr,
                           nullptr};
  OpenFiles(OpenCoderInput, WritesSignalFormat, coder.play ? &card : nullptr);
  CountPrograms();
  ShowNotesPage();
  StartRun();
  // A sound file takes the tape signal, or a tape file's header goes out.
  ChooseWriter({.start_sound_output = kStartSoundOutput, .write_tape_file = kWriteTapeFile});
  StartWriting();
  EncodeTape();
  EndRun(0);
}
