// Fuzzes the picture reader on arbitrary file contents, from a regular file
// and from a pipe.
//
// Every TGA kind, PNG, BMP, JPEG, WebP and GIF, each told by its first
// bytes: a picture reads the same from a file and from a pipe, whole and
// through the windows anipack cuts, in both pixel forms; a window's decoded
// pixels are the whole picture's; a store from a pipe grows no further than
// what arrived allows. A PNG is also read with its checksums made right, so
// that the fuzzer gets past them into the image data. A progressive JPEG's
// coefficients and a WebP's canvas may take FUZZ_DECODING_MEMORY_BYTES.
//
// A plain palette picture (8-bit colour-mapped, 24- or 32-bit entries) reads
// as its bytes say: its colours from their place after the header and the
// image ID, its pixels from the bytes after the colour map (mirrored when
// stored from the right), complete exactly when the file holds them all.
// Read at its file offsets, it gives the bytes where anipack's cuts take
// them, rows of 160 or 320 bytes whatever its size, and a TGA whose header
// cannot be followed gives the plain layout's bytes instead of a refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fuzz_input.h"
#include "picture/file_format.h"
#include "picture/palette_picture.h"
#include "picture/picture.h"
#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/png_reader.h"
#include "picture/tga_header.h"

namespace {

// Whole pictures of more pixels than this are read through windows only: a
// PNG of a few kilobytes may rightly hold hundreds of millions of pixels.
constexpr std::uint64_t WHOLE_PICTURE_PIXELS = 1 << 24;
constexpr std::uint64_t WHOLE_RGB_PICTURE_PIXELS = 1 << 22;
constexpr std::uint64_t FUZZ_DECODING_MEMORY_BYTES = 64 << 20;

// The picture format a header of `format` is read as.
std::optional<PictureFormat> readAs(FileFormat format) {
  switch (format) {
    case FileFormat::Png:
      return PictureFormat::Png;
    case FileFormat::Bmp:
      return PictureFormat::Bmp;
    case FileFormat::Jpeg:
      return PictureFormat::Jpeg;
    case FileFormat::WebP:
      return PictureFormat::WebP;
    case FileFormat::Gif:
      return PictureFormat::Gif;
    case FileFormat::Tiff:
      return std::nullopt;
    case FileFormat::Tga:
    case FileFormat::Unknown:
      break;
  }
  return PictureFormat::Tga;
}

// Compressed kinds, whose few bytes may rightly hold many pixels.
bool isCompressed(PictureFormat format) {
  return format == PictureFormat::Png || format == PictureFormat::Jpeg ||
         format == PictureFormat::WebP || format == PictureFormat::Gif;
}

// anipack's two cuts: a small frame and the middle of a large one.
constexpr PixelWindow SMALL_FRAME{0, 0, 160, 100};
constexpr PixelWindow LARGE_FRAME{80, 50, 160, 100};

struct PictureRun {
  bool opened = false;
  bool outOfMemory = false;  // the reader threw OutOfMemory
  std::optional<Refusal> refusal;
  Picture picture;
  PixelSource source = PixelSource::Decoded;
  FileFormat otherFormat = FileFormat::Unknown;
  std::optional<Refusal> unfollowedHeader;
};

PictureRun readNew(std::span<const std::uint8_t> data, FileKind kind, const PixelRequest& request,
                   PaletteReading reading = PaletteReading::Decode) {
  FuzzFile source(data, kind);
  Result<PictureFile> file = PictureFile::open(source.name());
  require(file.ok(), "the fuzz file opens");
  PictureRun run;
  OpenedPicture opened;
  try {
    Done done = openPicture(*file, "fuzz.tga", opened, reading);
    run.picture.header = opened.header;
    run.source = opened.source;
    run.otherFormat = opened.otherFormat;
    run.unfollowedHeader = opened.unfollowedHeader;
    if (done) {
      run.opened = true;
      done = readPicture(opened, request, run.picture);
    }
    if (!done) run.refusal = done.refusal();
  } catch (const OutOfMemory& shortage) {
    require(std::string(shortage.what()).find("fuzz.tga") != std::string::npos,
            "memory that runs out names the file");
    run = PictureRun{};
    run.outOfMemory = true;
  }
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
  if (run.outOfMemory) return;
  if (run.refusal) {
    require(!run.refusal->message.empty(), "a refusal is worded");
    if (run.refusal->kind != RefusalKind::ReadError)
      require(run.refusal->message.rfind("fuzz.tga ", 0) == 0, "a refusal names the file");
  }
  const PictureHeader& h = run.picture.header;
  if (!run.opened) return;
  require(readAs(fileFormatOf(data.first(std::min(data.size(), FILE_FORMAT_BYTES)), data.size())) ==
              h.format,
          "a picture is read as the kind its first bytes show");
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
  const bool png = isCompressed(header.picture.header.format);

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
                    (!whole->refusal || whole->refusal->kind == fromFile->refusal->kind),
                "a picture is refused alike from a file and from a pipe");
        if (!whole->refusal)
          require(whole->picture.pixels == fromFile->picture.pixels &&
                      brightnessTable(whole->picture.colours) ==
                          brightnessTable(fromFile->picture.colours),
                  "a picture reads alike from a file and from a pipe");
      }
      if (kind == FileKind::Pipe && whole->opened &&
          header.picture.header.format != PictureFormat::Png) {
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
      require(p.colours == expected, "colours come from their place in the file");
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
  }
}

