#pragma once
// Small files taken whole by their names, outside a run's files: a P image
// read at once, and a picture put in its place only once all of it is
// written, so that no one finds part of one under its name.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The whole of the file; false when it cannot be opened (missing, refused)
// or read (a directory).
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes);

// Writes bytes to a new file beside path, hidden by a leading dot, and once
// every one is written, synced and closed, renames it to path, which it
// replaces: 0, or the error number of the step that failed, the new file
// then removed and path as it was.
int WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);
