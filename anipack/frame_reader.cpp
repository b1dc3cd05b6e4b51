#include "anipack/frame_reader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr PixelWindow SMALL_CUT{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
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

// What reading a colour map came to, before it is worded.
struct ColourRead {
  bool complete = true;
  std::optional<std::string> readFailure;
};

std::string readFailure(const std::string& name, const PictureFile& file) {
  return "could not read " + name + ": " + std::strerror(file.readError());
}

void decodeCut(FramePicture& picture, FrameMode mode) {
  picture.decoded.emplace();
  picture.decoding = readPicture(
      picture.opened, {PixelForm::IndexOrRgb, mode == FrameMode::Small ? SMALL_CUT : LARGE_CUT},
      *picture.decoded);
  if (picture.decoding && picture.decoding->problem == PictureProblem::OutOfMemory)
    throw std::bad_alloc();
  if (picture.decoded->header.hasColourMap) picture.colours = picture.decoded->colours;
}

ColourRead readColours(FramePicture& picture, FrameMode mode) {
  ColourRead read;
  if (picture.coloursRead) return read;
  picture.coloursRead = true;
  switch (picture.layout) {
    case FrameLayout::FileOffsets:
      if (std::optional<PictureRefusal> refused =
              readColourMapOnly(picture.opened, picture.colours)) {
        if (refused->problem == PictureProblem::ReadError) read.readFailure = refused->message;
        read.complete = false;
      }
      break;
    case FrameLayout::Decoded:
      decodeCut(picture, mode);
      if (picture.decoding && picture.decoding->problem == PictureProblem::ReadError)
        read.readFailure = picture.decoding->message;
      break;
    case FrameLayout::PlainLayout: {
      // The plain layout: 256 entries of blue, green, red right after the
      // 18 header bytes, where a refused header leaves the file.
      PictureFile& file = *picture.file;
      std::array<std::uint8_t, COLOUR_MAP_BYTES> bytes{};
      const std::size_t got =
          file.position() == COLOUR_MAP_OFFSET ? file.read(bytes) : std::size_t{0};
      for (std::size_t c = 0; c < got / 3; ++c)
        picture.colours[c] = Colour{bytes[3 * c], bytes[3 * c + 1], bytes[3 * c + 2]};
      if (file.readError() != 0) read.readFailure = readFailure(picture.name, file);
      read.complete = got == bytes.size();
      break;
    }
    case FrameLayout::Unusable:
      break;
  }
  return read;
}

// Reads the pixel bytes of `mode` from `file`, whose pixels start at
// `pixelsAt`, into `stored` in block order. Returns how many were read; they
// are all there unless the file ended first.
std::size_t readAtOffsets(PictureFile& file, std::uint64_t pixelsAt, FrameMode mode,
                          std::span<std::uint8_t, FRAME_BYTES> stored) {
  const std::uint64_t position = file.position();
  if (pixelsAt < position) return 0;  // the reader never goes back
  if (!file.skip(pixelsAt - position)) return 0;
  if (mode == FrameMode::Small) return file.read(stored);
  constexpr std::uint64_t CROP_START = CROP_FIRST_ROW * LARGE_PICTURE_WIDTH + CROP_FIRST_COLUMN;
  constexpr std::uint64_t ROW_GAP = LARGE_PICTURE_WIDTH - FRAME_WIDTH;
  if (!file.skip(CROP_START)) return 0;
  std::size_t count = 0;
  for (std::size_t row = 0; row < FRAME_HEIGHT; ++row) {
    if (row > 0 && !file.skip(ROW_GAP)) break;
    const std::size_t got = file.read(stored.subspan(row * FRAME_WIDTH, FRAME_WIDTH));
    count += got;
    if (got < FRAME_WIDTH) break;
  }
  return count;
}

