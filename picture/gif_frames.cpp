#include "picture/gif_frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace {

constexpr std::array<std::uint8_t, GIF_SIGNATURE_BYTES> GIF87_SIGNATURE = {'G', 'I', 'F',
                                                                           '8', '7', 'a'};
constexpr std::array<std::uint8_t, GIF_SIGNATURE_BYTES> GIF89_SIGNATURE = {'G', 'I', 'F',
                                                                           '8', '9', 'a'};

// The rows of an interlaced image come in four passes: every eighth row from
// row 0, every eighth from row 4, every fourth from row 2, every second from
// row 1.
constexpr std::array<std::uint32_t, 4> PASS_FIRST_ROW = {0, 4, 2, 1};
// An image of 10 rows comes as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
constexpr std::array<std::uint32_t, 4> PASS_ROW_STEP = {8, 8, 4, 2};

constexpr std::size_t GRAPHIC_CONTROL_BYTES = 4;

bool sameColour(const Colour& a, const Colour& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// True when the `count` bytes in `bytes` could start a GIF's signature.
bool startsLikeSignature(const std::array<std::uint8_t, GIF_SIGNATURE_BYTES>& bytes,
                         std::size_t count) {
  // A count of 0 matches, so an empty input is reported as cut short and not as something other
  // than a GIF.
  return std::equal(bytes.begin(), bytes.begin() + count, GIF87_SIGNATURE.begin()) ||
         std::equal(bytes.begin(), bytes.begin() + count, GIF89_SIGNATURE.begin());
}

// `table` as a ColourMap, black past its entries; its entry count.
std::uint16_t copyTable(const ColorMapObject& table, ColourMap& colours) {
  // The whole map is cleared first, so entries of an earlier, longer table cannot show through
  // past this one's count.
  colours = ColourMap{};
  const int count = std::clamp(table.ColorCount, 0, static_cast<int>(COLOUR_MAP_ENTRIES));
  for (int c = 0; c < count; ++c) {
    const GifColorType& entry = table.Colors[c];
    // Colour takes blue first while giflib's entry has red first, so the fields are named one by
    // one.
    colours[c] = Colour{entry.Blue, entry.Green, entry.Red};
  }
  return static_cast<std::uint16_t>(count);
}

// giflib's reason, to follow a colon: its own sentence with a small first
// letter.
std::string reasonOf(int gifError) {
  if (gifError == D_GIF_ERR_READ_FAILED)
    // What giflib says of an LZW code size it cannot take, when no read failed.
    return "its image data cannot be followed";
  const char* text = GifErrorString(gifError);
  // GifErrorString gives null for a code it does not know; the number is then shown instead.
  std::string reason = text ? text : "unknown giflib error " + std::to_string(gifError);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// The part of the screen's `area` that lies in `kept`, as half-open ranges;
// when it holds no pixel, no rows either.
struct Span2d {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};
Span2d clip(const GifWindow& area, const GifWindow& kept) {
  Span2d s;
  // The sums are made in 32 bits, as a 16-bit position plus a 16-bit size can pass 65535. Columns
  // 10 to 29 against a window of columns 0 to 15 give left 10 and right 16.
  s.left = std::max<std::uint32_t>(area.firstColumn, kept.firstColumn);
  s.right = std::min<std::uint32_t>(std::uint32_t{area.firstColumn} + area.columns,
                                    std::uint32_t{kept.firstColumn} + kept.columns);
  s.top = std::max<std::uint32_t>(area.firstRow, kept.firstRow);
  s.bottom = std::min<std::uint32_t>(std::uint32_t{area.firstRow} + area.rows,
                                     std::uint32_t{kept.firstRow} + kept.rows);
  // An area beside the window, or any area of a window with no columns (on
  // a screen of none), would otherwise keep its rows, each starting past the
  // kept pixels.
  if (s.right <= s.left || s.bottom <= s.top) return Span2d{};
  return s;
}

int readInput(GifFileType* gif, GifByteType* into, int length);

}  // namespace

bool startsWithGifSignature(std::span<const std::uint8_t> bytes) {
  // The size is tested first because std::equal is given no end for `bytes` and would read past a
  // shorter input.
  return bytes.size() >= GIF_SIGNATURE_BYTES &&
         (std::equal(GIF87_SIGNATURE.begin(), GIF87_SIGNATURE.end(), bytes.begin()) ||
          std::equal(GIF89_SIGNATURE.begin(), GIF89_SIGNATURE.end(), bytes.begin()));
}

std::optional<GifScreen> gifScreenOf(std::span<const std::uint8_t> firstBytes) {
  // The signature's 6 bytes, then the width and the height of 2 bytes each.
  constexpr std::size_t SCREEN_END = GIF_SIGNATURE_BYTES + 4;
  if (firstBytes.size() < SCREEN_END || !startsWithGifSignature(firstBytes)) return std::nullopt;
  // Both sizes are stored low byte first: 0x40 0x01 is 0x40 + 256 = 320.
  return GifScreen{static_cast<std::uint16_t>(firstBytes[6] | firstBytes[7] << 8),
                   static_cast<std::uint16_t>(firstBytes[8] | firstBytes[9] << 8)};
}

struct GifFrames::Reader {
  // Where a refusal happened, for its message.
  enum class Place { Header, BeforeFirstImage, Frame, AfterFrame };

  Reader(std::string fileName, PictureFile* pictureFile, std::span<const std::uint8_t> firstBytes)
      : name(std::move(fileName)), file(pictureFile), pending(firstBytes) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    int ignored = 0;
    if (gif) DGifCloseFile(gif, &ignored);
  }

  std::size_t supply(std::span<std::uint8_t> into);
  Result<void> start(const GifWindow& window);
  Result<bool> next();

  Result<bool> readToImage();
  Result<void> takeImageDescription();
  Result<void> decodeImage();
  void giveFrame();
  void dispose();
  void fill(const GifWindow& area, std::uint8_t index, const Colour& colour);
  Refusal refusal(int gifError, Place place) const;
  std::string where(Place place) const;

  std::string name;
  // Set only when the file is opened by name; otherwise `file` is the caller's, or null when all
  // the input is in memory.
  std::optional<PictureFile> ownedFile;
  PictureFile* file = nullptr;
  // A view and not a copy: the caller's bytes must stay alive until giflib has taken them.
  std::span<const std::uint8_t> pending;  // handed to giflib before the file
  std::array<std::uint8_t, GIF_SIGNATURE_BYTES> signature{};
  std::size_t delivered = 0;  // bytes handed to giflib
  bool inputEnded = false;
  int inputError = 0;

  GifFileType* gif = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  GifWindow keptPart;
  ColourMap first{};
  std::uint16_t firstCount = 0;
  GifColourTable firstTable = GifColourTable::Global;
  std::uint8_t backgroundIndex = 0;
  Colour backgroundColour;

  // The image whose descriptor has been read and whose data comes next, and
  // the graphic control block before it.
  bool imagePending = false;
  // Describes the image being decoded; its pixels stay unused, as the finished picture goes into
  // `frame`.
  GifFrame current;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

  // The kept part of the canvas: each pixel's index and the colour of the
  // table that drew it, and the same from before an image disposed of as
  // "previous".
  std::vector<std::uint8_t> indices;
  std::vector<Colour> colours;
  std::vector<std::uint8_t> savedIndices;
  std::vector<Colour> savedColours;
  // One full row of the image, also where the window keeps only part of it, since giflib decodes
  // whole rows here.
  std::vector<GifPixelType> row;

  GifFrame frame;
  std::size_t framesRead = 0;
  std::uint64_t rowsDecoded = 0;
  bool ended = false;
  // Once set, it is the answer to every later call of next.
  std::optional<Refusal> failure;
};

