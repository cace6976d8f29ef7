#pragma once
// What the tests, the fuzz targets and the benchmarks build their inputs from
// and check their outputs by, with no test framework: tape signals made sample
// for sample from the coder's waveform, P images, the decoder's rule for where
// an image ends, whole files, and a tape read back through the demodulator
// without a run around it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes Samples(std::size_t count, std::uint8_t value);
Bytes Join(std::initializer_list<Bytes> parts);

// The coder's waveform: the pulse 35 35 128 220 220 128 35 35, 4 of them for a
// 0 and 9 for a 1, each bit closed by 28 samples of 128.
Bytes BitSignal(int bit);
Bytes ByteSignal(std::uint8_t value);
// Leader of 10000 samples of 128, the name bytes, then the image bytes.
Bytes TapeSignal(const Bytes& name, const Bytes& image);
// The same under the coder's own name, "QOJ": what QOJ writes for an image.
Bytes CoderTapeSignal(const Bytes& image);
// The same with the image's bit at offset and bit (7 the first) sent as
// pulses pulses: a count between a 0's 4 and a 1's 9 is neither.
Bytes TapeSignalWithPulses(const Bytes& name, const Bytes& image, std::size_t offset, int bit, int pulses);
extern const Bytes kCoderName;

// The samples in a WAV file: 8-bit unsigned mono at 22050 per second, a tape
// signal file as a sound editor saves it.
Bytes WavFile(const Bytes& samples);

// Every sample moved by a pseudo-random amount of up to +-noise, the same on
// every run, which splits pulses and gaps.
Bytes WithNoise(Bytes samples, int noise);
// size pseudo-random bytes, the same on every run, E_LINE at offsets 11 and 12.
Bytes PseudoRandomImage(std::size_t size, std::uint16_t e_line);

// A P image of size bytes (142, or 148 and more) that keeps every rule of
// the image check: a fresh ZX81's system variables, one REM line of zeros as
// long as the size asks (none for 142), the collapsed display, no variables.
Bytes SoundImage(std::size_t size);

// The image's bits, most significant first, with one bit put in or left out
// before bit `at`, cut into bytes again to the image's size: a slip of a worn
// tape, as a decoder reads it on to E_LINE.
Bytes Slipped(const Bytes& image, std::size_t at, bool insert, int bit);

// The decoder takes E_LINE once image byte 13 has come.
constexpr std::size_t kELineComplete = 13;
// The size it then awaits: E_LINE less 16393, what a ZX81 saved; an E_LINE
// below 16406 gives no size, and the count wraps around in 16 bits.
std::uint16_t AwaitedSize(const Bytes& image);
// The byte count at which the decoder finishes an image through its normal
// finish; none when it reads on to the end of the tape instead.
std::optional<std::size_t> DecoderFinishesAt(const Bytes& image);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The leader up to its first high sample, and one byte of eight bits, as the
// decoder reads them but without tones, pauses or keys: the demodulator must
// have been started on the tape.
void SkipLeader();
std::uint8_t ReadBits(std::int16_t pulse_threshold);

// The programs on a tape signal, each read as a ZX81 LOAD reads it, through
// the demodulator (pulse threshold 5): past the leader, the name up to its
// marked last character, the image up to the size E_LINE gives, the rest
// up to the next leader (100 ms of silence) passed over; up to the end of
// the samples, which may cut the last one short. Goes through the
// file `path`, which it writes.
struct LoadedProgram {
  Bytes name;
  Bytes image;
};
std::vector<LoadedProgram> LoadPrograms(const Bytes& samples, const std::string& path);
