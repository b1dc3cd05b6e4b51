/*
 * Turns the arguments into a request with its settings, or into a sentence saying what is wrong. A
 * loop consumes the options and leaves `at` on the first operand; the operands are then counted
 * before they are read by index. The test for a GIF name stands apart and looks at nothing but the
 * end of the name.
 */
#include "aniunpack/arguments.h"

#include "aniunpack/gif_animation.h"

namespace {

constexpr std::string_view GIF_SUFFIX = ".gif";
constexpr std::string_view UNSHIFT_OPERAND = "m";
constexpr std::size_t MIN_OPERANDS = 2;
constexpr std::size_t MAX_OPERANDS = 3;

// The delay in whole milliseconds from 1 to MAX_GIF_DELAY_MILLISECONDS;
// nullopt for anything else.
std::optional<std::uint32_t> delayValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value small enough for the next multiplication by ten to fit
    // in 32 bits, however long the text is.
    if (value > MAX_GIF_DELAY_MILLISECONDS) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return value;
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> arguments,
                                            std::string& error) {
  CommandLine line;
  std::size_t at = 0;
  for (; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--") {
      // Steps over the "--" itself, so the next argument is an operand even when it starts with a
      // dash.
      ++at;
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') break;  // "-" is an operand
    // Help and version return at once: later arguments are not looked at, but a usage error
    // earlier on the line is reported instead.
    if (argument == "--help") return CommandLine{Request::Help, {}};
    if (argument == "--version") return CommandLine{Request::Version, {}};
    if (argument == "--flip") {
      line.arguments.flip = true;
    } else if (argument == "--delay") {
      // The next argument is taken as the value whatever it looks like, so "--delay --flip" is
      // refused as a bad number. The loop's own step then moves past it.
      if (++at == arguments.size()) {
        error = "--delay needs a number of milliseconds";
        return std::nullopt;
      }
      std::optional<std::uint32_t> delay = delayValue(arguments[at]);
      if (!delay) {
        error = "--delay takes a whole number of milliseconds from 1 to " +
                std::to_string(MAX_GIF_DELAY_MILLISECONDS) + ", not \"" +
                std::string(arguments[at]) + "\"";
        return std::nullopt;
      }
      line.arguments.delayMilliseconds = *delay;
    } else {
      error = "unknown option \"" + std::string(argument) + "\"";
      return std::nullopt;
    }
  }

  // When no operand is left, `at` equals the size, which subspan accepts and answers with an empty
  // span.
  const std::span<const std::string_view> operands = arguments.subspan(at);
  if (operands.size() < MIN_OPERANDS) {
    error = operands.empty() ? "an animation file and an output are needed"
                             : "an output is needed after the animation file";
    return std::nullopt;
  }
  if (operands.size() > MAX_OPERANDS) {
    error = "too many operands: \"" + std::string(operands[MAX_OPERANDS]) + "\" is one too many";
    return std::nullopt;
  }
  // The count is tested first because operands[2] exists only when there are three.
  if (operands.size() == MAX_OPERANDS && operands[2] != UNSHIFT_OPERAND) {
    error = "the third operand can only be \"m\", not \"" + std::string(operands[2]) + "\"" +
            (operands[2].starts_with("-") ? " (options come before the operands)" : "");
    return std::nullopt;
  }
  line.arguments.animation = operands[0];
  line.arguments.output = operands[1];
  line.arguments.unshift = operands.size() == MAX_OPERANDS;
  return line;
}

bool isGifName(std::string_view output) {
  // Without this check the subtraction below would wrap for a name shorter than the suffix.
  if (output.size() < GIF_SUFFIX.size()) return false;
  const std::string_view end = output.substr(output.size() - GIF_SUFFIX.size());
  for (std::size_t i = 0; i < GIF_SUFFIX.size(); ++i)
    if (lowerCase(end[i]) != GIF_SUFFIX[i]) return false;
  return true;
}
