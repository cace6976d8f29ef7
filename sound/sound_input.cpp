#include "sound_input.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "loaded_library.h"
#include "resampler.h"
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

// libsndfile, loaded when the first sound file is opened, as libsoxr is:
// with the codecs libsndfile brings, they would add some 1.5 MB to every run,
// a tape signal file's and the coder's among them.
struct SoundFileFunctions {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_readf_float) readf_float;
  decltype(&sf_close) close;
};

// What this module remembers from one file to the next: libsndfile, once
// loaded (or found missing).
struct SoundInputState {
  LoadedLibrary<SoundFileFunctions> sndfile;
};
SoundInputState state;

// null when libsndfile or one of its functions is missing.
const SoundFileFunctions* SoundFileLibrary() {
  return LoadOnce(state.sndfile, "libsndfile.so.1", [](void* library, SoundFileFunctions& found) {
    return FindFunction(library, "sf_open_virtual", &found.open_virtual) &&
           FindFunction(library, "sf_readf_float", &found.readf_float) && FindFunction(library, "sf_close", &found.close);
  });
}

// A sound file read through libsndfile from a descriptor: the frames of a
// sound input.
struct SoundFile {
  int fd;
  bool seekable;
  void (*on_read_about_to_wait)(int fd);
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
};

}  // namespace

// A file that can seek is read, mixed and resampled by a thread of its own,
// a few blocks ahead of the front end, which takes most of the time: the two
// run side by side. The reader touches only the source, the resampler and
// the blocks it has not yet handed over; a pipe, whose reads may wait for
// its writer while the keys are watched, and the sound card are read as
// they are needed, in the run's own thread.
struct ReadAhead {
  struct Block {
    float samples[CleanTapeSignal::kBlock];
    std::size_t count = 0;  // 0 at the recording's end
    int error = 0;          // of a read that failed, the block's last
  };
  static constexpr std::size_t kBlocks = 4;
  std::array<Block, kBlocks> blocks;
  std::size_t first = 0, filled = 0;  // the blocks handed over, not yet taken
  bool stop = false;                  // the input closes
  std::mutex lock;
  std::condition_variable changed;
  std::thread reader;
};

struct SoundInput {
  SoundFrames source;
  ReadAhead* ahead = nullptr;  // for a file that can seek
  Resampler* resampler = nullptr;
  CleanTapeSignal front_end{kSixteenBitStep};  // made anew for the source's quantisation step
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
  auto& file = *static_cast<SoundFile*>(user);
  struct stat status;
  if (!file.seekable) return std::numeric_limits<sf_count_t>::max();
  if (fstat(file.fd, &status) != 0) return -1;
  return status.st_size;
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto& file = *static_cast<SoundFile*>(user);
  if (file.seekable) {
    off_t at = lseek(file.fd, offset, whence);
    if (at >= 0) file.position = at;
    return at;
  }
  // A pipe goes nowhere but where it stands.
  sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? file.position + offset : -1;
  return target == file.position ? target : -1;
}

sf_count_t Read(void* bytes, sf_count_t count, void* user) {
  auto& file = *static_cast<SoundFile*>(user);
  auto* out = static_cast<std::uint8_t*>(bytes);
  sf_count_t done = 0;
  while (done < count && file.position < static_cast<sf_count_t>(file.head_count)) {
    out[done++] = file.head[file.position++];
  }
  while (done < count) {
    if (file.on_read_about_to_wait != nullptr) file.on_read_about_to_wait(file.fd);
    ssize_t got = read(file.fd, out + done, static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) file.error = errno;
    if (got <= 0) break;
    if (file.kept != nullptr) {
      std::size_t room = file.kept_capacity - file.kept_count;
      std::size_t part = std::min(room, static_cast<std::size_t>(got));
      std::memcpy(file.kept + file.kept_count, out + done, part);
      file.kept_count += part;
      file.all_kept &= part == static_cast<std::size_t>(got);
    }
    done += got;
    file.position += got;
  }
  return done;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* user) { return static_cast<SoundFile*>(user)->position; }

