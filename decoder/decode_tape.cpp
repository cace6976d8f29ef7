#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "decoder.h"
#include "decoder_options.h"
#include "demodulator.h"
#include "doubt_log.h"
#include "image_listing.h"
#include "image_progress.h"
#include "image_report.h"
#include "output_writer.h"
#include "program_check.h"
#include "program_output.h"
#include "program_repair.h"
#include "process_end.h"
#include "program_run.h"
#include "read_program.h"
#include "run_screen.h"
#include "screen_picture.h"
#include "sound_output.h"
#include "takes.h"
#include "tape_format.h"
#include "tape_input.h"

namespace {

constexpr Place kCloseInputAtFinish{0x0002, 0x0031};
constexpr Place kCloseInputAtEndOfTape{0x0002, 0x0040};
constexpr Place kOpenNextTake{0x0002, 0x0060};
constexpr Place kEmptyRecording{0x0002, 0x0070};
constexpr Place kCloseRecordingAtFinish{0x0002, 0x0071};
constexpr Place kCloseRecordingAtEndOfTape{0x0002, 0x0072};
constexpr Place kEmptyAfterLevelTone{0x0002, 0x0022};

// The leader of a later program: as a ZX81's LOAD, that passes over
// whatever follows a program's last byte (a byte saved past E_LINE, a
// loader's own block) up to a silence longer than any inside a program.
constexpr std::size_t kLeaderSilence = SamplesIn(100);

// A recording is a sound file that QEB reads back: libsndfile's headerless
// raw samples would read as a tape signal file.
bool RecordsFormat(std::string_view extension) { return extension != ".raw" && WritesSoundFormat(extension); }

// What the run has found on its tape: the programs with an image byte, and
// the check's row of the first that fails it.
struct TapeAccount {
  int found = 0;
  std::string failure;
};

void Check(TapeAccount& account, const DecodedProgram& program, const std::string& label) {
  const std::string failure = CheckDecoded(program, label);
  if (account.failure.empty()) account.failure = failure;
}

TapeProgram ProgramDecoded(const DecodedProgram& program) { return {program.name, program.bytes}; }

void ShowDecoded() {
  MoveCursor(10, 11);
  WriteText("Decoded]   ");
}

void CloseInput(const DecoderOptions& options, Place input, Place recording) {
  CloseFile(run.input_file, input);
  if (options.record) CloseFile(RecordingFile(), recording);
}

std::string ProgramsFound(int found) {
  if (found == 0) return "No program.";
  return std::to_string(found) + (found == 1 ? " program." : " programs.");
}

void ShowEndOfTape(const DecoderOptions& options, int found) {
  MoveCursor(1, 23);
  WriteLine(options.all ? "End Of Tape. " + ProgramsFound(found) : "End Of Tape.");
}

// The image's name in the log and the check's line: with -a, its number.
std::string Label(const DecoderOptions& options, int number) {
  return options.all ? "program " + std::to_string(number) : "";
}

std::string LogLabel(const DecoderOptions& options, int number) {
  return options.all ? Label(options, number) + ": " : "";
}

// The tape ends inside program number: cut short, and kept as decoded, or,
// when a later one has no image byte yet (noise after the last program),
// not counted and not kept.
void EndInProgram(const DecoderOptions& options, TapeAccount& account, DecodedProgram& program, int number) {
  StopTone();
  const bool cut_short = program.size > 0 || number == 1;
  if (program.size > 0) RepairDecoded(program, false, LogLabel(options, number));
  CloseInput(options, kCloseInputAtEndOfTape, kCloseRecordingAtEndOfTape);
  if (program.size > 0) {
    WriteProgram(ProgramDecoded(program));
    WritePause(kLeastPauseMs);
    ++account.found;
  }
  CloseOutputAtEndOfTape(cut_short);
  ShowEndOfTape(options, account.found);
  if (cut_short) Check(account, program, Label(options, number));
}

// With -a, the tape ends between two programs: its normal end, the silence
// after the last one its pause.
void EndBetweenPrograms(const DecoderOptions& options, const TapeAccount& account, std::uint64_t last_end) {
  StopTone();
  const std::uint64_t tape_end = BytesConsumed(run.input_file);
  CloseInput(options, kCloseInputAtEndOfTape, kCloseRecordingAtEndOfTape);
  WritePause(PauseBetween(last_end, tape_end));
  CloseOutputAtEndOfTape(true);
  ShowEndOfTape(options, account.found);
}

// Without -a, the program's last byte ends the run.
void NormalFinish(const DecoderOptions& options, TapeAccount& account, DecodedProgram& program) {
  StopTone();
  RepairDecoded(program, false, "");
  WriteProgram(ProgramDecoded(program));
  WritePause(kLeastPauseMs);
  CloseOutputAtFinish();
  CloseInput(options, kCloseInputAtFinish, kCloseRecordingAtFinish);
  ShowDecoded();
  ShowEndOfTape(options, account.found);
  Check(account, program, "");
}

// With -a, the program's last byte ends the program: the next leader is awaited.
void FinishProgram(const DecoderOptions& options, TapeAccount& account, DecodedProgram& program, int number) {
  RepairDecoded(program, false, LogLabel(options, number));
  ShowDecoded();
  CloseProgramFile();
  WriteProgram(ProgramDecoded(program));
  ++account.found;
  Check(account, program, Label(options, number));
}

// A level tone before the first program (QOJ's --level) is no program: its
// bytes leave the output, the program's rows are drawn afresh, and the
// leader after it is awaited.
void PassLevelTone(const DecoderOptions& options) {
  if (TakesImageBytes()) RecreateOutput(run.output_file, kEmptyAfterLevelTone);
  ShowProgramRows();
  if (options.all) ShowProgramNumber(1);
}

// The one input's programs, each read from its own leader: the first
// alone, or with -a every one up to the end of the tape. Returns row 24's
// failure, "" for none.
std::string DecodeTape(const DecoderOptions& options) {
  StartDemodulator(run.input_file);
  StartWriting();
  TapeAccount account;
  std::uint64_t last_end = 0;  // where the program before ended
  bool after_tone = false;
  for (int number = 1;; ++number) {
    DecodedProgram program = StartProgram();
    const bool started = AwaitProgram(number == 1 && !after_tone ? 0 : kLeaderSilence, options.record);
    if (!started && number > 1) {
      EndBetweenPrograms(options, account, last_end);
      return account.failure;
    }
    if (number > 1) {  // the gap before it is the TZX pause of the one before
      WritePause(PauseBetween(last_end, BytesConsumed(run.input_file) - 1));
      ShowProgramRows();
      ShowProgramNumber(number);
    }
    bool complete = started && ReadTapeName(program);
    if (complete && number > 1 && OpenProgramFile(number, program.name)) {
      StartDoubtLog();
      ShowOutputRow();
    }
    complete = complete && ReadImage(program, TakesImageBytes() ? &run.output_file : nullptr, number == 1);
    if (program.level_tone) {
      PassLevelTone(options);
      after_tone = true;
      --number;
      continue;
    }
    if (!complete) {
      EndInProgram(options, account, program, number);
      return account.failure;
    }
    if (!options.all) {
      NormalFinish(options, account, program);
      return account.failure;
    }
    FinishProgram(options, account, program, number);
    last_end = program.end;
  }
}

// Takes that are not of one tape are a mistake of the command line, as -a
// with takes is: its status, not a file's.
constexpr int kNotTakesStatus = 2;

// Several inputs, takes of one tape (--takes): each decoded in turn from its start,
// its program's rows drawn afresh, up to its last byte or the end of its
// recording; then merged. Returns row 24's failure, "" for none.
std::string DecodeTakes(const DecoderOptions& options) {
  const std::size_t count = run.input_paths.size();
  Takes takes;
  for (std::size_t take = 1;; ++take) {
    StartDemodulator(run.input_file);
    if (take == 1) StartWriting();
    DecodedProgram program = StartProgram();
    // The first goes out as it comes; the merged image replaces it at the end.
    // A pipe or a device cannot be emptied for it: it is given the merged image alone.
    ByteFile* image_out = TakesImageBytes() && take == 1 && run.output_file.regular ? &run.output_file : nullptr;
    const bool complete = AwaitProgram(0, false) && ReadTapeName(program) && ReadImage(program, image_out, false);
    StopTone();
    std::vector<DoubtfulBit> doubts;
    if (program.size > 0) doubts = RepairDecoded(program, true, "");
    CloseFile(run.input_file, complete ? kCloseInputAtFinish : kCloseInputAtEndOfTape);
    if (complete) ShowDecoded();
    KeepTake(takes, program, std::move(doubts));
    if (take == count) {
      const std::string refusal = NotTakesOfOneTape(takes);
      if (!refusal.empty()) StopWithoutOutput(refusal, kNotTakesStatus);
      return FinishTakes(takes);
    }
    if (!OpenFoundInput(OpenTapeInput, run.input_file, run.input_paths[take])) FileFailed(ENOENT, kOpenNextTake);
    PaceInput(options, IsTapeSignal(run.input_file));
    ShowProgramRows();
    ShowTakeNumber(take + 1, count);
  }
}

// A good tape changes nothing; one whose image fails the check says where
// on row 24, below "End Of Tape.". Every byte stays in the file. Returns
// whether it passed.
bool ShowCheck(const std::string& failure) {
  if (failure.empty()) return true;
  MoveCursor(1, 24);
  WriteText(failure);
  return false;
}

// A failed check ends the run with a status of its own.
[[noreturn]] void EndWithCheck(const std::string& failure) { EndRun(ShowCheck(failure) ? 0 : kCheckFailedStatus); }

// What several recordings came to: each decoded and passing the check,
// decoded and failing it, or not opened (nor its output created).
struct RecordingsAccount {
  int sound = 0;
  int damaged = 0;
  int unreadable = 0;
};

std::string RecordingsSummary(const RecordingsAccount& account) {
  const int count = account.sound + account.damaged + account.unreadable;
  std::string summary = std::to_string(count) + " recordings:";
  const std::pair<int, std::string_view> parts[] = {
      {account.sound, "sound"}, {account.damaged, "damaged"}, {account.unreadable, "unreadable"}};
  std::string_view separator = " ";
  for (const auto& [number, word] : parts) {
    if (number == 0) continue;
    summary += std::string(separator) + std::to_string(number) + " " + std::string(word);
    separator = ", ";
  }
  return summary + ".";
}

// Several recordings, each a tape of its own: each decoded in turn into its
// own output (with -a, its own programs), its run screen drawn afresh; one
// that cannot be opened, or whose output cannot be created, is counted and
// the rest go on, as other tools over many files do. Row 23 then counts
// them in place of the last one's "End Of Tape.", row 24 keeping its check.
// The status: 1 when any could not be read, else 3 when any failed the
// check, else 0.
[[noreturn]] void DecodeRecordings(const DecoderOptions& options) {
  RecordingsAccount account;
  bool started = false;
  for (std::size_t k = 0; k < run.inputs.size(); ++k) {
    if (!OpenInputWithOwnOutput(OpenTapeInput, k)) {
      ++account.unreadable;
      continue;
    }
    PaceInput(options, IsTapeSignal(run.input_file));
    ChooseOutput();
    if (!started) ShowNotesPage();
    started = true;
    StartRun();
    StartDoubtLog();
    DrawRunScreen(options.all, 1, false);
    ++(ShowCheck(DecodeTape(options)) ? account.sound : account.damaged);
  }
  ClearRows(23, 23);
  WriteText(RecordingsSummary(account));
  EndRun(account.unreadable > 0 ? 1 : account.damaged > 0 ? kCheckFailedStatus : 0);
}

// What QEB does with P image files alone, named by its first argument.
struct ImageCommand {
  std::string_view name;
  void (*run)(std::span<const char* const> paths);  // ends the process
};
constexpr ImageCommand kImageCommands[] = {
    {"--check", CheckImageFiles},
    {"--list", ListImageFiles},
    {"--screen", WriteScreenPictures},
};

}  // namespace