namespace {

int readInput(GifFileType* gif, GifByteType* into, int length) {
  if (length <= 0) return 0;
  // The user data is the `this` that start passes to DGifOpen.
  auto& reader = *static_cast<GifFrames::Reader*>(gif->UserData);
  return static_cast<int>(reader.supply(std::span(into, static_cast<std::size_t>(length))));
}

}  // namespace

// Serves the pending bytes first and the file after them. With 10 bytes pending and 13 asked for,
// 10 are copied and 3 are read from the file. A short count makes giflib fail, and the flags set
// here tell why.
std::size_t GifFrames::Reader::supply(std::span<std::uint8_t> into) {
  std::size_t done = std::min(into.size(), pending.size());
  std::copy_n(pending.begin(), done, into.begin());
  pending = pending.subspan(done);
  if (done < into.size() && file) done += file->read(into.subspan(done));
  // Notes the first six bytes as they pass, also when they arrive in several pieces, so that
  // refusal can tell a broken GIF from another kind of file.
  for (std::size_t k = 0; k < done && delivered + k < signature.size(); ++k)
    signature[delivered + k] = into[k];
  delivered += done;
  // giflib reports a read error and an early end alike, so the difference is recorded here.
  // Without a file, running out of pending bytes is the end.
  if (done < into.size()) {
    if (file && file->readError() != 0)
      inputError = file->readError();
    else
      inputEnded = true;
  }
  return done;
}

