#include "sound_output.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "loaded_library.h"
#include "tape_format.h"

namespace {

constexpr int kOutputRate = 2 * kSampleRate;  // 44.1 kHz, what every player and phone plays
static_assert(kOutputRate == 44100);
constexpr int kLevelScale = 256;              // an 8-bit step to a 16-bit one

// The names people give the files of formats that libsndfile names otherwise.
struct ExtensionAlias {
  std::string_view given, libsndfile;
};
constexpr ExtensionAlias kAliases[] = {{".ogg", ".oga"}, {".mp3", ".m1a"}};

// libsndfile, loaded when a sound file is first asked for, as for input: a
// tape signal's run never loads it.
struct SoundLibrary {
  decltype(&sf_command) command;
  decltype(&sf_format_check) format_check;
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_write_short) write_short;
  decltype(&sf_close) close;
};

// What this module remembers: the library, once loaded (or found missing),
// and the last extension asked for with the format it names (0 for none).
struct SoundOutputState {
  LoadedLibrary<SoundLibrary> sndfile;
  std::string extension;
  int format = 0;
};
SoundOutputState state;

const SoundLibrary* Library() {
  return LoadOnce(state.sndfile, "libsndfile.so.1", [](void* handle, SoundLibrary& found) {
    return FindFunction(handle, "sf_command", &found.command) &&
           FindFunction(handle, "sf_format_check", &found.format_check) &&
           FindFunction(handle, "sf_open_virtual", &found.open_virtual) &&
           FindFunction(handle, "sf_write_short", &found.write_short) && FindFunction(handle, "sf_close", &found.close);
  });
}

// A file written to nowhere, to learn whether libsndfile writes a format.
struct TrialFile {
  sf_count_t position = 0, length = 0;
};

sf_count_t TrialLength(void* user) { return static_cast<TrialFile*>(user)->length; }
sf_count_t TrialSeek(sf_count_t offset, int whence, void* user) {
  auto& trial = *static_cast<TrialFile*>(user);
  trial.position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? trial.position + offset : trial.length + offset;
  return trial.position;
}
sf_count_t ReadNothing(void*, sf_count_t, void*) { return 0; }
sf_count_t TrialWrite(const void*, sf_count_t count, void* user) {
  auto& trial = *static_cast<TrialFile*>(user);
  trial.position += count;
  trial.length = std::max(trial.length, trial.position);
  return count;
}
sf_count_t TrialTell(void* user) { return static_cast<TrialFile*>(user)->position; }
constexpr SF_VIRTUAL_IO kTrialIo{TrialLength, TrialSeek, ReadNothing, TrialWrite, TrialTell};

SF_INFO MonoAt44kHz(int format) { return {.frames = 0, .samplerate = kOutputRate, .channels = 1, .format = format, .sections = 0, .seekable = 0}; }

bool Writes(const SoundLibrary& library, int format) {
  SF_INFO info = MonoAt44kHz(format);
  if (!library.format_check(&info)) return false;
  TrialFile trial;
  SNDFILE* sound = library.open_virtual(const_cast<SF_VIRTUAL_IO*>(&kTrialIo), SFM_WRITE, &info, &trial);
  if (sound == nullptr) return false;
  library.close(sound);
  return true;
}

// The format libsndfile writes for an extension, from its own list of
// formats: 16-bit PCM, or the first kind of sample it writes; 0 for none.
int FormatFor(const SoundLibrary& library, std::string_view extension) {
  for (const ExtensionAlias& alias : kAliases) {
    if (extension == alias.given) extension = alias.libsndfile;
  }
  int majors = 0, subtypes = 0;
  library.command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  library.command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  for (int i = 0; i < majors; ++i) {
    SF_FORMAT_INFO major{.format = i, .name = nullptr, .extension = nullptr};
    if (library.command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) != 0 || major.extension == nullptr ||
        extension != "." + std::string(major.extension)) {
      continue;
    }
    if (Writes(library, major.format | SF_FORMAT_PCM_16)) return major.format | SF_FORMAT_PCM_16;
    for (int j = 0; j < subtypes; ++j) {
      SF_FORMAT_INFO subtype{.format = j, .name = nullptr, .extension = nullptr};
      library.command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
      if (Writes(library, major.format | subtype.format)) return major.format | subtype.format;
    }
    return 0;  // the first format of that extension is the one it names
  }
  return 0;
}

int KnownFormat(std::string_view extension) {
  const SoundLibrary* library = Library();
  if (library == nullptr) return 0;
  if (extension != state.extension || state.format == 0) {
    state.extension = extension;
    state.format = FormatFor(*library, extension);
  }
  return state.format;
}

// The sink: the file, libsndfile's writer on its descriptor, and the
// samples made from a piece of the buffer.
struct SoundOutput {
  ByteFile* file = nullptr;
  SNDFILE* sound = nullptr;
  int error = 0;         // of a write or a seek of the descriptor that failed
  bool discard = false;  // closing unfinished: nothing more reaches the file
  bool update_header = false;  // a regular file, whose header can be rewritten
  sf_count_t position = 0, end = 0;  // where libsndfile writes, and the furthest it has
  bool away = false;  // a pipe's writer gone back from its end: writes dropped
  std::size_t channels = 1;
  static constexpr std::size_t kPiece = 4096;
  short samples[2 * kPiece];
};

sf_count_t OutputLength(void* user) {
  auto& output = *static_cast<SoundOutput*>(user);
  struct stat status;
  if (fstat(output.file->fd, &status) != 0) {
    output.error = errno;
    return -1;
  }
  return status.st_size;
}

