#include "tone_device.h"

#include <linux/input.h>
#include <unistd.h>

void WriteToneEvent(int fd, unsigned hz) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = static_cast<int>(hz);
  // A speaker that takes no tone leaves the run as it is: it is heard, not read.
  [[maybe_unused]] ssize_t ignored = write(fd, &event, sizeof event);
}
