#include "tape_input.h"

#include <vector>

#include "sound_input.h"

namespace {

ssize_t ReadSound(void* input, std::uint8_t* samples, std::size_t count) {
  return ReadSoundSamples(static_cast<SoundInput*>(input), samples, count);
}

void CloseSound(void* input) { CloseSoundInput(static_cast<SoundInput*>(input)); }

}  // namespace

bool OpenTapeInput(ByteFile& file, const char* path) {
  if (!OpenInput(file, path, false)) return false;
  std::uint8_t head[kSoundHeadBytes];
  if (!LooksLikeSoundFile(head, PeekInput(file, head, kSoundHeadBytes))) return true;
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
