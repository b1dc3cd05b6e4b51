// Fuzzes picsound's command-line rules: the names and the amplification
// from up to three arguments and the answers typed at the prompts.
//
// The input is one byte giving the number of arguments (modulo 4), then the
// arguments, each ended by a NUL byte (which no argument can hold), then
// what standard input holds.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "picsound/arguments.h"

namespace {

// No check in checkSettings looks past the second argument, so a third one tests that an extra
// argument changes neither the names nor the prompts.
constexpr std::size_t MOST_ARGUMENTS = 3;
// Both prompts are compared character for character with what settleRunSettings writes, trailing
// space included.
const std::string BASE_PROMPT = "filename without suffix: ";
const std::string AMPLIFY_PROMPT = "Amplify: ";

// The cast is needed because std::isspace is undefined for negative values, which a fuzzed byte
// above 0x7F gives where char is signed.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether `argument` starts (after white space) with a whole number above 0.
bool startsWithPositiveInteger(const std::string& argument) {
  std::size_t at = 0;
  while (at < argument.size() && isSpace(argument[at])) ++at;
  bool negative = false;
  // At most one sign is taken: in "+-5" the digit loop stops at the '-' at once, and the answer is
  // false.
  if (at < argument.size() && (argument[at] == '+' || argument[at] == '-'))
    negative = argument[at++] == '-';
  // Noting only whether some digit is not 0 avoids building the number, so a digit run of any
  // length cannot overflow: "007x" counts as positive, "000" does not.
  bool nonZero = false;
  for (; at < argument.size() && argument[at] >= '0' && argument[at] <= '9'; ++at)
    nonZero = nonZero || argument[at] != '0';
  return nonZero && !negative;
}

void checkLeadingInteger(const std::string& argument) {
  const double value = leadingIntegerAmplification(argument);
  require(std::isfinite(value) && value >= 0.0,
          "a command-line amplification is finite, not negative");
  require(std::floor(value) == value, "a command-line amplification is a whole number");
  // Holds in both directions: for "0.9" the digits end at the point with only a 0 seen, so the
  // value must be 0.
  require((value > 0.0) == startsWithPositiveInteger(argument),
          "a second argument is an amplification exactly when it starts with a positive integer");
}

void checkPromptedNumber(const std::string& input) {
  std::istringstream in(input);
  const double value = readAmplification(in);
  require(std::isfinite(value), "a prompted amplification is finite");
  std::size_t at = 0;
  while (at < input.size() && isSpace(input[at])) ++at;
  // One-way only, since 0 may come from any text; the size test keeps an all-blank input from
  // being indexed past its end.
  if (value != 0.0)
    require(at < input.size() && std::string("+-.0123456789").find(input[at]) != std::string::npos,
            "a number is read only from what starts like one");
  std::istringstream failed(input);
  // The text is still there, but with failbit set beforehand no extraction can succeed, so a
  // number in it must not come through.
  failed.setstate(std::ios::failbit);
  require(readAmplification(failed) == 0.0, "a failed input gives no amplification");
}

void checkSettings(const std::vector<std::string>& arguments, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  const RunSettings s = settleRunSettings(arguments, in, out);
  const std::string shown = out.str();
  require(std::isfinite(s.amplification), "the amplification is finite");

  bool prompted = true;
  if (arguments.empty()) {
    require(shown.starts_with(BASE_PROMPT), "without arguments the base name is asked for");
    // "a.tga" gives "a"; for a name under four characters the count wraps, substr returns the
    // whole name, and the next check fails instead of throwing.
    const std::string base = s.pictureName.substr(0, s.pictureName.size() - 4);
    require(s.pictureName == base + ".tga" && s.soundName == base + ".wav",
            "the names are one base name with the two suffixes");
    for (char c : base) require(!isSpace(c), "the base name is one word");
    require(shown == BASE_PROMPT + AMPLIFY_PROMPT, "both prompts are shown");
  } else if (arguments.size() == 1) {
    require(s.pictureName == arguments[0] + ".tga" && s.soundName == arguments[0] + ".wav",
            "one argument is the base name");
  } else if (const double amplification = leadingIntegerAmplification(arguments[1]);
             amplification > 0.0) {
    require(s.pictureName == arguments[0] + ".tga" && s.soundName == arguments[0] + ".wav",
            "with an amplification the first argument is the base name");
    require(s.amplification == amplification, "the command line's amplification is used");
    require(shown.empty(), "no prompt when the command line gives the amplification");
    prompted = false;
  } else {
    // Also reached by "0" or "-4" as second argument, which are then sound names.
    require(s.pictureName == arguments[0] && s.soundName == arguments[1],
            "a second argument that is no amplification names the sound");
  }
  if (prompted && !arguments.empty())
    require(shown == AMPLIFY_PROMPT, "only the amplification is asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> data(bytes, size);
  const std::size_t count = data[0] % (MOST_ARGUMENTS + 1);
  // The extra field is standard input: a count of 2 before "in.tga", "out.wav" and "0.99" leaves
  // two arguments and the input "0.99".
  std::vector<std::string> fields = splitAtNul(data.subspan(1), count + 1);
  const std::string input = fields.back();
  fields.pop_back();  // fewer arguments when the data ends first
  for (const std::string& argument : fields) checkLeadingInteger(argument);
  checkPromptedNumber(input);
  checkSettings(fields, input);
  return 0;
}
