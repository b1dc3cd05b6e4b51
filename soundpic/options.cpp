/*
 * Turns the argument list into a SoundpicCommandLine: the option table's grammar parses it,
 * combinations that exclude each other are refused, and the values are copied into
 * SoundpicOptions. The refusals come before the copying, so a line returned for a run has passed
 * them all. The --spectrogram defaults are filled in last, because they must see which values were
 * given.
 */
#include "soundpic/options.h"

#include <utility>

namespace {

Refusal usage(std::string message) { return Refusal{RefusalKind::Usage, std::move(message)}; }

template <typename T>
std::optional<T> valueOf(const ParsedArguments& parsed, std::string_view name) {
  // The cast checks no range itself: for width, height, rows and channel the table's limits, 1 to
  // 65535, keep the number inside uint32_t.
  const std::optional<double> number = parsed.number(name);
  if (!number) return std::nullopt;
  return static_cast<T>(*number);
}

}  // namespace

Result<SoundpicCommandLine> parseSoundpicCommandLine(std::span<const std::string> arguments) {
  Result<ParsedArguments> parsed = parseArguments(SOUNDPIC_OPTIONS, arguments);
  if (!parsed) return parsed.takeRefusal();
  SoundpicCommandLine line;
  line.request = parsed->request;
  if (line.request != Request::Run) return line;
  if (parsed->given("duration")) return usage(std::string(DURATION_REFUSAL));
  if (parsed->given("column") && parsed->given("width"))
    return usage("--column and --width cannot be given together");
  if (parsed->given("height") && parsed->given("rows"))
    return usage("--height and --rows cannot be given together");
  if (parsed->operands.size() != 2)
    return usage("two names are needed, the sound's and the picture's");

  SoundpicOptions& options = line.options;
  options.amplification = parsed->number("amplification");
  options.exact = parsed->given("exact");
  options.samplesPerColumn = valueOf<std::uint32_t>(*parsed, "column");
  options.width = valueOf<std::uint32_t>(*parsed, "width");
  // --height and --rows together were refused above, so this order settles no conflict: --rows=100
  // gives 100, neither gives 256.
  options.height = valueOf<std::uint32_t>(*parsed, "height")
                       .value_or(valueOf<std::uint32_t>(*parsed, "rows").value_or(DEFAULT_HEIGHT));
  options.channel = valueOf<std::uint32_t>(*parsed, "channel");
  options.upright = parsed->given("upright");
  options.range = {parsed->number("low"), parsed->number("high"), parsed->given("log")};
  options.smooth = parsed->given("smooth");
  options.scatter = parsed->given("scatter");
  options.decibels = parsed->number("decibels");
  options.negate = parsed->given("negate");
  if (parsed->given("spectrogram")) {
    options.spectrogram = true;
    options.upright = options.smooth = options.scatter = true;
    // A given value stays: --spectrogram --decibels=40 keeps 40.
    if (!options.decibels) options.decibels = SPECTROGRAM_DECIBELS;
    if (!options.range.low) options.range.low = SPECTROGRAM_LOW;
  }
  line.sound = std::move(parsed->operands[0]);
  line.picture = std::move(parsed->operands[1]);
  return line;
}
