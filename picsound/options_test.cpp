/*
 * Checks how picsound's arguments become options, a request and positionals, and what later
 * functions derive from them. Most tests send arguments through parse and compare a complete
 * ShapeOptions rather than single fields, so a case also states what must stay at its default. The
 * parameterised suites take their cases from tables, and the refusals come from the table in
 * picsound/refusals_testing.h. The tests towards the end skip parsing: they call
 * positionalAmplification, pictureFromStandardInput, frequencyRange and resolveSamplesPerColumn
 * directly on hand-made values.
 */
#include "picsound/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picsound/refusals_testing.h"
#include "tool/option_table_testing.h"

namespace {

using Arguments = std::vector<std::string>;

// Hands back the Result unopened, so that a test can treat a refusal either as its failure or as
// the outcome it expects.
Result<PicsoundCommandLine> parse(const Arguments& arguments) {
  return parsePicsoundCommandLine(arguments);
}

// Options with one change from none given.
template <typename Change>
ShapeOptions with(Change change) {
  ShapeOptions options;
  // The change edits the local through a reference, so a case names just the fields it is about
  // and the others keep their defaults.
  change(options);
  return options;
}

TEST(PicsoundOptions, EveryOptionInEveryForm) { checkEveryRow(PICSOUND_OPTIONS); }

// --spectrogram stands for its options, each one given beside it winning.
TEST(PicsoundOptions, SpectrogramStandsForItsOptions) {
  // High and normalize are parameters because other arguments shift them: a low rate brings the
  // high frequency down, and an amplification given by option or position replaces normalizing.
  const auto spectrogram = [](double high, bool normalize) {
    ShapeOptions o;
    o.upright = o.smooth = o.scatter = true;
    o.decibels = 60.0;
    o.low = 200.0;
    o.high = high;
    o.normalize = normalize;
    return o;
  };
  const struct {
    Arguments arguments;
    ShapeOptions options;
  } cases[] = {
      {{"--spectrogram"}, spectrogram(12000.0, true)},
      {{"--spectrogram", "--upright", "--smooth", "--normalize"}, spectrogram(12000.0, true)},
      {{"--rate=24000", "--spectrogram"},
       [&] {
         // Half of 24000 is 12000, and a high frequency equal to half the rate is still allowed,
         // so 12000 stays.
         ShapeOptions o = spectrogram(12000.0, true);
         o.rate = 24000;
         return o;
       }()},
      {{"--rate=23998", "--spectrogram"},
       [&] {
         // Half of 23998 is 11999, just below 12000, so the high frequency becomes 0.45 times the
         // rate, 10799.1 Hz. Together with the case before, this pins both sides of the switch.
         ShapeOptions o = spectrogram(0.45 * 23998.0, true);
         o.rate = 23998;
         return o;
       }()},
      {{"--spectrogram", "--decibels=80", "--high=9000", "--low=0"},
       [&] {
         // A given 0 counts as given: --low=0 replaces the 200 Hz and is not mistaken for an
         // absent option.
         ShapeOptions o = spectrogram(9000.0, true);
         o.decibels = 80.0;
         o.low = 0.0;
         return o;
       }()},
      {{"--spectrogram", "--amplification=2"},
       [&] {
         // An explicit amplification drops the implied normalizing instead of clashing with it.
         // The positional 3 of the next case does the same, but leaves options.amplification unset
         // because it stays among the positionals.
         ShapeOptions o = spectrogram(12000.0, false);
         o.amplification = 2.0;
         return o;
       }()},
      {{"--spectrogram", "song", "3"}, spectrogram(12000.0, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Result<PicsoundCommandLine> line = parse(c.arguments);
    ASSERT_TRUE(line.ok()) << line.refusal().message;
    EXPECT_EQ(line->options, c.options);
  }
  // Winning over --spectrogram does not lift the ordinary checks. A --normalize that is written
  // out still clashes with an amplification, unlike the implied one, and --low=13000 is measured
  // against the 12000 Hz that --spectrogram brings, not the usual default of 19845 Hz.
  for (const auto& [arguments, message] : std::vector<std::pair<Arguments, std::string>>{
           {{"--spectrogram", "--spectrogram"}, "--spectrogram is given twice"},
           {{"--spectrogram", "--normalize", "--amplification=2"},
            "the amplification is given twice"},
           {{"--spectrogram", "--normalize", "song", "3"}, "the amplification is given twice"},
           {{"--spectrogram", "--low=13000"},
            "the low frequency (13000 Hz) must be below the high frequency (12000 Hz)"}}) {
    Result<PicsoundCommandLine> line = parse(arguments);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.refusal().message, message);
  }
}

// One command line that must parse, with the options and the positionals expected from it. Empty
// braces for the options mean the defaults.
struct AcceptedCase {
  Arguments arguments;
  ShapeOptions options;
  Arguments positionals;
};

class AcceptedCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

// The ASSERT comes before line is dereferenced, since a refused Result holds no command line to
// look into; its message is printed to show why the case failed.
TEST_P(AcceptedCommandLine, GivesOptionsAndPositionals) {
  const AcceptedCase& c = GetParam();
  Result<PicsoundCommandLine> line = parse(c.arguments);
  ASSERT_TRUE(line.ok()) << line.refusal().message;
  EXPECT_EQ(line->request, Request::Run);
  EXPECT_EQ(line->options, c.options);
  EXPECT_EQ(line->positionals, c.positionals);
}

// Beyond the plain forms, the cases pin some edges: a single dash, as in -x, does not make an
// option, leading zeros are read as decimal (007 is 7), and 1 and 65536 are both valid column
// lengths.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedCommandLine,
    ::testing::Values(
        // Without options the positional forms reach settleNames as they are.
        AcceptedCase{{}, {}, {}}, AcceptedCase{{"-"}, {}, {"-"}},
        AcceptedCase{{"-", "3"}, {}, {"-", "3"}},
        AcceptedCase{{"in.tga", "out.wav", "extra"}, {}, {"in.tga", "out.wav", "extra"}},
        AcceptedCase{{"-x", "y"}, {}, {"-x", "y"}},
        // Options anywhere, with "=" or as the next argument.
        AcceptedCase{{"photo.png", "--amplification=2.5", "photo.wav"},
                     with([](ShapeOptions& o) { o.amplification = 2.5; }),
                     {"photo.png", "photo.wav"}},
        AcceptedCase{{"--amplification", "0.25", "song"},
                     with([](ShapeOptions& o) { o.amplification = 0.25; }),
                     {"song"}},
        AcceptedCase{{"--amplification=1e-300"},
                     with([](ShapeOptions& o) { o.amplification = 1e-300; }),
                     {}},
        AcceptedCase{
            {"song", "--normalize"}, with([](ShapeOptions& o) { o.normalize = true; }), {"song"}},
        AcceptedCase{{"--column=1"}, with([](ShapeOptions& o) { o.samplesPerColumn = 1; }), {}},
        AcceptedCase{
            {"--column", "65536"}, with([](ShapeOptions& o) { o.samplesPerColumn = 65536; }), {}},
        AcceptedCase{{"--column=007"}, with([](ShapeOptions& o) { o.samplesPerColumn = 7; }), {}},
        AcceptedCase{{"--duration=0.5"}, with([](ShapeOptions& o) { o.duration = 0.5; }), {}},
        AcceptedCase{{"--rate=8000"}, with([](ShapeOptions& o) { o.rate = 8000; }), {}},
        AcceptedCase{{"--rate", "192000"}, with([](ShapeOptions& o) { o.rate = 192000; }), {}},
        AcceptedCase{{"--low=0", "--high=22050"},
                     with([](ShapeOptions& o) {
                       // Both ends of the range are allowed: 0 on a linear scale, and 22050,
                       // exactly half the default rate of 44100.
                       o.low = 0.0;
                       o.high = 22050.0;
                     }),
                     {}},
        AcceptedCase{{"--rate=8000", "--high=4000"},
                     with([](ShapeOptions& o) {
                       // The limit on --high follows the given rate, not the default one: 4000 is
                       // exactly half of 8000.
                       o.rate = 8000;
                       o.high = 4000.0;
                     }),
                     {}},
        AcceptedCase{{"--log"}, with([](ShapeOptions& o) { o.logScale = true; }), {}},
        AcceptedCase{{"--log", "--low=1e1", "--high", "20000"},
                     with([](ShapeOptions& o) {
                       // Values may be written with an exponent, so 1e1 is 10. The low end is
                       // above 0, as --log demands.
                       o.logScale = true;
                       o.low = 10.0;
                       o.high = 20000.0;
                     }),
                     {}},
        AcceptedCase{{"--upright", "--smooth", "--scatter", "--decibels=200"},
                     with([](ShapeOptions& o) {
                       o.upright = true;
                       o.smooth = true;
                       o.scatter = true;
                       // 200 is the largest decibel value allowed; the refusals table holds
                       // 200.0001 as the first step beyond it.
                       o.decibels = 200.0;
                     }),
                     {}},
        // "--" ends the options; what follows is positional, "--" included.
        AcceptedCase{{"--", "--help"}, {}, {"--help"}},
        AcceptedCase{{"--upright", "a", "--", "--column=3", "--"},
                     with([](ShapeOptions& o) { o.upright = true; }),
                     {"a", "--column=3", "--"}},
        // The picture from standard input, with the amplification it needs.
        AcceptedCase{{"-", "out.wav", "--amplification=3"},
                     with([](ShapeOptions& o) { o.amplification = 3.0; }),
                     {"-", "out.wav"}},
        AcceptedCase{{"--normalize", "-", "-"},
                     with([](ShapeOptions& o) { o.normalize = true; }),
                     {"-", "-"}}));

struct RequestCase {
  Arguments arguments;
  Request request;
};

class HelpOrVersion : public ::testing::TestWithParam<RequestCase> {};

// Help and version win over mistakes elsewhere on the line, even ones that stand before them, such
// as --column=0. When both are asked for, the first one counts. Options and positionals are left
// unchecked here, as only the request matters.
TEST_P(HelpOrVersion, AsksForItAloneWhateverElseIsGiven) {
  const RequestCase& c = GetParam();
  Result<PicsoundCommandLine> line = parse(c.arguments);
  ASSERT_TRUE(line.ok()) << line.refusal().message;
  EXPECT_EQ(line->request, c.request);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HelpOrVersion,
    ::testing::Values(RequestCase{{"--help"}, Request::Help},
                      RequestCase{{"--version"}, Request::Version},
                      RequestCase{{"song", "3", "--help"}, Request::Help},
                      RequestCase{{"--column=0", "--bogus", "--help"}, Request::Help},
                      RequestCase{{"-", "out.wav", "--version"}, Request::Version},
                      RequestCase{{"--version", "--help"}, Request::Version}));

class RefusedCommandLine : public ::testing::TestWithParam<PicsoundRefusal> {};

// Compares the full message and the kind, so a changed wording in the parser has to be changed in
// the shared table too.
TEST_P(RefusedCommandLine, SaysWhatIsWrong) {
  const PicsoundRefusal& c = GetParam();
  Result<PicsoundCommandLine> line = parse(c.arguments);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.refusal().kind, RefusalKind::Usage);
  EXPECT_EQ(line.refusal().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedCommandLine, ::testing::ValuesIn(picsoundRefusals()));

// The second argument decides both answers. If it starts with a positive whole number it is an
// amplification, so 2.7 counts and 0 does not. Otherwise it is a sound name, and just then does a
// picture called - mean standard input.
TEST(PositionalArguments, AmplificationAndStandardInputAsSettleNamesReadsThem) {
  EXPECT_FALSE(positionalAmplification(Arguments{"song"}));
  EXPECT_TRUE(positionalAmplification(Arguments{"song", "3"}));
  EXPECT_TRUE(positionalAmplification(Arguments{"-", "2.7"}));
  EXPECT_FALSE(positionalAmplification(Arguments{"song", "0"}));
  EXPECT_FALSE(positionalAmplification(Arguments{"song", "out.wav"}));

  EXPECT_FALSE(pictureFromStandardInput(Arguments{"-"}));
  // With 3 as the amplification this is the base-name form, so - is a base name here and not a
  // stream.
  EXPECT_FALSE(pictureFromStandardInput(Arguments{"-", "3"}));
  // Only the bare dash stands for the stream; ./- names a file.
  EXPECT_FALSE(pictureFromStandardInput(Arguments{"./-", "out.wav"}));
  EXPECT_TRUE(pictureFromStandardInput(Arguments{"-", "out.wav"}));
  // -4 is not positive, so it is read as the sound's name and the two-name form applies.
  EXPECT_TRUE(pictureFromStandardInput(Arguments{"-", "-4"}));
}

// Without --low, --high or --log there is no range at all, and a rate alone does not create one.
// Once there is a range, a missing high end is 0.45 times the rate (19845 for 44100, 3600 for
// 8000), and a missing low end is 40 with a log scale and 0 without.
TEST(FrequencyRangeOfOptions, FillsInTheDefaults) {
  EXPECT_EQ(frequencyRange({}), std::nullopt);
  EXPECT_EQ(frequencyRange(with([](ShapeOptions& o) { o.rate = 8000; })), std::nullopt);
  EXPECT_EQ(frequencyRange(with([](ShapeOptions& o) { o.logScale = true; })),
            (FrequencyRange{40.0, 19845.0, true, 44100}));
  EXPECT_EQ(frequencyRange(with([](ShapeOptions& o) {
              o.rate = 8000;
              o.low = 10.0;
            })),
            (FrequencyRange{10.0, 3600.0, false, 8000}));
  EXPECT_EQ(frequencyRange(with([](ShapeOptions& o) { o.high = 1000.0; })),
            (FrequencyRange{0.0, 1000.0, false, 44100}));
  EXPECT_EQ(sampleRate({}), 44100u);
}

ShapeOptions duration(double seconds, std::uint32_t rate) {
  ShapeOptions options;
  options.duration = seconds;
  options.rate = rate;
  return options;
}

// The samples expected per column for a picture of this width under these options.
struct ColumnCase {
  ShapeOptions options;
  std::uint16_t width;
  std::uint32_t samples;
};

class ColumnLength : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnLength, FollowsColumnOrDuration) {
  const ColumnCase& c = GetParam();
  Result<std::uint32_t> samples = resolveSamplesPerColumn(c.options, c.width);
  ASSERT_TRUE(samples.ok()) << samples.refusal().message;
  EXPECT_EQ(*samples, c.samples);
}

