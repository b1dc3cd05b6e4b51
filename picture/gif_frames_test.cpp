/*
 * Builds small GIFs in memory, reads them through a window and compares what comes out with
 * results written down by hand. The builders make images and colour tables; readAll takes the
 * bytes from memory, a file or a pipe and gathers frames and refusals in one Reading for the tests
 * to compare. Tests of what holds between calls of next drive the reader themselves. Expected
 * pictures are rows of letters, one per colour, so a frame is compared by the colours it shows,
 * whether it came as indices or as colours.
 */
#include "picture/gif_frames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gif_fixture.h"
#include "scratch.h"

// The largest block asked of operator new while `countingAllocations` is
// set: a reader that took a store for the screen a file claims would show
// here long before it touched the memory. This test program replaces the
// global operator new for it.
namespace {
// Atomic because operator new may be called from any thread. Both variables are
// constant-initialized, so allocations made before main, while tests are registered, already find
// the flag false.
std::atomic<bool> countingAllocations{false};
// Rises only while the flag above is set and never falls by itself, so a test sets it to 0 before
// it starts counting.
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

// Replaces the operator for the whole program. std::vector and std::string reach it through
// std::allocator, and the default operator new[] calls it too; blocks that C code such as giflib
// takes with malloc are not counted.
void* operator new(std::size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed)) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    // Keeps the maximum without a lock. A failed exchange loads the current value into `seen`, and
    // the size is then compared again: with size 500 and seen 200, if another thread has just
    // stored 800, the exchange fails, seen becomes 800 and the loop ends with 800 kept.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like memory running out, while operator new must
  // give a block even for size 0; so one byte is asked for instead.
  if (void* block = std::malloc(size ? size : 1)) return block;
  // The language requires a failed operator new of this form to throw and not return null; callers
  // use the result without a test.
  throw std::bad_alloc();
}
// GCC takes the free below for one of a block from the library's operator
// new; every block here comes from the malloc above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
// The sized form, which compilers may call when they know the size. It has to be replaced along
// with the plain one, so that each block from the malloc above goes back through free.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

// Three colour tables of 8 entries, no colour in two of them but where MIXED
// takes them: GLOBAL's entries are written 'a'..'h' in the expected frames,
// LOCAL's 'A'..'H'. MIXED has GLOBAL's first four entries and LOCAL's last
// four.
Colour globalColour(int i) {
  // The first component at i = 7 is 280, which the cast wraps to 24. The eight values 0, 40, ...,
  // 240, 24 still differ from each other, and none is the 7 that every local colour has there,
  // which keeps the two tables apart.
  return Colour{static_cast<std::uint8_t>(40 * i), static_cast<std::uint8_t>(200 - 20 * i),
                static_cast<std::uint8_t>(10 + i)};
}
// The constant 7 sets these apart from the global colours; the other two components run 1..211 and
// 250..40, within a byte for i in 0..7, so no cast wraps here.
Colour localColour(int i) {
  return Colour{7, static_cast<std::uint8_t>(30 * i + 1), static_cast<std::uint8_t>(250 - 30 * i)};
}

// Which colours an image is drawn with. Global stands for no table of the image's own; the other
// two make image() attach a local one.
enum class Table { Global, Local, Mixed };

// Entries 0..3 of Mixed are global colours and 4..7 local ones. An image that draws only indices
// 0..3 with it therefore agrees with the global table, while one pixel of index 4 shows a colour
// the global table gives to no index.
std::vector<Colour> tableOf(Table table) {
  std::vector<Colour> colours(8);
  for (int i = 0; i < 8; ++i)
    colours[i] = table == Table::Global            ? globalColour(i)
                 : table == Table::Local || i >= 4 ? localColour(i)
                                                   : globalColour(i);
  return colours;
}

// Lower-case letters come after upper-case ones in ASCII, so one comparison picks the table: 'c'
// is globalColour(2), 'F' is localColour(5). Only 'a'..'h' and 'A'..'H' name entries that the
// tables hold.
Colour colourOfLetter(char letter) {
  return letter >= 'a' ? globalColour(letter - 'a') : localColour(letter - 'A');
}

