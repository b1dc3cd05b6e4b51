/*
 * Reads BMP pictures in two stages that share one forward-moving ByteSource. openBmp creates a
 * BmpDecoder, whose open checks the headers and keeps the sizes, bit fields and offsets in
 * members. decode relies on those members to read the colour table, skip to the pixels and hand
 * rows to a PixelStore, through readRows for plain data or readRunLengthRows for RLE. So open must
 * succeed before decode runs, and the table must be read before the pixels. Problems with the file
 * are returned as a Refusal, while failed allocations go to throwOutOfMemory.
 */
#include "picture/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "picture/byte_source.h"
#include "picture/pixel_store.h"

namespace {

constexpr std::uint32_t OS2_HEADER_BYTES = 12;
constexpr std::uint32_t INFO_HEADER_BYTES = 40;
constexpr std::array<std::uint32_t, 6> WINDOWS_HEADER_BYTES = {40, 52, 56, 64, 108, 124};
// Sizes the header buffer in open, so it must stay at least as large as the greatest entry of
// WINDOWS_HEADER_BYTES.
constexpr std::uint32_t LARGEST_HEADER_BYTES = 124;
constexpr std::uint32_t COMPRESSION_NONE = 0;
constexpr std::uint32_t COMPRESSION_RLE8 = 1;
constexpr std::uint32_t COMPRESSION_RLE4 = 2;
constexpr std::uint32_t COMPRESSION_BITFIELDS = 3;
constexpr std::uint32_t COMPRESSION_ALPHABITFIELDS = 6;
// The sides are handed on as 16-bit numbers in PictureHeader, so a larger limit would let them be
// cut off there.
constexpr std::int64_t LARGEST_SIDE = 65535;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t le32(const std::uint8_t* p) {
  // The bytes are widened before shifting, as a top byte of 0x80 or more would otherwise be
  // shifted into the sign bit of an int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One component's bit field: where it lies and how many bits it has.
struct BitField {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  // The field's value scaled to 0..255 as ⌊v × 255 / (2ⁿ − 1)⌋; 0 for an
  // empty field.
  std::uint8_t of(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    // Computed in 64 bits, because v × 255 overflows 32 bits for wide fields, and so does 1 << 32.
    // A 5-bit field holding 16 gives 16 × 255 / 31 = 131.
    const std::uint64_t v = (pixel & mask) >> shift;
    const std::uint64_t largest = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>(v * 255 / largest);
  }
};

// The field of `mask`; nullopt when its bits are not contiguous.
std::optional<BitField> bitField(std::uint32_t mask) {
  // An absent component is allowed; it must be caught here because the shift below would be 32,
  // the full width of the mask.
  if (mask == 0) return BitField{};
  const auto shift = static_cast<unsigned>(std::countr_zero(mask));
  const auto bits = static_cast<unsigned>(std::popcount(mask));
  // After the shift, a contiguous mask is one run of ones as long as its bit count. 0x7C00 becomes
  // 0x1F, with five of each; 0x5 has two bits set but a run of one, and is refused.
  if (std::countr_one(mask >> shift) != static_cast<int>(bits)) return std::nullopt;
  return BitField{mask, shift, bits};
}

class BmpDecoder : public PictureDecoder {
 public:
  BmpDecoder(PictureFile& file, std::string name, std::span<const std::uint8_t> prefix)
      : in_(file, prefix), name_(std::move(name)) {}

  Done open(PictureHeader& header);
  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  Refusal ended(const std::string& what) const;
  Refusal unreadable(const std::string& why) const {
    return {RefusalKind::Unreadable, name_ + " cannot be read: " + why};
  }
  Refusal damaged(const std::string& why) const {
    return {RefusalKind::Damaged, name_ + " is damaged: " + why};
  }
  std::string pixelsEnd() const {
    return "the last of its " + std::to_string(width_) + " x " + std::to_string(height_) +
           " pixels";
  }
  // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) /
  // 32 × 4 = 16 bytes. The 64-bit arithmetic also keeps the size of the whole picture in decode
  // from overflowing.
  std::uint64_t rowBytes() const { return (std::uint64_t{width_} * bits_ + 31) / 32 * 4; }
  Done readColourTable(ColourMap& colours);
  void convertRow(const std::uint8_t* stored, PixelLayout layout, std::uint8_t* out) const;
  Done readRows(PixelStore& store, PixelLayout layout);
  Done readRunLengthRows(PixelStore& store);

  ByteSource in_;
  std::string name_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint16_t bits_ = 0;
  std::uint32_t compression_ = COMPRESSION_NONE;
  // Counted from the start of the file; open makes sure that it does not lie inside the headers.
  std::uint32_t pixelsOffset_ = 0;
  std::uint64_t tableOffset_ = 0;  // where the colour table starts
  // The entries to read from the file, which may be more than a ColourMap holds; it stays 0 above
  // 8 bits per pixel.
  std::uint32_t tableEntries_ = 0;
  // 3 after a 12-byte header, 4 after the others.
  std::uint32_t entryBytes_ = 4;
  std::array<BitField, 3> fields_{};  // red, green, blue
};

Refusal BmpDecoder::ended(const std::string& what) const {
  // A failed read also shows up as too few bytes, so the read error is asked for first; otherwise
  // it would be reported as a file that is too short.
  if (in_.file().readError() != 0) return readErrorRefusal(name_, in_.file().readError());
  return {RefusalKind::TooShort, name_ + " ends before " + what};
}

Done BmpDecoder::open(PictureHeader& header) {
  std::array<std::uint8_t, BMP_FILE_HEADER_BYTES + LARGEST_HEADER_BYTES> bytes{};
  const std::string headerEnd = "the end of its header";
  // The 4 bytes beyond the file header give the info header's length, which decides how much more
  // to read.
  if (in_.read(std::span(bytes.data(), BMP_FILE_HEADER_BYTES + 4)) < BMP_FILE_HEADER_BYTES + 4)
    return ended(headerEnd);
  pixelsOffset_ = le32(bytes.data() + 10);
  const std::uint32_t infoBytes = le32(bytes.data() + BMP_FILE_HEADER_BYTES);
  const bool os2 = infoBytes == OS2_HEADER_BYTES;
  // This check must come before the next read: it keeps infoBytes - 4 from wrapping below zero and
  // the header within the buffer.
  if (!os2 && std::find(WINDOWS_HEADER_BYTES.begin(), WINDOWS_HEADER_BYTES.end(), infoBytes) ==
                  WINDOWS_HEADER_BYTES.end())
    return unreadable("its header is " + std::to_string(infoBytes) +
                      " bytes long; BMP headers of 12, 40, 52, 56, 64, 108 and 124 bytes are read");
  const std::uint8_t* info = bytes.data() + BMP_FILE_HEADER_BYTES;
  if (in_.read(std::span(bytes.data() + BMP_FILE_HEADER_BYTES + 4, infoBytes - 4)) < infoBytes - 4)
    return ended(headerEnd);

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t colours = 0;
  std::array<std::uint32_t, 3> masks{};
  // The 12-byte header has unsigned 16-bit sides and no compression or colour count, so those keep
  // their defaults of none and 0.
  if (os2) {
    width = le16(info + 4);
    height = le16(info + 6);
    bits_ = le16(info + 10);
    entryBytes_ = 3;
  } else {
    width = static_cast<std::int32_t>(le32(info + 4));
    height = static_cast<std::int32_t>(le32(info + 8));
    bits_ = le16(info + 14);
    compression_ = le32(info + 16);
    colours = le32(info + 32);
  }
  const bool topDown = height < 0;
  // A negative height marks rows stored top to bottom. Negating in 64 bits is defined even for the
  // smallest 32-bit value, which the limit below then refuses.
  height = topDown ? -height : height;
  if (width < 1 || width > LARGEST_SIDE || height < 1 || height > LARGEST_SIDE)
    return unreadable("it claims " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels; BMP pictures of 1 to 65535 pixels a side are read");
  width_ = static_cast<std::uint32_t>(width);
  height_ = static_cast<std::uint32_t>(height);

  const bool bitFields =
      compression_ == COMPRESSION_BITFIELDS || compression_ == COMPRESSION_ALPHABITFIELDS;
  const bool depthRead =
      bits_ == 1 || bits_ == 4 || bits_ == 8 || bits_ == 16 || bits_ == 24 || bits_ == 32;
  if (!depthRead)
    return unreadable("it has " + std::to_string(bits_) +
                      "-bit pixels; only 1, 4, 8, 16, 24 and 32 bits are read");
  const bool compressionFits = compression_ == COMPRESSION_NONE ||
                               (compression_ == COMPRESSION_RLE8 && bits_ == 8) ||
                               (compression_ == COMPRESSION_RLE4 && bits_ == 4) ||
                               (bitFields && (bits_ == 16 || bits_ == 32));
  if (!compressionFits)
    return unreadable("its compression " + std::to_string(compression_) + " with " +
                      std::to_string(bits_) +
                      "-bit pixels is not read (only none, RLE8, RLE4 and bit fields)");

  std::uint64_t headersEnd = BMP_FILE_HEADER_BYTES + infoBytes;
  if (bitFields) {
    // Headers of 52 bytes or more contain the three masks, directly after their first 40 bytes.
    if (infoBytes >= 52) {
      for (std::size_t c = 0; c < 3; ++c) masks[c] = le32(info + INFO_HEADER_BYTES + 4 * c);
    } else {
      // After a 40-byte header the masks follow it.
      const std::size_t maskBytes = compression_ == COMPRESSION_ALPHABITFIELDS ? 16 : 12;
      std::array<std::uint8_t, 16> read{};
      // All 16 bytes are consumed in the alpha case although only three masks are used, so that
      // headersEnd matches the position in the file.
      if (in_.read(std::span(read.data(), maskBytes)) < maskBytes) return ended(headerEnd);
      for (std::size_t c = 0; c < 3; ++c) masks[c] = le32(read.data() + 4 * c);
      headersEnd += maskBytes;
    }
  } else if (bits_ == 16) {
    // Without masks of their own, 16-bit pixels have 5 bits per component and an unused top bit.
    masks = {0x7C00, 0x03E0, 0x001F};
  } else {
    masks = {0xFF0000, 0x00FF00, 0x0000FF};
  }
  if (bits_ >= 16) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::optional<BitField> field = bitField(masks[c]);
      if (!field) return unreadable("its bit fields are not contiguous");
      fields_[c] = *field;
    }
  }
  // Without this check the subtraction that limits the table entries below would wrap to a huge
  // number.
  if (pixelsOffset_ < headersEnd)
    return damaged("its pixels start at byte " + std::to_string(pixelsOffset_) +
                   ", inside its headers");
  tableOffset_ = headersEnd;
  if (bits_ <= 8) {
    // A count of 0 means a full table: 16 entries for 4 bits.
    const std::uint32_t declared = colours != 0 ? colours : (1u << bits_);
    // A table that runs into the pixels holds only the entries before them.
    tableEntries_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(declared, (pixelsOffset_ - headersEnd) / entryBytes_));
  }