std::string GifFrames::Reader::where(Place place) const {
  switch (place) {
    case Place::Header:
      return "in its header";
    case Place::BeforeFirstImage:
      return "before its first image";
    case Place::Frame:
      // framesRead counts finished frames, so a failure in the third image, with 2 finished, is
      // named frame 3.
      return "in frame " + std::to_string(framesRead + 1);
    case Place::AfterFrame:
      break;
  }
  return "after frame " + std::to_string(framesRead);
}

Refusal GifFrames::Reader::refusal(int gifError, Place place) const {
  if (!startsLikeSignature(signature, std::min(delivered, signature.size())))
    return {RefusalKind::NotAPicture, name + " is not a GIF"};
  if (inputError != 0)
    return {RefusalKind::ReadError, "could not read " + name + ": " + std::strerror(inputError)};
  if (inputEnded)
    return {RefusalKind::TooShort, name + " is cut short: it ends " + where(place) +
                                       (place == Place::AfterFrame ? ", before its trailer" : "")};
  if (gifError == D_GIF_ERR_NOT_ENOUGH_MEM)
    throw OutOfMemory("there is not enough memory to read " + name);
  return {RefusalKind::Damaged,
          name + " is a damaged GIF, " + where(place) + ": " + reasonOf(gifError)};
}

Result<void> GifFrames::Reader::start(const GifWindow& window) {
  int gifError = D_GIF_SUCCEEDED;
  // DGifOpen calls readInput at once for the signature and the screen's description, so the input
  // fields must be set before this.
  gif = DGifOpen(this, readInput, &gifError);
  if (!gif) return refusal(gifError, Place::Header);
  // giflib takes any "GIF" with three more bytes after it.
  if (!startsWithGifSignature(signature)) return refusal(D_GIF_ERR_NOT_GIF_FILE, Place::Header);
  width = static_cast<std::uint16_t>(gif->SWidth);
  height = static_cast<std::uint16_t>(gif->SHeight);
  keptPart.firstColumn = window.firstColumn;
  keptPart.firstRow = window.firstRow;
  // Cuts the window to the screen: 50 columns from column 300 of a 320-column screen leave 20, and
  // a window starting at column 400 leaves 0.
  keptPart.columns =
      static_cast<std::uint16_t>(std::clamp<int>(width - window.firstColumn, 0, window.columns));
  keptPart.rows =
      static_cast<std::uint16_t>(std::clamp<int>(height - window.firstRow, 0, window.rows));

  Result<bool> found = readToImage();
  if (!found) return found.takeRefusal();
  if (!*found)
    return Refusal{RefusalKind::Unreadable, name + " cannot be read: its GIF holds no image"};
  // Copied out because `current` is overwritten by the next image, while every frame is compared
  // with this first table.
  first = current.colours;
  firstCount = current.colourCount;
  firstTable = current.table;

  backgroundIndex = static_cast<std::uint8_t>(gif->SBackGroundColor);
  // The background index refers to the global table when there is one, else to the first image's.
  // An index past the table's entries gives black.
  ColourMap backgroundTable = first;
  if (gif->SColorMap) copyTable(*gif->SColorMap, backgroundTable);
  backgroundColour = backgroundTable[backgroundIndex];
  const std::size_t area = static_cast<std::size_t>(keptPart.columns) * keptPart.rows;
  // The canvas begins as background, which stays visible wherever the first image does not draw.
  indices.assign(area, backgroundIndex);
  colours.assign(area, backgroundColour);
  return {};
}

