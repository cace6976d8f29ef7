#include "decoder_options.h"

#include <string_view>

#include "program_run.h"

namespace {

constexpr std::string_view kUsage[] = {
    "",
    "Usage is : QEB <file_name.raw> [file_name.raw ...] [options]",
    "",
    "-q for quiet",
    "",
    "-b for batch mode",
    "",
    "-p for problem tapes",
    "",
    "-s for sound on slower cpu's",
    "",
    "-a for all programs on the tape, --takes to merge takes of one tape",
    "",
    "-o <file> to write <file> (.p, .tzx or .t81)",
    "",
    "--record to record <file_name.wav> from the sound card, -i <device>",
    "",
    "Generates file: <file_name.p>",
};

constexpr std::string_view kOptions[] = {"-q", "-b", "-p", "-s", "-a", "--takes", "-o", "--record", "-i"};
constexpr std::string_view kOptionsWithValue[] = {"-o", "-i"};

constexpr std::string_view kNotes[] = {
    "This decoder will take a RAW file recorded at",
    "22050Hz 8 Bit Mono (unsigned) and decode its",
    "ZX81 tape signal to generate the required .P",
    "image file as used on Xtender and other, ZX81",
    "emulators.",
    "You can now port your old tapes over to the PC!",
    "The signal should be cleaned up and normalised",
    "(gain maximised) before running on this decoder.",
};

const ProgramTexts kDecoder{
    .name = "QEB",
    .title = "*** OSPREY ***",
    .usage_title = "OSPREY - V3.0",
    .usage = kUsage,
    .options = kOptions,
    .options_with_value = kOptionsWithValue,
    .max_arguments = 10,
    .output_extension = ".p",
    .notes = kNotes,
    .cancelled = "Decoding cancelled.",
};

}  // namespace

DecoderOptions TakeDecoderCommandLine(int argc, const char* const* argv) {
  TakeCommandLine(kDecoder, argc, argv);
  DecoderOptions options;
  options.record = OptionGiven("--record");
  if (!options.record && OptionGiven("-i")) ShowWrongArguments();  // -i serves --record alone
  options.device = OptionValues("-i").empty() ? "default" : OptionValues("-i").back();
  run.options.escape_ends_input = options.record;
  run.options.pulse_threshold = OptionGiven("-p") ? 4 : 5;
  run.options.batch = OptionGiven("-b");
  run.options.bit_delay_ms = OptionGiven("-s") ? 1 : 40;
  options.all = OptionGiven("-a");
  options.takes = OptionGiven("--takes");
  if (options.all && options.takes) {
    ShowArgumentError("Option Error: -a decodes one recording, not several takes.");
  }
  if (options.record && run.inputs.size() > 1) {
    ShowArgumentError("Option Error: --record makes one recording, not several takes.");
  }
  // Each recording that is no take has an output of its own, named after it.
  if (!options.takes && run.inputs.size() > 1 && OptionGiven("-o")) {
    ShowArgumentError("Option Error: -o names one output, not one for each of several recordings.");
  }
  return options;
}

void PaceInput(const DecoderOptions& options, bool tape_signal) {
  // A live recording waits for no one: a tone and a pause per bit would
  // fall behind it until the device overran. Only the person ends it.
  // A sound or tape file at 40 ms a bit would take 18 minutes for a 3.4 KB
  // program that its own sound plays in a minute: the tone and the pause
  // are the tape signal file's alone, or asked for with -s.
  run.options.quiet = OptionGiven("-q") || options.record || (!tape_signal && !OptionGiven("-s"));
}
