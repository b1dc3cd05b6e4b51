#include "anipack/shared_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr unsigned COMPONENT_BITS = 6;
constexpr std::size_t LEVELS = std::size_t{1} << COMPONENT_BITS;  // 64
constexpr unsigned COMPONENTS = 3;
// Lloyd's rounds at most, first with the centres anywhere, then held to
// colours the display shows. From Wu's boxes the benchmark's photo-like
// series settles in 20 and 4; the bounds keep noise over the whole cube,
// which settles slowly for little gain, from running on.
constexpr int FREE_ROUNDS = 24;
constexpr int DISPLAY_ROUNDS = 8;

std::uint32_t keyOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return red << (2 * COMPONENT_BITS) | green << COMPONENT_BITS | blue;
}

std::uint32_t componentOf(std::uint32_t key, unsigned component) {
  return key >> (COMPONENT_BITS * (COMPONENTS - 1 - component)) & (LEVELS - 1);
}

// A cell that holds pixels: its key and its sums.
struct Point {
  std::uint32_t key = 0;
  std::uint64_t pixels = 0;
  std::array<std::uint64_t, COMPONENTS> sums{};
  std::array<double, COMPONENTS> mean{};
};

struct Moments {
  std::uint64_t pixels = 0;
  std::array<std::uint64_t, COMPONENTS> sums{};

  void add(const Point& point) {
    pixels += point.pixels;
    for (unsigned c = 0; c < COMPONENTS; ++c) sums[c] += point.sums[c];
  }
  void subtract(const Moments& other) {
    pixels -= other.pixels;
    for (unsigned c = 0; c < COMPONENTS; ++c) sums[c] -= other.sums[c];
  }
  // The summed squared error of the pixels is their sum of squares less
  // this; only this part changes with how the pixels are grouped.
  double spread() const {
    double squares = 0;
    for (std::uint64_t sum : sums) squares += static_cast<double>(sum) * static_cast<double>(sum);
    return squares / static_cast<double>(pixels);
  }
};

// A range of points and the best plane to cut it at.
struct Box {
  std::size_t begin = 0;
  std::size_t end = 0;
  unsigned component = 0;
  std::uint32_t lastLevelBelow = 0;  // the cut keeps levels up to this one below it
  double gain = -1;                  // what the cut lowers the squared error by; -1: no cut
};

void chooseCut(const std::vector<Point>& points, Box& box) {
  box.gain = -1;
  if (box.end - box.begin < 2) return;
  std::array<std::array<Moments, LEVELS>, COMPONENTS> levels{};
  Moments whole;
  for (std::size_t p = box.begin; p < box.end; ++p) {
    whole.add(points[p]);
    for (unsigned c = 0; c < COMPONENTS; ++c)
      levels[c][componentOf(points[p].key, c)].add(points[p]);
  }
  const double wholeSpread = whole.spread();
  for (unsigned c = 0; c < COMPONENTS; ++c) {
    Moments below;
    for (std::uint32_t level = 0; level + 1 < LEVELS; ++level) {
      const Moments& at = levels[c][level];
      if (at.pixels == 0) continue;
      below.pixels += at.pixels;
      for (unsigned d = 0; d < COMPONENTS; ++d) below.sums[d] += at.sums[d];
      if (below.pixels == whole.pixels) break;
      Moments above = whole;
      above.subtract(below);
      const double gain = below.spread() + above.spread() - wholeSpread;
      if (gain > box.gain) {
        box.gain = gain;
        box.component = c;
        box.lastLevelBelow = level;
      }
    }
  }
}