// Reads records up to the next image's descriptor, taking in the graphic
// control blocks on the way. Returns true at an image, false at the trailer.
Result<bool> GifFrames::Reader::readToImage() {
  const Place place = framesRead == 0 ? Place::BeforeFirstImage : Place::AfterFrame;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return refusal(gif->Error, place);
    if (record == TERMINATE_RECORD_TYPE) return false;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      Result<void> taken = takeImageDescription();
      if (!taken) return taken.takeRefusal();
      return true;
    }
    // giflib gives each block with its length in block[0] and its data from block + 1. A later
    // graphic control block before the same image replaces the values of an earlier one.
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return refusal(gif->Error, place);
    // Of a graphic control block of another length than its 4 bytes nothing
    // can be trusted; it is passed over, as viewers do.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == GRAPHIC_CONTROL_BYTES)
      DGifExtensionToGCB(GRAPHIC_CONTROL_BYTES, block + 1, &control);
    // The remaining blocks must be read up to the null that marks their end, or the next record
    // type would be taken from the middle of this extension.
    while (block)
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return refusal(gif->Error, place);
  }
}

Result<void> GifFrames::Reader::takeImageDescription() {
  if (DGifGetImageDesc(gif) != GIF_OK) return refusal(gif->Error, Place::Frame);
  // giflib keeps a record of every image described, with a copy of its
  // colour table, which would grow with the file; only the one being
  // decoded is needed, and giflib's own fields hold it.
  GifFreeSavedImages(gif);
  // giflib uses this count as the place of its next record, so it has to return to zero together
  // with the freed list.
  gif->ImageCount = 0;

  const GifImageDesc& description = gif->Image;
  current.image = GifWindow{static_cast<std::uint16_t>(description.Left),
                            static_cast<std::uint16_t>(description.Top),
                            static_cast<std::uint16_t>(description.Width),
                            static_cast<std::uint16_t>(description.Height)};
  current.interlaced = description.Interlace;
  // Without a graphic control block, `control` holds its reset values and the delay is 0.
  current.delay = static_cast<std::uint16_t>(control.DelayTime);
  // An image's own table takes precedence over the global one. With neither there are no colours
  // to draw with, and the GIF is refused.
  if (description.ColorMap) {
    current.table = GifColourTable::Local;
    current.colourCount = copyTable(*description.ColorMap, current.colours);
  } else if (gif->SColorMap) {
    current.table = GifColourTable::Global;
    current.colourCount = copyTable(*gif->SColorMap, current.colours);
  } else {
    return Refusal{
        RefusalKind::Unreadable,
        name + " cannot be read: frame " + std::to_string(framesRead + 1) + " has no colour table"};
  }
  // Set last, so that only an image with a complete description and a colour table is taken for
  // decoding.
  imagePending = true;
  return {};
}

