#pragma once
// QOJ: a P image in, the tape signal a ZX81 loads out.

// The program: never returns, every end of the run ends the process.
[[noreturn]] void RunCoder(int argc, const char* const* argv);