// Compares by member name, so the result does not depend on the order in which Colour declares its
// members.
bool sameColour(const Colour& a, const Colour& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// An image of `width` × `height` whose pixel values are the digits of
// `digits`, row by row, drawn with `table` (Global: none of its own).
GifImageFixture image(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                      std::uint16_t height, const std::string& digits, Table table = Table::Global,
                      int disposal = 0, int transparent = -1) {
  // The size and the number of digits are not compared here, so a caller must pass width × height
  // digits.
  GifImageFixture f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  // Each character becomes the index it names, '0' to 0 and '7' to 7. The tables have 8 entries,
  // so digits stay within 0..7.
  for (char digit : digits) f.pixels.push_back(static_cast<std::uint8_t>(digit - '0'));
  if (table != Table::Global) f.localColours = tableOf(table);
  f.disposal = disposal;
  f.transparent = transparent;
  // Graphic control is asked for only when there is a disposal or a transparent index to carry. An
  // image with neither goes without, and a test that wants a delay has to set this flag itself.
  f.control = disposal != 0 || transparent >= 0;
  return f;
}

// `width` × `height` pixels of `digit`.
GifImageFixture filled(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                       std::uint16_t height, char digit, Table table = Table::Global,
                       int disposal = 0) {
  // Widening one factor to std::size_t first makes the product a std::size_t; two 16-bit values
  // would otherwise multiply as int, which a large image could overflow.
  return image(left, top, width, height, std::string(std::size_t{width} * height, digit), table,
               disposal);
}

GifFixture gifOf(std::uint16_t width, std::uint16_t height, bool globalTable,
                 std::vector<GifImageFixture> images) {
  GifFixture f;
  f.width = width;
  f.height = height;
  // Without a global table the images need local ones, and the background index is then looked up
  // in the first image's table.
  if (globalTable) f.globalColours = tableOf(Table::Global);
  // Index 1 and not 0, so that a canvas merely left at zero does not pass for the background. In
  // the expected rows the background is 'b' of the global table, or 'B' when the first image's
  // local table supplies it.
  f.background = 1;
  f.images = std::move(images);
  return f;
}

// Where the reader gets its bytes. The same GIF must give the same frames from each; a pipe in
// particular cannot be sought back in, so it shows that reading goes only forward.
enum class Source { Memory, RegularFile, Pipe };
constexpr Source EVERY_SOURCE[] = {Source::Memory, Source::RegularFile, Source::Pipe};

const char* sourceName(Source source) {
  return source == Source::Memory ? "memory" : source == Source::Pipe ? "pipe" : "regular file";
}

// A pipe that holds `bytes` (less than a pipe buffer) and then ends, opened
// by name.
class FilledPipe {
 public:
  // Writes everything before anyone reads, so the bytes must fit in the pipe's buffer; a larger
  // write would wait for a reader that has not started yet. No bytes at all is fine: write returns
  // 0, which equals the size, and the pipe simply ends.
  explicit FilledPipe(const std::vector<std::uint8_t>& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    // The outcome is kept and tested only after the write end is closed. That end must be closed
    // before reading starts: while it is open, a reader that has taken all the bytes waits for
    // more and never sees the end.
    const bool written =
        ::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(ends[1]);
    readEnd_ = ends[0];
    if (!written) throw std::runtime_error("the pipe takes less than the test GIF");
  }
  ~FilledPipe() { ::close(readEnd_); }
  // The destructor closes the descriptor, so a copy would close the same number twice, the second
  // time perhaps a descriptor opened since.
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;
  // On Linux this path opens the same pipe again, which lets the pipe go through the open that
  // takes a name. It is valid only while this object holds its read end open.
  std::string name() const { return "/proc/self/fd/" + std::to_string(readEnd_); }

 private:
  int readEnd_ = -1;
};

// With openRefusal set the other members keep their defaults and frames is empty. With
// frameRefusal set, frames holds those given before the refusal. With neither, the trailer was
// reached.
struct Reading {
  std::optional<Refusal> openRefusal;
  std::optional<Refusal> frameRefusal;  // of the frame after the last one given
  GifWindow kept;
  std::uint16_t screenWidth = 0, screenHeight = 0;
  ColourMap firstColours{};
  GifColourTable firstTable = GifColourTable::Global;
  std::vector<GifFrame> frames;
};

// Everything the reader gives of `bytes` through `window`, read from
// `source`, as the file "g.gif" in messages.
Reading readAll(const std::vector<std::uint8_t>& bytes, const GifWindow& window,
                Source source = Source::Memory) {
  // These two are declared before `opened` and so destroyed after it, on the early return as well:
  // the reader lets go of its input before the scratch directory or the pipe goes away.
  std::optional<ScratchDirectory> directory;
  std::optional<FilledPipe> pipe;
  std::optional<Result<GifFrames>> opened;
  if (source == Source::Memory) {
    // The reader does not own these bytes; the caller's vector outlives this call, and nothing in
    // the Reading refers back to it. Callers may therefore pass a temporary.
    opened.emplace(GifFrames::fromBytes(bytes, "g.gif", window));
  } else {
    std::string name;
    if (source == Source::Pipe) {
      pipe.emplace(bytes);
      name = pipe->name();
    } else {
      directory.emplace();
      writeFile(*directory / "g.gif", bytes);
      name = (*directory / "g.gif").string();
    }
    opened.emplace(GifFrames::open(name, window));
  }
  Reading r;
  if (!*opened) {
    // Nothing else can be asked for, as there is no reader when opening was refused.
    r.openRefusal = opened->refusal();
    return r;
  }
  GifFrames& gif = opened->value();
  r.kept = gif.kept();
  r.screenWidth = gif.screenWidth();
  r.screenHeight = gif.screenHeight();
  r.firstColours = gif.firstColours();
  r.firstTable = gif.firstTable();
  for (;;) {
    // Two tests tell the three outcomes apart: a Result that is false is a refusal, one that holds
    // false is the trailer, and one that holds true is a frame.
    Result<bool> more = gif.next();
    if (!more) {
      r.frameRefusal = more.refusal();
      break;
    }
    if (!*more) break;
    // A copy is stored, since frame() refers to the reader's one current frame, which the next
    // call replaces.
    r.frames.push_back(gif.frame());
    // The reader's own count must keep step with the frames collected, checked after each one and
    // not only at the end.
    EXPECT_EQ(gif.framesRead(), r.frames.size());
  }
  return r;
}

// Messages naming a file read by name name it by its path.
std::string withName(const std::string& message, const std::string& name) {
  // Swaps the 5 characters of the first "g.gif" for `name`; a message without them comes back
  // unchanged.
  std::string result = message;
  if (const std::size_t at = result.find("g.gif"); at != std::string::npos)
    result.replace(at, 5, name);
  return result;
}

// The colour of the kth pixel of `frame` from `reading`.
Colour shown(const Reading& reading, const GifFrame& frame, std::size_t k) {
  // Indices refer to the first frame's table whichever table this frame's image used, so the
  // lookup is in firstColours and not in frame.colours.
  if (frame.form == GifFrameForm::Indices) return reading.firstColours[frame.pixels[k]];
  // The bytes of a pixel are red, green, blue, and they are passed last to first, which suits a
  // Colour whose members start with blue. For k = 2 the pixel is bytes 6, 7 and 8, passed as 8, 7,
  // 6.
  return Colour{frame.pixels[3 * k + 2], frame.pixels[3 * k + 1], frame.pixels[3 * k]};
}

// The form is expected separately from the colours, because a frame given as colours where indices
// would do shows the same picture and would otherwise pass.
struct ExpectedFrame {
  GifFrameForm form;
  std::vector<std::string> rows;  // the kept part: letters of the colours shown
};

// One GIF, the window it is read through and every frame it must give; a case with fewer or more
// frames than the reader gives fails.
struct CompositingCase {
  const char* what;
  GifFixture gif;
  GifWindow window;
  std::vector<ExpectedFrame> frames;
};

// Also used on the 160 × 100 test GIFs, where it is just their top left corner.
constexpr GifWindow WHOLE_SMALL_SCREEN{0, 0, 6, 4};
constexpr GifFrameForm INDICES = GifFrameForm::Indices;
constexpr GifFrameForm COLOURS = GifFrameForm::Colours;

class GifCompositing : public testing::TestWithParam<CompositingCase> {};

// Runs the case once from each source. ASSERT is used for whatever later lines index by or
// dereference, and EXPECT for the rest, so one wrong pixel does not hide the others.
TEST_P(GifCompositing, ShowsEachFrameAsAViewerDoes) {
  const CompositingCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = gifFile(c.gif);
  for (Source source : EVERY_SOURCE) {
    const std::string what = std::string(c.what) + ", from " + sourceName(source);
    const Reading r = readAll(bytes, c.window, source);
    ASSERT_FALSE(r.openRefusal) << what << ": " << r.openRefusal->message;
    ASSERT_FALSE(r.frameRefusal) << what << ": " << r.frameRefusal->message;
    EXPECT_EQ(r.screenWidth, c.gif.width) << what;
    EXPECT_EQ(r.screenHeight, c.gif.height) << what;
    ASSERT_EQ(r.frames.size(), c.frames.size()) << what;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const ExpectedFrame& expected = c.frames[f];
      const GifFrame& frame = r.frames[f];
      const std::string at = what + ", frame " + std::to_string(f + 1);
      EXPECT_EQ(frame.form, expected.form) << at;
      // The sizes are checked before the loops, which index both pixels and letters by them.
      // rows[0] is read next, so each expected frame needs at least one row; a screen with no
      // columns is written as four empty strings.
      ASSERT_EQ(r.kept.rows, expected.rows.size()) << at;
      ASSERT_EQ(r.kept.columns, expected.rows[0].size()) << at;
      ASSERT_EQ(frame.pixels.size(), std::size_t{r.kept.rows} * r.kept.columns *
                                         (frame.form == GifFrameForm::Indices ? 1 : 3))
          << at;
      // Pixels run row after row with no padding, so column x of row y is pixel y × columns + x.
      for (std::size_t y = 0; y < r.kept.rows; ++y)
        for (std::size_t x = 0; x < r.kept.columns; ++x)
          EXPECT_TRUE(sameColour(shown(r, frame, y * r.kept.columns + x),
                                 colourOfLetter(expected.rows[y][x])))
              << at << ", kept pixel " << x << ", " << y << " is not " << expected.rows[y][x];
    }
  }
}