Result<void> GifFrames::Reader::decodeImage() {
  const GifWindow& area = current.image;
  if (control.DisposalMode == DISPOSE_PREVIOUS) {
    savedIndices = indices;
    savedColours = colours;
  }
  // The image data left after the rows needed, passed over undecoded.
  auto skipRest = [&]() -> Result<void> {
    GifByteType* block = nullptr;
    do
      if (DGifGetCodeNext(gif, &block) != GIF_OK) return refusal(gif->Error, Place::Frame);
    while (block);
    return {};
  };
  // No pixels: the image data is only passed over.
  if (area.columns == 0 || area.rows == 0) return skipRest();

  row.resize(area.columns);
  const Span2d drawn = clip(area, keptPart);
  const int transparent = control.TransparentColor;
  auto drawRow = [&](std::uint32_t r) {
    const std::uint32_t y = area.firstRow + r;
    if (y < drawn.top || y >= drawn.bottom) return;
    std::size_t at = (y - keptPart.firstRow) * std::size_t{keptPart.columns} +
                     (drawn.left - keptPart.firstColumn);
    for (std::uint32_t x = drawn.left; x < drawn.right; ++x, ++at) {
      const GifPixelType value = row[x - area.firstColumn];
      if (value == transparent) continue;
      indices[at] = value;
      colours[at] = current.colours[value];
    }
  };
  auto decodeRow = [&](std::uint32_t r) -> Result<void> {
    if (DGifGetLine(gif, row.data(), area.columns) != GIF_OK)
      return refusal(gif->Error, Place::Frame);
    ++rowsDecoded;
    drawRow(r);
    return {};
  };
  // The image's rows that reach the kept window, [top, bottom); rows come
  // in order (pass by pass when interlaced), so every row before the last of
  // them is decoded and every row after it passed over: time follows what
  // is kept, as memory does.
  const std::uint32_t top = drawn.bottom > drawn.top ? drawn.top - area.firstRow : 0;
  const std::uint32_t bottom = drawn.bottom > drawn.top ? drawn.bottom - area.firstRow : 0;
  const std::uint64_t decodedBefore = rowsDecoded;
  if (current.interlaced) {
    // The last pass with a row in the window, and that row.
    std::optional<std::size_t> lastPass;
    std::uint32_t lastRow = 0;
    for (std::size_t pass = 0; pass < PASS_FIRST_ROW.size(); ++pass) {
      const std::uint32_t firstRow = PASS_FIRST_ROW[pass], step = PASS_ROW_STEP[pass];
      if (bottom == 0 || bottom <= firstRow) continue;
      const std::uint32_t last = firstRow + (bottom - 1 - firstRow) / step * step;
      if (last < top) continue;
      lastPass = pass;
      lastRow = last;
    }
    for (std::size_t pass = 0; lastPass && pass <= *lastPass; ++pass)
      for (std::uint32_t r = PASS_FIRST_ROW[pass]; r < area.rows; r += PASS_ROW_STEP[pass]) {
        if (Result<void> done = decodeRow(r); !done) return done;
        if (pass == *lastPass && r == lastRow) break;
      }
  } else {
    for (std::uint32_t r = 0; r < bottom; ++r)
      if (Result<void> done = decodeRow(r); !done) return done;
  }
  // giflib itself passes over what follows the image's last pixel.
  if (rowsDecoded - decodedBefore == area.rows) return {};
  return skipRest();
}

// Hands out the canvas as indices when the first table gives every pixel its right colour, else as
// red, green and blue bytes. One differing pixel turns the whole frame to colours. An empty canvas
// counts as agreeing.
void GifFrames::Reader::giveFrame() {
  const std::size_t count = indices.size();
  bool agrees = true;
  for (std::size_t k = 0; k < count && agrees; ++k)
    agrees = sameColour(first[indices[k]], colours[k]);
  frame.form = agrees ? GifFrameForm::Indices : GifFrameForm::Colours;
  if (agrees) {
    frame.pixels.assign(indices.begin(), indices.end());
  } else {
    // Three bytes for each pixel: pixel 2 fills bytes 6, 7 and 8.
    frame.pixels.resize(3 * count);
    for (std::size_t k = 0; k < count; ++k) {
      frame.pixels[3 * k] = colours[k].red;
      frame.pixels[3 * k + 1] = colours[k].green;
      frame.pixels[3 * k + 2] = colours[k].blue;
    }
  }
  // These describe the single image just drawn, while the pixels are those of the whole kept
  // canvas.
  frame.image = current.image;
  frame.interlaced = current.interlaced;
  frame.table = current.table;
  frame.colours = current.colours;
  frame.colourCount = current.colourCount;
  frame.delay = current.delay;
}

// Writes indices and colours together, since giveFrame compares the two pixel by pixel.
void GifFrames::Reader::fill(const GifWindow& area, std::uint8_t index, const Colour& colour) {
  const Span2d s = clip(area, keptPart);
  for (std::uint32_t y = s.top; y < s.bottom; ++y) {
    const std::size_t at =
        (y - keptPart.firstRow) * std::size_t{keptPart.columns} + (s.left - keptPart.firstColumn);
    std::fill_n(indices.begin() + static_cast<std::ptrdiff_t>(at), s.right - s.left, index);
    std::fill_n(colours.begin() + static_cast<std::ptrdiff_t>(at), s.right - s.left, colour);
  }
}

