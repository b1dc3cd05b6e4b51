// Fuzzes anipack's frame reading on arbitrary file contents, from a regular
// file and from a pipe: the layout decided from the header, the frame mode,
// the template's colours and palette, and the frame block in both modes,
// read as the template and as a later frame. A picture read at offsets must
// leave exactly the file's bytes at the places the mode takes them from
// (mirrored when stored from the right), a decoded one its decoded pixels,
// and what the file lacks must keep what the block held. An animated GIF,
// the whole series as a template, must read on from the bytes taken to tell
// its format as the whole file reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "animation/anim_file.h"
#include "anipack/frame_reader.h"
#include "fuzz_input.h"
#include "picture/file_format.h"
#include "picture/gif_frames.h"
#include "picture/picture.h"
#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/png_reader.h"
#include "picture/tga_header.h"
#include "system/result.h"

namespace {

// What the block holds before a read, so bytes left alone can be told apart.
constexpr std::uint8_t UNREAD = 0xA5;
// What a progressive JPEG's coefficients or a WebP's canvas may take here.
constexpr std::uint64_t FUZZ_DECODING_MEMORY_BYTES = 64 << 20;

FrameBlock unread() {
  FrameBlock block;
  block.fill(UNREAD);
  return block;
}

// The block a picture read at its offsets must leave in a block of UNREAD:
// the bytes from `pixelsAt` on at the places `mode` takes them from.
FrameBlock expectedBlock(std::span<const std::uint8_t> data, std::uint64_t pixelsAt, FrameMode mode,
                         bool mirrored) {
  FrameBlock block = unread();
  for (std::size_t row = 0; row < FRAME_HEIGHT; ++row)
    for (std::size_t column = 0; column < FRAME_WIDTH; ++column) {
      const std::uint64_t at = mode == FrameMode::Small
                                   ? pixelsAt + row * FRAME_WIDTH + column
                                   : pixelsAt + (CROP_FIRST_ROW + row) * LARGE_PICTURE_WIDTH +
                                         CROP_FIRST_COLUMN + column;
      const std::size_t place = row * FRAME_WIDTH + (mirrored ? FRAME_WIDTH - 1 - column : column);
      if (at < data.size()) block[place] = data[at];
    }
  return block;
}

bool isPlainPalette(std::span<const std::uint8_t> data) {
  const TgaHeader h = TgaHeader::decode(data);
  const bool entries =
      h.entrySize == 15 || h.entrySize == 16 || h.entrySize == 24 || h.entrySize == 32;
  return data.size() >= TGA_HEADER_BYTES && !startsWithPngSignature(data) &&
         h.imageType == PALETTE_IMAGE_TYPE && h.colourMapType == COLOUR_MAP_PRESENT &&
         h.pixelDepth == 8 && entries;
}

FramePicture open(const FuzzFile& source, const std::string& name) {
  Result<FramePicture> picture = openFramePicture(source.name());
  require(picture.ok(), "the fuzz file opens");
  picture->name = name;
  return std::move(picture).value();
}

// Why the picture reader, asked to decode `data`, refuses the header of what
// it takes for a TGA; nullopt when it does not.
std::optional<Refusal> unfollowedTgaHeader(std::span<const std::uint8_t> data) {
  FuzzFile source(data, FileKind::Regular);
  Result<PictureFile> file = PictureFile::open(source.name());
  require(file.ok(), "the fuzz file opens");
  OpenedPicture opened;
  Done open = openPicture(*file, "fuzz.tga", opened);
  if (open || opened.header.format != PictureFormat::Tga ||
      isOtherPictureFormat(opened.otherFormat) || open.refusal().kind == RefusalKind::ReadError)
    return std::nullopt;
  return open.refusal();
}

bool namesTheFile(const FrameRead& read, const std::string& name, const std::string& path) {
  return std::all_of(read.warnings.begin(), read.warnings.end(), [&](const FrameWarning& w) {
    return w.text.find(name) != std::string::npos || w.text.find(path) != std::string::npos;
  });
}

// The pixels read must be where the layout puts them.
void checkBlock(std::span<const std::uint8_t> data, const FramePicture& picture,
                const FrameCut& cut, FrameMode mode, const FrameBlock& block) {
  const TgaHeader h = TgaHeader::decode(data);
  switch (picture.layout) {
    case FrameLayout::FileOffsets:
      require(block == expectedBlock(data, pixelDataOffset(h), mode, (h.descriptor & 0x10) != 0),
              "a plain palette picture's block holds its bytes where the mode takes them");
      break;
    case FrameLayout::PlainLayout:
      require(block == expectedBlock(data, PIXEL_DATA_OFFSET, mode, false),
              "an unfollowable picture's block holds the bytes from 786 where the mode takes them");
      break;
    case FrameLayout::Decoded: {
      const Picture& p = cut.picture;
      for (std::size_t row = 0; row < FRAME_HEIGHT; ++row)
        for (std::size_t column = 0; column < FRAME_WIDTH; ++column) {
          const std::size_t k = row * p.columns + column;
          const bool decoded = row < p.rows && column < p.columns && k < p.decodedPixels;
          const std::uint8_t value = block[row * FRAME_WIDTH + column];
          if (!decoded)
            require(value == UNREAD, "what a decoded picture lacks keeps what the block held");
          else if (p.layout == PixelLayout::Index)
            require(value == p.pixels[k], "a frame in its own colours keeps its indices");
        }
      break;
    }
    case FrameLayout::Unusable:
      require(block == unread(), "a picture without pixels leaves the block alone");
      break;
  }
}

// As the template: the frame packed against its own colours keeps its values.
void readAsTemplate(std::span<const std::uint8_t> data, FileKind kind) {
  const std::string name = "walk000.tga";
  FuzzFile source(data, kind);
  FramePicture picture = open(source, name);
  require((picture.layout == FrameLayout::FileOffsets) == isPlainPalette(data),
          "a frame is read at its offsets exactly when it is a plain palette picture");
  const std::optional<Refusal> unfollowed = unfollowedTgaHeader(data);
  require((picture.layout == FrameLayout::PlainLayout) == unfollowed.has_value(),
          "a TGA header that cannot be followed is read at the plain layout's offsets");
  if (unfollowed)
    require(picture.opened.unfollowedHeader->kind == unfollowed->kind,
            "the plain layout keeps why the header cannot be followed");
  if (picture.layout == FrameLayout::Unusable)
    require(picture.opened.header.format != PictureFormat::Tga ||
                isOtherPictureFormat(picture.opened.otherFormat) ||
                picture.refusal->kind == RefusalKind::ReadError,
            "only a picture of another kind than TGA, or a failed read, gives no pixels");

  const ModeChoice choice =
      chooseFrameMode(name, framePictureSize(picture), picture.file->length());
  if (choice.warning)
    require(choice.warning->text.find(name) != std::string::npos, "a warning names the file");

  const FrameCut cut = readFrameCut(picture, choice.mode);
  const ColourMap& colours = cut.picture.colours;
  require(!colourWarnings(picture, cut).readFailure, "the fuzz file reads");
  if (picture.layout == FrameLayout::PlainLayout) {
    for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c) {
      const std::size_t at = COLOUR_MAP_OFFSET + 3 * c;
      const Colour expected =
          at + 3 <= data.size() ? Colour{data[at], data[at + 1], data[at + 2]} : Colour{};
      require(colours[c] == expected, "the plain layout's colours come from byte 18 on");
    }
  }
  const TgaHeader h = TgaHeader::decode(data);
  if (picture.layout == FrameLayout::FileOffsets && (h.entrySize == 24 || h.entrySize == 32)) {
    const ColourMap expected = colourMapOf(data, h);
    require(colours == expected, "colours come from their place in the file");
  }
  for (bool shift : {false, true}) {
    const PaletteBlock palette = convertPalette(colours, shift);
    for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
      const Colour& c = colours[(shift ? 0 : COLOUR_BASE) + p];
      require(palette[3 * p] == c.red / 4 && palette[3 * p + 1] == c.green / 4 &&
                  palette[3 * p + 2] == c.blue / 4,
              "palette entries are red, green, blue of 0..63");
    }
  }
  if (!picture.opened.header.hasColourMap && picture.layout == FrameLayout::Decoded) return;
  FrameRun run(choice.mode, colours, std::nullopt, false);
  FrameBlock block = unread();
  const FrameRead read = packFrame(picture, cut, run, FrameRole::Template, block);
  require(!read.readFailure, "the fuzz file reads");
  require(namesTheFile(read, name, source.name()), "a warning names the file");
  for (const FrameWarning& warning : read.warnings)
    require(warning.kind != WarningKind::PackedByColour, "the template is in its own colours");
  checkBlock(data, picture, cut, choice.mode, block);
}