  // The header is filled in only after the last check, so a refused file leaves the caller's
  // header untouched.
  header = PictureHeader{};
  header.format = PictureFormat::Bmp;
  header.width = static_cast<std::uint16_t>(width_);
  header.height = static_cast<std::uint16_t>(height_);
  header.rowsBottomUp = !topDown;
  header.hasColourMap = bits_ <= 8;
  header.bmp = BmpHeader{infoBytes, bits_, compression_};
  return {};
}

Done BmpDecoder::readColourTable(ColourMap& colours) {
  const std::string where = "the end of its colour table";
  if (!in_.skip(tableOffset_ - in_.position())) return ended(where);
  std::array<std::uint8_t, 4> entry{};
  for (std::uint32_t e = 0; e < tableEntries_; ++e) {
    if (in_.read(std::span(entry.data(), entryBytes_)) < entryBytes_) return ended(where);
    // Entries beyond the map's size are read but dropped, so a large declared count cannot write
    // past the map.
    if (e < COLOUR_MAP_ENTRIES) colours[e] = Colour{entry[0], entry[1], entry[2]};
  }
  return {};
}

void BmpDecoder::convertRow(const std::uint8_t* stored, PixelLayout layout,
                            std::uint8_t* out) const {
  const std::size_t width = width_;
  // Index needs a depth of at most 8 bits, since perByte would be 0 above that; the other layouts
  // need at least 16, as there is no palette lookup here.
  if (layout == PixelLayout::Index) {
    const unsigned perByte = 8 / bits_;
    const unsigned mask = (1u << bits_) - 1;
    for (std::size_t i = 0; i < width; ++i) {
      // The leftmost pixel sits in the highest bits: with 4 bits, pixel 0 is shifted by 4 and
      // pixel 1 by 0.
      const unsigned shift = 8 - bits_ * (1 + i % perByte);
      out[i] = static_cast<std::uint8_t>((stored[i / perByte] >> shift) & mask);
    }
    return;
  }
  for (std::size_t i = 0; i < width; ++i) {
    std::array<std::uint8_t, 3> rgb{};
    if (bits_ == 24) {
      const std::uint8_t* p = stored + 3 * i;
      // 24-bit pixels are stored blue first.
      rgb = {p[2], p[1], p[0]};
    } else {
      const std::uint32_t pixel = bits_ == 16 ? le16(stored + 2 * i) : le32(stored + 4 * i);
      rgb = {fields_[0].of(pixel), fields_[1].of(pixel), fields_[2].of(pixel)};
    }
    if (layout == PixelLayout::Rgb)
      std::memcpy(out + 3 * i, rgb.data(), 3);
    else
      out[i] = static_cast<std::uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3);
  }
}