// Wu's cuts: the points in at most `boxes` ranges, each cut where it lowers
// the squared error most, the box that gains most cut first.
std::vector<Box> cutIntoBoxes(std::vector<Point>& points, std::size_t boxes) {
  std::vector<Box> made{Box{0, points.size()}};
  chooseCut(points, made.front());
  while (made.size() < boxes) {
    std::size_t chosen = 0;
    for (std::size_t b = 1; b < made.size(); ++b)
      if (made[b].gain > made[chosen].gain) chosen = b;
    Box& box = made[chosen];
    if (box.gain < 0) break;
    const auto first = points.begin() + static_cast<std::ptrdiff_t>(box.begin);
    const auto last = points.begin() + static_cast<std::ptrdiff_t>(box.end);
    const unsigned component = box.component;
    const std::uint32_t lastLevelBelow = box.lastLevelBelow;
    const auto middle = std::stable_partition(first, last, [&](const Point& point) {
      return componentOf(point.key, component) <= lastLevelBelow;
    });
    Box above{static_cast<std::size_t>(middle - points.begin()), box.end};
    box.end = above.begin;
    chooseCut(points, box);
    chooseCut(points, above);
    made.push_back(above);
  }
  return made;
}

double squaredDistance(const std::array<double, COMPONENTS>& a,
                       const std::array<double, COMPONENTS>& b) {
  double distance = 0;
  for (unsigned c = 0; c < COMPONENTS; ++c) distance += (a[c] - b[c]) * (a[c] - b[c]);
  return distance;
}

using Centre = std::array<double, COMPONENTS>;

// The points grouped by where their cells lie, each group bounded by the box
// of its points' means, on three levels: regions of 4 x 4 x 4 cells, blocks
// of 2 x 2 x 2 regions and quarters of the cube's side, 2 x 2 x 2 blocks.
// Made once; the points keep their order.
struct Regions {
  struct Group {
    std::size_t begin = 0;  // in the level below (for regions: in `order`)
    std::size_t end = 0;
    Centre low{};
    Centre high{};
  };
  std::vector<std::size_t> order;  // the points, region by region
  std::vector<Group> regions;
  std::vector<Group> blocks;
  std::vector<Group> quarters;
  std::vector<std::size_t> quarterOfBlock;
};

Regions regionsOf(const std::vector<Point>& points) {
  // A region's key, in which a block's and a quarter's regions come together.
  const auto regionKey = [](std::uint32_t key) {
    std::uint32_t quarter = 0;
    std::uint32_t block = 0;
    std::uint32_t region = 0;
    for (unsigned c = 0; c < COMPONENTS; ++c) {
      const std::uint32_t at = componentOf(key, c) >> 2;  // 0..15
      quarter = quarter << 2 | at >> 2;
      block = block << 1 | (at >> 1 & 1);
      region = region << 1 | (at & 1);
    }
    return quarter << 6 | block << 3 | region;
  };
  std::vector<std::pair<std::uint32_t, std::size_t>> keyed;
  keyed.reserve(points.size());
  for (std::size_t p = 0; p < points.size(); ++p) keyed.emplace_back(regionKey(points[p].key), p);
  std::sort(keyed.begin(), keyed.end());
  Regions regions;
  const auto widen = [](Regions::Group& group, const Centre& mean) {
    for (unsigned c = 0; c < COMPONENTS; ++c) {
      group.low[c] = std::min(group.low[c], mean[c]);
      group.high[c] = std::max(group.high[c], mean[c]);
    }
  };
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    const Centre& mean = points[keyed[k].second].mean;
    const std::uint32_t key = keyed[k].first;
    const bool newRegion = k == 0 || key != keyed[k - 1].first;
    const bool newBlock = k == 0 || key >> 3 != keyed[k - 1].first >> 3;
    const bool newQuarter = k == 0 || key >> 6 != keyed[k - 1].first >> 6;
    if (newQuarter)
      regions.quarters.push_back({regions.blocks.size(), regions.blocks.size(), mean, mean});
    if (newBlock) {
      regions.blocks.push_back({regions.regions.size(), regions.regions.size(), mean, mean});
      regions.quarterOfBlock.push_back(regions.quarters.size() - 1);
      ++regions.quarters.back().end;
    }
    if (newRegion) {
      regions.regions.push_back({k, k, mean, mean});
      ++regions.blocks.back().end;
    }
    regions.order.push_back(keyed[k].second);
    ++regions.regions.back().end;
    widen(regions.regions.back(), mean);
    widen(regions.blocks.back(), mean);
    widen(regions.quarters.back(), mean);
  }
  return regions;
}

