#include "anipack/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "scratch.h"

namespace {

struct ModeCase {
  const char* what;
  std::optional<PictureSize> size;
  std::optional<std::uint64_t> length;
  FrameMode mode;
  bool warned;
};

TEST(ChooseFrameMode, DeclaredSizeDecidesAndLengthOnlyWhenItCannot) {
  const ModeCase cases[] = {
      {"160 x 100", PictureSize{160, 100}, 16786, FrameMode::Small, false},
      {"160 x 100 with a footer", PictureSize{160, 100}, 16812, FrameMode::Small, false},
      {"160 x 100 through a pipe", PictureSize{160, 100}, std::nullopt, FrameMode::Small, false},
      {"160 x 100 compressed", PictureSize{160, 100}, 900, FrameMode::Small, false},
      {"320 x 200", PictureSize{320, 200}, 64786, FrameMode::Large, false},
      {"320 x 240", PictureSize{320, 240}, 77586, FrameMode::Large, false},
      {"320 x 200 compressed", PictureSize{320, 200}, 2000, FrameMode::Large, false},
      {"320 x 200 through a pipe", PictureSize{320, 200}, std::nullopt, FrameMode::Large, false},
      {"320 x 199, long", PictureSize{320, 199}, 64466, FrameMode::Large, true},
      {"other size, 16786 bytes", PictureSize{100, 50}, 16786, FrameMode::Small, true},
      {"other size, 16787 bytes", PictureSize{100, 50}, 16787, FrameMode::Large, true},
      {"other size through a pipe", PictureSize{640, 400}, std::nullopt, FrameMode::Small, true},
      {"unreadable header, short", std::nullopt, 16786, FrameMode::Small, true},
      {"unreadable header, long", std::nullopt, 64786, FrameMode::Large, true},
  };
  for (const ModeCase& c : cases) {
    ModeChoice choice = chooseFrameMode("t.tga", c.size, c.length);
    EXPECT_EQ(choice.mode, c.mode) << c.what;
    EXPECT_EQ(choice.warning.has_value(), c.warned) << c.what;
    if (choice.warning) {
      EXPECT_NE(choice.warning->text.find("t.tga"), std::string::npos) << c.what;
    }
  }
}

// Colour c of the template: all different, none of them grey.
ColourMap templateColours() {
  ColourMap colours{};
  for (std::size_t c = 0; c < 256; ++c)
    colours[c] = Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                        static_cast<std::uint8_t>(c / 2 + 64)};
  return colours;
}

// A 160 × 100 palette picture with the template's colours whose pixels
// count through 16..255.
TgaFixture frameFixture() {
  TgaFixture f;
  const ColourMap colours = templateColours();
  f.palette.assign(colours.begin(), colours.end());
  f.width = 160;
  f.height = 100;
  for (std::size_t i = 0; i < 16000; ++i) f.pixels.push_back(16 + (i * 7 + i / 160) % 240);
  return f;
}

FrameBlock filled(std::uint8_t value) {
  FrameBlock block;
  block.fill(value);
  return block;
}

FrameBlock blockOf(const TgaFixture& f) {
  FrameBlock block{};
  std::copy(f.pixels.begin(), f.pixels.begin() + 16000, block.begin());
  return block;
}

// Reads `bytes` as a later frame of a small run from the template's colours.
struct LaterFrame {
  std::string name;  // as the messages name it
  FrameRead read;
  FrameBlock block{};
};

LaterFrame readLater(const std::vector<std::uint8_t>& bytes, bool shift = false,
                     FrameMode mode = FrameMode::Small, std::uint8_t before = 0) {
  ScratchDirectory dir;
  writeFile(dir / "f001.tga", bytes);
  LaterFrame frame;
  frame.name = (dir / "f001.tga").string();
  Result<FramePicture> picture = openFramePicture(frame.name);
  EXPECT_TRUE(picture) << picture.refusal().message;
  FrameRun run(mode, templateColours(), true, shift);
  frame.block.fill(before);
  frame.read = readFrame(*picture, run, FrameRole::Later, frame.block);
  return frame;
}

std::vector<WarningKind> kindsOf(const FrameRead& read) {
  std::vector<WarningKind> kinds;
  for (const FrameWarning& warning : read.warnings) kinds.push_back(warning.kind);
  return kinds;
}

