/*
 * Turns the arguments into a CommandLine in two stages: the option table's parser separates
 * options from operands, then the operands are checked by number and by the text of the third. A
 * refusal from either stage is returned in the Result. isGifName stands apart and looks only at
 * the end of a name.
 */
#include "aniunpack/arguments.h"

#include <utility>
#include <vector>

namespace {

constexpr std::string_view GIF_SUFFIX = ".gif";
constexpr std::string_view UNSHIFT_OPERAND = "m";
constexpr std::size_t MIN_OPERANDS = 2;
constexpr std::size_t MAX_OPERANDS = 3;

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Refusal usage(std::string message) { return Refusal{RefusalKind::Usage, std::move(message)}; }

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const std::string> arguments) {
  Result<ParsedArguments> parsed = parseArguments(ANIUNPACK_OPTIONS, arguments);
  if (!parsed) return parsed.takeRefusal();
  CommandLine line;
  line.request = parsed->request;
  // Help and version leave before the operands are counted, so "--help" alone is not refused for
  // lacking an output.
  if (line.request != Request::Run) return line;

  const std::vector<std::string>& operands = parsed->operands;
  if (operands.size() < MIN_OPERANDS)
    return usage(operands.empty() ? "an animation file and an output are needed"
                                  : "an output is needed after the animation file");
  if (operands.size() > MAX_OPERANDS)
    return usage("too many operands: \"" + operands[MAX_OPERANDS] + "\" is one too many");
  if (operands.size() == MAX_OPERANDS && operands[2] != UNSHIFT_OPERAND)
    return usage("the third operand can only be \"m\", not \"" + operands[2] + "\"");
  line.arguments.flip = parsed->given("flip");
  line.arguments.delayMilliseconds =
      static_cast<std::uint32_t>(parsed->number("delay").value_or(DEFAULT_DELAY_MILLISECONDS));
  line.arguments.animation = operands[0];
  line.arguments.output = operands[1];
  // The check above has already refused any third operand but "m", so the count is enough.
  line.arguments.unshift = operands.size() == MAX_OPERANDS;
  return line;
}

bool isGifName(std::string_view output) {
  // Keeps the subtraction below from wrapping round for a name shorter than four characters.
  if (output.size() < GIF_SUFFIX.size()) return false;
  const std::string_view end = output.substr(output.size() - GIF_SUFFIX.size());
  for (std::size_t i = 0; i < GIF_SUFFIX.size(); ++i)
    if (lowerCase(end[i]) != GIF_SUFFIX[i]) return false;
  return true;
}
