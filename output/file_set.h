// A set of files written as one: each file complete or absent (the
// output unit), and a set that cannot be completed changes no file it can
// leave as it was.
//
// When every target is a regular file or does not exist yet, every file is
// first written to its temporary file and finished; only when all are
// complete are they renamed over their targets. A failure before that
// abandons every temporary file: each old file stays as it was and no new
// one is left. Targets that must be written in place (one with other hard
// links, a file whose owner, group or mode a replacement cannot be given,
// one in a directory where no temporary file can be made) cannot be taken
// back; they are written after every temporary file is complete, just
// before the renames, so a failure among them leaves those written so far
// (and the one that failed, cut short) with this run's bytes. A rename that
// fails leaves the files renamed before it in place and the others as they
// were. The cleanup signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are held
// meanwhile: one that arrives before the first file is written in place or
// renamed abandons the set, one that comes later waits until the set is
// complete; then it ends the process.
//
// When some target is a FIFO or a device, whose open or write may wait for
// as long as its reader likes, the signals are not held and each frame is
// put in place as soon as it is complete. A failure then removes the new
// files of the run; a file it replaced has lost its old contents and keeps
// its new bytes, and devices and FIFOs are never removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "system/result.h"

// A file of a set: its name and all of its bytes.
struct SetFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  // The name resolved when the run checked it; resolved by writeFileSet
  // when absent.
  std::optional<OutputTarget> target{};
};

// Writes every file of `files`, a new one with `newFileMode` less the umask,
// replacing none of `inputs` (OutputFile::create and place).
// Done when all are complete; otherwise refused with a message naming the
// file that failed and, for a set of more than one file, ending in what the
// failure left: "; no file is changed", or "; no file is changed but NAME"
// (and how many more) for the files that keep what this run wrote to them.
Done writeFileSet(std::span<const SetFile> files, mode_t newFileMode,
                  std::span<const FileIdentity> inputs = {});
