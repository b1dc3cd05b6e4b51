#include "anipack/frame_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr PixelWindow SMALL_CUT{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
constexpr std::uint16_t SMALL_ROW_PIXELS = FRAME_WIDTH;
constexpr PixelWindow LARGE_CUT{CROP_FIRST_COLUMN, CROP_FIRST_ROW, FRAME_WIDTH, FRAME_HEIGHT};
constexpr const char* BY_COLOUR =
    "; its pixels are packed as the nearest of the animation's colours";

bool isSmallSize(PictureSize size) {
  return size.width == FRAME_WIDTH && size.height == FRAME_HEIGHT;
}

bool isLargeSize(PictureSize size) {
  return size.width == LARGE_PICTURE_WIDTH && size.height >= LARGE_PICTURE_HEIGHT;
}

std::string sizeOf(PictureSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

std::string lackingPixels(FrameRole role) {
  return role == FrameRole::Template ? "; the pixels it lacks are 0"
                                     : "; the pixels it lacks repeat the frame before";
}

// The pixels a picture gives its frame, at their places in the block, before
// they become the animation's values.
struct CutPixels {
  PixelLayout layout = PixelLayout::Index;  // Index or Rgb
  std::vector<std::uint8_t> values;         // FRAME_BYTES pixels of one or three bytes
  std::vector<std::uint8_t> present;        // 1 at the places the picture gives

  explicit CutPixels(PixelLayout pixelLayout)
      : layout(pixelLayout),
        values(FRAME_BYTES * bytesPerPixel(pixelLayout)),
        present(FRAME_BYTES, 0) {}
};

// The pixels the picture gave, at their places: in stored order, the first
// decodedPixels of them, each row from the end the file stores first. Each
// row's pixels keep their columns, so a row is one copy: of its whole width,
// or for the row the decoding stopped in, of the columns it reached.
CutPixels placePixels(const Picture& picture) {
  CutPixels cut(picture.layout == PixelLayout::Rgb ? PixelLayout::Rgb : PixelLayout::Index);
  const std::size_t bytes = bytesPerPixel(cut.layout);
  const std::size_t columns = picture.columns;
  const bool mirrored = picture.header.columnsRightToLeft;
  std::size_t row = 0;
  for (std::size_t placed = 0; columns > 0 && placed < picture.decodedPixels;
       placed += columns, ++row) {
    const std::size_t taken = std::min(columns, picture.decodedPixels - placed);
    const std::size_t column = mirrored ? columns - taken : 0;
    std::memcpy(cut.values.data() + (row * FRAME_WIDTH + column) * bytes,
                picture.pixels.data() + (row * columns + column) * bytes, taken * bytes);
    std::memset(cut.present.data() + row * FRAME_WIDTH + column, 1, taken);
  }
  return cut;
}

bool failedToRead(const Done& read) {
  return !read && read.refusal().kind == RefusalKind::ReadError;
}

// Puts the cut's pixels at the places the picture gives; the others keep
// what the frame before left there. A whole cut, the usual case, is one copy.
void keepPresent(const CutPixels& cut, FrameBlock& frame) {
  if (std::memchr(cut.present.data(), 0, FRAME_BYTES) == nullptr) {
    std::memcpy(frame.data(), cut.values.data(), FRAME_BYTES);
    return;
  }
  for (std::size_t at = 0; at < FRAME_BYTES; ++at)
    if (cut.present[at] != 0) frame[at] = cut.values[at];
}

// Why a frame was packed by colour: the words that follow the picture's
// name in its warning.
struct ByColour {
  std::string why;
};

// Puts `cut` into `frame` as the animation's values: index for index when
// `colours` (the picture's colour map; nullptr when unknown) agrees with the
// template's for every index used, else by nearest colour. Returns why it was
// packed by colour; nullopt when it was not.
std::optional<ByColour> packCut(const CutPixels& cut, const ColourMap* colours, FrameRun& run,
                                FrameBlock& frame) {
  if (cut.layout == PixelLayout::Rgb) {
    // The table of nearest colours is large: its places are fetched some
    // pixels ahead, so that the waits for memory overlap.
    constexpr std::size_t AHEAD = 16;
    const auto colourAt = [&](std::size_t at) {
      const std::uint8_t* rgb = cut.values.data() + 3 * at;
      return Colour{rgb[2], rgb[1], rgb[0]};
    };
    for (std::size_t at = 0; at < FRAME_BYTES; ++at) {
      if (at + AHEAD < FRAME_BYTES) run.nearest.prefetch(colourAt(at + AHEAD));
      if (cut.present[at]) frame[at] = run.nearest.indexOf(colourAt(at));
    }
    return ByColour{"has no colour map"};
  }
  // A frame with the template's whole colour map keeps its indices; only
  // another map needs the indices the frame uses.
  if (colours == nullptr || sameColourMap(*colours, run.templateColours)) {
    keepPresent(cut, frame);
    return std::nullopt;
  }
  // The indices the frame uses, each once.
  std::array<std::uint8_t, COLOUR_MAP_ENTRIES> isUsed{};
  for (std::size_t at = 0; at < FRAME_BYTES; ++at)
    if (cut.present[at] != 0) isUsed[cut.values[at]] = 1;
  std::vector<std::uint8_t> used;
  used.reserve(COLOUR_MAP_ENTRIES);
  for (std::size_t index = 0; index < COLOUR_MAP_ENTRIES; ++index)
    if (isUsed[index] != 0) used.push_back(static_cast<std::uint8_t>(index));
  const std::optional<std::uint8_t> differing =
      firstDisagreement(*colours, run.templateColours, used);
  if (!differing) {
    keepPresent(cut, frame);
    return std::nullopt;
  }
  std::array<std::uint8_t, COLOUR_MAP_ENTRIES> nearest{};
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c)
    nearest[c] = run.nearest.indexOf((*colours)[c]);
  for (std::size_t at = 0; at < FRAME_BYTES; ++at)
    if (cut.present[at]) frame[at] = nearest[cut.values[at]];
  return ByColour{"has a colour map of its own (its entry " + std::to_string(*differing) +
                  " differs from the template's)"};
}

