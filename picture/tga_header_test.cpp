/*
 * Pins down the header's byte offsets, its handling of short input, the row-order bit and the
 * computed pixel offset. The decoding test also encodes the result again, so a field moved in only
 * one direction shows up.
 */
#include "picture/tga_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TgaHeader fixedLayoutHeader() {
  TgaHeader h;
  h.colourMapType = 1;
  h.imageType = 1;
  h.colourMapLength = 256;
  h.entrySize = 24;
  h.width = 160;
  h.height = 100;
  h.pixelDepth = 8;
  return h;
}

TEST(TgaHeader, DecodesFieldsLittleEndianAtTheirOffsets) {
  // The origin bytes 1, 2, 3, 4 all differ, so a swapped byte order or a shifted offset changes
  // the result.
  std::vector<std::uint8_t> bytes = {3, 1, 1, 0x10, 0x00, 0x00, 0x01, 32, 1,
                                     2, 3, 4, 0x40, 0x01, 0xC8, 0x00, 8,  0x28};
  TgaHeader h = TgaHeader::decode(bytes);
  EXPECT_EQ(h.idLength, 3);
  EXPECT_EQ(h.colourMapType, 1);
  EXPECT_EQ(h.imageType, 1);
  EXPECT_EQ(h.firstEntry, 16);
  EXPECT_EQ(h.colourMapLength, 256);
  EXPECT_EQ(h.entrySize, 32);
  EXPECT_EQ(h.xOrigin, 0x0201);
  EXPECT_EQ(h.yOrigin, 0x0403);
  EXPECT_EQ(h.width, 320);
  EXPECT_EQ(h.height, 200);
  EXPECT_EQ(h.pixelDepth, 8);
  EXPECT_FALSE(h.rowsBottomUp());
  auto encoded = h.encode();
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), bytes);
}

TEST(TgaHeader, MissingBytesReadAsZero) {
  // Ends with the high byte of the colour-map length, the last field that is still whole.
  std::vector<std::uint8_t> bytes = {0, 1, 1, 0, 0, 0, 1};
  TgaHeader h = TgaHeader::decode(bytes);
  EXPECT_EQ(h.colourMapLength, 256);
  EXPECT_EQ(h.width, 0);
  EXPECT_EQ(h.descriptor, 0);
  EXPECT_EQ(TgaHeader::decode({}).imageType, 0);
}

TEST(TgaHeader, OnlyBitFiveOfTheDescriptorSetsRowOrder) {
  TgaHeader h;
  h.descriptor = 0xDF;  // every bit but 5
  EXPECT_TRUE(h.rowsBottomUp());
  h.descriptor = 0x20;
  EXPECT_FALSE(h.rowsBottomUp());
}

TEST(TgaHeader, FixedLayoutOffsets) {
  TgaHeader h = fixedLayoutHeader();
  EXPECT_EQ(pixelDataOffset(h), PIXEL_DATA_OFFSET);
  h.idLength = 5;
  h.colourMapLength = 16;
  h.entrySize = 32;
  // 18 + 5 + 64 = 87, so both the ID and the wider entries must count.
  EXPECT_EQ(pixelDataOffset(h), 18u + 5 + 16 * 4);
}

}  // namespace