// Of the centres `from` (in the order of their indices), those that can be
// nearest to a point of `group`: whose least distance to its box is at most
// the least, over them, of the greatest distance to it, with a margin far
// above what rounding can do.
void candidatesOf(const std::vector<Centre>& centres, std::span<const std::size_t> from,
                  const Regions::Group& group, std::vector<double>& nearest,
                  std::vector<std::size_t>& candidates) {
  nearest.resize(from.size());
  double bound = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < from.size(); ++i) {
    const Centre& centre = centres[from[i]];
    double near = 0;
    double far = 0;
    for (unsigned c = 0; c < COMPONENTS; ++c) {
      const double below =
          std::max(0.0, std::max(group.low[c] - centre[c], centre[c] - group.high[c]));
      const double across = std::max(centre[c] - group.low[c], group.high[c] - centre[c]);
      near += below * below;
      far += across * across;
    }
    nearest[i] = near;
    bound = std::min(bound, far);
  }
  bound = bound * (1 + 1e-9) + 1e-9;
  candidates.clear();
  for (std::size_t i = 0; i < from.size(); ++i)
    if (nearest[i] <= bound) candidates.push_back(from[i]);
}

// What a round of assignment leaves for the next: the centres as they were
// and the candidates each quarter and each block compared. A group's points
// are compared only with its candidates, which come only from those of the
// group it lies in, so when a quarter's or a block's candidates are the same
// centres at the same places as in the round before, its points keep their
// centres: the round would find them again.
struct LastRound {
  bool made = false;
  std::vector<Centre> centres;
  std::vector<std::vector<std::size_t>> ofQuarters;
  std::vector<std::vector<std::size_t>> ofBlocks;
};

