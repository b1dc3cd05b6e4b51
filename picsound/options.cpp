/*
 * Turns the command line into a checked set of options, before any picture is read. Parsing copies
 * the table's values into ShapeOptions, then lets --spectrogram fill the gaps, and only then
 * checks combinations, so the check sees the filled-in range and normalization. The same helpers
 * that read the positional arguments serve both of those steps, which keeps their idea of a
 * positional amplification the same. The samples per column wait for a later call, because a
 * duration can be divided only once the picture's width is known.
 */
#include "picsound/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "picsound/arguments.h"
#include "picsound/sound_report.h"

namespace {

constexpr std::string_view GIVEN_TWICE = "the amplification is given twice";
constexpr std::string_view STANDARD_INPUT_AMPLIFICATION =
    "the picture comes from standard input, so give the amplification with --amplification=A "
    "or --normalize";
constexpr std::string_view STANDARD_INPUT_NAME = "-";

Refusal usage(std::string message) { return Refusal{RefusalKind::Usage, std::move(message)}; }

template <typename T>
std::optional<T> valueOf(const ParsedArguments& parsed, std::string_view name) {
  // The cast relies on the table having limited the number first: --rows stops at 65535, the
  // largest value its 16-bit field holds.
  const std::optional<double> number = parsed.number(name);
  if (!number) return std::nullopt;
  return static_cast<T>(*number);
}

// The options the table has read, as the shape's settings.
ShapeOptions shapeOptions(const ParsedArguments& parsed) {
  // Options not given stay nullopt rather than taking a default here, since applySpectrogram and
  // resolveSamplesPerColumn must tell a given value from an absent one.
  ShapeOptions options;
  options.amplification = parsed.number("amplification");
  options.normalize = parsed.given("normalize");
  options.upright = parsed.given("upright");
  options.samplesPerColumn = valueOf<std::uint32_t>(parsed, "column");
  options.duration = parsed.number("duration");
  options.rate = valueOf<std::uint32_t>(parsed, "rate");
  options.low = parsed.number("low");
  options.high = parsed.number("high");
  options.logScale = parsed.given("log");
  options.smooth = parsed.given("smooth");
  options.scatter = parsed.given("scatter");
  options.decibels = parsed.number("decibels");
  options.rows = valueOf<std::uint16_t>(parsed, "rows");
  options.negate = parsed.given("negate");
  return options;
}

// The options --spectrogram stands for, where the command line gives none of
// its own: the flags, the decibel scale, the range (its top at 0.45 × R
// when R / 2 is below it) and --normalize unless an amplification is given.
void applySpectrogram(PicsoundCommandLine& line) {
  ShapeOptions& options = line.options;
  options.upright = true;
  options.smooth = true;
  options.scatter = true;
  if (!options.decibels) options.decibels = SPECTROGRAM_DECIBELS;
  if (!options.low) options.low = SPECTROGRAM_LOW;
  // Uses the rate from --rate when there is one, so the top of the range follows it.
  if (!options.high) options.high = spectrogramHigh(sampleRate(options));
  // Setting normalize beside an amplification of either form would make checkCombination refuse
  // the command line as giving it twice.
  if (!options.amplification && !positionalAmplification(line.positionals))
    options.normalize = true;
}

// Done unless the options make a combination that cannot work (Usage).
Done checkCombination(const PicsoundCommandLine& line) {
  const ShapeOptions& options = line.options;
  const bool amplificationOption = options.amplification || options.normalize;
  if ((options.amplification && options.normalize) ||
      (amplificationOption && positionalAmplification(line.positionals)))
    return usage(std::string(GIVEN_TWICE));
  if (options.duration && options.samplesPerColumn)
    return usage("--column and --duration cannot be given together");
  // No range means the rows keep their plain frequencies, which leaves nothing to check.
  if (const std::optional<FrequencyRange> range = frequencyRange(options))
    if (Done works = checkRange(*range); !works) return works;
  // With --spectrogram this passes, because normalize has already been filled in.
  if (!amplificationOption && pictureFromStandardInput(line.positionals))
    return usage(std::string(STANDARD_INPUT_AMPLIFICATION));
  return {};
}

}  // namespace

