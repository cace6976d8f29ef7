#pragma once
// The system-variable panel that both programs draw while the first 45 image
// bytes go by.

#include <cstdint>

// FRAMES, the last variable shown, is complete after image byte 45.
constexpr std::uint16_t kPanelEnd = 46;

// What both programs do after each image byte: count it, show the panel and
// the counter, and look at the keyboard for Escape.
void CountImageByte();

// Shows the variable whose high byte is current_byte, when byte_count says
// one has just been completed.
void ShowSystemVariables();
