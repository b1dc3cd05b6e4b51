/*
 * Runs one parameterised check over two tables of cases: files told by their signatures, and TGA
 * headers told by their fields. Helpers build each input from a signature or from one valid TGA
 * header with a field changed, so a case differs from a good one in a single respect where it can.
 * The given file length is separate from the bytes passed in, which lets a case claim a long file
 * while holding only its start.
 */
#include "picture/file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/tga_header.h"

namespace {

// Copies by the string's length, so zero bytes inside `text` are kept.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The first bytes of a picture of another format, as its writers start it.
std::vector<std::uint8_t> headed(const std::string& signature) {
  std::vector<std::uint8_t> bytes = bytesOf(signature);
  // Pads to the 18 bytes a caller would read from a longer file. The filler 0x55 is neither a
  // colour-map type nor an image type that a TGA may have.
  bytes.resize(FILE_FORMAT_BYTES, 0x55);
  return bytes;
}

std::vector<std::uint8_t> tgaBytes(const TgaHeader& header) {
  const auto encoded = header.encode();
  return std::vector<std::uint8_t>(encoded.begin(), encoded.end());
}

// The header of the plain layout: a 256-entry, 24-bit colour map, so its
// pixels start at byte 786.
TgaHeader plainHeader() {
  // The pixel offset is 18 + 256 * 3 = 786; the size cases below are set around that number.
  TgaHeader header;
  header.colourMapType = COLOUR_MAP_PRESENT;
  header.imageType = PALETTE_IMAGE_TYPE;
  header.colourMapLength = 256;
  header.entrySize = 24;
  header.width = 160;
  header.height = 100;
  header.pixelDepth = 8;
  return header;
}

// The header is taken by value, so plainHeader's result can be changed in nested calls, one field
// each. The member pointer fits one-byte fields only.
TgaHeader withField(TgaHeader header, std::uint8_t TgaHeader::*field, std::uint8_t value) {
  header.*field = value;
  return header;
}

// One row of the tables; `what` is printed when the row fails, since the parameter alone would not
// say which case it was.
struct FormatCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> fileLength;
  FileFormat format;
};

// Both suites below use this fixture, so each of their rows runs through the same single test.
class FileFormatOf : public testing::TestWithParam<FormatCase> {};

TEST_P(FileFormatOf, NamesTheFormatItsFirstBytesShow) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(fileFormatOf(c.bytes, c.fileLength), c.format) << c.what;
}

const std::vector<std::uint8_t> PNG_START = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const std::string JPEG_START = "\xFF\xD8\xFF\xE0";
// The length is given because a string made from the literal alone would stop at the zero byte,
// leaving 3 characters here and 2 for "MM\0*".
const std::string TIFF_LITTLE("II*\0", 4);
const std::string TIFF_BIG("MM\0*", 4);
// A BMP whose third byte is a TGA image type: its colour-map type, 'M', is
// what no TGA has.
const std::string BMP_OF_TYPE_2("BM\x02\0\x01\0", 6);

