// soundpic's options, declared once in SOUNDPIC_OPTIONS and read by the
// option table's grammar (tool/option_table.h). The rows it shares with
// picsound come from sound_options/, so that picsound's options can be given
// back as they were; its own say how the sound is cut into columns, how many
// rows the picture has and which channel is heard.
//
// Everything the options alone decide is checked here, before any file is
// touched; what needs the sound's rate (the frequency range) is settled once
// the sound is open (soundGridOptions in grid.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sound_options/sound_options.h"
#include "system/result.h"
#include "tool/option_table.h"

constexpr std::uint32_t DEFAULT_HEIGHT = 256;
constexpr std::uint32_t MAX_HEIGHT = 65535;
constexpr std::uint32_t MAX_WIDTH = 65535;
constexpr std::uint32_t MAX_CHANNEL = 65535;

// What soundpic's --duration says: a duration does not tell the column
// length.
constexpr std::string_view DURATION_REFUSAL =
    "give --width=W, the picture's width: a duration does not tell the column length";

// soundpic's options, in the order its help gives them.
inline constexpr OptionRow SOUNDPIC_OPTIONS[] = {
    withHelp(AMPLIFICATION_OPTION,
             "picsound's amplification, the amplitude of level 1; without it the brightest "
             "pixel is 255, "
             "and standard error says the amplification found"),
    {.name = "exact",
     .help = "picsound's formula inverted: each column's amplitudes that best explain its "
             "samples, for a sound picsound made with these options"},
    COLUMN_OPTION,
    {.name = "width",
     .kind = ValueKind::Whole,
     .valueName = "W",
     .noun = "a whole number",
     .least = 1,
     .most = MAX_WIDTH,
     .help = "W columns, each of the samples divided by W (the rest left out); instead of "
             "--column"},
    {.name = "height",
     .kind = ValueKind::Whole,
     .valueName = "H",
     .noun = "a whole number",
     .least = 1,
     .most = MAX_HEIGHT,
     .defaultText = "256",
     .help = "H rows"},
    {.name = "channel",
     .kind = ValueKind::Whole,
     .valueName = "N",
     .noun = "a whole number",
     .least = 1,
     .most = MAX_CHANNEL,
     .help = "the channel N alone, counted from 1, instead of the mean of all"},
    withHelp(UPRIGHT_OPTION, "the top row is the highest, as picsound --upright plays it"),
    LOW_OPTION,
    HIGH_OPTION,
    LOG_OPTION,
    withHelp(SMOOTH_OPTION,
             "the loudness ramps of picsound --smooth, for --exact; the view ignores it"),
    withHelp(SCATTER_OPTION,
             "the phase offsets of picsound --scatter, for --exact; the view ignores it"),
    withHelp(SPECTROGRAM_OPTION,
             "picsound's --spectrogram grid: --upright --decibels=60 --low=200 --high=12000 "
             "(0.45 x R when R / 2 is below 12000), and --smooth --scatter; any of them given "
             "beside it wins"),
    withHelp(DECIBELS_OPTION,
             "brightness on picsound's scale of D decibels: 255 the loudest, each step D / 255 "
             "dB quieter, 0 silent"),
    {.name = "rows",
     .kind = ValueKind::Whole,
     .valueName = "N",
     .noun = "a whole number",
     .least = 1,
     .most = MAX_HEIGHT,
     .help = "the same as --height=N, as picsound's --rows"},
    {.name = "negate", .help = "each brightness b becomes 255 - b, as picsound's --negate"},
    {.name = "rate",
     .kind = ValueKind::Whole,
     .valueName = "R",
     .noun = "a whole number",
     .least = MIN_RATE,
     .most = MAX_RATE,
     .help = "accepted as picsound's and ignored: the rate is the sound's"},
    {.name = "normalize",
     .help = "accepted as picsound's and ignored: the amplification is found unless given"},
    {.name = "duration",
     .kind = ValueKind::Number,
     .valueName = "T",
     .noun = "a number of seconds",
     .aboveLeast = true,
     .help = "refused: give --width, the picture's width, instead"},
};

// Every option's value for a run.
struct SoundpicOptions {
  std::optional<double> amplification;            // --amplification=A
  bool exact = false;                             // --exact
  std::optional<std::uint32_t> samplesPerColumn;  // --column=S
  std::optional<std::uint32_t> width;             // --width=W
  std::uint32_t height = DEFAULT_HEIGHT;          // --height=H or --rows=H
  std::optional<std::uint32_t> channel;           // --channel=N, 1-based
  bool upright = false;
  RangeOptions range;        // --low, --high, --log
  bool spectrogram = false;  // --spectrogram: its --high needs the sound's rate
  bool smooth = false;
  bool scatter = false;
  std::optional<double> decibels;
  bool negate = false;

  bool operator==(const SoundpicOptions&) const = default;
};

struct SoundpicCommandLine {
  Request request = Request::Run;
  SoundpicOptions options;  // for a run
  std::string sound;        // SOUND, "-" for standard input
  std::string picture;      // PICTURE, "-" for standard output
};

// The command line of the arguments after the program name. Refuses (Usage)
// what the table refuses, operands that are not two names, --column with
// --width, --height with --rows, and --duration.
Result<SoundpicCommandLine> parseSoundpicCommandLine(std::span<const std::string> arguments);
