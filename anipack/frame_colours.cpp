/*
 * Finds the palette entry nearest to a colour, and compares a frame's colour map with the
 * template's. The constructor packs the distinct colours into words; a colour without a stored
 * answer goes to search, which narrows those words to a list for the colour's block, then for its
 * cell, and scans only that. Copies share one Tables object, where each instance appends lists to
 * a chunk of its own and publishes them by compare-and-exchange. When memory runs out, the scan
 * covers all distinct colours and gives the same index.
 */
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
    // Keeps the lowest index that differs, not the earliest in the pixels: with 9 before 4, both
    // differing, the result is 4.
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
    // A repeated colour keeps its lowest entry, the one that has to win a tie.
    if (std::find(seen.begin(), seen.end(), colour) != seen.end()) continue;
    seen.push_back(colour);
    // The top byte is the position after firstIndex_, not the template index, so it stays within
    // 0..239. Position 2 with colour (1, 2, 3) is 0x02010203.
    distinct_.push_back(static_cast<std::uint32_t>(p) << 24 | rgbOf(colour));
  }
}

// The flag has to be cleared before the first search, because makeTables reads it only once. With
// no answers stored, blockWritten stays 0 and indexOf goes to search every time.
NearestColours NearestColours::withoutTable(const ColourMap& templateColours, bool shift) {
  NearestColours nearest(templateColours, shift);
  nearest.keepAnswers_ = false;
  return nearest;
}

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

// A box is a separate range on each axis, so both distances are sums of one term per component.
BoxDistances boxDistances(std::uint32_t candidate, const std::array<int, 3>& low, int side) {
  BoxDistances distances;
  for (std::size_t c = 0; c < 3; ++c) {
    const int first = low[c];
    const int last = low[c] + side - 1;
    const int value = static_cast<int>(candidate >> (16 - 8 * c) & 0xFF);
    const int below = value < first ? first - value : (value > last ? value - last : 0);
    // For value 10 and the range 4..7, `below` is 3 and `across` is 6, adding 9 and 36. Inside the
    // range `below` is 0, while `across` still reaches the farther end.
    const int across = std::max(value - first, last - value);
    distances.nearest += static_cast<std::uint32_t>(below * below);
    distances.furthest += static_cast<std::uint32_t>(across * across);
  }
  return distances;
}

// The masks drop the entry number in a candidate's top byte. The largest result, 3 * 255 * 255 =
// 195075, fits easily.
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

// Takes over `memory` only once construction succeeds; if an allocation here throws, the
// destructor does not run and the caller still has to free it. The places start at 0, meaning not
// built.
NearestColours::Tables::Tables(std::uint8_t* memory)
    : answers(memory),
      blocks(std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t{1} << (24 - BLOCK_SHIFT))),
      cells(std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t{1} << (24 - CELL_SHIFT))) {}

NearestColours::Tables::~Tables() { std::free(answers); }

// chunk_ and chunkUsed_ are left at their defaults, which read as a full chunk. The copy's first
// list then takes a new chunk, so two instances never write to the same one.
NearestColours::NearestColours(const NearestColours& other)
    : firstIndex_(other.firstIndex_),
      distinct_(other.distinct_),
      tables_(other.tables_),
      tablesTried_(other.tablesTried_),
      keepAnswers_(other.keepAnswers_) {}

NearestColours& NearestColours::operator=(const NearestColours& other) {
  if (this == &other) return *this;
  firstIndex_ = other.firstIndex_;
  distinct_ = other.distinct_;
  tables_ = other.tables_;
  tablesTried_ = other.tablesTried_;
  keepAnswers_ = other.keepAnswers_;
  // The old chunk number belongs to the tables just let go, so it must not be used with the new
  // ones.
  chunk_ = 0;
  chunkUsed_ = CHUNK_ENTRIES;
  return *this;
}

namespace {

// Where a list lies, as one word: marked, its chunk, its first entry there
// and its length (at most 240).
constexpr std::uint64_t LIST_MARK = std::uint64_t{1} << 63;

// The length takes bits 0..7, the offset bits 8..31 and the chunk the bits from 32. Chunk 1,
// offset 5, length 3 gives 0x8000000100000503.
std::uint64_t listPlace(std::size_t chunk, std::size_t offset, std::size_t count) {
  return LIST_MARK | std::uint64_t{chunk} << 32 | std::uint64_t{offset} << 8 | count;
}

}  // namespace

NearestColours::Candidates NearestColours::listAt(std::uint64_t place) const {
  // The mask removes LIST_MARK. The chunk's pointer is read without the lock, which works because
  // it was stored before the place was published.
  const std::size_t chunk = place >> 32 & 0xFFFF;
  const std::size_t offset = place >> 8 & 0xFFFFFF;
  return Candidates{tables_->chunks[chunk].get() + offset,
                    static_cast<std::uint32_t>(place & 0xFF)};
}