// A pipe or a device cannot go back: a seek there (to rewrite the header)
// leaves the header as first written, and what libsndfile writes until it
// comes back to the end is dropped.
sf_count_t OutputSeek(sf_count_t offset, int whence, void* user) {
  auto& output = *static_cast<SoundOutput*>(user);
  sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? output.position + offset : -1;
  if (output.discard || (!output.file->regular && target >= 0)) {
    output.away = target != output.end;
    if (target >= 0) output.position = target;
    return target;
  }
  std::int64_t at = SeekDescriptor(*output.file, offset, whence);
  if (at < 0) {
    output.error = static_cast<int>(-at);
    return -1;
  }
  output.position = at;
  return at;
}

sf_count_t OutputWrite(const void* bytes, sf_count_t count, void* user) {
  auto& output = *static_cast<SoundOutput*>(user);
  if (output.discard || output.away) {
    output.position += count;
    return count;
  }
  if (output.error != 0) return 0;
  output.error = WriteToDescriptor(*output.file, static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count));
  if (output.error != 0) return 0;
  output.position += count;
  output.end = std::max(output.end, output.position);
  return count;
}

sf_count_t OutputTell(void* user) { return OutputSeek(0, SEEK_CUR, user); }

constexpr SF_VIRTUAL_IO kOutputIo{OutputLength, OutputSeek, ReadNothing, OutputWrite, OutputTell};

int Failure(const SoundOutput& output) { return output.error != 0 ? output.error : EIO; }

// The samples, then the header that counts them: a file cut off in between
// holds more than its header says, never less.
int WriteSamples(SoundOutput& output, const short* samples, sf_count_t count) {
  const SoundLibrary& library = *Library();
  if (library.write_short(output.sound, samples, count) != count || output.error != 0) return Failure(output);
  if (output.update_header) library.command(output.sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return output.error;
}

int WriteSound(void* user, const std::uint8_t* bytes, std::size_t count) {
  auto& output = *static_cast<SoundOutput*>(user);
  while (count > 0) {
    std::size_t piece = std::min(count, SoundOutput::kPiece);
    for (std::size_t i = 0; i < piece; ++i) {
      short level = static_cast<short>((bytes[i] - kSilenceLevel) * kLevelScale);
      output.samples[2 * i] = output.samples[2 * i + 1] = level;
    }
    if (int error = WriteSamples(output, output.samples, static_cast<sf_count_t>(2 * piece))) return error;
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// A recording's bytes are its 16-bit samples as they lie in memory, whole
// frames in each write (its pieces are sent one at a time).
int WriteRecording(void* user, const std::uint8_t* bytes, std::size_t count) {
  auto& output = *static_cast<SoundOutput*>(user);
  const std::size_t most = std::size(output.samples) / output.channels * output.channels * sizeof(short);
  while (count > 0) {
    std::size_t part = std::min(count, most);
    std::memcpy(output.samples, bytes, part);
    if (int error = WriteSamples(output, output.samples, static_cast<sf_count_t>(part / sizeof(short)))) return error;
    bytes += part;
    count -= part;
  }
  return 0;
}

int CloseSound(void* user, bool finish) {
  auto* output = static_cast<SoundOutput*>(user);
  output->discard = !finish;
  // After a failed write (the way out of its run-time error) the header is
  // still rewritten, to count the samples that are in the file.
  int failed = output->error;
  output->error = 0;
  int closed = Library()->close(output->sound);
  int error = failed != 0 ? failed : output->error != 0 ? output->error : closed != 0 ? EIO : 0;
  delete output;
  return finish ? error : 0;
}

// A stream of compressed frames (FLAC, Ogg, MPEG) carries no sizes ahead of
// its samples: each frame plays as it stands, and libsndfile's rewrite of a
// header there would spoil the stream.
bool HasSizesInHeader(int format) {
  int major = format & SF_FORMAT_TYPEMASK;
  return major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG;
}

}  // namespace

bool WritesSoundFormat(std::string_view extension) { return KnownFormat(extension) != 0; }

namespace {

// The output's sink from now on: a sound file of that format and shape,
// its header written at once.
void StartSink(ByteFile& file, SF_INFO info, int (*write)(void*, const std::uint8_t*, std::size_t), Place place) {
  auto* output = new SoundOutput;
  output->file = &file;
  output->channels = static_cast<std::size_t>(info.channels);
  output->update_header = file.regular && HasSizesInHeader(info.format);
  output->sound = Library()->open_virtual(const_cast<SF_VIRTUAL_IO*>(&kOutputIo), SFM_WRITE, &info, output);
  if (output->sound == nullptr) {
    int error = Failure(*output);
    delete output;
    FileFailed(error, place);
  }
  // A lossy format at its best quality: the pulses blur least.
  if (!HasSizesInHeader(info.format) && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
    double best = 0.0;
    Library()->command(output->sound, SFC_SET_COMPRESSION_LEVEL, &best, sizeof best);
  }
  SetSink(file, {write, CloseSound, output});
}

}  // namespace

void StartSoundOutput(ByteFile& file, std::string_view extension, Place place) {
  StartSink(file, MonoAt44kHz(KnownFormat(extension)), WriteSound, place);
}

void StartRecordingOutput(ByteFile& file, std::string_view extension, int channels, int rate, Place place) {
  SF_INFO info = MonoAt44kHz(KnownFormat(extension));
  info.channels = channels;
  info.samplerate = rate;
  StartSink(file, info, WriteRecording, place);
}