// A disposal shows only in the frame after it, so each disposal case draws a further small image.
// Digits map to letters by index, 0 to 'a'. In the transparency case the image at column 1, row 1
// has rows 474 and 747 with 7 transparent: over 'c' they give "cececc" and "cceccc". In the
// clipping case the image starts at column 4, row 2 of a 6 × 4 screen, so only the first two
// pixels of its first two rows, 01 and 12, remain: "ab" and "bc".
INSTANTIATE_TEST_SUITE_P(Cases, GifCompositing,
                         testing::Values(CompositingCase{"an image at an offset over the "
                                                         "background",
                                                         gifOf(6, 4, true,
                                                               {image(3, 1, 2, 2, "2345")}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"bbbbbb", "bbbcdb", "bbbefb",
                                                            "bbbbbb"}}}},
                                         CompositingCase{
                                             "transparent pixels keep what was under them",
                                             gifOf(6, 4, true,
                                                   {filled(0, 0, 6, 4, '2'),
                                                    image(1, 1, 3, 2, "474747", Table::Global, 0,
                                                          7)}),
                                             WHOLE_SMALL_SCREEN,
                                             {{INDICES, {"cccccc", "cccccc", "cccccc", "cccccc"}},
                                              {INDICES, {"cccccc", "cececc", "cceccc", "cccccc"}}}},
                                         CompositingCase{
                                             "an image left in place stays under the next",
                                             gifOf(6, 4, true,
                                                   {filled(0, 0, 2, 2, '2', Table::Global, 1),
                                                    filled(4, 2, 2, 2, '3')}),
                                             WHOLE_SMALL_SCREEN,
                                             {{INDICES, {"ccbbbb", "ccbbbb", "bbbbbb", "bbbbbb"}},
                                              {INDICES, {"ccbbbb", "ccbbbb", "bbbbdd", "bbbbdd"}}}},
                                         CompositingCase{"disposal to the background clears the "
                                                         "image's rectangle",
                                                         gifOf(6, 4, true,
                                                               {filled(0, 0, 6, 4, '2'),
                                                                filled(1, 1, 2, 2,
                                                                       '3', Table::Global, 2),
                                                                filled(5, 3, 1, 1, '4')}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"cccccc", "cccccc", "cccccc",
                                                            "cccccc"}},
                                                          {INDICES,
                                                           {"cccccc", "cddccc", "cddccc",
                                                            "cccccc"}},
                                                          {INDICES,
                                                           {"cccccc", "cbbccc", "cbbccc",
                                                            "ccccce"}}}},
                                         CompositingCase{"disposal to the previous puts back the "
                                                         "canvas from before the image",
                                                         gifOf(6, 4, true,
                                                               {filled(0, 0, 6, 4, '2',
                                                                       Table::Global, 1),
                                                                filled(1, 1, 2, 2, '3', Table::Global, 3), filled(5, 3, 1, 1, '4')}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"cccccc", "cccccc", "cccccc",
                                                            "cccccc"}},
                                                          {INDICES,
                                                           {"cccccc", "cddccc", "cddccc",
                                                            "cccccc"}},
                                                          {INDICES,
                                                           {"cccccc", "cccccc", "cccccc",
                                                            "ccccce"}}}},
                                         CompositingCase{"disposal to the previous of the first "
                                                         "frame puts back the background",
                                                         gifOf(6, 4, true,
                                                               {filled(0, 0, 2, 2, '2',
                                                                       Table::Global, 3),
                                                                filled(4, 0, 1, 1, '3')}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"ccbbbb", "ccbbbb", "bbbbbb",
                                                            "bbbbbb"}},
                                                          {INDICES,
                                                           {"bbbbdb", "bbbbbb", "bbbbbb",
                                                            "bbbbbb"}}}},
                                         CompositingCase{"a local table of other colours gives the "
                                                         "frames it shows in colour",
                                                         gifOf(6, 4, true,
                                                               {filled(0, 0, 6, 4, '2'),
                                                                image(0, 0, 2, 1, "45",
                                                                      Table::Local),
                                                                filled(0, 0, 6, 4, '3')}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"cccccc", "cccccc", "cccccc",
                                                            "cccccc"}},
                                                          {COLOURS,
                                                           {"EFcccc", "cccccc", "cccccc",
                                                            "cccccc"}},
                                                          {INDICES,
                                                           {"dddddd", "dddddd", "dddddd",
                                                            "dddddd"}}}},
                                         CompositingCase{"a local table that agrees for every "
                                                         "index drawn keeps the indices",
                                                         gifOf(6, 4, true,
                                                               {filled(0, 0, 6, 4, '2'),
                                                                image(0, 0, 2, 2, "0123",
                                                                      Table::Mixed),
                                                                image(5, 3, 1, 1, "4",
                                                                      Table::Mixed)}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"cccccc", "cccccc", "cccccc",
                                                            "cccccc"}},
                                                          {INDICES,
                                                           {"abcccc", "cdcccc", "cccccc",
                                                            "cccccc"}},
                                                          {COLOURS,
                                                           {"abcccc", "cdcccc", "cccccc",
                                                            "cccccE"}}}},
                                         CompositingCase{"the first frame's local table is the one "
                                                         "indices refer to",
                                                         gifOf(6, 4, true,
                                                               {filled(0, 0, 6, 4, '5',
                                                                       Table::Local),
                                                                filled(0, 0, 1, 1, '5')}),
                                                         WHOLE_SMALL_SCREEN,
                                                         {{INDICES,
                                                           {"FFFFFF", "FFFFFF", "FFFFFF",
                                                            "FFFFFF"}},
                                                          {COLOURS,
                                                           {"fFFFFF", "FFFFFF", "FFFFFF",
                                                            "FFFFFF"}}}},
                                         CompositingCase{
                                             "the background is the global table's beside a first "
                                             "local table",
                                             gifOf(6, 4,
                                                   true, {filled(0, 0, 2, 2, '0', Table::Local)}),
                                             WHOLE_SMALL_SCREEN,
                                             {{COLOURS, {"AAbbbb", "AAbbbb", "bbbbbb", "bbbbbb"}}}},
                                         CompositingCase{
                                             "without a global table the background is the first "
                                             "frame's table's",
                                             gifOf(6, 4, false,
                                                   {filled(0, 0, 2, 2, '0', Table::Local)}),
                                             WHOLE_SMALL_SCREEN,
                                             {{INDICES, {"AABBBB", "AABBBB", "BBBBBB", "BBBBBB"}}}},
                                         CompositingCase{
                                             "an interlaced image's rows come back in their places",
                                             [] {
                                               // Eleven rows put at least one in each interlace
                                               // pass: rows 0 and 8, then 4, then 2, 6 and 10, then
                                               // 1, 3, 5, 7 and 9. The digits are listed from the
                                               // top of the picture down, the order in which the
                                               // frame must show them; rows 8 to 10 repeat the
                                               // digits of rows 0 to 2.
                                               GifImageFixture lines =
                                                   image(0, 0, 3, 11,
                                                         "000111222333444555666777000111222");
                                               lines.interlaced = true;
                                               return gifOf(3, 11, true, {lines});
                                             }(),
                                             GifWindow{0, 0, 3, 11},
                                             {{INDICES,
                                               {"aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg",
                                                "hhh", "aaa", "bbb", "ccc"}}}},
                                         CompositingCase{
                                             "images larger than the screen or beyond it are "
                                             "clipped",
                                             gifOf(6, 4, true,
                                                   {image(4, 2, 5, 4, "01234123452345634567"),
                                                    filled(9, 1, 2, 2, '7'),
                                                    filled(6, 4, 3, 3, '7')}),
                                             WHOLE_SMALL_SCREEN,
                                             {{INDICES, {"bbbbbb", "bbbbbb", "bbbbab", "bbbbbc"}},
                                              {INDICES, {"bbbbbb", "bbbbbb", "bbbbab", "bbbbbc"}},
                                              {INDICES, {"bbbbbb", "bbbbbb", "bbbbab", "bbbbbc"}}}},
                                         CompositingCase{
                                             "a window keeps only its part of the screen",
                                             gifOf(6, 4, true,
                                                   {image(0, 0, 6, 4, "012345123456234567345670")}),
                                             GifWindow{2, 1, 3, 2},
                                             {{INDICES, {"def", "efg"}}}},
                                         CompositingCase{
                                             "a window beyond the screen's edge keeps what lies on "
                                             "the screen",
                                             gifOf(6, 4, true,
                                                   {image(0, 0, 6, 4, "012345123456234567345670")}),
                                             GifWindow{4, 2, 160, 100},
                                             {{INDICES, {"gh", "ha"}}}},
                                         CompositingCase{
                                             "disposal to the background of an image beside the "
                                             "window leaves the window as it was",
                                             gifOf(6, 4, true,
                                                   {filled(0, 0, 6, 4, '2'),
                                                    filled(4, 1, 2, 3, '3', Table::Global, 2),
                                                    filled(0, 0, 1, 1, '4')}),
                                             GifWindow{0, 0, 3, 4},
                                             {{INDICES, {"ccc", "ccc", "ccc", "ccc"}},
                                              {INDICES, {"ccc", "ccc", "ccc", "ccc"}},
                                              {INDICES, {"ecc", "ccc", "ccc", "ccc"}}}},
                                         CompositingCase{
                                             "a screen with no columns gives frames with no "
                                             "pixels, whatever its images dispose of",
                                             gifOf(0, 4, true,
                                                   {filled(3, 1, 1, 2, '2', Table::Global, 2),
                                                    filled(0, 0, 1, 1, '3')}),
                                             WHOLE_SMALL_SCREEN,
                                             {{INDICES, {"", "", "", ""}},
                                              {INDICES, {"", "", "", ""}}}}));

