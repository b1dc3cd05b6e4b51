#include "tool/option_table.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

constexpr std::string_view END_OF_OPTIONS = "--";
constexpr std::string_view SHORT_HELP = "-h";
constexpr std::string_view LONG_HELP = "--help";
constexpr std::string_view VERSION = "--version";
constexpr std::size_t HELP_INDENT = 2;
constexpr std::size_t HELP_TEXT_COLUMN = 22;
constexpr std::size_t HELP_WIDTH = 79;

// The range of a value, "from 1 to 65536", "above 0 and at most 200";
// `of` leads a lower bound alone that the value may equal ("of at least 0").
std::string rangeText(const OptionRow& row, bool of) {
  if (row.kind == ValueKind::Whole)
    return "from " + numberText(row.least) + " to " + numberText(row.most);
  std::string text = row.aboveLeast
                         ? "above " + numberText(row.least)
                         : std::string(of ? "of " : "") + "at least " + numberText(row.least);
  if (std::isfinite(row.most)) text += " and at most " + numberText(row.most);
  return text;
}

// The whole of `text` as the value of `row`, in its range; nullopt otherwise.
std::optional<double> valueOf(const OptionRow& row, std::string_view text) {
  const char* const first = text.data();
  const char* const last = text.data() + text.size();
  double value = 0.0;
  if (row.kind == ValueKind::Whole) {
    std::uint64_t whole = 0;
    const std::from_chars_result end = std::from_chars(first, last, whole);
    if (end.ec != std::errc() || end.ptr != last) return std::nullopt;
    value = static_cast<double>(whole);
  } else {
    const std::from_chars_result end = std::from_chars(first, last, value);
    if (end.ec != std::errc() || end.ptr != last || !std::isfinite(value)) return std::nullopt;
  }
  if (value < row.least || (row.aboveLeast && value == row.least) || value > row.most)
    return std::nullopt;
  return value;
}

// Only words that begin with "--", and "-h", are options; none of them is
// ever taken as the value of the option before it, so "--delay --help" is
// the help and "--delay --flip" needs a value.
bool isOptionWord(std::string_view argument) {
  return argument.starts_with("--") || argument == SHORT_HELP;
}

// Reads the arguments, remembering the first refusal and going on to the
// end, so that a --help after a mistake is still seen.
class ArgumentReader {
 public:
  ArgumentReader(std::span<const OptionRow> rows, std::span<const std::string> arguments)
      : rows_(rows), arguments_(arguments), parsed_(rows) {}

  Result<ParsedArguments> read() {
    bool optionsEnded = false;
    for (at_ = 0; at_ < arguments_.size(); ++at_) {
      const std::string& argument = arguments_[at_];
      const bool option = isOptionWord(argument);
      if (optionsEnded || !option) {
        parsed_.operands.push_back(argument);
      } else if (argument == END_OF_OPTIONS) {
        optionsEnded = true;
      } else if (argument == SHORT_HELP || argument == LONG_HELP || argument == VERSION) {
        if (parsed_.request == Request::Run)
          parsed_.request = argument == VERSION ? Request::Version : Request::Help;
      } else {
        readOption(argument);
      }
    }
    if (parsed_.request != Request::Run) {
      ParsedArguments alone(rows_);
      alone.request = parsed_.request;
      return alone;
    }
    if (refusal_) return std::move(*refusal_);
    return std::move(parsed_);
  }

 private:
  void refuse(std::string message) {
    if (!refusal_) refusal_ = Refusal{RefusalKind::Usage, std::move(message)};
  }

