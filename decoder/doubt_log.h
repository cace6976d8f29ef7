#pragma once
// The doubts' log of an output: "game.p.log" beside it, its lines so far
// written afresh whole as each program with doubts ends; a pipe or a device
// has none.

#include <string>

std::string DoubtLogPath();
// An output's log starts with no lines: those so far are forgotten, for a
// later program's output of its own.
void StartDoubtLog();
// A log beside the output from an earlier run would speak of bytes that are
// no longer there once this run writes its image: at its first image byte,
// an earlier log gives way, once for the output. A run that writes no image
// byte there (cancelled before it, a tape with none) leaves it alone.
void RemoveEarlierLog();
// The lines added, the whole log written.
void WriteDoubtLog(const std::string& lines);
