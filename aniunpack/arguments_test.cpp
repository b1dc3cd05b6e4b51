/*
 * Runs parseCommandLine and isGifName over tables of accepted and refused input. Accepted command
 * lines are compared setting by setting and refused ones by their whole message, so rewording an
 * error means changing its row here too.
 */
#include "aniunpack/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A vector parameter lets a test write its arguments as a braced list, and it converts to the span
// that parseCommandLine takes.
std::optional<CommandLine> parse(const std::vector<std::string_view>& arguments,
                                 std::string& error) {
  return parseCommandLine(arguments, error);
}

// One accepted command line and the settings it must give. The rows below fill the fields by
// position, so the order of the fields matters.
struct Good {
  std::vector<std::string_view> arguments;
  bool flip;
  std::uint32_t delay;
  std::string animation;
  std::string output;
  bool unshift;
};

TEST(CommandLine, TakesOptionsThenTwoOrThreeOperands) {
  // The rows cover the default delay, both ends of its range, a value with leading zeros, a
  // repeated --delay where the last one wins, and "--" turning "--flip" into the name of the
  // animation.
  const Good cases[] = {
      {{"walk.dat", "walk000.png"}, false, 100, "walk.dat", "walk000.png", false},
      {{"--flip", "walk.dat", "x000.png", "m"}, true, 100, "walk.dat", "x000.png", true},
      {{"--delay", "1", "w.dat", "w.gif"}, false, 1, "w.dat", "w.gif", false},
      {{"--delay", "655350", "--flip", "w.dat", "w.gif"}, true, 655350, "w.dat", "w.gif", false},
      {{"--delay", "0070", "--delay", "30", "w.dat", "w.gif"}, false, 30, "w.dat", "w.gif", false},
      {{"--", "--flip", "-", "m"}, false, 100, "--flip", "-", true},
      {{"-", "out.gif"}, false, 100, "-", "out.gif", false},  // "-" is an operand
  };
  for (const Good& c : cases) {
    std::string error;
    std::optional<CommandLine> line = parse(c.arguments, error);
    // ASSERT leaves the test when a line is refused, because the checks below dereference the
    // optional.
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->request, Request::Run);
    EXPECT_EQ(line->arguments.flip, c.flip);
    EXPECT_EQ(line->arguments.delayMilliseconds, c.delay);
    EXPECT_EQ(line->arguments.animation, c.animation);
    EXPECT_EQ(line->arguments.output, c.output);
    EXPECT_EQ(line->arguments.unshift, c.unshift);
  }
}

TEST(CommandLine, HelpAndVersionAmongTheOptions) {
  std::string error;
  // No operands are needed here, since the request is returned before the operands are counted.
  EXPECT_EQ(parse({"--help"}, error)->request, Request::Help);
  EXPECT_EQ(parse({"--flip", "--version", "x"}, error)->request, Request::Version);
  // Once the operands have begun it is an operand.
  std::optional<CommandLine> line = parse({"a.dat", "--help"}, error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->request, Request::Run);
  EXPECT_EQ(line->arguments.output, "--help");
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
  // The value 655351 is one past the range, and the row of nines would overflow 32 bits if the
  // range were checked only after the last digit. "1.5" and "-5" fail on a character that is not a
  // digit, and the empty text fails before the loop. "M" is refused because the third operand,
  // unlike the GIF suffix, is compared with case.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{}, "an animation file and an output are needed"},
      {{"walk.dat"}, "an output is needed after the animation file"},
      {{"--flip"}, "an animation file and an output are needed"},
      {{"--fast", "a.dat", "b.gif"}, "unknown option \"--fast\""},
      {{"-f", "a.dat", "b.gif"}, "unknown option \"-f\""},
      {{"--delay"}, "--delay needs a number of milliseconds"},
      {{"--delay", "0", "a", "b.gif"},
       "--delay takes a whole number of milliseconds from 1 to 655350, not \"0\""},
      {{"--delay", "655351", "a", "b.gif"},
       "--delay takes a whole number of milliseconds from 1 to 655350, not \"655351\""},
      {{"--delay", "99999999999999999999", "a", "b.gif"},
       "--delay takes a whole number of milliseconds from 1 to 655350, not "
       "\"99999999999999999999\""},
      {{"--delay", "1.5", "a", "b.gif"},
       "--delay takes a whole number of milliseconds from 1 to 655350, not \"1.5\""},
      {{"--delay", "-5", "a", "b.gif"},
       "--delay takes a whole number of milliseconds from 1 to 655350, not \"-5\""},
      {{"--delay", "", "a", "b.gif"},
       "--delay takes a whole number of milliseconds from 1 to 655350, not \"\""},
      {{"a.dat", "b.gif", "M"}, "the third operand can only be \"m\", not \"M\""},
      {{"a.dat", "b.gif", "--flip"},
       "the third operand can only be \"m\", not \"--flip\" (options come before the operands)"},
      {{"a.dat", "b.gif", "m", "x"}, "too many operands: \"x\" is one too many"},
  };
  for (const auto& [arguments, message] : cases) {
    std::string error;
    // The expected message is printed on failure because it shows which row was accepted by
    // mistake.
    EXPECT_FALSE(parse(arguments, error)) << message;
    EXPECT_EQ(error, message);
  }
}

TEST(GifName, EndsInGifInAnyCase) {
  // ".gif" alone is exactly as long as the suffix and still counts.
  for (std::string_view name : {"walk.gif", "walk.GIF", "a/b.GiF", ".gif", "x000.png.gif"})
    EXPECT_TRUE(isGifName(name)) << name;
  // "gif" and the empty name stop at the length check, while "walkgif" is long enough but lacks
  // the dot.
  for (std::string_view name : {"walk000.png", "gif", "walk.gif.png", "walk.gifx", "walkgif", ""})
    EXPECT_FALSE(isGifName(name)) << name;
}

}  // namespace
