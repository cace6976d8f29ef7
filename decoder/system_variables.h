#pragma once
// The system-variable panel that both programs draw while the first 45 image
// bytes go by.

#include <cstdint>

// FRAMES, the last variable shown, is complete after image byte 45.
constexpr std::uint16_t kPanelEnd = 46;

// Shows the variable whose high byte is current_byte, when byte_count says
// one has just been completed. Right after E_LINE it calls after_e_line, when
// given: the decoder takes the image's length from it, the coder knows it
// already. Passed rather than linked, so one process can hold both programs.
void ShowSystemVariables(void (*after_e_line)(std::uint16_t e_line));