// As a later frame against a template of greys and against its own colours.
void readAsLaterFrame(std::span<const std::uint8_t> data, FileKind kind, FrameMode mode,
                      bool shift) {
  const std::string name = "walk001.tga";
  ColourMap greys{};
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c) {
    const auto v = static_cast<std::uint8_t>(c);
    greys[c] = Colour{v, v, v};
  }
  for (bool ownColours : {false, true}) {
    FuzzFile source(data, kind);
    FramePicture picture = open(source, name);
    const FrameCut cut = readFrameCut(picture, mode);
    require(!colourWarnings(picture, cut).readFailure, "the fuzz file reads");
    FrameRun run(mode, ownColours ? cut.picture.colours : greys, true, shift);
    FrameBlock block = unread();
    const FrameRead read = packFrame(picture, cut, run, FrameRole::Later, block);
    require(!read.readFailure, "the fuzz file reads");
    require(namesTheFile(read, name, source.name()), "a warning names the file");
    const bool byColour =
        std::any_of(read.warnings.begin(), read.warnings.end(),
                    [](const FrameWarning& w) { return w.kind == WarningKind::PackedByColour; });
    if (byColour) {
      // Packed values are the animation's colours; the rest are as they were.
      const FrameBlock before = unread();
      for (std::size_t at = 0; at < FRAME_BYTES; ++at)
        require(block[at] == before[at] ||
                    (shift ? block[at] < PALETTE_COLOURS : block[at] >= COLOUR_BASE),
                "a pixel packed by colour gets one of the animation's colours");
    }
    if (ownColours) {
      require(!byColour || !picture.opened.header.hasColourMap,
              "a frame in the template's colours keeps its indices");
      checkBlock(data, picture, cut, mode, block);
    }
  }
}

