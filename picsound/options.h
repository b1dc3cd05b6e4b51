// picsound's options, declared once in PICSOUND_OPTIONS and read by the
// option table's grammar (tool/option_table.h): long options anywhere among
// the arguments until "--". What remains are the positional arguments, which
// settleNames reads as it always has.
//
// Everything the options alone decide is checked here, before any prompt
// and before any file is touched; the column length that --duration asks for
// is settled once the picture's width is known (resolveSamplesPerColumn).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound_options/sound_options.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/limits.h"
#include "synthesis/sound_shape.h"
#include "system/result.h"
#include "tool/option_table.h"

constexpr std::uint32_t MAX_ROWS_OPTION = 65535;

// Every option's value, empty (or false) when it is not given.
struct ShapeOptions {
  std::optional<double> amplification;            // --amplification=A, finite, above 0
  bool normalize = false;                         // --normalize
  bool upright = false;                           // --upright
  std::optional<std::uint32_t> samplesPerColumn;  // --column=S, 1..MAX_SAMPLES_PER_COLUMN
  std::optional<double> duration;                 // --duration=T, seconds, finite, above 0
  std::optional<std::uint32_t> rate;              // --rate=R, MIN_RATE..MAX_RATE
  std::optional<double> low;                      // --low=L, hertz
  std::optional<double> high;                     // --high=U, hertz
  bool logScale = false;                          // --log
  bool smooth = false;                            // --smooth
  bool scatter = false;                           // --scatter
  std::optional<double> decibels;                 // --decibels=D, above 0, at most MAX_DECIBELS
  std::optional<std::uint16_t> rows;              // --rows=N, 1..MAX_ROWS_OPTION
  bool negate = false;                            // --negate

  bool operator==(const ShapeOptions&) const = default;
};

// picsound's options, in the order its help gives them; the rows it shares
// with soundpic are declared in sound_options/.
inline constexpr OptionRow PICSOUND_OPTIONS[] = {
    AMPLIFICATION_OPTION,
    {.name = "normalize",
     .help = "the amplification that brings the loudest sample to the limit, said on standard "
             "error; no prompt"},
    UPRIGHT_OPTION,
    COLUMN_OPTION,
    {.name = "duration",
     .kind = ValueKind::Number,
     .valueName = "T",
     .noun = "a number of seconds",
     .aboveLeast = true,
     .help = "the samples per column that make about T seconds"},
    {.name = "rate",
     .kind = ValueKind::Whole,
     .valueName = "R",
     .noun = "a whole number",
     .least = MIN_RATE,
     .most = MAX_RATE,
     .defaultText = "44100",
     .help = "R samples per second; alone it changes pitch and speed together"},
    LOW_OPTION,
    HIGH_OPTION,
    LOG_OPTION,
    SMOOTH_OPTION,
    SCATTER_OPTION,
    SPECTROGRAM_OPTION,
    DECIBELS_OPTION,
    {.name = "rows",
     .kind = ValueKind::Whole,
     .valueName = "N",
     .noun = "a whole number",
     .least = 1,
     .most = MAX_ROWS_OPTION,
     .help = "the picture's rows resampled to N by area before anything else; the height "
             "reported is N"},
    {.name = "negate",
     .help = "each brightness b becomes 255 - b, after --rows: a dark drawing on a light "
             "ground sounds as a light one"},
};

struct PicsoundCommandLine {
  Request request = Request::Run;
  ShapeOptions options;                  // for a run
  std::vector<std::string> positionals;  // for a run: for settleNames, in order
};

// The command line of the arguments after the program name, read by
// PICSOUND_OPTIONS: "-h", "--help" or "--version" asks for that alone,
// whatever else the command line holds. --spectrogram is given as the
// options it stands for, each one given beside it winning. Refuses
// (RefusalKind::Usage) what the table refuses (parseArguments), and the
// combinations that cannot
// work: two amplifications ("the amplification is given twice"), --duration
// with --column, a frequency range outside 0 ≤ L < U ≤ R / 2 (L > 0 with
// --log), and a picture from standard input without --amplification or
// --normalize.
Result<PicsoundCommandLine> parsePicsoundCommandLine(std::span<const std::string> arguments);

// Whether settleNames takes the second positional argument as the
// amplification (it starts with a positive whole number).
bool positionalAmplification(std::span<const std::string> positionals);

// Whether the positional arguments name the picture "-" of the two-name
// form, which is read from standard input.
bool pictureFromStandardInput(std::span<const std::string> positionals);

// The rate of the WAV file: --rate, or SAMPLE_RATE.
std::uint32_t sampleRate(const ShapeOptions& options);

// The rows' frequency range when --low, --high or --log asks for one, with
// the defaults filled in (L = 0, or LOG_SCALE_LOW with --log; U = HIGH_OF_RATE
// × R); nullopt for the rows' plain frequencies.
std::optional<FrequencyRange> frequencyRange(const ShapeOptions& options);

// S, the samples per column for a picture `width` columns wide: --column,
// max(1, llround((T × R) / width)) for --duration=T (1 for a picture without
// columns), or SAMPLES_PER_COLUMN. Refuses a duration that needs more
// than MAX_SAMPLES_PER_COLUMN, naming the longest duration that fits.
Result<std::uint32_t> resolveSamplesPerColumn(const ShapeOptions& options, std::uint16_t width);

constexpr const char* KERNEL_VARIABLE = "PICSOUND_KERNEL";

// The kernel the process's PICSOUND_KERNEL asks for, as kernelForSetting
// reads it; the run reads it once and hands it on. Refused (Usage) with
// "PICSOUND_KERNEL=VALUE is not available on this processor" for a value
// kernelForSetting has no kernel for.
Result<SynthesisKernel> kernelFromEnvironment();
