/*
 * Holds the pixels a request keeps while a picture is decoded, and counts how many of them are the
 * picture's own. The constructor settles the layout and the clipped window; begin then sizes the
 * per-row counters, which both put methods index by kept row, so it must succeed before a row is
 * put. putRow and putPixels copy pixels in and move completeRows_ forward, and finish turns the
 * counts into decodedPixels.
 */
#include "picture/pixel_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "system/system_io.h"

namespace {

// A store at least this large has its pages taken in one call.
constexpr std::size_t POPULATED_STORE_BYTES = std::size_t{1} << 20;

}  // namespace

PixelStore::PixelStore(Picture& picture, const PixelRequest& request) : picture_(picture) {
  const PictureHeader& header = picture.header;
  if (header.hasColourMap)
    picture.layout = PixelLayout::Index;
  else
    picture.layout =
        request.form == PixelForm::IndexOrRgb ? PixelLayout::Rgb : PixelLayout::Brightness;
  pixelBytes_ = bytesPerPixel(picture.layout);
  pictureWidth_ = header.width;

  window_ = request.window.has_value();
  if (!window_) observer_ = request.rowsObserver;
  const PixelWindow whole{0, 0, header.width, header.height};
  const PixelWindow asked = request.window.value_or(whole);
  // The test comes first so that size - first cannot go below zero: with size 100, first 90 and
  // count 20 give 10, and first 100 gives 0.
  const auto clip = [](std::uint16_t first, std::uint16_t count, std::uint16_t size) {
    return first >= size ? std::uint16_t{0}
                         : static_cast<std::uint16_t>(std::min<unsigned>(count, size - first));
  };
  picture.firstColumn = std::min(asked.firstColumn, header.width);
  picture.firstRow = std::min(asked.firstRow, header.height);
  picture.columns = clip(asked.firstColumn, asked.columns, header.width);
  picture.rows = clip(asked.firstRow, asked.rows, header.height);
  picture.pixels.clear();
  picture.decodedPixels = 0;
  keptRowBytes_ = static_cast<std::size_t>(picture.columns) * pixelBytes_;
  // Counted in stored rows of the whole picture, one past the last kept: firstRow 10 with 5 rows
  // gives 15.
  rowsNeeded_ = picture.rows == 0 ? 0 : static_cast<std::size_t>(picture.firstRow) + picture.rows;
  // Rows without columns are complete as soon as they exist.
  if (picture.columns == 0) completeRows_ = picture.rows;
}

bool PixelStore::begin(bool whole) {
  const std::size_t total = keptRowBytes_ * picture_.rows;
  try {
    given_.assign(picture_.rows, 0);
    leading_.assign(picture_.rows, 0);
    if (window_)
      picture_.pixels.assign(total, 0);
    else if (whole) {
      // The size stays 0, so it still tells how far rows have come, while later resizes within
      // this capacity leave the rows where they are.
      picture_.pixels.reserve(total);
      // The pages of a large store taken at once rather than a fault each
      // as the rows come (about half the time, on the reading thread,
      // before anything else can start).
      if (total >= POPULATED_STORE_BYTES) populateMemory(picture_.pixels.data(), total);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Never shrinks the store, so a later interlaced pass finds the pixels of earlier ones intact;
// rows added here start as zeros.
bool PixelStore::ensureRows(std::size_t rows) {
  const std::size_t wanted = rows * keptRowBytes_;
  std::vector<std::uint8_t>& pixels = picture_.pixels;
  if (pixels.size() >= wanted) return true;
  try {
    // From a pipe the store grows no further than twice what has arrived,
    // so a picture that ends early costs only what it sent.
    if (pixels.capacity() < wanted) {
      const std::size_t total = keptRowBytes_ * picture_.rows;
      // With 300-byte rows and 10 held, the eleventh wants 3300 bytes and 6000 are reserved, or
      // the total if that is less.
      pixels.reserve(std::min(total, std::max(wanted, 2 * pixels.size())));
    }
    pixels.resize(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool PixelStore::putRow(std::size_t row, std::span<const std::uint8_t> bytes,
                        std::size_t validColumns) {
  // A row outside the window is no failure: false is kept for lack of memory.
  if (row < picture_.firstRow || row >= rowsNeeded_ || picture_.columns == 0) return true;
  const std::size_t kept = row - picture_.firstRow;
  if (!ensureRows(kept + 1)) return false;
  std::memcpy(picture_.pixels.data() + kept * keptRowBytes_,
              bytes.data() + picture_.firstColumn * pixelBytes_, keptRowBytes_);
  // With firstColumn 10 and 20 columns kept, 25 valid columns leave 15 valid here.
  const std::size_t valid =
      validColumns <= picture_.firstColumn
          ? 0
          : std::min<std::size_t>(validColumns - picture_.firstColumn, picture_.columns);
  given_[kept] = static_cast<std::uint32_t>(valid);
  leading_[kept] = static_cast<std::uint32_t>(valid);
  const std::size_t before = completeRows_;
  // A whole row after a gap waits: rows 0 and 2 count as 1 until row 1 makes it 3.
  while (completeRows_ < picture_.rows && given_[completeRows_] == picture_.columns)
    ++completeRows_;
  tell(before);
  return true;
}

bool PixelStore::putPixels(std::size_t row, std::size_t first, std::size_t step,
                           std::span<const std::uint8_t> bytes) {
  if (row < picture_.firstRow || row >= rowsNeeded_ || picture_.columns == 0) return true;
  const std::size_t kept = row - picture_.firstRow;
  if (!ensureRows(kept + 1)) return false;
  std::uint8_t* out = picture_.pixels.data() + kept * keptRowBytes_;
  const std::size_t count = bytes.size() / pixelBytes_;
  const std::size_t begin = picture_.firstColumn;
  const std::size_t end = begin + picture_.columns;
  for (std::size_t i = 0, column = first; i < count; ++i, column += step) {
    if (column < begin) continue;
    if (column >= end) break;
    std::memcpy(out + (column - begin) * pixelBytes_, bytes.data() + i * pixelBytes_, pixelBytes_);
    // Arrivals are counted, not columns, so the passes must give each column once: row 0 of an
    // 8-wide Adam7 picture gets 1 + 1 + 2 + 4 = 8.
    ++given_[kept];
  }
  // Pixels of one pass are not the leading ones; a row counts once it is whole.
  if (given_[kept] == picture_.columns) leading_[kept] = picture_.columns;
  const std::size_t before = completeRows_;
  while (completeRows_ < picture_.rows && given_[completeRows_] == picture_.columns)
    ++completeRows_;
  tell(before);
  return true;
}

void PixelStore::tell(std::size_t before) {
  if (observer_ == nullptr || completeRows_ == before) return;
  // Below full capacity a later reserve could move the rows and leave the observer a dangling
  // pointer.
  if (picture_.pixels.capacity() < keptRowBytes_ * picture_.rows) return;
  observer_->rowsComplete(picture_, picture_.pixels.data(), completeRows_);
}

void PixelStore::finish() {
  std::size_t decoded = completeRows_ * static_cast<std::size_t>(picture_.columns);
  // Three whole rows of 4 columns and 2 leading pixels in the next give 14; anything given after
  // that row is left out.
  if (completeRows_ < picture_.rows) decoded += leading_[completeRows_];
  picture_.decodedPixels = decoded;
}
