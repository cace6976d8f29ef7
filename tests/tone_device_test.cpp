#include "tone_device.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

// The speaker device reads input events; a pipe shows exactly what it would get.
TEST(WriteToneEvent, WritesOneSoundToneEventPerCall) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  WriteToneEvent(ends[1], 650);
  WriteToneEvent(ends[1], 0);
  close(ends[1]);
  input_event events[3];
  ssize_t size = read(ends[0], events, sizeof events);
  close(ends[0]);
  ASSERT_EQ(size, static_cast<ssize_t>(2 * sizeof(input_event)));
  EXPECT_EQ(events[0].type, EV_SND);
  EXPECT_EQ(events[0].code, SND_TONE);
  EXPECT_EQ(events[0].value, 650);
  EXPECT_EQ(events[1].type, EV_SND);
  EXPECT_EQ(events[1].code, SND_TONE);
  EXPECT_EQ(events[1].value, 0);
}
