// How a frame's pixels become the animation's pixel values.
//
// The values are indices into the template's colour map. A frame whose own
// colour map gives every index it uses the template's colour keeps its
// indices; any other frame is packed by colour: each pixel gets the index of
// the animation colour nearest to its own. The animation holds 240 of the
// template's colours, its entries 16..255, or with the shift option its
// entries 0..239 (the shift then raises them to 16..255). Nearest is by the
// squared distance of the 8-bit red, green and blue, and of equally near
// colours the lowest index wins.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "animation/anim_file.h"
#include "picture/palette_picture.h"

// True when the two colour maps give every index the same colour.
bool sameColourMap(const ColourMap& a, const ColourMap& b);

// The first index of `frameColours` among `indices` to which it gives
// another colour than `templateColours` does; nullopt when they agree on
// every one.
std::optional<std::uint8_t> firstDisagreement(const ColourMap& frameColours,
                                              const ColourMap& templateColours,
                                              std::span<const std::uint8_t> indices);

// The nearest animation colour of any 8-bit colour, the same index a search
// of all 240 with the lowest index keeping a tie gives, but found once per
// colour: a table of all 2^24 colours (16 MiB, its pages taken as they are
// first used) keeps every answer, and a colour not yet asked is searched
// among the few animation colours that can be nearest to anything in its
// cell of 4 x 4 x 4 colours, not among all 240. A colour c can be nearest to
// a point of a box only if its least squared distance to the box is at most
// the least, over the animation's colours, of the greatest squared distance
// to the box: the nearest colour of any point x in the box is no further from
// x than the colour of that least greatest distance. The cell's list is
// filtered by that bound from the list of its block of 16 x 16 x 16 colours,
// itself filtered from all of them (a colour that can be nearest to a point
// of the cell can be nearest to a point of the block), each built when first
// needed. Only the first entry of each colour is a candidate: a later one of
// the same colour never wins a tie.
//
// Threads that pack frames at once each take an instance of their own from
// sharing(): the instances share the table of answers, whose entries are
// read and written one byte at a time as atomics (an answer is the same
// whoever finds it first), and each keeps its own lists of candidates.
class NearestColours {
 public:
  NearestColours(const ColourMap& templateColours, bool shift);

  // The template index of the animation colour nearest to `colour`: 16..255,
  // or 0..239 with the shift option. Cannot fail: without the memory for
  // its tables it searches every colour each time.
  std::uint8_t indexOf(const Colour& colour) {
    const std::uint32_t key = tableKey(colour);
    if (known_) {
      const std::uint8_t entry =
          std::atomic_ref<std::uint8_t>(known_.get()[key]).load(std::memory_order_relaxed);
      if (entry != 0) return static_cast<std::uint8_t>(firstIndex_ + entry - 1);
    }
    return search(colour, key);
  }

  // Asks the processor to fetch where the table keeps `colour`, for a call
  // of indexOf a little later; changes nothing else.
  void prefetch(const Colour& colour) const {
    if (known_) __builtin_prefetch(known_.get() + tableKey(colour));
  }

  // An instance for another thread, giving the same indices, that shares
  // this one's table of answers (made now if it is not yet) and makes lists
  // of its own. Throws std::bad_alloc when its colours cannot be copied.
  NearestColours sharing();

 private:
  struct FreeMemory {
    void operator()(void* memory) const;
  };
  struct Sharing {};
  // An instance with the table of `from` and lists of its own, empty.
  NearestColours(const NearestColours& from, Sharing);
  // Makes the table once (the lists are made at the first search); without
  // the memory for it every colour is searched among all.
  void makeTables();
  // A cell's candidates: `count` distinct colours from `first` in a pool.
  struct Candidates {
    std::uint32_t first = 0;
    std::uint8_t count = 0;
    bool built = false;
  };

  // Where the table keeps a colour: the top 4 bits of red, green and blue
  // (its block), then the next 2 of each (its cell in the block), then the
  // last 2 of each, so that a block is one page of the table and a cell one
  // cache line, and the colours of a picture's region stay close.
  static constexpr std::array<std::array<std::uint32_t, 256>, 3> TABLE_PLACES = [] {
    std::array<std::array<std::uint32_t, 256>, 3> places{};
    for (std::uint32_t value = 0; value < 256; ++value)
      for (std::uint32_t c = 0; c < 3; ++c)
        places[c][value] = (value >> 4) << (20 - 4 * c) | (value >> 2 & 3) << (10 - 2 * c) |
                           (value & 3) << (4 - 2 * c);
    return places;
  }();
  static std::uint32_t tableKey(const Colour& colour) {
    return TABLE_PLACES[0][colour.red] | TABLE_PLACES[1][colour.green] |
           TABLE_PLACES[2][colour.blue];
  }
  std::uint8_t search(const Colour& colour, std::uint32_t key);
  // The candidates of the box of colours whose components lie in
  // [low, low + side), among `from` (as distinct_ holds them, in order), added
  // to the pool: those whose least squared distance to the box is at most the
  // least greatest squared distance of any of them to it.
  Candidates filterCandidates(std::span<const std::uint32_t> from, const std::array<int, 3>& low,
                              int side);
  // The candidates of the block and of the cell of `colour`, whose table key
  // is `key`.
  const Candidates& blockCandidates(const Colour& colour, std::uint32_t key);
  const Candidates& cellCandidates(const Colour& colour, std::uint32_t key);

  std::uint8_t firstIndex_ = COLOUR_BASE;
  // The distinct animation colours, each as its first palette entry (0..239)
  // << 24 | red << 16 | green << 8 | blue, in the order of the entries.
  std::vector<std::uint32_t> distinct_;
  // Entry + 1 of the nearest colour of every colour asked, by its table
  // key; 0 for one not yet asked. Null until the first search (or sharing()),
  // and when it could not be had; shared by the instances sharing() gives.
  std::shared_ptr<std::uint8_t> known_;
  bool tablesTried_ = false;
  std::vector<Candidates> blocks_;   // by table key >> 12
  std::vector<Candidates> cells_;    // by table key >> 6
  std::vector<std::uint32_t> pool_;  // candidates as distinct_ holds them
  std::vector<std::uint32_t> scratch_;
};
