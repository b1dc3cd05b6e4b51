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
#include <mutex>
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
// sharing(); the instances share the table and the lists. The table's
// entries are read and written one byte at a time as atomics (an answer is
// the same whoever finds it first), and so are the places of the lists (a
// list is the same whoever builds it; the first one marked is kept).
class NearestColours {
 public:
  NearestColours(const ColourMap& templateColours, bool shift);

  // The same indices without the table of all colours: each colour asked is
  // searched among its cell's candidates every time. For a short clip, whose
  // pixels are fewer than the table's pages would cost to take.
  static NearestColours withoutTable(const ColourMap& templateColours, bool shift);

  // The template index of the animation colour nearest to `colour`: 16..255,
  // or 0..239 with the shift option. Cannot fail: without the memory for
  // its tables it searches every colour each time.
  std::uint8_t indexOf(const Colour& colour) {
    const std::uint32_t key = tableKey(colour);
    if (tables_ && tables_->blockWritten[key >> BLOCK_SHIFT].load(std::memory_order_relaxed)) {
      const std::uint8_t entry =
          std::atomic_ref<std::uint8_t>(tables_->answers[key]).load(std::memory_order_relaxed);
      if (entry != 0) return static_cast<std::uint8_t>(firstIndex_ + entry - 1);
    }
    return search(colour, key);
  }

  // Asks the processor to fetch where the table keeps `colour`, for a call
  // of indexOf a little later; changes nothing else.
  void prefetch(const Colour& colour) const {
    if (tables_ && tables_->answers) __builtin_prefetch(tables_->answers + tableKey(colour));
  }

  // An instance for another thread, giving the same indices, that shares
  // this one's table and lists (made now if they are not yet). Throws
  // std::bad_alloc when its colours cannot be copied.
  NearestColours sharing();

  // A copy shares the tables, if any, and writes its lists in chunks of its
  // own.
  NearestColours(const NearestColours& other);
  NearestColours& operator=(const NearestColours& other);
  NearestColours(NearestColours&&) = default;
  NearestColours& operator=(NearestColours&&) = default;
  ~NearestColours() = default;

 private:
  // A box's candidates: `count` distinct colours from `first`.
  struct Candidates {
    const std::uint32_t* first = nullptr;
    std::uint32_t count = 0;
  };
  // What the instances of one palette share. A block's page of the answers
  // is read only once an answer has been written in it: a page first read
  // is mapped as the kernel's page of zeros, and the write that then copies
  // it must flush that mapping from every processor the threads run on.
  struct Tables {
    static constexpr std::size_t MAX_CHUNKS = 4096;
    std::uint8_t* answers = nullptr;  // 2^24, from calloc; null without the table
    std::array<std::atomic<std::uint8_t>, std::size_t{1} << 12> blockWritten{};
    // The lists of the blocks and cells, by table key >> 12 and >> 6, each
    // as where it lies (listPlace), 0 until it is built: built by whichever
    // thread first needs it in a chunk of its own, and kept by the first to
    // mark it (released when it is marked, acquired before it is read).
    std::unique_ptr<std::atomic<std::uint64_t>[]> blocks;
    std::unique_ptr<std::atomic<std::uint64_t>[]> cells;
    // The chunks the lists lie in, which never move; handed out under the
    // lock, each written by the one instance it is handed to.
    std::mutex chunksHandedOut;
    std::size_t chunkCount = 0;
    std::array<std::unique_ptr<std::uint32_t[]>, MAX_CHUNKS> chunks;

    explicit Tables(std::uint8_t* memory);
    ~Tables();
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
  };
  static constexpr unsigned BLOCK_SHIFT = 12;  // a table key's block: one page of the answers
  static constexpr unsigned CELL_SHIFT = 6;    // a table key's cell: one cache line
  static constexpr std::size_t CHUNK_ENTRIES = std::size_t{1} << 16;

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
  // Makes the tables once; without the memory for them every colour is
  // searched among all.
  void makeTables();
  // The candidates of the box of colours whose components lie in
  // [low, low + side), among `from` (as distinct_ holds them, in order), in
  // this instance's chunk: those whose least squared distance to the box is
  // at most the least greatest squared distance of any of them to it.
  // Returns where they lie (listPlace). Throws std::bad_alloc when a chunk
  // cannot be had.
  std::uint64_t filterCandidates(std::span<const std::uint32_t> from, const std::array<int, 3>& low,
                                 int side);
  // The list that `place` (nonzero) says where it lies.
  Candidates listAt(std::uint64_t place) const;
  // The candidates of the cell of `colour`, whose table key is `key` (and of
  // its block first), built when they are not yet. Throws std::bad_alloc as
  // filterCandidates does.
  Candidates cellCandidates(const Colour& colour, std::uint32_t key);

  std::uint8_t firstIndex_ = COLOUR_BASE;
  // The distinct animation colours, each as its first palette entry (0..239)
  // << 24 | red << 16 | green << 8 | blue, in the order of the entries.
  std::vector<std::uint32_t> distinct_;
  // Entry + 1 of the nearest colour of every colour asked, by its table
  // key (0 for one not yet asked), and the lists. Null until the first
  // search (or sharing()), and when they could not be had.
  std::shared_ptr<Tables> tables_;
  bool tablesTried_ = false;
  bool keepAnswers_ = true;  // false: no table of all colours, the lists only
  // The chunk this instance writes its lists in, and the entries used;
  // none for a copy.
  std::size_t chunk_ = 0;
  std::size_t chunkUsed_ = CHUNK_ENTRIES;
};
