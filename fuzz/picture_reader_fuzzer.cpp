// Fuzzes the picture reader on arbitrary file contents, from a regular file
// and from a pipe.
//
// Every TGA kind and PNG: a picture reads the same from a file and from a
// pipe, whole and through the windows anipack cuts, in both pixel forms; a
// window's decoded pixels are the whole picture's; a store from a pipe grows
// no further than what arrived allows. A PNG is also read with its checksums
// made right, so that the fuzzer gets past them into the image data.
//
// A plain palette picture (8-bit colour-mapped, 24- or 32-bit entries) reads
// as its bytes say: its colours from their place after the header and the
// image ID, its pixels from the bytes after the colour map (mirrored when
// stored from the right), complete exactly when the file holds them all; its
// colour map alone leaves the file at its first pixel byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "picture/palette_picture.h"
#include "picture/picture.h"
#include "picture/picture_file.h"
#include "picture/png_reader.h"
#include "picture/tga_header.h"
#include "test_support.h"

namespace {

bool sameColours(const ColourMap& a, const ColourMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), [](const Colour& x, const Colour& y) {
    return x.blue == y.blue && x.green == y.green && x.red == y.red;
  });
}

// Whole pictures of more pixels than this are read through windows only: a
// PNG of a few kilobytes may rightly hold hundreds of millions of pixels.
constexpr std::uint64_t WHOLE_PICTURE_PIXELS = 1 << 24;
constexpr std::uint64_t WHOLE_RGB_PICTURE_PIXELS = 1 << 22;

// anipack's two cuts: a small frame and the middle of a large one.
constexpr PixelWindow SMALL_FRAME{0, 0, 160, 100};
constexpr PixelWindow LARGE_FRAME{80, 50, 160, 100};

struct PictureRun {
  bool opened = false;
  std::optional<PictureRefusal> refusal;
  Picture picture;
};

PictureRun readNew(std::span<const std::uint8_t> data, FileKind kind, const PixelRequest& request) {
  FuzzFile source(data, kind);
  std::optional<PictureFile> file = PictureFile::open(source.name());
  require(file.has_value(), "the fuzz file opens");
  PictureRun run;
  OpenedPicture opened;
  run.refusal = openPicture(*file, "fuzz.tga", opened);
  run.picture.header = opened.header;
  if (run.refusal) return run;
  run.opened = true;
  run.refusal = readPicture(opened, request, run.picture);
  return run;
}

std::uint8_t brightnessOf(const Picture& p, std::size_t k) {
  if (p.layout == PixelLayout::Rgb)
    return static_cast<std::uint8_t>((p.pixels[3 * k] + p.pixels[3 * k + 1] + p.pixels[3 * k + 2]) /
                                     3);
  if (p.layout == PixelLayout::Index) {
    const Colour& c = p.colours[p.pixels[k]];
    return static_cast<std::uint8_t>((c.red + c.green + c.blue) / 3);
  }
  return p.pixels[k];
}

void checkRun(std::span<const std::uint8_t> data, const PictureRun& run, bool whole) {
  if (run.refusal) {
    require(!run.refusal->message.empty(), "a refusal is worded");
    const PictureProblem problem = run.refusal->problem;
    if (problem != PictureProblem::OutOfMemory && problem != PictureProblem::ReadError)
      require(run.refusal->message.rfind("fuzz.tga ", 0) == 0, "a refusal names the file");
  }
  const PictureHeader& h = run.picture.header;
  if (!run.opened) return;
  require((h.format == PictureFormat::Png) == startsWithPngSignature(data),
          "a PNG is told by its signature");
  if (h.format == PictureFormat::Tga)
    require(h.width == TgaHeader::decode(data).width && h.height == TgaHeader::decode(data).height,
            "a TGA's size is its header's");
  const Picture& p = run.picture;
  const std::size_t area = static_cast<std::size_t>(p.columns) * p.rows;
  require(p.columns <= h.width && p.rows <= h.height, "the kept part lies in the picture");
  require(p.decodedPixels <= area, "no more pixels decoded than kept");
  if (!whole || !run.refusal)
    require(p.pixels.size() == area * bytesPerPixel(p.layout), "the store holds the kept part");
  if (!run.refusal) require(p.decodedPixels == area, "a complete picture has all its pixels");
  require(p.layout == PixelLayout::Index ? h.hasColourMap : !h.hasColourMap,
          "indices exactly for colour-mapped pictures");
}

// The window's decoded pixels are the whole picture's at their places.
void checkWindow(const PictureRun& window, const PictureRun& whole) {
  const Picture& w = window.picture;
  const Picture& p = whole.picture;
  for (std::size_t k = 0; k < w.decodedPixels; ++k) {
    const std::size_t at = (w.firstRow + k / w.columns) * p.columns + w.firstColumn + k % w.columns;
    require(brightnessOf(w, k) == brightnessOf(p, at), "a window holds the whole picture's pixels");
  }
}