// Prepares the canvas for the next image, so its effect is first seen in the following frame.
void GifFrames::Reader::dispose() {
  switch (control.DisposalMode) {
    case DISPOSE_BACKGROUND:
      fill(current.image, backgroundIndex, backgroundColour);
      break;
    case DISPOSE_PREVIOUS:
      // Swapping avoids a copy; the drawn canvas left in the saved buffers is overwritten before
      // they are used again.
      indices.swap(savedIndices);
      colours.swap(savedColours);
      break;
    default:  // unspecified, "leave" and the undefined methods keep the canvas
      break;
  }
}

Result<bool> GifFrames::Reader::next() {
  if (failure) return *failure;
  if (ended) return false;
  try {
    if (!imagePending) {
      Result<bool> found = readToImage();
      if (!found) {
        failure = found.takeRefusal();
        return *failure;
      }
      if (!*found) {
        ended = true;
        return false;
      }
    }
    if (Result<void> decoded = decodeImage(); !decoded) {
      failure = decoded.takeRefusal();
      return *failure;
    }
    giveFrame();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("there is not enough memory to read " + name);
  }
  dispose();
  ++framesRead;
  imagePending = false;
  control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  return true;
}

namespace {

Done started(GifFrames::Reader& reader, const GifWindow& window) {
  try {
    return reader.start(window);
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("there is not enough memory to read " + reader.name);
  }
}

}  // namespace

GifFrames::GifFrames(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}
// Defaulted after Reader's definition because destroying a unique_ptr's object needs the complete
// type.
GifFrames::GifFrames(GifFrames&&) noexcept = default;
GifFrames& GifFrames::operator=(GifFrames&&) noexcept = default;
GifFrames::~GifFrames() = default;

Result<GifFrames> GifFrames::open(const std::string& name, const GifWindow& window) {
  Result<PictureFile> file = PictureFile::open(name);
  if (!file) return file.takeRefusal();
  auto reader = std::make_unique<Reader>(name, nullptr, std::span<const std::uint8_t>());
  reader->ownedFile = std::move(file).value();
  // The pointer is taken after the file has moved into the Reader, whose own address no longer
  // changes.
  reader->file = &*reader->ownedFile;
  if (Done done = started(*reader, window); !done) return done.takeRefusal();
  return GifFrames(std::move(reader));
}

Result<GifFrames> GifFrames::open(PictureFile& file, const std::string& name,
                                  std::span<const std::uint8_t> firstBytes,
                                  const GifWindow& window) {
  // `firstBytes` are those already taken from `file`, whose next read must continue right after
  // them. The file has to outlive the GifFrames, which keeps a pointer to it.
  auto reader = std::make_unique<Reader>(name, &file, firstBytes);
  if (Done done = started(*reader, window); !done) return done.takeRefusal();
  return GifFrames(std::move(reader));
}

Result<GifFrames> GifFrames::fromBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                       const GifWindow& window) {
  auto reader = std::make_unique<Reader>(name, nullptr, bytes);
  if (Done done = started(*reader, window); !done) return done.takeRefusal();
  return GifFrames(std::move(reader));
}

// This and the functions below use reader_ unchecked, so they must not be called on a GifFrames
// that has been moved from.
std::uint16_t GifFrames::screenWidth() const { return reader_->width; }
std::uint16_t GifFrames::screenHeight() const { return reader_->height; }
const GifWindow& GifFrames::kept() const { return reader_->keptPart; }
const ColourMap& GifFrames::firstColours() const { return reader_->first; }
std::uint16_t GifFrames::firstColourCount() const { return reader_->firstCount; }
GifColourTable GifFrames::firstTable() const { return reader_->firstTable; }
Result<bool> GifFrames::next() { return reader_->next(); }
// The reference is to one frame that each successful next overwrites; copy what must last longer.
// Before the first next it holds no picture.
const GifFrame& GifFrames::frame() const { return reader_->frame; }
std::size_t GifFrames::framesRead() const { return reader_->framesRead; }

std::uint64_t GifFrames::rowsDecoded() const { return reader_->rowsDecoded; }
