/*
 * Builds picture, PNG and animation files in memory from plain descriptions, and runs programs as
 * child processes so that tests can check their output and status. The picture builders funnel
 * into tgaFile and pngFile: tgaOf and pngOf first turn a fixture into the asked storage order and
 * sample kind through seenPixel. On the process side, run and start share commandLine,
 * argumentVector and executeInChild. run gathers the output itself, while a program from start
 * must later go to waitFor or waitWithin, which reap it and close its output. runHeld joins start,
 * HeldRun and waitWithin to act while a program stands still.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

// Appends the lowest `count` bytes of `value`, lowest first, and drops the rest: 0x0102 with a
// count of 2 gives 02 01. `count` must not pass 4, since a shift by 32 bits is undefined.
void putLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Keeps the top five bits of each component, red highest, and leaves bit 15 clear for the caller
// to set. Red 255, green 128, blue 8 become 31, 16 and 1, packed as 0x7E01.
std::uint32_t fiveBitColour(const Colour& c) {
  return static_cast<std::uint32_t>((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3));
}

// The sum is taken as int, so it cannot overflow a byte before the division, which rounds down:
// 255, 128 and 8 give 391 / 3 = 130.
std::uint8_t meanOf(const Colour& c) {
  return static_cast<std::uint8_t>((c.red + c.green + c.blue) / 3);
}

// Run-length kinds are numbered 8 above their plain counterparts, so the remainder puts both under
// one test; types 2 and 10 likewise both reduce to 2 in storedValue.
bool isColourMapped(std::uint8_t imageType) { return imageType % 8 == PALETTE_IMAGE_TYPE; }

// An index past the palette gives a default Colour instead of reading outside it, so fixtures may
// hold indices their palette does not cover.
Colour colourOf(const TgaFixture& fixture, std::uint8_t index) {
  return index < fixture.palette.size() ? fixture.palette[index] : Colour{};
}

// What `fixture`'s kind stores for a pixel of palette index `index`.
std::uint32_t storedValue(const TgaFixture& fixture, std::uint8_t index) {
  if (isColourMapped(fixture.imageType)) return index;
  const Colour colour = colourOf(fixture, index);
  if (fixture.imageType % 8 == 2) return tgaPixel(colour, fixture.pixelDepth);
  // A 16-bit grey pixel carries its brightness in the low byte and 0xC0 in the high one, so a
  // reader that takes the wrong byte gives a visibly wrong picture.
  return fixture.pixelDepth == 16 ? meanOf(colour) | 0xC000u : meanOf(colour);
}

// The index of the pixel at `column` of `row` as `fixture`'s picture is
// seen: rows from the top, columns from the left.
std::uint8_t seenPixel(const TgaFixture& fixture, std::size_t column, std::size_t row) {
  // In a bottom-up fixture of 24 rows, seen row 0 is stored row 23. `row` and `column` must lie
  // inside the picture, or the unsigned subtractions wrap.
  const std::size_t storedRow = fixture.topDown ? row : fixture.height - 1 - row;
  const std::size_t storedColumn = fixture.rightToLeft ? fixture.width - 1 - column : column;
  const std::size_t k = storedRow * fixture.width + storedColumn;
  // A fixture may list fewer pixels than its size asks for; the missing ones count as index 0,
  // just as tgaFile writes them.
  return k < fixture.pixels.size() ? fixture.pixels[k] : 0;
}

}  // namespace

// Writes the 18-byte header, the id, the colour map, the pixels and, if asked, the footer, in that
// order. The optional overrides go into the header unchecked, so a test can make a header that
// disagrees with the data after it.
std::vector<std::uint8_t> tgaFile(const TgaFixture& fixture) {
  const std::uint8_t colourMapType =
      fixture.colourMapType.value_or(isColourMapped(fixture.imageType) ? COLOUR_MAP_PRESENT : 0);
  // Without a colour map in the header no entries are written, even if the fixture has a palette
  // for finding its true-colour or grey values.
  const std::size_t entries = colourMapType != 0 ? fixture.palette.size() : 0;
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(fixture.id.size()));
  bytes.push_back(colourMapType);
  bytes.push_back(fixture.imageType);
  putLittleEndian(bytes, fixture.firstEntry, 2);
  // An override changes the claimed length alone; the number of entries written below still
  // follows the palette.
  putLittleEndian(bytes, fixture.colourMapLength.value_or(static_cast<std::uint16_t>(entries)), 2);
  bytes.push_back(fixture.entrySize);
  putLittleEndian(bytes, 0, 4);  // the origin, x and y
  putLittleEndian(bytes, fixture.width, 2);
  putLittleEndian(bytes, fixture.height, 2);
  bytes.push_back(fixture.pixelDepth);
  bytes.push_back(static_cast<std::uint8_t>((fixture.topDown ? TOP_DOWN_BIT : 0) |
                                            (fixture.rightToLeft ? 0x10 : 0) |
                                            fixture.descriptorBits));
  bytes.insert(bytes.end(), fixture.id.begin(), fixture.id.end());
  // Rounds up to whole bytes: 15 and 16 bits take 2 bytes, 24 take 3 and 32 take 4.
  const std::size_t entryBytes = (fixture.entrySize + 7u) / 8;
  for (std::size_t e = 0; e < entries; ++e) {
    const Colour& c = fixture.palette[e];
    if (entryBytes == 2) {
      putLittleEndian(bytes, 0x8000 | fiveBitColour(c), 2);
    } else {
      // The 0xFF on top is the fourth byte of a 32-bit entry; for 24 bits putLittleEndian stops
      // after blue, green and red, and it is dropped.
      const std::uint32_t value = 0xFF000000u | c.red << 16 | c.green << 8 | c.blue;
      putLittleEndian(bytes, value, entryBytes);
    }
  }
  // Three sources, the rawest first: pixelBytes go in untouched, even for a run-length type;
  // pixelValues are still packed or laid out by depth; pixels are palette indices that storedValue
  // converts first.
  if (fixture.pixelBytes) {
    bytes.insert(bytes.end(), fixture.pixelBytes->begin(), fixture.pixelBytes->end());
  } else {
    std::vector<std::uint32_t> values;
    if (fixture.pixelValues) {
      values = *fixture.pixelValues;
    } else {
      // The larger of the two counts is used, so a short pixel list is filled up with index 0 and
      // a long one writes its surplus after the picture. Widening `width` first keeps the product
      // from overflowing.
      const std::size_t count =
          std::max(fixture.pixels.size(), std::size_t{fixture.width} * fixture.height);
      for (std::size_t k = 0; k < count; ++k)
        values.push_back(storedValue(fixture, k < fixture.pixels.size() ? fixture.pixels[k] : 0));
    }
    const std::size_t pixelBytes = (fixture.pixelDepth + 7u) / 8;
    // Types above 8 are the run-length ones. The packets are made over the whole picture at once,
    // so one may run across the end of a row.
    if (fixture.imageType > 8) {
      const std::vector<std::uint8_t> packets = runLengthPackets(values, pixelBytes);
      bytes.insert(bytes.end(), packets.begin(), packets.end());
    } else {
      for (std::uint32_t value : values) putLittleEndian(bytes, value, pixelBytes);
    }
  }
  if (fixture.footer) {
    // With the 17 characters of the signature and its closing zero, these 8 bytes make a footer of
    // 26.
    bytes.insert(bytes.end(), 8, 0);  // no extension area, no developer directory
    const std::string signature = "TRUEVISION-XFILE.";
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    bytes.push_back(0);
  }
  return bytes;
}

// Stores the same seen picture as another kind. `picture` should give its pixels as indices:
// pixelBytes or pixelValues come along in the copy, and tgaFile would write those instead of the
// reordered pixels.
std::vector<std::uint8_t> tgaOf(const TgaFixture& picture, const TgaKind& kind) {
  TgaFixture stored = picture;
  stored.imageType = kind.imageType;
  stored.pixelDepth = kind.pixelDepth;
  if (isColourMapped(kind.imageType)) stored.entrySize = kind.entrySize;
  stored.topDown = (kind.descriptor & TOP_DOWN_BIT) != 0;
  stored.rightToLeft = (kind.descriptor & 0x10) != 0;
  stored.pixels.clear();
  for (std::size_t s = 0; s < picture.height; ++s)
    for (std::size_t c = 0; c < picture.width; ++c) {
      // s and c walk the file's order, and row and column are where that pixel is seen. For a
      // bottom-up file of 24 rows, s = 0 fetches seen row 23; seenPixel then undoes whatever order
      // `picture` itself has.
      const std::size_t row = stored.topDown ? s : picture.height - 1 - s;
      const std::size_t column = stored.rightToLeft ? picture.width - 1 - c : c;
      stored.pixels.push_back(seenPixel(picture, column, row));
    }
  return tgaFile(stored);
}

// For 15 and 16 bits the attribute bit 15 is set, and for 32 bits the top byte is 0xFF. Other
// depths leave the top byte zero, as it is not written for a 3-byte pixel.
std::uint32_t tgaPixel(const Colour& colour, std::uint8_t depth) {
  if (depth == 15 || depth == 16) return 0x8000 | fiveBitColour(colour);
  const std::uint32_t rgb = colour.red << 16 | colour.green << 8 | colour.blue;
  return depth == 32 ? 0xFF000000u | rgb : rgb;
}

// Encodes greedily: a run of two or more equal values becomes a run packet, and what lies between
// runs goes into raw packets. One-byte values 7 7 7 5 6 6 give 82 07, 00 05, 81 06.
std::vector<std::uint8_t> runLengthPackets(const std::vector<std::uint32_t>& values,
                                           std::size_t bytesPerPixel) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  const auto runAt = [&](std::size_t at) {
    // A packet's count has 7 bits and stores the length less one, so a run stops at 128; 300 equal
    // values come out as runs of 128, 128 and 44.
    std::size_t n = 1;
    while (at + n < values.size() && n < 128 && values[at + n] == values[at]) ++n;
    return n;
  };
  while (i < values.size()) {
    if (std::size_t run = runAt(i); run >= 2) {
      bytes.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      putLittleEndian(bytes, values[i], bytesPerPixel);
      i += run;
      continue;
    }
    // The value at i is known not to start a run, so the raw packet begins with one value and the
    // loop moves forward each time. It grows until the next position would start a run, which is
    // left for the next pass.
    std::size_t raw = 1;
    while (i + raw < values.size() && raw < 128 && runAt(i + raw) < 2) ++raw;
    bytes.push_back(static_cast<std::uint8_t>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) putLittleEndian(bytes, values[i + k], bytesPerPixel);
    i += raw;
  }
  return bytes;
}

// Packs the samples into rows, then lets libspng encode them into memory. After the context
// exists, `error` carries the first failure past the remaining steps to the one throw near the
// end, with the context already freed.
std::vector<std::uint8_t> pngFile(const PngFixture& fixture) {
  std::size_t channels = 1;
  if (fixture.colourType == 2) channels = 3;
  if (fixture.colourType == 4) channels = 2;
  if (fixture.colourType == 6) channels = 4;
  // libspng takes rows packed as the file stores them, 16-bit samples in the
  // host's byte order.
  const std::size_t rowBits = fixture.width * channels * fixture.bitDepth;
  // Each row starts on a new byte: 10 one-bit pixels take 10 bits, so 2 bytes.
  const std::size_t rowBytes = (rowBits + 7) / 8;
  std::vector<std::uint8_t> image(rowBytes * fixture.height, 0);
  const std::size_t perRow = fixture.width * channels;
  // Samples that are not given stay 0 and surplus ones are ignored. A picture without width or
  // height never enters the loop, so nothing is divided by a perRow of 0.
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
      // Samples narrower than a byte fill it from the high end. At depth 2, sample 5 starts at bit
      // 10, which is byte 1 with a shift of 8 - 2 - 2 = 4. The mask keeps an oversized sample out
      // of its neighbours, and the OR relies on the image starting as zeros.
      const std::size_t bit = k * fixture.bitDepth;
      const unsigned shift = 8 - fixture.bitDepth - bit % 8;
      line[bit / 8] |= static_cast<std::uint8_t>((v & ((1u << fixture.bitDepth) - 1)) << shift);
    }
  }

  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!context) throw std::runtime_error("spng_ctx_new failed");
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = fixture.width;
  ihdr.height = fixture.height;
  ihdr.bit_depth = fixture.bitDepth;
  ihdr.color_type = fixture.colourType;
  ihdr.interlace_method = fixture.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  int error = spng_set_ihdr(context, &ihdr);
  if (!error && fixture.colourType == 3) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(fixture.palette.size());
    // The copy stops at the 256 entries that spng_plte has room for, while n_entries keeps the
    // palette's own count.
    for (std::size_t c = 0; c < fixture.palette.size() && c < 256; ++c)
      plte.entries[c] = {fixture.palette[c].red, fixture.palette[c].green, fixture.palette[c].blue,
                         255};
    error = spng_set_plte(context, &plte);
  }
  // Declared outside the block that uses it, so that the bytes iccp.profile points at live on
  // until the picture is encoded.
  std::vector<char> profile(fixture.iccProfileBytes, 0);
  if (!error && !profile.empty()) {
    spng_iccp iccp{};
    // Six bytes, so that the name's closing zero is copied too.
    std::memcpy(iccp.profile_name, "zeros", 6);
    iccp.profile_len = profile.size();
    iccp.profile = profile.data();
    error = spng_set_iccp(context, &iccp);
  }
  if (!error)
    error =
        spng_encode_image(context, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  // The buffer passes to the caller here, so it outlives spng_ctx_free and has to be released with
  // free once copied.
  void* encoded = error ? nullptr : spng_get_png_buffer(context, &length, &error);
  spng_ctx_free(context);
  if (!encoded) throw std::runtime_error(std::string("PNG fixture: ") + spng_strerror(error));
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(encoded),
                                  static_cast<std::uint8_t*>(encoded) + length);
  std::free(encoded);
  return bytes;
}

// Lays the picture out as it is seen, top row first and left to right, whatever order the fixture
// stores, because PNG has no flag for another order.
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
  // Multiplying by 257 repeats the byte in both halves of a 16-bit sample, so that 255 becomes
  // 65535 and 0xAB becomes 0xABAB.
  const std::uint16_t scale = bitDepth == 16 ? 257 : 1;
  for (std::size_t y = 0; y < picture.height; ++y)
    for (std::size_t x = 0; x < picture.width; ++x) {
      const std::uint8_t index = seenPixel(picture, x, y);
      const Colour c = colourOf(picture, index);
      switch (colourType) {
        case 3:
          // An index too large for the depth keeps its low bits: at 4 bits, 19 becomes 3. This
          // agrees with the palette being cut to 16 entries above.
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
      // 100 at 8 bits or 25700 at 16, neither clear nor opaque, so a reader that blends by alpha
      // gives other colours than one that ignores it.
      if (colourType == 4 || colourType == 6) f.samples.push_back(scale * 100);  // alpha, ignored
    }
  return pngFile(f);
}

// The CRC-32 that PNG uses, bit by bit with the lowest bit first. `0u - (crc & 1)` is all ones
// when the bit shifted out is 1 and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t pngCrc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// The caller must make sure that four bytes are there from `at` on.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
         bytes[at + 3];
}

// Calls visit(offset of the chunk's length field, data length) for every
// chunk `png` holds whole.
template <typename Visit>
void forEachPngChunk(const std::vector<std::uint8_t>& png, Visit visit) {
  // Chunks begin after the 8-byte signature. Each has 12 bytes besides its data: length, type and
  // checksum, 4 each.
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t length = bigEndian32(png, at);
    // The loop condition keeps this subtraction from wrapping. A length that reaches past the end
    // stops the walk, so visit can touch the data and checksum without a check of its own.
    if (length > png.size() - at - 12) return;
    // visit returns false to end the walk early.
    if (!visit(at, length)) return;
    at += 12 + length;
  }
}

}  // namespace

// Gives the offset of the data of the first chunk of `type`, or nothing if the walk meets none.
// `type` needs four characters; they are compared 4 bytes past the length field, and the data
// starts 4 bytes later.
std::optional<std::size_t> pngChunkData(const std::vector<std::uint8_t>& png, const char* type) {
  std::optional<std::size_t> found;
  forEachPngChunk(png, [&](std::size_t at, std::size_t) {
    if (std::memcmp(png.data() + at + 4, type, 4) != 0) return true;
    found = at + 8;
    return false;
  });
  return found;
}

// Makes a PNG whose chunk contents a test has altered consistent again. The checksum covers the
// type and the data but not the length, hence length + 4 bytes from at + 4. Overwriting it during
// the walk is harmless, as neither the vector's size nor a length field changes.
std::vector<std::uint8_t> withPngChecksums(std::vector<std::uint8_t> png) {
  forEachPngChunk(png, [&](std::size_t at, std::size_t length) {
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
  // Copied before looking at `done`, so that a test can also check what was found out about a
  // picture that was refused.
  reading.source = opened.source;
  reading.otherFormat = opened.otherFormat;
  reading.unfollowedHeader = opened.unfollowedHeader;
  if (done)
    done = readPicture(opened, request, reading.picture);
  else
    reading.picture.header = opened.header;
  if (!done) reading.refusal = done.refusal();
  // Taken last, so that it tells how far into the file the reading went, after a refusal too.
  reading.bytesRead = file.position();
  return reading;
}

}  // namespace

// Hands the bytes to the reader either as a regular file or through a pipe, where it cannot seek.
// Trouble in setting up the fixture throws, while a refused picture comes back in the
// PictureReading.
PictureReading readPictureBytes(const std::vector<std::uint8_t>& bytes, const PixelRequest& request,
                                FixtureSource source, const std::string& name,
                                PaletteReading paletteReading) {
  if (source == FixtureSource::RegularFile) {
    // `dir` is declared before the file, so the file is closed before the directory is removed.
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
  std::size_t done = 0;
  // A write may take fewer bytes than offered, so the rest is offered again until the pipe holds
  // them all.
  while (done < bytes.size()) {
    const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot fill the pipe");
    done += static_cast<std::size_t>(put);
  }
  ::close(ends[1]);
  // On Linux, opening /dev/fd/N on a pipe gives a descriptor of its own, so ends[0] can be closed
  // afterwards. With the write end closed already, the reader meets the end of the data after the
  // last byte.
  Result<PictureFile> file = PictureFile::open("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  if (!file) throw std::runtime_error("cannot open the pipe");
  return readOpenedFile(*file, request, name, paletteReading);
}

// Gives pixel k as a colour whatever the layout, so that pictures read in different layouts can be
// compared. k must be inside the picture.
Colour pixelColour(const Picture& picture, std::size_t k) {
  switch (picture.layout) {
    case PixelLayout::Index:
      return picture.colours[picture.pixels[k]];
    case PixelLayout::Rgb:
      // The three bytes of a pixel are taken last first: pixel 2 uses bytes 8, 7 and 6.
      return Colour{picture.pixels[3 * k + 2], picture.pixels[3 * k + 1], picture.pixels[3 * k]};
    case PixelLayout::Brightness:
      break;
  }
  return Colour{picture.pixels[k], picture.pixels[k], picture.pixels[k]};
}

// Works on its own copy, so one good file can serve many altered ones. `at` must lie inside the
// bytes.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// The header claims 65535 × 65535 pixels while the file ends after 60 bytes, so a reader that
// allocates by the header alone would ask for gigabytes.
std::vector<std::uint8_t> hugePictureCutShort() {
  std::vector<std::uint8_t> bytes = tgaFile(TgaFixture{});
  bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;  // width and height
  return truncated(std::move(bytes), 60);
}

// Gives just enough of a start for the format to be recognised, then zeros up to `length`. An
// unlisted format gives zeros alone. For WebP `length` must be at least 20, since the sizes below
// are subtracted from it.
std::vector<std::uint8_t> otherFormatPicture(FileFormat format, std::size_t length) {
  const auto le32 = [](std::size_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
    return bytes;
  };
  std::string start;
  switch (format) {
    case FileFormat::Jpeg:  // start of image, then a JFIF segment
      // The literals with zero bytes inside need their length given, or the string would end at
      // the first zero.
      start = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
      break;
    case FileFormat::Gif:  // 1 x 1 pixels, a global colour table of 2
      start = std::string("GIF89a\x01\0\x01\0\x80\0\0", 13);
      break;
    case FileFormat::Bmp:  // the file's size, the pixels' offset, a 40-byte info header
      // The pixels' offset is 54: the 14-byte file header and the 40-byte info header.
      start = "BM" + le32(length) + le32(0) + le32(54) + le32(40);
      break;
    case FileFormat::Tiff:  // little-endian, the first directory at byte 8
      start = std::string("II*\0", 4) + le32(8);
      break;
    case FileFormat::WebP:  // a RIFF form of type WEBP holding a lossless image
      // The RIFF size leaves out its own 8 bytes, and the chunk size leaves out the 20 bytes up to
      // its data; for a length of 100 they are 92 and 80.
      start = "RIFF" + le32(length - 8) + "WEBPVP8L" + le32(length - 20);
      break;
    default:
      break;
  }
  std::vector<std::uint8_t> bytes(start.begin(), start.end());
  bytes.resize(length, 0);
  return bytes;
}

// Lets a Python script write the pictures, then reads its index: a name, a width and a height for
// each, with the expected pixels beside the picture under the same name and ".rgb". A failing
// script or an empty index gives no value, so the caller can tell that from a result.
std::optional<std::vector<PictureKindFixture>> writePictureKindFixtures(
    const std::filesystem::path& dir) {
  const std::string command =
      std::string("/usr/bin/python3 ") + PICTURE_FIXTURES_SCRIPT + " '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::vector<PictureKindFixture> fixtures;
  std::ifstream index(dir / "index.txt");
  PictureKindFixture fixture;
  unsigned width = 0;
  unsigned height = 0;
  while (index >> fixture.name >> width >> height) {
    fixture.width = static_cast<std::uint16_t>(width);
    fixture.height = static_cast<std::uint16_t>(height);
    fixture.bytes = readFile(dir / fixture.name);
    fixture.rgb = readFile(dir / (fixture.name + ".rgb"));
    fixtures.push_back(fixture);
  }
  if (fixtures.empty()) return std::nullopt;
  return fixtures;
}

// For tests that need the fixtures: a failure is recorded with EXPECT, and the empty list returned
// then lets a loop over it end at once.
std::vector<PictureKindFixture> makePictureKindFixtures(const std::filesystem::path& dir) {
  std::optional<std::vector<PictureKindFixture>> made = writePictureKindFixtures(dir);
  EXPECT_TRUE(made.has_value()) << PICTURE_FIXTURES_SCRIPT << " failed";
  return made.value_or(std::vector<PictureKindFixture>{});
}

// Entry c has brightness c, so a test can compare a picture's indices directly with the grey
// values that come out.
ColourMap greyColours() {
  ColourMap colours;
  for (std::size_t c = 0; c < colours.size(); ++c) {
    auto v = static_cast<std::uint8_t>(c);
    colours[c] = Colour{v, v, v};
  }
  return colours;
}

// The 52-byte header is followed by a table of 2 bytes per counted frame, a palette of 720 bytes
// and the frames. The table follows the header's counts and not fixture.frames, so a test can
// claim more or fewer frames than it supplies.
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
  // The sum wraps as a 16-bit one would: 65535 and 2 give a table of 1 entry.
  const unsigned frames = (fixture.startFrames + fixture.loopFrames) % 65536;
  for (unsigned i = 0; i < frames; ++i) {
    // Low byte first: 0x3E80 is 16000, the size to which the frames are brought below.
    bytes.push_back(0x80);  // 16000
    bytes.push_back(0x3E);
  }
  std::vector<std::uint8_t> palette = fixture.palette;
  palette.resize(720, 0);
  bytes.insert(bytes.end(), palette.begin(), palette.end());
  // Taken by value, so that padding or cutting it to 16000 bytes leaves the fixture as it was.
  for (std::vector<std::uint8_t> frame : fixture.frames) {
    frame.resize(16000, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this check after the write reports it as
  // well.
  if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

// The stream-buffer iterators take the bytes as they are, without skipping white space. A file
// that cannot be opened gives an empty vector and no exception.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ScratchDirectory::ScratchDirectory() {
  // mkdtemp replaces the six X's in place with a unique ending, so the pattern must be a writable
  // string, which then holds the directory's real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "palette-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Uses the error_code forms throughout, because an exception leaving a destructor would end the
// test program.
ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Directories a test made unwritable must become writable to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second test a link to a directory would change
    // the permissions of its target, perhaps outside the scratch directory. The iterator enters a
    // directory when it is next incremented, after its permissions were added here.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // The file system lists entries in no fixed order; sorting lets a test compare with a written
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// `text` as one word of the shell, whatever it holds.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command line that runs `programRun`: the program itself, or a shell
// that sets up what the run asks for and then executes it, under setpriv
// for another user.
std::vector<std::string> commandLine(const ProgramRun& programRun) {
  std::vector<std::string> steps;
  if (programRun.fileSizeLimit)
    steps.push_back("ulimit -f " + std::to_string(*programRun.fileSizeLimit));
  if (programRun.memoryLimitMegabytes) {
    const std::string limit = std::to_string(*programRun.memoryLimitMegabytes);
    // A sanitizer reserves far more address space than a program uses, so ulimit -v would stop it
    // from starting; its own limit on a single allocation stands in. The plain limit is in
    // kilobytes, so 64 megabytes become 65536.
    steps.push_back(SANITIZED_BUILD
                        ? "export ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=" + limit +
                              "\" TSAN_OPTIONS=\"$TSAN_OPTIONS:max_allocation_size_mb=" + limit +
                              "\""
                        : "ulimit -v " + std::to_string(*programRun.memoryLimitMegabytes * 1024));
  }
  if (programRun.addressLimitKilobytes)
    steps.push_back("ulimit -v " + std::to_string(*programRun.addressLimitKilobytes));
  std::vector<std::pair<std::string, std::string>> environment = programRun.environment;
  if (programRun.failingCall) {
    // Exported by the shell, so that the library is loaded into the program
    // alone and counts only its calls.
    environment.emplace_back("LD_PRELOAD", FAILING_CALLS_LIBRARY);
    environment.emplace_back("FAILING_CALL", programRun.failingCall->function + ":" +
                                                 std::to_string(programRun.failingCall->nth));
  }
  // The three cases that need the library are kept apart so that LD_PRELOAD is added once, even
  // when a run has both a failing and a held call.
  if (programRun.preloaded && !programRun.failingCall && !programRun.heldCall)
    environment.emplace_back("LD_PRELOAD", FAILING_CALLS_LIBRARY);
  if (programRun.heldCall) {
    if (!programRun.failingCall) environment.emplace_back("LD_PRELOAD", FAILING_CALLS_LIBRARY);
    environment.emplace_back("HELD_CALL", programRun.heldCall->function + ":" +
                                              std::to_string(programRun.heldCall->nth));
    environment.emplace_back("HELD_AT", programRun.heldAt.string());
  }
  if (!environment.empty()) {
    std::string exports = "export";
    for (const auto& [name, value] : environment) exports += " " + name + "=" + shellQuoted(value);
    steps.push_back(exports);
  }
  std::vector<std::string> command;
  // setpriv comes before the shell, so the shell too runs as the other user and opens the
  // redirections with that user's rights.
  if (programRun.asOtherUser)
    command = {SETPRIV, "--reuid=" + std::to_string(OTHER_USER_ID),
               "--regid=" + std::to_string(OTHER_GROUP_ID), "--clear-groups"};
  if (!steps.empty() || !programRun.redirections.empty()) {
    std::string script;
    // Joined by &&, so that a limit that cannot be set ends the run instead of letting the program
    // go on without it.
    for (const std::string& step : steps) script += step + " && ";
    // After `sh -c script`, the program becomes $0 and its arguments $@, so they need no quoting.
    // exec keeps the process id, so waiting for it or killing it reaches the program and not a
    // shell around it.
    script += "exec \"$0\" \"$@\"";
    if (!programRun.redirections.empty()) script += " " + programRun.redirections;
    command.insert(command.end(), {"/bin/sh", "-c", script});
  }
  command.push_back(programRun.program);
  command.insert(command.end(), programRun.arguments.begin(), programRun.arguments.end());
  return command;
}

// The pointers lead into the strings of `command`, which must stay alive and unchanged until the
// exec. The closing null is what execv ends on.
std::vector<char*> argumentVector(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The child starts with the default signal actions, whatever the test runner
// inherited or set (an ignored signal would stay ignored across exec).
void defaultSignals() {
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
}

// In a child process: puts `input`, `output` and `error` on the standard
// descriptors, enters `workingDirectory` and executes `argv`. Only calls
// that are safe after fork, since a test may run threads.
[[noreturn]] void executeInChild(int input, int output, int error,
                                 const std::filesystem::path& workingDirectory,
                                 const std::vector<char*>& argv) {
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(error, 2);
  // The copies dup2 made stay open across exec, while the O_CLOEXEC originals close. A failure
  // from here on leaves through _exit with 127, the shell's status for a command not found,
  // without flushing stream buffers inherited from the test.
  if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
  defaultSignals();
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Reads once, since a second read could block after poll reported one piece ready. End of file or
// a real error clears `open`; an interrupted read leaves it for the next round. The caller still
// closes the descriptor.
void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

ProgramResult statusOf(int status) {
  ProgramResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

ProgramResult waitForPid(int pid) {
  int status = 0;
  // A signal to the test can interrupt the wait without the child having ended, so it is started
  // again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return statusOf(status);
}

// Setting the descriptor to -1 makes a second call harmless, where closing the old number again
// could hit a file opened since.
void closeOutput(StartedProgram& started) {
  if (started.standardOutput >= 0) ::close(started.standardOutput);
  started.standardOutput = -1;
}

}  // namespace

// Gives the reason why a test for another user cannot run here, or no text when it can, so that
// the test can skip with it.
std::string whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a program as another user";
  if (::access(SETPRIV, X_OK) != 0) return std::string("needs ") + SETPRIV;
  return "";
}

std::string whyNoPreloading() {
  if (SANITIZED_BUILD) return "a sanitizer's runtime must be the first library loaded";
  return "";
}

// Feeds the input and drains both outputs in one poll loop, because a program blocked on one full
// pipe while the test waits on another would never end.
ProgramResult run(const ProgramRun& programRun) {
  // Built before the fork, as the child must not allocate memory: another thread may have held the
  // allocator's lock at that moment.
  const std::vector<std::string> command = commandLine(programRun);
  const std::vector<char*> argv = argumentVector(command);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipes out of other programs started meanwhile; a write end left open in
  // one of them would hold back the end of file the loop waits for.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) executeInChild(in[0], out[1], err[1], programRun.workingDirectory, argv);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  const std::string& input = programRun.input;
  std::size_t written = 0;
  int inFd = in[1];
  // With nothing to send, the pipe is closed at once and the program reads an end of file.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll skips an entry whose descriptor is -1, so a finished output drops out while the other
    // is still read.
    pollfd fds[3] = {
        {outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    ::poll(fds, inFd >= 0 ? 3 : 2, -1);
    if (fds[0].revents) readAvailable(out[0], result.standardOutput, outOpen);
    if (fds[1].revents) readAvailable(err[0], result.standardError, errOpen);
    if (inFd >= 0 && fds[2].revents) {
      ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A program may stop reading its input early. With SIGPIPE ignored the write then fails with
      // EPIPE; the input counts as sent and the outputs are still gathered.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  // Waited for after both outputs ended, and copied field by field because `result` already holds
  // the text.
  const ProgramResult waited = waitForPid(pid);
  result.exitStatus = waited.exitStatus;
  result.termSignal = waited.termSignal;
  return result;
}

// Starts the program and returns without waiting. Standard error goes to /dev/null, as does
// standard output unless it is piped.
StartedProgram start(const ProgramRun& programRun, StartedOutput output) {
  if (!programRun.input.empty())
    throw std::invalid_argument("a started program reads its input from /dev/null");
  const std::vector<std::string> command = commandLine(programRun);
  const std::vector<char*> argv = argumentVector(command);
  int ends[2] = {-1, -1};
  if (output == StartedOutput::Piped && ::pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw std::runtime_error("cannot open /dev/null");
  StartedProgram started;
  started.pid = ::fork();
  if (started.pid == 0)
    executeInChild(devNull, ends[1] >= 0 ? ends[1] : devNull, devNull, programRun.workingDirectory,
                   argv);
  ::close(devNull);
  // The program must hold the sole write end, or reading its output would not come to an end after
  // it exits.
  if (ends[1] >= 0) ::close(ends[1]);
  // Stays -1 without a pipe, which closeOutput takes as nothing to close.
  started.standardOutput = ends[0];
  return started;
}

// Collects what arrives, so that a text split over two reads is still found. What was read along
// with it is gone for a later reader of `fd`.
bool awaitOutput(int fd, const std::string& text, int milliseconds) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (received.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Waits without a limit and reads no output, so a piped program that writes more than the pipe
// holds needs a reader first. The result carries the status alone.
ProgramResult waitFor(StartedProgram& started) {
  ProgramResult result = waitForPid(started.pid);
  closeOutput(started);
  return result;
}

// Looks every 5 ms, so 20000 ms means up to 4000 looks. A program still running then is killed and
// also reaped, so that no zombie stays behind, and the missing value tells the caller that it was
// late.
std::optional<ProgramResult> waitWithin(StartedProgram& started, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 5) {
    int status = 0;
    if (::waitpid(started.pid, &status, WNOHANG) == started.pid) {
      closeOutput(started);
      return statusOf(status);
    }
    ::usleep(5000);
  }
  ::kill(started.pid, SIGKILL);
  waitFor(started);
  return std::nullopt;
}

bool writeToFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                 int milliseconds) {
  // One deadline covers both the wait for a reader and the writing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
    if (fd < 0) ::usleep(5000);
  }
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The pipe is full: waits at most 10 ms for room, then looks at the deadline again.
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, 10);
    } else {
      break;  // the reader has gone
    }
  }
  ::close(fd);
  // With no bytes to write this is true as soon as a reader has opened the FIFO, which
  // HeldRun::release relies on.
  return done == bytes.size();
}

HeldRun::HeldRun() {
  for (const char* name : {"held", "release"})
    if (::mkfifo((directory_ / name).c_str(), 0600) != 0)
      throw std::runtime_error("cannot make the FIFO " + (directory_ / name).string());
}

bool HeldRun::awaitHeld(int milliseconds) {
  // Opened without waiting, so that the run's open for writing goes through.
  if (held_ < 0) held_ = ::open((directory_ / "held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (held_ < 0) return false;
  const bool arrived = awaitOutput(held_, "held\n", milliseconds);
  ::close(held_);
  // Reset so that a further call opens the FIFO afresh.
  held_ = -1;
  return arrived;
}

bool HeldRun::release(int milliseconds) {
  // No bytes are sent: opening the FIFO, which succeeds once the run has it open for reading, and
  // closing it again are the signal.
  return writeToFifo(directory_ / "release", {}, milliseconds);
}

// Runs the program, calls `whileHeld` while it is stopped at its held call, then lets it go on to
// its end. The caller sets programRun.heldCall, without which commandLine would not pass heldAt
// on.
ProgramResult runHeld(ProgramRun programRun, const std::function<void()>& whileHeld) {
  constexpr int PATIENCE_MS = 20000;
  HeldRun held;
  // Standard error into a file beside the FIFOs, out of the run's directory.
  const std::filesystem::path errors = held.at() / "errors";
  // start sends standard error to /dev/null; this redirection, made later by the shell, replaces
  // that.
  programRun.redirections += " 2>" + shellQuoted(errors.string());
  programRun.heldAt = held.at();
  StartedProgram started = start(programRun);
  const bool wasHeld = held.awaitHeld(PATIENCE_MS);
  EXPECT_TRUE(wasHeld) << "the run was never held";
  if (wasHeld) whileHeld();
  // Tried even if the run was not seen held, so that one arriving late can still finish before
  // waitWithin kills it.
  EXPECT_TRUE(held.release(PATIENCE_MS));
  std::optional<ProgramResult> result = waitWithin(started, PATIENCE_MS);
  EXPECT_TRUE(result) << "the run did not end";
  ProgramResult ended = result.value_or(ProgramResult{});
  // Read once the run is over, when the messages are complete, and before `held` goes and takes
  // its directory along.
  const std::vector<std::uint8_t> said = readFile(errors);
  ended.standardError.assign(said.begin(), said.end());
  return ended;
}
