#include "sound_input.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "sound_front_end.h"
#include "tape_format.h"

namespace {

// The first bytes of the files libsndfile reads: WAV (and its big-endian,
// 64-bit and Sony Wave64 kinds), AIFF, FLAC, Ogg, Sun/NeXT, CAF, MP3 with a
// tag (one without is known by its first frame).
constexpr const char* kSoundMagics[] = {
    "RIFF", "RIFX", "RF64", "FORM", "fLaC", "OggS", ".snd", "caff", "riff", "ID3",
};

constexpr std::size_t kFrames = 1024;  // frames read from the file at a time

// From a pipe, a live recording: samples are handed over, and frames read,
// 50 ms of sound at a time, so that its bytes show as they are decoded. A
// file that can seek is read in the decoder's large refills.
constexpr int kPipeStepsPerSecond = 20;

// libsndfile and libsoxr, loaded when the first sound file is opened: with
// the codecs libsndfile brings, they would add some 1.5 MB to every run, a
// tape signal file's and the coder's among them.
struct SoundLibraries {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_readf_float) readf_float;
  decltype(&sf_close) close;
  decltype(&soxr_create) create_resampler;
  decltype(&soxr_process) resample;
  decltype(&soxr_delete) delete_resampler;
};

// What this module remembers from one file to the next: the libraries, once
// loaded (or found missing).
struct SoundInputState {
  bool tried = false;
  bool loaded = false;
  SoundLibraries libraries{};
};
SoundInputState state;

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  *function = library == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// null when a library or one of its functions is missing.
const SoundLibraries* Libraries() {
  if (!state.tried) {
    state.tried = true;
    // The names of the versions the headers describe.
    void* sndfile = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    void* soxr = dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
    SoundLibraries& found = state.libraries;
    state.loaded = Find(sndfile, "sf_open_virtual", &found.open_virtual) &&
                   Find(sndfile, "sf_readf_float", &found.readf_float) && Find(sndfile, "sf_close", &found.close) &&
                   Find(soxr, "soxr_create", &found.create_resampler) && Find(soxr, "soxr_process", &found.resample) &&
                   Find(soxr, "soxr_delete", &found.delete_resampler);
  }
  return state.loaded ? &state.libraries : nullptr;
}

}  // namespace

struct SoundInput {
  int fd;
  bool seekable;
  void (*before_read)(int fd);
  std::uint8_t head[kSoundHeadBytes];
  std::size_t head_count;  // bytes of the start already taken from a pipe
  sf_count_t position;     // of the next byte libsndfile reads
  int error = 0;           // the error number of a read of the descriptor that failed
  // While a pipe's file is opened: where the bytes read from it are kept.
  std::uint8_t* kept = nullptr;
  std::size_t kept_count = 0, kept_capacity = 0;
  bool all_kept = true;
  SNDFILE* sound = nullptr;
  SF_INFO info{};
  soxr_t resampler = nullptr;
  CleanTapeSignal front_end{kSixteenBitStep};  // made anew for the file's quantisation step once it is open
  float frames[kFrames * 8];  // interleaved; fewer frames a read above 8 channels
  float mono[kFrames];
  std::size_t mono_count = 0, mono_used = 0;
  bool difference = false;  // of two channels, their difference is the mix
  bool file_ended = false, resampler_ended = false, finished = false;
  float resampled[CleanTapeSignal::kBlock];
  std::uint8_t ready[CleanTapeSignal::kBlock + CleanTapeSignal::kDelay];
  std::size_t ready_count = 0, ready_used = 0;
};

