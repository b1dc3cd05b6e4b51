// The options that picsound and soundpic share, declared once: their rows of
// the option tables (name, value kind, range, default and help), the
// numbers they stand for, and the frequency range they make. picsound takes
// them as they are; soundpic puts each row where picsound put it, so that
// picsound's options can be given back to it as they were, and says a few
// of them in words of its own (withHelp) without changing what they take.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "synthesis/limits.h"
#include "synthesis/sound_shape.h"
#include "system/result.h"
#include "tool/option_table.h"

constexpr double LOG_SCALE_LOW = 40.0;  // hertz: the lowest row with --log
constexpr double HIGH_OF_RATE = 0.45;   // the highest row, as a fraction of the rate
constexpr double MAX_DECIBELS = 200.0;
// What --spectrogram stands for, besides the flags.
constexpr double SPECTROGRAM_DECIBELS = 60.0;
constexpr double SPECTROGRAM_LOW = 200.0;
constexpr double SPECTROGRAM_HIGH = 12000.0;

inline constexpr OptionRow AMPLIFICATION_OPTION{.name = "amplification",
                                                .kind = ValueKind::Number,
                                                .valueName = "A",
                                                .noun = "a number",
                                                .aboveLeast = true,
                                                .help = "the amplification, below 1 too; no prompt",
                                                .givenTwice = "the amplification is given twice"};
inline constexpr OptionRow UPRIGHT_OPTION{
    .name = "upright",
    .help =
        "the top row sounds highest: the picture mirrored top to bottom, so that a "
        "spectrogram shows it upright"};
inline constexpr OptionRow COLUMN_OPTION{.name = "column",
                                         .kind = ValueKind::Whole,
                                         .valueName = "S",
                                         .noun = "a whole number",
                                         .least = 1,
                                         .most = MAX_SAMPLES_PER_COLUMN,
                                         .defaultText = "256",
                                         .help = "S samples per column"};
inline constexpr OptionRow LOW_OPTION{
    .name = "low",
    .kind = ValueKind::Number,
    .valueName = "L",
    .noun = "a frequency in hertz",
    .defaultText = "0, 40 with --log",
    .help = "the top row's frequency: the rows go evenly from L hertz to U"};
inline constexpr OptionRow HIGH_OPTION{.name = "high",
                                       .kind = ValueKind::Number,
                                       .valueName = "U",
                                       .noun = "a frequency in hertz",
                                       .aboveLeast = true,
                                       .defaultText = "0.45 x R",
                                       .help = "the bottom row's frequency, at most R / 2"};
inline constexpr OptionRow LOG_OPTION{.name = "log",
                                      .help = "the rows on a log scale of frequency"};
inline constexpr OptionRow SMOOTH_OPTION{
    .name = "smooth",
    .help =
        "each row's loudness moves from one column's to the next over half a column "
        "instead of jumping"};
inline constexpr OptionRow SCATTER_OPTION{
    .name = "scatter",
    .help = "each row starts at a phase of its own, so that the rows do not add up to clicks"};
inline constexpr OptionRow SPECTROGRAM_OPTION{
    .name = "spectrogram",
    .help =
        "a picture a spectrogram shows: --upright --smooth --scatter --decibels=60 "
        "--low=200 --high=12000 (0.45 x R when R / 2 is below 12000), and --normalize "
        "unless an amplification is given; any of them given beside it wins"};
inline constexpr OptionRow DECIBELS_OPTION{
    .name = "decibels",
    .kind = ValueKind::Number,
    .valueName = "D",
    .noun = "a number",
    .aboveLeast = true,
    .most = MAX_DECIBELS,
    .help =
        "brightness on a scale of D decibels: 255 the loudest, each step D / 255 dB "
        "quieter, 0 silent"};

// `row` with the help line `help`: the same option, told in another tool's
// words.
constexpr OptionRow withHelp(OptionRow row, std::string_view help) {
  row.help = help;
  return row;
}

// What --low, --high and --log ask for, at the rate `rate`.
struct RangeOptions {
  std::optional<double> low;
  std::optional<double> high;
  bool logScale = false;

  bool operator==(const RangeOptions&) const = default;
};

// The rows' frequency range when --low, --high or --log asks for one, with
// the defaults filled in (L = 0, or LOG_SCALE_LOW with --log; U = HIGH_OF_RATE
// × R); nullopt for the rows' plain frequencies.
std::optional<FrequencyRange> frequencyRange(const RangeOptions& options, std::uint32_t rate);

// --spectrogram's high frequency at the rate `rate`: SPECTROGRAM_HIGH, or
// HIGH_OF_RATE × R when R / 2 is below it.
double spectrogramHigh(std::uint32_t rate);

// Done for a range that works; refused (Usage) outside 0 ≤ L < U ≤ R / 2
// (L > 0 with --log, U / L finite on a log scale).
Done checkRange(const FrequencyRange& range);
