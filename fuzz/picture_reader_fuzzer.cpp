// Fuzzes the picture readers on arbitrary file contents, from a regular file
// and from a pipe.
//
// The palette picture reader: the header, the colour map, the brightness
// table and the pixel store must be what the bytes say, the same both ways,
// with reads that stay inside the file and a store no larger than what
// arrived allows.
//
// The picture reader (every TGA kind and PNG): a picture reads the same from
// a file and from a pipe, whole and through the windows anipack cuts, in
// both pixel forms; a window's decoded pixels are the whole picture's; a
// palette picture reads as the palette reader reads it; a store from a pipe
// grows no further than what arrived allows. A PNG is also read with its
// checksums made right, so that the fuzzer gets past them into the image data.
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

// Largest piece readPixels grows the store by beyond what has arrived.
constexpr std::size_t STORE_SLACK_BYTES = 1 << 20;

struct Reading {
  TgaHeader header;
  bool colourMapComplete = false;
  ColourMap colours{};
  std::uint64_t positionAfterColourMap = 0;
  PixelRead pixelRead = PixelRead::OutOfMemory;
  std::vector<std::uint8_t> pixels;
};

bool sameHeader(const TgaHeader& a, const TgaHeader& b) { return a.encode() == b.encode(); }

bool sameColours(const ColourMap& a, const ColourMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), [](const Colour& x, const Colour& y) {
    return x.blue == y.blue && x.green == y.green && x.red == y.red;
  });
}

Reading readThrough(std::span<const std::uint8_t> data, FileKind kind) {
  FuzzFile source(data, kind);
  std::optional<PictureFile> file = PictureFile::open(source.name());
  require(file.has_value(), "the fuzz file opens");
  require(file->length() == (kind == FileKind::Regular ? std::optional<std::uint64_t>(data.size())
                                                       : std::nullopt),
          "a regular file has its length, a pipe none");
  Reading r;
  r.header = readTgaHeader(*file);
  r.colourMapComplete = readColourMap(*file, r.header, r.colours);
  r.positionAfterColourMap = file->position();
  r.pixelRead = readPixels(*file, r.header, r.pixels);
  return r;
}

void checkAgainstTheBytes(std::span<const std::uint8_t> data, const Reading& r) {
  const std::uint64_t size = data.size();
  const TgaHeader& h = r.header;
  require(sameHeader(h, TgaHeader::decode(data.first(std::min(data.size(), TGA_HEADER_BYTES)))),
          "readTgaHeader decodes the first 18 bytes");
  if (data.size() >= TGA_HEADER_BYTES) {
    auto encoded = h.encode();
    require(std::equal(encoded.begin(), encoded.end(), data.begin()),
            "a decoded header encodes to the same bytes");
  }
  if (std::optional<std::string> problem = headerProblem(h))
    require(!problem->empty(), "a header problem is worded");
  else
    require(h.colourMapType == COLOUR_MAP_PRESENT && h.pixelDepth == 8 &&
                (h.entrySize == 24 || h.entrySize == 32),
            "headerProblem passes only a 24- or 32-bit colour map and 8-bit pixels");

  const std::uint64_t pixelsAt = pixelDataOffset(h);
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(h.width) * h.height;
  require(declaredFileLength(h) == pixelsAt + pixelCount, "declared length is offset plus pixels");
  // An ID and colour map of no bytes cannot end early, even in a file that
  // ends inside its header.
  require(r.colourMapComplete == (size >= pixelsAt || pixelsAt == TGA_HEADER_BYTES),
          "the colour map is complete when the file holds it");
  require(r.positionAfterColourMap == std::min(size, pixelsAt),
          "after the colour map the file stands at the pixels, or at its end");
  require(sameColours(r.colours, colourMapOf(data, h)),
          "colours come from their place in the file");

  const auto brightness = brightnessTable(r.colours);
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c)
    require(brightness[c] == (r.colours[c].blue + r.colours[c].green + r.colours[c].red) / 3,
            "brightness is the mean rounded down");

  const std::uint64_t available = size - r.positionAfterColourMap;
  const bool complete = available >= pixelCount;
  require(r.pixelRead == (complete ? PixelRead::Complete : PixelRead::TooShort),
          "pixels are complete exactly when the file holds them all");
  require(r.pixels.size() == std::min(available, pixelCount), "the store holds what was read");
  require(std::equal(r.pixels.begin(), r.pixels.end(), data.begin() + r.positionAfterColourMap),
          "the store holds the bytes after the colour map");
  require(r.pixels.capacity() <=
              std::max<std::size_t>(2 * r.pixels.size(), r.pixels.size() + STORE_SLACK_BYTES),
          "the store grows no further than twice what arrived and one piece");
  if (!complete) return;

  PaletteImage image;
  image.width = h.width;
  image.height = h.height;
  image.rowsBottomUp = h.rowsBottomUp();
  image.pixels = r.pixels;
  for (std::size_t row = 0; row < h.height; ++row) {
    const std::size_t stored = h.rowsBottomUp() ? h.height - 1 - row : row;
    for (std::size_t column = 0; column < h.width; ++column)
      require(pixelAt(image, column, row) == r.pixels[stored * h.width + column],
              "pixelAt counts rows from the top");
  }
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

// A palette picture the palette reader takes reads alike, but for the
// mirrored columns of one stored from the right.
void checkAgainstThePaletteReader(std::span<const std::uint8_t> data, const Reading& old) {
  const TgaHeader& h = old.header;
  if (data.size() < TGA_HEADER_BYTES || !isUncompressedPalette(h) || headerProblem(h)) return;
  const PictureRun run =
      readNew(data, FileKind::Regular, {PixelForm::IndexOrBrightness, std::nullopt});
  const bool complete = old.colourMapComplete && old.pixelRead == PixelRead::Complete;
  require(run.opened && run.refusal.has_value() != complete,
          "a palette picture is complete exactly when the palette reader finds it so");
  if (!complete) return;
  require(sameColours(run.picture.colours, old.colours), "the colour map is the palette reader's");
  const bool mirrored = (h.descriptor & 0x10) != 0;
  for (std::size_t row = 0; row < h.height; ++row)
    for (std::size_t column = 0; column < h.width; ++column) {
      const std::size_t stored = mirrored ? h.width - 1 - column : column;
      require(run.picture.pixels[row * h.width + column] == old.pixels[row * h.width + stored],
              "the pixels are the palette reader's, mirrored when stored from the right");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  const Reading fromFile = readThrough(data, FileKind::Regular);
  checkAgainstTheBytes(data, fromFile);
  const Reading fromPipe = readThrough(data, FileKind::Pipe);
  checkAgainstTheBytes(data, fromPipe);

  checkAgainstThePaletteReader(data, fromFile);
  checkNewReader(data);
  if (startsWithPngSignature(data)) {
    const std::vector<std::uint8_t> mended =
        withPngChecksums(std::vector<std::uint8_t>(data.begin(), data.end()));
    checkNewReader(mended);
  }
  return 0;
}
