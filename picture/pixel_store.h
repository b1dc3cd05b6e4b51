// The pixel store of a picture being decoded: which part of the picture is
// kept, how the store grows, and how many of its pixels are the picture's.
//
// Decoders hand over whole rows from the left end (putRow), or for an
// interlaced PNG the pixels of one pass of a row (putPixels); the store keeps
// the window's columns of the window's rows and counts, per row, how many
// pixels it has been given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture_types.h"

class PixelStore {
 public:
  // Sets the kept part and the layout of `picture` for `request`, from the
  // size and kind in picture.header: indices for a colour-mapped picture,
  // else what the request's form asks for.
  PixelStore(Picture& picture, const PixelRequest& request);

  // Takes the store: a window whole (zeros), a whole picture whole when
  // `whole` (capacity only; the rows are added as they come), else nothing
  // yet. Returns false when the memory cannot be had.
  bool begin(bool whole);

  // Stored rows a decoder must go through: up to the last row kept.
  std::size_t rowsNeeded() const { return rowsNeeded_; }

  // Bytes of one whole decoded row as the decoders hand it over.
  std::size_t rowBytes() const { return pictureWidth_ * pixelBytes_; }

  // Keeps the window's part of stored row `row`, `bytes` being the whole row
  // from its left end, of which the first `validColumns` pixels are the
  // picture's (the rest, if any, were not decoded). Returns false when the
  // store cannot grow.
  bool putRow(std::size_t row, std::span<const std::uint8_t> bytes, std::size_t validColumns);

  // Keeps the pixels of stored row `row` at columns first, first + step, ...
  // (`bytes` holds them one after the other). Returns false when the store
  // cannot grow.
  bool putPixels(std::size_t row, std::size_t first, std::size_t step,
                 std::span<const std::uint8_t> bytes);

  // True when every kept pixel has been given.
  bool complete() const { return completeRows_ == picture_.rows; }

  // Sets picture.decodedPixels from what has been given.
  void finish();

 private:
  bool ensureRows(std::size_t rows);
  // Tells the observer, if any, of the whole rows, when there are more than
  // `before` and the store has its full size.
  void tell(std::size_t before);

  Picture& picture_;
  std::size_t pictureWidth_ = 0;
  std::size_t pixelBytes_ = 1;
  std::size_t keptRowBytes_ = 0;
  std::size_t rowsNeeded_ = 0;
  bool window_ = false;
  // Per kept row: pixels given, and how many from the left end are known good.
  std::vector<std::uint32_t> given_;
  std::vector<std::uint32_t> leading_;
  std::size_t completeRows_ = 0;  // kept rows from the first that are whole
  RowsObserver* observer_ = nullptr;
};
