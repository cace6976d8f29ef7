#pragma once
// QEB's command line: its own words (usage, options, notes) and what its
// options ask of the run.

#include <string>

struct DecoderOptions {
  bool all = false;     // -a: every program on the tape, not the first alone
  bool takes = false;   // --takes: several inputs are takes of one tape, merged into one image
  bool record = false;  // --record: from the sound card, into the recording argument 1 names
  std::string device;   // -i's: the sound card's ALSA name for --record
};

// Takes the command line (--version, --help and a wrong one end the
// process with their pages) and sets the run's options from it.
DecoderOptions TakeDecoderCommandLine(int argc, const char* const* argv);
// The pace of the input just opened: a tone and a pause per bit for a tape
// signal file unless -q; for a sound file, a tape file or the sound card,
// none unless -s asks for them.
void PaceInput(const DecoderOptions& options, bool tape_signal);
