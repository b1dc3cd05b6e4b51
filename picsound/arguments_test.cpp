/*
 * Runs the choice of names and amplification on string streams instead of a terminal, so that a
 * case fixes both what is typed and what is prompted. One table sends whole command lines through
 * settleRunSettings; the other tests call the two number readers directly. There 0.0 stands for
 * "no usable number", and for the stream reader the character left unread is checked as well.
 */
#include "picsound/arguments.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <limits>
#include <sstream>
#include <utility>

namespace {

// The last field is the complete expected output, so a prompt that is missing, extra or out of
// order fails the case.
struct ArgumentCase {
  std::vector<std::string> arguments;
  std::string input;
  std::string picture;
  std::string sound;
  double amplification;
  std::string prompts;
};

class SettleRunSettings : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(SettleRunSettings, ChoosesNamesAndAmplification) {
  const ArgumentCase& c = GetParam();
  std::istringstream in(c.input);
  std::ostringstream out;
  RunSettings s = settleRunSettings(c.arguments, in, out);
  EXPECT_EQ(s.pictureName, c.picture);
  EXPECT_EQ(s.soundName, c.sound);
  EXPECT_EQ(s.amplification, c.amplification);
  EXPECT_EQ(out.str(), c.prompts);
}

const char* const BASE_PROMPT = "filename without suffix: ";
const char* const AMPLIFY_PROMPT = "Amplify: ";

// A second argument counts as an amplification as soon as it starts with a positive integer:
// "2out.wav" gives 2 and "2.7" gives 2, and the first argument is then a base name that gains both
// suffixes. "0" and "-4" stay sound names. 4294967298 is 2^32 + 2, which would shrink to 2 in 32
// bits, and 400 nines overflow to infinity before they are capped at DBL_MAX.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SettleRunSettings,
    ::testing::Values(
        ArgumentCase{{"song"}, "2.5\n", "song.tga", "song.wav", 2.5, AMPLIFY_PROMPT},
        ArgumentCase{{"song", "3"}, "", "song.tga", "song.wav", 3.0, ""},
        ArgumentCase{{"in.tga", "out.wav"}, "4", "in.tga", "out.wav", 4.0, AMPLIFY_PROMPT},
        ArgumentCase{{"in.tga", "0"}, "2", "in.tga", "0", 2.0, AMPLIFY_PROMPT},
        ArgumentCase{{"in.tga", "-4"}, "2", "in.tga", "-4", 2.0, AMPLIFY_PROMPT},
        ArgumentCase{{"in.tga", "2out.wav"}, "", "in.tga.tga", "in.tga.wav", 2.0, ""},
        ArgumentCase{{"a", "b", "c"}, "", "a", "b", 0.0, AMPLIFY_PROMPT},
        ArgumentCase{{"song.tga", "2.7"}, "", "song.tga.tga", "song.tga.wav", 2.0, ""},
        ArgumentCase{{"s", " +3x"}, "", "s.tga", "s.wav", 3.0, ""},
        ArgumentCase{{"s", "4294967298"}, "", "s.tga", "s.wav", 4294967298.0, ""},
        ArgumentCase{{"s", "2147483648"}, "", "s.tga", "s.wav", 2147483648.0, ""},
        ArgumentCase{{"s", std::string(400, '9')}, "", "s.tga", "s.wav", DBL_MAX, ""},
        ArgumentCase{{},
                     "song 2.5\n",
                     "song.tga",
                     "song.wav",
                     2.5,
                     std::string(BASE_PROMPT) + AMPLIFY_PROMPT},
        ArgumentCase{{},
                     "  song\n\n 7",
                     "song.tga",
                     "song.wav",
                     7.0,
                     std::string(BASE_PROMPT) + AMPLIFY_PROMPT},
        ArgumentCase{
            {}, "song x", "song.tga", "song.wav", 0.0, std::string(BASE_PROMPT) + AMPLIFY_PROMPT},
        ArgumentCase{{}, "", ".tga", ".wav", 0.0, std::string(BASE_PROMPT) + AMPLIFY_PROMPT}));

struct NumberCase {
  std::string input;
  double value;
  int next;  // the character left unread, or EOF
};