void checkNewReader(std::span<const std::uint8_t> data) {
  const PictureRun header =
      readNew(data, FileKind::Regular, {PixelForm::IndexOrBrightness, PixelWindow{0, 0, 0, 0}});
  checkRun(data, header, false);
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(header.picture.header.width) * header.picture.header.height;
  const bool png = header.picture.header.format == PictureFormat::Png;

  std::optional<PictureRun> fromFile;
  for (FileKind kind : {FileKind::Regular, FileKind::Pipe}) {
    std::optional<PictureRun> whole;
    if (!png || pixels <= WHOLE_PICTURE_PIXELS) {
      whole = readNew(data, kind, {PixelForm::IndexOrBrightness, std::nullopt});
      checkRun(data, *whole, true);
      require(whole->opened == header.opened, "a header opens the same from a file and a pipe");
      if (kind == FileKind::Regular) {
        fromFile = whole;
      } else {
        require(whole->refusal.has_value() == fromFile->refusal.has_value() &&
                    (!whole->refusal || whole->refusal->problem == fromFile->refusal->problem),
                "a picture is refused alike from a file and from a pipe");
        if (!whole->refusal)
          require(whole->picture.pixels == fromFile->picture.pixels &&
                      brightnessTable(whole->picture.colours) ==
                          brightnessTable(fromFile->picture.colours),
                  "a picture reads alike from a file and from a pipe");
      }
      if (kind == FileKind::Pipe && !png && whole->opened) {
        const Picture& p = whole->picture;
        const std::size_t row = p.columns;
        require(p.pixels.capacity() <= std::max(2 * p.pixels.size(), p.pixels.size() + row),
                "a store from a pipe grows no further than twice what arrived and a row");
      }
      if (whole->opened && !whole->refusal && pixels <= WHOLE_RGB_PICTURE_PIXELS) {
        const PictureRun rgb = readNew(data, kind, {PixelForm::IndexOrRgb, std::nullopt});
        checkRun(data, rgb, true);
        require(!rgb.refusal, "both forms read alike");
        for (std::size_t k = 0; k < pixels; ++k)
          require(brightnessOf(rgb.picture, k) == brightnessOf(whole->picture, k),
                  "a brightness is the mean of the colour, rounded down");
      }
    }
    for (const PixelWindow& frame : {SMALL_FRAME, LARGE_FRAME}) {
      const PictureRun window = readNew(data, kind, {PixelForm::IndexOrRgb, frame});
      checkRun(data, window, false);
      if (whole && whole->opened && !whole->refusal) {
        require(!window.refusal, "a window of a complete picture is complete");
        checkWindow(window, *whole);
      }
    }
  }
}

// A plain palette picture whose colour map colourMapOf can place: 24- or
// 32-bit entries.
bool isCheckablePalettePicture(std::span<const std::uint8_t> data, const TgaHeader& h) {
  return data.size() >= TGA_HEADER_BYTES && h.imageType == PALETTE_IMAGE_TYPE &&
         h.colourMapType == COLOUR_MAP_PRESENT && h.pixelDepth == 8 &&
         (h.entrySize == 24 || h.entrySize == 32);
}

void checkPalettePicture(std::span<const std::uint8_t> data) {
  const TgaHeader h = TgaHeader::decode(data);
  if (!isCheckablePalettePicture(data, h)) return;
  const std::uint64_t pixelsAt = pixelDataOffset(h);
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(h.width) * h.height;
  const bool complete = data.size() >= pixelsAt + pixelCount;
  const ColourMap expected = colourMapOf(data, h);
  for (FileKind kind : {FileKind::Regular, FileKind::Pipe}) {
    const PictureRun run = readNew(data, kind, {PixelForm::IndexOrBrightness, std::nullopt});
    require(run.opened && isPlainPalettePicture(run.picture.header),
            "a plain palette picture opens as one");
    require(run.refusal.has_value() != complete,
            "a palette picture is complete exactly when the file holds it");
    if (complete) {
      const Picture& p = run.picture;
      require(sameColours(p.colours, expected), "colours come from their place in the file");
      const bool mirrored = (h.descriptor & 0x10) != 0;
      for (std::size_t row = 0; row < h.height; ++row)
        for (std::size_t column = 0; column < h.width; ++column) {
          const std::size_t stored = mirrored ? h.width - 1 - column : column;
          require(p.pixels[row * h.width + column] == data[pixelsAt + row * h.width + stored],
                  "the pixels are the bytes after the colour map, mirrored when stored from the "
                  "right");
        }
      const PaletteImage image = toPaletteImage(PictureRun(run).picture);
      for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c)
        require(image.brightness[c] == (expected[c].blue + expected[c].green + expected[c].red) / 3,
                "brightness is the mean rounded down");
      for (std::size_t row = 0; row < h.height; ++row) {
        const std::size_t stored = h.rowsBottomUp() ? h.height - 1 - row : row;
        for (std::size_t column = 0; column < h.width; ++column)
          require(pixelAt(image, column, row) == p.pixels[stored * h.width + column],
                  "pixelAt counts rows from the top");
      }
    }

    // The colour map alone, for a reader of the pixels at their offsets.
    FuzzFile source(data, kind);
    std::optional<PictureFile> file = PictureFile::open(source.name());
    require(file.has_value(), "the fuzz file opens");
    OpenedPicture opened;
    require(!openPicture(*file, "fuzz.tga", opened), "a plain palette picture opens");
    ColourMap colours{};
    const std::optional<PictureRefusal> refusal = readColourMapOnly(opened, colours);
    require(refusal.has_value() == (data.size() < pixelsAt),
            "the colour map is whole exactly when the file holds it");
    require(file->position() == std::min<std::uint64_t>(data.size(), pixelsAt),
            "after the colour map the file stands at the pixels, or at its end");
    require(sameColours(colours, expected), "colours come from their place in the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  checkPalettePicture(data);
  checkNewReader(data);
  if (startsWithPngSignature(data)) {
    const std::vector<std::uint8_t> mended =
        withPngChecksums(std::vector<std::uint8_t>(data.begin(), data.end()));
    checkNewReader(mended);
  }
  return 0;
}