// The inputs of 3 and 8 bytes show that a signature is enough without a full 18 bytes. The near
// misses, such as a signature one byte short or RIFF with another form type, must also fail the
// TGA check that follows and come out as Unknown.
INSTANTIATE_TEST_SUITE_P(
    Signatures, FileFormatOf,
    testing::Values(
        FormatCase{"PNG", PNG_START, 8, FileFormat::Png},
        FormatCase{"PNG signature cut short",
                   {PNG_START.begin(), PNG_START.end() - 1},
                   7,
                   FileFormat::Unknown},
        FormatCase{"JPEG", headed(JPEG_START), 4000, FileFormat::Jpeg},
        FormatCase{"JPEG of three bytes", bytesOf("\xFF\xD8\xFF"), 3, FileFormat::Jpeg},
        FormatCase{"FF D8 alone", bytesOf("\xFF\xD8"), 2, FileFormat::Unknown},
        FormatCase{"GIF87a", headed("GIF87a"), 4000, FileFormat::Gif},
        FormatCase{"GIF89a", headed("GIF89a"), 4000, FileFormat::Gif},
        FormatCase{"GIF of no known version", headed("GIF88a"), 4000, FileFormat::Unknown},
        FormatCase{"BMP", headed("BM"), 4000, FileFormat::Bmp},
        FormatCase{"BMP whose third byte is a TGA image type", headed(BMP_OF_TYPE_2), 4000,
                   FileFormat::Bmp},
        FormatCase{"BMP from a pipe", headed("BM"), std::nullopt, FileFormat::Bmp},
        FormatCase{"TIFF, little-endian", headed(TIFF_LITTLE), 4000, FileFormat::Tiff},
        FormatCase{"TIFF, big-endian", headed(TIFF_BIG), 4000, FileFormat::Tiff},
        FormatCase{"TIFF byte order with the other's magic number", headed(std::string("II\0*", 4)),
                   4000, FileFormat::Unknown},
        FormatCase{"WebP", headed(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), 4000,
                   FileFormat::WebP},
        FormatCase{"a WAV, which is RIFF too", headed(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)),
                   4000, FileFormat::Unknown},
        FormatCase{"RIFF cut short before its form type",
                   bytesOf(std::string("RIFF\x10\0\0\0WEB", 11)), 11, FileFormat::Unknown},
        FormatCase{"an animation file", headed("MURVO\x1A"), 16774, FileFormat::Unknown},
        FormatCase{"empty", {}, 0, FileFormat::Unknown},
        FormatCase{"empty from a pipe", {}, std::nullopt, FileFormat::Unknown}));

// Each case starts from the plain header, whose pixels begin at 786. An image ID of 1 byte moves
// them to 787, past a 786-byte file. With colour-map type 0 the 256 entries take no room, so the
// pixels begin at 18 and an 18-byte file is long enough.
INSTANTIATE_TEST_SUITE_P(
    TgaHeaders, FileFormatOf,
    testing::Values(
        FormatCase{"plain layout", tgaBytes(plainHeader()), 16786, FileFormat::Tga},
        FormatCase{"colour map just fits", tgaBytes(plainHeader()), 786, FileFormat::Tga},
        FormatCase{"colour map past the end", tgaBytes(plainHeader()), 785, FileFormat::Unknown},
        FormatCase{"from a pipe, whose length is unknown", tgaBytes(plainHeader()), std::nullopt,
                   FileFormat::Tga},
        FormatCase{"image ID past the end",
                   tgaBytes(withField(plainHeader(), &TgaHeader::idLength, 1)), 786,
                   FileFormat::Unknown},
        FormatCase{"colour map of a type-0 header not counted",
                   tgaBytes(withField(withField(plainHeader(), &TgaHeader::colourMapType, 0),
                                      &TgaHeader::imageType, 2)),
                   18, FileFormat::Tga},
        FormatCase{"run-length grey", tgaBytes(withField(plainHeader(), &TgaHeader::imageType, 11)),
                   16786, FileFormat::Tga},
        FormatCase{"colour-map type 2",
                   tgaBytes(withField(plainHeader(), &TgaHeader::colourMapType, 2)), 16786,
                   FileFormat::Unknown},
        FormatCase{"image type 0, no picture",
                   tgaBytes(withField(plainHeader(), &TgaHeader::imageType, 0)), 16786,
                   FileFormat::Unknown},
        FormatCase{"image type 32, Huffman coded",
                   tgaBytes(withField(plainHeader(), &TgaHeader::imageType, 32)), 16786,
                   FileFormat::Unknown},
        FormatCase{"header cut short",
                   [] {
                     std::vector<std::uint8_t> bytes = tgaBytes(plainHeader());
                     // Leaves 17 of the 18 header bytes, so the refusal comes from the length
                     // before a field is looked at.
                     bytes.pop_back();
                     return bytes;
                   }(),
                   17, FileFormat::Unknown}));

}  // namespace