// The centre nearest to each point, the lowest index of equally near ones:
// what comparing with every centre finds, but compared only with the
// centres that can be nearest to some point of the point's region (those of
// its block that can be, found among those of its quarter, found among all),
// and not again where those are as they were in `last`. Returns whether any
// point changed centre.
bool assignToNearest(const std::vector<Point>& points, const std::vector<Centre>& centres,
                     std::vector<std::size_t>& cluster, const Regions& regions, LastRound& last,
                     const ForEachPart& forEach) {
  // Choosing a group's candidates costs about two comparisons with each of
  // the level above's; the points of a group of a few are compared with
  // those.
  constexpr std::size_t FEW_IN_REGION = 4;
  constexpr std::size_t FEW_IN_BLOCK = 8;
  std::vector<std::size_t> all(centres.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  if (!last.made) {
    last.ofQuarters.assign(regions.quarters.size(), {});
    last.ofBlocks.assign(regions.blocks.size(), {});
  }
  std::vector<std::uint8_t> moved(centres.size(), 1);
  if (last.made)
    for (std::size_t k = 0; k < centres.size(); ++k) moved[k] = centres[k] != last.centres[k];
  // Whether `now` is `before` with none of its centres moved.
  const auto unchanged = [&](const std::vector<std::size_t>& now,
                             const std::vector<std::size_t>& before) {
    return last.made && now == before &&
           std::none_of(now.begin(), now.end(), [&](std::size_t k) { return moved[k] != 0; });
  };
  // The blocks' points, each block on its own, its quarter's candidates
  // found by the first of its blocks to need them (the others wait for
  // them): a point's centre is the same whatever part finds it when.
  std::vector<std::vector<std::size_t>> inQuarters(regions.quarters.size());
  std::vector<std::uint8_t> quarterUnchanged(regions.quarters.size(), 0);
  std::vector<std::once_flag> quarterFound(regions.quarters.size());
  std::vector<std::uint8_t> movedInBlock(regions.blocks.size(), 0);
  forEach(regions.blocks.size(), [&](std::size_t b) {
    const std::size_t q = regions.quarterOfBlock[b];
    std::call_once(quarterFound[q], [&] {
      std::vector<double> scratch;
      candidatesOf(centres, all, regions.quarters[q], scratch, inQuarters[q]);
      quarterUnchanged[q] = unchanged(inQuarters[q], last.ofQuarters[q]);
    });
    if (quarterUnchanged[q] != 0) return;
    std::vector<double> scratch;
    std::vector<std::size_t> inBlock;
    std::vector<std::size_t> inRegion;
    const std::vector<std::size_t>& inQuarter = inQuarters[q];
    const Regions::Group& block = regions.blocks[b];
    const std::size_t blockPoints =
        regions.regions[block.end - 1].end - regions.regions[block.begin].begin;
    if (blockPoints >= FEW_IN_BLOCK) candidatesOf(centres, inQuarter, block, scratch, inBlock);
    const std::vector<std::size_t>& ofBlock = blockPoints >= FEW_IN_BLOCK ? inBlock : inQuarter;
    if (unchanged(ofBlock, last.ofBlocks[b])) return;
    last.ofBlocks[b] = ofBlock;
    for (std::size_t r = block.begin; r < block.end; ++r) {
      const Regions::Group& region = regions.regions[r];
      const bool few = region.end - region.begin < FEW_IN_REGION;
      if (!few) candidatesOf(centres, ofBlock, region, scratch, inRegion);
      const std::vector<std::size_t>& candidates = few ? ofBlock : inRegion;
      for (std::size_t at = region.begin; at < region.end; ++at) {
        const std::size_t p = regions.order[at];
        std::size_t best = candidates.front();
        double bestDistance = squaredDistance(points[p].mean, centres[best]);
        for (std::size_t c = 1; c < candidates.size(); ++c) {
          const double distance = squaredDistance(points[p].mean, centres[candidates[c]]);
          if (distance < bestDistance) {  // in the order of the indices: the lowest keeps a tie
            best = candidates[c];
            bestDistance = distance;
          }
        }
        if (best != cluster[p]) movedInBlock[b] = 1;
        cluster[p] = best;
      }
    }
  });
  last.made = true;
  last.centres = centres;
  last.ofQuarters = std::move(inQuarters);
  return std::find(movedInBlock.begin(), movedInBlock.end(), 1) != movedInBlock.end();
}

// The 6-bit component the display shows nearest to `value` of 0..255, the
// lower of two equally near. The shown values rise by 4 or 5 a step, so the
// nearest lies within one step of value / 4: only the steps around it are
// compared, in increasing order, as a search of all 64 would.
std::uint32_t nearestSixBitOf(double value) {
  const double step = std::clamp(std::floor(value / 4), 0.0, static_cast<double>(LEVELS - 1));
  const auto first = static_cast<std::uint32_t>(std::max(step - 2, 0.0));
  const auto last = static_cast<std::uint32_t>(std::min(step + 2, static_cast<double>(LEVELS - 1)));
  std::uint32_t best = first;
  for (std::uint32_t sixBit = first + 1; sixBit <= last; ++sixBit)
    if (std::abs(displayComponent(static_cast<std::uint8_t>(sixBit)) - value) <
        std::abs(displayComponent(static_cast<std::uint8_t>(best)) - value))
      best = sixBit;
  return best;
}

// The display's colour nearest to `centre`.
Centre displayedCentre(const Centre& centre) {
  Centre shown{};
  for (unsigned c = 0; c < COMPONENTS; ++c)
    shown[c] = displayComponent(static_cast<std::uint8_t>(nearestSixBitOf(centre[c])));
  return shown;
}

// Each centre to the mean of its points, or with `displayed` to the display's
// colour nearest to it, which is the one nearest to all of them. A centre no
// point is nearest to goes to the point furthest from its own centre
// (weighted by its pixels), so that no palette entry is left unused while a
// point is far from any.
void moveToMeans(const std::vector<Point>& points, const std::vector<std::size_t>& cluster,
                 bool displayed, std::vector<Centre>& centres) {
  std::vector<Moments> moments(centres.size());
  for (std::size_t p = 0; p < points.size(); ++p) moments[cluster[p]].add(points[p]);
  std::vector<double> error;
  if (std::any_of(moments.begin(), moments.end(), [](const Moments& m) { return m.pixels == 0; })) {
    for (std::size_t p = 0; p < points.size(); ++p)
      error.push_back(static_cast<double>(points[p].pixels) *
                      squaredDistance(points[p].mean, centres[cluster[p]]));
  }
  for (std::size_t k = 0; k < centres.size(); ++k) {
    Centre& centre = centres[k];
    if (moments[k].pixels != 0) {
      for (unsigned c = 0; c < COMPONENTS; ++c)
        centre[c] =
            static_cast<double>(moments[k].sums[c]) / static_cast<double>(moments[k].pixels);
    } else {
      const auto furthest = std::max_element(error.begin(), error.end());
      if (*furthest <= 0) continue;  // every point sits on its centre
      centre = points[static_cast<std::size_t>(furthest - error.begin())].mean;
      *furthest = 0;
    }
    if (displayed) centre = displayedCentre(centre);
  }
}

// Lloyd's k-means from `centres`, the points starting in `cluster`: each
// point to its nearest centre, each centre to the mean of its points, until
// no point moves; then again with every centre held to the display's colour
// nearest to its points, which lowers the error the display shows further.
void refine(const std::vector<Point>& points, std::vector<Centre>& centres,
            std::vector<std::size_t>& cluster, const ForEachPart& forEach) {
  const Regions regions = regionsOf(points);
  LastRound last;
  for (int round = 0; round < FREE_ROUNDS; ++round) {
    if (!assignToNearest(points, centres, cluster, regions, last, forEach)) break;
    moveToMeans(points, cluster, false, centres);
  }
  for (Centre& centre : centres) centre = displayedCentre(centre);
  for (int round = 0; round < DISPLAY_ROUNDS; ++round) {
    if (!assignToNearest(points, centres, cluster, regions, last, forEach)) break;
    moveToMeans(points, cluster, true, centres);
  }
}

SharedPalette paletteOfKeys(std::vector<std::uint32_t> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  SharedPalette palette;
  palette.colours = keys.size();
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
    const std::uint32_t key = p < keys.size() ? keys[p] : (keys.empty() ? 0 : keys.front());
    for (unsigned c = 0; c < COMPONENTS; ++c)
      palette.block[COMPONENTS * p + c] = static_cast<std::uint8_t>(componentOf(key, c));
  }
  return palette;
}

}  // namespace

