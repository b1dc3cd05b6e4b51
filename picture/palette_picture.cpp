#include "picture/palette_picture.h"

#include <algorithm>
#include <new>

namespace {

// Largest piece read at once: bounds what a pipe that ends early can cost.
constexpr std::size_t READ_PIECE_BYTES = 1 << 20;

}  // namespace

TgaHeader readTgaHeader(PictureFile& file) {
  std::array<std::uint8_t, TGA_HEADER_BYTES> bytes{};
  std::size_t got = file.read(bytes);
  return TgaHeader::decode(std::span(bytes.data(), got));
}

bool readColourMap(PictureFile& file, const TgaHeader& header, ColourMap& colours) {
  if (!file.skip(header.idLength)) return false;
  const std::size_t entryBytes = static_cast<std::size_t>(colourMapEntryBytes(header));
  if (header.colourMapType == 0 || header.colourMapLength == 0) return true;
  if (entryBytes < 3) return file.skip(header.colourMapLength * entryBytes);

  // 1024 entries of at most 32 bytes each (entry sizes up to 255 bits).
  std::array<std::uint8_t, 1024 * 32> buffer;
  const std::size_t entriesPerPiece = buffer.size() / entryBytes;
  std::size_t index = header.firstEntry;
  std::size_t remaining = header.colourMapLength;
  while (remaining > 0) {
    std::size_t entries = std::min(remaining, entriesPerPiece);
    std::size_t wanted = entries * entryBytes;
    std::size_t got = file.read(std::span(buffer.data(), wanted));
    std::size_t whole = got / entryBytes;
    for (std::size_t e = 0; e < whole; ++e, ++index) {
      if (index >= COLOUR_MAP_ENTRIES) continue;
      const std::uint8_t* entry = buffer.data() + e * entryBytes;
      colours[index] = Colour{entry[0], entry[1], entry[2]};
    }
    if (got < wanted) return false;
    remaining -= entries;
  }
  return true;
}

std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightnessTable(const ColourMap& colours) {
  std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightness{};
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c) {
    unsigned sum = colours[c].blue + colours[c].green + colours[c].red;
    brightness[c] = static_cast<std::uint8_t>(sum / 3);
  }
  return brightness;
}

PixelRead readPixels(PictureFile& file, const TgaHeader& header,
                     std::vector<std::uint8_t>& pixels) {
  const std::uint64_t total = static_cast<std::uint64_t>(header.width) * header.height;
  pixels.clear();
  std::uint64_t done = 0;
  while (done < total) {
    std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(total - done, READ_PIECE_BYTES));
    try {
      // Grow no further than twice what has arrived, and never past the
      // declared size: a pipe that ends early costs only what it sent.
      const std::size_t wanted = static_cast<std::size_t>(done) + piece;
      if (pixels.capacity() < wanted)
        pixels.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(total, std::max<std::uint64_t>(wanted, 2 * done))));
      pixels.resize(wanted);
    } catch (const std::bad_alloc&) {
      return PixelRead::OutOfMemory;
    }
    std::size_t got = file.read(std::span(pixels.data() + done, piece));
    done += got;
    if (got < piece) {
      pixels.resize(static_cast<std::size_t>(done));
      return PixelRead::TooShort;
    }
  }
  return PixelRead::Complete;
}
