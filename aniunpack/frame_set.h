// A set of frame files written as one: each file complete or absent (the
// output unit), and the files of a set that cannot be completed removed
// together, so a failed run leaves no half set behind.
//
// What is removed is what the run made: new files, and files it replaced by
// a new one (their old contents are gone either way). A file written in
// place (one with other hard links, or in a directory where no temporary
// file can be made) keeps the frame it got, and devices and FIFOs are never
// removed. When every target is a regular file or does not exist yet, the
// cleanup signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are held while the set
// is written: one that arrives removes the set, then ends the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct FrameFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Writes every file of `files` in order, a new one with `newFileMode` less
// the umask. Returns true when all are complete; otherwise false, with a
// message naming the file in `error`, after removing what it wrote.
bool writeFrameSet(std::span<const FrameFile> files, mode_t newFileMode, std::string& error);