// Warnings about what a later frame's header does not fit; `lacksPixels`:
// the cut reaches past the picture.
void headerWarnings(const FramePicture& picture, const FrameRun& run, bool lacksPixels,
                    std::vector<FrameWarning>& warnings) {
  const std::string& name = picture.name;
  if (picture.layout == FrameLayout::PlainLayout) {
    const Refusal& unfollowed = *picture.opened.unfollowedHeader;
    std::string text = unfollowed.message;
    // The fields of a header cut short say nothing, not even where pixels are.
    if (unfollowed.kind != RefusalKind::TooShort)
      text += "; its pixels are read from byte " + std::to_string(picture.opened.pixelsOffset);
    warnings.push_back({WarningKind::FrameHeader, text});
    return;
  }
  const PictureHeader& header = picture.opened.header;
  const PictureSize size{header.width, header.height};
  const std::string lacking = lacksPixels ? lackingPixels(FrameRole::Later) : "";
  if (run.mode == FrameMode::Small && !isSmallSize(size))
    warnings.push_back(
        {WarningKind::FrameSize,
         name + " is " + sizeOf(size) + ", not 160 x 100 as small frames are" + lacking});
  if (run.mode == FrameMode::Large && !isLargeSize(size))
    warnings.push_back(
        {WarningKind::FrameSize,
         name + " is " + sizeOf(size) +
             ", not 320 wide and at least 200 high; its middle is cut as if it were" + lacking});
  // The animation file records no row order, so a frame stored the other way
  // round plays upside down.
  if (run.templateRowsBottomUp && header.rowsBottomUp != *run.templateRowsBottomUp)
    warnings.push_back({WarningKind::RowOrder, name + " stores its " +
                                                   (header.rowsBottomUp ? "bottom" : "top") +
                                                   " row first and the template its " +
                                                   (*run.templateRowsBottomUp ? "bottom" : "top") +
                                                   " row first; its rows are packed as stored"});
}

}  // namespace

