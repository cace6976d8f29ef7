#include "sound_card.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "loaded_library.h"
#include "resampler.h"
#include "sound_front_end.h"

namespace {

// libasound, loaded when the first device is opened: some 1 MB, with the
// configuration it reads, that no other run needs.
struct AsoundFunctions {
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_nonblock) nonblock;
  decltype(&snd_pcm_close) close;
  decltype(&snd_pcm_hw_params_malloc) params_malloc;
  decltype(&snd_pcm_hw_params_free) params_free;
  decltype(&snd_pcm_hw_params_any) params_any;
  decltype(&snd_pcm_hw_params_set_access) set_access;
  decltype(&snd_pcm_hw_params_set_format) set_format;
  decltype(&snd_pcm_hw_params_set_channels_near) set_channels_near;
  decltype(&snd_pcm_hw_params_set_rate_resample) set_rate_resample;
  decltype(&snd_pcm_hw_params_set_rate_near) set_rate_near;
  decltype(&snd_pcm_hw_params_set_buffer_time_near) set_buffer_time_near;
  decltype(&snd_pcm_hw_params_set_period_time_near) set_period_time_near;
  decltype(&snd_pcm_hw_params) params;
  decltype(&snd_pcm_writei) writei;
  decltype(&snd_pcm_readi) readi;
  decltype(&snd_pcm_recover) recover;
  decltype(&snd_pcm_drop) drop;
  decltype(&snd_pcm_drain) drain;
  decltype(&snd_strerror) strerror;
  decltype(&snd_lib_error_set_handler) set_error_handler;
};

// What this module remembers: libasound, once loaded (or found missing).
struct SoundCardState {
  LoadedLibrary<AsoundFunctions> asound;
};
SoundCardState state;

// libasound writes its complaints to standard error, across the run screen;
// what went wrong reaches the caller as an error number instead.
void Silent(const char*, int, const char*, int, const char*, ...) {}

const AsoundFunctions* Asound() {
  return LoadOnce(state.asound, "libasound.so.2", [](void* library, AsoundFunctions& found) {
    bool all =
        FindFunction(library, "snd_pcm_open", &found.open) && FindFunction(library, "snd_pcm_nonblock", &found.nonblock) &&
        FindFunction(library, "snd_pcm_close", &found.close) &&
        FindFunction(library, "snd_pcm_hw_params_malloc", &found.params_malloc) &&
        FindFunction(library, "snd_pcm_hw_params_free", &found.params_free) &&
        FindFunction(library, "snd_pcm_hw_params_any", &found.params_any) &&
        FindFunction(library, "snd_pcm_hw_params_set_access", &found.set_access) &&
        FindFunction(library, "snd_pcm_hw_params_set_format", &found.set_format) &&
        FindFunction(library, "snd_pcm_hw_params_set_channels_near", &found.set_channels_near) &&
        FindFunction(library, "snd_pcm_hw_params_set_rate_resample", &found.set_rate_resample) &&
        FindFunction(library, "snd_pcm_hw_params_set_rate_near", &found.set_rate_near) &&
        FindFunction(library, "snd_pcm_hw_params_set_buffer_time_near", &found.set_buffer_time_near) &&
        FindFunction(library, "snd_pcm_hw_params_set_period_time_near", &found.set_period_time_near) &&
        FindFunction(library, "snd_pcm_hw_params", &found.params) && FindFunction(library, "snd_pcm_writei", &found.writei) &&
        FindFunction(library, "snd_pcm_readi", &found.readi) && FindFunction(library, "snd_pcm_recover", &found.recover) &&
        FindFunction(library, "snd_pcm_drop", &found.drop) && FindFunction(library, "snd_pcm_drain", &found.drain) &&
        FindFunction(library, "snd_strerror", &found.strerror) &&
        FindFunction(library, "snd_lib_error_set_handler", &found.set_error_handler);
    if (all) found.set_error_handler(Silent);
    return all;
  });
}

// How a device is opened each way: the rate asked for (what it gives near it
// is taken), and how much sound its buffer holds. Playback asks for 48000,
// the rate of most cards' converters and of ALSA's mixer, and holds 100 ms,
// so that a stop silences it at once; capture asks for the CD's rate and holds
// a second, so that a slow screen update loses no sound, read 50 ms at a time.
struct DeviceSetup {
  snd_pcm_stream_t stream;
  unsigned rate;
  unsigned buffer_us;
  unsigned period_us;
};
constexpr unsigned kPiecesPerSecond = 20;
constexpr DeviceSetup kPlayback{SND_PCM_STREAM_PLAYBACK, 48000, 100000, 25000};
constexpr DeviceSetup kCapture{SND_PCM_STREAM_CAPTURE, 44100, 1000000, 1000000 / kPiecesPerSecond};

struct OpenedDevice {
  snd_pcm_t* pcm;
  int channels;
  unsigned rate;
};

