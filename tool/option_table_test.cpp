/*
 * Checks the command line grammar and the help text, both driven by one small table of options.
 * The parsing tests hand lists of words to parseArguments and compare the request, values and
 * operands, or the exact sentence of the refusal. The help tests compare whole texts, spaces
 * included, so a change of wording or layout in the option table code has to be made here too.
 */
#include "tool/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/option_table_testing.h"

namespace {

// One row for each way a range is worded: a flag has none, count has both ends, gain leaves out
// its lower end of 0, and low has no upper end because its most stays infinite. The help test
// reaches the rows by index, so their order matters.
constexpr OptionRow ROWS[] = {
    {.name = "fast", .help = "go fast"},
    {.name = "count",
     .kind = ValueKind::Whole,
     .valueName = "N",
     .noun = "a whole number",
     .least = 1,
     .most = 10,
     .defaultText = "3",
     .help = "N of them"},
    {.name = "gain",
     .kind = ValueKind::Number,
     .valueName = "G",
     .noun = "a number",
     .aboveLeast = true,
     .most = 200,
     .help = "a gain"},
    {.name = "low",
     .kind = ValueKind::Number,
     .valueName = "L",
     .noun = "a frequency in hertz",
     .help = "the lowest",
     .givenTwice = "the low end is given twice"},
};

using Arguments = std::vector<std::string>;

TEST(OptionTable, EveryRowInEveryForm) { checkEveryRow(ROWS); }

TEST(OptionTable, OperandsAndOptionsAnywhere) {
  // The values also touch the ends of the ranges: 10 and 200 equal their row's most and are
  // accepted, and 1e-300 is accepted for gain because it is still above 0.
  const struct {
    Arguments arguments;
    Arguments operands;
    bool fast;
    std::optional<double> count;
    std::optional<double> gain;
  } cases[] = {
      {{}, {}, false, std::nullopt, std::nullopt},
      // One leading "-" is an operand: "-", a count "-1", a name "-4".
      {{"-", "-1", "-4", "-x"}, {"-", "-1", "-4", "-x"}, false, std::nullopt, std::nullopt},
      {{"a", "--fast", "b", "--count=007"}, {"a", "b"}, true, 7, std::nullopt},
      {{"--gain", "1e-300", "a"}, {"a"}, false, std::nullopt, 1e-300},
      {{"--gain=200", "--count", "10"}, {}, false, 10, 200},
      // "--" ends the options; what follows is an operand, "--" and "-h" too.
      {{"--fast", "--", "--count=3", "--", "-h"},
       {"--count=3", "--", "-h"},
       true,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // The result keeps a view of ROWS to look options up by name, so the table must outlive it;
    // the operands are copies of the words.
    Result<ParsedArguments> parsed = parseArguments(ROWS, c.arguments);
    ASSERT_TRUE(parsed.ok()) << parsed.refusal().message;
    EXPECT_EQ(parsed->request, Request::Run);
    EXPECT_EQ(parsed->operands, c.operands);
    EXPECT_EQ(parsed->given("fast"), c.fast);
    EXPECT_EQ(parsed->number("count"), c.count);
    EXPECT_EQ(parsed->number("gain"), c.gain);
  }
}

// The reader remembers a refusal but goes on to the last word, so in "--count=0 --bogus --help"
// the help still wins over two mistakes. In "--count --help" the option finds no value and leaves
// the next word unread, so the loop meets --help as a request.
TEST(OptionTable, HelpOrVersionAnywhereBeforeTheEndOfOptions) {
  const struct {
    Arguments arguments;
    Request request;
  } cases[] = {
      {{"-h"}, Request::Help},
      {{"--help"}, Request::Help},
      {{"--version"}, Request::Version},
      {{"a", "b", "-h"}, Request::Help},
      {{"--count=0", "--bogus", "--help"}, Request::Help},  // whatever comes before it
      {{"--version", "-h"}, Request::Version},              // the first counts
      {{"--count", "--help"}, Request::Help},               // never taken as a value
      {{"--count", "-h"}, Request::Help},
      {{"--helpful"}, Request::Run},  // refused, not help
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Result<ParsedArguments> parsed = parseArguments(ROWS, c.arguments);
    // Run marks the case that asks for nothing: with no request to override it, the refusal of the
    // unknown option comes back.
    if (c.request == Request::Run) {
      EXPECT_FALSE(parsed.ok());
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.refusal().message;
    EXPECT_EQ(parsed->request, c.request);
    // A request is returned in a fresh result, so the operands "a" and "b" read before "-h" are
    // gone.
    EXPECT_TRUE(parsed->operands.empty());
  }
  // The "--" that ends the options is itself no operand, and the words after it no longer ask for
  // anything.
  Result<ParsedArguments> operand = parseArguments(ROWS, Arguments{"--", "-h", "--help"});
  ASSERT_TRUE(operand.ok());
  EXPECT_EQ(operand->request, Request::Run);
  EXPECT_EQ(operand->operands, (Arguments{"-h", "--help"}));
}

TEST(OptionTable, RefusesTheFirstMistake) {
  // A value must be used up to its last character: "3.0" stops at the dot and "2,5" at the comma.
  // Twenty nines do not fit in 64 bits and fail in the conversion, before the range is looked at,
  // while "inf" and "nan" convert and are then refused as not finite. "---fast" loses two dashes
  // and gets them back in the message. A second --count is refused before its "x" is read as a
  // number, hence "given twice".
  const std::pair<Arguments, std::string> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"a", "--bogus=3"}, "unknown option --bogus"},
      {{"--Fast"}, "unknown option --Fast"},
      {{"--helpful"}, "unknown option --helpful"},
      {{"---fast"}, "unknown option ---fast"},
      {{"--fast=yes"}, "--fast takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"a", "--version=2"}, "--version takes no value"},
      {{"--count"}, "--count needs a value: a whole number from 1 to 10"},
      {{"--count="}, "--count needs a value: a whole number from 1 to 10"},
      {{"--count", "--fast"}, "--count needs a value: a whole number from 1 to 10"},
      {{"--count", "--", "3"}, "--count needs a value: a whole number from 1 to 10"},
      {{"--count=11"}, "--count must be a whole number from 1 to 10, not 11"},
      {{"--count=+3"}, "--count must be a whole number from 1 to 10, not +3"},
      {{"--count= 3"}, "--count must be a whole number from 1 to 10, not  3"},
      {{"--count=3.0"}, "--count must be a whole number from 1 to 10, not 3.0"},
      {{"--count=99999999999999999999"},
       "--count must be a whole number from 1 to 10, not 99999999999999999999"},
      {{"--gain=0"}, "--gain must be a number above 0 and at most 200, not 0"},
      {{"--gain=inf"}, "--gain must be a number above 0 and at most 200, not inf"},
      {{"--gain=nan"}, "--gain must be a number above 0 and at most 200, not nan"},
      {{"--gain=1e999"}, "--gain must be a number above 0 and at most 200, not 1e999"},
      {{"--gain=2,5"}, "--gain must be a number above 0 and at most 200, not 2,5"},
      {{"--low=-1"}, "--low must be a frequency in hertz of at least 0, not -1"},
      // A value in the next word is never an option's word (above).
      // Twice, even with a bad second value; the first mistake is the one said.
      {{"--count=3", "--count=x"}, "--count is given twice"},
      {{"--low=1", "--low", "2"}, "the low end is given twice"},
      {{"--fast", "--bogus", "--fast"}, "unknown option --bogus"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Result<ParsedArguments> parsed = parseArguments(ROWS, arguments);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.refusal().kind, RefusalKind::Usage);
    EXPECT_EQ(parsed.refusal().message, message);
  }
}

TEST(OptionTable, HelpFromTheRows) {
  EXPECT_EQ(helpLine(ROWS[0]), "go fast");
  EXPECT_EQ(helpLine(ROWS[1]), "N of them (N from 1 to 10, default 3)");
  EXPECT_EQ(helpLine(ROWS[2]), "a gain (G above 0 and at most 200)");
  // The help leaves out the "of" that the refusal has in "a frequency in hertz of at least 0".
  EXPECT_EQ(helpLine(ROWS[3]), "the lowest (L at least 0)");
  EXPECT_EQ(optionsHelp(ROWS),
            "  --fast              go fast\n"
            "  --count=N           N of them (N from 1 to 10, default 3)\n"
            "  --gain=G            a gain (G above 0 and at most 200)\n"
            "  --low=L             the lowest (L at least 0)\n"
            "  -h, --help          this help, and nothing else\n"
            "  --version           the version, and nothing else\n");
}

TEST(OptionTable, HelpWrapsLongLinesAndLongLabels) {
  // Help text starts at column 22 of 79, which leaves 57 characters a line. The words up to
  // "eleven" take 55 and "twelve" would reach 62, so the line breaks between them. The second
  // label ends at column 27, past the start of the help text, so its help moves to a line of its
  // own.
  constexpr OptionRow LONG[] = {
      {.name = "wordy",
       .help = "one two three four five six seven eight nine ten eleven twelve thirteen "
               "fourteen fifteen"},
      {.name = "a-very-long-option-name", .help = "short"},
  };
  EXPECT_EQ(optionsHelp(LONG),
            "  --wordy             one two three four five six seven eight nine ten eleven\n"
            "                      twelve thirteen fourteen fifteen\n"
            "  --a-very-long-option-name\n"
            "                      short\n"
            "  -h, --help          this help, and nothing else\n"
            "  --version           the version, and nothing else\n");
}

TEST(OptionTable, AskingForARowNotInTheTableIsAMistakeOfTheCaller) {
  Result<ParsedArguments> parsed = parseArguments(ROWS, Arguments{});
  ASSERT_TRUE(parsed.ok());
  // A name without a row throws instead of reading as "not given", so a misspelled name in a tool
  // cannot pass for an option the user left out.
  EXPECT_THROW((void)parsed->given("slow"), std::logic_error);
}

}  // namespace