namespace {

// The picture in `file`, just opened as `name`, its header read.
FramePicture framePictureOf(const std::string& name, PictureFile file) {
  FramePicture picture;
  picture.name = name;
  picture.file = std::make_unique<PictureFile>(std::move(file));
  Done open;
  try {
    open = openPicture(*picture.file, name, picture.opened, PaletteReading::AtFileOffsets);
  } catch (const OutOfMemory&) {
    throw std::bad_alloc();  // in anipack's words, which name no file
  }
  if (open) {
    switch (picture.opened.source) {
      case PixelSource::FileOffsets:
        picture.layout = FrameLayout::FileOffsets;
        break;
      case PixelSource::Decoded:
        picture.layout = FrameLayout::Decoded;
        break;
      case PixelSource::PlainLayout:
        picture.layout = FrameLayout::PlainLayout;
        break;
    }
    return picture;
  }
  // The reader falls back on the plain layout only for a TGA: the other
  // kinds have no such layout, and a picture of a format not read at those
  // offsets would give noise.
  picture.layout = FrameLayout::Unusable;
  picture.refusal = open.takeRefusal();
  return picture;
}

}  // namespace

Result<FramePicture> openFramePicture(const std::string& name, FrameFiles files) {
  const bool regularOnly = files == FrameFiles::RegularOnly;
  // A FIFO made in a frame's place must not keep the run waiting.
  Result<PictureFile> file = PictureFile::open(
      name, regularOnly ? PictureFile::Opening::NotWaiting : PictureFile::Opening::Waiting);
  if (!file) return file.takeRefusal();
  if (regularOnly && !file->length())
    return Refusal{RefusalKind::Unreadable,
                   name + " is not a regular file; --shared-palette reads every frame twice"};
  return framePictureOf(name, std::move(file).value());
}

std::optional<Result<FramePicture>> openFramePictureAhead(const std::string& name) {
  // Not waiting changes nothing for a regular file, and a file that has
  // become a FIFO meanwhile is closed unread.
  Result<PictureFile> file = PictureFile::open(name, PictureFile::Opening::NotWaiting);
  if (!file) return Result<FramePicture>(file.takeRefusal());
  if (!file->length()) return std::nullopt;
  return Result<FramePicture>(framePictureOf(name, std::move(file).value()));
}

std::optional<PictureSize> framePictureSize(const FramePicture& picture) {
  if (picture.layout != FrameLayout::FileOffsets && picture.layout != FrameLayout::Decoded)
    return std::nullopt;
  return PictureSize{picture.opened.header.width, picture.opened.header.height};
}

ModeChoice chooseFrameMode(const std::string& name, std::optional<PictureSize> size,
                           std::optional<std::uint64_t> length) {
  if (size && isSmallSize(*size)) return {FrameMode::Small, std::nullopt};
  if (size && isLargeSize(*size)) return {FrameMode::Large, std::nullopt};

  // Many writers append a footer, so the length rule is only the last resort.
  ModeChoice choice;
  std::string why = size ? name + " is " + sizeOf(*size) +
                               ", neither 160 x 100 nor 320 wide and at least 200 high"
                         : name + " has no picture size the packer can use";
  if (!length) {
    choice.warning = Warning{why + "; its length is unknown, so the frames are read as 160 x 100"};
  } else if (*length > SMALL_PICTURE_LIMIT) {
    choice.mode = FrameMode::Large;
    choice.warning = Warning{why + "; it is longer than " + std::to_string(SMALL_PICTURE_LIMIT) +
                             " bytes, so the frames are cut from 320-wide pictures"};
  } else {
    choice.warning = Warning{why + "; it is no longer than " + std::to_string(SMALL_PICTURE_LIMIT) +
                             " bytes, so the frames are read as 160 x 100"};
  }
  return choice;
}

