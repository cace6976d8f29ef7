#pragma once
// The doubts' log of an output: "game.p.log" beside it, its lines so far
// written afresh whole as each program with doubts ends; a pipe or a device
// has none.

#include <string>

std::string DoubtLogPath();
// A log beside the output from an earlier run would speak of bytes that are
// no longer there: a log beside it is this run's. Its lines so far are
// forgotten, for a later program's output of its own.
void RemoveEarlierLog();
// The lines added, the whole log written.
void WriteDoubtLog(const std::string& lines);