// As a GIF template: the frames read on from the bytes the picture reader
// took to tell the format are the frames of the whole file, from a pipe too.
void readAsGifTemplate(std::span<const std::uint8_t> data, FileKind kind) {
  FuzzFile source(data, kind);
  FramePicture picture = open(source, "walk.gif");
  if (picture.opened.header.format != PictureFormat::Gif) return;
  const std::optional<GifScreen> screen = gifScreenOf(picture.opened.firstBytes);
  const bool large =
      screen && screen->width >= LARGE_PICTURE_WIDTH && screen->height >= LARGE_PICTURE_HEIGHT;
  const GifWindow cut =
      large ? GifWindow{CROP_FIRST_COLUMN, CROP_FIRST_ROW, FRAME_WIDTH, FRAME_HEIGHT}
            : GifWindow{0, 0, FRAME_WIDTH, FRAME_HEIGHT};
  Result<GifFrames> onward =
      GifFrames::open(*picture.file, "walk.gif", picture.opened.firstBytes, cut);
  Result<GifFrames> whole = GifFrames::fromBytes(data, "walk.gif", cut);
  require(onward.ok() == whole.ok(), "a GIF read on from its first bytes opens as the whole does");
  if (!whole) {
    require(onward.refusal().kind == whole.refusal().kind, "and is refused alike");
    return;
  }
  if (screen)
    require(screen->width == whole->screenWidth() && screen->height == whole->screenHeight(),
            "the first bytes give the screen's size");
  constexpr int FRAMES_READ = 8;
  for (int k = 0; k < FRAMES_READ; ++k) {
    Result<bool> a = onward->next();
    Result<bool> b = whole->next();
    require(a.ok() == b.ok(), "both readers give the frame or refuse it");
    if (!b || !*b) break;
    require(*a && onward->frame().pixels == whole->frame().pixels, "both give the same frame");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  setDecodingMemoryLimit(FUZZ_DECODING_MEMORY_BYTES);
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  for (FileKind kind : {FileKind::Regular, FileKind::Pipe}) {
    readAsTemplate(data, kind);
    readAsGifTemplate(data, kind);
    for (FrameMode mode : {FrameMode::Small, FrameMode::Large})
      readAsLaterFrame(data, kind, mode, mode == FrameMode::Large);
  }
  return 0;
}
