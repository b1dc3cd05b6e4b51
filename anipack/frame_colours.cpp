#include "anipack/frame_colours.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <new>

bool sameColourMap(const ColourMap& a, const ColourMap& b) { return a == b; }

std::optional<std::uint8_t> firstDisagreement(const ColourMap& frameColours,
                                              const ColourMap& templateColours,
                                              std::span<const std::uint8_t> indices) {
  std::array<bool, COLOUR_MAP_ENTRIES> checked{};
  std::optional<std::uint8_t> first;
  for (std::uint8_t index : indices) {
    if (checked[index]) continue;
    checked[index] = true;
    if (frameColours[index] != templateColours[index] && (!first || index < *first)) first = index;
  }
  return first;
}

namespace {
std::uint32_t rgbOf(const Colour& colour);
}  // namespace

NearestColours::NearestColours(const ColourMap& templateColours, bool shift)
    : firstIndex_(shift ? 0 : COLOUR_BASE) {
  std::vector<Colour> seen;
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
    const Colour& colour = templateColours[firstIndex_ + p];
    if (std::find(seen.begin(), seen.end(), colour) != seen.end()) continue;
    seen.push_back(colour);
    distinct_.push_back(static_cast<std::uint32_t>(p) << 24 | rgbOf(colour));
  }
}

void NearestColours::FreeMemory::operator()(void* memory) const { std::free(memory); }

namespace {

std::uint32_t rgbOf(const Colour& colour) {
  return static_cast<std::uint32_t>(colour.red) << 16 |
         static_cast<std::uint32_t>(colour.green) << 8 | colour.blue;
}

// The squared distances from the colour of `candidate` to the nearest and the
// furthest point of the box of colours whose components lie in
// [low, low + side).
struct BoxDistances {
  std::uint32_t nearest = 0;
  std::uint32_t furthest = 0;
};

BoxDistances boxDistances(std::uint32_t candidate, const std::array<int, 3>& low, int side) {
  BoxDistances distances;
  for (std::size_t c = 0; c < 3; ++c) {
    const int first = low[c];
    const int last = low[c] + side - 1;
    const int value = static_cast<int>(candidate >> (16 - 8 * c) & 0xFF);
    const int below = value < first ? first - value : (value > last ? value - last : 0);
    const int across = std::max(value - first, last - value);
    distances.nearest += static_cast<std::uint32_t>(below * below);
    distances.furthest += static_cast<std::uint32_t>(across * across);
  }
  return distances;
}

std::uint32_t rgbDistance(std::uint32_t rgb, std::uint32_t candidate) {
  const int red = static_cast<int>(rgb >> 16 & 0xFF) - static_cast<int>(candidate >> 16 & 0xFF);
  const int green = static_cast<int>(rgb >> 8 & 0xFF) - static_cast<int>(candidate >> 8 & 0xFF);
  const int blue = static_cast<int>(rgb & 0xFF) - static_cast<int>(candidate & 0xFF);
  return static_cast<std::uint32_t>(red * red + green * green + blue * blue);
}

// Of `candidates` in the order of their entries, the entry of the nearest to
// the colour `rgb`, the first of equally near ones.
std::uint32_t nearestEntry(std::uint32_t rgb, std::span<const std::uint32_t> candidates) {
  std::uint32_t best = 0;
  std::uint32_t bestDistance = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t candidate : candidates) {
    const std::uint32_t distance = rgbDistance(rgb, candidate);
    if (distance < bestDistance) {  // strictly nearer: the lowest entry keeps a tie
      best = candidate >> 24;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

NearestColours::Candidates NearestColours::filterCandidates(std::span<const std::uint32_t> from,
                                                            const std::array<int, 3>& low,
                                                            int side) {
  std::uint32_t bound = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t candidate : from)
    bound = std::min(bound, boxDistances(candidate, low, side).furthest);
  Candidates candidates;
  candidates.first = static_cast<std::uint32_t>(pool_.size());
  for (std::uint32_t candidate : from)
    if (boxDistances(candidate, low, side).nearest <= bound) pool_.push_back(candidate);
  candidates.count = static_cast<std::uint8_t>(pool_.size() - candidates.first);
  candidates.built = true;
  return candidates;
}

const NearestColours::Candidates& NearestColours::blockCandidates(const Colour& colour,
                                                                  std::uint32_t key) {
  Candidates& candidates = blocks_[key >> 12];
  if (candidates.built) return candidates;
  const std::array<int, 3> low = {colour.red & ~15, colour.green & ~15, colour.blue & ~15};
  candidates = filterCandidates(distinct_, low, 16);
  return candidates;
}

const NearestColours::Candidates& NearestColours::cellCandidates(const Colour& colour,
                                                                 std::uint32_t key) {
  Candidates& candidates = cells_[key >> 6];
  if (candidates.built) return candidates;
  const Candidates& block = blockCandidates(colour, key);
  // The block's list is copied out: adding the cell's may move the pool.
  scratch_.assign(pool_.begin() + block.first, pool_.begin() + block.first + block.count);
  const std::array<int, 3> low = {colour.red & ~3, colour.green & ~3, colour.blue & ~3};
  candidates = filterCandidates(scratch_, low, 4);
  return candidates;
}

void NearestColours::makeTables() {
  tablesTried_ = true;
  void* table = std::calloc(std::size_t{1} << 24, 1);
  if (table == nullptr) return;
  try {
    known_ = std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(table), FreeMemory{});
  } catch (const std::bad_alloc&) {  // the table freed by then
  }
}

NearestColours::NearestColours(const NearestColours& from, Sharing)
    : firstIndex_(from.firstIndex_),
      distinct_(from.distinct_),
      known_(from.known_),
      tablesTried_(true) {}

NearestColours NearestColours::sharing() {
  if (!tablesTried_) makeTables();
  return NearestColours(*this, Sharing{});
}

std::uint8_t NearestColours::search(const Colour& colour, std::uint32_t key) {
  if (!tablesTried_) makeTables();
  if (known_) {
    try {
      if (cells_.empty()) {
        blocks_.resize(std::size_t{1} << 12);
        cells_.resize(std::size_t{1} << 18);
      }
      const Candidates& cell = cellCandidates(colour, key);
      const std::uint32_t best =
          nearestEntry(rgbOf(colour), std::span(pool_).subspan(cell.first, cell.count));
      std::atomic_ref<std::uint8_t>(known_.get()[key])
          .store(static_cast<std::uint8_t>(best + 1), std::memory_order_relaxed);
      return static_cast<std::uint8_t>(firstIndex_ + best);
    } catch (const std::bad_alloc&) {
      // Without room for the lists, every colour is searched among all.
      known_.reset();
      blocks_ = {};
      cells_ = {};
      pool_ = {};
      scratch_ = {};
    }
  }
  return static_cast<std::uint8_t>(firstIndex_ + nearestEntry(rgbOf(colour), distinct_));
}