  void readOption(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const std::string dashed = "--" + std::string(name);
    // "--help=x" and "--version=x" name options every tool has.
    if (dashed == LONG_HELP || dashed == VERSION) return refuse(dashed + " takes no value");
    std::size_t row = 0;
    while (row < rows_.size() && rows_[row].name != name) ++row;
    if (row == rows_.size()) return refuse("unknown option " + dashed);
    const OptionRow& option = rows_[row];

    std::optional<double> value = 1.0;
    if (option.kind == ValueKind::Flag) {
      if (equals != std::string_view::npos) return refuse(dashed + " takes no value");
    } else {
      std::string_view text;
      if (equals != std::string_view::npos)
        text = argument.substr(equals + 1);
      else if (at_ + 1 < arguments_.size() && !isOptionWord(arguments_[at_ + 1]))
        text = arguments_[++at_];
      if (text.empty()) return refuse(dashed + " needs a value: " + valueWanted(option));
      if (!parsed_.givenAt(row)) {
        value = valueOf(option, text);
        if (!value)
          return refuse(dashed + " must be " + valueWanted(option) + ", not " + std::string(text));
      }
    }
    if (parsed_.givenAt(row))
      return refuse(option.givenTwice.empty() ? dashed + " is given twice"
                                              : std::string(option.givenTwice));
    parsed_.set(row, *value);
  }

  std::span<const OptionRow> rows_;
  std::span<const std::string> arguments_;
  std::size_t at_ = 0;
  ParsedArguments parsed_;
  std::optional<Refusal> refusal_;
};

// Appends `text` to `out`, broken at spaces so that no line passes
// HELP_WIDTH, every line after the first led by HELP_TEXT_COLUMN spaces.
void appendWrapped(std::string& out, std::string_view text, std::size_t column) {
  while (!text.empty()) {
    const std::size_t room = HELP_WIDTH - column;
    std::size_t cut = text.size();
    if (cut > room) {
      cut = text.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out.append(text.substr(0, cut)).push_back('\n');
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty()) out.append(HELP_TEXT_COLUMN, ' ');
    column = HELP_TEXT_COLUMN;
  }
}

// Appends one entry of the help: the label, then its help from
// HELP_TEXT_COLUMN (on a line of its own when the label reaches it).
void appendEntry(std::string& out, std::string_view label, std::string_view help) {
  out.append(HELP_INDENT, ' ').append(label);
  std::size_t column = HELP_INDENT + label.size();
  if (column + 1 > HELP_TEXT_COLUMN) {
    out.push_back('\n');
    column = 0;
  }
  out.append(HELP_TEXT_COLUMN - column, ' ');
  appendWrapped(out, help, HELP_TEXT_COLUMN);
}

}  // namespace

std::string numberText(double value) {
  std::array<char, 32> written{};
  const std::to_chars_result end =
      std::to_chars(written.data(), written.data() + written.size(), value);
  return std::string(written.data(), end.ptr);
}

std::size_t ParsedArguments::rowOf(std::string_view name) const {
  for (std::size_t row = 0; row < rows_.size(); ++row)
    if (rows_[row].name == name) return row;
  throw std::logic_error("no option --" + std::string(name) + " in the table");
}

Result<ParsedArguments> parseArguments(std::span<const OptionRow> rows,
                                       std::span<const std::string> arguments) {
  return ArgumentReader(rows, arguments).read();
}

std::string valueWanted(const OptionRow& row) {
  if (row.kind == ValueKind::Flag) return {};
  return std::string(row.noun) + " " + rangeText(row, true);
}

std::string optionLabel(const OptionRow& row) {
  std::string label = "--" + std::string(row.name);
  if (row.kind != ValueKind::Flag) label.append("=").append(row.valueName);
  return label;
}

std::string helpLine(const OptionRow& row) {
  std::string line(row.help);
  if (row.kind == ValueKind::Flag) return line;
  line.append(" (").append(row.valueName).append(" ").append(rangeText(row, false));
  if (!row.defaultText.empty()) line.append(", default ").append(row.defaultText);
  return line.append(")");
}

std::string optionsHelp(std::span<const OptionRow> rows) {
  std::string out;
  for (const OptionRow& row : rows) appendEntry(out, optionLabel(row), helpLine(row));
  appendEntry(out, "-h, --help", "this help, and nothing else");
  appendEntry(out, "--version", "the version, and nothing else");
  return out;
}
