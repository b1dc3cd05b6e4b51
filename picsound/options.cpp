/*
 * Turns the arguments after the program name into a checked PicsoundCommandLine, and later a
 * duration into a column length. parsePicsoundCommandLine runs one OptionReader, which sorts
 * arguments into options and positionals, looks the options up in OPTIONS, parses their values
 * into ShapeOptions, and checks combinations only when no single option was refused. Values that
 * were not given stay empty; sampleRate, frequencyRange and resolveSamplesPerColumn fill in the
 * defaults when asked. resolveSamplesPerColumn counts on the parser having refused --column
 * together with --duration.
 */
#include "picsound/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "picsound/arguments.h"

namespace {

constexpr std::string_view END_OF_OPTIONS = "--";
constexpr std::string_view GIVEN_TWICE = "the amplification is given twice";
constexpr std::string_view STANDARD_INPUT_AMPLIFICATION =
    "the picture comes from standard input, so give the amplification with --amplification=A "
    "or --normalize";
constexpr std::string_view STANDARD_INPUT_NAME = "-";

enum class Option {
  Amplification,
  Normalize,
  Upright,
  Column,
  Duration,
  Rate,
  Low,
  High,
  Log,
  Smooth,
  Scatter,
  Decibels,
  Help,
  Version,
};

struct OptionSpelling {
  std::string_view name;  // with its two dashes
  Option option;
  // What the value must be, for the messages; empty for an option without one.
  std::string_view value;
};

// An empty value text marks a flag, which readOption sends to setFlag; the others go to setValue.
// A new entry needs a case in the matching switch, whose default does nothing. The ranges in these
// texts are typed out, so they must change together with MAX_SAMPLES_PER_COLUMN, MIN_RATE,
// MAX_RATE and MAX_DECIBELS.
constexpr std::array<OptionSpelling, 14> OPTIONS{{
    {"--amplification", Option::Amplification, "a number above 0"},
    {"--normalize", Option::Normalize, ""},
    {"--upright", Option::Upright, ""},
    {"--column", Option::Column, "a whole number from 1 to 65536"},
    {"--duration", Option::Duration, "a number of seconds above 0"},
    {"--rate", Option::Rate, "a whole number from 8000 to 192000"},
    {"--low", Option::Low, "a frequency in hertz of at least 0"},
    {"--high", Option::High, "a frequency in hertz above 0"},
    {"--log", Option::Log, ""},
    {"--smooth", Option::Smooth, ""},
    {"--scatter", Option::Scatter, ""},
    {"--decibels", Option::Decibels, "a number above 0 and at most 200"},
    {"--help", Option::Help, ""},
    {"--version", Option::Version, ""},
}};

Refusal usage(std::string message) { return Refusal{RefusalKind::Usage, std::move(message)}; }

// The shortest text that reads back as `value`.
std::string numberText(double value) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer suffices and the error code needs no look. to_chars writes no terminating zero;
  // end.ptr marks the end.
  std::array<char, 32> written{};
  const std::to_chars_result end =
      std::to_chars(written.data(), written.data() + written.size(), value);
  return std::string(written.data(), end.ptr);
}

// The whole of `text` as a decimal integer from `least` to `most`.
std::optional<std::uint32_t> wholeNumber(std::string_view text, std::uint32_t least,
                                         std::uint32_t most) {
  std::uint32_t value = 0;
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type. It stops
  // without an error at the first character that does not fit: "2.5" gives 2 with end.ptr at the
  // point, and only the comparison with the end of the text refuses it. A number too large for 32
  // bits is an error, not wrapped.
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end.ec != std::errc() || end.ptr != text.data() + text.size()) return std::nullopt;
  if (value < least || value > most) return std::nullopt;
  return value;
}

// The whole of `text` as a finite decimal number ("2.5", "1e3"; never in a
// locale's form) from 0 to `most`, and above 0 when `zeroAllowed` is false.
std::optional<double> decimalNumber(std::string_view text, bool zeroAllowed,
                                    double most = std::numeric_limits<double>::max()) {
  double value = 0.0;
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end.ec != std::errc() || end.ptr != text.data() + text.size()) return std::nullopt;
  // from_chars reads "inf" and "nan" as numbers, hence isfinite. "-0" equals 0.0, so it passes
  // just where zero is allowed.
  if (!std::isfinite(value) || value < 0.0 || (value == 0.0 && !zeroAllowed) || value > most)
    return std::nullopt;
  return value;
}

// Reads the options from the command line, remembering the first refusal and
// going on to the end, so that a --help after a mistake is still seen.
class OptionReader {
 public:
  explicit OptionReader(std::span<const std::string> arguments) : arguments_(arguments) {}

