// Fuzzes aniunpack's command line against the grammar read plainly, word by
// word: "-h", "--help" or "--version" before "--" asks for that alone;
// otherwise every word that begins with "--" before "--" is an option (a
// value after "=" or in the next word, unless that is an option's word:
// "-h" or one that begins with "--"), every other word an operand, and a
// run is exactly two operands and an optional "m" with known options in
// range, each given once. Every refusal is a usage sentence.
//
// The input is the arguments, each ended by a NUL byte (which no argument
// can hold).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aniunpack/arguments.h"
#include "fuzz_input.h"

namespace {

constexpr std::size_t MOST_ARGUMENTS = 8;

struct Expected {
  std::optional<Request> request;  // nullopt: refused
  UnpackArguments arguments;
};

// A whole number from 1 to the GIF's longest delay, as decimal digits alone.
std::optional<std::uint32_t> delayValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 30);
  }
  if (value < 1 || value > MAX_GIF_DELAY_MILLISECONDS) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Expected expectedOf(const std::vector<std::string>& words) {
  Expected expected;
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == "-h" || word == "--help") {
      expected.request = Request::Help;
      return expected;
    }
    if (word == "--version") {
      expected.request = Request::Version;
      return expected;
    }
  }
  std::vector<std::string> operands;
  bool flipGiven = false, delayGiven = false, ended = false;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (ended || word.rfind("--", 0) != 0) {
      operands.push_back(word);
      continue;
    }
    if (word == "--") {
      ended = true;
      continue;
    }
    const std::size_t equals = word.find('=');
    const std::string name =
        word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (name == "flip") {
      if (equals != std::string::npos || flipGiven) return expected;
      flipGiven = true;
      expected.arguments.flip = true;
    } else if (name == "delay") {
      if (delayGiven) return expected;
      delayGiven = true;
      std::string value;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else {
        if (at + 1 >= words.size() || words[at + 1].rfind("--", 0) == 0 || words[at + 1] == "-h")
          return expected;
        value = words[++at];
      }
      const std::optional<std::uint32_t> delay = delayValue(value);
      if (!delay) return expected;
      expected.arguments.delayMilliseconds = *delay;
    } else {
      return expected;
    }
  }
  if (operands.size() < 2 || operands.size() > 3) return expected;
  if (operands.size() == 3 && operands[2] != "m") return expected;
  expected.arguments.animation = operands[0];
  expected.arguments.output = operands[1];
  expected.arguments.unshift = operands.size() == 3;
  expected.request = Request::Run;
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < size && words.size() < MOST_ARGUMENTS; ++at) {
    if (data[at] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[at]));
    }
  }

  const Result<CommandLine> line = parseCommandLine(words);
  const Expected expected = expectedOf(words);
  if (!line) {
    require(!expected.request.has_value(), "what the grammar takes is taken");
    require(line.refusal().kind == RefusalKind::Usage, "a refused command line is a usage error");
    require(!line.refusal().message.empty(), "a refusal says what is wrong");
    return 0;
  }
  require(expected.request.has_value(), "what the grammar refuses is refused");
  require(line->request == *expected.request, "the request is the grammar's");
  if (line->request != Request::Run) return 0;
  const UnpackArguments& got = line->arguments;
  const UnpackArguments& want = expected.arguments;
  require(got.animation == want.animation && got.output == want.output,
          "the operands are the words that are no options, in order");
  require(got.flip == want.flip && got.delayMilliseconds == want.delayMilliseconds,
          "the options' values are the ones given, or their defaults");
  require(got.unshift == want.unshift, "m as the third operand alone unshifts");
  return 0;
}