TEST(ReadFrame, WarnsOfWhatDoesNotFitTheModeOrTheTemplate) {
  struct Case {
    const char* what;
    TgaFixture fixture;
    FrameMode mode;
    std::vector<WarningKind> kinds;
  };
  TgaFixture wide = frameFixture();
  wide.width = 200;
  TgaFixture topDown = frameFixture();
  topDown.topDown = true;
  TgaFixture both = wide;
  both.topDown = true;
  TgaFixture tall = frameFixture();
  tall.width = 320;
  tall.height = 300;
  tall.pixels.resize(320 * 300, 16);
  TgaFixture unfollowable = frameFixture();
  unfollowable.pixelDepth = 16;  // 16-bit indices
  unfollowable.topDown = true;
  const Case cases[] = {
      {"the run's size", frameFixture(), FrameMode::Small, {}},
      {"320 wide and taller", tall, FrameMode::Large, {}},
      {"another size", wide, FrameMode::Small, {WarningKind::FrameSize}},
      {"small in a large run",
       frameFixture(),
       FrameMode::Large,
       {WarningKind::FrameSize, WarningKind::ShortFrame}},
      {"the other row order", topDown, FrameMode::Small, {WarningKind::RowOrder}},
      // A wrong size and the other row order are two things to fix.
      {"both", both, FrameMode::Small, {WarningKind::FrameSize, WarningKind::RowOrder}},
      // A header that cannot be followed says nothing trustworthy about size
      // or row order.
      {"unfollowable", unfollowable, FrameMode::Small, {WarningKind::FrameHeader}},
  };
  for (const Case& c : cases) {
    const LaterFrame frame = readLater(tgaFile(c.fixture), false, c.mode);
    EXPECT_FALSE(frame.read.readFailure) << c.what;
    EXPECT_EQ(kindsOf(frame.read), c.kinds) << c.what;
    for (const FrameWarning& warning : frame.read.warnings)
      EXPECT_EQ(warning.text.rfind(frame.name + " ", 0), 0u) << c.what << ": " << warning.text;
  }
  const LaterFrame unfollowed = readLater(tgaFile(unfollowable));
  EXPECT_EQ(unfollowed.read.warnings.at(0).text,
            unfollowed.name +
                " cannot be read: it has 16-bit colour-mapped pixels; only 8 bits are "
                "supported; its pixels are read from byte 786");
  // Read at the plain layout's offsets, index for index.
  const auto bytes = tgaFile(unfollowable);
  EXPECT_TRUE(std::equal(unfollowed.block.begin(), unfollowed.block.end(), bytes.begin() + 786));

  // The fields of a header cut short say nothing; what it lacks is the frame before.
  const LaterFrame cut = readLater({0, 1, 1}, false, FrameMode::Small, 9);
  ASSERT_EQ(kindsOf(cut.read), (std::vector{WarningKind::FrameHeader, WarningKind::ShortFrame}));
  EXPECT_EQ(cut.read.warnings[0].text, cut.name + " ends inside its 18-byte header");
  EXPECT_TRUE(cut.block == filled(9));
}

TEST(ReadFrame, FrameWithTheTemplatesColoursKeepsItsIndices) {
  TgaFixture f = frameFixture();
  f.pixels[0] = 3;  // indices 0..15 too
  // Where the frame differs from the template, no pixel uses it.
  f.palette[200] = Colour{1, 2, 3};
  std::replace(f.pixels.begin(), f.pixels.end(), 200u, 201u);
  const LaterFrame frame = readLater(tgaFile(f));
  EXPECT_TRUE(frame.read.warnings.empty());
  EXPECT_TRUE(frame.block == blockOf(f));
}

// A frame quantised on its own: the same colours under other indices, and
// one colour the template lacks.
TEST(ReadFrame, FrameWithColoursOfItsOwnIsPackedByNearestColour) {
  const ColourMap colours = templateColours();
  TgaFixture f = frameFixture();
  f.palette.assign(256, Colour{});
  f.palette[0] = colours[100];
  f.palette[1] = colours[20];
  f.palette[2] = colours[5];            // not in the animation without the shift
  f.palette[3] = Colour{201, 56, 163};  // nearest to template colour 200, (200, 55, 164)
  for (std::size_t i = 0; i < 16000; ++i) f.pixels[i] = i % 4;
  for (bool shift : {false, true}) {
    const LaterFrame frame = readLater(tgaFile(f), shift);
    ASSERT_EQ(frame.read.warnings.size(), 1u) << shift;
    EXPECT_EQ(frame.read.warnings[0].kind, WarningKind::PackedByColour);
    EXPECT_EQ(frame.read.warnings[0].text,
              frame.name +
                  " has a colour map of its own (its entry 0 differs from the template's); its "
                  "pixels are packed as the nearest of the animation's colours");
    // Colour 5 (5, 250, 66) is nearest to 16 (16, 239, 72) among 16..255.
    const std::uint8_t expected[] = {100, 20, static_cast<std::uint8_t>(shift ? 5 : 16), 200};
    for (std::size_t i = 0; i < 16000; ++i)
      ASSERT_EQ(frame.block[i], expected[i % 4]) << shift << " at " << i;
  }
}