Result<PicsoundCommandLine> parsePicsoundCommandLine(std::span<const std::string> arguments) {
  Result<ParsedArguments> parsed = parseArguments(PICSOUND_OPTIONS, arguments);
  if (!parsed) return parsed.takeRefusal();
  PicsoundCommandLine line;
  line.request = parsed->request;
  if (line.request != Request::Run) return line;
  line.options = shapeOptions(*parsed);
  // The operands must be in place before applySpectrogram, which looks among them for an
  // amplification.
  line.positionals = std::move(parsed->operands);
  if (parsed->given("spectrogram")) applySpectrogram(line);
  if (Done works = checkCombination(line); !works) return works.takeRefusal();
  return line;
}

bool positionalAmplification(std::span<const std::string> positionals) {
  // The size is tested first because the second argument may be absent.
  return positionals.size() >= 2 && leadingIntegerAmplification(positionals[1]) > 0.0;
}

bool pictureFromStandardInput(std::span<const std::string> positionals) {
  return positionals.size() >= 2 && !positionalAmplification(positionals) &&
         positionals[0] == STANDARD_INPUT_NAME;
}

std::uint32_t sampleRate(const ShapeOptions& options) { return options.rate.value_or(SAMPLE_RATE); }

std::optional<FrequencyRange> frequencyRange(const ShapeOptions& options) {
  return frequencyRange(RangeOptions{options.low, options.high, options.logScale},
                        sampleRate(options));
}

Result<std::uint32_t> resolveSamplesPerColumn(const ShapeOptions& options, std::uint16_t width) {
  if (options.samplesPerColumn) return *options.samplesPerColumn;
  if (!options.duration) return SAMPLES_PER_COLUMN;
  // Also keeps the division below from dividing by zero.
  if (width == 0) return 1;  // no column sounds, however long
  const double rate = static_cast<double>(sampleRate(options));
  // For example, 10 seconds at 44100 over 400 columns is 1102.5 samples, rounded to 1103. A very
  // short duration would round to 0, so the result is raised to 1.
  const double samples = *options.duration * rate / static_cast<double>(width);
  // llround takes halves away from 0, so everything below 65536.5 fits.
  if (samples < static_cast<double>(MAX_SAMPLES_PER_COLUMN) + 0.5)
    return static_cast<std::uint32_t>(std::max(1LL, std::llround(samples)));
  // Rounded down so that the duration named in the message is itself accepted: 400 columns at
  // 44100 hold about 594.4 seconds, so 594 fits while 595 would be refused again.
  const std::optional<ThreeDigits> longest = roundedDownToThreeDigits(
      static_cast<double>(MAX_SAMPLES_PER_COLUMN) * static_cast<double>(width) / rate);
  return usage("--duration=" + numberText(*options.duration) + " needs more than " +
               std::to_string(MAX_SAMPLES_PER_COLUMN) + " samples per column for a picture " +
               std::to_string(width) + (width == 1 ? " column" : " columns") +
               " wide; durations up to " + longest->text() + " seconds fit");
}

Result<SynthesisKernel> kernelFromEnvironment() {
  const char* setting = std::getenv(KERNEL_VARIABLE);
  // An unset or empty variable yields the fastest kernel, so setting is not null where the refusal
  // below appends it. An unknown name and a known kernel this processor lacks both end in that
  // refusal.
  if (std::optional<SynthesisKernel> kernel = kernelForSetting(setting)) return *kernel;
  return Refusal{RefusalKind::Usage, std::string(KERNEL_VARIABLE) + "=" + setting +
                                         " is not available on this processor"};
}