FrameCut readFrameCut(FramePicture& picture, FrameMode mode) {
  FrameCut cut;
  if (picture.layout == FrameLayout::Unusable) return cut;
  const bool small = mode == FrameMode::Small;
  const PixelRequest request{PixelForm::IndexOrRgb, small ? SMALL_CUT : LARGE_CUT,
                             small ? SMALL_ROW_PIXELS : LARGE_PICTURE_WIDTH};
  try {
    cut.read = readPicture(picture.opened, request, cut.picture);
  } catch (const OutOfMemory&) {
    throw std::bad_alloc();  // in anipack's words, which name no file
  }
  return cut;
}

FrameRead colourWarnings(const FramePicture& picture, const FrameCut& cut) {
  FrameRead result;
  switch (picture.layout) {
    case FrameLayout::Unusable:
      break;
    case FrameLayout::Decoded:
      if (failedToRead(cut.read))
        result.readFailure = Refusal{RefusalKind::ReadError, cut.read.refusal().message};
      break;
    case FrameLayout::FileOffsets:
    case FrameLayout::PlainLayout:
      if (cut.picture.coloursComplete) break;
      if (failedToRead(cut.read))
        result.readFailure = Refusal{RefusalKind::ReadError, cut.read.refusal().message};
      else
        result.warnings.push_back(
            {WarningKind::ShortFrame,
             picture.name + " ends inside its colour map; the colours it lacks are black"});
      break;
  }
  return result;
}

namespace {

// What packFrame and colourFrame share: the warnings of a frame, around
// `place`, which puts the pixels the picture gives into the caller's block
// and returns why the frame was packed by colour (nullopt when it was not).
template <typename Place>
FrameRead takeFrame(const FramePicture& picture, const FrameCut& cut, const FrameRun& run,
                    FrameRole role, Place place) {
  FrameRead result;
  const std::string& name = picture.name;
  if (picture.layout == FrameLayout::Unusable) {
    if (picture.refusal->kind == RefusalKind::ReadError)
      result.readFailure = Refusal{RefusalKind::ReadError, picture.refusal->message};
    else
      result.warnings.push_back({WarningKind::UnreadableFrame,
                                 picture.refusal->message + "; the frame repeats the one before"});
    return result;
  }
  if (failedToRead(cut.read)) {
    result.readFailure = Refusal{RefusalKind::ReadError, cut.read.refusal().message};
    return result;
  }
  const Picture& read = cut.picture;
  const bool decoded = picture.layout == FrameLayout::Decoded;
  if (role == FrameRole::Later)
    headerWarnings(picture, run,
                   decoded && (read.columns < FRAME_WIDTH || read.rows < FRAME_HEIGHT),
                   result.warnings);
  if (std::optional<ByColour> packed = place(read))
    result.warnings.push_back(
        {WarningKind::PackedByColour,
         (decoded ? name + " is " + pictureKind(read.header) + " that " : name + " ") +
             packed->why + BY_COLOUR});
  if (decoded) {
    if (!cut.read) {
      const Refusal& trouble = cut.read.refusal();
      result.warnings.push_back({trouble.kind == RefusalKind::TooShort ? WarningKind::ShortFrame
                                                                       : WarningKind::DamagedFrame,
                                 trouble.message + lackingPixels(role)});
    }
  } else if (read.decodedPixels < FRAME_BYTES) {
    result.warnings.push_back({WarningKind::ShortFrame,
                               name + " ends before its frame is complete" + lackingPixels(role)});
  }
  return result;
}

}  // namespace