// Without --column or --duration the length is 256 at any width, 0 included. A duration of 5 s at
// 8000 over 16000 columns gives 2.5, which must become 3; rounding halves to even would give 2. A
// result that rounds to 0, as with 1e-9 s, is raised to 1, and a width of 0 gives 1 as well.
// 65536.4 still rounds down into the range.
INSTANTIATE_TEST_SUITE_P(
    Options, ColumnLength,
    ::testing::Values(
        ColumnCase{{}, 882, 256}, ColumnCase{{}, 0, 256},
        ColumnCase{with([](ShapeOptions& o) { o.samplesPerColumn = 65536; }), 65535, 65536},
        ColumnCase{duration(1.0, 44100), 100, 441},
        // (T × R) / W before the rounding; halves away from 0.
        ColumnCase{duration(5.0, 8000), 16000, 3}, ColumnCase{duration(3.0, 8000), 16000, 2},
        ColumnCase{duration(1e-9, 44100), 1, 1}, ColumnCase{duration(65536.4, 8000), 8000, 65536},
        ColumnCase{duration(1.0, 44100), 0, 1}));

// The limit applies after rounding: 65536.5 samples round to 65537 and are refused. The suggested
// duration is cut down to three significant digits, not rounded: 65536 × 100 / 44100 is 148.6, and
// 149 would again be too long. The 1e308 case overflows a double once multiplied by the rate, and
// must still end in a refusal with a finite suggestion.
TEST(ColumnLength, RefusesADurationThatNeedsTooLongAColumnAndNamesOneThatFits) {
  struct Case {
    ShapeOptions options;
    std::uint16_t width;
    std::string message;
  };
  const Case cases[] = {
      {duration(65536.5, 8000), 8000,
       "--duration=65536.5 needs more than 65536 samples per column for a picture 8000 columns "
       "wide; durations up to 65500 seconds fit"},
      {duration(1000.0, 44100), 100,
       "--duration=1000 needs more than 65536 samples per column for a picture 100 columns "
       "wide; durations up to 148 seconds fit"},
      {duration(1.0, 192000), 1,
       "--duration=1 needs more than 65536 samples per column for a picture 1 column wide; "
       "durations up to 0.341 seconds fit"},
      {duration(1e308, 192000), 65535,
       "--duration=1e+308 needs more than 65536 samples per column for a picture 65535 columns "
       "wide; durations up to 22300 seconds fit"},
  };
  for (const Case& c : cases) {
    Result<std::uint32_t> samples = resolveSamplesPerColumn(c.options, c.width);
    ASSERT_FALSE(samples.ok());
    EXPECT_EQ(samples.refusal().kind, RefusalKind::Usage);
    EXPECT_EQ(samples.refusal().message, c.message);

    // The duration it names does fit.
    const std::string& message = samples.refusal().message;
    // Skips the six characters of "up to ", so that from is the first digit of the suggested
    // duration; the number ends at the next space.
    const std::size_t from = message.find("up to ") + 6;
    ShapeOptions fitting = c.options;
    fitting.duration = std::stod(message.substr(from, message.find(' ', from) - from));
    // Feeds the suggestion back with the same rate and width, so advice that would itself be
    // refused fails the test.
    Result<std::uint32_t> fits = resolveSamplesPerColumn(fitting, c.width);
    ASSERT_TRUE(fits.ok()) << fits.refusal().message;
    EXPECT_LE(*fits, MAX_SAMPLES_PER_COLUMN);
  }
}

}  // namespace