ColourHistogram::ColourHistogram()
    : cells_(static_cast<Cell*>(std::calloc(HISTOGRAM_CELLS, sizeof(Cell)))),
      pageWritten_(HISTOGRAM_CELLS / CELLS_PER_PAGE, 0) {
  if (!cells_) throw std::bad_alloc();
}

void ColourHistogram::FreeMemory::operator()(void* memory) const { std::free(memory); }

void ColourHistogram::addFrame(std::span<const Colour> pixels) {
  for (const Colour& pixel : pixels) {
    const std::uint32_t key = keyOf(NEAREST_SIX_BIT[pixel.red], NEAREST_SIX_BIT[pixel.green],
                                    NEAREST_SIX_BIT[pixel.blue]);
    Cell& cell = cellOf(key);
    if (cell.pixels == 0) counted_.push_back(key);
    ++cell.pixels;
    cell.red += pixel.red;
    cell.green += pixel.green;
    cell.blue += pixel.blue;
  }
}

void ColourHistogram::add(const ColourHistogram& other) {
  for (std::uint32_t key : other.counted_) {
    const Cell& from = other.cells_.get()[key];
    Cell& cell = cellOf(key);
    if (cell.pixels == 0) counted_.push_back(key);
    cell.pixels += from.pixels;
    cell.red += from.red;
    cell.green += from.green;
    cell.blue += from.blue;
  }
}

