/*
 * Turns descriptions of pictures into the bytes of image and animation files, and feeds such bytes
 * back through the picture reader. A TgaFixture is the common source: tgaFile serialises it
 * directly, while tgaOf and pngOf first ask seenPixel how the picture looks and then store it
 * again in another order or format. PNG files go through a PngFixture and libspng, and the chunk
 * helpers let a caller edit the result and make its checksums match again. readPictureBytes puts
 * bytes in a scratch file or a pipe and gathers what openPicture and readPicture report. The
 * builders keep no state between calls.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "scratch.h"

namespace {

// Appends the low `count` bytes of `value`, lowest first: 0x1234 with a count of 2 gives 34 12.
// Higher bytes are dropped silently, and `count` must not exceed 4, the width of the value.
void putLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Leaves bit 15 clear, so the callers set it themselves. Colour (255, 128, 8) becomes 31 << 10 |
// 16 << 5 | 1, which is 0x7E01.
std::uint32_t fiveBitColour(const Colour& c) {
  return static_cast<std::uint32_t>((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3));
}

// The sum is computed as int, so three bytes of 255 don't overflow. The division rounds down: (10,
// 20, 31) gives 20.
std::uint8_t meanOf(const Colour& c) {
  return static_cast<std::uint8_t>((c.red + c.green + c.blue) / 3);
}

// A run-length encoded type is its plain type plus 8, so the remainder puts both in one case.
bool isColourMapped(std::uint8_t imageType) { return imageType % 8 == PALETTE_IMAGE_TYPE; }

Colour colourOf(const TgaFixture& fixture, std::uint8_t index) {
  return index < fixture.palette.size() ? fixture.palette[index] : Colour{};
}

// What `fixture`'s kind stores for a pixel of palette index `index`.
std::uint32_t storedValue(const TgaFixture& fixture, std::uint8_t index) {
  // Indices are stored as they are, whatever the pixel depth; the colour is found only through the
  // colour map.
  if (isColourMapped(fixture.imageType)) return index;
  const Colour colour = colourOf(fixture, index);
  if (fixture.imageType % 8 == 2) return tgaPixel(colour, fixture.pixelDepth);
  // Image types other than the colour-mapped and true-colour ones end here as grey. At 16 bits the
  // grey is the low byte, so a grey of 20 is 0xC014 and is written as 14 C0.
  return fixture.pixelDepth == 16 ? meanOf(colour) | 0xC000u : meanOf(colour);
}

// The index of the pixel at `column` of `row` as `fixture`'s picture is
// seen: rows from the top, columns from the left.
std::uint8_t seenPixel(const TgaFixture& fixture, std::size_t column, std::size_t row) {
  // `column` and `row` must lie inside the picture. In a 4 × 3 picture stored bottom row first and
  // from the left, the seen pixel at column 1 of row 0 is in stored row 2, so k is 2 × 4 + 1 = 9.
  const std::size_t storedRow = fixture.topDown ? row : fixture.height - 1 - row;
  const std::size_t storedColumn = fixture.rightToLeft ? fixture.width - 1 - column : column;
  const std::size_t k = storedRow * fixture.width + storedColumn;
  // Pixels the fixture leaves out count as index 0, the same filling that tgaFile writes, so both
  // agree on what the picture shows.
  return k < fixture.pixels.size() ? fixture.pixels[k] : 0;
}

}  // namespace

std::vector<std::uint8_t> tgaFile(const TgaFixture& fixture) {
  const std::uint8_t colourMapType =
      fixture.colourMapType.value_or(isColourMapped(fixture.imageType) ? COLOUR_MAP_PRESENT : 0);
  // True-colour and grey fixtures still hold the default palette; with a map type of 0 none of it
  // is written. Setting colourMapType to another value makes such a file carry the palette too.
  const std::size_t entries = colourMapType != 0 ? fixture.palette.size() : 0;
  std::vector<std::uint8_t> bytes;
  // The length has one byte, so an ID must be at most 255 bytes long to match the text appended
  // after the header.
  bytes.push_back(static_cast<std::uint8_t>(fixture.id.size()));
  bytes.push_back(colourMapType);
  bytes.push_back(fixture.imageType);
  putLittleEndian(bytes, fixture.firstEntry, 2);
  // Overriding the length changes this header field alone. The whole palette still follows, so
  // header and data can be made to disagree.
  putLittleEndian(bytes, fixture.colourMapLength.value_or(static_cast<std::uint16_t>(entries)), 2);
  bytes.push_back(fixture.entrySize);
  putLittleEndian(bytes, 0, 4);  // the origin, x and y
  putLittleEndian(bytes, fixture.width, 2);
  putLittleEndian(bytes, fixture.height, 2);
  bytes.push_back(fixture.pixelDepth);
  // descriptorBits are OR-ed in: they can add bits but can't clear the two that the flags set.
  bytes.push_back(static_cast<std::uint8_t>((fixture.topDown ? TOP_DOWN_BIT : 0) |
                                            (fixture.rightToLeft ? 0x10 : 0) |
                                            fixture.descriptorBits));
  bytes.insert(bytes.end(), fixture.id.begin(), fixture.id.end());
  // Rounds up to whole bytes, so 15 and 16 bits take 2, 24 take 3 and 32 take 4.
  const std::size_t entryBytes = (fixture.entrySize + 7u) / 8;
  for (std::size_t e = 0; e < entries; ++e) {
    const Colour& c = fixture.palette[e];
    if (entryBytes == 2) {
      putLittleEndian(bytes, 0x8000 | fiveBitColour(c), 2);
    } else {
      // Little-endian output puts blue first, then green and red. The 0xFF on top is written as
      // the fourth byte of 32-bit entries and dropped from 24-bit ones.
      const std::uint32_t value = 0xFF000000u | c.red << 16 | c.green << 8 | c.blue;
      putLittleEndian(bytes, value, entryBytes);
    }
  }
  // The most literal source wins: pixelBytes over pixelValues, and pixelValues over pixels.
  // Neither override is padded or cut to width × height.
  if (fixture.pixelBytes) {
    bytes.insert(bytes.end(), fixture.pixelBytes->begin(), fixture.pixelBytes->end());
  } else {
    std::vector<std::uint32_t> values;
    if (fixture.pixelValues) {
      values = *fixture.pixelValues;
    } else {
      // Surplus pixels are kept and missing ones filled with index 0. The first factor is widened
      // because 65535 × 65535 would overflow an int.
      const std::size_t count =
          std::max(fixture.pixels.size(), std::size_t{fixture.width} * fixture.height);
      for (std::size_t k = 0; k < count; ++k)
        values.push_back(storedValue(fixture, k < fixture.pixels.size() ? fixture.pixels[k] : 0));
    }
    const std::size_t pixelBytes = (fixture.pixelDepth + 7u) / 8;
    // Packets are built from whole values before these are split into bytes, so a run compares
    // pixels and not single bytes.
    if (fixture.imageType > 8) {
      const std::vector<std::uint8_t> packets = runLengthPackets(values, pixelBytes);
      bytes.insert(bytes.end(), packets.begin(), packets.end());
    } else {
      for (std::uint32_t value : values) putLittleEndian(bytes, value, pixelBytes);
    }
  }
  if (fixture.footer) {
    // These 8 bytes, the 17 characters of the signature and the closing zero make a footer of 26
    // bytes. The zero is pushed separately because the string's range doesn't include its
    // terminator.
    bytes.insert(bytes.end(), 8, 0);  // no extension area, no developer directory
    const std::string signature = "TRUEVISION-XFILE.";
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    bytes.push_back(0);
  }
  return bytes;
}

std::vector<std::uint8_t> trueColourTga(std::uint16_t width, std::uint16_t height,
                                        std::vector<std::uint32_t> values) {
  // The row order stays at its default, so the first value is the left pixel of the bottom row.
  // The number of values isn't checked against the size.
  TgaFixture picture;
  picture.width = width;
  picture.height = height;
  picture.imageType = 2;
  picture.pixelDepth = 24;
  picture.pixelValues = std::move(values);
  return tgaFile(picture);
}

std::vector<std::uint8_t> tgaOf(const TgaFixture& picture, const TgaKind& kind) {
  // The copy keeps the footer, the ID and the overrides. If `picture` has pixelValues or
  // pixelBytes, tgaFile writes those and the reordering below has no effect.
  TgaFixture stored = picture;
  stored.imageType = kind.imageType;
  stored.pixelDepth = kind.pixelDepth;
  if (isColourMapped(kind.imageType)) stored.entrySize = kind.entrySize;
  // Only these two bits of the kind's descriptor are used; the others come from the picture's own
  // descriptorBits.
  stored.topDown = (kind.descriptor & TOP_DOWN_BIT) != 0;
  stored.rightToLeft = (kind.descriptor & 0x10) != 0;
  stored.pixels.clear();
  for (std::size_t s = 0; s < picture.height; ++s)
    for (std::size_t c = 0; c < picture.width; ++c) {
      // Goes the opposite way to seenPixel: `s` and `c` count in the new file's order and become a
      // seen position. With 3 rows stored bottom first, s = 0 asks for seen row 2. The pixels are
      // read from `picture`, since those of `stored` are being rebuilt.
      const std::size_t row = stored.topDown ? s : picture.height - 1 - s;
      const std::size_t column = stored.rightToLeft ? picture.width - 1 - c : c;
      stored.pixels.push_back(seenPixel(picture, column, row));
    }
  return tgaFile(stored);
}

std::uint32_t tgaPixel(const Colour& colour, std::uint8_t depth) {
  if (depth == 15 || depth == 16) return 0x8000 | fiveBitColour(colour);
  const std::uint32_t rgb = colour.red << 16 | colour.green << 8 | colour.blue;
  // Depths other than 15, 16 and 32 give plain 0xRRGGBB. Colour (1, 2, 3) is 0x010203 at 24 bits
  // and 0xFF010203 at 32.
  return depth == 32 ? 0xFF000000u | rgb : rgb;
}

// Each round takes a run if one starts at `i`, and otherwise gathers single values up to the next
// run. The one-byte values 5 5 5 7 8 8 become 82 05, 00 07, 81 08. No values give no packets.
std::vector<std::uint8_t> runLengthPackets(const std::vector<std::uint32_t>& values,
                                           std::size_t bytesPerPixel) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  const auto runAt = [&](std::size_t at) {
    // Counts equal values from `at`, which must be a valid index. The limit of 128 comes from the
    // packet header, whose low 7 bits hold the count less one.
    std::size_t n = 1;
    while (at + n < values.size() && n < 128 && values[at + n] == values[at]) ++n;
    return n;
  };
  while (i < values.size()) {
    // A run longer than 128 is split: 130 equal values make packets of 128 and 2. After 129 the
    // value left over is no run and starts a raw packet.
    if (std::size_t run = runAt(i); run >= 2) {
      bytes.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      putLittleEndian(bytes, values[i], bytesPerPixel);
      i += run;
      continue;
    }
    // The value at `i` is known to start no run, so a raw packet holds at least one value and the
    // loop always advances. It stops where a run begins, leaving that run to the next round.
    std::size_t raw = 1;
    while (i + raw < values.size() && raw < 128 && runAt(i + raw) < 2) ++raw;
    bytes.push_back(static_cast<std::uint8_t>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) putLittleEndian(bytes, values[i + k], bytesPerPixel);
    i += raw;
  }
  return bytes;
}

std::vector<std::uint8_t> pngFile(const PngFixture& fixture) {
  // Grey and indexed pictures keep this single channel.
  std::size_t channels = 1;
  if (fixture.colourType == 2) channels = 3;
  if (fixture.colourType == 4) channels = 2;
  if (fixture.colourType == 6) channels = 4;
  // libspng takes rows packed as the file stores them, 16-bit samples in the
  // host's byte order.
  const std::size_t rowBits = fixture.width * channels * fixture.bitDepth;
  // Each row starts on a new byte: 5 samples of 2 bits are 10 bits and take 2 bytes.
  const std::size_t rowBytes = (rowBits + 7) / 8;
  // The zeros matter twice: samples left out read as 0, and narrow samples are OR-ed into their
  // bytes.
  std::vector<std::uint8_t> image(rowBytes * fixture.height, 0);
  const std::size_t perRow = fixture.width * channels;
  // Samples beyond the picture are ignored. With a width of 0 the condition fails at once, so the
  // divisions by perRow aren't reached.
  for (std::size_t i = 0; i < fixture.samples.size() && i < perRow * fixture.height; ++i) {
    const std::size_t row = i / perRow;
    const std::size_t k = i % perRow;
    std::uint8_t* line = image.data() + row * rowBytes;
    const std::uint16_t v = fixture.samples[i];
    if (fixture.bitDepth == 16) {
      std::memcpy(line + 2 * k, &v, 2);
    } else if (fixture.bitDepth == 8) {
      line[k] = static_cast<std::uint8_t>(v);
    } else {
      // The leftmost sample takes the highest bits of its byte. At 2 bits, sample 5 starts at bit
      // 10, which is byte 1 with a shift of 8 - 2 - 2 = 4, so a value of 3 sets 0x30. The mask
      // keeps a value that is too large from spilling over its neighbours.
      const std::size_t bit = k * fixture.bitDepth;
      const unsigned shift = 8 - fixture.bitDepth - bit % 8;
      line[bit / 8] |= static_cast<std::uint8_t>((v & ((1u << fixture.bitDepth) - 1)) << shift);
    }
  }

  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!context) throw std::runtime_error("spng_ctx_new failed");
  // Must be set before encoding, because spng_get_png_buffer further down needs the output in
  // memory.
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = fixture.width;
  ihdr.height = fixture.height;
  ihdr.bit_depth = fixture.bitDepth;
  ihdr.color_type = fixture.colourType;
  ihdr.interlace_method = fixture.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  // From here on, a step runs only while `error` is 0, so the first failure is the one reported at
  // the end.
  int error = spng_set_ihdr(context, &ihdr);
  if (!error && fixture.colourType == 3) {
    spng_plte plte{};
    // The count is the palette's real size, while the copying stops at the 256 places the entries
    // array has.
    plte.n_entries = static_cast<std::uint32_t>(fixture.palette.size());
    for (std::size_t c = 0; c < fixture.palette.size() && c < 256; ++c)
      plte.entries[c] = {fixture.palette[c].red, fixture.palette[c].green, fixture.palette[c].blue,
                         255};
    error = spng_set_plte(context, &plte);
  }
  // Declared outside the block below so that the buffer `iccp.profile` points to is still alive
  // when the image is encoded.
  std::vector<char> profile(fixture.iccProfileBytes, 0);
  if (!error && !profile.empty()) {
    spng_iccp iccp{};
    std::memcpy(iccp.profile_name, "zeros", 6);
    iccp.profile_len = profile.size();
    iccp.profile = profile.data();
    error = spng_set_iccp(context, &iccp);
  }
  if (!error)
    error =
        spng_encode_image(context, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  // The caller owns this buffer. It outlives the context and is released with std::free once it
  // has been copied.
  void* encoded = error ? nullptr : spng_get_png_buffer(context, &length, &error);
  // Freed before the check, so that the throwing path releases the context as well.
  spng_ctx_free(context);
  if (!encoded) throw std::runtime_error(std::string("PNG fixture: ") + spng_strerror(error));
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(encoded),
                                  static_cast<std::uint8_t*>(encoded) + length);
  std::free(encoded);
  return bytes;
}

std::vector<std::uint8_t> pngOf(const TgaFixture& picture, std::uint8_t colourType,
                                std::uint8_t bitDepth, bool interlaced) {
  PngFixture f;
  f.width = picture.width;
  f.height = picture.height;
  f.colourType = colourType;
  f.bitDepth = bitDepth;
  f.interlaced = interlaced;
  // An indexed PNG's palette has at most as many entries as its indices reach.
  if (colourType == 3)
    f.palette.assign(picture.palette.begin(),
                     picture.palette.begin() +
                         std::min<std::size_t>(picture.palette.size(),
                                               std::size_t{1} << std::min<unsigned>(bitDepth, 8)));
  // Multiplying by 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 becomes
  // exactly 65535.
  const std::uint16_t scale = bitDepth == 16 ? 257 : 1;
  for (std::size_t y = 0; y < picture.height; ++y)
    for (std::size_t x = 0; x < picture.width; ++x) {
      // Asking for the seen pixel gives PNG's order, top row first and left to right, however the
      // picture is stored.
      const std::uint8_t index = seenPixel(picture, x, y);
      const Colour c = colourOf(picture, index);
      switch (colourType) {
        case 3:
          // At 4 bits index 27 becomes 27 & 15 = 11, an index inside the palette of at most 16
          // entries taken above.
          f.samples.push_back(static_cast<std::uint16_t>(index & ((1u << bitDepth) - 1)));
          break;
        case 0:
        case 4:
          f.samples.push_back(static_cast<std::uint16_t>(meanOf(c) * scale));
          break;
        default:
          f.samples.insert(f.samples.end(), {static_cast<std::uint16_t>(c.red * scale),
                                             static_cast<std::uint16_t>(c.green * scale),
                                             static_cast<std::uint16_t>(c.blue * scale)});
      }
      if (colourType == 4 || colourType == 6) f.samples.push_back(scale * 100);  // alpha, ignored
    }
  return pngFile(f);
}

// Works bit by bit, lowest bit first. `0u - (crc & 1)` is all ones when the low bit is set and 0
// otherwise, so the polynomial is mixed in without a branch. Empty input gives 0.
std::uint32_t pngCrc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// The first byte is widened before the shift, since a byte of 128 or more moved up by 24 would not
// fit an int. Four bytes must be there from `at` on.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
         bytes[at + 3];
}

// Calls visit(offset of the chunk's length field, data length) for every
// chunk `png` holds whole.
template <typename Visit>
void forEachPngChunk(const std::vector<std::uint8_t>& png, Visit visit) {
  // Skips the 8-byte PNG signature.
  std::size_t at = 8;
  // A chunk has at least 12 bytes: length, type and checksum, 4 each. This test also keeps the
  // subtraction below from wrapping.
  while (at + 12 <= png.size()) {
    const std::size_t length = bigEndian32(png, at);
    // A length that reaches past the end stops the walk. In a file of 60 bytes with a chunk at 33,
    // at most 60 - 33 - 12 = 15 data bytes fit.
    if (length > png.size() - at - 12) return;
    if (!visit(at, length)) return;
    at += 12 + length;
  }
}

}  // namespace

// `type` must have at least 4 characters. The walk ends at the first chunk that isn't whole, so
// chunks behind a damaged length aren't found.
std::optional<std::size_t> pngChunkData(const std::vector<std::uint8_t>& png, const char* type) {
  std::optional<std::size_t> found;
  forEachPngChunk(png, [&](std::size_t at, std::size_t) {
    if (std::memcmp(png.data() + at + 4, type, 4) != 0) return true;
    found = at + 8;
    return false;
  });
  return found;
}

std::vector<std::uint8_t> withPngChecksums(std::vector<std::uint8_t> png) {
  // The visitor changes the vector being walked. That works because it overwrites only checksum
  // bytes, so the lengths the walk reads stay the same and nothing is reallocated.
  forEachPngChunk(png, [&](std::size_t at, std::size_t length) {
    // The checksum covers type and data but not the length field. For a 13-byte IHDR at 8 it takes
    // bytes 12 to 28 and goes into 29 to 32, highest byte first.
    const std::uint32_t crc = pngCrc(std::span(png.data() + at + 4, length + 4));
    for (int i = 0; i < 4; ++i)
      png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return true;
  });
  return png;
}

namespace {

// Opens and reads the picture in `file` for readPictureBytes.
PictureReading readOpenedFile(PictureFile& file, const PixelRequest& request,
                              const std::string& name, PaletteReading paletteReading) {
  PictureReading reading;
  OpenedPicture opened;
  Done done = openPicture(file, name, opened, paletteReading);
  // Copied before `done` is looked at, so a refused picture also shows what openPicture decided.
  reading.source = opened.source;
  reading.otherFormat = opened.otherFormat;
  reading.unfollowedHeader = opened.unfollowedHeader;
  // The pixels are read only if opening succeeded. Otherwise the header is copied by itself, so
  // that a test can still look at it.
  if (done)
    done = readPicture(opened, request, reading.picture);
  else
    reading.picture.header = opened.header;
  // `done` holds the result of the last step that ran, so this one line covers refusals from both.
  if (!done) reading.refusal = done.refusal();
  reading.bytesRead = file.position();
  return reading;
}

}  // namespace

PictureReading readPictureBytes(const std::vector<std::uint8_t>& bytes, const PixelRequest& request,
                                FixtureSource source, const std::string& name,
                                PaletteReading paletteReading) {
  if (source == FixtureSource::RegularFile) {
    // Declared before `file`, so the directory is destroyed after it. Failures to set up the
    // fixture throw, while a refused picture is returned in the reading.
    ScratchDirectory dir;
    writeFile(dir / "fixture", bytes);
    Result<PictureFile> file = PictureFile::open((dir / "fixture").string());
    if (!file) throw std::runtime_error("cannot open the fixture");
    return readOpenedFile(*file, request, name, paletteReading);
  }
  if (bytes.size() > (1u << 20)) throw std::runtime_error("a pipe fixture holds at most 1 MiB");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // The pipe holds every byte before the reader starts, so nothing waits.
  if (bytes.size() > 65536 && ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) < 0)
    throw std::runtime_error("cannot raise the pipe buffer");
  // A write may take fewer bytes than offered, so the loop goes on from where the last one
  // stopped.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot fill the pipe");
    done += static_cast<std::size_t>(put);
  }
  ::close(ends[1]);
  // The write end is closed by now, so the reader meets the end of the data instead of waiting for
  // more. The path names the read end, which therefore stays open until PictureFile::open has
  // returned.
  Result<PictureFile> file = PictureFile::open("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  if (!file) throw std::runtime_error("cannot open the pipe");
  return readOpenedFile(*file, request, name, paletteReading);
}

Colour pixelColour(const Picture& picture, std::size_t k) {
  switch (picture.layout) {
    case PixelLayout::Index:
      return picture.colours[picture.pixels[k]];
    case PixelLayout::Rgb:
      // The three bytes are taken from last to first: for k = 2 they are bytes 8, 7 and 6.
      return Colour{picture.pixels[3 * k + 2], picture.pixels[3 * k + 1], picture.pixels[3 * k]};
    case PixelLayout::Brightness:
      break;
  }
  return Colour{picture.pixels[k], picture.pixels[k], picture.pixels[k]};
}

std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value) {
  // `at` must be inside the file; there is no check. The vector was passed by value, so the
  // caller's bytes stay as they were.
  bytes[at] = value;
  return bytes;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length) {
  // A `length` beyond the end would add zeros instead of cutting.
  bytes.resize(length);
  return bytes;
}

std::vector<std::uint8_t> hugePictureCutShort() {
  // The default fixture has no pixels, just 18 header bytes and a colour map of 768. Cut at 60,
  // the file ends inside the map, after (60 - 18) / 3 = 14 entries.
  std::vector<std::uint8_t> bytes = tgaFile(TgaFixture{});
  bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;  // width and height
  return truncated(std::move(bytes), 60);
}

std::vector<std::uint8_t> otherFormatPicture(FileFormat format, std::size_t length) {
  const auto le32 = [](std::size_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
    return bytes;
  };
  std::string start;
  switch (format) {
    case FileFormat::Jpeg:  // start of image, then a JFIF segment
      // The explicit length is needed because the literal contains zero bytes, at the first of
      // which the string would otherwise end.
      start = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
      break;
    case FileFormat::Gif:  // 1 x 1 pixels, a global colour table of 2
      start = std::string("GIF89a\x01\0\x01\0\x80\0\0", 13);
      break;
    case FileFormat::Bmp:  // the file's size, the pixels' offset, a 40-byte info header
      // The offset 54 is the 14-byte file header plus the 40-byte info header.
      start = "BM" + le32(length) + le32(0) + le32(54) + le32(40);
      break;
    case FileFormat::Tiff:  // little-endian, the first directory at byte 8
      start = std::string("II*\0", 4) + le32(8);
      break;
    case FileFormat::WebP:  // a RIFF form of type WEBP holding a lossless image
      // The sizes count what follows each size field: 2042 and 2030 for a file of 2050 bytes.
      // `length` must be at least 20, or the subtractions wrap.
      start = "RIFF" + le32(length - 8) + "WEBPVP8L" + le32(length - 20);
      break;
    default:
      break;
  }
  std::vector<std::uint8_t> bytes(start.begin(), start.end());
  // Also cuts the start short when `length` is smaller than it. Formats without a case above give
  // zeros only.
  bytes.resize(length, 0);
  return bytes;
}

std::optional<std::vector<PictureKindFixture>> writePictureKindFixtures(
    const std::filesystem::path& dir) {
  // The quotes keep a directory with spaces in its name together as one argument.
  const std::string command =
      std::string("/usr/bin/python3 ") + PICTURE_FIXTURES_SCRIPT + " '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::vector<PictureKindFixture> fixtures;
  std::ifstream index(dir / "index.txt");
  PictureKindFixture fixture;
  unsigned width = 0;
  unsigned height = 0;
  // Reading stops at the first entry that lacks a name and two numbers, so names can't contain
  // spaces. The one `fixture` is reused, as each round overwrites all its fields before it is
  // copied into the list.
  while (index >> fixture.name >> width >> height) {
    fixture.width = static_cast<std::uint16_t>(width);
    fixture.height = static_cast<std::uint16_t>(height);
    fixture.bytes = readFile(dir / fixture.name);
    fixture.rgb = readFile(dir / (fixture.name + ".rgb"));
    fixtures.push_back(fixture);
  }
  // A missing or empty index counts as a failure even when the script reported success.
  if (fixtures.empty()) return std::nullopt;
  return fixtures;
}

std::vector<PictureKindFixture> makePictureKindFixtures(const std::filesystem::path& dir) {
  std::optional<std::vector<PictureKindFixture>> made = writePictureKindFixtures(dir);
  // EXPECT_TRUE records the failure but lets the test go on, so the caller gets an empty list and
  // loops over it do nothing.
  EXPECT_TRUE(made.has_value()) << PICTURE_FIXTURES_SCRIPT << " failed";
  return made.value_or(std::vector<PictureKindFixture>{});
}

ColourMap greyColours() {
  ColourMap colours;
  for (std::size_t c = 0; c < colours.size(); ++c) {
    auto v = static_cast<std::uint8_t>(c);
    colours[c] = Colour{v, v, v};
  }
  return colours;
}

std::vector<std::uint8_t> animationFile(const AnimationFixture& fixture) {
  auto putLe16 = [](std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
  };
  std::vector<std::uint8_t> bytes(52, 0);
  const std::string signature = "MURVO\x1A";
  std::copy(signature.begin(), signature.end(), bytes.begin());
  putLe16(bytes, 40, fixture.loopFrames);
  putLe16(bytes, 42, fixture.startFrames);
  putLe16(bytes, 50, 720);
  // The table follows the counts and not fixture.frames, so the two can differ. Counts of 40000
  // and 30000 add up to 70000 and give 4464 entries.
  const unsigned frames = (fixture.startFrames + fixture.loopFrames) % 65536;
  for (unsigned i = 0; i < frames; ++i) {
    bytes.push_back(0x80);  // 16000
    bytes.push_back(0x3E);
  }
  std::vector<std::uint8_t> palette = fixture.palette;
  palette.resize(720, 0);
  bytes.insert(bytes.end(), palette.begin(), palette.end());
  // Taken by value because resize changes the frame, cutting longer ones. One start frame, two
  // loop frames and three pictures make 52 + 6 + 720 + 48000 = 48778 bytes.
  for (std::vector<std::uint8_t> frame : fixture.frames) {
    frame.resize(16000, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

std::vector<Colour> animationColours() {
  // Red equals the index, which makes the entries differ from one another. Blue wraps at 256:
  // entry 100 is (100, 155, 44).
  std::vector<Colour> colours(256);
  for (std::size_t c = 0; c < 256; ++c)
    colours[c] = Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                        static_cast<std::uint8_t>(c * 3)};
  return colours;
}

TgaFixture numbered(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
  TgaFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.palette = animationColours();
  // Width 10, seed 1 and pixel 12 give 16 + (84 + 1 + 31) % 224 = 132. Seeds 0 to 223 differ from
  // one another at every pixel, as 31 and 224 share no factor; seed 224 repeats seed 0. A width of
  // 0 leaves no pixels, so nothing is divided by it.
  fixture.pixels.resize(static_cast<std::size_t>(width) * height);
  // Values 16..239 only: the display's own colours (0..15, and 240..255
  // under the shift option) draw a warning of their own.
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(16 + (i * 7 + i / width + seed * 31) % 224);
  return fixture;
}

std::vector<std::uint8_t> numberedTga(std::uint16_t width, std::uint16_t height,
                                      std::uint8_t seed) {
  return tgaFile(numbered(width, height, seed));
}
