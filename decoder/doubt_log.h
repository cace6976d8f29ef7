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
// A log that could not be created at the run's end would fail it there,
// its tape played and the earlier output emptied: a folder at the log's name,
// an input there, or a folder the run cannot write in is refused before the
// run starts, as an output that cannot be created is, the earlier output as
// it was. Decoding on without the log would leave the doubtful bits of the
// image listed nowhere. A run that writes no log (several takes) is refused
// only for the folder, which the earlier log's removal would fail on.
void RefuseAnUnwritableLog(bool may_be_written);
