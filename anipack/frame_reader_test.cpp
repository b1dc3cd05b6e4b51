#include "anipack/frame_reader.h"

#include <gtest/gtest.h>

namespace {

TgaHeader paletteHeader(std::uint16_t width, std::uint16_t height) {
  TgaHeader header;
  header.colourMapType = 1;
  header.imageType = 1;
  header.colourMapLength = 256;
  header.entrySize = 24;
  header.width = width;
  header.height = height;
  header.pixelDepth = 8;
  return header;
}

struct ModeCase {
  const char* what;
  TgaHeader header;
  std::optional<std::uint64_t> length;
  FrameMode mode;
  bool warned;
};

TEST(ChooseFrameMode, DeclaredSizeDecidesAndLengthOnlyWhenItCannot) {
  TgaHeader unreadable = paletteHeader(320, 200);
  unreadable.imageType = 2;
  TgaHeader sixteenBitMap = paletteHeader(160, 100);
  sixteenBitMap.entrySize = 16;
  const ModeCase cases[] = {
      {"160 x 100", paletteHeader(160, 100), 16786, FrameMode::Small, false},
      {"160 x 100 with a footer", paletteHeader(160, 100), 16812, FrameMode::Small, false},
      {"160 x 100 through a pipe", paletteHeader(160, 100), std::nullopt, FrameMode::Small, false},
      {"320 x 200", paletteHeader(320, 200), 64786, FrameMode::Large, false},
      {"320 x 240", paletteHeader(320, 240), 77586, FrameMode::Large, false},
      {"320 x 200 through a pipe", paletteHeader(320, 200), std::nullopt, FrameMode::Large, false},
      {"320 x 199, long", paletteHeader(320, 199), 64466, FrameMode::Large, true},
      {"other size, 16786 bytes", paletteHeader(100, 50), 16786, FrameMode::Small, true},
      {"other size, 16787 bytes", paletteHeader(100, 50), 16787, FrameMode::Large, true},
      {"other size through a pipe", paletteHeader(640, 400), std::nullopt, FrameMode::Small, true},
      {"unreadable header, short", unreadable, 16786, FrameMode::Small, true},
      {"unreadable header, long", unreadable, 64786, FrameMode::Large, true},
      {"16-bit colour map, long", sixteenBitMap, 16787, FrameMode::Large, true},
  };
  for (const ModeCase& c : cases) {
    ModeChoice choice = chooseFrameMode("t.tga", c.header, c.length);
    EXPECT_EQ(choice.mode, c.mode) << c.what;
    EXPECT_EQ(choice.warning.has_value(), c.warned) << c.what;
    if (choice.warning) {
      EXPECT_NE(choice.warning->find("t.tga"), std::string::npos) << c.what;
    }
  }
}

TEST(FrameHeaderWarnings, NameWhatDoesNotFitTheModeOrTheTemplate) {
  const TgaHeader small = paletteHeader(160, 100);
  TgaHeader topDown = small;
  topDown.descriptor = TOP_DOWN_BIT;
  TgaHeader grey = small;
  grey.imageType = 3;
  EXPECT_TRUE(frameHeaderWarnings("f.tga", small, true, FrameMode::Small, small).empty());
  EXPECT_TRUE(
      frameHeaderWarnings("f.tga", paletteHeader(320, 300), true, FrameMode::Large, small).empty());
  EXPECT_EQ(
      frameHeaderWarnings("f.tga", paletteHeader(161, 100), true, FrameMode::Small, small).size(),
      1u);
  EXPECT_EQ(frameHeaderWarnings("f.tga", small, true, FrameMode::Large, small).size(), 1u);
  EXPECT_EQ(frameHeaderWarnings("f.tga", topDown, true, FrameMode::Small, small).size(), 1u);
  // A wrong size and the other row order are two things to fix.
  topDown.width = 200;
  EXPECT_EQ(frameHeaderWarnings("f.tga", topDown, true, FrameMode::Small, small).size(), 2u);
  // An unreadable header says nothing trustworthy about size or row order.
  std::vector<FrameWarning> warnings =
      frameHeaderWarnings("f.tga", grey, true, FrameMode::Large, small);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("786"), std::string::npos) << warnings[0].text;
  // Nor does an unreadable template header give a row order to compare with.
  EXPECT_TRUE(frameHeaderWarnings("f.tga", topDown, true, FrameMode::Small, grey).size() == 1u);
}

// Each warning has the kind its summary is counted under.
TEST(FrameHeaderWarnings, KindsAndAHeaderCutShort) {
  const TgaHeader small = paletteHeader(160, 100);
  TgaHeader other = paletteHeader(200, 100);
  other.descriptor = TOP_DOWN_BIT;
  std::vector<FrameWarning> warnings =
      frameHeaderWarnings("f.tga", other, true, FrameMode::Small, small);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].kind, WarningKind::FrameSize);
  EXPECT_EQ(warnings[1].kind, WarningKind::RowOrder);
  TgaHeader grey = small;
  grey.imageType = 3;
  EXPECT_EQ(frameHeaderWarnings("f.tga", grey, true, FrameMode::Small, small).at(0).kind,
            WarningKind::FrameHeader);

  // What the three bytes 00 01 01 decode to: image type 1, everything else 0.
  TgaHeader cut;
  cut.colourMapType = 1;
  cut.imageType = 1;
  warnings = frameHeaderWarnings("f.tga", cut, false, FrameMode::Small, small);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, WarningKind::FrameHeader);
  EXPECT_EQ(warnings[0].text, "f.tga ends inside its 18-byte header");
  // The image type comes first: a short file of another type says so.
  cut.imageType = 0;
  warnings = frameHeaderWarnings("f.tga", cut, false, FrameMode::Small, small);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("image type is 0"), std::string::npos) << warnings[0].text;
}

}  // namespace
