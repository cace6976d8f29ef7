// The failure paths of every checked file operation, on the built QEB and QOJ:
// each run makes one libc call on one file fail (through the fault shim) or
// meets a real failure (a missing file, a full disk), and then checks the
// report on the screen, the exit status and what the output file kept.

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

enum class Program { kDecoder, kCoder };

struct Fault {
  const char* call;
  const char* file;
  int nth;
  int error_number;
};

struct ProgramEnd {
  int status = -1;
  std::string screen;
};

struct RunSetting {
  std::optional<Fault> fault;
  bool press_escape = false;
  std::optional<rlim_t> file_size_limit;
  const char* pace = "-q";
  std::vector<std::string> more = {};  // after -b
  std::vector<std::string> takes = {};  // QEB's further inputs, after the file
  bool within_a_frame = false;  // no frame passes: the shim holds the program's clock still
};

// Runs the program in batch mode on the file, quiet unless told another pace,
// its standard input /dev/null. It has no keyboard (no controlling terminal),
// or a pseudo-terminal on which one Escape key has been typed.
ProgramEnd RunInDirectory(Program program, const std::string& file, const RunSetting& setting) {
  const char* path = program == Program::kDecoder ? QEB_PATH : QOJ_PATH;
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0 && std::strncmp(*entry, "ZX81_FAULT_", 11) != 0) {
      variables.emplace_back(*entry);
    }
  }
  if (setting.fault) {
    variables.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM_PATH);
    variables.push_back(std::string("ZX81_FAULT_CALL=") + setting.fault->call);
    variables.push_back(std::string("ZX81_FAULT_FILE=") + setting.fault->file);
    variables.push_back("ZX81_FAULT_NTH=" + std::to_string(setting.fault->nth));
    variables.push_back("ZX81_FAULT_ERRNO=" + std::to_string(setting.fault->error_number));
    if (setting.within_a_frame) variables.push_back("ZX81_FAULT_STILL_CLOCK=1");
    // A sanitized build wants its runtime first; the shim only passes calls on to it.
    auto asan = std::find_if(variables.begin(), variables.end(),
                             [](const std::string& v) { return v.starts_with("ASAN_OPTIONS="); });
    if (asan == variables.end()) variables.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    else *asan += ":verify_asan_link_order=0";
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::vector<std::string> arguments{path, file};
  arguments.insert(arguments.end(), setting.takes.begin(), setting.takes.end());
  arguments.insert(arguments.end(), {setting.pace, "-b"});
  arguments.insert(arguments.end(), setting.more.begin(), setting.more.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  PseudoTerminal keyboard;
  if (setting.press_escape) {
    keyboard = OpenPseudoTerminal();
    TypeKeysAhead(keyboard, "\x1b");
  }
  int screen[2];
  EXPECT_EQ(pipe(screen), 0);

  pid_t child = fork();
  if (child == 0) {
    TakeAsControllingTerminal(keyboard);
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(screen[1], STDOUT_FILENO);
    close(nothing);
    close(screen[0]);
    close(screen[1]);
    if (setting.file_size_limit) {
      rlimit limit{*setting.file_size_limit, *setting.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(path, argv.data(), environment.data());
    _exit(127);
  }
  close(screen[1]);
  ProgramEnd run;
  char buffer[4096];
  ssize_t count;
  while ((count = read(screen[0], buffer, sizeof buffer)) > 0) run.screen.append(buffer, count);
  close(screen[0]);
  int wait_status = 0;
  EXPECT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status));
  run.status = WEXITSTATUS(wait_status);
  ClosePseudoTerminal(keyboard);
  return run;
}