std::uint64_t NearestColours::filterCandidates(std::span<const std::uint32_t> from,
                                               const std::array<int, 3>& low, int side) {
  Tables& tables = *tables_;
  // Makes room for all of `from`, since the filter may keep every candidate. The few entries left
  // at the end of the old chunk stay unused.
  if (chunkUsed_ + from.size() > CHUNK_ENTRIES) {
    const std::lock_guard<std::mutex> lock(tables.chunksHandedOut);
    if (tables.chunkCount == Tables::MAX_CHUNKS) throw std::bad_alloc();
    tables.chunks[tables.chunkCount] =
        std::make_unique_for_overwrite<std::uint32_t[]>(CHUNK_ENTRIES);
    chunk_ = tables.chunkCount++;
    chunkUsed_ = 0;
  }
  // Each candidate's distances once: the least distances kept for the
  // filter, the greatest bounding it.
  std::array<std::uint32_t, PALETTE_COLOURS> nearest{};
  std::uint32_t bound = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 0; i < from.size(); ++i) {
    const BoxDistances distances = boxDistances(from[i], low, side);
    nearest[i] = distances.nearest;
    bound = std::min(bound, distances.furthest);
  }
  std::uint32_t* first = tables.chunks[chunk_].get() + chunkUsed_;
  std::size_t count = 0;
  // The candidate that set the bound always passes, so a list is never empty. Equality is kept
  // because such a colour may tie and win by its lower entry, and copying in order preserves that
  // tie rule. With distances 9 to 36 and 40 to 90 the bound is 36 and the second is dropped.
  for (std::size_t i = 0; i < from.size(); ++i)
    if (nearest[i] <= bound) first[count++] = from[i];
  const std::uint64_t place = listPlace(chunk_, chunkUsed_, count);
  // Moves on even if another thread's list is then kept instead; this one's entries just remain
  // unused.
  chunkUsed_ += count;
  return place;
}

NearestColours::Candidates NearestColours::cellCandidates(const Colour& colour, std::uint32_t key) {
  Tables& tables = *tables_;
  std::atomic<std::uint64_t>& cell = tables.cells[key >> CELL_SHIFT];
  std::uint64_t place = cell.load(std::memory_order_acquire);
  if (place != 0) return listAt(place);
  std::atomic<std::uint64_t>& block = tables.blocks[key >> BLOCK_SHIFT];
  std::uint64_t blockPlace = block.load(std::memory_order_acquire);
  if (blockPlace == 0) {
    // Clearing the low four bits gives the block's corner: red 203 becomes 192, for the range
    // 192..207. The cell below clears two bits: 200, for 200..203.
    const std::array<int, 3> low = {colour.red & ~15, colour.green & ~15, colour.blue & ~15};
    const std::uint64_t built = filterCandidates(distinct_, low, 16);
    // Of two built at once, the first marked is kept: both are the same.
    blockPlace = block.compare_exchange_strong(blockPlace, built, std::memory_order_acq_rel)
                     ? built
                     : blockPlace;
  }
  const Candidates ofBlock = listAt(blockPlace);
  const std::array<int, 3> low = {colour.red & ~3, colour.green & ~3, colour.blue & ~3};
  const std::uint64_t built = filterCandidates(std::span(ofBlock.first, ofBlock.count), low, 4);
  // `place` is 0 here, as the exchange expects. If another thread was first, the exchange loads
  // that thread's place into it, so either way it names a finished list. The list must be written
  // in full before this step makes it visible.
  place = cell.compare_exchange_strong(place, built, std::memory_order_acq_rel) ? built : place;
  return listAt(place);
}

void NearestColours::makeTables() {
  // Set before trying, so that a failed allocation is not repeated at every search.
  tablesTried_ = true;
  void* memory = nullptr;
  if (keepAnswers_) {
    // Zeroed memory is required, as a 0 entry means the colour has not been asked.
    memory = std::calloc(std::size_t{1} << 24, 1);
    if (memory == nullptr) return;
  }
  try {
    tables_ = std::make_shared<Tables>(static_cast<std::uint8_t*>(memory));
  } catch (const std::bad_alloc&) {
    std::free(memory);  // no Tables owns it
  }
}

NearestColours NearestColours::sharing() {
  // Has to come before the copy; otherwise each copy would make separate tables and share nothing.
  if (!tablesTried_) makeTables();
  return *this;
}

std::uint8_t NearestColours::search(const Colour& colour, std::uint32_t key) {
  if (!tablesTried_) makeTables();
  if (tables_) {
    try {
      const Candidates cell = cellCandidates(colour, key);
      const std::uint32_t best = nearestEntry(rgbOf(colour), std::span(cell.first, cell.count));
      if (tables_->answers) {
        // Stored plus one, so that entry 0 differs from a colour not yet asked; the largest value,
        // 240, still fits a byte.
        std::atomic_ref<std::uint8_t>(tables_->answers[key])
            .store(static_cast<std::uint8_t>(best + 1), std::memory_order_relaxed);
        // Relaxed order is enough: a thread that sees this flag but not yet the answer reads 0 and
        // searches for itself.
        tables_->blockWritten[key >> BLOCK_SHIFT].store(1, std::memory_order_relaxed);
      }
      return static_cast<std::uint8_t>(firstIndex_ + best);
    } catch (const std::bad_alloc&) {
      // Without room for the lists, every colour is searched among all.
      tables_.reset();
    }
  }
  // Reached without tables or after giving them up. The reset drops only this instance's share, so
  // others keep theirs, and tablesTried_ stays true, so they are not made again.
  return static_cast<std::uint8_t>(firstIndex_ + nearestEntry(rgbOf(colour), distinct_));
}