  Result<PicsoundCommandLine> read() {
    bool optionsEnded = false;
    // at_ is a member because readOption moves it on when it takes the next argument as a value,
    // which this loop then skips.
    for (at_ = 0; at_ < arguments_.size(); ++at_) {
      const std::string& argument = arguments_[at_];
      // One dash makes no option: "-" and "-x" are positional. Only the first "--" is dropped; a
      // later one is kept as a positional.
      if (optionsEnded || !argument.starts_with("--"))
        line_.positionals.push_back(argument);
      else if (argument == END_OF_OPTIONS)
        optionsEnded = true;
      else
        readOption(argument);
    }
    // Tested before refusal_, so help or version wins over any mistake, and the options and
    // positionals read so far are dropped.
    if (line_.request != PicsoundRequest::Run) return PicsoundCommandLine{line_.request, {}, {}};
    // A refused option leaves its field empty, so the combinations are worth checking only when
    // nothing was refused.
    if (refusal_) return std::move(*refusal_);
    if (std::optional<Refusal> combination = checkCombination()) return std::move(*combination);
    return std::move(line_);
  }

 private:
  void refuse(std::string message) {
    if (!refusal_) refusal_ = usage(std::move(message));
  }

  void readOption(std::string_view argument) {
    // Splits at the first '=', so "--low=a=b" has the value "a=b". Without one, find gives npos
    // and substr keeps the whole argument as the name.
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const OptionSpelling* spelling = nullptr;
    for (const OptionSpelling& known : OPTIONS)
      if (known.name == name) spelling = &known;
    if (!spelling) return refuse("unknown option " + std::string(name));

    if (spelling->value.empty()) {
      if (equals != std::string_view::npos) return refuse(std::string(name) + " takes no value");
      return setFlag(spelling->option);
    }
    // Only without '=' does the next argument become the value, so "--column=" is refused rather
    // than reading on. That next argument is taken even when it begins with dashes.
    std::string_view value;
    if (equals != std::string_view::npos)
      value = argument.substr(equals + 1);
    else if (at_ + 1 < arguments_.size())
      value = arguments_[++at_];
    if (value.empty())
      return refuse(std::string(name) + " needs a value: " + std::string(spelling->value));
    setValue(*spelling, value);
  }

  // Repeating a flag sets the same bool again, so it is not refused as a repeated value is.
  void setFlag(Option option) {
    ShapeOptions& options = line_.options;
    switch (option) {
      case Option::Normalize:
        options.normalize = true;
        break;
      case Option::Upright:
        options.upright = true;
        break;
      case Option::Log:
        options.logScale = true;
        break;
      case Option::Smooth:
        options.smooth = true;
        break;
      case Option::Scatter:
        options.scatter = true;
        break;
      case Option::Help:
      case Option::Version:
        // The first of --help and --version stays: once request has left Run, a later one changes
        // nothing.
        if (line_.request == PicsoundRequest::Run)
          line_.request = option == Option::Help ? PicsoundRequest::Help : PicsoundRequest::Version;
        break;
      default:
        break;
    }
  }

  void setValue(const OptionSpelling& spelling, std::string_view text) {
    ShapeOptions& options = line_.options;
    switch (spelling.option) {
      case Option::Amplification:
        return store(spelling, options.amplification, decimalNumber(text, false), text);
      case Option::Column:
        return store(spelling, options.samplesPerColumn,
                     wholeNumber(text, 1, MAX_SAMPLES_PER_COLUMN), text);
      case Option::Duration:
        return store(spelling, options.duration, decimalNumber(text, false), text);
      case Option::Rate:
        return store(spelling, options.rate, wholeNumber(text, MIN_RATE, MAX_RATE), text);
      case Option::Low:
        return store(spelling, options.low, decimalNumber(text, true), text);
      case Option::High:
        return store(spelling, options.high, decimalNumber(text, false), text);
      case Option::Decibels:
        return store(spelling, options.decibels, decimalNumber(text, false, MAX_DECIBELS), text);
      default:
        return;
    }
  }

  template <typename T>
  void store(const OptionSpelling& spelling, std::optional<T>& into, std::optional<T> value,
             std::string_view text) {
    // Repetition is told before a bad value: "--column=3 --column=x" is refused as given twice,
    // not for the x.
    if (into)
      return refuse(spelling.option == Option::Amplification
                        ? std::string(GIVEN_TWICE)
                        : std::string(spelling.name) + " is given twice");
    if (!value)
      return refuse(std::string(spelling.name) + " must be " + std::string(spelling.value) +
                    ", not " + std::string(text));
    into = value;
  }

