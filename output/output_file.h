// An output file that is complete or absent.
//
// The bytes go to a hidden temporary file beside the target (".NAME.XXXXXX",
// beside the file a symbolic link points to, so the link stays a link), which
// is flushed, synced and renamed over the target only when the whole output
// has been written; a failed or interrupted run removes it and leaves an
// existing target exactly as it was. Where that cannot be had the output is
// written in place or through standard output: how, and why, is the in-place
// rule of ARCHITECTURE.md, decided once by planOutput() below. Finishing a
// file and putting it in place are two steps, so that several outputs can
// all be finished before the first of them replaces anything.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/output_target.h"
#include "system/result.h"
#include "system/signals.h"

// The bytes an output collects before it writes them, in one piece.
constexpr std::size_t OUTPUT_BUFFER_BYTES = 1 << 20;

// Whether an output may be written in place when it cannot be replaced
// through a temporary file.
enum class InPlace { Allowed, Refused };

// What is known of an output's target before anything is opened.
struct TargetFacts {
  bool standardOutput = false;  // "-", or a name of the file descriptor 1 is open on
  bool standardOutputRegular = false;
  std::string landingPath;               // where a write lands (not for standard output)
  std::optional<struct stat> given;      // what the name led to when it was resolved, if any
  std::optional<struct stat> landed;     // the file at landingPath, if any
  bool kernelResolved = false;           // a link the kernel resolves (/proc/self/fd/N)
  std::optional<struct stat> directory;  // its directory, when the file exists
  int accessError = 0;                   // why the runner may not write the existing file, or 0
  uid_t runner = 0;
};

// How an output is written.
enum class OutputRoute {
  StandardOutput,  // through descriptor 1; a failure just stops the stream
  Device,          // a FIFO, a device, a name the kernel resolves by itself: as it is
  TemporaryFile,   // a temporary file renamed over the target (in place if none can be made)
  InPlace,         // the target itself: it has other hard links, or the sticky bit forbids
};

// The route of the output `name` with these facts; refused as
// OutputFile::cannotCreate words it, with the errno creating the target
// would give, when it cannot be (a directory, a file the runner may not
// write). Decides only; opens nothing.
Result<OutputRoute> planOutput(const std::string& name, const TargetFacts& facts);

// An output's name resolved once, when the run checks its outputs against
// its inputs: standard output, or the directory the kernel reaches (held
// open) and the last name component there after every link. From then on
// the output is found through that directory and component alone: a link
// retargeted, or a folder moved, after the check changes nothing, and the
// output lands where the name led when it was resolved.
class OutputTarget {
 public:
  // Resolves `name` and looks at what is there. Refuses (CannotCreate,
  // naming it) an empty name, a name whose landing cannot be found (a folder
  // on the way that does not exist, a loop of links), and a last component
  // longer than its directory allows (NAME_MAX). The directory of
  // `neighbour`, when it is the same one, is shared rather than held twice.
  static Result<OutputTarget> resolve(const std::string& name,
                                      const OutputTarget* neighbour = nullptr);

  // The name as the user gave it, for messages.
  const std::string& name() const { return name_; }
  const TargetFacts& facts() const { return facts_; }
  bool standardOutput() const { return facts_.standardOutput; }
  // What a write went to when the name was resolved: standard output's
  // file, or the file the name led to; nullopt when there was none yet.
  const std::optional<FileIdentity>& identity() const { return identity_; }
  // Where the name landed; nullopt for standard output.
  const std::optional<Landing>& landing() const { return landing_; }
  // The directory it lands in, held open; null for standard output.
  const std::shared_ptr<const HeldDirectory>& directory() const { return directory_; }

 private:
  OutputTarget() = default;

  std::string name_;
  TargetFacts facts_;
  std::optional<FileIdentity> identity_;
  std::optional<Landing> landing_;
  std::shared_ptr<const HeldDirectory> directory_;
};

// The record of a file a signal must remove (output_file.cpp).
struct PendingRemoval;

class OutputFile {
 public:
  // Opens `target` for writing along planOutput's route, everything inside
  // its held directory: the temporary file, or the target itself opened
  // without truncation and compared with `inputs`; it is cut to nothing
  // only as the first bytes are written to it (the buffer's first flush, at
  // the latest finish()), so that a refusal before that leaves it whole.
  // A file that replaces nothing gets `newFileMode` less the umask; a
  // replaced file keeps its owner, group and mode. Refuses (CannotCreate,
  // naming the target) when the target cannot be opened or has become one
  // of `inputs`; with InPlace::Refused a target that would be written in
  // place (or through standard output) is left untouched and refused as
  // InPlaceOnly. Throws std::bad_alloc when the buffer cannot be had;
  // nothing is left behind then.
  static Result<OutputFile> create(const OutputTarget& target, mode_t newFileMode,
                                   InPlace inPlace = InPlace::Allowed,
                                   std::span<const FileIdentity> inputs = {});

