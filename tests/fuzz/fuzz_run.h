#pragma once
// What the fuzz targets share: one run of a program per call, in-process on
// the virtual terminal, in a private directory that outlives the iterations.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tape_signals.h"

// Ends the fuzz run as a crash, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);

void WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size);
Bytes ReadFuzzFile(const std::string& name);
// Every file of the directory whose name starts with prefix and ends with
// suffix, read, then removed, so that the next run finds none of them.
std::vector<Bytes> TakeFuzzFiles(const std::string& prefix, const std::string& suffix);

// Runs entry with argv {program, arguments...} as a process of its own inside
// the private directory, on a fresh virtual terminal with the keys given by
// script (called after the reset); gives the exit status. A run that misuses
// the terminal or leaves a file open fails.
int RunInFuzzDirectory(void (*entry)(int, const char* const*), const std::vector<std::string>& argv,
                       const std::function<void()>& script);

