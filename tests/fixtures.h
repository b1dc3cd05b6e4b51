// Pictures and animation files built in memory for the tests: TGA and PNG
// files laid out byte by byte, pictures read back through picture/, the
// picture kinds made by the programs people make them with, and animation
// files. GIF files come from gif_fixture.h, in the same library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/palette_picture.h"
#include "picture/picture.h"

// A TGA file built in memory. As it comes, a palette picture in the plain
// layout: the 18-byte header, a colour map of 256 entries of 24 bits, then
// width × height 8-bit indices stored bottom row first. The other kinds
// store the same picture: true colour (image types 2, 10) each index's
// colour, grey (3, 11) the floor of the mean of its red, green and blue,
// with an alpha byte of 0xC0 at 16 bits; the run-length encoded kinds (9,
// 10, 11) in packets as runLengthPackets makes them. The fields after the
// kind make what a writer may add, and files no writer would make.
struct TgaFixture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool topDown = false;      // rows stored top first (descriptor bit 5)
  bool rightToLeft = false;  // each row stored from the right (descriptor bit 4)
  std::vector<Colour> palette = std::vector<Colour>(COLOUR_MAP_ENTRIES);
  // Indices into the palette (past its end: black), in stored order: rows
  // and the pixels of a row as the two bits above say. Fewer than
  // width × height are followed by zeros.
  std::vector<std::uint8_t> pixels;

  std::uint8_t imageType = PALETTE_IMAGE_TYPE;
  std::uint8_t pixelDepth = 8;
  std::uint8_t entrySize = 24;  // of the colour map; 15, 16: 5 bits a component (the top ones)

  std::string id;                   // the image ID; byte 0 holds its length
  bool footer = false;              // a TGA 2.0 footer at the end
  std::uint8_t descriptorBits = 0;  // the descriptor's other bits: alpha bits, bits 6 and 7
  // Instead of 1 for the colour-mapped kinds and 0 for the others; the
  // palette is written as the colour map unless it is 0.
  std::optional<std::uint8_t> colourMapType;
  std::uint16_t firstEntry = 0;
  std::optional<std::uint16_t> colourMapLength;  // instead of the number of entries written
  // Written instead of the pixels' values, in stored order, each in
  // pixelDepth / 8 bytes, little-endian: an index or grey value,
  // grey | alpha << 8, 0x8000 | r5 << 10 | g5 << 5 | b5, 0xRRGGBB,
  // 0xAARRGGBB (tgaPixel makes them from colours).
  std::optional<std::vector<std::uint32_t>> pixelValues;
  std::optional<std::vector<std::uint8_t>> pixelBytes;  // instead of the pixel data, as they are
};

// The bytes of the TGA file `fixture` describes, the header laid out here
// byte by byte as the format fixes it.
std::vector<std::uint8_t> tgaFile(const TgaFixture& fixture);

// A true-colour TGA (type 2, 24 bits a pixel) `width` × `height`, its
// pixels `values` (0xRRGGBB) in stored order.
std::vector<std::uint8_t> trueColourTga(std::uint16_t width, std::uint16_t height,
                                        std::vector<std::uint32_t> values);

// How tgaOf stores a picture.
struct TgaKind {
  std::uint8_t imageType = PALETTE_IMAGE_TYPE;
  std::uint8_t pixelDepth = 8;
  std::uint8_t entrySize = 24;  // colour-mapped kinds: the whole palette in entries of this size
  std::uint8_t descriptor = 0;  // 0x20 top row first, 0x10 right to left
};

// The picture `picture` shows as a TGA of `kind`: its pixels moved into the
// order the kind's descriptor says, its other fields as they are.
std::vector<std::uint8_t> tgaOf(const TgaFixture& picture, const TgaKind& kind);

// `colour` as a true-colour pixel value of `depth` bits (15, 16, 24, 32) for
// TgaFixture::pixelValues; 5-bit components keep the top bits.
std::uint32_t tgaPixel(const Colour& colour, std::uint8_t depth);

// `values` (of `bytesPerPixel` bytes each, little-endian) as run-length
// packets: two or more equal values in a row make a run packet, others raw
// packets, at most 128 pixels each, running on across rows.
std::vector<std::uint8_t> runLengthPackets(const std::vector<std::uint32_t>& values,
                                           std::size_t bytesPerPixel);

// A PNG file, written by libspng's encoder.
struct PngFixture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 8;
  std::uint8_t colourType = 2;  // 0 grey, 2 true colour, 3 indexed, 4 grey + alpha, 6 rgb + alpha
  bool interlaced = false;
  std::vector<Colour> palette;  // colour type 3: the PLTE chunk
  // Rows top first, each pixel's samples in PNG order (grey or red, green,
  // blue or an index, then alpha), each of bitDepth bits.
  std::vector<std::uint16_t> samples;
  std::size_t iccProfileBytes = 0;  // when not 0, an iCCP chunk: a profile of so many zeros
};

// The bytes of the PNG file `fixture` describes.
std::vector<std::uint8_t> pngFile(const PngFixture& fixture);