// QEB, from its command line to its end; or, with --check, --list or
// --screen first, the check, the listing or the saved screens of P image
// files alone.
void RunDecoder(int argc, const char* const* argv) {
  for (const ImageCommand& command : kImageCommands) {
    if (argc >= 2 && argv[1] == command.name) command.run(std::span(argv + 2, argv + argc));
  }
  const DecoderOptions options = TakeDecoderCommandLine(argc, argv);
  on_runtime_error = ShowImageCountReached;
  if (run.inputs.size() > 1 && !options.takes) DecodeRecordings(options);
  const SoundCardFile card{options.device, OpenRecordingInput, &RecordingFile(), RecordsFormat};
  // A tape signal file, or a sound file of a recording; or the sound card's recording.
  OpenFiles(OpenTapeInput, WritesImageFormat, options.record ? &card : nullptr);
  PaceInput(options, IsTapeSignal(run.input_file));
  ChooseOutput();
  RefuseAnUnwritableLog(run.input_paths.size() == 1);
  ShowNotesPage();
  StartRun();
  if (options.record) EmptyOutput(RecordingFile(), kEmptyRecording);
  StartDoubtLog();
  DrawRunScreen(options.all, run.input_paths.size(), options.record);
  EndWithCheck(run.input_paths.size() > 1 ? DecodeTakes(options) : DecodeTape(options));
}
