// One palette for every frame of a series, built from the colours of all of
// them.
//
// The frames are read twice: each is first added to a ColourHistogram, then
// buildSharedPalette chooses the 240 colours, and each frame is packed by
// nearest colour through NearestColours over displayedColours(palette)
// without the shift option, which gives the file values 16..255 directly.
// Nothing is dithered: dithering makes a still background shimmer.
//
// The histogram keeps colours as the display can hold them, 6 bits a
// component, each 8-bit component taken to the 6-bit value the display shows
// nearest to it (not merely its top 6 bits, which would lose up to 3 where 2
// is possible). So it has at most 2^18 cells whatever the number of frames,
// and it is a dense array of them (8 MiB): a photo-like series fills tens of
// thousands of cells, where a hash map would cost about as much and add a
// hash to every pixel and an order to sort away. Each cell also sums the
// 8-bit components of its pixels, so that a palette colour is placed at the
// true mean of the pixels it stands for, not at their cells' corners. The
// counts are sums, so the order the frames are added in does not matter.
//
// When all the frames hold at most 240 distinct cells, the palette is exactly
// those colours and every pixel is packed as near as the display can show
// it. Otherwise the palette is a quantisation of the cells: Wu's greedy
// orthogonal cuts (X. Wu, "Efficient Statistical Computations for Optimal
// Color Quantization", Graphics Gems II, 1991) split the colour cube into 240
// boxes, at each step cutting the box whose best plane lowers the summed
// squared error most; Lloyd's k-means, started from the boxes' means,
// refines them, first freely and then with every centre held to the
// display's colour nearest to its pixels. Every step lowers the squared error
// of 8-bit red, green and blue over the pixels, which is the error the packed
// frames show; a perceptual space would lower another error. On the
// benchmark's photo-like series this comes to about two thirds of the error
// of ImageMagick's `-colors 240` (anipack/compare_shared_palette.py). The
// build is deterministic: integer sums, cells in the order of their keys, and
// of equal choices the first; the only work spread over threads is finding
// each point's nearest centre, which is the same whoever finds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "animation/anim_file.h"
#include "anipack/read_ahead.h"
#include "picture/palette_picture.h"

constexpr std::size_t HISTOGRAM_CELLS = std::size_t{1} << 18;  // 6 bits of each component

// A 6-bit component (0..63) as the display shows it in 8 bits; cannot fail.
constexpr std::uint8_t displayComponent(std::uint8_t sixBit) {
  return static_cast<std::uint8_t>(sixBit << 2 | sixBit >> 4);
}

// The 6-bit component the display shows nearest to each 8-bit component, the
// lower of two equally near.
inline constexpr std::array<std::uint8_t, 256> NEAREST_SIX_BIT = [] {
  const auto apart = [](int sixBit, int component) {
    const int shown = displayComponent(static_cast<std::uint8_t>(sixBit));
    return shown > component ? shown - component : component - shown;
  };
  std::array<std::uint8_t, 256> table{};
  for (int component = 0; component < 256; ++component) {
    int best = 0;
    for (int sixBit = 1; sixBit < 64; ++sixBit)
      if (apart(sixBit, component) < apart(best, component)) best = sixBit;
    table[component] = static_cast<std::uint8_t>(best);
  }
  return table;
}();

// The 6-bit component the display shows nearest to the 8-bit `component`, the
// lower of two equally near; cannot fail.
inline std::uint8_t nearestSixBit(std::uint8_t component) { return NEAREST_SIX_BIT[component]; }

class ColourHistogram {
 public:
  // No cell is counted; the cells' memory is taken as they are first
  // counted. Throws std::bad_alloc when it cannot be had.
  ColourHistogram();

  // Counts every pixel of `pixels` (one frame, or any part of one). Throws
  // std::bad_alloc when the list of the cells counted cannot grow.
  void addFrame(std::span<const Colour> pixels);

  // Adds the counts of `other` (the frames another thread counted), cell by
  // cell: sums, so the order the histograms are added in does not matter.
  // Throws std::bad_alloc as addFrame does.
  void add(const ColourHistogram& other);

  // Adds the counts of every one of `others` as add does, the cells in
  // ranges of pages through `forEach`. Throws std::bad_alloc as addFrame
  // does.
  void addAll(std::span<const ColourHistogram* const> others, const ForEachPart& forEach);

  // The number of distinct 6-bit colours counted.
  std::size_t distinctColours() const { return counted_.size(); }

  struct Cell {
    std::uint64_t pixels = 0;
    // The sums of the pixels' 8-bit components.
    std::uint64_t red = 0;
    std::uint64_t green = 0;
    std::uint64_t blue = 0;
  };

  // The cells by key red << 12 | green << 6 | blue of 6-bit components.
  std::span<const Cell> cells() const { return {cells_.get(), HISTOGRAM_CELLS}; }

  // The keys of the cells counted, in increasing order; cannot fail but by
  // std::bad_alloc.
  std::vector<std::uint32_t> countedKeys() const;

 private:
  struct FreeMemory {
    void operator()(void* memory) const;
  };
  static constexpr std::size_t CELLS_PER_PAGE = 4096 / sizeof(Cell);
  // Zeros until counted: the pages of a series' colours are all it touches.
  // Each page is first written, never first read: a page first read is
  // mapped as the kernel's page of zeros, and the write that then copies it
  // must flush that mapping from every processor the threads run on.
  std::unique_ptr<Cell, FreeMemory> cells_;
  std::vector<std::uint8_t> pageWritten_;  // by page of cells_
  std::vector<std::uint32_t> counted_;     // the keys of the cells counted, as first counted
  // The cell of `key`, its page written to first when it has not been.
  Cell& cellOf(std::uint32_t key) {
    std::uint8_t& written = pageWritten_[key / CELLS_PER_PAGE];
    if (written == 0) {
      written = 1;
      cells_.get()[key].pixels = 0;
    }
    return cells_.get()[key];
  }
};

struct SharedPalette {
  // Entry p, the colour of file value COLOUR_BASE + p, as red, green, blue of
  // 0..63.
  PaletteBlock block{};
  // The entries in use, 0..240: ordered by red, then green, then blue, all
  // distinct. Every entry after them repeats entry 0 (black when none is in
  // use), so the lowest index keeps any tie and packing never picks one.
  std::size_t colours = 0;
};

// The palette for the colours counted in `histogram`, the points of the
// refinement's rounds assigned in parts through `forEach` (the same palette
// whatever it spreads them over). Throws std::bad_alloc when its memory
// cannot be had.
SharedPalette buildSharedPalette(const ColourHistogram& histogram,
                                 const ForEachPart& forEach = eachPartInTurn);

// The colours the display shows for file values 16..255 with `palette`, the
// others black: the template NearestColours packs by (without the shift
// option). Cannot fail.
ColourMap displayedColours(const PaletteBlock& palette);
