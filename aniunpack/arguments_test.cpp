/*
 * Checks parseCommandLine and isGifName through tables of inputs and expected results. Accepted
 * lines are compared field by field, refused ones by their kind and exact message, so rewording a
 * message in the parser or the option table means changing the table here too. Help and version
 * are tested apart, because they succeed without a full set of operands.
 */
#include "aniunpack/arguments.h"

#include <gtest/gtest.h>

#include <vector>

#include "tool/option_table_testing.h"

namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLine, EveryOptionInEveryForm) { checkEveryRow(ANIUNPACK_OPTIONS); }

// The cases fill these fields by position, so their order here must match the braces below.
struct Good {
  Arguments arguments;
  bool flip;
  std::uint32_t delay;
  std::string animation;
  std::string output;
  bool unshift;
};

TEST(CommandLine, TakesOptionsAnywhereAndTwoOrThreeOperands) {
  // "0070" must be read as decimal 70, not as octal 56. After "--", "--flip" becomes the
  // animation's name and flip stays false. "-f" shows that an unknown argument with a single dash
  // is taken as an operand, not refused as an option.
  const Good cases[] = {
      {{"walk.dat", "walk000.png"}, false, 100, "walk.dat", "walk000.png", false},
      {{"--flip", "walk.dat", "x000.png", "m"}, true, 100, "walk.dat", "x000.png", true},
      {{"--delay", "1", "w.dat", "w.gif"}, false, 1, "w.dat", "w.gif", false},
      {{"--delay=50", "w.dat", "w.gif"}, false, 50, "w.dat", "w.gif", false},
      {{"--delay", "655350", "--flip", "w.dat", "w.gif"}, true, 655350, "w.dat", "w.gif", false},
      {{"--delay", "0070", "w.dat", "w.gif"}, false, 70, "w.dat", "w.gif", false},
      // After the operands, and between them.
      {{"w.dat", "w.gif", "--delay=30", "--flip"}, true, 30, "w.dat", "w.gif", false},
      {{"w.dat", "--flip", "w.gif", "m"}, true, 100, "w.dat", "w.gif", true},
      {{"w.dat", "x000.png", "m", "--delay", "20"}, false, 20, "w.dat", "x000.png", true},
      {{"--", "--flip", "-", "m"}, false, 100, "--flip", "-", true},
      {{"-", "out.gif"}, false, 100, "-", "out.gif", false},  // "-" is an operand
      {{"-f", "out.gif"}, false, 100, "-f", "out.gif", false},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Result<CommandLine> line = parseCommandLine(c.arguments);
    // Stops the test at a refusal, before the lines below reach for a CommandLine that is not
    // there.
    ASSERT_TRUE(line.ok()) << line.refusal().message;
    EXPECT_EQ(line->request, Request::Run);
    EXPECT_EQ(line->arguments.flip, c.flip);
    EXPECT_EQ(line->arguments.delayMilliseconds, c.delay);
    EXPECT_EQ(line->arguments.animation, c.animation);
    EXPECT_EQ(line->arguments.output, c.output);
    EXPECT_EQ(line->arguments.unshift, c.unshift);
  }
}

TEST(CommandLine, HelpAndVersionAnywhere) {
  EXPECT_EQ(parseCommandLine(Arguments{"--help"})->request, Request::Help);
  EXPECT_EQ(parseCommandLine(Arguments{"-h"})->request, Request::Help);
  EXPECT_EQ(parseCommandLine(Arguments{"--flip", "--version", "x"})->request, Request::Version);
  // One operand would be too few for a run, but the request for help is answered first.
  EXPECT_EQ(parseCommandLine(Arguments{"a.dat", "--help"})->request, Request::Help);
  // After "--" it is an operand.
  Result<CommandLine> line = parseCommandLine(Arguments{"--", "a.dat", "-h"});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->request, Request::Run);
  EXPECT_EQ(line->arguments.output, "-h");
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
  // The refused value is appended as it was typed, so even 99999999999999999999, too large for 64
  // bits, comes back digit for digit.
  const std::string delayRange =
      "--delay must be a whole number of milliseconds from 1 to 655350, not ";
  // "M" is refused because the third operand is compared exactly, unlike the ending of a GIF's
  // name. "-m" gets as far as that same check, while "--fast" is stopped earlier as an unknown
  // option. "-5" after "--delay" is taken as its value and fails on the range.
  const std::pair<Arguments, std::string> cases[] = {
      {{}, "an animation file and an output are needed"},
      {{"walk.dat"}, "an output is needed after the animation file"},
      {{"--flip"}, "an animation file and an output are needed"},
      {{"--fast", "a.dat", "b.gif"}, "unknown option --fast"},
      {{"a.dat", "b.gif", "--fast"}, "unknown option --fast"},
      {{"--delay"}, "--delay needs a value: a whole number of milliseconds from 1 to 655350"},
      {{"--delay", "0", "a", "b.gif"}, delayRange + "0"},
      {{"--delay", "655351", "a", "b.gif"}, delayRange + "655351"},
      {{"--delay", "99999999999999999999", "a", "b.gif"}, delayRange + "99999999999999999999"},
      {{"--delay", "1.5", "a", "b.gif"}, delayRange + "1.5"},
      {{"--delay", "-5", "a", "b.gif"}, delayRange + "-5"},
      {{"--delay", "", "a", "b.gif"},
       "--delay needs a value: a whole number of milliseconds from 1 to 655350"},
      {{"--delay=70", "--delay=30", "a", "b.gif"}, "--delay is given twice"},
      {{"--flip", "a", "b.gif", "--flip"}, "--flip is given twice"},
      {{"--flip=1", "a", "b.gif"}, "--flip takes no value"},
      {{"a.dat", "b.gif", "M"}, "the third operand can only be \"m\", not \"M\""},
      {{"a.dat", "b.gif", "-m"}, "the third operand can only be \"m\", not \"-m\""},
      {{"a.dat", "b.gif", "m", "x"}, "too many operands: \"x\" is one too many"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Result<CommandLine> line = parseCommandLine(arguments);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.refusal().kind, RefusalKind::Usage);
    EXPECT_EQ(line.refusal().message, message);
  }
}

TEST(GifName, EndsInGifInAnyCase) {
  // ".gif" is exactly as long as the suffix, the shortest name that can match.
  for (std::string_view name : {"walk.gif", "walk.GIF", "a/b.GiF", ".gif", "x000.png.gif"})
    EXPECT_TRUE(isGifName(name)) << name;
  // "gif" and the empty name are too short to compare; "walkgif" is long enough but ends in
  // "kgif", without the dot.
  for (std::string_view name : {"walk000.png", "gif", "walk.gif.png", "walk.gifx", "walkgif", ""})
    EXPECT_FALSE(isGifName(name)) << name;
}

}  // namespace
