#pragma once
// A small file written whole by its name, outside a run's files: a picture
// put in its place only once all of it is written, so that no one finds part
// of one under its name.

#include <cstdint>
#include <span>
#include <string>

// Writes bytes to a new file beside path, hidden by a leading dot, and once
// every one is written, synced and closed, renames it to path, which it
// replaces: 0, or the error number of the step that failed, the new file
// then removed and path as it was.
int WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);
