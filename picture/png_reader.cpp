#include "picture/png_reader.h"

#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "picture/pixel_store.h"
#include "system/system_io.h"

namespace {

constexpr std::size_t PNG_CHUNK_HEAD_BYTES = 8;  // length, type
constexpr std::size_t PNG_CHUNK_CHECKSUM_BYTES = 4;
constexpr std::uint32_t PNG_LARGEST_CHUNK_LENGTH = 0x7FFFFFFF;
constexpr std::size_t PIPE_PIECE_BYTES = 1 << 16;
// libspng keeps a record of each of these chunks and refuses a file with
// more than 1000 of them, a count libspng 0.7.3 does not let a caller raise
// (SPNG_CHUNK_COUNT_LIMIT takes no value above the chunks it has counted).
// The tools use none of them, so they are checked and dropped before
// libspng sees them. Of the other chunks it keeps one of each kind.
constexpr std::array<std::string_view, 4> DROPPED_CHUNK_TYPES = {"tEXt", "zTXt", "iTXt", "sPLT"};
// Chunk heads looked at to add up the image data; past them the rest of the
// file counts as image data, which refuses nothing a file could hold.
constexpr std::size_t CHUNK_WALK_LIMIT = 1 << 16;

// Where each Adam7 pass starts and how far apart its columns lie.
constexpr std::array<std::size_t, 7> PASS_FIRST_COLUMN = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::size_t, 7> PASS_COLUMN_STEP = {8, 8, 4, 4, 2, 2, 1};

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The CRC-32 that PNG chunks carry, of their type and data: from
// CHUNK_CRC_START, a step for each piece in turn, and the last result
// ^ CHUNK_CRC_START.
constexpr std::uint32_t CHUNK_CRC_START = 0xFFFFFFFFu;
std::uint32_t chunkCrcStep(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

std::uint32_t chunkCrc(std::span<const std::uint8_t> bytes) {
  return chunkCrcStep(CHUNK_CRC_START, bytes) ^ CHUNK_CRC_START;
}

std::size_t samplesPerPixel(std::uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// The bytes of image data the filtered rows take before compression, fewer
// than any interlaced file of the same size takes.
std::uint64_t uncompressedBytes(const spng_ihdr& ihdr) {
  const std::uint64_t bits =
      static_cast<std::uint64_t>(ihdr.width) * samplesPerPixel(ihdr.color_type) * ihdr.bit_depth;
  return static_cast<std::uint64_t>(ihdr.height) * (1 + (bits + 7) / 8);
}

// Adds up the lengths of the IDAT chunks of a PNG of `total` bytes, as far as
// the file holds them, looking at the chunk heads through `readAt(offset,
// bytes)` (the bytes read; -1 when a read fails). Stops once `enough` is
// reached. Returns -1 after a failed read.
template <typename ReadAt>
std::int64_t imageDataBytes(ReadAt readAt, std::uint64_t total, std::uint64_t enough) {
  std::uint64_t offset = PNG_SIGNATURE.size();
  std::uint64_t sum = 0;
  bool inImageData = false;
  for (std::size_t chunks = 0; chunks < CHUNK_WALK_LIMIT; ++chunks) {
    std::array<std::uint8_t, PNG_CHUNK_HEAD_BYTES> head{};
    const std::int64_t got = readAt(offset, std::span(head));
    if (got < 0) return -1;
    if (got < static_cast<std::int64_t>(head.size())) return static_cast<std::int64_t>(sum);
    const std::uint64_t length = be32(head.data());
    // libspng refuses the file at a length beyond the standard's, as
    // damaged, from a file and a pipe alike; the count is not what stops it.
    if (length > PNG_LARGEST_CHUNK_LENGTH) return static_cast<std::int64_t>(std::max(sum, enough));
    const bool imageData = std::memcmp(head.data() + 4, "IDAT", 4) == 0;
    if (!imageData && inImageData) return static_cast<std::int64_t>(sum);  // they are consecutive
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return static_cast<std::int64_t>(sum);
    // A chunk longer than the standard allows is libspng's to refuse, from a
    // pipe (held only up to that chunk's head) as from a file.
    if (length > PNG_LARGEST_CHUNK_LENGTH) return static_cast<std::int64_t>(std::max(sum, enough));
    const std::uint64_t dataAt = offset + head.size();
    if (imageData) {
      inImageData = true;
      sum += std::min(length, total - std::min(total, dataAt));
      if (sum >= enough) return static_cast<std::int64_t>(sum);
    }
    offset = dataAt + length + PNG_CHUNK_CHECKSUM_BYTES;
  }
  return static_cast<std::int64_t>(total);
}

// Unpacks `count` indices of `depth` bits (most significant first) from
// `packed` into one byte each.
void unpackIndices(const std::uint8_t* packed, std::size_t count, unsigned depth,
                   std::uint8_t* out) {
  if (depth == 8) {
    std::memcpy(out, packed, count);
    return;
  }
  const unsigned perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned shift = 8 - depth * (1 + i % perByte);
    out[i] = static_cast<std::uint8_t>((packed[i / perByte] >> shift) & mask);
  }
}

void rgbToLayout(const std::uint8_t* rgb, std::size_t count, PixelLayout layout,
                 std::uint8_t* out) {
  if (layout == PixelLayout::Rgb) {
    std::memcpy(out, rgb, count * 3);
    return;
  }
  for (std::size_t i = 0; i < count; ++i, rgb += 3)
    out[i] = static_cast<std::uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3);
}

class PngDecoder : public PictureDecoder {
 public:
  PngDecoder(PictureFile& file, std::string name, std::span<const std::uint8_t> prefix)
      : file_(file), name_(std::move(name)), held_(prefix.begin(), prefix.end()), keepSeen_(true) {}
  ~PngDecoder() override {
    if (context_) spng_ctx_free(context_);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  Done open(PictureHeader& header);
  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  static int readFromFile(spng_ctx*, void* user, void* dest, std::size_t length) {
    return static_cast<PngDecoder*>(user)->supply(
        std::span(static_cast<std::uint8_t*>(dest), length));
  }
  int supply(std::span<std::uint8_t> out);
  bool nextChunk();
  bool dropChunk(std::span<const std::uint8_t> head);
  std::size_t readNext(std::span<std::uint8_t> out);
  Refusal refusal(int error, const std::string& ending) const;
  Done checkHeaderChecksum();
  Done checkImageDataSize();
  Done takeInPipe();
  Done readPalette(ColourMap& colours);
  Done decodeRows(PixelStore& store, const Picture& picture, bool whole);
  std::string pixelsEnd() const;

  PictureFile& file_;
  std::string name_;
  spng_ctx* context_ = nullptr;
  spng_ihdr ihdr_{};
  // The file's bytes in memory, from held_[next_] on: first the ones read
  // before the format was known, and for a whole picture from a pipe all of
  // the rest up to the end chunk. Those read from here are kept in seen_
  // while keepSeen_ is set (the header, and from a pipe all until it is
  // taken in whole).
  std::vector<std::uint8_t> held_;
  std::size_t next_ = 0;
  std::vector<std::uint8_t> seen_;
  bool keepSeen_ = false;
  int readError_ = 0;  // of a read outside file_ (readAt), else file_.readError()

  // What libspng is handed of the file, chunk by chunk: the signature and
  // every chunk whole but the dropped ones.
  std::array<std::uint8_t, PNG_CHUNK_HEAD_BYTES> head_{};  // of the chunk being handed over
  std::size_t headHanded_ = 0;
  std::size_t headHeld_ = 0;
  std::uint64_t restLeft_ = PNG_SIGNATURE.size();  // of its data and checksum
  std::size_t chunksHanded_ = 0;
  bool lastHandedWasImageData_ = false;
  bool droppedAfterImageData_ = false;
  int streamProblem_ = 0;  // what libspng would say of a chunk dropped, else 0
  bool streamEnded_ = false;
};

std::size_t PngDecoder::readNext(std::span<std::uint8_t> out) {
  const std::size_t fromHeld = std::min(out.size(), held_.size() - next_);
  std::memcpy(out.data(), held_.data() + next_, fromHeld);
  next_ += fromHeld;
  std::size_t done = fromHeld;
  if (done < out.size()) done += file_.read(out.subspan(done));
  if (keepSeen_) {
    try {
      seen_.insert(seen_.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
    } catch (const std::bad_alloc&) {
      streamProblem_ = SPNG_EMEM;
      return 0;
    }
  }
  return done;
}

int PngDecoder::supply(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size() && streamProblem_ == 0) {
    if (headHanded_ < headHeld_) {
      const std::size_t n = std::min(out.size() - done, headHeld_ - headHanded_);
      std::memcpy(out.data() + done, head_.data() + headHanded_, n);
      headHanded_ += n;
      done += n;
    } else if (restLeft_ > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(restLeft_, out.size() - done));
      const std::size_t got = readNext(out.subspan(done, n));
      restLeft_ -= got;
      done += got;
      if (got < n) break;
    } else if (!nextChunk()) {
      break;
    }
  }
  if (done == out.size()) return 0;
  if (streamProblem_ != 0 || file_.readError() != 0) return SPNG_IO_ERROR;
  streamEnded_ = true;
  return SPNG_IO_EOF;
}

// Reads the head of the next chunk to hand over, dropping those before it
// that libspng is not to see. Returns false when there is none: the file
// ended or a read or a dropped chunk failed.
bool PngDecoder::nextChunk() {
  for (;;) {
    headHanded_ = 0;
    headHeld_ = readNext(head_);
    if (headHeld_ < head_.size()) return headHeld_ > 0;
    const std::uint32_t length = be32(head_.data());
    const std::string_view type(reinterpret_cast<const char*>(head_.data()) + 4, 4);
    const bool imageData = type == "IDAT";
    // The first chunk is libspng's to judge, and so is a length beyond the
    // standard's.
    const bool dropped = chunksHanded_ > 0 && length <= PNG_LARGEST_CHUNK_LENGTH &&
                         std::find(DROPPED_CHUNK_TYPES.begin(), DROPPED_CHUNK_TYPES.end(), type) !=
                             DROPPED_CHUNK_TYPES.end();
    if (!dropped) {
      // The image data chunks are consecutive; libspng would have seen what
      // came between them.
      if (imageData && droppedAfterImageData_) {
        streamProblem_ = SPNG_ECHUNK_POS;
        return false;
      }
      droppedAfterImageData_ = false;
      lastHandedWasImageData_ = imageData;
      restLeft_ = std::uint64_t{length} + PNG_CHUNK_CHECKSUM_BYTES;
      ++chunksHanded_;
      return true;
    }
    if (!dropChunk(head_)) return false;
    droppedAfterImageData_ = droppedAfterImageData_ || lastHandedWasImageData_;
    lastHandedWasImageData_ = false;
  }
}

// Reads the data and checksum of the chunk whose `head` was read, and checks
// the checksum as libspng would have. Returns false when the file ends or a
// read fails first, or the checksum fails (streamProblem_).
bool PngDecoder::dropChunk(std::span<const std::uint8_t> head) {
  std::uint32_t crc = chunkCrcStep(CHUNK_CRC_START, head.subspan(4));
  std::array<std::uint8_t, 4096> piece{};
  for (std::uint64_t left = be32(head.data()); left > 0;) {
    const std::span<std::uint8_t> part(
        piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
    if (readNext(part) < part.size()) return false;
    crc = chunkCrcStep(crc, part);
    left -= part.size();
  }
  std::array<std::uint8_t, PNG_CHUNK_CHECKSUM_BYTES> checksum{};
  if (readNext(checksum) < checksum.size()) return false;
  if ((crc ^ CHUNK_CRC_START) == be32(checksum.data())) return true;
  streamProblem_ = SPNG_ECHUNK_CRC;
  return false;
}

Refusal PngDecoder::refusal(int error, const std::string& ending) const {
  switch (error) {
    case SPNG_IO_ERROR: {
      if (streamProblem_ != 0) return refusal(streamProblem_, ending);
      const int reason = readError_ != 0 ? readError_ : file_.readError();
      if (reason != 0) return readErrorRefusal(name_, reason);
      throwOutOfMemory(name_);  // not reached: supply fails for these reasons only
    }
    case SPNG_IO_EOF:
    case SPNG_EOF:
      return {RefusalKind::TooShort, name_ + " ends before " + ending};
    case SPNG_EIDAT_TOO_SHORT:
      return {RefusalKind::TooShort,
              name_ + " is too short: its image data ends before " + pixelsEnd()};
    case SPNG_EMEM:
      throwOutOfMemory(name_);
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      return {RefusalKind::Unreadable, name_ + " cannot be read: it is more than " +
                                           std::to_string(PNG_LARGEST_SIDE) + " pixels " +
                                           (error == SPNG_EUSER_WIDTH ? "wide" : "high")};
    case SPNG_ECHUNK_LIMITS:
      return {RefusalKind::Unreadable,
              name_ + " cannot be read: its chunks beside the image data hold more than " +
                  std::to_string(PNG_CHUNK_LIMIT_BYTES >> 20) + " MiB each or " +
                  std::to_string(PNG_CHUNK_CACHE_LIMIT_BYTES >> 20) + " MiB in all"};
    default:
      return {RefusalKind::Damaged, name_ + " is a damaged PNG: " + spng_strerror(error)};
  }
}

std::string PngDecoder::pixelsEnd() const {
  return "the last of its " + std::to_string(ihdr_.width) + " x " + std::to_string(ihdr_.height) +
         " pixels";
}

Done PngDecoder::open(PictureHeader& header) {
  context_ = spng_ctx_new(0);
  if (!context_) throwOutOfMemory(name_);
  spng_set_crc_action(context_, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_image_limits(context_, PNG_LARGEST_SIDE, PNG_LARGEST_SIDE);
  spng_set_chunk_limits(context_, PNG_CHUNK_LIMIT_BYTES, PNG_CHUNK_CACHE_LIMIT_BYTES);
  spng_set_png_stream(context_, readFromFile, this);
  if (int error = spng_get_ihdr(context_, &ihdr_)) return refusal(error, "the end of its header");
  if (Done checked = checkHeaderChecksum(); !checked) return checked;
  if (file_.length()) {
    keepSeen_ = false;
    seen_.clear();
  }

  header = PictureHeader{};
  header.format = PictureFormat::Png;
  header.width = static_cast<std::uint16_t>(ihdr_.width);
  header.height = static_cast<std::uint16_t>(ihdr_.height);
  header.rowsBottomUp = false;
  header.hasColourMap = ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
  header.png = PngHeader{ihdr_.bit_depth, ihdr_.color_type, ihdr_.interlace_method != 0};
  return {};
}

// libspng checks a chunk's checksum only when it reads the chunk after it;
// the header's is checked here, so that a damaged header is refused with it.
Done PngDecoder::checkHeaderChecksum() {
  constexpr std::size_t CHECKED_FROM = PNG_SIGNATURE.size() + 4;  // the type and the data
  constexpr std::size_t CHECKSUM_AT = CHECKED_FROM + 4 + 13;
  if (seen_.size() < CHECKSUM_AT) return refusal(SPNG_EINTERNAL, "");
  std::array<std::uint8_t, PNG_CHUNK_CHECKSUM_BYTES> checksum{};
  const std::size_t known = std::min(seen_.size() - CHECKSUM_AT, checksum.size());
  std::memcpy(checksum.data(), seen_.data() + CHECKSUM_AT, known);
  if (known < checksum.size()) {
    // The rest is read here and handed to libspng from held_ when it asks.
    const std::span<std::uint8_t> rest(checksum.data() + known, checksum.size() - known);
    const std::size_t got = file_.read(rest);
    try {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(next_));
      next_ = 0;
      held_.insert(held_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(got));
    } catch (const std::bad_alloc&) {
      throwOutOfMemory(name_);
    }
    if (got < rest.size())
      return refusal(file_.readError() != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF, "the end of its header");
  }
  const std::uint32_t crc =
      chunkCrc(std::span(seen_.data() + CHECKED_FROM, CHECKSUM_AT - CHECKED_FROM));
  if (crc == be32(checksum.data())) return {};
  return refusal(SPNG_ECHUNK_CRC, "");
}

Done PngDecoder::takeInPipe() {
  // What has been read, what libspng has not had yet, then the rest of the
  // pipe chunk by chunk to the end chunk: the whole PNG in memory from its
  // first byte, and nothing the pipe sends after it.
  const std::size_t handedOver = seen_.size();
  std::vector<std::uint8_t> all;
  try {
    all = std::move(seen_);
    all.insert(all.end(), held_.begin() + static_cast<std::ptrdiff_t>(next_), held_.end());
    // Fills `all` to `size` bytes; false when the pipe ends first.
    const auto fill = [&](std::uint64_t size) {
      while (all.size() < size) {
        const std::size_t had = all.size();
        all.resize(had +
                   static_cast<std::size_t>(std::min<std::uint64_t>(size - had, PIPE_PIECE_BYTES)));
        const std::size_t got = file_.read(std::span(all.data() + had, all.size() - had));
        all.resize(had + got);
        if (got == 0) return false;
      }
      return true;
    };
    for (std::uint64_t at = PNG_SIGNATURE.size(); fill(at + PNG_CHUNK_HEAD_BYTES);) {
      const std::uint32_t length = be32(all.data() + at);
      if (length > PNG_LARGEST_CHUNK_LENGTH) break;  // libspng refuses the file there
      const bool last = std::memcmp(all.data() + at + 4, "IEND", 4) == 0;
      at += PNG_CHUNK_HEAD_BYTES + length + PNG_CHUNK_CHECKSUM_BYTES;
      if (!fill(at) || last) break;
    }
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  if (file_.readError() != 0) return readErrorRefusal(name_, file_.readError());
  held_ = std::move(all);
  next_ = handedOver;
  keepSeen_ = false;
  seen_.clear();
  return {};
}

Done PngDecoder::checkImageDataSize() {
  const std::uint64_t needed = uncompressedBytes(ihdr_);
  const std::uint64_t enough = (needed + DEFLATE_LARGEST_RATIO - 1) / DEFLATE_LARGEST_RATIO;
  std::int64_t held = 0;
  std::uint64_t total = 0;
  if (file_.length()) {
    total = *file_.length();
    const int fd = file_.descriptor();
    held = imageDataBytes(
        [&](std::uint64_t offset, std::span<std::uint8_t> bytes) -> std::int64_t {
          const PositionedRead read = readAt(fd, offset, bytes);
          if (read.error != 0) {
            readError_ = read.error;
            return -1;
          }
          return static_cast<std::int64_t>(read.bytes);
        },
        total, enough);
    if (held < 0) return readErrorRefusal(name_, readError_);
  } else {
    total = held_.size();
    held = imageDataBytes(
        [&](std::uint64_t offset, std::span<std::uint8_t> bytes) -> std::int64_t {
          if (offset >= held_.size()) return 0;
          const std::size_t n = std::min<std::uint64_t>(bytes.size(), held_.size() - offset);
          std::memcpy(bytes.data(), held_.data() + offset, n);
          return static_cast<std::int64_t>(n);
        },
        total, enough);
  }
  if (static_cast<std::uint64_t>(held) >= enough) return {};
  return Refusal{RefusalKind::TooShort,
                 name_ + " is too short: its " + std::to_string(ihdr_.width) + " x " +
                     std::to_string(ihdr_.height) + " pixels take at least " +
                     std::to_string(enough) + " bytes of compressed image data, it holds " +
                     std::to_string(held)};
}

Done PngDecoder::readPalette(ColourMap& colours) {
  spng_plte palette{};
  if (int error = spng_get_plte(context_, &palette)) return refusal(error, pixelsEnd());
  const std::size_t entries = std::min<std::size_t>(palette.n_entries, COLOUR_MAP_ENTRIES);
  for (std::size_t c = 0; c < entries; ++c)
    colours[c] = Colour{palette.entries[c].blue, palette.entries[c].green, palette.entries[c].red};
  return {};
}

Done PngDecoder::decodeRows(PixelStore& store, const Picture& picture, bool whole) {
  const bool indexed = picture.layout == PixelLayout::Index;
  const int format = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
  const std::size_t width = ihdr_.width;
  const std::size_t outBytes = bytesPerPixel(picture.layout);
  const std::size_t scanlineBytes = indexed ? (width * ihdr_.bit_depth + 7) / 8 : width * 3;
  std::vector<std::uint8_t> scanline;
  std::vector<std::uint8_t> row;
  try {
    scanline.resize(scanlineBytes);
    row.resize(width * outBytes);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  if (int error = spng_decode_image(context_, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE))
    return refusal(error, pixelsEnd());

  const bool interlaced = ihdr_.interlace_method != 0;
  for (;;) {
    spng_row_info info{};
    int error = spng_get_row_info(context_, &info);
    if (error == 0) error = spng_decode_scanline(context_, scanline.data(), scanline.size());
    if (error != 0 && error != SPNG_EOI) return refusal(error, pixelsEnd());
    const std::size_t pass = interlaced ? static_cast<std::size_t>(info.pass) : 0;
    const std::size_t first = interlaced ? PASS_FIRST_COLUMN[pass] : 0;
    const std::size_t step = interlaced ? PASS_COLUMN_STEP[pass] : 1;
    const std::size_t count = width > first ? (width - first + step - 1) / step : 0;
    const std::size_t rowNumber = info.row_num;
    if (rowNumber >= picture.firstRow && rowNumber < store.rowsNeeded()) {
      if (indexed)
        unpackIndices(scanline.data(), count, ihdr_.bit_depth, row.data());
      else
        rgbToLayout(scanline.data(), count, picture.layout, row.data());
      const bool kept = interlaced ? store.putPixels(rowNumber, first, step,
                                                     std::span(row.data(), count * outBytes))
                                   : store.putRow(rowNumber, row, width);
      if (!kept) throwOutOfMemory(name_);
    }
    if (error == SPNG_EOI) break;
    // A window is done with its last row; the rest of the file is not read.
    if (!whole && store.complete()) return {};
  }
  if (!whole) return {};
  // The chunks after the image data have checksums too, and the file its end.
  const std::string end = "its end (IEND chunk)";
  if (int error = spng_decode_chunks(context_)) return refusal(error, end);
  // libspng takes a file that ends inside the end chunk's checksum.
  if (streamEnded_) return refusal(SPNG_IO_EOF, end);
  return {};
}

Done PngDecoder::decode(const PixelRequest& request, Picture& picture) {
  PixelStore store(picture, request);
  const bool whole = !request.window;
  if (whole) {
    if (!file_.length())
      if (Done taken = takeInPipe(); !taken) return taken;
    if (Done sized = checkImageDataSize(); !sized) return sized;
  }
  keepSeen_ = false;
  seen_.clear();
  if (!store.begin(true)) throwOutOfMemory(name_);
  Done read;
  if (picture.header.hasColourMap) read = readPalette(picture.colours);
  picture.coloursComplete = read.ok();
  if (read) read = decodeRows(store, picture, whole);
  store.finish();
  return read;
}

}  // namespace

bool startsWithPngSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= PNG_SIGNATURE.size() &&
         std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin());
}

Done openPng(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
             PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder) {
  std::unique_ptr<PngDecoder> png;
  try {
    png = std::make_unique<PngDecoder>(file, name, prefix);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name);
  }
  if (Done opened = png->open(header); !opened) return opened;
  decoder = std::move(png);
  return {};
}
