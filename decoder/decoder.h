#pragma once
// QEB: a tape signal file in, a P image out.

// The program: never returns, every end of the run ends the process.
[[noreturn]] void RunDecoder(int argc, const char* const* argv);