// The first image has a graphic control block and the global table, the second neither block nor
// global table, so values carried over from one frame to the next would show.
TEST(GifFrames, EachFrameSaysItsImageTableAndDelay) {
  GifFixture f =
      gifOf(6, 4, true, {filled(1, 2, 3, 1, '2'), filled(0, 0, 6, 4, '1', Table::Local)});
  // image() leaves this off when there is neither a disposal nor a transparent index, so the delay
  // needs it set by hand.
  f.images[0].control = true;
  f.images[0].delay = 250;
  const Reading r = readAll(gifFile(f), WHOLE_SMALL_SCREEN);
  ASSERT_FALSE(r.openRefusal) << r.openRefusal->message;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.firstTable, GifColourTable::Global);
  const GifFrame& first = r.frames[0];
  EXPECT_EQ(first.delay, 250);
  EXPECT_EQ(first.image.firstColumn, 1);
  EXPECT_EQ(first.image.firstRow, 2);
  EXPECT_EQ(first.image.columns, 3);
  EXPECT_EQ(first.image.rows, 1);
  EXPECT_EQ(first.table, GifColourTable::Global);
  const GifFrame& second = r.frames[1];
  // The 250 of the first frame belongs to that frame alone; without a block of its own the second
  // has delay 0.
  EXPECT_EQ(second.delay, 0);
  EXPECT_EQ(second.table, GifColourTable::Local);
  EXPECT_EQ(second.colourCount, 8);
  // Runs over all 256 entries, as those past the 8 of the table must be black. The first frame's
  // table is checked alongside, and must still be the global one after an image with a local
  // table.
  for (int c = 0; c < 256; ++c) {
    const Colour expected = c < 8 ? localColour(c) : Colour{};
    EXPECT_TRUE(sameColour(second.colours[c], expected)) << c;
    EXPECT_TRUE(sameColour(r.firstColours[c], c < 8 ? globalColour(c) : Colour{})) << c;
  }
}