FrameRead packFrameApart(const FramePicture& picture, const FrameCut& cut, FrameRun& run,
                         FrameRole role, PackedCut& packed) {
  packed = PackedCut{};
  return takeFrame(picture, cut, run, role, [&](const Picture& read) {
    // Pixels read at the plain layout's offsets have no colour map to go by.
    const ColourMap* colours =
        picture.layout != FrameLayout::PlainLayout && read.header.hasColourMap ? &read.colours
                                                                               : nullptr;
    CutPixels placed = placePixels(read);
    packed.placed = true;
    if (std::memchr(placed.present.data(), 0, FRAME_BYTES) != nullptr)
      packed.present = placed.present;
    return packCut(placed, colours, run, packed.values);
  });
}

void placePacked(const PackedCut& packed, FrameBlock& frame) {
  if (!packed.placed) return;
  if (packed.present.empty()) {
    frame = packed.values;
    return;
  }
  for (std::size_t at = 0; at < FRAME_BYTES; ++at)
    if (packed.present[at] != 0) frame[at] = packed.values[at];
}

FrameRead packFrame(const FramePicture& picture, const FrameCut& cut, FrameRun& run, FrameRole role,
                    FrameBlock& frame) {
  PackedCut packed;
  FrameRead read = packFrameApart(picture, cut, run, role, packed);
  placePacked(packed, frame);
  return read;
}

FrameRead colourFrameApart(const FramePicture& picture, const FrameCut& cut, const FrameRun& run,
                           FrameRole role, ColouredCut& coloured) {
  coloured.placed = false;
  coloured.present.clear();
  return takeFrame(picture, cut, run, role, [&](const Picture& read) -> std::optional<ByColour> {
    coloured.placed = true;
    coloured.colours.resize(FRAME_BYTES);
    std::span<Colour> colours(coloured.colours);
    // A whole cut, the usual case, has its pixels at their places already.
    if (read.columns == FRAME_WIDTH && read.decodedPixels == FRAME_BYTES) {
      const std::uint8_t* pixels = read.pixels.data();
      if (read.layout == PixelLayout::Rgb) {
        for (std::size_t at = 0; at < FRAME_BYTES; ++at)
          colours[at] = Colour{pixels[3 * at + 2], pixels[3 * at + 1], pixels[3 * at]};
      } else {
        for (std::size_t at = 0; at < FRAME_BYTES; ++at) colours[at] = read.colours[pixels[at]];
      }
      return std::nullopt;
    }
    CutPixels placed = placePixels(read);
    const std::uint8_t* values = placed.values.data();
    const std::uint8_t* present = placed.present.data();
    if (placed.layout == PixelLayout::Rgb) {
      for (std::size_t at = 0; at < FRAME_BYTES; ++at)
        if (present[at] != 0)
          colours[at] = Colour{values[3 * at + 2], values[3 * at + 1], values[3 * at]};
    } else {
      // At the plain layout's offsets, the colours read from byte 18.
      for (std::size_t at = 0; at < FRAME_BYTES; ++at)
        if (present[at] != 0) colours[at] = read.colours[values[at]];
    }
    if (std::memchr(present, 0, FRAME_BYTES) != nullptr)
      coloured.present = std::move(placed.present);
    return std::nullopt;
  });
}

void placeColoured(const ColouredCut& coloured, std::span<Colour> colours) {
  if (!coloured.placed) return;
  if (coloured.present.empty()) {
    std::copy(coloured.colours.begin(), coloured.colours.end(), colours.begin());
    return;
  }
  for (std::size_t at = 0; at < FRAME_BYTES; ++at)
    if (coloured.present[at] != 0) colours[at] = coloured.colours[at];
}

FrameRead colourFrame(const FramePicture& picture, const FrameCut& cut, const FrameRun& run,
                      FrameRole role, std::span<Colour> colours) {
  ColouredCut coloured;
  FrameRead read = colourFrameApart(picture, cut, run, role, coloured);
  placeColoured(coloured, colours);
  return read;
}

FrameRead readFrame(FramePicture& picture, FrameRun& run, FrameRole role, FrameBlock& frame) {
  const FrameCut cut = readFrameCut(picture, run.mode);
  return packFrame(picture, cut, run, role, frame);
}