namespace {

sf_count_t FileLength(void* user) {
  auto& input = *static_cast<SoundInput*>(user);
  struct stat status;
  if (!input.seekable) return std::numeric_limits<sf_count_t>::max();
  if (fstat(input.fd, &status) != 0) return -1;
  return status.st_size;
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto& input = *static_cast<SoundInput*>(user);
  if (input.seekable) {
    off_t at = lseek(input.fd, offset, whence);
    if (at >= 0) input.position = at;
    return at;
  }
  // A pipe goes nowhere but where it stands.
  sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? input.position + offset : -1;
  return target == input.position ? target : -1;
}

sf_count_t Read(void* bytes, sf_count_t count, void* user) {
  auto& input = *static_cast<SoundInput*>(user);
  auto* out = static_cast<std::uint8_t*>(bytes);
  sf_count_t done = 0;
  while (done < count && input.position < static_cast<sf_count_t>(input.head_count)) {
    out[done++] = input.head[input.position++];
  }
  while (done < count) {
    if (input.before_read != nullptr) input.before_read(input.fd);
    ssize_t got = read(input.fd, out + done, static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) input.error = errno;
    if (got <= 0) break;
    if (input.kept != nullptr) {
      std::size_t room = input.kept_capacity - input.kept_count;
      std::size_t part = std::min(room, static_cast<std::size_t>(got));
      std::memcpy(input.kept + input.kept_count, out + done, part);
      input.kept_count += part;
      input.all_kept &= part == static_cast<std::size_t>(got);
    }
    done += got;
    input.position += got;
  }
  return done;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* user) { return static_cast<SoundInput*>(user)->position; }

// libsndfile copies the table, through a pointer that is not to const.
constexpr SF_VIRTUAL_IO kDescriptorIo{FileLength, Seek, Read, Write, Tell};

// Takes the next frames from the file into mono; false with the error number
// set when the read failed.
bool ReadFrames(SoundInput& input, int* error) {
  int channels = input.info.channels;
  sf_count_t want = static_cast<sf_count_t>(sizeof input.frames / sizeof(float)) / channels;
  if (want > static_cast<sf_count_t>(kFrames)) want = kFrames;
  if (!input.seekable) want = std::min<sf_count_t>(want, std::max(1, input.info.samplerate / kPipeStepsPerSecond));
  sf_count_t got = Libraries()->readf_float(input.sound, input.frames, want);
  if (input.error != 0) {
    *error = input.error;
    return false;
  }
  // A file that ends early, whatever its format, is the end of the tape.
  if (got < 0) got = 0;
  // Held at full scale: a sample past it, infinite or not a number, as a
  // float file can hold, makes one click, which the front end bridges, and
  // leaves the resampler's state finite.
  auto held = [](float sample) {
    sample = sample < 1.0f ? sample : 1.0f;
    return sample > -1.0f ? sample : -1.0f;
  };
  if (channels == 2) {
    // Two channels in opposite phase (a miswired cable) mix to silence: their
    // difference carries the signal. The mix is whichever of the sum and the
    // difference spans more, kept until the other spans twice as much; with
    // one channel silent, both are that channel.
    float sum_low = 1, sum_high = -1, difference_low = 1, difference_high = -1;
    for (sf_count_t i = 0; i < got; ++i) {
      float left = held(input.frames[2 * i]), right = held(input.frames[2 * i + 1]);
      float sum = (left + right) / 2, difference = (left - right) / 2;
      input.frames[2 * i] = sum;
      input.frames[2 * i + 1] = difference;
      sum_low = std::min(sum_low, sum);
      sum_high = std::max(sum_high, sum);
      difference_low = std::min(difference_low, difference);
      difference_high = std::max(difference_high, difference);
    }
    float sum_span = std::max(sum_high - sum_low, 0.0f);
    float difference_span = std::max(difference_high - difference_low, 0.0f);
    if (input.difference ? sum_span > 2 * difference_span : difference_span > 2 * sum_span) {
      input.difference = !input.difference;
    }
    for (sf_count_t i = 0; i < got; ++i) input.mono[i] = input.frames[2 * i + (input.difference ? 1 : 0)];
  } else {
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += held(input.frames[i * channels + c]);
      input.mono[i] = sum / static_cast<float>(channels);
    }
  }
  input.mono_count = static_cast<std::size_t>(got);
  input.mono_used = 0;
  input.file_ended = got == 0;
  return true;
}

// Makes the next tape signal samples ready; gives 0 or the error number of a failed read.
int MakeReady(SoundInput& input) {
  input.ready_count = input.ready_used = 0;
  while (input.ready_count == 0 && !input.finished) {
    if (input.resampler_ended) {
      input.ready_count = input.front_end.Finish(input.ready);
      input.finished = true;
      break;
    }
    if (input.mono_used == input.mono_count && !input.file_ended) {
      int error = 0;
      if (!ReadFrames(input, &error)) return error;
    }
    std::size_t used = 0, made = 0;
    const float* in = input.file_ended ? nullptr : input.mono + input.mono_used;
    if (Libraries()->resample(input.resampler, in, input.mono_count - input.mono_used, &used, input.resampled,
                     CleanTapeSignal::kBlock, &made) != nullptr) {
      return EIO;
    }
    input.mono_used += used;
    if (input.file_ended && made == 0) input.resampler_ended = true;
    input.ready_count = input.front_end.Push(input.resampled, made, input.ready);
  }
  return 0;
}

