// Fuzzes the GIF frame reader on arbitrary bytes, from memory and through a
// pipe (read on after the first bytes, as a caller that told the format
// does), through anipack's two windows: a small frame and the middle of a
// large one.
//
// A GIF reads alike from memory and from a pipe: the same frames, then the
// same end or the same refusal. Every refusal is worded and names the file,
// and is given again by every later call; the trailer likewise. Every frame
// keeps exactly its window clipped to the screen, and the two windows show
// the same colours where they overlap, as long as both read on (damage in
// rows only one of them decodes refuses only that one). A GIF read whole whose screen and
// images are small is also composited plainly over its whole screen from the
// images giflib decodes record by record (where it decodes every row: the
// reader passes over rows past its windows undecoded), and every frame must
// show those colours. (Not by DGifSlurp: after an extension whose first sub-block is
// empty it reads on past the extension's end, where a reader must stop.)
// Memory stays within what run_fuzzer.cmake allows, whatever the screen or
// images claim.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "picture/gif_frames.h"
#include "picture/picture_file.h"

namespace {

constexpr GifWindow SMALL_FRAME{0, 0, 160, 100};
constexpr GifWindow LARGE_FRAME{80, 50, 160, 100};
constexpr const char* NAME = "fuzz.gif";
// The bytes a caller reads to tell a picture's format before it hands the
// file on (the TGA header's length).
constexpr std::size_t FIRST_BYTES = 18;
// GIFs composited plainly as well: a screen and images no larger than these.
constexpr std::uint64_t PLAIN_SCREEN_PIXELS = 1 << 18;
constexpr std::uint64_t PLAIN_IMAGE_PIXELS = 1 << 18;

bool sameColour(const Colour& a, const Colour& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool sameRefusal(const Refusal& a, const Refusal& b) {
  return a.kind == b.kind && a.message == b.message;
}

void checkRefusal(const Refusal& refusal) {
  require(!refusal.message.empty(), "a refusal is worded");
  require(refusal.message.find(NAME) != std::string::npos, "a refusal names the file");
}

// One reader of the fuzz data, from memory or from a pipe.
struct Source {
  std::optional<FuzzFile> pipe;
  std::optional<PictureFile> file;
  std::optional<Result<GifFrames>> opened;

  Source(std::span<const std::uint8_t> data, FileKind kind, const GifWindow& window) {
    if (kind == FileKind::Regular) {
      opened.emplace(GifFrames::fromBytes(data, NAME, window));
      return;
    }
    pipe.emplace(data, FileKind::Pipe);
    Result<PictureFile> opening = PictureFile::open(pipe->name());
    require(opening.ok(), "the fuzz pipe opens");
    file.emplace(std::move(opening).value());
    std::array<std::uint8_t, FIRST_BYTES> first{};
    const std::size_t got = file->read(first);
    opened.emplace(GifFrames::open(*file, NAME, std::span(first.data(), got), window));
  }
  bool ok() const { return opened->ok(); }
  GifFrames& gif() { return opened->value(); }
};

// The colour of pixel `k` of `frame`.
Colour shown(const GifFrames& gif, const GifFrame& frame, std::size_t k) {
  if (frame.form == GifFrameForm::Indices) return gif.firstColours()[frame.pixels[k]];
  return Colour{frame.pixels[3 * k + 2], frame.pixels[3 * k + 1], frame.pixels[3 * k]};
}

// The colour at screen column `x`, row `y` of the frame just given; only
// inside the kept part.
Colour shownAt(const GifFrames& gif, std::uint32_t x, std::uint32_t y) {
  const GifWindow& kept = gif.kept();
  return shown(gif, gif.frame(),
               (y - kept.firstRow) * std::size_t{kept.columns} + (x - kept.firstColumn));
}

void checkKept(const GifFrames& gif, const GifWindow& window) {
  const GifWindow& kept = gif.kept();
  require(kept.firstColumn == window.firstColumn && kept.firstRow == window.firstRow,
          "the kept part starts where the window does");
  require(
      kept.columns == std::clamp<int>(gif.screenWidth() - window.firstColumn, 0, window.columns) &&
          kept.rows == std::clamp<int>(gif.screenHeight() - window.firstRow, 0, window.rows),
      "the kept part is the window clipped to the screen");
}

void checkFrame(const GifFrames& gif) {
  const GifFrame& frame = gif.frame();
  const std::size_t area = std::size_t{gif.kept().columns} * gif.kept().rows;
  require(frame.pixels.size() == area * (frame.form == GifFrameForm::Indices ? 1 : 3),
          "a frame holds its kept part");
  require(frame.colourCount >= 2 && frame.colourCount <= 256, "a colour table has 2..256 entries");
}

// What reading every source in step came to.
struct Outcome {
  bool wholeAndSmall = false;  // read to the trailer, every image small enough to slurp
  std::size_t frames = 0;
};

// Reads the four sources in step, checking each frame against the others.
Outcome readInStep(std::span<const std::uint8_t> data) {
  Source smallMemory(data, FileKind::Regular, SMALL_FRAME);
  Source smallPipe(data, FileKind::Pipe, SMALL_FRAME);
  Source largeMemory(data, FileKind::Regular, LARGE_FRAME);
  Source largePipe(data, FileKind::Pipe, LARGE_FRAME);
  Source* sources[] = {&smallMemory, &smallPipe, &largeMemory, &largePipe};
  for (Source* s : sources)
    require(s->ok() == smallMemory.ok(), "a GIF opens alike from memory, a pipe and each window");
  if (!smallMemory.ok()) {
    const Refusal& refusal = smallMemory.opened->refusal();
    checkRefusal(refusal);
    for (Source* s : sources)
      require(sameRefusal(s->opened->refusal(), refusal), "a GIF is refused alike at its opening");
    return {};
  }
  GifFrames& small = smallMemory.gif();
  GifFrames& large = largeMemory.gif();
  checkKept(small, SMALL_FRAME);
  checkKept(large, LARGE_FRAME);
  Outcome outcome;
  bool allSmall = std::uint64_t{small.screenWidth()} * small.screenHeight() <= PLAIN_SCREEN_PIXELS;
  // Each window reads alike from memory and from a pipe. The two windows
  // agree while both read on: a window passes over an image's rows past the
  // last it keeps without decoding them, so damage there refuses only the
  // window that decodes it.
  bool largeReads = true;
  for (;;) {
    Result<bool> results[4] = {sources[0]->gif().next(), sources[1]->gif().next(),
                               sources[2]->gif().next(), sources[3]->gif().next()};
    for (std::size_t window : {0u, 2u}) {
      const Result<bool>& memory = results[window];
      const Result<bool>& pipe = results[window + 1];
      require(memory.ok() == pipe.ok(), "a window gives the same frames from memory and a pipe");
      if (memory.ok())
        require(*memory == *pipe, "a window ends at the same frame from memory and a pipe");
      else
        require(sameRefusal(memory.refusal(), pipe.refusal()),
                "a window refuses the same frame alike from memory and a pipe");
    }
    if (largeReads && !results[2].ok()) {
      checkRefusal(results[2].refusal());
      largeReads = false;
    }
    if (largeReads && results[0].ok())
      require(*results[2] == *results[0], "both windows end at the same frame");
    if (!results[0].ok()) {
      checkRefusal(results[0].refusal());
      Result<bool> again = small.next();
      require(!again.ok() && sameRefusal(again.refusal(), results[0].refusal()),
              "a refusal ends the reader");
      require(small.framesRead() == outcome.frames, "a refused frame is not counted");
      return outcome;
    }
    if (!*results[0]) break;
    ++outcome.frames;
    for (Source* s : {&smallMemory, &smallPipe}) checkFrame(s->gif());
    require(smallMemory.gif().frame().pixels == smallPipe.gif().frame().pixels,
            "a frame reads alike from memory and from a pipe");
    const GifWindow& image = small.frame().image;
    allSmall = allSmall && image.columns > 0 && image.rows > 0 &&
               std::uint64_t{image.columns} * image.rows <= PLAIN_IMAGE_PIXELS;
    if (!largeReads) continue;
    for (Source* s : {&largeMemory, &largePipe}) checkFrame(s->gif());
    require(largeMemory.gif().frame().pixels == largePipe.gif().frame().pixels,
            "a frame reads alike from memory and from a pipe");
    // Where the windows overlap they show the same colours.
    const std::uint32_t right =
        std::min<std::uint32_t>(SMALL_FRAME.firstColumn + small.kept().columns,
                                LARGE_FRAME.firstColumn + large.kept().columns);
    const std::uint32_t bottom = std::min<std::uint32_t>(SMALL_FRAME.firstRow + small.kept().rows,
                                                         LARGE_FRAME.firstRow + large.kept().rows);
    for (std::uint32_t y = LARGE_FRAME.firstRow; y < bottom; ++y)
      for (std::uint32_t x = LARGE_FRAME.firstColumn; x < right; ++x)
        require(sameColour(shownAt(small, x, y), shownAt(large, x, y)),
                "both windows show the same screen");
  }
  Result<bool> again = small.next();
  require(again.ok() && !*again, "the trailer ends the frames for good");
  outcome.wholeAndSmall = allSmall && largeReads;
  return outcome;
}

int readMemory(GifFileType* gif, GifByteType* into, int length) {
  auto& rest = *static_cast<std::span<const std::uint8_t>*>(gif->UserData);
  const std::size_t count = std::min(rest.size(), static_cast<std::size_t>(std::max(length, 0)));
  std::copy_n(rest.begin(), count, into);
  rest = rest.subspan(count);
  return static_cast<int>(count);
}

ColourMap tableOf(const ColorMapObject* map) {
  ColourMap colours{};
  for (int c = 0; map && c < std::min(map->ColorCount, 256); ++c)
    colours[c] = Colour{map->Colors[c].Blue, map->Colors[c].Green, map->Colors[c].Red};
  return colours;
}

// One image as giflib decodes it, rows in screen order, with the graphic
// control block of 4 bytes last given before it.
struct PlainImage {
  GifImageDesc description{};
  ColourMap table{};
  std::vector<GifPixelType> raster;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
};

// Every image of `gif`, read record by record; nullopt when giflib fails.
std::optional<std::vector<PlainImage>> decodeRecords(GifFileType* gif) {
  constexpr std::array<int, 4> FIRST_ROW = {0, 4, 2, 1};
  constexpr std::array<int, 4> ROW_STEP = {8, 8, 4, 2};
  std::vector<PlainImage> images;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return images;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
        DGifExtensionToGCB(4, block + 1, &control);
      while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return std::nullopt;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
      PlainImage image;
      image.description = gif->Image;
      image.description.ColorMap = nullptr;
      image.table = tableOf(gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap);
      const int width = gif->Image.Width, height = gif->Image.Height;
      image.raster.resize(static_cast<std::size_t>(width) * height);
      if (gif->Image.Interlace) {
        for (std::size_t pass = 0; pass < FIRST_ROW.size(); ++pass)
          for (int y = FIRST_ROW[pass]; y < height; y += ROW_STEP[pass])
            if (DGifGetLine(gif, image.raster.data() + static_cast<std::size_t>(y) * width,
                            width) != GIF_OK)
              return std::nullopt;
      } else if (DGifGetLine(gif, image.raster.data(), width * height) != GIF_OK) {
        return std::nullopt;
      }
      image.control = control;
      control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      images.push_back(std::move(image));
    }
  }
}