Done BmpDecoder::readRows(PixelStore& store, PixelLayout layout) {
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> row;
  try {
    stored.resize(rowBytes());
    row.resize(store.rowBytes());
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  // Rows are numbered in file order here, and reading stops once the store needs no more of them.
  for (std::size_t r = 0; r < store.rowsNeeded(); ++r) {
    const std::size_t got = in_.read(stored);
    if (got < stored.size()) {
      // The whole pixels of a row cut short are kept; the rest are 0.
      std::fill(stored.begin() + static_cast<std::ptrdiff_t>(got), stored.end(), 0);
      convertRow(stored.data(), layout, row.data());
      // A pixel counts only when all its bits arrived: 10 bytes at 24 bits are 80 / 24 = 3 pixels.
      // Padding is excluded by the limit of width_.
      const std::size_t valid = std::min<std::size_t>(got * 8 / bits_, width_);
      if (!store.putRow(r, row, valid)) throwOutOfMemory(name_);
      return ended(pixelsEnd());
    }
    convertRow(stored.data(), layout, row.data());
    if (!store.putRow(r, row, width_)) throwOutOfMemory(name_);
  }
  return {};
}

// Follows the run-length commands with a position x, y and one row buffer. Pixels that are skipped
// stay 0, because the buffer is cleared whenever a row is handed over. Only an end-of-line command
// sets x back to 0; a full row does not wrap into the next.
Done BmpDecoder::readRunLengthRows(PixelStore& store) {
  const bool rle4 = compression_ == COMPRESSION_RLE4;
  std::vector<std::uint8_t> row;
  try {
    row.assign(width_, 0);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  std::size_t x = 0;
  std::size_t y = 0;
  // Moves on to row y + rows, handing over the rows finished on the way.
  const auto nextRows = [&](std::size_t rows) {
    for (; rows > 0 && y < store.rowsNeeded(); --rows) {
      if (!store.putRow(y, row, width_)) return false;
      std::fill(row.begin(), row.end(), 0);
      ++y;
    }
    // Rows the store does not need are only counted. With 4 rows needed, y = 3 and a move of 5,
    // row 3 is stored and y becomes 4 + 4 = 8, so the delta case can still judge the true
    // position.
    y += rows;
    return true;
  };
  const auto put = [&](std::uint8_t index) {
    // Pixels beyond the right edge are dropped, but x still counts them, which is why x is limited
    // to width_ wherever a row is handed over early.
    if (x < width_) row[x] = index;
    ++x;
  };
  // The last row is done with its last pixel; what follows is not read.
  const auto finishLastRow = [&] { return y + 1 != height_ || x < width_ || nextRows(1); };
  while (y < store.rowsNeeded()) {
    const std::uint64_t at = in_.position();
    std::array<std::uint8_t, 2> pair{};
    if (in_.read(pair) < pair.size()) {
      if (!store.putRow(y, row, std::min<std::size_t>(x, width_))) throwOutOfMemory(name_);
      return ended(pixelsEnd());
    }
    if (pair[0] > 0) {
      for (unsigned i = 0; i < pair[0]; ++i)
        put(rle4 ? static_cast<std::uint8_t>(i % 2 == 0 ? pair[1] >> 4 : pair[1] & 0x0F) : pair[1]);
      if (!finishLastRow()) throwOutOfMemory(name_);
      continue;
    }
    switch (pair[1]) {
      case 0:  // end of line
        x = 0;
        if (!nextRows(1)) throwOutOfMemory(name_);
        break;
      // Reached only while rows are still needed, so the data has ended too early; the pixels of
      // the current row so far are kept.
      case 1:  // end of bitmap
        if (!store.putRow(y, row, std::min<std::size_t>(x, width_))) throwOutOfMemory(name_);
        return Refusal{RefusalKind::TooShort,
                       name_ + " is too short: its run-length data ends at byte " +
                           std::to_string(at) + ", before " + pixelsEnd()};
      case 2: {  // delta: right, then down
        std::array<std::uint8_t, 2> delta{};
        if (in_.read(delta) < delta.size()) return ended(pixelsEnd());
        // Moving down keeps x, so the new row begins with zeros up to that column.
        x += delta[0];
        if (!nextRows(delta[1])) throwOutOfMemory(name_);
        // Landing just below the last row in column 0 is accepted as the end of the picture; any
        // column to the right of it, or any lower row, is not.
        if (y > height_ || (y == height_ && x > 0))
          return damaged("its run-length data at byte " + std::to_string(at) +
                         " moves past its last row");
        break;
      }
      default: {  // absolute: that many pixels, padded to an even byte count
        const unsigned count = pair[1];
        const std::size_t bytes = rle4 ? (count + 1) / 2 : count;
        // The longest case, 255 pixels of RLE8, takes 256 bytes with its padding and just fits.
        std::array<std::uint8_t, 256> data{};
        // Five RLE4 pixels take 3 bytes and are padded to 4; the padding must be consumed too, or
        // the next command would be read one byte early.
        const std::size_t padded = bytes + bytes % 2;
        if (in_.read(std::span(data.data(), padded)) < padded) {
          if (!store.putRow(y, row, std::min<std::size_t>(x, width_))) throwOutOfMemory(name_);
          return ended(pixelsEnd());
        }
        for (unsigned i = 0; i < count; ++i)
          put(rle4 ? static_cast<std::uint8_t>(i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F)
                   : data[i]);
        if (!finishLastRow()) throwOutOfMemory(name_);
        break;
      }
    }
  }
  return {};
}

Done BmpDecoder::decode(const PixelRequest& request, Picture& picture) {
  PixelStore store(picture, request);
  const bool whole = !request.window;
  const bool runLength = compression_ == COMPRESSION_RLE8 || compression_ == COMPRESSION_RLE4;
  const std::optional<std::uint64_t> length = in_.file().length();
  // When the length is known, a file too short for all its rows is refused before anything is
  // stored. Run-length data has no size that follows from width and height, and a window may need
  // only some of the rows.
  if (whole && length && !runLength) {
    const std::uint64_t declared = pixelsOffset_ + rowBytes() * height_;
    if (*length < declared)
      return Refusal{RefusalKind::TooShort,
                     name_ + " is too short: its header declares " + std::to_string(declared) +
                         " bytes, the file holds " + std::to_string(*length)};
  }
  // A regular file has shown that it holds the rows; from a pipe, and for
  // run-length data, the store grows with the rows that arrive.
  if (!store.begin(whole && length && !runLength)) throwOutOfMemory(name_);
  Done read = readColourTable(picture.colours);
  // Recorded separately, so the caller can tell a cut-off table from a picture whose pixels are
  // cut off.
  picture.coloursComplete = read.ok();
  // The pixels need not follow the table directly, so the gap is skipped; an earlier refusal is
  // kept and passes by both steps.
  if (read && !in_.skip(pixelsOffset_ - in_.position())) read = ended(pixelsEnd());
  if (read) read = runLength ? readRunLengthRows(store) : readRows(store, picture.layout);
  // Runs after a refusal as well, since rows may already have been stored by then.
  store.finish();
  return read;
}

}  // namespace

Done openBmp(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
             PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder) {
  std::unique_ptr<BmpDecoder> bmp;
  try {
    bmp = std::make_unique<BmpDecoder>(file, name, prefix);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name);
  }
  if (Done opened = bmp->open(header); !opened) return opened;
  // The caller receives the decoder only once open has succeeded; on a refusal its pointer is left
  // as it was.
  decoder = std::move(bmp);
  return {};
}