// The first `count` bytes of `stored` at their places: in block order, or
// mirrored within each row for a picture stored from the right.
CutPixels placeStored(std::span<const std::uint8_t, FRAME_BYTES> stored, std::size_t count,
                      bool mirrored) {
  CutPixels cut(PixelLayout::Index);
  if (!mirrored) {
    std::memcpy(cut.values.data(), stored.data(), count);
    std::memset(cut.present.data(), 1, count);
    return cut;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t row = k / FRAME_WIDTH;
    const std::size_t column = k % FRAME_WIDTH;
    const std::size_t at = row * FRAME_WIDTH + FRAME_WIDTH - 1 - column;
    cut.values[at] = stored[k];
    cut.present[at] = 1;
  }
  return cut;
}

// The decoded pixels of the cut at their places.
CutPixels placeDecoded(const Picture& picture) {
  CutPixels cut(picture.layout == PixelLayout::Rgb ? PixelLayout::Rgb : PixelLayout::Index);
  const std::size_t bytes = bytesPerPixel(cut.layout);
  for (std::size_t k = 0; k < picture.decodedPixels; ++k) {
    const std::size_t row = k / picture.columns;
    const std::size_t column = k % picture.columns;
    const std::size_t at = row * FRAME_WIDTH + column;
    std::memcpy(cut.values.data() + at * bytes, picture.pixels.data() + k * bytes, bytes);
    cut.present[at] = 1;
  }
  return cut;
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

// Puts `cut` into `frame` as the animation's values: index for index when
// `colours` (the picture's colour map; nullptr when unknown) agrees with the
// template's for every index used, else by nearest colour. Returns why it was
// packed by colour, to follow the picture's name; nullopt when it was not.
std::optional<std::string> packCut(const CutPixels& cut, const ColourMap* colours, FrameRun& run,
                                   FrameBlock& frame) {
  if (cut.layout == PixelLayout::Rgb) {
    for (std::size_t at = 0; at < FRAME_BYTES; ++at)
      if (cut.present[at]) {
        const std::uint8_t* rgb = cut.values.data() + 3 * at;
        frame[at] = run.nearest.indexOf(Colour{rgb[2], rgb[1], rgb[0]});
      }
    return std::string("has no colour map");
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
  return "has a colour map of its own (its entry " + std::to_string(*differing) +
         " differs from the template's)";
}

// Warnings about what a later frame's header does not fit; `lacksPixels`:
// the cut reaches past the picture.
void headerWarnings(const FramePicture& picture, const FrameRun& run, bool lacksPixels,
                    std::vector<FrameWarning>& warnings) {
  const std::string& name = picture.name;
  if (picture.layout == FrameLayout::PlainLayout) {
    std::string text = picture.headerRefusal->message;
    // The fields of a header cut short say nothing, not even where pixels are.
    if (picture.headerRefusal->problem != PictureProblem::TooShort)
      text += "; its pixels are read from byte " + std::to_string(PIXEL_DATA_OFFSET);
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

std::optional<FramePicture> openFramePicture(const std::string& name, std::string& error) {
  std::optional<PictureFile> file = PictureFile::open(name);
  if (!file) {
    error = "could not open " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  FramePicture picture;
  picture.name = name;
  picture.file = std::make_unique<PictureFile>(std::move(*file));
  std::optional<PictureRefusal> refused = openPicture(*picture.file, name, picture.opened);
  if (!refused) {
    picture.layout = isPlainPalettePicture(picture.opened.header) ? FrameLayout::FileOffsets
                                                                  : FrameLayout::Decoded;
    return picture;
  }
  if (refused->problem == PictureProblem::OutOfMemory) throw std::bad_alloc();
  // A TGA header that cannot be followed is read as the plain layout; a PNG
  // has no such layout to fall back on, and a picture of another format
  // read at those offsets would give noise.
  const bool png = picture.opened.header.format == PictureFormat::Png;
  const bool otherFormat = isOtherPictureFormat(refused->otherFormat);
  picture.layout = refused->problem == PictureProblem::ReadError || png || otherFormat
                       ? FrameLayout::Unusable
                       : FrameLayout::PlainLayout;
  picture.headerRefusal = std::move(refused);
  return picture;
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
    choice.warning = why + "; its length is unknown, so the frames are read as 160 x 100";
  } else if (*length > SMALL_PICTURE_LIMIT) {
    choice.mode = FrameMode::Large;
    choice.warning = why + "; it is longer than " + std::to_string(SMALL_PICTURE_LIMIT) +
                     " bytes, so the frames are cut from 320-wide pictures";
  } else {
    choice.warning = why + "; it is no longer than " + std::to_string(SMALL_PICTURE_LIMIT) +
                     " bytes, so the frames are read as 160 x 100";
  }
  return choice;
}

FrameRead readFrameColours(FramePicture& picture, FrameMode mode) {
  FrameRead result;
  const ColourRead read = readColours(picture, mode);
  result.readFailure = read.readFailure;
  if (!read.readFailure && !read.complete)
    result.warnings.push_back(
        {WarningKind::ShortFrame,
         picture.name + " ends inside its colour map; the colours it lacks are black"});
  return result;
}

FrameRead readFrame(FramePicture& picture, FrameRun& run, FrameRole role, FrameBlock& frame) {
  FrameRead result;
  const std::string& name = picture.name;
  if (picture.layout == FrameLayout::Unusable) {
    if (picture.headerRefusal->problem == PictureProblem::ReadError)
      result.readFailure = picture.headerRefusal->message;
    else
      result.warnings.push_back(
          {WarningKind::UnreadableFrame,
           picture.headerRefusal->message + "; the frame repeats the one before"});
    return result;
  }
  const ColourRead colours = readColours(picture, run.mode);
  if (colours.readFailure) {
    result.readFailure = colours.readFailure;
    return result;
  }

  if (picture.layout == FrameLayout::Decoded) {
    const Picture& decoded = *picture.decoded;
    const std::optional<PictureRefusal>& trouble = picture.decoding;
    if (trouble && trouble->problem == PictureProblem::ReadError) {
      result.readFailure = trouble->message;
      return result;
    }
    if (role == FrameRole::Later)
      headerWarnings(picture, run, decoded.columns < FRAME_WIDTH || decoded.rows < FRAME_HEIGHT,
                     result.warnings);
    const CutPixels cut = placeDecoded(decoded);
    if (std::optional<std::string> why =
            packCut(cut, decoded.header.hasColourMap ? &picture.colours : nullptr, run, frame))
      result.warnings.push_back(
          {WarningKind::PackedByColour,
           name + " is " + pictureKind(decoded.header) + " that " + *why + BY_COLOUR});
    if (trouble)
      result.warnings.push_back({trouble->problem == PictureProblem::TooShort
                                     ? WarningKind::ShortFrame
                                     : WarningKind::DamagedFrame,
                                 trouble->message + lackingPixels(role)});
    return result;
  }

  if (role == FrameRole::Later) headerWarnings(picture, run, false, result.warnings);
  const bool offsets = picture.layout == FrameLayout::FileOffsets;
  const std::uint64_t pixelsAt =
      offsets ? pixelDataOffset(picture.opened.header.tga) : PIXEL_DATA_OFFSET;
  FrameBlock stored{};
  const std::size_t count = readAtOffsets(*picture.file, pixelsAt, run.mode, stored);
  if (picture.file->readError() != 0) {
    result.readFailure = readFailure(name, *picture.file);
    return result;
  }
  const bool mirrored = offsets && picture.opened.header.columnsRightToLeft;
  const CutPixels cut = placeStored(stored, count, mirrored);
  // Pixels read at the plain layout's offsets have no colour map to go by.
  if (std::optional<std::string> why =
          packCut(cut, offsets ? &picture.colours : nullptr, run, frame))
    result.warnings.push_back({WarningKind::PackedByColour, name + " " + *why + BY_COLOUR});
  if (count < FRAME_BYTES)
    result.warnings.push_back({WarningKind::ShortFrame,
                               name + " ends before its frame is complete" + lackingPixels(role)});
  return result;
}
