// Warnings that may come once per frame, kept from flooding the console.
//
// Of each kind the first PRINTED_PER_KIND warnings are printed as they come;
// the rest are only counted, and at the end of the run one line per kind says
// how many more there were and what became of those frames. A kind is one
// enumerator here and one row in the table of summaries in
// warning_tally.cpp, in the same order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class WarningKind {
  MissingFrame,     // a frame file that cannot be opened
  UnreadableFrame,  // a frame file whose reading fails
  ShortFrame,       // a frame file that ends before its frame is complete
  FrameHeader,      // a frame header that the reader cannot follow
  FrameSize,        // a frame not of the run's frame size
  RowOrder,         // a frame that stores its rows the other way round from the template
  OutputAsFrame,    // a frame file that is the output being written
  DamagedFrame,     // a frame whose compressed or run-length encoded data is damaged
  PackedByColour,   // a frame packed by nearest colour
};
constexpr std::size_t WARNING_KINDS = 9;

constexpr std::size_t PRINTED_PER_KIND = 3;

class WarningTally {
 public:
  // Counts a warning of `kind`; true when it is one of the first
  // PRINTED_PER_KIND of its kind and so is to be printed.
  bool admit(WarningKind kind);

  // For each kind of which warnings were held back, in the order of the
  // kinds, one sentence such as "… and 295 more frames were missing; each
  // repeats the frame before it". Empty when nothing was held back.
  std::vector<std::string> summaries() const;

 private:
  std::array<std::uint64_t, WARNING_KINDS> counts_{};
};