// The first image lies at column 81, row 51, one pixel right of and below the window's corner at
// 80, 50, so its pixels 2 and 5 land at 1, 1 and 2, 2 of the frame. The second image lies wholly
// outside the window and must leave the picture as it was.
TEST(GifFrames, AScreenOf65535By65535CostsOnlyItsWindow) {
  const std::vector<std::uint8_t> bytes = gifFile(
      gifOf(65535, 65535, true, {image(81, 51, 2, 2, "2345"), image(65000, 65000, 1, 1, "6")}));
  // Set after the GIF is built and before counting starts, so neither the fixture's own blocks nor
  // an earlier count gets into the figure.
  largestAllocation = 0;
  countingAllocations = true;
  const Reading r = readAll(bytes, GifWindow{80, 50, 160, 100});
  countingAllocations = false;
  ASSERT_FALSE(r.openRefusal) << r.openRefusal->message;
  ASSERT_FALSE(r.frameRefusal) << r.frameRefusal->message;
  EXPECT_EQ(r.screenWidth, 65535);
  EXPECT_EQ(r.kept.columns, 160);
  EXPECT_EQ(r.kept.rows, 100);
  ASSERT_EQ(r.frames.size(), 2u);
  for (const GifFrame& frame : r.frames) {
    // Stops here on a wrong size, since the lines below index the pixels directly. It also shows
    // the frames came as indices, one byte for each pixel.
    ASSERT_EQ(frame.pixels.size(), 160u * 100);
    EXPECT_EQ(frame.pixels[0], 1);  // the background
    EXPECT_EQ(frame.pixels[1 * 160 + 1], 2);
    EXPECT_EQ(frame.pixels[2 * 160 + 2], 5);
  }
  // A few stores of the 16000-pixel window and the frames kept here; a store
  // for the screen would take 4 GiB.
  EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
}

// When the refusal comes depends on which image lacks a table. The first frame's table is part of
// what an opened reader offers, so its absence is refused on opening; a later image's is refused
// by the next() that reaches it, with the earlier frames given.
TEST(GifFrames, AGifWithNoColourTableIsRefused) {
  const std::vector<std::uint8_t> firstLacks =
      withoutGlobalColourTable(gifFile(gifOf(6, 4, true, {filled(0, 0, 6, 4, '2')})));
  const Reading atOpen = readAll(firstLacks, WHOLE_SMALL_SCREEN);
  ASSERT_TRUE(atOpen.openRefusal);
  EXPECT_EQ(atOpen.openRefusal->kind, RefusalKind::Unreadable);
  EXPECT_EQ(atOpen.openRefusal->message, "g.gif cannot be read: frame 1 has no colour table");

  // The first image brings its own table and the second relies on the global one that is then
  // taken out, so opening succeeds and the refusal names frame 2.
  const std::vector<std::uint8_t> secondLacks = withoutGlobalColourTable(
      gifFile(gifOf(6, 4, true, {filled(0, 0, 6, 4, '2', Table::Local), filled(0, 0, 1, 1, '3')})));
  const Reading later = readAll(secondLacks, WHOLE_SMALL_SCREEN);
  ASSERT_FALSE(later.openRefusal) << later.openRefusal->message;
  EXPECT_EQ(later.frames.size(), 1u);
  ASSERT_TRUE(later.frameRefusal);
  EXPECT_EQ(later.frameRefusal->kind, RefusalKind::Unreadable);
  EXPECT_EQ(later.frameRefusal->message, "g.gif cannot be read: frame 2 has no colour table");
}