  // As above for the name `target`, resolved now.
  static Result<OutputFile> create(const std::string& target, mode_t newFileMode,
                                   InPlace inPlace = InPlace::Allowed,
                                   std::span<const FileIdentity> inputs = {});

  // The refusal of create for `target` and an errno.
  static Refusal cannotCreate(const std::string& target, int errorNumber);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output that was not put in place is abandoned.
  ~OutputFile();

  // Appends `bytes` through the buffer, writing OUTPUT_BUFFER_BYTES at a
  // time. Refused (WriteError) once any write has failed.
  Done write(std::span<const std::uint8_t> bytes);

  // Flushes, syncs and closes the file without putting it in place, giving a
  // replacement the target's mode once more (writing may have cleared its
  // set-ID bits). The temporary file stays, still removed by abandon() or a
  // signal; a file written in place is complete. Frees the buffer. Refused
  // (WriteError) when any step fails; the output is then abandoned and the
  // target untouched (unless it is written in place).
  Done finish();

  // Puts a finished file in place under the target's name (finishing it
  // first if need be) and syncs its directory; for a file written in place
  // there is nothing left to do. Just before the rename, what the name's
  // last component names now is compared with every input: refused
  // (CannotCreate) when it has become one. Refused (WriteError) when the
  // rename fails. Either way the output is then abandoned and every file
  // left as it was.
  Done place();

  // finish() and place(): the whole output, or nothing.
  Done commit() {
    if (Done finished = finish(); !finished) return finished;
    return place();
  }

  // Closes the file and removes what this run made: the temporary file, or a
  // target it created in place. Does nothing once the file is in place.
  void abandon();

  // Refused (CannotCreate) when what the target's last component names now
  // is one of the inputs, which place() would then refuse to replace; done
  // otherwise, and for an output not renamed into place.
  Done checkTarget() const;

  // Adds a file the run reads (by identity), which place() will not
  // replace.
  void addInput(const FileIdentity& input) { inputs_.push_back(input); }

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
  enum class State { Writing, Finished, Closed };

  OutputFile();
  static Refusal inPlaceOnly();
  // The refusal of a target that has become one of the run's inputs.
  static Refusal becameInput(const std::string& target);
  static Result<OutputFile> openStandardOutput(const TargetFacts& facts);
  OutputFile(const OutputTarget& target, std::span<const FileIdentity> inputs);
  Result<OutputFile> openDevice(const OutputTarget& target) &&;
  Result<OutputFile> openTemporary(const OutputTarget& target, mode_t newFileMode) &&;
  Result<OutputFile> openInPlace(mode_t newFileMode) &&;
  // Checks the target just opened as `fd` against the inputs, and marks a
  // regular file to be cut to nothing before its first bytes; closes `fd`
  // when refused.
  Done takeOpenedTarget(int fd);
  bool isInput(const std::optional<FileIdentity>& identity) const;
  void prepareRemoval(const std::string& name);
  Done flushBuffer();
  // Records the first failure, "WHAT TARGET: REASON", and returns it.
  Refusal fail(const std::string& what, int errorNumber);
  Done outcome() const;
  // Records `path` as the file a signal removes, or forgets it; only while
  // the cleanup signals are blocked.
  void armRemoval(const std::string& path);
  void disarmRemoval();

  std::string target_;  // the name the user gave, for messages
  // Where the target is: its held directory and the name in it.
  std::shared_ptr<const HeldDirectory> directory_;
  std::string leaf_;
  std::string temporaryPath_;  // the temporary file's name in directory_; empty when in place
  std::vector<FileIdentity> inputs_;  // the files the run reads, never replaced
  int fd_ = -1;
  mode_t finalMode_ = 0;  // of the temporary file, once complete
  bool createdInPlace_ = false;
  // An existing file written in place, not yet cut to nothing: it is cut
  // as the first bytes are written to it.
  bool cutPending_ = false;
  bool regularTarget_ = true;
  bool standardOutput_ = false;
  State state_ = State::Writing;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;  // bytes written through fd_
  std::optional<Refusal> failure_;
  // Where the signal handler finds the file to remove; at a fixed address,
  // whatever moves the output.
  std::unique_ptr<PendingRemoval> removal_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every pending output (the
// temporary files, and the targets created in place, of all outputs not yet
// in place or abandoned) before the process ends with the signal's default
// action, and ignores SIGPIPE and SIGXFSZ so that a
// broken pipe or a file-size limit is an ordinary write failure. Call once,
// before the first OutputFile::create. Refused (SystemError) when a handler
// cannot be set; the run must not go on without them.
Done installOutputSignalHandlers();
