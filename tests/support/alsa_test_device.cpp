// A sound device for the tests, as ALSA loads a driver of its own kind (an
// ioplug plugin): what ALSA's own file and null devices cannot be, a device
// of one rate and one channel count, and one that fails part way. It takes
// every frame at once and has every frame ready at once, so the tests run
// faster than the sound. Configured as
//
//   pcm_type.zx81_test { lib "PATH/libasound_module_pcm_zx81_test.so" }
//   pcm.NAME { type zx81_test rate 48000 channels 1
//              infile "recording.raw"   # capture: 16-bit frames to give, then silence
//              outfile "played.raw"     # playback: the 16-bit frames taken, written as it closes
//              fail_after 22050 error 19   # then every transfer fails with -19 (ENODEV)
//              xrun_after 22050 }          # an overrun or underrun there, once

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {

struct TestDevice {
  snd_pcm_ioplug_t io{};
  unsigned rate = 44100, channels = 2;
  std::vector<std::int16_t> recording;  // the infile's samples, given in turn
  std::size_t recorded = 0;
  std::string out_path;  // where the samples played go as the device closes
  std::vector<std::int16_t> played;
  long fail_after = -1, error = 0, xrun_after = -1;
  long transferred = 0;
  bool xrun_done = false;
};

int Start(snd_pcm_ioplug_t*) { return 0; }
int Stop(snd_pcm_ioplug_t*) { return 0; }

// Played frames are taken as soon as they are written; recorded ones are ready
// a period ahead of the reader.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  auto& device = *static_cast<TestDevice*>(io->private_data);
  if (!device.xrun_done && device.xrun_after >= 0 && device.transferred >= device.xrun_after) {
    device.xrun_done = true;
    return -EPIPE;
  }
  snd_pcm_uframes_t ahead = io->stream == SND_PCM_STREAM_CAPTURE ? io->period_size : 0;
  return static_cast<snd_pcm_sframes_t>((io->appl_ptr + ahead) % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  auto& device = *static_cast<TestDevice*>(io->private_data);
  if (device.fail_after >= 0 && device.transferred + static_cast<long>(size) > device.fail_after) {
    return -device.error;
  }
  for (snd_pcm_uframes_t f = 0; f < size; ++f) {
    for (unsigned c = 0; c < io->channels; ++c) {
      const snd_pcm_channel_area_t& area = areas[c];
      auto* sample = reinterpret_cast<std::int16_t*>(static_cast<char*>(area.addr) +
                                                     (area.first + area.step * (offset + f)) / 8);
      if (io->stream == SND_PCM_STREAM_CAPTURE) {
        *sample = device.recorded < device.recording.size() ? device.recording[device.recorded++] : 0;
      } else {
        device.played.push_back(*sample);
      }
    }
  }
  device.transferred += static_cast<long>(size);
  return static_cast<snd_pcm_sframes_t>(size);
}

int Close(snd_pcm_ioplug_t* io) {
  auto* device = static_cast<TestDevice*>(io->private_data);
  int error = 0;
  if (!device->out_path.empty()) {
    int fd = open(device->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto bytes = static_cast<ssize_t>(device->played.size() * sizeof(std::int16_t));
    if (fd < 0 || write(fd, device->played.data(), static_cast<std::size_t>(bytes)) != bytes) error = -EIO;
    if (fd >= 0) close(fd);
  }
  if (io->poll_fd >= 0) close(io->poll_fd);
  delete device;
  return error;
}

// The whole file's 16-bit samples; false when it cannot be read.
bool ReadRecording(const std::string& path, std::vector<std::int16_t>& samples) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::int16_t block[4096];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) samples.insert(samples.end(), block, block + got / 2);
  close(fd);
  return got == 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = Start;
  callbacks.stop = Stop;
  callbacks.pointer = Pointer;
  callbacks.transfer = Transfer;
  callbacks.close = Close;
  return callbacks;
}();

bool Number(snd_config_t* node, long* value) { return snd_config_get_integer(node, value) >= 0; }

int Constrain(TestDevice& device) {
  static const unsigned kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned kFormats[] = {SND_PCM_FORMAT_S16_LE};
  snd_pcm_ioplug_t* io = &device.io;
  int error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess);
  if (error >= 0) error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, device.channels, device.channels);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, device.rate, device.rate);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  return error;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(zx81_test) {
  (void)root;
  auto* device = new (std::nothrow) TestDevice;
  if (device == nullptr) return -ENOMEM;
  std::string in_path;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* node = snd_config_iterator_entry(i);
    const char* id = nullptr;
    const char* text = nullptr;
    long value = 0;
    if (snd_config_get_id(node, &id) < 0) continue;
    std::string key = id;
    if (key == "type" || key == "comment" || key == "hint") continue;
    bool known = true;
    if (key == "rate" && Number(node, &value)) device->rate = static_cast<unsigned>(value);
    else if (key == "channels" && Number(node, &value)) device->channels = static_cast<unsigned>(value);
    else if (key == "fail_after") known = Number(node, &device->fail_after);
    else if (key == "error") known = Number(node, &device->error);
    else if (key == "xrun_after") known = Number(node, &device->xrun_after);
    else if (key == "infile" && snd_config_get_string(node, &text) >= 0) in_path = text;
    else if (key == "outfile" && snd_config_get_string(node, &text) >= 0) device->out_path = text;
    else known = false;
    if (!known) {
      delete device;
      return -EINVAL;
    }
  }
  // Always ready, either way: the device never makes its reader or writer wait.
  int ready = eventfd(1, EFD_CLOEXEC);
  device->io.version = SND_PCM_IOPLUG_VERSION;
  device->io.name = "ZX81 tests' device";
  device->io.callback = &kCallbacks;
  device->io.private_data = device;
  device->io.poll_fd = ready;
  device->io.poll_events = stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
  if ((!in_path.empty() && !ReadRecording(in_path, device->recording)) || ready < 0) {
    Close(&device->io);
    return -ENOENT;
  }
  int error = snd_pcm_ioplug_create(&device->io, name, stream, mode);
  if (error < 0) {
    Close(&device->io);
    return error;
  }
  error = Constrain(*device);
  if (error < 0) {
    snd_pcm_ioplug_delete(&device->io);
    return error;
  }
  *pcmp = device->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(zx81_test)
}
