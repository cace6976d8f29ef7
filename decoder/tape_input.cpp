#include "tape_input.h"

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "program_run.h"
#include "sound_card.h"
#include "sound_input.h"
#include "sound_output.h"
#include "t81.h"
#include "tape_file.h"
#include "tzx.h"

namespace {

constexpr Place kStartRecording{0x0002, 0x0060};
constexpr Place kWriteRecording{0x0002, 0x0061};

// What the opener of the sound card's recording keeps: the file it goes to,
// whether its header is written, and the last piece's level.
struct Recording {
  ByteFile file;
  bool started = false;
  SoundLevel level = SoundLevel::kTooQuiet;
};
Recording recording;

// Each piece goes to the recording before it is decoded, sent at once, so
// that the file holds every sound decoded; its header with the first, when
// the device's rate and channels are known.
void RecordPiece(void*, const CapturedPiece& piece) {
  if (!recording.started) {
    StartRecordingOutput(recording.file, ExtensionOf(run.inputs[0]), piece.channels, static_cast<int>(piece.rate),
                         kStartRecording);
    recording.started = true;
  }
  WriteBytes(recording.file, reinterpret_cast<const std::uint8_t*>(piece.samples),
             piece.frames * static_cast<std::size_t>(piece.channels) * sizeof(std::int16_t), kWriteRecording);
  SendOutput(recording.file);
  recording.level = LevelOfPeak(piece.peak);
}

ssize_t ReadSound(void* input, std::uint8_t* samples, std::size_t count) {
  return ReadSoundSamples(static_cast<SoundInput*>(input), samples, count);
}

void CloseSound(void* input) { CloseSoundInput(static_cast<SoundInput*>(input)); }

// The source of a tape file: the signal it plays, freed as the file closes.
// A tape the player ends early (past its longest) is no end of the tape,
// which would lose the programs after it without a word: it is a read that
// fails, as a file too large to read.
template <typename Signal, std::size_t (*Play)(Signal&, std::span<std::uint8_t>)>
ssize_t ReadTapeFile(void* state, std::uint8_t* samples, std::size_t count) {
  Signal& signal = *static_cast<Signal*>(state);
  const std::size_t played = Play(signal, {samples, count});
  return played == 0 && !signal.error.empty() ? -EFBIG : static_cast<ssize_t>(played);
}

template <typename Signal>
void CloseTapeFile(void* signal) {
  delete static_cast<Signal*>(signal);
}

// The file's source becomes the signal its tape plays; false when the file
// cannot be read or the reader refuses it.
template <typename Signal, std::string (*Start)(Signal&, std::vector<std::uint8_t>),
          std::size_t (*Play)(Signal&, std::span<std::uint8_t>)>
bool PlayTapeFile(ByteFile& file) {
  std::vector<std::uint8_t> bytes;
  auto* signal = ReadWholeInput(file, bytes, kMaxTapeFileBytes) ? new Signal : nullptr;
  if (signal == nullptr || !Start(*signal, std::move(bytes)).empty()) {
    delete signal;
    DropInput(file);
    return false;
  }
  SetSource(file, {ReadTapeFile<Signal, Play>, CloseTapeFile<Signal>, signal});
  return true;
}

std::string StartT81(T81Signal& signal, std::vector<std::uint8_t> file) { return StartT81Signal(signal, file); }

}  // namespace

bool OpenTapeInput(ByteFile& file, const char* path) {
  if (!OpenInput(file, path, false)) return false;
  static_assert(kSoundHeadBytes >= kTapeMagicBytes);
  std::uint8_t head[kSoundHeadBytes];
  const std::size_t head_count = PeekInput(file, head, kSoundHeadBytes);
  switch (TapeFileKindOf({head, head_count})) {
    case TapeFileKind::kTzx:
      return PlayTapeFile<TzxSignal, StartTzxSignal, ReadTzxSignal>(file);
    case TapeFileKind::kT81:
      return PlayTapeFile<T81Signal, StartT81, ReadT81Signal>(file);
    case TapeFileKind::kNone:
      break;
  }
  if (!LooksLikeSoundFile(head, head_count)) return true;
  // From a pipe, the head is in hand already, and every byte libsndfile
  // takes is kept after it, so that none is lost when it cannot read the file.
  BufferedBytes taken = BytesInHand(file);
  std::vector<std::uint8_t> kept(taken.bytes, taken.bytes + taken.count);
  kept.resize(ByteFile::kBufferSize);
  SoundOpening opening =
      OpenSoundInput(file.fd, kept.data(), taken.count, kept.size(), file.may_wait ? WaitToRead : nullptr);
  if (opening.input != nullptr) {
    SetSource(file, {ReadSound, CloseSound, opening.input});
  } else if (opening.tape_signal) {
    PutBack(file, kept.data() + taken.count, opening.kept - taken.count);
  } else {
    DropInput(file);
    return false;
  }
  return true;
}

bool IsTapeSignal(const ByteFile& file) {
  const auto read = file.source.read;
  return read != ReadSound && read != ReadTapeFile<TzxSignal, ReadTzxSignal> &&
         read != ReadTapeFile<T81Signal, ReadT81Signal>;
}

bool OpenRecordingInput(ByteFile& file, const char* device) {
  const char* message = nullptr;
  recording.started = false;
  recording.level = SoundLevel::kTooQuiet;
  SoundInput* input = OpenSoundCardInput(device, RecordPiece, nullptr, &message);
  if (input == nullptr) return false;
  if (OpenDeviceInput(file, {ReadSound, CloseSound, input})) return true;
  CloseSoundInput(input);
  return false;
}

void TakeInputDoubts(const ByteFile& file, std::vector<BitAlternative>& into) {
  if (file.source.read == ReadSound) TakeSoundDoubts(static_cast<SoundInput*>(file.source.state), into);
}

ByteFile& RecordingFile() { return recording.file; }

SoundLevel RecordingLevel() { return recording.level; }