// The rows of an image after the last that reaches the kept window are
// passed over undecoded (for an interlaced one, the passes after the last
// that reaches it), and the frames after it are read as ever: time follows
// what is kept.
TEST(GifFrames, RowsAfterTheKeptWindowAreNotDecoded) {
  // 7 and 8 have no common factor, so each run of 8 pixels in a row holds all eight digits, and k
  // / 160 shifts every row by one from the row above. A row put in the wrong place or shifted
  // sideways is therefore likely to show.
  std::string varied;
  for (std::size_t k = 0; k < 160u * 1000; ++k)
    varied.push_back(static_cast<char>('0' + (k * 7 + k / 160) % 8));
  struct Case {
    std::string what;
    GifImageFixture tall;
    std::uint64_t rows;  // decoded of it
  };
  GifImageFixture interlaced = image(0, 0, 160, 1000, varied);
  interlaced.interlaced = true;
  const Case cases[] = {
      {"rows in order", image(0, 0, 160, 1000, varied), 100},
      // Passes 0..2 whole (125 + 125 + 250 rows), then pass 3 to row 99.
      {"interlaced", interlaced, 550},
      {"below the window", image(0, 200, 160, 800, varied.substr(0, 160u * 800)), 0},
      {"ending in it", image(0, 0, 160, 60, varied.substr(0, 160u * 60)), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes =
        gifFile(gifOf(160, 1000, true, {c.tall, filled(3, 2, 1, 1, '6')}));
    // `bytes` is a named variable declared before the reader, because the reader goes on reading
    // from it at each next().
    Result<GifFrames> gif = GifFrames::fromBytes(bytes, "g.gif", GifWindow{0, 0, 160, 100});
    ASSERT_TRUE(gif) << gif.refusal().message;
    Result<bool> first = gif->next();
    ASSERT_TRUE(first && *first) << (first ? "" : first.refusal().message);
    // Counts rows decoded and not rows kept: the interlaced image needs 550 decoded for the 100 it
    // shows.
    EXPECT_EQ(gif->rowsDecoded(), c.rows);
    // The pixels looked at are in rows 0, 1 and 59, the last being the final row of the 60-row
    // image, so they exist in each case that starts at the top. In the interlaced image row 0
    // comes in the first pass and rows 1 and 59 in the last. The case below the window is left
    // out, as it puts nothing there.
    if (c.tall.top == 0) {
      for (const std::size_t k : {std::size_t{0}, std::size_t{161}, std::size_t{160 * 59 + 7}})
        EXPECT_EQ(gif->frame().pixels[k], c.tall.pixels[k]) << k;
    }
    Result<bool> second = gif->next();
    ASSERT_TRUE(second && *second) << (second ? "" : second.refusal().message);
    // The count runs on over all images; the second has a single row inside the window. That it is
    // decoded at the right place shows the undecoded rest of the first image was passed over
    // exactly to its end.
    EXPECT_EQ(gif->rowsDecoded(), c.rows + 1);
    EXPECT_EQ(gif->frame().pixels[2 * 160 + 3], 6);
    Result<bool> end = gif->next();
    ASSERT_TRUE(end) << end.refusal().message;
    EXPECT_FALSE(*end);
  }
}

// Two frames of 160 × 100 with varied pixels, so that their LZW data spans
// several sub-blocks.
std::vector<std::uint8_t> twoFrames() {
  // The two pictures use different steps, 7 and 3, so that one frame cannot be taken for the
  // other. Neither image asks for graphic control or a local table, which the offsets worked out
  // in the tests below rely on.
  std::string first, second;
  for (std::size_t k = 0; k < 160u * 100; ++k) {
    first.push_back(static_cast<char>('0' + (k * 7 + k / 160) % 8));
    second.push_back(static_cast<char>('0' + (k * 3 + k / 320) % 8));
  }
  return gifFile(
      gifOf(160, 100, true, {image(0, 0, 160, 100, first), image(0, 0, 160, 100, second)}));
}

// Offset of the byte after the first image's data in `gif`: its sub-blocks
// walked to the empty one that ends them.
std::size_t afterFirstImage(const std::vector<std::uint8_t>& gif) {
  // Each length byte counts the data bytes after it, so a step is that count plus one. With
  // lengths 255, 40 and 0 the walk moves on 256, then 41, and stops on the 0. Reading with at()
  // makes data without an ending block throw instead of running past the end.
  std::size_t at = firstImageDataOffset(gif) - 1;  // the first sub-block's length
  while (gif.at(at) != 0) at += 1 + gif.at(at);
  // `at` stands on the zero byte that ends the data, so the next record starts one further on.
  return at + 1;
}

// Cuts the same GIF at places in each of its parts and expects the message to say how far the
// reader came. The window needs only the first 4 of the image's 100 rows, yet a cut halfway
// through the image's data still refuses the frame.
TEST(GifFrames, AGifCutShortIsRefusedWhereItEnds) {
  const std::vector<std::uint8_t> whole = twoFrames();
  // Halfway between the first data byte and the end of the data, so the cut falls inside the image
  // data however well it compresses.
  const std::size_t inFirstImage = (firstImageDataOffset(whole) + afterFirstImage(whole)) / 2;
  struct Cut {
    std::size_t length;
    std::size_t framesGiven;
    const char* message;
  };
  // The offsets add up as 13 bytes of signature and screen descriptor, then 8 table entries of 3
  // bytes, so the first record starts at byte 37. A cut exactly between records is told as
  // "before" or "after" something, a cut within an image as "in frame N". An empty file counts as
  // cut short, not as a file of another format.
  const Cut cuts[] = {
      {0, 0, "g.gif is cut short: it ends in its header"},
      {10, 0, "g.gif is cut short: it ends in its header"},
      {13 + 24 - 1, 0, "g.gif is cut short: it ends in its header"},  // in the global table
      {13 + 24, 0, "g.gif is cut short: it ends before its first image"},
      {13 + 24 + 5, 0, "g.gif is cut short: it ends in frame 1"},   // in the descriptor
      {inFirstImage, 0, "g.gif is cut short: it ends in frame 1"},  // in the image data
      {afterFirstImage(whole), 1, "g.gif is cut short: it ends after frame 1, before its trailer"},
      {afterFirstImage(whole) + 4, 1, "g.gif is cut short: it ends in frame 2"},
      {whole.size() - 1, 2, "g.gif is cut short: it ends after frame 2, before its trailer"},
  };
  for (const Cut& cut : cuts)
    for (Source source : EVERY_SOURCE) {
      const Reading r = readAll(truncated(whole, cut.length), WHOLE_SMALL_SCREEN, source);
      // With no frame expected, the refusal may come from opening or from the first next(),
      // depending on where the cut falls. Once a frame is expected only next() may refuse; a
      // refusal on opening then leaves this empty and fails the line below.
      const std::optional<Refusal>& refusal =
          cut.framesGiven == 0 && r.openRefusal ? r.openRefusal : r.frameRefusal;
      ASSERT_TRUE(refusal) << cut.length << " from " << sourceName(source);
      EXPECT_EQ(r.frames.size(), cut.framesGiven) << cut.length;
      EXPECT_EQ(refusal->kind, RefusalKind::TooShort) << cut.length << ": " << refusal->message;
      // The path of the scratch file or pipe differs from run to run, so it is taken from the
      // message itself, up to the first space, and put into the expected text. What is compared is
      // thus the wording after the name, and the path must hold no space.
      const std::string name = source == Source::Memory
                                   ? "g.gif"
                                   : refusal->message.substr(0, refusal->message.find(' '));
      EXPECT_EQ(refusal->message, withName(cut.message, name)) << sourceName(source);
    }
}

// Damage is placed in the codes, in the code size and in the second image's codes. The first and
// last are met only when a frame is decoded, the code size already on opening; and a refusal in
// the second frame must leave the first one standing.
TEST(GifFrames, DamagedImageDataIsRefusedWithGiflibsReasonAndEndsTheReader) {
  const std::vector<std::uint8_t> whole = twoFrames();
  // Codes that no LZW table has yet: in the first image, then in the second.
  std::vector<std::uint8_t> firstDamaged = whole;
  // Bytes of all ones read as the highest code of any width, which a fresh table does not hold.
  // The length byte before them is left alone, so the sub-blocks can still be followed.
  for (std::size_t k = 0; k < 8; ++k) firstDamaged[firstImageDataOffset(whole) + k] = 0xFF;
  const Reading first = readAll(firstDamaged, WHOLE_SMALL_SCREEN);
  ASSERT_FALSE(first.openRefusal) << first.openRefusal->message;
  EXPECT_TRUE(first.frames.empty());
  ASSERT_TRUE(first.frameRefusal);
  EXPECT_EQ(first.frameRefusal->kind, RefusalKind::Damaged);
  EXPECT_EQ(first.frameRefusal->message,
            "g.gif is a damaged GIF, in frame 1: image is defective, decoding aborted");

  // An LZW code size over 8 bits, which giflib takes for a failed read.
  const std::vector<std::uint8_t> codeSize = withByte(whole, firstImageDataOffset(whole) - 2, 12);
  const Reading wide = readAll(codeSize, WHOLE_SMALL_SCREEN);
  ASSERT_TRUE(wide.openRefusal);
  EXPECT_EQ(wide.openRefusal->kind, RefusalKind::Damaged);
  EXPECT_EQ(wide.openRefusal->message,
            "g.gif is a damaged GIF, in frame 1: its image data cannot be followed");

  // The second image's data: after its descriptor, the code size and the
  // first sub-block's length.
  const std::size_t secondData = afterFirstImage(whole) + 10 + 2;
  std::vector<std::uint8_t> secondDamaged = whole;
  for (std::size_t k = 0; k < 8; ++k) secondDamaged[secondData + k] = 0xFF;
  const std::vector<std::uint8_t> bytes = secondDamaged;
  Result<GifFrames> gif = GifFrames::fromBytes(bytes, "g.gif", WHOLE_SMALL_SCREEN);
  ASSERT_TRUE(gif) << gif.refusal().message;
  Result<bool> one = gif->next();
  ASSERT_TRUE(one && *one);
  // Copied, since frame() gives a reference and a comparison with itself after the failed call
  // would prove nothing.
  const std::vector<std::uint8_t> kept = gif->frame().pixels;
  // The second round checks that the refusal is remembered: the same kind and message again, with
  // the frame and the count unchanged, and no attempt to go on from the middle of the damaged
  // data.
  for (int call = 0; call < 2; ++call) {
    Result<bool> two = gif->next();
    ASSERT_FALSE(two) << call;
    EXPECT_EQ(two.refusal().kind, RefusalKind::Damaged);
    EXPECT_EQ(two.refusal().message,
              "g.gif is a damaged GIF, in frame 2: image is defective, decoding aborted");
    EXPECT_EQ(gif->frame().pixels, kept) << "the frame before stands";
    EXPECT_EQ(gif->framesRead(), 1u);
  }
}

// Tells apart four ways a complete file can fail: another format, an unknown version, a GIF that
// goes from its header straight to the trailer, and a first record of an unknown type. An empty
// file and a path that does not exist follow, as they take other routes.
TEST(GifFrames, FilesThatAreNoGifOrHoldNoImageAreRefused) {
  std::vector<std::uint8_t> noImage = gifFile(gifOf(6, 4, true, {}));
  const std::vector<std::uint8_t> gif = gifFile(gifOf(6, 4, true, {filled(0, 0, 1, 1, '1')}));
  struct NotReadable {
    std::vector<std::uint8_t> bytes;
    RefusalKind kind;
    const char* message;
  };
  // Byte 4 is the second digit of the version, and byte 13 + 24 is the first one after the header
  // and the table of 8 colours, where a record's type is expected. All four are refused on
  // opening, before any frame is asked for.
  const NotReadable cases[] = {
      {tgaFile(TgaFixture{}), RefusalKind::NotAPicture, "g.gif is not a GIF"},
      {withByte(gif, 4, '0'), RefusalKind::NotAPicture, "g.gif is not a GIF"},  // "GIF80a"
      {noImage, RefusalKind::Unreadable, "g.gif cannot be read: its GIF holds no image"},
      {withByte(gif, 13 + 24, 'x'), RefusalKind::Damaged,
       "g.gif is a damaged GIF, before its first image: wrong record type detected"},
  };
  for (const NotReadable& c : cases) {
    const Reading r = readAll(c.bytes, WHOLE_SMALL_SCREEN);
    ASSERT_TRUE(r.openRefusal) << c.message;
    EXPECT_EQ(r.openRefusal->kind, c.kind) << c.message;
    EXPECT_EQ(r.openRefusal->message, c.message);
  }
  // Goes through a real file of length 0, so the end of the file comes at the very first read;
  // that is TooShort and not NotAPicture.
  const Reading missing = readAll({}, WHOLE_SMALL_SCREEN, Source::RegularFile);
  ASSERT_TRUE(missing.openRefusal);
  EXPECT_EQ(missing.openRefusal->kind, RefusalKind::TooShort);
  // Here the message has the path as it was given and the system's reason, and there is no reader
  // whose frames could be asked for.
  const Result<GifFrames> absent = GifFrames::open("/nonexistent/g.gif", WHOLE_SMALL_SCREEN);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.refusal().kind, RefusalKind::NotFound);
  EXPECT_EQ(absent.refusal().message,
            "could not open /nonexistent/g.gif: No such file or directory");
}