// Frames without a colour map: the colour of each pixel looked up.
TEST(ReadFrame, TrueColourAndGreyFramesArePackedByNearestColour) {
  const ColourMap colours = templateColours();
  TgaFixture trueColour;
  trueColour.imageType = 10;
  trueColour.pixelDepth = 24;
  trueColour.width = 160;
  trueColour.height = 100;
  trueColour.palette.assign(colours.begin(), colours.end());  // each pixel's colour, no map
  for (std::size_t i = 0; i < 16000; ++i) trueColour.pixels.push_back(16 + i % 240);
  const LaterFrame frame = readLater(tgaFile(trueColour));
  ASSERT_EQ(kindsOf(frame.read), std::vector{WarningKind::PackedByColour});
  EXPECT_EQ(frame.read.warnings[0].text,
            frame.name +
                " is a run-length encoded true-colour TGA that has no colour map; its pixels "
                "are packed as the nearest of the animation's colours");
  for (std::size_t i = 0; i < 16000; ++i) ASSERT_EQ(frame.block[i], 16 + i % 240) << i;

  TgaFixture grey = trueColour;
  grey.imageType = 3;
  grey.pixelDepth = 8;
  const ColourMap greys = greyColours();
  grey.palette.assign(greys.begin(), greys.end());
  grey.pixels.assign(16000, 128);  // nearest to template colour 128, (128, 127, 128)
  const LaterFrame greyFrame = readLater(tgaFile(grey));
  EXPECT_TRUE(greyFrame.block == filled(128));
}

// What a damaged frame lacks is the frame before.
TEST(ReadFrame, DamagedFramesKeepTheFrameBeforeWhereTheyLackPixels) {
  TgaFixture f = frameFixture();
  f.imageType = 9;
  // Pixels that never repeat make raw packets of 128, 129 bytes each: cut
  // after 50 of them and 2 more pixels, inside row 40.
  const LaterFrame cut =
      readLater(truncated(tgaFile(f), 18 + 768 + 50 * 129 + 3), false, FrameMode::Small, 7);
  ASSERT_EQ(kindsOf(cut.read), std::vector{WarningKind::ShortFrame});
  EXPECT_NE(cut.read.warnings[0].text.find("the pixels it lacks repeat the frame before"),
            std::string::npos)
      << cut.read.warnings[0].text;
  const FrameBlock whole = blockOf(f);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 40 * 160, cut.block.begin()));
  EXPECT_TRUE(std::all_of(cut.block.begin() + 41 * 160, cut.block.end(),
                          [](std::uint8_t v) { return v == 7; }));

  // A PNG whose image data fails its checksum.
  PngFixture png;
  png.width = 160;
  png.height = 100;
  png.colourType = 3;
  png.palette.assign(f.palette.begin(), f.palette.end());
  png.samples.assign(f.pixels.begin(), f.pixels.end());
  auto damaged = pngFile(png);
  const std::size_t data = *pngChunkData(damaged, "IDAT");
  damaged[data + 10] ^= 0xFF;
  const LaterFrame bad = readLater(damaged, false, FrameMode::Small, 7);
  ASSERT_FALSE(bad.read.readFailure);
  ASSERT_FALSE(bad.read.warnings.empty());
  EXPECT_EQ(bad.read.warnings.back().kind, WarningKind::DamagedFrame);
  EXPECT_EQ(bad.read.warnings.back().text.rfind(bad.name + " is a damaged PNG: ", 0), 0u)
      << bad.read.warnings.back().text;
  EXPECT_EQ(bad.block.back(), 7);

  // One whose header cannot be read has nothing to give.
  const LaterFrame header = readLater(truncated(damaged, 20), false, FrameMode::Small, 7);
  ASSERT_EQ(kindsOf(header.read), std::vector{WarningKind::UnreadableFrame});
  EXPECT_EQ(header.read.warnings[0].text,
            header.name + " ends before the end of its header; the frame repeats the one before");
  EXPECT_TRUE(header.block == filled(7));
}

