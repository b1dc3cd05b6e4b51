// An output file that is complete or absent.
//
// The bytes go to a hidden temporary file beside the target (".NAME.XXXXXX",
// beside the file a symbolic link points to, so the link stays a link), which
// is flushed, synced and renamed over the target only when the whole output
// has been written. A failed or interrupted run removes the temporary file and
// leaves an existing target exactly as it was. Finishing the file and putting
// it in place are two steps, so that several outputs can all be finished
// before the first of them replaces anything.
//
// A rename replaces the target only where it is permitted and the replacement
// can keep the target's owner, group and mode; this is decided when the
// output is created, before any work, by giving the empty temporary file
// those three. Where that cannot be done, where the sticky bit of the
// directory forbids the rename, where the target has other hard links, or
// where the runner may not make a temporary file in the directory, the
// target is written in place; then only a target that this run created is
// removed on failure. A temporary file that cannot be made for another
// reason (no room for one more file) is a failure. A target that is
// not a regular file (a FIFO, /dev/null, a terminal), and a name that the
// kernel resolves by itself (/proc/self/fd/N), is always written in place and
// never removed. Standard output ("-", or a name that opens the file
// descriptor 1 is open on) is written through descriptor 1: complete or
// absent cannot be had there, so a failure simply stops the stream.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/output_target.h"
#include "system/signals.h"

// The bytes an output collects before it writes them, in one piece.
constexpr std::size_t OUTPUT_BUFFER_BYTES = 1 << 20;

// Whether an output may be written in place when it cannot be replaced
// through a temporary file.
enum class InPlace { Allowed, Refused };

// The record of a file a signal must remove (output_file.cpp).
struct PendingRemoval;

class OutputFile {
 public:
  // Opens `target` for writing. A file that replaces nothing gets
  // `newFileMode` less the umask; a replaced file keeps its owner, group and
  // mode. Returns nullopt with a message in `error` when the target cannot
  // be opened. With InPlace::Refused a target that would be written in place
  // (or through standard output) is left untouched and nullopt returned with
  // `error` empty. Throws std::bad_alloc when the buffer cannot be had;
  // nothing is left behind then.
  static std::optional<OutputFile> create(const std::string& target, mode_t newFileMode,
                                          std::string& error, InPlace inPlace = InPlace::Allowed);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output that was not put in place is abandoned.
  ~OutputFile();

  // Appends `bytes` through the buffer, writing OUTPUT_BUFFER_BYTES at a
  // time. Returns false, with error() set, once any write has failed.
  bool write(std::span<const std::uint8_t> bytes);

  // Flushes, syncs and closes the file without putting it in place, giving a
  // replacement the target's mode once more (writing may have cleared its
  // set-ID bits). The temporary file stays, still removed by abandon() or a
  // signal; a file written in place is complete. Frees the buffer. Returns
  // false, with error() set, when any step fails; the output is then
  // abandoned and the target untouched (unless it is written in place).
  bool finish();

  // Puts a finished file in place under the target's name (finishing it
  // first if need be) and syncs its directory; for a file written in place
  // there is nothing left to do. Returns false, with error() set, when the
  // rename fails; the output is then abandoned and the target untouched.
  bool place();

  // finish() and place(): the whole output, or nothing.
  bool commit() { return finish() && place(); }

  // Closes the file and removes what this run made: the temporary file, or a
  // target it created in place. Does nothing once the file is in place.
  void abandon();

  const std::string& error() const { return error_; }

  // The identity of the file being written (the temporary file, or the
  // target written in place); nullopt once closed.
  std::optional<FileIdentity> identity() const;

  // True when the bytes go (or went) to a temporary file renamed at place().
  bool usesTemporaryFile() const { return !temporaryPath_.empty(); }

  // True when the bytes overwrite an existing regular file in place: what
  // was written to it cannot be taken back.
  bool overwritesInPlace() const {
    return !usesTemporaryFile() && !createdInPlace_ && !standardOutput_ && regularTarget_;
  }

  // True when the bytes go to standard output.
  bool isStandardOutput() const { return standardOutput_; }

 private:
  // Writing, finished (complete but not yet in place), or done with (in
  // place or abandoned).
  enum class State { Writing, Finished, Done };

  OutputFile();
  // No output, as InPlace::Refused asks: nullopt, and `error` emptied.
  static std::optional<OutputFile> refused(std::string& error);
  bool flushBuffer();
  bool fail(const std::string& what, int errorNumber);
  // Records `path` as the file a signal removes, or forgets it; only while
  // the cleanup signals are blocked.
  void armRemoval(const std::string& path);
  void disarmRemoval();

  std::string target_;         // the name the user gave, for messages
  std::string resolvedPath_;   // where the target really is
  std::string temporaryPath_;  // empty when writing in place
  int fd_ = -1;
  mode_t finalMode_ = 0;  // of the temporary file, once complete
  bool createdInPlace_ = false;
  bool regularTarget_ = true;
  bool standardOutput_ = false;
  State state_ = State::Writing;
  std::vector<std::uint8_t> buffer_;
  std::string error_;
  // Where the signal handler finds the file to remove; at a fixed address,
  // whatever moves the output.
  std::unique_ptr<PendingRemoval> removal_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every pending output (the
// temporary files, and the targets created in place, of all outputs not yet
// in place or abandoned) before the process ends with the signal's default
// action, and ignores SIGPIPE and SIGXFSZ so that a
// broken pipe or a file-size limit is an ordinary write failure. Call once,
// before the first OutputFile::create. Returns nullopt, or a message when a
// handler cannot be set (the run must not go on without them).
std::optional<std::string> installOutputSignalHandlers();
