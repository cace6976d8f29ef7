#pragma once
// Linux's interfaces to the PC speaker.

// Writes the input event that sets an EV_SND/SND_TONE device to hz (0: silent).
void WriteToneEvent(int fd, unsigned hz);