// The quantisation step of the file's samples: libsndfile gives every
// format's samples on one scale, full scale 1.
float QuantisationStep(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
      return kEightBitStep;
    default:
      return kSixteenBitStep;
  }
}

}  // namespace

// An MP3 without a tag starts with its first frame's header: eleven bits of
// sync, then a version, a layer, a bit rate and a sample rate that are not
// the reserved or invalid codes.
bool IsMpegFrameHeader(const std::uint8_t* head, std::size_t count) {
  if (count < 3 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
  const int version = head[1] >> 3 & 3, layer = head[1] >> 1 & 3, bit_rate = head[2] >> 4, rate = head[2] >> 2 & 3;
  return version != 1 && layer != 0 && bit_rate != 15 && rate != 3;
}

bool LooksLikeSoundFile(const std::uint8_t* head, std::size_t count) {
  for (const char* magic : kSoundMagics) {
    std::size_t length = std::strlen(magic);
    if (count >= length && std::memcmp(head, magic, length) == 0) return true;
  }
  return IsMpegFrameHeader(head, count);
}

// The telephone's rate: below it a recording cannot carry the tape's pulses,
// and a few bytes that claim a rate of a few hertz would become hours of tape.
constexpr int kLowestSampleRate = 8000;

SoundOpening OpenSoundInput(int fd, std::uint8_t* kept, std::size_t consumed, std::size_t capacity,
                            void (*before_read)(int fd)) {
  const SoundLibraries* libraries = Libraries();
  if (libraries == nullptr) return {nullptr, false, 0};
  auto* input = new (std::nothrow) SoundInput;
  if (input == nullptr) return {nullptr, false, 0};
  input->fd = fd;
  input->seekable = consumed == 0;
  input->before_read = before_read;
  input->head_count = std::min(consumed, kSoundHeadBytes);
  std::memcpy(input->head, kept, input->head_count);
  input->position = 0;
  if (!input->seekable) {
    input->kept = kept;
    input->kept_count = consumed;
    input->kept_capacity = capacity;
  }
  input->sound = libraries->open_virtual(const_cast<SF_VIRTUAL_IO*>(&kDescriptorIo), SFM_READ, &input->info, input);
  SoundOpening opening{nullptr, false, input->kept_count};
  input->kept = nullptr;  // from here on the bytes go to the reader alone
  if (input->sound == nullptr) {
    opening.tape_signal = input->error == 0 && input->all_kept &&
                          (!input->seekable || lseek(fd, 0, SEEK_SET) == 0);
    CloseSoundInput(input);
    return opening;
  }
  soxr_error_t error = nullptr;
  if (input->info.channels >= 1 && input->info.samplerate >= kLowestSampleRate) {
    // libsoxr's defaults: 32-bit floats in and out, its high quality (SOXR_HQ), one thread.
    input->resampler = libraries->create_resampler(input->info.samplerate, kSampleRate, 1, &error, nullptr, nullptr, nullptr);
  }
  if (input->resampler == nullptr || error != nullptr) {
    CloseSoundInput(input);
    return opening;
  }
  input->front_end = CleanTapeSignal(QuantisationStep(input->info.format));
  opening.input = input;
  return opening;
}

ssize_t ReadSoundSamples(SoundInput* input, std::uint8_t* samples, std::size_t count) {
  if (!input->seekable) count = std::min(count, std::size_t{kSampleRate} / kPipeStepsPerSecond);
  std::size_t written = 0;
  while (written < count) {
    if (input->ready_used == input->ready_count) {
      if (input->finished) break;
      if (int error = MakeReady(*input)) return -error;
      continue;
    }
    std::size_t part = std::min(count - written, input->ready_count - input->ready_used);
    std::memcpy(samples + written, input->ready + input->ready_used, part);
    input->ready_used += part;
    written += part;
  }
  return static_cast<ssize_t>(written);
}

void CloseSoundInput(SoundInput* input) {
  if (input->resampler != nullptr) Libraries()->delete_resampler(input->resampler);
  if (input->sound != nullptr) Libraries()->close(input->sound);
  delete input;
}