std::vector<std::string> textsOf(const FrameRead& read) {
  std::vector<std::string> texts;
  for (const FrameWarning& warning : read.warnings) texts.push_back(warning.text);
  return texts;
}

// The template is read once: a colour map cut short is warned of with its
// colours where the layout reads the map itself, and as the picture's
// trouble when the frame is packed where it is decoded.
TEST(ColourWarnings, AColourMapCutShortIsWarnedOfWhereTheLayoutReadsIt) {
  TgaFixture runLength = frameFixture();
  runLength.imageType = 9;
  TgaFixture unfollowable = frameFixture();
  unfollowable.pixelDepth = 16;
  const std::string colours = " ends inside its colour map; the colours it lacks are black";
  const std::string frame = " ends before its frame is complete; the pixels it lacks are 0";
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    FrameLayout layout;
    std::vector<std::string> colourTexts;  // each after the name
    std::vector<std::string> frameTexts;
  } cases[] = {
      {"whole", tgaFile(frameFixture()), FrameLayout::FileOffsets, {}, {}},
      {"at its offsets",
       truncated(tgaFile(frameFixture()), 18 + 300),
       FrameLayout::FileOffsets,
       {colours},
       {frame}},
      {"as the plain layout",
       truncated(tgaFile(unfollowable), 500),
       FrameLayout::PlainLayout,
       {colours},
       {frame}},
      {"decoded",
       truncated(tgaFile(runLength), 18 + 300),
       FrameLayout::Decoded,
       {},
       {" ends before the end of its colour map; the pixels it lacks are 0"}},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    const std::string name = (dir / "t.tga").string();
    writeFile(name, c.bytes);
    Result<FramePicture> picture = openFramePicture(name);
    ASSERT_TRUE(picture) << c.what;
    ASSERT_EQ(picture->layout, c.layout) << c.what;
    const FrameCut cut = readFrameCut(*picture, FrameMode::Small);
    const FrameRead read = colourWarnings(*picture, cut);
    EXPECT_FALSE(read.readFailure) << c.what;
    std::vector<std::string> expected;
    for (const std::string& text : c.colourTexts) expected.push_back(name + text);
    EXPECT_EQ(textsOf(read), expected) << c.what;

    FrameRun run(FrameMode::Small, cut.picture.colours, std::nullopt, false);
    FrameBlock block{};
    const FrameRead packed = packFrame(*picture, cut, run, FrameRole::Template, block);
    EXPECT_FALSE(packed.readFailure) << c.what;
    expected.clear();
    for (const std::string& text : c.frameTexts) expected.push_back(name + text);
    EXPECT_EQ(textsOf(packed), expected) << c.what;
  }
}

// Stored from the right, a frame read at its offsets is mirrored back: it
// packs as its run-length twin does.
TEST(ReadFrame, RightToLeftFramesAreMirroredInEveryKind) {
  TgaFixture f = frameFixture();
  f.rightToLeft = true;
  const FrameBlock stored = blockOf(f);
  FrameBlock mirrored{};
  for (std::size_t row = 0; row < 100; ++row)
    for (std::size_t column = 0; column < 160; ++column)
      mirrored[row * 160 + column] = stored[row * 160 + 159 - column];
  EXPECT_TRUE(readLater(tgaFile(f)).block == mirrored);
  // Cut short inside a row, a frame gives that row's right end: the pixels
  // stored first.
  constexpr std::size_t GIVEN = 3 * 160 + 50;
  const std::vector<std::uint8_t> whole = tgaFile(f);
  FrameBlock shortened = filled(9);
  for (std::size_t k = 0; k < GIVEN; ++k) {
    const std::size_t at = k / 160 * 160 + 159 - k % 160;
    shortened[at] = mirrored[at];
  }
  EXPECT_TRUE(
      readLater(truncated(whole, whole.size() - 16000 + GIVEN), false, FrameMode::Small, 9).block ==
      shortened);
  f.imageType = 9;
  EXPECT_TRUE(readLater(tgaFile(f)).block == mirrored);
}

}  // namespace
