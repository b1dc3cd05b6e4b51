/*
 * Checks the colours and pixel values against a palette and a frame filled by simple formulas, so
 * that the expected numbers can be worked out by hand or recomputed in the test.
 */
#include "aniunpack/frame_image.h"

#include <gtest/gtest.h>

namespace {

// Entry p of the block is (p mod 64, 63 − p mod 64, p / 4).
PaletteBlock testPalette() {
  PaletteBlock palette{};
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
    // The first two components repeat every 64 entries; the third, p / 4, tells those repeats
    // apart and stays within 6 bits, reaching 59 at entry 239.
    palette[3 * p] = static_cast<std::uint8_t>(p % 64);
    palette[3 * p + 1] = static_cast<std::uint8_t>(63 - p % 64);
    palette[3 * p + 2] = static_cast<std::uint8_t>(p / 4);
  }
  return palette;
}

TEST(DisplayColours, SixBitComponentsSpreadOverEightBits) {
  // 15 and 16 lie on either side of the point where the top two bits begin to add to the result:
  // 15 gives 60 | 0, and 16 gives 64 | 1 = 65.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 0},    {1, 4},    {15, 60}, {16, 65},
                                                         {32, 130}, {62, 251}, {63, 255}};
  for (auto [six, eight] : cases) EXPECT_EQ(eightBitComponent(six), eight) << int(six);
}

TEST(DisplayColours, StandardColoursBelowTheFilesPalette) {
  const DisplayPalette shown = displayPalette(testPalette(), false);
  EXPECT_EQ(shown[0], (DisplayColour{0, 0, 0}));
  EXPECT_EQ(shown[1], (DisplayColour{0, 0, 0xAA}));
  EXPECT_EQ(shown[6], (DisplayColour{0xAA, 0x55, 0}));
  EXPECT_EQ(shown[9], (DisplayColour{0x55, 0x55, 0xFF}));
  EXPECT_EQ(shown[15], (DisplayColour{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(shown[16], (DisplayColour{0, 255, 0}));        // entry 0: (0, 63, 0)
  EXPECT_EQ(shown[16 + 65], (DisplayColour{4, 251, 65}));  // entry 65: (1, 62, 16)
  // 47 becomes 188 | 2 = 190, 16 becomes 64 | 1 = 65, and 59 becomes 236 | 3 = 239.
  EXPECT_EQ(shown[255], (DisplayColour{190, 65, 239}));    // entry 239: (47, 16, 59)
}

TEST(DisplayColours, UnshiftMovesEveryColourWithItsValue) {
  const DisplayPalette plain = displayPalette(testPalette(), false);
  const DisplayPalette unshifted = displayPalette(testPalette(), true);
  // Comparing all 256 values also covers the 16 standard colours, which wrap round to 240..255.
  for (std::size_t value = 0; value < DISPLAY_COLOURS; ++value)
    EXPECT_EQ(unshifted[(value + 240) % 256], plain[value]) << value;
  EXPECT_EQ(unshifted[0], plain[16]);    // the file's first colour
  EXPECT_EQ(unshifted[240], plain[0]);   // black
  EXPECT_EQ(unshifted[255], plain[15]);  // white
}

TEST(FramePixels, FlipReversesTheRowsAndUnshiftLowersBy16) {
  FrameBlock frame{};
  // The division comes first, so this is twice the row number plus a part that changes along the
  // row.
  for (std::size_t i = 0; i < FRAME_BYTES; ++i)
    frame[i] = static_cast<std::uint8_t>(i / FRAME_WIDTH * 2 + i % 7);  // row and column
  struct Case {
    bool unshift, flip;
  };
  // All four combinations are run, as the two settings must work independently of each other.
  for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    const FrameBlock pixels = framePixels(frame, c.unshift, c.flip);
    for (std::size_t row = 0; row < FRAME_HEIGHT; ++row)
      for (std::size_t column = 0; column < FRAME_WIDTH; ++column) {
        // With flip, output row 0 comes from the last stored row.
        const std::size_t stored = c.flip ? FRAME_HEIGHT - 1 - row : row;
        const auto expected =
            static_cast<std::uint8_t>(frame[stored * FRAME_WIDTH + column] - (c.unshift ? 16 : 0));
        // ASSERT stops at the first wrong pixel; EXPECT could print a message for every pixel of
        // the frame.
        ASSERT_EQ(pixels[row * FRAME_WIDTH + column], expected)
            << row << "," << column << " unshift " << c.unshift << " flip " << c.flip;
      }
  }
  // The two values on either side of the wrap are tested on their own: 15 goes below zero, and 16
  // lands exactly on it.
  FrameBlock low{};
  low[0] = 15;
  low[1] = 16;
  EXPECT_EQ(framePixels(low, true, false)[0], 255);  // wraps
  EXPECT_EQ(framePixels(low, true, false)[1], 0);
}

}  // namespace