int Occurrences(const std::string& screen, const std::string& text) {
  int found = 0;
  for (std::size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++found;
  return found;
}

// A P image of 20 bytes whose E_LINE (offsets 11 and 12) is 16413 = 16393 + 20,
// as a ZX81 saves it, so the decoder finishes right after its last byte.
const Bytes kImage{0x00, 0x00, 0x00, 0x10, 0x40, 0x11, 0x40, 0x12, 0x40, 0x13,
                   0x40, 0x1D, 0x40, 0x14, 0x40, 0x15, 0x40, 0x00, 0x76, 0x80};
// The same with E_LINE 16414: the decoder waits for a 21st byte and meets the
// end of the tape.
const Bytes kImageAwaitingMore{0x00, 0x00, 0x00, 0x10, 0x40, 0x11, 0x40, 0x12, 0x40, 0x13,
                               0x40, 0x1E, 0x40, 0x14, 0x40, 0x15, 0x40, 0x00, 0x76, 0x80};

// 300 bytes, E_LINE 16693: its tape is longer than the files' buffer of
// 131072 bytes, so the decoder reads its input twice, and its coder's
// signal goes to the disk in two writes.
Bytes LongImage() {
  Bytes image(300, 0x00);
  image[11] = 0x35;
  image[12] = 0x41;
  return image;
}

// "A", the name of the decoder's test tapes; "QOJ", the coder's own.
const Bytes kDecoderName{0xA6};
const Bytes kCoderName{0x36, 0x34, 0xAF};

// kLongImageInAWav: the decoder's input is the long image's tape in a WAV file.
enum class Input { kImage, kImageAwaitingMore, kLongImage, kLongImageInAWav };

Bytes ImageOf(Input input) {
  switch (input) {
    case Input::kImage: return kImage;
    case Input::kImageAwaitingMore: return kImageAwaitingMore;
    case Input::kLongImage:
    case Input::kLongImageInAWav: return LongImage();
  }
  return {};
}

const char* InputName(Program program) { return program == Program::kDecoder ? "x.raw" : "x.p"; }
const char* OutputName(Program program) { return program == Program::kDecoder ? "x.p" : "x.raw"; }

// The decoder reads a tape of the image and should give the image back; the
// coder reads the image and should give the tape.
Bytes InputFor(Program program, Input input) {
  if (program == Program::kCoder) return ImageOf(input);
  Bytes tape = TapeSignal(kDecoderName, ImageOf(input));
  return input == Input::kLongImageInAWav ? WavFile(tape) : tape;
}
Bytes FullOutputFor(Program program, Input input) {
  return program == Program::kDecoder ? ImageOf(input) : TapeSignal(kCoderName, ImageOf(input));
}

constexpr long kNoFile = -1;
// What the writes before a failing one took, as the frames fell: more than
// nothing, less than the whole.
constexpr long kWrittenBefore = -2;

struct FaultCase {
  const char* name;
  Program program;
  Input input;
  bool press_escape;
  Fault fault;
  const char* screen_line;  // the report or the file error page
  int status;
  long output_size;  // bytes the output keeps, the first of its full content
};

constexpr Program kQEB = Program::kDecoder;
constexpr Program kQOJ = Program::kCoder;

const char kNoInputQEB[] = "File Error: 'X.RAW' could not be opened as the input file.";
const char kNoOutputQEB[] = "File Error: 'X.P' could not be created as the output file.";
const char kNoInputQOJ[] = "File Error: 'X.P' could not be opened as the input file.";
const char kNoOutputQOJ[] = "File Error: 'X.RAW' could not be created as the output file.";

const FaultCase kFaultCases[] = {
    // Opening and creating: the programs' own pages, nothing created.
    {"QEB_OpenInput", kQEB, Input::kImage, false, {"open", "x.raw", 1, EACCES}, kNoInputQEB, 1, kNoFile},
    {"QEB_InputStatus", kQEB, Input::kImage, false, {"fstat", "x.raw", 1, EIO}, kNoInputQEB, 1, kNoFile},
    {"QEB_CreateOutput", kQEB, Input::kImage, false, {"open", "x.p", 1, EACCES}, kNoOutputQEB, 1, kNoFile},
    // The check that the output is not the input cannot tell: no output then.
    {"QEB_InputIdentity", kQEB, Input::kImage, false, {"fstat", "x.raw", 2, EIO}, kNoOutputQEB, 1, kNoFile},
    {"QOJ_OpenInput", kQOJ, Input::kImage, false, {"open", "x.p", 1, EACCES}, kNoInputQOJ, 1, kNoFile},
    {"QOJ_InputStatus", kQOJ, Input::kImage, false, {"fstat", "x.p", 1, EIO}, kNoInputQOJ, 1, kNoFile},
    {"QOJ_CreateOutput", kQOJ, Input::kImage, false, {"open", "x.raw", 1, EROFS}, kNoOutputQOJ, 1, kNoFile},
    {"QOJ_InputIdentity", kQOJ, Input::kImage, false, {"fstat", "x.p", 2, EIO}, kNoOutputQOJ, 1, kNoFile},
    // What the output is (a regular file, which is locked, or a device) cannot
    // be told: the output that the program created is removed again.
    {"QOJ_OutputStatus", kQOJ, Input::kImage, false, {"fstat", "x.raw", 1, EIO}, kNoOutputQOJ, 1, kNoFile},
    // Emptying the output as the run starts: the run never started, so the
    // output that the program created is removed again.
    {"QEB_EmptyOutputAtStart", kQEB, Input::kImage, false, {"ftruncate", "x.p", 1, EIO},
     "Runtime error 005 at 0001:0020.", 5, kNoFile},

    // The decoder's reads: the first sample, then the end-of-file test at the
    // buffer's end, after 250 image bytes of the long tape.
    {"QEB_ReadSample", kQEB, Input::kImage, false, {"read", "x.raw", 1, EIO},
     "Runtime error 005 at 0002:0010.", 5, 0},
    {"QEB_EndOfFileTest", kQEB, Input::kLongImage, false, {"read", "x.raw", 2, EIO},
     "Runtime error 005 at 0002:0011.", 5, 250},
    // A sound file: libsndfile reads its header in 12 reads, then the samples
    // 1024 at a time; read 150 falls in the second buffer, as the raw tape's
    // second read does, and the same 250 bytes come before it.
    {"QEB_ReadSoundHeader", kQEB, Input::kLongImageInAWav, false, {"read", "x.raw", 2, EIO}, kNoInputQEB, 1, kNoFile},
    {"QEB_ReadSoundSamples", kQEB, Input::kLongImageInAWav, false, {"read", "x.raw", 150, EIO},
     "Runtime error 005 at 0002:0011.", 5, 250},
    // Image bytes reach the disk as the screen is sent, the rest when the
    // output is closed.
    {"QEB_WriteImage", kQEB, Input::kImage, false, {"write", "x.p", 1, EIO},
     "Runtime error 005 at 0002:0020.", 5, 0},
    {"QEB_WriteImageDiskFull", kQEB, Input::kImage, false, {"write", "x.p", 1, ENOSPC},
     "Runtime error 101 at 0002:0020.", 101, 0},
    {"QEB_CloseOutputAtFinish", kQEB, Input::kImage, false, {"close", "x.p", 1, EIO},
     "Runtime error 005 at 0002:0030.", 5, 20},
    {"QEB_CloseInputAtFinish", kQEB, Input::kImage, false, {"close", "x.raw", 1, EIO},
     "Runtime error 005 at 0002:0031.", 5, 20},
    {"QEB_CloseInputAtEndOfTape", kQEB, Input::kImageAwaitingMore, false, {"close", "x.raw", 1, EIO},
     "Runtime error 005 at 0002:0040.", 5, 20},
    {"QEB_CloseOutputAtEndOfTape", kQEB, Input::kImageAwaitingMore, false, {"close", "x.p", 1, EDQUOT},
     "Runtime error 122 at 0002:0041.", 122, 20},
    // A cancel in the leader, before any image byte; the first ftruncate
    // emptied the output as the run started.
    {"QEB_RecreateOutputTruncate", kQEB, Input::kImage, true, {"ftruncate", "x.p", 2, EIO},
     "Runtime error 005 at 0001:0010.", 5, 0},
    {"QEB_RecreateOutputSeek", kQEB, Input::kImage, true, {"lseek", "x.p", 1, ESPIPE},
     "Runtime error 029 at 0001:0010.", 29, 0},
    {"QEB_CloseOutputOnCancel", kQEB, Input::kImage, true, {"close", "x.p", 1, EIO},
     "Runtime error 005 at 0001:0011.", 5, 0},
    {"QEB_CloseInputOnCancel", kQEB, Input::kImage, true, {"close", "x.raw", 1, EIO},
     "Runtime error 005 at 0001:0012.", 5, 0},

    // The coder: the image is read whole, to be checked, before the leader
    // and the name (11960 samples) are made.
    {"QOJ_SizeQuery", kQOJ, Input::kImage, false, {"fstat", "x.p", 3, EOVERFLOW},
     "Runtime error 075 at 0003:0011.", 75, 0},
    {"QOJ_ReadImage", kQOJ, Input::kImage, false, {"read", "x.p", 1, EIO},
     "Runtime error 005 at 0003:0010.", 5, 0},
    // Samples reach the disk 131072 at a time at most, and as the screen is
    // sent; what the writes before the failing one took is kept.
    {"QOJ_WriteSamples", kQOJ, Input::kLongImage, false, {"write", "x.raw", 1, EIO},
     "Runtime error 005 at 0003:0020.", 5, 0},
    {"QOJ_WriteSamplesDiskFull", kQOJ, Input::kLongImage, false, {"write", "x.raw", 2, ENOSPC},
     "Runtime error 101 at 0003:0020.", 101, kWrittenBefore},
    {"QOJ_CloseInputAtFinish", kQOJ, Input::kImage, false, {"close", "x.p", 1, EIO},
     "Runtime error 005 at 0003:0030.", 5, 22760},
    {"QOJ_CloseOutputAtFinish", kQOJ, Input::kImage, false, {"close", "x.raw", 1, EIO},
     "Runtime error 005 at 0003:0031.", 5, 22760},
    // A cancel after the first image byte, whose signal went to the disk
    // with the screen before the key was read: 11960 samples, then 8 x 60.
    {"QOJ_RecreateOutputTruncate", kQOJ, Input::kImage, true, {"ftruncate", "x.raw", 2, EIO},
     "Runtime error 005 at 0001:0010.", 5, 12440},
    {"QOJ_RecreateOutputSeek", kQOJ, Input::kImage, true, {"lseek", "x.raw", 1, ESPIPE},
     "Runtime error 029 at 0001:0010.", 29, 0},
    {"QOJ_CloseOutputOnCancel", kQOJ, Input::kImage, true, {"close", "x.raw", 1, EIO},
     "Runtime error 005 at 0001:0011.", 5, 0},
    {"QOJ_CloseInputOnCancel", kQOJ, Input::kImage, true, {"close", "x.p", 1, EIO},
     "Runtime error 005 at 0001:0012.", 5, 0},
};

// Test names show the case's name, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Program program, std::ostream* out) { *out << (program == kQEB ? "QEB" : "QOJ"); }

Bytes FirstBytes(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

class FileFault : public InTempDirectory, public testing::WithParamInterface<FaultCase> {};

TEST_P(FileFault, EndsWithItsReportAndKeepsTheOutput) {
  const FaultCase& c = GetParam();
  WriteFile(InputName(c.program), InputFor(c.program, c.input));

  ProgramEnd run = RunInDirectory(c.program, InputName(c.program), {c.fault, c.press_escape, std::nullopt});

  EXPECT_EQ(Occurrences(run.screen, c.screen_line), 1) << run.screen;
  EXPECT_EQ(Occurrences(run.screen, "Runtime error"), std::string(c.screen_line).starts_with("Runtime error"));
  EXPECT_EQ(run.status, c.status);
  Bytes whole = FullOutputFor(c.program, c.input);
  if (c.output_size == kNoFile) {
    EXPECT_FALSE(FileExists(OutputName(c.program)));
  } else if (c.output_size == kWrittenBefore) {
    Bytes output = ReadFile(OutputName(c.program));
    EXPECT_GT(output.size(), 0u);
    EXPECT_LT(output.size(), whole.size());
    EXPECT_EQ(output, FirstBytes(whole, output.size()));
  } else {
    Bytes output = ReadFile(OutputName(c.program));
    EXPECT_EQ(output.size(), static_cast<std::size_t>(c.output_size));
    EXPECT_EQ(output, FirstBytes(whole, c.output_size));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCheckedOperation, FileFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// QEB -a on a tape of two programs, "A" then "A" again (or a name alone):
// the operations on the second one's file, x-2-A.p, and on a tape file; the
// first program's file keeps its whole image.
TEST_F(InTempDirectory, EveryCheckedOperationOfAWholeTape) {
  struct Case {
    const char* what;
    Fault fault;
    std::vector<std::string> more;
    bool name_alone;
    const char* report;
    int status;
    bool second_taken = false;  // x-2-A.p is there before the run: the second goes to x-2-A-1.p
  };
  const std::vector<std::string> all{"-a"}, to_tzx{"-a", "-o", "x.tzx"};
  const Case cases[] = {
      {"creating a later program's file", {"open", "x-2-A.p", 1, EACCES}, all, false,
       "Runtime error 013 at 0002:0050.", 13},
      {"creating it under its next number", {"open", "x-2-A-1.p", 1, EACCES}, all, false,
       "Runtime error 013 at 0002:0050.", 13, true},
      {"emptying it", {"ftruncate", "x-2-A.p", 1, EIO}, all, false, "Runtime error 005 at 0002:0051.", 5},
      // The first program's file, closed as the second begins, keeps its lock through a copy of its descriptor.
      {"holding the lock of a closed file", {"fcntl", "x.p", 1, EMFILE}, all, false,
       "Runtime error 024 at 0002:0030.", 24},
      {"closing it at its finish", {"close", "x-2-A.p", 1, EIO}, all, false, "Runtime error 005 at 0002:0030.", 5},
      {"removing it with no image byte", {"unlink", "x-2-A.p", 1, EIO}, all, true,
       "Runtime error 005 at 0002:0052.", 5},
      {"writing the TZX", {"write", "x.tzx", 1, ENOSPC}, to_tzx, false, "Runtime error 101 at 0002:0021.", 101},
      {"closing the TZX", {"close", "x.tzx", 1, EIO}, to_tzx, false, "Runtime error 005 at 0002:0041.", 5},
  };
  for (const Case& c : cases) {
    for (const char* file : {"x.p", "x-2-A.p", "x-2-A-1.p", "x.tzx"}) std::filesystem::remove(file);
    if (c.second_taken) WriteFile("x-2-A.p", Bytes{'o', 'l', 'd'});
    const Bytes second = c.name_alone ? Bytes{} : kImage;
    WriteFile("x.raw", Join({TapeSignal(kDecoderName, kImage), TapeSignal(kDecoderName, second)}));
    ProgramEnd run = RunInDirectory(kQEB, "x.raw", {c.fault, false, std::nullopt, "-q", c.more});
    EXPECT_EQ(Occurrences(run.screen, c.report), 1) << c.what << run.screen;
    EXPECT_EQ(run.status, c.status) << c.what;
    if (c.more == all) {
      EXPECT_EQ(ReadFile("x.p"), kImage) << c.what;
    }
  }
}

// A fault in one operation of a run, and the report and status it ends with.
struct ReportedFault {
  const char* what;
  Fault fault;
  const char* report;
  int status;
};

void ExpectReported(const ReportedFault& c, const ProgramEnd& run) {
  EXPECT_EQ(Occurrences(run.screen, c.report), 1) << c.what << run.screen;
  EXPECT_EQ(run.status, c.status) << c.what;
}

// QEB on two takes of one tape: the second take opened again at its turn,
// and the output emptied and written with the merged image at the end (the
// first take's 20 bytes, made within a frame, never left the buffer; the
// clock held still keeps them within one on a busy machine too).
TEST_F(InTempDirectory, EveryCheckedOperationOfSeveralTakes) {
  const ReportedFault cases[] = {
      {"opening the second take at its turn", {"open", "y.raw", 2, EACCES}, "Runtime error 002 at 0002:0060.", 2},
      {"emptying the output for the merge", {"ftruncate", "x.p", 2, EIO}, "Runtime error 005 at 0002:0061.", 5},
      {"writing the merged image", {"write", "x.p", 1, ENOSPC}, "Runtime error 101 at 0002:0062.", 101},
      {"closing the output", {"close", "x.p", 1, EIO}, "Runtime error 005 at 0002:0063.", 5},
  };
  for (const ReportedFault& c : cases) {
    WriteFile("x.raw", TapeSignal(kDecoderName, kImage));
    WriteFile("y.raw", TapeSignal(kDecoderName, kImage));
      ExpectReported(c, RunInDirectory(kQEB, "x.raw", {c.fault, false, std::nullopt, "-q", {"--takes"}, {"y.raw"}, true}));
  }
}

// QEB on a recording with a doubtful bit in a NEWLINE, read wrong: the
// output emptied and given the repaired image, an earlier run's log
// removed, and the log of the doubt written beside the image. The image
// read first is made within a frame, so its bytes never leave the buffer.
TEST_F(InTempDirectory, EveryCheckedOperationOfADoubtReport) {
  const ReportedFault cases[] = {
      {"emptying the output for the repaired image", {"ftruncate", "x.p", 2, EIO}, "Runtime error 005 at 0002:0080.", 5},
      {"writing the repaired image", {"write", "x.p", 1, ENOSPC}, "Runtime error 101 at 0002:0081.", 101},
      {"creating the log", {"open", "x.p.log", 1, EACCES}, "Runtime error 013 at 0002:0082.", 13},
      {"writing the log", {"write", "x.p.log", 1, ENOSPC}, "Runtime error 101 at 0002:0083.", 101},
      {"closing the log", {"close", "x.p.log", 1, EIO}, "Runtime error 005 at 0002:0084.", 5},
      {"removing an earlier run's log", {"unlink", "x.p.log", 1, EIO}, "Runtime error 005 at 0002:0085.", 5},
  };
  const Bytes program = SoundImage(160);
  for (const ReportedFault& c : cases) {
    WriteFile("x.raw", WavFile(TapeSignalWithPulses(kDecoderName, program, 133, 0, 7)));
    WriteFile("x.p.log", Bytes{'o', 'l', 'd'});
    ExpectReported(c, RunInDirectory(kQEB, "x.raw", {c.fault, false, std::nullopt, "-q", {}, {}, true}));
  }
}

// Without the shim, the whole run works: the fixtures are sound. Their 20
// bytes are no program: QEB, having written them all, ends failing its check.
class CleanRun : public InTempDirectory, public testing::WithParamInterface<Program> {};

TEST_P(CleanRun, WritesTheWholeOutput) {
  Program program = GetParam();
  WriteFile(InputName(program), InputFor(program, Input::kImage));

  ProgramEnd run = RunInDirectory(program, InputName(program), {});

  EXPECT_EQ(run.status, program == kQEB ? 3 : 0);
  EXPECT_EQ(Occurrences(run.screen, "Runtime error"), 0);
  EXPECT_EQ(ReadFile(OutputName(program)), FullOutputFor(program, Input::kImage));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CleanRun, testing::Values(kQEB, kQOJ),
                         [](const testing::TestParamInfo<Program>& info) {
                           return info.param == kQEB ? "QEB" : "QOJ";
                         });

// Real failures, without the shim.

class MissingFile : public InTempDirectory, public testing::WithParamInterface<Program> {};

TEST_P(MissingFile, InputShowsItsPageAndCreatesNothing) {
  Program program = GetParam();

  ProgramEnd run = RunInDirectory(program, program == kQEB ? "game.raw" : "game.p", {});

  EXPECT_EQ(Occurrences(run.screen, program == kQEB
                                        ? "File Error: 'GAME.RAW' could not be opened as the input file."
                                        : "File Error: 'GAME.P' could not be opened as the input file."),
            1);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(directory_));
}

// Root may write anywhere, so the output is refused by a directory of its name.
TEST_P(MissingFile, OutputThatCannotBeCreatedShowsItsPage) {
  Program program = GetParam();
  WriteFile(InputName(program), InputFor(program, Input::kImage));
  std::filesystem::create_directory(OutputName(program));

  ProgramEnd run = RunInDirectory(program, InputName(program), {});

  EXPECT_EQ(Occurrences(run.screen, program == kQEB ? kNoOutputQEB : kNoOutputQOJ), 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(OutputName(program)));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, MissingFile, testing::Values(kQEB, kQOJ),
                         [](const testing::TestParamInfo<Program>& info) {
                           return info.param == kQEB ? "QEB" : "QOJ";
                         });

struct FullDiskCase {
  const char* name;
  Program program;
  Input input;
  rlim_t file_size_limit;
  const char* report;
  long output_size;
};

const FullDiskCase kFullDiskCases[] = {
    // The decoder writes its image at the close: 10 of its 20 bytes fit.
    {"QEB", kQEB, Input::kImage, 10, "Runtime error 101 at 0002:0020.", 10},
    // The coder's first 131072 samples go out while it encodes.
    {"QOJ", kQOJ, Input::kLongImage, 20000, "Runtime error 101 at 0003:0020.", 20000},
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDisk : public InTempDirectory, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, FileSizeLimitKeepsTheBytesThatFit) {
  const FullDiskCase& c = GetParam();
  WriteFile(InputName(c.program), InputFor(c.program, c.input));

  ProgramEnd run = RunInDirectory(c.program, InputName(c.program), {std::nullopt, false, c.file_size_limit});

  EXPECT_EQ(Occurrences(run.screen, c.report), 1) << run.screen;
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(ReadFile(OutputName(c.program)), FirstBytes(FullOutputFor(c.program, c.input), c.output_size));
}

// /dev/full takes nothing; reading it back would never end, so only the report is checked.
TEST_P(FullDisk, DeviceThatIsAlwaysFull) {
  const FullDiskCase& c = GetParam();
  WriteFile(InputName(c.program), InputFor(c.program, c.input));
  std::filesystem::create_symlink("/dev/full", OutputName(c.program));

  ProgramEnd run = RunInDirectory(c.program, InputName(c.program), {});

  EXPECT_EQ(Occurrences(run.screen, c.report), 1) << run.screen;
  EXPECT_EQ(run.status, 101);
}

// The count of bytes written that the screen showed last, as drawn with its
// row or rewritten at its place; -1 for none.
int LastCountShown(const std::string& screen) {
  const std::string row = "Bytes written: [";
  const std::string place = "\x1b[15;17H";
  std::size_t at_row = screen.rfind(row);
  std::size_t at_place = screen.rfind(place);
  if (at_place != std::string::npos && (at_row == std::string::npos || at_place > at_row)) {
    return std::atoi(screen.c_str() + at_place + place.size());
  }
  return at_row == std::string::npos ? -1 : std::atoi(screen.c_str() + at_row + row.size());
}

// A pause per bit: the write that fails is the one of the first frame, and
// the report comes while the run is early, not after the last byte.
TEST_P(FullDisk, DeviceThatIsAlwaysFullIsReportedWithinAFrame) {
  const FullDiskCase& c = GetParam();
  WriteFile(InputName(c.program), InputFor(c.program, c.input));
  std::filesystem::create_symlink("/dev/full", OutputName(c.program));

  ProgramEnd run = RunInDirectory(c.program, InputName(c.program), {std::nullopt, false, std::nullopt, "-s"});

  EXPECT_EQ(Occurrences(run.screen, c.report), 1) << run.screen;
  EXPECT_EQ(run.status, 101);
  std::string before_report = run.screen.substr(0, run.screen.find("Runtime error"));
  EXPECT_GE(LastCountShown(before_report), 0) << run.screen;
  EXPECT_LE(LastCountShown(before_report), 2) << run.screen;  // 16 ms: two bytes' pauses of 1 ms a bit
}

// The image bytes a file of limit bytes holds whole: the decoder's are the
// file's bytes; the coder's, those whose samples all fit.
long WholeBytesWithin(Program program, std::size_t limit) {
  if (program == kQEB) return static_cast<long>(limit);
  std::size_t end = TapeSignal(kCoderName, {}).size();
  long bytes = 0;
  for (std::uint8_t byte : LongImage()) {
    end += ByteSignal(byte).size();
    if (end > limit) break;
    ++bytes;
  }
  return bytes;
}

// What the screen counts as written is what reached the file, not what the
// run made before the write fell short.
TEST_P(FullDisk, FileSizeLimitLeavesTheCountOfWhatReachedTheFile) {
  const FullDiskCase& c = GetParam();
  WriteFile(InputName(c.program), InputFor(c.program, c.input));

  ProgramEnd run = RunInDirectory(c.program, InputName(c.program), {std::nullopt, false, c.file_size_limit});

  ASSERT_EQ(Occurrences(run.screen, c.report), 1) << run.screen;
  const std::string before_report = run.screen.substr(0, run.screen.find("Runtime error"));
  EXPECT_EQ(LastCountShown(before_report), WholeBytesWithin(c.program, c.file_size_limit)) << run.screen;
  EXPECT_EQ(std::filesystem::file_size(OutputName(c.program)), c.file_size_limit);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FullDisk, testing::ValuesIn(kFullDiskCases),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

// The only read that finds no byte: the first sample of an empty tape.
TEST_F(InTempDirectory, EmptyTapeEndsTheDecoderWithError100) {
  WriteFile("x.raw", {});

  ProgramEnd run = RunInDirectory(kQEB, "x.raw", {});

  EXPECT_EQ(Occurrences(run.screen, "Runtime error 100 at 0002:0010."), 1) << run.screen;
  EXPECT_EQ(run.status, 100);
  EXPECT_TRUE(FileExists("x.p"));
  EXPECT_EQ(ReadFile("x.p"), Bytes{});
}

// Starts the real program on arguments, its standard input /dev/null, its
// keyboard the pseudo-terminal given or none, and its screen a pipe, whose
// reading end screen[0] is the test's.
pid_t StartProgram(Program program, std::vector<std::string> arguments, int screen[2],
                   const PseudoTerminal& keyboard = {}) {
  const char* path = program == kQEB ? QEB_PATH : QOJ_PATH;
  arguments.insert(arguments.begin(), path);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  EXPECT_EQ(pipe(screen), 0);
  pid_t child = fork();
  if (child == 0) {
    TakeAsControllingTerminal(keyboard);
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(screen[1], STDOUT_FILENO);
    close(screen[0]);
    execv(path, argv.data());
    _exit(127);
  }
  close(screen[1]);
  return child;
}

pid_t StartDecoder(const char* option, int screen[2]) { return StartProgram(kQEB, {"x.raw", "-b", option}, screen); }

// Reads the screen until it shows text; false when it ends first.
bool ReadScreenUntil(int screen, std::string& shown, const std::string& text) {
  char buffer[4096];
  ssize_t count;
  while (shown.find(text) == std::string::npos && (count = read(screen, buffer, sizeof buffer)) > 0) {
    shown.append(buffer, static_cast<std::size_t>(count));
  }
  return shown.find(text) != std::string::npos;
}

// The exit status once the screen has been read to its end, -1 for a process
// that a signal ended.
int ExitStatusAfterScreen(pid_t child, int screen) {
  std::string rest;
  ReadScreenUntil(screen, rest, std::string(1, '\0'));
  close(screen);
  int wait_status = 0;
  EXPECT_EQ(waitpid(child, &wait_status, 0), child);
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// The coder's other outputs: a sound file, whose samples and header go out
// through libsndfile, and a tape file, written as its programs end.
struct OutputFaultCase {
  const char* name;
  const char* output;
  Fault fault;
  const char* report;
  int status;
  std::optional<Bytes> kept;  // what the output keeps, where it is known
};

// A WAV header of no samples yet: 44.1 kHz, 16-bit, mono.
const Bytes kEmptyWav{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                      0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};

const OutputFaultCase kOutputFaultCases[] = {
    // libsndfile writes the header as it opens, again with the first
    // samples, then the samples: their write fails at the place of the
    // samples, and on the way out the header counts what the file holds.
    {"WavHeader", "x.wav", {"write", "x.wav", 1, EIO}, "Runtime error 005 at 0003:0020.", 5, std::nullopt},
    {"WavSamples", "x.wav", {"write", "x.wav", 3, ENOSPC}, "Runtime error 101 at 0003:0020.", 101, kEmptyWav},
    {"WavCloseAtFinish", "x.wav", {"close", "x.wav", 1, EIO}, "Runtime error 005 at 0003:0031.", 5, std::nullopt},
    // The header of a tape file goes out with the first screen.
    {"TzxHeader", "x.tzx", {"write", "x.tzx", 1, EIO}, "Runtime error 005 at 0003:0022.", 5, Bytes{}},
};

void PrintTo(const OutputFaultCase& c, std::ostream* out) { *out << c.name; }

class OutputFault : public InTempDirectory, public testing::WithParamInterface<OutputFaultCase> {};

TEST_P(OutputFault, EndsWithItsReport) {
  const OutputFaultCase& c = GetParam();
  WriteFile("x.p", kImage);

  ProgramEnd run = RunInDirectory(kQOJ, "x.p", {c.fault, false, std::nullopt, "-q", {"-o", c.output}});

  EXPECT_EQ(Occurrences(run.screen, c.report), 1) << run.screen;
  EXPECT_EQ(run.status, c.status);
  if (c.kept) {
    EXPECT_EQ(ReadFile(c.output), *c.kept);
  }
}

INSTANTIATE_TEST_SUITE_P(QOJ, OutputFault, testing::ValuesIn(kOutputFaultCases),
                         [](const testing::TestParamInfo<OutputFaultCase>& info) { return info.param.name; });

TEST_F(InTempDirectory, WavOnADeviceThatIsAlwaysFull) {
  WriteFile("x.p", LongImage());
  std::filesystem::create_symlink("/dev/full", "x.wav");

  ProgramEnd run = RunInDirectory(kQOJ, "x.p", {std::nullopt, false, std::nullopt, "-q", {"-o", "x.wav"}});

  EXPECT_EQ(Occurrences(run.screen, "Runtime error 101 at 0003:0020."), 1) << run.screen;
  EXPECT_EQ(run.status, 101);
}

// Killed outright, a WAV output is a WAV file as far as it was written: its
// header counts samples that are in the file, at least those of the bytes
// the screen showed as written.
TEST_F(InTempDirectory, KillMidRunLeavesAWavFileAsFarAsWritten) {
  Bytes image = LongImage();
  WriteFile("x.p", image);
  int screen[2];
  pid_t child = StartProgram(kQOJ, {"x.p", "-b", "-s", "-o", "x.wav"}, screen);
  std::string shown;
  ASSERT_TRUE(ReadScreenUntil(screen[0], shown, "\x1b[15;17H5]"));
  kill(child, SIGKILL);
  EXPECT_EQ(ExitStatusAfterScreen(child, screen[0]), -1);
  Bytes wav = ReadFile("x.wav");
  ASSERT_GT(wav.size(), 44u);
  auto little = [&wav](std::size_t at) {
    return std::size_t{wav[at]} | std::size_t{wav[at + 1]} << 8 | std::size_t{wav[at + 2]} << 16 |
           std::size_t{wav[at + 3]} << 24;
  };
  EXPECT_EQ(little(4), little(40) + 36);
  EXPECT_LE(little(40), wav.size() - 44);
  std::size_t shown_samples = TapeSignal(kCoderName, FirstBytes(image, LastCountShown(shown))).size();
  EXPECT_GE(little(40), 4 * shown_samples);  // two 16-bit samples for each of the signal's
}

// A signal that ends the decoder mid-run: the image bytes decoded so far are
// in the output, as after any other end.
TEST_F(InTempDirectory, SignalMidRunKeepsTheBytesDecoded) {
  Bytes image = LongImage();
  for (std::size_t i = 13; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  for (int signal_number : {SIGTERM, SIGHUP}) {
    WriteFile("x.raw", TapeSignal(kDecoderName, image));
    int screen[2];
    pid_t child = StartDecoder("-s", screen);
    // One bit takes a pause of 1 ms: the run is still going when the fifth byte is shown.
    std::string shown;
    char buffer[4096];
    ssize_t count;
    while (shown.find("\x1b[15;17H5]") == std::string::npos && (count = read(screen[0], buffer, sizeof buffer)) > 0) {
      shown.append(buffer, count);
    }
    kill(child, signal_number);
    while (read(screen[0], buffer, sizeof buffer) > 0) {
    }
    close(screen[0]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wait_status)) << signal_number;
    EXPECT_EQ(WTERMSIG(wait_status), signal_number);
    Bytes kept = ReadFile("x.p");
    EXPECT_GE(kept.size(), 5u) << signal_number;
    EXPECT_LT(kept.size(), image.size()) << signal_number;
    EXPECT_EQ(kept, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(kept.size()))) << signal_number;
  }
}

// Killed outright, a run keeps what its screen last showed as written: the
// bytes reach the file before the screen that counts them.
TEST_F(InTempDirectory, KillMidRunKeepsTheBytesTheScreenShowed) {
  for (Program program : {kQEB, kQOJ}) {
    std::filesystem::remove(OutputName(program));
    Bytes image = LongImage();
    for (std::size_t i = 13; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    WriteFile(InputName(program), program == kQEB ? TapeSignal(kDecoderName, image) : image);
    int screen[2];
    pid_t child = StartProgram(program, {InputName(program), "-b", "-s"}, screen);
    std::string shown;
    ASSERT_TRUE(ReadScreenUntil(screen[0], shown, "\x1b[15;17H5]"));
    kill(child, SIGKILL);
    EXPECT_EQ(ExitStatusAfterScreen(child, screen[0]), -1);
    int count = LastCountShown(shown);
    Bytes whole = program == kQEB ? image : TapeSignal(kCoderName, image);
    Bytes kept = ReadFile(OutputName(program));
    std::size_t shown_bytes = program == kQEB ? count : TapeSignal(kCoderName, FirstBytes(image, count)).size();
    EXPECT_GE(kept.size(), shown_bytes) << count;
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_EQ(kept, FirstBytes(whole, kept.size()));
  }
}

// A cancel ends as a cancel whatever the output is: a device has nothing to empty.
TEST_F(InTempDirectory, EscapeWithADeviceAsTheOutputEndsAsACancel) {
  for (Program program : {kQEB, kQOJ}) {
    for (const char* name : {"x.raw", "x.p"}) std::filesystem::remove(name);  // the decoder's output is the coder's input
    WriteFile(InputName(program), InputFor(program, Input::kLongImage));
    std::filesystem::create_symlink("/dev/null", OutputName(program));

    ProgramEnd run = RunInDirectory(program, InputName(program), {std::nullopt, true, std::nullopt, "-q"});

    EXPECT_EQ(Occurrences(run.screen, program == kQEB ? "Decoding cancelled." : "Processing cancelled."), 1)
        << run.screen;
    EXPECT_EQ(Occurrences(run.screen, "Runtime error"), 0) << run.screen;
    EXPECT_EQ(run.status, 0);
  }
}

// One run per output: a second run on the output of a run under way is
// refused with the output error page, and leaves the first run's file alone.
// The first run's tape comes through a pipe, its end held back until the
// second run has ended: the first is under way however slow the machine.
TEST_F(InTempDirectory, SecondRunOnTheSameOutputIsRefused) {
  ASSERT_EQ(mkfifo("x.raw", 0600), 0);
  Bytes other = kImage;  // every byte but E_LINE's another
  for (std::size_t i = 0; i < other.size(); ++i) {
    if (i != 11 && i != 12) other[i] ^= 0x55;
  }
  WriteFile("x.dat", TapeSignal(kDecoderName, other));  // also written to x.p
  int screen[2];
  pid_t first = StartProgram(kQEB, {"x.raw", "-b", "-s"}, screen);
  int tape = open("x.raw", O_WRONLY | O_CLOEXEC);  // not the second run's to hold open
  ASSERT_GE(tape, 0);
  // All but the last image byte's signal; a pipe holds the whole tape, so
  // neither write waits for the decoder.
  const Bytes signal = TapeSignal(kDecoderName, kImage);
  const std::size_t held_back = ByteSignal(kImage.back()).size();
  const std::size_t sent = signal.size() - held_back;
  ASSERT_EQ(write(tape, signal.data(), sent), static_cast<ssize_t>(sent));
  std::string shown;
  ASSERT_TRUE(ReadScreenUntil(screen[0], shown, "\x1b[15;17H1]"));

  ProgramEnd second = RunInDirectory(kQEB, "x.dat", {});

  ASSERT_EQ(write(tape, signal.data() + sent, held_back), static_cast<ssize_t>(held_back));
  close(tape);
  EXPECT_EQ(Occurrences(second.screen, kNoOutputQEB), 1) << second.screen;
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(ExitStatusAfterScreen(first, screen[0]), 3);  // its whole run, whose 20 bytes are no program
  EXPECT_EQ(ReadFile("x.p"), kImage);
}

// With -a, every program's file stays the run's to its end: a second run on
// the first program's file, once the next program is under way, is refused.
TEST_F(InTempDirectory, SecondRunOnAnEarlierProgramsFileIsRefused) {
  WriteFile("x.raw", Join({TapeSignal(kDecoderName, kImage), TapeSignal(kDecoderName, SoundImage(150))}));
  WriteFile("x.dat", TapeSignal(kDecoderName, SoundImage(150)));  // also written to x.p
  int screen[2];
  pid_t first = StartProgram(kQEB, {"x.raw", "-a", "-b", "-s"}, screen);
  std::string shown;
  ASSERT_TRUE(ReadScreenUntil(screen[0], shown, "Program: [2]"));

  ProgramEnd second = RunInDirectory(kQEB, "x.dat", {});

  EXPECT_EQ(Occurrences(second.screen, kNoOutputQEB), 1) << second.screen;
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(ExitStatusAfterScreen(first, screen[0]), 3);  // the first program's 20 bytes are none
  EXPECT_EQ(ReadFile("x.p"), kImage);
  EXPECT_EQ(ReadFile("x-2-A.p"), SoundImage(150));
}

// A run reads its inputs under a shared lock and writes its output under an
// exclusive one: the file another run is writing is no input, and the file
// it is reading is no output; each is refused with its page, untouched.
TEST_F(InTempDirectory, FilesOfARunUnderWayAreNeitherInputsNorOutputsOfAnother) {
  const Bytes tape = TapeSignal(kDecoderName, SoundImage(150));
  WriteFile("x.raw", tape);
  WriteFile("y.p", kImage);
  int screen[2];
  pid_t first = StartProgram(kQEB, {"x.raw", "-b", "-s"}, screen);
  std::string shown;
  ASSERT_TRUE(ReadScreenUntil(screen[0], shown, "\x1b[15;17H1]"));

  ProgramEnd reading = RunInDirectory(kQOJ, "x.p", {});
  ProgramEnd writing = RunInDirectory(kQOJ, "y.p", {std::nullopt, false, std::nullopt, "-q", {"-o", "x.raw"}});

  EXPECT_EQ(Occurrences(reading.screen, kNoInputQOJ), 1) << reading.screen;
  EXPECT_EQ(reading.status, 1);
  EXPECT_EQ(Occurrences(writing.screen, kNoOutputQOJ), 1) << writing.screen;
  EXPECT_EQ(writing.status, 1);
  EXPECT_EQ(ExitStatusAfterScreen(first, screen[0]), 0);
  EXPECT_EQ(ReadFile("x.p"), SoundImage(150));
  EXPECT_EQ(ReadFile("x.raw"), tape);
}

// Ctrl-C on the notes page removes the output that the run created, but not
// a file that has taken its name meanwhile.
TEST_F(InTempDirectory, InterruptBeforeTheStartLeavesAFileThatReplacedTheCreatedOutput) {
  WriteFile("x.raw", TapeSignal(kDecoderName, kImage));
  PseudoTerminal keyboard = OpenPseudoTerminal();  // stays open and gives no key
  int screen[2];
  pid_t child = StartProgram(kQEB, {"x.raw"}, screen, keyboard);
  std::string shown;
  ASSERT_TRUE(ReadScreenUntil(screen[0], shown, "Hit enter to start  -->"));
  ASSERT_TRUE(FileExists("x.p"));
  WriteFile("replacement", kImage);
  std::filesystem::rename("replacement", "x.p");

  // Again until it ends: the key wait may not have begun when the first comes.
  int wait_status = 0;
  for (int tries = 0; tries < 400 && waitpid(child, &wait_status, WNOHANG) == 0; ++tries) {
    kill(child, SIGINT);
    pollfd readable{screen[0], POLLIN, 0};
    char buffer[4096];
    if (poll(&readable, 1, 50) > 0 && read(screen[0], buffer, sizeof buffer) <= 0) poll(nullptr, 0, 50);
  }
  close(screen[0]);
  ClosePseudoTerminal(keyboard);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 255);
  ASSERT_TRUE(FileExists("x.p"));
  EXPECT_EQ(ReadFile("x.p"), kImage);
}

}  // namespace

// A closed standard stream must not let a file take its descriptor: the
// screen would be written into the output.
TEST_F(InTempDirectory, ClosedStandardStreamsLeaveTheFilesAlone) {
  const char* closings[] = {"<&-", ">&-", "2>&-", "<&- >&-", "<&- >&- 2>&-"};
  for (Program program : {kQEB, kQOJ}) {
    for (const char* closing : closings) {
      WriteFile(InputName(program), InputFor(program, Input::kLongImage));
      std::filesystem::remove(OutputName(program));
      // A session of its own: the test's terminal, if it has one, is not the program's keyboard.
      std::string command = std::string("setsid -w ") + (program == kQEB ? QEB_PATH : QOJ_PATH) + " " + InputName(program) +
                            " -q -b " + closing + (std::string(closing).find(">&-") == std::string::npos ? " >/dev/null" : "");
      int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status)) << command;
      // The long image's zeros are no program: QEB's check fails them (status 3), QOJ sends them all the same.
      EXPECT_EQ(WEXITSTATUS(status), program == kQEB ? 3 : 0) << command;
      EXPECT_EQ(ReadFile(OutputName(program)), FullOutputFor(program, Input::kLongImage)) << command;
    }
  }
}

namespace {

// A tape that arrives slowly, through a pipe: what the decoder has written
// reaches the screen before it waits for more, so the tape name shows in full
// while the rest of the tape is still to come.
TEST_F(InTempDirectory, ScreenIsSentBeforeTheDecoderWaitsForItsInput) {
  ASSERT_EQ(mkfifo("x.raw", 0600), 0);
  int screen[2];
  pid_t child = StartDecoder("-q", screen);
  int tape = open("x.raw", O_WRONLY);
  ASSERT_GE(tape, 0);
  Bytes name_only = TapeSignal(kDecoderName, {});
  ASSERT_EQ(write(tape, name_only.data(), name_only.size()), static_cast<ssize_t>(name_only.size()));

  // A deadline, not a measure: without the screen sent, the name never shows.
  std::string shown;
  std::string name_shown = "\x1b[9;18HA]";
  pollfd readable{screen[0], POLLIN, 0};
  while (shown.find(name_shown) == std::string::npos && poll(&readable, 1, 20000) > 0) {
    char buffer[4096];
    ssize_t count = read(screen[0], buffer, sizeof buffer);
    if (count <= 0) break;
    shown.append(buffer, count);
  }
  EXPECT_NE(shown.find(name_shown), std::string::npos) << shown;
  close(tape);
  close(screen[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 3);  // a name and no image: the check's "empty"
}

// The coder shows the image's size before it reads a byte: an input that
// cannot tell its size (a pipe, a device) is refused without waiting for it.
TEST_F(InTempDirectory, CoderRefusesAnInputThatIsNotARegularFile) {
  for (const char* kind : {"fifo", "device"}) {
    if (std::string(kind) == "fifo") ASSERT_EQ(mkfifo("x.p", 0600), 0);
    else std::filesystem::create_symlink("/dev/zero", "x.p");

    ProgramEnd run = RunInDirectory(kQOJ, "x.p", {});

    EXPECT_EQ(Occurrences(run.screen, "File Error: 'X.P' could not be opened as the input file."), 1) << kind;
    EXPECT_EQ(run.status, 1) << kind;
    EXPECT_FALSE(FileExists("x.raw")) << kind;
    std::filesystem::remove("x.p");
  }
}

}  // namespace