  std::optional<Refusal> checkCombination() const {
    const ShapeOptions& options = line_.options;
    const bool amplificationOption = options.amplification || options.normalize;
    // The third source of an amplification is the second positional, such as the 3 in "song 3", so
    // this has to wait until all arguments are sorted.
    if ((options.amplification && options.normalize) ||
        (amplificationOption && positionalAmplification(line_.positionals)))
      return usage(std::string(GIVEN_TWICE));
    if (options.duration && options.samplesPerColumn)
      return usage("--column and --duration cannot be given together");
    // Without --low, --high or --log there is no range, and --rate alone skips these checks. The
    // defaults are already filled in: --low=20000 at 44100 Hz meets the default high of 19845 and
    // is refused.
    if (const std::optional<FrequencyRange> range = frequencyRange(options)) {
      // Halved as a double, so an odd rate keeps its half: 8001 gives 4000.5.
      const double halfRate = static_cast<double>(range->rate) / 2.0;
      if (range->high > halfRate)
        return usage("--high must be at most half the rate, " + numberText(halfRate) + " Hz, not " +
                     numberText(range->high));
      if (range->logScale && range->low == 0.0) return usage("--low must be above 0 with --log");
      if (!(range->low < range->high))
        return usage("the low frequency (" + numberText(range->low) +
                     " Hz) must be below the high frequency (" + numberText(range->high) + " Hz)");
    }
    if (!amplificationOption && pictureFromStandardInput(line_.positionals))
      return usage(std::string(STANDARD_INPUT_AMPLIFICATION));
    return std::nullopt;
  }

  // Borrowed: the caller's strings must outlive read(). line_ copies the ones it keeps.
  std::span<const std::string> arguments_;
  std::size_t at_ = 0;
  PicsoundCommandLine line_;
  std::optional<Refusal> refusal_;
};

}  // namespace

Result<PicsoundCommandLine> parsePicsoundCommandLine(std::span<const std::string> arguments) {
  return OptionReader(arguments).read();
}

bool positionalAmplification(std::span<const std::string> positionals) {
  return positionals.size() >= 2 && leadingIntegerAmplification(positionals[1]) > 0.0;
}

bool pictureFromStandardInput(std::span<const std::string> positionals) {
  return positionals.size() >= 2 && !positionalAmplification(positionals) &&
         positionals[0] == STANDARD_INPUT_NAME;
}

std::uint32_t sampleRate(const ShapeOptions& options) {
  return options.rate.value_or(DEFAULT_RATE);
}

std::optional<FrequencyRange> frequencyRange(const ShapeOptions& options) {
  if (!options.low && !options.high && !options.logScale) return std::nullopt;
  const std::uint32_t rate = sampleRate(options);
  return FrequencyRange{options.low.value_or(options.logScale ? LOG_SCALE_LOW : 0.0),
                        options.high.value_or(HIGH_OF_RATE * static_cast<double>(rate)),
                        options.logScale, rate};
}

Result<std::uint32_t> resolveSamplesPerColumn(const ShapeOptions& options, std::uint16_t width) {
  if (options.samplesPerColumn) return *options.samplesPerColumn;
  if (!options.duration) return DEFAULT_SAMPLES_PER_COLUMN;
  // Also keeps width 0 out of the division below.
  if (width == 0) return 1;  // no column sounds, however long
  const double rate = static_cast<double>(sampleRate(options));
  // 5 seconds at 8000 Hz over 16000 columns give 2.5, which rounds to 3. A duration such as 1e308
  // overflows to infinity here, fails the comparison and is refused, so llround gets only values
  // it can hold.
  const double samples = *options.duration * rate / static_cast<double>(width);
  // llround takes halves away from 0, so everything below 65536.5 fits.
  if (samples < static_cast<double>(MAX_SAMPLES_PER_COLUMN) + 0.5)
    return static_cast<std::uint32_t>(std::max(1LL, std::llround(samples)));
  // The same formula solved for the duration. 65536 samples, 100 columns and 44100 Hz give 148.6
  // seconds, cut to 148; rounding up to 149 would name a duration that is refused as well.
  const std::optional<ThreeDigits> longest = roundedDownToThreeDigits(
      static_cast<double>(MAX_SAMPLES_PER_COLUMN) * static_cast<double>(width) / rate);
  return usage("--duration=" + numberText(*options.duration) + " needs more than " +
               std::to_string(MAX_SAMPLES_PER_COLUMN) + " samples per column for a picture " +
               std::to_string(width) + (width == 1 ? " column" : " columns") +
               " wide; durations up to " + longest->text() + " seconds fit");
}