// The pixels read at the file offsets of a picture whose pixels start at
// `pixelsAt`, worked out byte by byte; nullopt for a pixel the file does not
// hold. Columns count from the left end, from the other end of each stored
// row of `rowPixels` when `mirrored`.
std::optional<std::uint8_t> byteAtOffsets(std::span<const std::uint8_t> data,
                                          std::uint64_t pixelsAt, std::size_t rowPixels,
                                          std::size_t row, std::size_t column, bool mirrored) {
  const std::size_t stored = mirrored ? rowPixels - 1 - column : column;
  const std::uint64_t at = pixelsAt + static_cast<std::uint64_t>(row) * rowPixels + stored;
  if (at >= data.size()) return std::nullopt;
  return data[at];
}

// Read at the file offsets through anipack's cuts, a plain palette picture
// gives its colours from their place and the cut's bytes from its pixels on;
// a TGA whose header cannot be followed, the plain layout's bytes.
void checkOffsetReading(std::span<const std::uint8_t> data) {
  const TgaHeader h = TgaHeader::decode(data);
  const PictureRun decoding =
      readNew(data, FileKind::Regular, {PixelForm::IndexOrBrightness, PixelWindow{0, 0, 0, 0}});
  const bool unfollowable = !decoding.opened && !decoding.outOfMemory &&
                            decoding.picture.header.format == PictureFormat::Tga &&
                            decoding.refusal->kind != RefusalKind::ReadError &&
                            !isOtherPictureFormat(decoding.otherFormat);
  const bool palette = isCheckablePalettePicture(data, h);
  if (!unfollowable && !palette) return;
  const std::uint64_t pixelsAt = palette ? pixelDataOffset(h) : PIXEL_DATA_OFFSET;
  const bool mirrored = palette && (h.descriptor & 0x10) != 0;
  for (FileKind kind : {FileKind::Regular, FileKind::Pipe})
    for (const auto& [window, rowPixels] :
         {std::pair{SMALL_FRAME, std::size_t{160}}, std::pair{LARGE_FRAME, std::size_t{320}}}) {
      const PictureRun run = readNew(
          data, kind, {PixelForm::IndexOrRgb, window, static_cast<std::uint16_t>(rowPixels)},
          PaletteReading::AtFileOffsets);
      require(run.opened, "a picture read at its offsets is never refused by its header");
      require(run.source == (palette ? PixelSource::FileOffsets : PixelSource::PlainLayout),
              "a plain palette picture is read at its offsets, an unfollowable TGA as the plain "
              "layout");
      require(palette || run.unfollowedHeader->message == decoding.refusal->message,
              "the plain layout keeps why the header cannot be followed");
      const Picture& p = run.picture;
      const std::uint64_t coloursEnd = palette ? pixelsAt : PIXEL_DATA_OFFSET;
      const bool headerWhole = data.size() >= TGA_HEADER_BYTES;
      require(p.coloursComplete == (headerWhole && data.size() >= coloursEnd),
              "the colour map is whole exactly when the file holds it");
      if (palette) require(p.colours == colourMapOf(data, h), "colours come from their place");
      require(p.columns == window.columns && p.rows == window.rows, "the cut is kept whole");
      std::size_t held = 0;
      bool ended = !p.coloursComplete;
      for (std::size_t row = 0; row < p.rows; ++row)
        for (std::size_t nth = 0; nth < p.columns; ++nth) {
          const std::size_t column = mirrored ? p.columns - 1 - nth : nth;
          const std::optional<std::uint8_t> byte =
              byteAtOffsets(data, pixelsAt, rowPixels, window.firstRow + row,
                            window.firstColumn + column, mirrored);
          ended = ended || !byte;
          const std::uint8_t value = p.pixels[row * p.columns + column];
          require(ended ? value == 0 : value == *byte,
                  "the cut holds the bytes at its offsets, 0 where the file ends");
          held += ended ? 0 : 1;
        }
      require(p.decodedPixels == held, "the pixels held count as far as the file goes");
      require(run.refusal.has_value() == (held < std::size_t{window.columns} * window.rows),
              "a cut is complete exactly when the file holds it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  setDecodingMemoryLimit(FUZZ_DECODING_MEMORY_BYTES);
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  checkPalettePicture(data);
  checkOffsetReading(data);
  checkNewReader(data);
  if (startsWithPngSignature(data)) {
    const std::vector<std::uint8_t> mended =
        withPngChecksums(std::vector<std::uint8_t>(data.begin(), data.end()));
    checkNewReader(mended);
  }
  return 0;
}