TEST(ReadAmplification, ReadsOneDecimalNumberAndStopsWhereItEnds) {
  // "1e" leaves nothing unread: the "e" is taken from the stream before its digits are found
  // missing, and the value stays 1. "0x10" reads as 0 and stops at the "x", while "inf" and "nan"
  // lose no character because no digit was found.
  const NumberCase cases[] = {
      {"2.5", 2.5, EOF},    {"2.5x", 2.5, 'x'},   {"2,5", 2.0, ','},   {"  \n 1", 1.0, EOF},
      {"1.", 1.0, EOF},     {".5", 0.5, EOF},     {"-3", -3.0, EOF},   {"+3", 3.0, EOF},
      {"1e2", 100.0, EOF},  {"1E+1x", 10.0, 'x'}, {"0.99", 0.99, EOF}, {"1e999", 0.0, EOF},
      {"1e-400", 0.0, EOF}, {"inf", 0.0, 'i'},    {"nan", 0.0, 'n'},   {"0x10", 0.0, 'x'},
      {"word", 0.0, 'w'},   {"", 0.0, EOF},       {".", 0.0, EOF},     {"1e", 1.0, EOF},
  };
  for (const NumberCase& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(readAmplification(in), c.value) << '"' << c.input << '"';
    EXPECT_EQ(in.peek(), c.next) << '"' << c.input << '"';
  }
}

// Below the normal range a number is out of range unless it writes a
// subnormal value exactly (as strtod tells underflow).
TEST(ReadAmplification, SubnormalNumbersAreOutOfRangeUnlessExact) {
  std::string exact(1200, '\0');
  // Three times the smallest subnormal is 3 · 2^-1074, whose decimal expansion ends after 1074
  // places, so 1100 places show every digit and fit the buffer.
  const double least = std::numeric_limits<double>::denorm_min();
  exact.resize(static_cast<std::size_t>(std::to_chars(exact.data(), exact.data() + exact.size(),
                                                      least * 3, std::chars_format::fixed, 1100)
                                            .ptr -
                                        exact.data()));
  // With the trailing zeros gone the last character is a significant digit, which the shortened
  // case below depends on.
  exact.erase(exact.find_last_not_of('0') + 1);  // the exact digits, no more
  // The "+00.0" case moves the digits one place to the right and "e1" moves them back, so the same
  // value must be recognised despite its different spelling.
  const std::pair<std::string, double> cases[] = {
      {"1e-310", 0.0},
      {"-1e-310", 0.0},
      {"4.9e-324", 0.0},
      {"2.2250738585072011e-308", 0.0},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"-2.2250738585072014e-308", -std::numeric_limits<double>::min()},
      {exact, least * 3},
      {exact + "000", least * 3},
      {"+00.0" + exact.substr(2) + "e1", least * 3},
      {exact.substr(0, exact.size() - 1), 0.0},  // one digit short: inexact
  };
  for (const auto& [input, value] : cases) {
    std::istringstream in(input);
    // The exact inputs run to more than a thousand characters, so the message shows only the first
    // 40.
    EXPECT_EQ(readAmplification(in), value) << '"' << input.substr(0, 40) << '"';
  }
}

TEST(ReadAmplification, FailedInputGivesNothing) {
  std::istringstream in("");
  std::string word;
  in >> word;
  // Drops the end-of-file state but keeps the failure, so the "5" set next is there to be read and
  // only the check for a failed stream can give 0.0.
  in.clear(std::ios::failbit);
  in.str("5");
  EXPECT_EQ(readAmplification(in), 0.0);
}

TEST(LeadingIntegerAmplification, OnlyPositiveIntegersCount) {
  EXPECT_EQ(leadingIntegerAmplification("3"), 3.0);
  // Leading zeros are allowed, but digits that are all zeros count as no amplification.
  EXPECT_EQ(leadingIntegerAmplification("007"), 7.0);
  EXPECT_EQ(leadingIntegerAmplification("0"), 0.0);
  EXPECT_EQ(leadingIntegerAmplification("000"), 0.0);
  EXPECT_EQ(leadingIntegerAmplification("-4"), 0.0);
  EXPECT_EQ(leadingIntegerAmplification("out.wav"), 0.0);
  // The blank after the sign ends the number before any digit.
  EXPECT_EQ(leadingIntegerAmplification("+ 3"), 0.0);
  EXPECT_EQ(leadingIntegerAmplification(""), 0.0);
}

}  // namespace