// The frames composited plainly over the whole screen from the images giflib
// decodes, compared with what the reader gives through both windows.
void checkAgainstPlainCompositing(std::span<const std::uint8_t> data, std::size_t frames) {
  std::span<const std::uint8_t> rest = data;
  int error = 0;
  GifFileType* opened = DGifOpen(&rest, readMemory, &error);
  require(opened != nullptr, "giflib opens what the reader opened");
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(opened, [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  const std::optional<std::vector<PlainImage>> decoded = decodeRecords(gif.get());
  // The reader passes over an image's rows past the last one its window
  // keeps without decoding them, so damage there is no refusal of its;
  // giflib, decoding every row, may fail on it. Such a GIF is not composited.
  if (!decoded) return;
  require(decoded->size() == frames, "as many images as frames");

  Source small(data, FileKind::Regular, SMALL_FRAME);
  Source large(data, FileKind::Regular, LARGE_FRAME);
  const std::size_t width = static_cast<std::size_t>(gif->SWidth);
  const std::size_t height = static_cast<std::size_t>(gif->SHeight);
  const std::vector<PlainImage>& images = *decoded;
  const ColourMap backgroundTable = gif->SColorMap ? tableOf(gif->SColorMap) : images[0].table;
  const Colour background = backgroundTable[static_cast<std::uint8_t>(gif->SBackGroundColor)];
  std::vector<Colour> canvas(width * height, background);
  std::vector<Colour> saved;
  for (std::size_t f = 0; f < frames; ++f) {
    const PlainImage& image = images[f];
    const GifImageDesc& d = image.description;
    const GraphicsControlBlock& control = image.control;
    if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    const ColourMap& table = image.table;
    for (std::size_t y = 0; y < static_cast<std::size_t>(d.Height); ++y)
      for (std::size_t x = 0; x < static_cast<std::size_t>(d.Width); ++x) {
        const std::size_t sx = d.Left + x, sy = d.Top + y;
        const int value = image.raster[y * d.Width + x];
        if (sx < width && sy < height && value != control.TransparentColor)
          canvas[sy * width + sx] = table[value];
      }
    for (Source* s : {&small, &large}) {
      Result<bool> more = s->gif().next();
      require(more.ok() && *more, "the reader gives the frame again");
      const GifWindow& kept = s->gif().kept();
      for (std::uint32_t y = kept.firstRow; y < kept.firstRow + kept.rows; ++y)
        for (std::uint32_t x = kept.firstColumn; x < kept.firstColumn + kept.columns; ++x)
          require(sameColour(shownAt(s->gif(), x, y), canvas[y * width + x]),
                  "a frame shows what plain compositing shows");
    }
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (std::size_t y = d.Top; y < std::min<std::size_t>(d.Top + d.Height, height); ++y)
        for (std::size_t x = d.Left; x < std::min<std::size_t>(d.Left + d.Width, width); ++x)
          canvas[y * width + x] = background;
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = saved;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  const Outcome outcome = readInStep(data);
  if (outcome.wholeAndSmall && outcome.frames > 0)
    checkAgainstPlainCompositing(data, outcome.frames);
  return 0;
}
