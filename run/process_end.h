#pragma once
// How the process ends, in one place: every end releases the files, then
// closes the console, then puts the terminal back. It installs what the
// layers below do when they meet an end only they can see: a failed file
// operation, the interrupt key, a signal that ends the process.

#include "byte_file.h"

// Installs those ends, then starts the console.
// What the program puts right on the screen before a run-time error
// report: the count of the bytes that reached the output.
extern void (*on_runtime_error)();

void StartProcess();
// Every end but a fatal signal's, with its exit status.
[[noreturn]] void EndProcess(int status);
// "Runtime error NNN at XXXX:XXXX." on a line of its own, status NNN.
[[noreturn]] void RuntimeError(int error_number, Place place);
