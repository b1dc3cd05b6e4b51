/*
 * Counts warnings by kind and, at the end, turns the counts beyond the printed ones into
 * sentences. admit raises a kind's counter and answers from the new value; summaries reads the
 * same counters without changing them, so it may be called more than once. Both index the counters
 * by the enumerator's number, and the table of sentences is checked against that numbering at
 * compile time.
 */
#include "anipack/warning_tally.h"

#include <iterator>

namespace {

struct Summary {
  WarningKind kind;
  const char* one;   // after "… and 1 more "
  const char* many;  // after "… and N more "
};

constexpr Summary SUMMARIES[] = {
    {WarningKind::MissingFrame, "frame was missing; it repeats the frame before it",
     "frames were missing; each repeats the frame before it"},
    {WarningKind::UnreadableFrame, "frame could not be read; it repeats the frame before it",
     "frames could not be read; each repeats the frame before it"},
    {WarningKind::ShortFrame,
     "frame ended before it was complete; the pixels it lacks repeat the frame before",
     "frames ended before they were complete; the pixels they lack repeat the frame before"},
    {WarningKind::FrameHeader,
     "frame has a header that cannot be followed; it is read at the "
     "fixed offsets",
     "frames have headers that cannot be followed; they are read at the fixed offsets"},
    {WarningKind::FrameSize, "frame is not of the run's frame size; it is packed as that size says",
     "frames are not of the run's frame size; they are packed as that size says"},
    {WarningKind::RowOrder,
     "frame stores its rows the other way round from the template; its rows are packed as stored",
     "frames store their rows the other way round from the template; their rows are packed as "
     "stored"},
    {WarningKind::OutputAsFrame,
     "frame file is the output being written; it repeats the frame before it",
     "frame files are the output being written; each repeats the frame before it"},
    {WarningKind::DamagedFrame, "frame was damaged; the pixels it lacks repeat the frame before",
     "frames were damaged; the pixels they lack repeat the frame before"},
    {WarningKind::PackedByColour,
     "frame had colours of its own; it is packed as the nearest of the animation's colours",
     "frames had colours of their own; they are packed as the nearest of the animation's "
     "colours"},
};

// The sizes are compared first because the loop indexes the table up to WARNING_KINDS and would
// run past the end of a shorter one.
constexpr bool tableFollowsTheKinds() {
  if (std::size(SUMMARIES) != WARNING_KINDS) return false;
  // Row k must hold the kind numbered k, since summaries walks the rows and their order becomes
  // the order of its lines.
  for (std::size_t k = 0; k < WARNING_KINDS; ++k)
    if (static_cast<std::size_t>(SUMMARIES[k].kind) != k) return false;
  return true;
}
static_assert(tableFollowsTheKinds(), "one summary per warning kind, in the order of the kinds");

}  // namespace

bool WarningTally::admit(WarningKind kind) {
  // The counter is raised before it is compared: the third warning gives 3 <= 3 and is admitted,
  // the fourth gives 4 and is held back.
  return ++counts_[static_cast<std::size_t>(kind)] <= PRINTED_PER_KIND;
}

std::vector<std::string> WarningTally::summaries() const {
  std::vector<std::string> lines;
  for (const Summary& summary : SUMMARIES) {
    const std::uint64_t count = counts_[static_cast<std::size_t>(summary.kind)];
    if (count <= PRINTED_PER_KIND) continue;
    // The check above keeps this unsigned subtraction from wrapping. A count of 298 leaves 295,
    // and a count of 4 leaves 1, which picks the singular text.
    const std::uint64_t held = count - PRINTED_PER_KIND;
    lines.push_back("\u2026 and " + std::to_string(held) + " more " +
                    (held == 1 ? summary.one : summary.many));
  }
  return lines;
}