// Opens the device for interleaved 16-bit sound, two channels or what it has
// nearest, the rate it has nearest the one asked for, without ALSA's own
// resampling (libsoxr's is better); pcm null, with *message, when it cannot.
OpenedDevice OpenDevice(const char* device, const DeviceSetup& setup, const char** message) {
  const AsoundFunctions* asound = Asound();
  if (asound == nullptr) {
    *message = "libasound.so.2 cannot be loaded";
    return {nullptr, 0, 0};
  }
  if (!ResamplerLoads()) {
    *message = "libsoxr.so.0 cannot be loaded";
    return {nullptr, 0, 0};
  }
  snd_pcm_t* pcm = nullptr;
  // Opened without waiting: a device another program holds is refused at
  // once, as busy, rather than waited for.
  int error = asound->open(&pcm, device == nullptr ? "default" : device, setup.stream, SND_PCM_NONBLOCK);
  if (error < 0) {
    *message = asound->strerror(error);
    return {nullptr, 0, 0};
  }
  snd_pcm_hw_params_t* params = nullptr;
  unsigned channels = 2, rate = setup.rate, buffer_us = setup.buffer_us, period_us = setup.period_us;
  int direction = 0;
  error = asound->params_malloc(&params);
  if (error >= 0) error = asound->params_any(pcm, params);
  if (error >= 0) error = asound->set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = asound->set_format(pcm, params, SND_PCM_FORMAT_S16_LE);
  if (error >= 0) error = asound->set_channels_near(pcm, params, &channels);
  if (error >= 0) error = asound->set_rate_resample(pcm, params, 0);
  if (error >= 0) error = asound->set_rate_near(pcm, params, &rate, &direction);
  if (error >= 0) error = asound->set_buffer_time_near(pcm, params, &buffer_us, &direction);
  if (error >= 0) error = asound->set_period_time_near(pcm, params, &period_us, &direction);
  if (error >= 0) error = asound->params(pcm, params);
  if (error >= 0) error = asound->nonblock(pcm, 0);
  if (params != nullptr) asound->params_free(params);
  if (error < 0) {
    *message = asound->strerror(error);
    asound->close(pcm);
    return {nullptr, 0, 0};
  }
  return {pcm, static_cast<int>(channels), rate};
}

// A sample of the tape signal as a sound card's: silence 0, full scale 1.
float CardLevel(std::uint8_t sample) { return (static_cast<float>(sample) - kSilenceLevel) / 128.0f; }