void ColourHistogram::addAll(std::span<const ColourHistogram* const> others,
                             const ForEachPart& forEach) {
  constexpr std::size_t PAGES_PER_PART = 32;
  const std::size_t pages = pageWritten_.size();
  const std::size_t parts = (pages + PAGES_PER_PART - 1) / PAGES_PER_PART;
  // Each part adds its own pages' cells and keeps the keys it counted first.
  std::vector<std::vector<std::uint32_t>> counted(parts);
  forEach(parts, [&](std::size_t part) {
    Cell* cells = cells_.get();
    for (std::size_t page = part * PAGES_PER_PART;
         page < std::min(pages, (part + 1) * PAGES_PER_PART); ++page)
      for (const ColourHistogram* other : others) {
        if (other->pageWritten_[page] == 0) continue;
        const std::size_t first = page * CELLS_PER_PAGE;
        if (pageWritten_[page] == 0) {
          pageWritten_[page] = 1;
          cells[first].pixels = 0;
        }
        const Cell* from = other->cells_.get();
        for (std::size_t key = first; key < first + CELLS_PER_PAGE; ++key) {
          if (from[key].pixels == 0) continue;
          Cell& cell = cells[key];
          if (cell.pixels == 0) counted[part].push_back(static_cast<std::uint32_t>(key));
          cell.pixels += from[key].pixels;
          cell.red += from[key].red;
          cell.green += from[key].green;
          cell.blue += from[key].blue;
        }
      }
  });
  for (const std::vector<std::uint32_t>& keys : counted)
    counted_.insert(counted_.end(), keys.begin(), keys.end());
}

std::vector<std::uint32_t> ColourHistogram::countedKeys() const {
  std::vector<std::uint32_t> keys;
  keys.reserve(counted_.size());
  // Page by page, only through the pages written.
  for (std::size_t page = 0; page < pageWritten_.size(); ++page) {
    if (pageWritten_[page] == 0) continue;
    for (std::size_t key = page * CELLS_PER_PAGE; key < (page + 1) * CELLS_PER_PAGE; ++key)
      if (cells_.get()[key].pixels != 0) keys.push_back(static_cast<std::uint32_t>(key));
  }
  return keys;
}

SharedPalette buildSharedPalette(const ColourHistogram& histogram, const ForEachPart& forEach) {
  std::vector<Point> points;
  points.reserve(histogram.distinctColours());
  const std::span<const ColourHistogram::Cell> cells = histogram.cells();
  for (std::uint32_t key : histogram.countedKeys()) {
    const ColourHistogram::Cell& cell = cells[key];
    Point point{key, cell.pixels, {cell.red, cell.green, cell.blue}, {}};
    for (unsigned c = 0; c < COMPONENTS; ++c)
      point.mean[c] = static_cast<double>(point.sums[c]) / static_cast<double>(point.pixels);
    points.push_back(point);
  }

  std::vector<std::uint32_t> keys;
  if (points.size() <= PALETTE_COLOURS) {
    for (const Point& point : points) keys.push_back(point.key);
    return paletteOfKeys(std::move(keys));
  }

  std::vector<Centre> centres;
  std::vector<std::size_t> cluster(points.size());
  for (const Box& box : cutIntoBoxes(points, PALETTE_COLOURS)) {
    Moments moments;
    for (std::size_t p = box.begin; p < box.end; ++p) {
      moments.add(points[p]);
      cluster[p] = centres.size();
    }
    Centre centre{};
    for (unsigned c = 0; c < COMPONENTS; ++c)
      centre[c] = static_cast<double>(moments.sums[c]) / static_cast<double>(moments.pixels);
    centres.push_back(centre);
  }
  refine(points, centres, cluster, forEach);
  for (const auto& centre : centres)
    keys.push_back(
        keyOf(nearestSixBitOf(centre[0]), nearestSixBitOf(centre[1]), nearestSixBitOf(centre[2])));
  return paletteOfKeys(std::move(keys));
}

ColourMap displayedColours(const PaletteBlock& palette) {
  ColourMap colours{};
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
    Colour& colour = colours[COLOUR_BASE + p];
    colour.red = displayComponent(palette[COMPONENTS * p]);
    colour.green = displayComponent(palette[COMPONENTS * p + 1]);
    colour.blue = displayComponent(palette[COMPONENTS * p + 2]);
  }
  return colours;
}
