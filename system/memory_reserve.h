// Memory kept in hand so that running out of it can still be reported.
//
// When operator new finds no memory it throws std::bad_alloc, and throwing
// takes a little memory itself; in a process whose memory is all but gone
// (a tight `ulimit -v`) the C++ runtime then has none and ends the program
// with "terminate called". A reserve taken at the start is released just
// before the throw, so the exception always unwinds to the tool's report and
// the clean-up on the way.
#pragma once

#include <cstddef>

constexpr std::size_t MEMORY_RESERVE_BYTES = 64 * 1024;

// Takes the reserve and makes operator new release it before it throws
// std::bad_alloc. Returns false when even the reserve cannot be had; the run
// must then end at once, before it makes anything.
bool holdMemoryReserve();
