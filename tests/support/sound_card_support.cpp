#include "sound_card_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "sound_input.h"
#include "tape_format.h"

void UseTestAlsaConfiguration(const std::string& directory) {
  const std::string here = directory + "/";
  std::string configuration =
      "pcm.null { type null }\n"
      "pcm.mono_null { type multi slaves.a { pcm null channels 1 } bindings.0 { slave a channel 0 } }\n";
  for (const char* slave : {"null", "mono_null"}) {
    std::string played = std::string(slave) + "_played";
    std::string recorded = std::string(slave) + "_recording";
    configuration +=
        "pcm." + played + " { type file slave.pcm " + slave + " file \"" + here + played + ".wav\" format wav }\n";
    configuration += "pcm." + recorded + " { type file slave.pcm " + slave + " file \"/dev/null\" infile \"" + here +
                     recorded + ".raw\" }\n";
  }
  configuration += "pcm.default_playback { type file slave.pcm null file \"" + here + "default.wav\" format wav }\n";
  configuration += "pcm.default_capture { type file slave.pcm null file \"/dev/null\" infile \"" + here +
                   "default_recording.raw\" }\n";
  configuration += "pcm.!default { type asym playback.pcm default_playback capture.pcm default_capture }\n";
  configuration += "pcm_type.zx81_test { lib \"" ZX81_ALSA_TEST_DEVICE "\" }\n";
  struct TestDevice {
    const char* name;
    const char* settings;
  };
  const TestDevice test_devices[] = {
      {"rate44100_played", "rate 44100 channels 2"},
      {"rate48000_recording", "rate 48000 channels 2"},
      {"rate48000_mono_recording", "rate 48000 channels 1"},
      {"gone_recording", "fail_after 44100 error 19"},
      {"failing_recording", "fail_after 44100 error 5"},
      {"overrun_recording", "xrun_after 44100"},
      {"gone_played", "rate 48000 fail_after 48000 error 19"},
      {"underrun_played", "rate 48000 xrun_after 48000"},
  };
  for (const TestDevice& device : test_devices) {
    std::string name = device.name;
    std::string file = name.find("_played") != std::string::npos ? " outfile \"" + here + name + ".raw\""
                                                                   : " infile \"" + here + name + ".raw\"";
    configuration += "pcm." + name + " { type zx81_test " + device.settings + file + " }\n";
  }
  WriteFile(here + "asound.conf", Bytes(configuration.begin(), configuration.end()));
  setenv("ALSA_CONFIG_PATH", (here + "asound.conf").c_str(), 1);
}

void DropTestAlsaConfiguration() { unsetenv("ALSA_CONFIG_PATH"); }

Bytes DecodeSoundFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint8_t kept[16];
  SoundInput* input = OpenSoundInput(fd, kept, 0, sizeof kept, nullptr).input;
  Bytes samples;
  std::uint8_t piece[4096];
  ssize_t got = 0;
  while (input != nullptr && (got = ReadSoundSamples(input, piece, sizeof piece)) > 0) {
    samples.insert(samples.end(), piece, piece + got);
  }
  if (input != nullptr) CloseSoundInput(input);
  close(fd);
  return samples;
}

const Bytes kNameAB{38, 39 + 128};

Bytes Image() { return SoundImage(150); }

Bytes Tape() { return Join({TapeSignal(kNameAB, Image()), Samples(22050, kSilenceLevel)}); }

std::uint32_t Little(const Bytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}
