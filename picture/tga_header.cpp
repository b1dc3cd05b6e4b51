/*
 * Translates between the 18 stored header bytes and a TgaHeader, and works out from a header where
 * the pixels start. Decoding fetches everything through byteAt, which bounds each access, and
 * encode writes the same offsets back, so the two offset lists have to change together.
 */
#include "picture/tga_header.h"

#include <array>

#include "system/little_endian.h"

namespace {

std::uint8_t byteAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

// A header cut short reads as zeros past its end.
std::uint16_t fieldAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // A field with only its first byte present keeps that as the low byte, with 0 above it.
  const std::array<std::uint8_t, 2> field = {byteAt(bytes, offset), byteAt(bytes, offset + 1)};
  return le16At(field, 0);
}

}  // namespace

TgaHeader TgaHeader::decode(std::span<const std::uint8_t> bytes) {
  TgaHeader header;
  header.idLength = byteAt(bytes, 0);
  header.colourMapType = byteAt(bytes, 1);
  header.imageType = byteAt(bytes, 2);
  header.firstEntry = fieldAt(bytes, 3);
  header.colourMapLength = fieldAt(bytes, 5);
  header.entrySize = byteAt(bytes, 7);
  header.xOrigin = fieldAt(bytes, 8);
  header.yOrigin = fieldAt(bytes, 10);
  header.width = fieldAt(bytes, 12);
  header.height = fieldAt(bytes, 14);
  header.pixelDepth = byteAt(bytes, 16);
  header.descriptor = byteAt(bytes, 17);
  return header;
}

std::array<std::uint8_t, TGA_HEADER_BYTES> TgaHeader::encode() const {
  std::array<std::uint8_t, TGA_HEADER_BYTES> bytes{};
  bytes[0] = idLength;
  bytes[1] = colourMapType;
  bytes[2] = imageType;
  putLe16(bytes, 3, firstEntry);
  putLe16(bytes, 5, colourMapLength);
  bytes[7] = entrySize;
  putLe16(bytes, 8, xOrigin);
  putLe16(bytes, 10, yOrigin);
  putLe16(bytes, 12, width);
  putLe16(bytes, 14, height);
  bytes[16] = pixelDepth;
  bytes[17] = descriptor;
  return bytes;
}

bool isReadableImageType(std::uint8_t imageType) {
  switch (imageType) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
      return true;
    default:
      return false;
  }
}

std::uint64_t colourMapEntryBytes(const TgaHeader& header) {
  // 15 bits give (15 + 7) / 8 = 2 bytes, 24 give 3.
  return (static_cast<std::uint64_t>(header.entrySize) + 7) / 8;
}

std::uint64_t pixelDataOffset(const TgaHeader& header) {
  std::uint64_t offset = TGA_HEADER_BYTES + header.idLength;
  // Goes by the colour-map type and not the image type, since a true-colour picture may carry a
  // map too. firstEntry adds nothing, because no entries are stored for the indices below it.
  if (header.colourMapType != 0) offset += header.colourMapLength * colourMapEntryBytes(header);
  return offset;
}