TEST(GifFrames, FramesComeUntilTheTrailerAndNothingAfterItIsRead) {
  std::vector<std::uint8_t> bytes =
      gifFile(gifOf(6, 4, true, {filled(0, 0, 6, 4, '2'), filled(0, 0, 1, 1, '3')}));
  // The first added byte, 'n', is no record type, so a reader that went on past the trailer would
  // refuse the file as damaged instead of ending.
  bytes.insert(bytes.end(), {'n', 'o', 't', ' ', 'G', 'I', 'F'});
  Result<GifFrames> gif = GifFrames::fromBytes(bytes, "g.gif", WHOLE_SMALL_SCREEN);
  ASSERT_TRUE(gif) << gif.refusal().message;
  for (int frame = 0; frame < 2; ++frame) {
    Result<bool> more = gif->next();
    ASSERT_TRUE(more) << more.refusal().message;
    EXPECT_TRUE(*more);
  }
  // Asked twice, because the end has to be lasting: a second call must answer false again and not
  // take up the bytes after the trailer.
  for (int call = 0; call < 2; ++call) {
    Result<bool> more = gif->next();
    ASSERT_TRUE(more) << more.refusal().message;
    EXPECT_FALSE(*more);
  }
  EXPECT_EQ(gif->framesRead(), 2u);
}