std::int16_t SixteenBits(float level) {
  float scaled = level * 32768.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

// The tape signal's samples go through the resampler a block at a time.
constexpr std::size_t kPlayBlock = 1024;

struct SoundCardOutput {
  OpenedDevice device;
  Resampler* resampler = nullptr;
  std::size_t underruns = 0;
  float in[kPlayBlock];
  float out[4 * kPlayBlock];
  std::vector<std::int16_t> frames;  // out's samples on every channel
};

namespace {

int WriteFrames(SoundCardOutput& output, std::size_t count) {
  const std::int16_t* frames = output.frames.data();
  while (count > 0) {
    snd_pcm_sframes_t written = state.asound.functions.writei(output.device.pcm, frames, count);
    if (written < 0) {
      if (written == -EPIPE) ++output.underruns;
      // An underrun, a suspend or a signal: the device is made ready again
      // and the write goes on; anything else (ENODEV, EIO) ends it.
      int error = state.asound.functions.recover(output.device.pcm, static_cast<int>(written), 1);
      if (error < 0) return -error;
      continue;
    }
    frames += written * output.device.channels;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Resamples count samples of in (in null: what the resampler still holds)
// and writes them to the device; 0 or an error number.
int PlayResampled(SoundCardOutput& output, const float* in, std::size_t count) {
  std::size_t done = 0;
  for (;;) {
    std::size_t used = 0, made = 0;
    if (!Resample(output.resampler, in == nullptr ? nullptr : in + done, count - done, &used, output.out,
                  std::size(output.out), &made)) {
      return EIO;
    }
    done += used;
    for (std::size_t i = 0; i < made; ++i) {
      std::int16_t sample = SixteenBits(output.out[i]);
      for (int c = 0; c < output.device.channels; ++c) output.frames[i * output.device.channels + c] = sample;
    }
    if (int error = WriteFrames(output, made)) return error;
    if (in == nullptr ? made == 0 : done == count) return 0;
  }
}

void CloseOutput(SoundCardOutput* output) {
  state.asound.functions.close(output->device.pcm);
  DeleteResampler(output->resampler);
  delete output;
}

}  // namespace

SoundCardOutput* OpenSoundCardOutput(const char* device, const char** message) {
  OpenedDevice opened = OpenDevice(device, kPlayback, message);
  if (opened.pcm == nullptr) return nullptr;
  auto* output = new (std::nothrow) SoundCardOutput;
  if (output != nullptr) {
    output->device = opened;
    output->resampler = CreateResampler(kSampleRate, opened.rate);
  }
  if (output == nullptr || output->resampler == nullptr) {
    *message = "no resampler to the device's rate";
    state.asound.functions.close(opened.pcm);
    delete output;
    return nullptr;
  }
  output->frames.resize(std::size(output->out) * static_cast<std::size_t>(opened.channels));
  return output;
}

unsigned SoundCardRate(const SoundCardOutput* output) { return output->device.rate; }

std::size_t SoundCardUnderruns(const SoundCardOutput* output) { return output->underruns; }

int PlaySamples(SoundCardOutput* output, const std::uint8_t* samples, std::size_t count) {
  while (count > 0) {
    std::size_t part = std::min(count, kPlayBlock);
    for (std::size_t i = 0; i < part; ++i) output->in[i] = CardLevel(samples[i]);
    if (int error = PlayResampled(*output, output->in, part)) return error;
    samples += part;
    count -= part;
  }
  return 0;
}

int FinishSoundCardOutput(SoundCardOutput* output) {
  int error = PlayResampled(*output, nullptr, 0);
  if (error == 0) {
    int drained = state.asound.functions.drain(output->device.pcm);
    if (drained < 0) error = -drained;
  }
  CloseOutput(output);
  return error;
}

void StopSoundCardOutput(SoundCardOutput* output) {
  state.asound.functions.drop(output->device.pcm);
  CloseOutput(output);
}

void LevelTone(std::size_t position, std::uint8_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = kOneBitWaveform[(position + i) % kOneBitWaveform.size()];
}

// A tenth of full scale is the least that the front end decodes; a peak
// within 1% of full scale is a converter cut flat, or one about to be.
constexpr float kQuietestRight = 0.1f;
constexpr float kLoudestRight = 0.99f;

SoundLevel LevelOfPeak(float peak) {
  if (peak < kQuietestRight) return SoundLevel::kTooQuiet;
  return peak < kLoudestRight ? SoundLevel::kRight : SoundLevel::kClipping;
}

namespace {

// A capture device as the frames of a sound input, read a piece at a time.
struct CaptureDevice {
  OpenedDevice device;
  void (*piece)(void* user, const CapturedPiece& piece) = nullptr;
  void* user = nullptr;
  std::vector<std::int16_t> samples;  // the last piece read
  std::size_t frames = 0, frames_used = 0;
};

long ReadCaptureFrames(void* state_pointer, float* frames, std::size_t count) {
  auto& capture = *static_cast<CaptureDevice*>(state_pointer);
  if (capture.frames_used == capture.frames) {
    std::size_t piece_frames = capture.samples.size() / static_cast<std::size_t>(capture.device.channels);
    snd_pcm_sframes_t got;
    do {
      got = state.asound.functions.readi(capture.device.pcm, capture.samples.data(), piece_frames);
    } while (got == -EINTR || got == -EAGAIN);
    // An overrun lost a part of the recording: decoded across, the gap would
    // slip every bit after it, so the reading ends and says why.
    if (got < 0) return got;
    if (got == 0) return 0;  // a device that gives no more has ended, as a tape does
    capture.frames = static_cast<std::size_t>(got);
    capture.frames_used = 0;
    int high = 0;
    for (std::size_t i = 0; i < capture.frames * capture.device.channels; ++i) {
      high = std::max(high, std::abs(static_cast<int>(capture.samples[i])));
    }
    if (capture.piece != nullptr) {
      capture.piece(capture.user, {capture.samples.data(), capture.frames, capture.device.channels, capture.device.rate,
                                 static_cast<float>(high) / 32768.0f});
    }
  }
  std::size_t part = std::min(count, capture.frames - capture.frames_used);
  const std::int16_t* from = capture.samples.data() + capture.frames_used * capture.device.channels;
  for (std::size_t i = 0; i < part * capture.device.channels; ++i) frames[i] = static_cast<float>(from[i]) / 32768.0f;
  capture.frames_used += part;
  return static_cast<long>(part);
}

void CloseCaptureDevice(void* state_pointer) {
  auto* capture = static_cast<CaptureDevice*>(state_pointer);
  state.asound.functions.close(capture->device.pcm);
  delete capture;
}

}  // namespace

SoundInput* OpenSoundCardInput(const char* device, void (*piece)(void* user, const CapturedPiece& piece), void* user,
                               const char** message) {
  OpenedDevice opened = OpenDevice(device, kCapture, message);
  if (opened.pcm == nullptr) return nullptr;
  auto* capture = new (std::nothrow) CaptureDevice;
  if (capture == nullptr) {
    *message = "no memory for the recording";
    state.asound.functions.close(opened.pcm);
    return nullptr;
  }
  capture->device = opened;
  capture->piece = piece;
  capture->user = user;
  capture->samples.resize(std::max(1u, opened.rate / kPiecesPerSecond) * static_cast<std::size_t>(opened.channels));
  SoundInput* input = OpenSoundFrames(
      {ReadCaptureFrames, CloseCaptureDevice, capture, opened.channels, static_cast<int>(opened.rate), kSixteenBitStep, true});
  if (input == nullptr) *message = "no resampler from the device's rate";
  return input;
}