// The picture `picture` shows (rows from the top, pixels from the left) as a
// PNG of `colourType` (0 grey, 2 true colour, 3 indexed with as much of the
// palette as the indices reach, 4 and 6 with alpha) and `bitDepth`, its
// colours and greys as tgaFile stores them. Indices of fewer than 8 bits keep
// their low bits; 16-bit samples are v × 257.
std::vector<std::uint8_t> pngOf(const TgaFixture& picture, std::uint8_t colourType,
                                std::uint8_t bitDepth, bool interlaced = false);

// The CRC-32 of `bytes`, as PNG chunks carry it.
std::uint32_t pngCrc(std::span<const std::uint8_t> bytes);

// Offset of the data of the first chunk of type `type` in `png`; nullopt
// when there is none.
std::optional<std::size_t> pngChunkData(const std::vector<std::uint8_t>& png, const char* type);

// `png` with every chunk's checksum computed anew from its type and data.
std::vector<std::uint8_t> withPngChecksums(std::vector<std::uint8_t> png);

enum class FixtureSource { RegularFile, Pipe };

struct PictureReading {
  std::optional<Refusal> refusal;  // of openPicture or readPicture
  Picture picture;
  std::uint64_t bytesRead = 0;  // of the file, by the reader
  // What openPicture decided (OpenedPicture).
  PixelSource source = PixelSource::Decoded;
  FileFormat otherFormat = FileFormat::Unknown;
  std::optional<Refusal> unfollowedHeader;
};

// Reads `bytes` with openPicture (as `reading` asks) and readPicture as the
// file named `name` in messages, from a regular file or from a pipe that
// holds them all (at most 1 MiB) and then ends.
PictureReading readPictureBytes(const std::vector<std::uint8_t>& bytes, const PixelRequest& request,
                                FixtureSource source = FixtureSource::RegularFile,
                                const std::string& name = "picture",
                                PaletteReading reading = PaletteReading::Decode);

// The colour of the `k`th pixel of `picture`'s store: its colour-map entry,
// its three bytes or, for a brightness, that value in all three.
Colour pixelColour(const Picture& picture, std::size_t k);

// `bytes` with the byte at `at` set to `value`.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value);

// The first `length` bytes of `bytes`.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length);

// The first 60 bytes of a picture whose header claims 65535 × 65535 pixels.
std::vector<std::uint8_t> hugePictureCutShort();

// The length of otherFormatPicture's files unless asked otherwise: longer
// than a plain 160 x 100 TGA's pixel offset, and a BMP of it starts
// "BM\x02": its third byte is a TGA image type.
constexpr std::size_t OTHER_FORMAT_PICTURE_BYTES = 2050;

// A file of `length` bytes that starts as a picture of `format` (JPEG, GIF,
// BMP, TIFF, WebP) does, its signature and first header fields as the
// format's writers put them, the rest zeros: enough to tell the format, no
// picture any reader could decode.
std::vector<std::uint8_t> otherFormatPicture(FileFormat format,
                                             std::size_t length = OTHER_FORMAT_PICTURE_BYTES);

// One of the BMP, JPEG, WebP and GIF fixtures made by
// picture/make_picture_fixtures.py: its file's name, its size and its
// pixels as Pillow reads them (red, green, blue, rows from the top).
struct PictureKindFixture {
  std::string name;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> rgb;
};

// Makes the fixtures in `dir` (through /usr/bin/python3 with Pillow,
// ImageMagick's convert, cjpeg and cwebp) and returns them, in the order
// the script lists them; nullopt when the script fails.
std::optional<std::vector<PictureKindFixture>> writePictureKindFixtures(
    const std::filesystem::path& dir);

// As writePictureKindFixtures, failing the test when the script fails.
std::vector<PictureKindFixture> makePictureKindFixtures(const std::filesystem::path& dir);

// A colour map whose entry c is (c, c, c), so brightness c.
ColourMap greyColours();

struct AnimationFixture {
  std::uint16_t startFrames = 0;
  std::uint16_t loopFrames = 0;
  std::vector<std::uint8_t> palette;              // resized to 720 bytes with zeros
  std::vector<std::vector<std::uint8_t>> frames;  // each resized to 16000 bytes with zeros
};

// The bytes of an animation file, laid out here byte by byte as the format
// fixes it: "MURVO", 0x1A, zeros, the loop and start counts at 40 and 42,
// 720 at 50, one entry of 16000 for each of the counts' (start + loop) modulo
// 65536 frames, the palette, then the frames given (however many).
std::vector<std::uint8_t> animationFile(const AnimationFixture& fixture);

// The colours of every picture of an animation: all different.
std::vector<Colour> animationColours();

// A palette picture whose pixels tell picture `seed` apart from the others,
// in the animation's colours 16..239, stored bottom row first.
TgaFixture numbered(std::uint16_t width, std::uint16_t height, std::uint8_t seed);

// The bytes of numbered(width, height, seed).
std::vector<std::uint8_t> numberedTga(std::uint16_t width, std::uint16_t height, std::uint8_t seed);