// Bytes taken from a pipe cannot be read again, so the 18 already taken must reach the reader as
// firstBytes, to be used before the rest of the file. The frames are compared with those read from
// memory, where nothing was taken beforehand.
TEST(GifFrames, ReadsOnFromAFileWhoseFirstBytesTheCallerRead) {
  const std::vector<std::uint8_t> bytes = twoFrames();
  // FilledPipe writes the whole GIF before anything reads it, and 65536 bytes is the usual size of
  // a pipe's buffer on Linux.
  ASSERT_LT(bytes.size(), 65536u) << "the test GIF fits in a pipe's buffer";
  const Reading fromMemory = readAll(bytes, GifWindow{0, 0, 160, 100});
  ASSERT_EQ(fromMemory.frames.size(), 2u);

  FilledPipe pipe(bytes);
  Result<PictureFile> file = PictureFile::open(pipe.name());
  ASSERT_TRUE(file) << file.refusal().message;
  // The 18 bytes run past the 13 of the signature and screen descriptor into the global colour
  // table, so the change from these bytes to the file falls in the middle of a read of that table.
  std::array<std::uint8_t, 18> firstBytes{};  // as a caller telling the format reads them
  ASSERT_EQ(file->read(firstBytes), firstBytes.size());
  // The reader borrows `file`, which is declared earlier and so outlives it. The name is given
  // separately and serves only for messages.
  Result<GifFrames> gif = GifFrames::open(*file, "g.gif", firstBytes, GifWindow{0, 0, 160, 100});
  ASSERT_TRUE(gif) << gif.refusal().message;
  for (const GifFrame& expected : fromMemory.frames) {
    Result<bool> more = gif->next();
    ASSERT_TRUE(more && *more);
    EXPECT_EQ(gif->frame().pixels, expected.pixels);
  }
  // The end must be found as well, which shows that no byte was lost or read twice where the two
  // inputs meet.
  Result<bool> end = gif->next();
  ASSERT_TRUE(end) << end.refusal().message;
  EXPECT_FALSE(*end);
}

// Both sizes need two bytes, low byte first: 320 is 40 01 and 513 is 01 02 in hexadecimal. Read
// the wrong way round they would be 16385 and 258, so a swap cannot pass.
TEST(GifScreenOf, ReadsTheScreenSizeFromTheFirstBytes) {
  GifFixture fixture;
  fixture.width = 320;
  fixture.height = 513;
  fixture.globalColours.resize(2);
  fixture.images.push_back({.width = 1, .height = 1, .pixels = {0}});
  const std::vector<std::uint8_t> gif = gifFile(fixture);
  const std::optional<GifScreen> screen = gifScreenOf(std::span(gif).first(18));
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 320);
  EXPECT_EQ(screen->height, 513);
  // The height ends at byte 9, so 10 bytes are needed and 9 are one too few, even though the
  // signature and the width are whole.
  EXPECT_FALSE(gifScreenOf(std::span(gif).first(9)));
  std::vector<std::uint8_t> other = gif;
  other[3] = '9';  // "GIF99a"
  // The length is ample here, so the null result comes from the signature alone: only versions 87a
  // and 89a are taken.
  EXPECT_FALSE(gifScreenOf(other));
}

}  // namespace