// libsndfile copies the table, through a pointer that is not to const.
constexpr SF_VIRTUAL_IO kDescriptorIo{FileLength, Seek, Read, Write, Tell};

long ReadFileFrames(void* state, float* frames, std::size_t count) {
  auto& file = *static_cast<SoundFile*>(state);
  sf_count_t got = SoundFileLibrary()->readf_float(file.sound, frames, static_cast<sf_count_t>(count));
  if (file.error != 0) return -file.error;
  // A file that ends early, whatever its format, is the end of the tape.
  return got < 0 ? 0 : static_cast<long>(got);
}

void CloseSoundFile(void* state) {
  auto* file = static_cast<SoundFile*>(state);
  if (file->sound != nullptr) SoundFileLibrary()->close(file->sound);
  delete file;
}

// Takes the next frames from the source into mono; false with the error
// number set when the read failed.
bool ReadFrames(SoundInput& input, int* error) {
  int channels = input.source.channels;
  std::size_t want = sizeof input.frames / sizeof(float) / static_cast<std::size_t>(channels);
  if (want > kFrames) want = kFrames;
  if (input.source.live) {
    want = std::min(want, static_cast<std::size_t>(std::max(1, input.source.sample_rate / kPipeStepsPerSecond)));
  }
  long got = input.source.read(input.source.state, input.frames, want);
  if (got < 0) {
    *error = static_cast<int>(-got);
    return false;
  }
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
    for (long i = 0; i < got; ++i) {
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
    for (long i = 0; i < got; ++i) input.mono[i] = input.frames[2 * i + (input.difference ? 1 : 0)];
  } else {
    for (long i = 0; i < got; ++i) {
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

// The recording's next samples at the tape signal's rate, up to a block, into
// out: their number in made, 0 at its end; gives 0 or the error number of a
// failed read.
int ResampleNext(SoundInput& input, float* out, std::size_t& made) {
  made = 0;
  while (made == 0 && !input.resampler_ended) {
    if (input.mono_used == input.mono_count && !input.file_ended) {
      int error = 0;
      if (!ReadFrames(input, &error)) return error;
    }
    std::size_t used = 0;
    const float* in = input.file_ended ? nullptr : input.mono + input.mono_used;
    if (!Resample(input.resampler, in, input.mono_count - input.mono_used, &used, out, CleanTapeSignal::kBlock,
                  &made)) {
      return EIO;
    }
    input.mono_used += used;
    if (input.file_ended && made == 0) input.resampler_ended = true;
  }
  return 0;
}

// The reader's thread: blocks handed over as they are made, up to the last
// (the end, or a failed read), or until the input closes.
void ReadAheadOf(SoundInput* input) {
  ReadAhead& ahead = *input->ahead;
  for (;;) {
    std::unique_lock<std::mutex> held(ahead.lock);
    ahead.changed.wait(held, [&ahead] { return ahead.stop || ahead.filled < ReadAhead::kBlocks; });
    if (ahead.stop) return;
    ReadAhead::Block& block = ahead.blocks[(ahead.first + ahead.filled) % ReadAhead::kBlocks];
    held.unlock();  // the block is the reader's until it is counted in filled
    block.error = ResampleNext(*input, block.samples, block.count);
    held.lock();
    ++ahead.filled;
    ahead.changed.notify_all();
    if (block.error != 0 || block.count == 0) return;
  }
}

// The next block, from the reader's thread or made here, into input.resampled.
int NextBlock(SoundInput& input, std::size_t& made) {
  if (input.ahead == nullptr) return ResampleNext(input, input.resampled, made);
  ReadAhead& ahead = *input.ahead;
  std::unique_lock<std::mutex> held(ahead.lock);
  ahead.changed.wait(held, [&ahead] { return ahead.filled > 0; });
  ReadAhead::Block& block = ahead.blocks[ahead.first];
  held.unlock();  // the block is this thread's until it is given back
  made = block.count;
  const int error = block.error;
  std::copy(block.samples, block.samples + made, input.resampled);
  if (error != 0 || made == 0) return error;  // the last: the reader has ended, and nothing is given back
  held.lock();
  ahead.first = (ahead.first + 1) % ReadAhead::kBlocks;
  --ahead.filled;
  ahead.changed.notify_all();
  return 0;
}

// Makes the next tape signal samples ready; gives 0 or the error number of a failed read.
int MakeReady(SoundInput& input) {
  input.ready_count = input.ready_used = 0;
  while (input.ready_count == 0 && !input.finished) {
    std::size_t made = 0;
    if (int error = NextBlock(input, made)) return error;
    if (made == 0) {
      input.ready_count = input.front_end.Finish(input.ready);
      input.finished = true;
      break;
    }
    input.ready_count = input.front_end.Push(input.resampled, made, input.ready);
  }
  return 0;
}

// The reader's thread started, every signal blocked in it, so that the
// run's own handlers run where they always have.
void StartReadAhead(SoundInput* input) {
  input->ahead = new (std::nothrow) ReadAhead;
  if (input->ahead == nullptr) return;  // read as it is needed
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    input->ahead->reader = std::thread(ReadAheadOf, input);
  } catch (const std::system_error&) {
    delete input->ahead;
    input->ahead = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
                            void (*on_read_about_to_wait)(int fd)) {
  const SoundFileFunctions* sndfile = SoundFileLibrary();
  if (sndfile == nullptr || !ResamplerLoads()) return {nullptr, false, 0};
  auto* file = new (std::nothrow) SoundFile;
  if (file == nullptr) return {nullptr, false, 0};
  file->fd = fd;
  file->seekable = consumed == 0;
  file->on_read_about_to_wait = on_read_about_to_wait;
  file->head_count = std::min(consumed, kSoundHeadBytes);
  std::memcpy(file->head, kept, file->head_count);
  file->position = 0;
  if (!file->seekable) {
    file->kept = kept;
    file->kept_count = consumed;
    file->kept_capacity = capacity;
  }
  file->sound = sndfile->open_virtual(const_cast<SF_VIRTUAL_IO*>(&kDescriptorIo), SFM_READ, &file->info, file);
  SoundOpening opening{nullptr, false, file->kept_count};
  file->kept = nullptr;  // from here on the bytes go to the reader alone
  if (file->sound == nullptr) {
    opening.tape_signal = file->error == 0 && file->all_kept && (!file->seekable || lseek(fd, 0, SEEK_SET) == 0);
    CloseSoundFile(file);
    return opening;
  }
  const bool read_ahead = file->seekable && on_read_about_to_wait == nullptr;
  opening.input = OpenSoundFrames({ReadFileFrames, CloseSoundFile, file, file->info.channels, file->info.samplerate,
                                   QuantisationStep(file->info.format), !file->seekable});
  if (opening.input != nullptr && read_ahead) StartReadAhead(opening.input);
  return opening;
}

SoundInput* OpenSoundFrames(const SoundFrames& frames) {
  SoundInput* input = nullptr;
  if (frames.channels >= 1 && frames.sample_rate >= kLowestSampleRate) input = new (std::nothrow) SoundInput;
  if (input != nullptr) {
    input->source = frames;
    input->resampler = CreateResampler(frames.sample_rate, kSampleRate);
    input->front_end = CleanTapeSignal(frames.step);
  }
  if (input == nullptr || input->resampler == nullptr) {
    frames.close(frames.state);
    delete input;
    return nullptr;
  }
  return input;
}

ssize_t ReadSoundSamples(SoundInput* input, std::uint8_t* samples, std::size_t count) {
  if (input->source.live) count = std::min(count, std::size_t{kSampleRate} / kPipeStepsPerSecond);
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

void TakeSoundDoubts(SoundInput* input, std::vector<BitAlternative>& into) {
  input->front_end.TakeAlternatives(into);
}

void CloseSoundInput(SoundInput* input) {
  if (input->ahead != nullptr) {
    {
      std::lock_guard<std::mutex> held(input->ahead->lock);
      input->ahead->stop = true;
    }
    input->ahead->changed.notify_all();
    input->ahead->reader.join();
    delete input->ahead;
  }
  DeleteResampler(input->resampler);
  input->source.close(input->source.state);
  delete input;
}
