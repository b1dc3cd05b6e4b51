/*
 * These tests pin the bytes of the header and size table, and the palette and frame conversions,
 * to literal offsets and values. Literals are used so that a changed layout constant, which encode
 * and decode would both follow, still fails here. The conversion tests fill a few chosen colours
 * or pixels and leave the rest zero, so a value landing in the wrong place shows.
 */
#include "animation/anim_file.h"

#include <gtest/gtest.h>

namespace {

// Low byte first: 0xD0 then 0x02 gives 0x02D0, which is 720. The caller must have two bytes from
// `at` on.
std::uint16_t le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// The two counts differ, so swapping their places in the header would fail.
TEST(AnimHeader, FieldsSitAtTheirOffsetsLoopCountFirst) {
  AnimHeader header;
  header.startFrames = 2;
  header.loopFrames = 3;
  auto bytes = header.encode();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "MURVO");
  EXPECT_EQ(bytes[5], 0x1A);
  for (std::size_t i = 6; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 40, bytes.begin() + 44),
            (std::vector<std::uint8_t>{0x03, 0x00, 0x02, 0x00}));
  for (std::size_t i = 44; i < 50; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(le16(&bytes[50]), 720);
  EXPECT_EQ(header.frames(), 5);
}

TEST(AnimHeader, DecodeReadsTheFieldsEncodeWrites) {
  AnimHeader header;
  header.startFrames = 0x1234;
  header.loopFrames = 0xFEDC;
  // Decoding does not judge the palette size, so a value the reader would refuse still comes back
  // unchanged.
  header.paletteBytes = 719;
  auto bytes = header.encode();
  AnimHeader decoded = AnimHeader::decode(bytes);
  EXPECT_EQ(decoded.startFrames, 0x1234);
  EXPECT_EQ(decoded.loopFrames, 0xFEDC);
  EXPECT_EQ(decoded.paletteBytes, 719);
  EXPECT_TRUE(hasAnimSignature(bytes));
  // Five bytes hold the whole signature text but not the 0x1A that must follow it.
  EXPECT_FALSE(hasAnimSignature(std::span(bytes).first(5)));
  bytes[5] = 0;
  EXPECT_FALSE(hasAnimSignature(bytes));
}

TEST(AnimHeader, FrameCountIsTheSumModulo65536) {
  AnimHeader header;
  header.startFrames = 65535;
  header.loopFrames = 1;
  EXPECT_EQ(header.frames(), 0);
  header.loopFrames = 3;
  EXPECT_EQ(header.frames(), 2);
}

TEST(FrameBytesTable, HoldsOneEntryOf16000PerFrame) {
  EXPECT_TRUE(encodeFrameBytesTable(0).empty());
  std::vector<std::uint8_t> table = encodeFrameBytesTable(5);
  ASSERT_EQ(table.size(), 10u);
  for (std::size_t i = 0; i < 10; i += 2) {
    // 16000 is 0x3E80, stored low byte first.
    EXPECT_EQ(table[i], 0x80);
    EXPECT_EQ(table[i + 1], 0x3E);
  }
  EXPECT_EQ(encodeFrameBytesTable(65535).size(), 131070u);
}

TEST(Palette, BlueGreenRedBecomeRedGreenBlueOfSixBits) {
  ColourMap colours{};
  colours[16] = Colour{255, 128, 3};  // blue, green, red
  colours[255] = Colour{7, 8, 252};
  colours[15] = Colour{200, 200, 200};  // below the palette: not written
  PaletteBlock palette = convertPalette(colours, false);
  EXPECT_EQ(palette[0], 0);   // red 3 / 4
  EXPECT_EQ(palette[1], 32);  // green 128 / 4
  EXPECT_EQ(palette[2], 63);  // blue 255 / 4
  // Entry 239 is colour 255, since 16 + 239 = 255; 252, 8 and 7 shifted right by two give 63, 2
  // and 1.
  EXPECT_EQ(palette[3 * 239], 63);
  EXPECT_EQ(palette[3 * 239 + 1], 2);
  EXPECT_EQ(palette[3 * 239 + 2], 1);
}

TEST(Palette, ShiftTakesColoursZeroTo239) {
  ColourMap colours{};
  colours[0] = Colour{4, 8, 12};
  colours[239] = Colour{255, 255, 255};
  colours[240] = Colour{100, 100, 100};  // its pixel value wraps to 0..15
  PaletteBlock palette = convertPalette(colours, true);
  EXPECT_EQ(palette[0], 3);
  EXPECT_EQ(palette[1], 2);
  EXPECT_EQ(palette[2], 1);
  EXPECT_EQ(palette[3 * 239], 63);
  // The span covers entries 1 to 238, so colour 240 has not leaked into them.
  for (std::uint8_t b : std::span(palette).subspan(3, 3 * 238)) ASSERT_EQ(b, 0);
}

TEST(Frame, ShiftRaisesEveryValueBy16Modulo256) {
  FrameBlock raw{};
  raw[0] = 0;
  raw[1] = 239;
  raw[2] = 240;
  raw[FRAME_BYTES - 1] = 255;
  FrameBlock shifted{};
  shiftFrame(raw, shifted);
  EXPECT_EQ(shifted[0], 16);
  EXPECT_EQ(shifted[1], 255);
  EXPECT_EQ(shifted[2], 0);
  // 255 + 16 is 271, which leaves 15 in a byte.
  EXPECT_EQ(shifted[FRAME_BYTES - 1], 15);
  EXPECT_EQ(raw[1], 239);  // the frame as read stays as read
}

}  // namespace
