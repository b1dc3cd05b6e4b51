#include "output/file_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "output/output_file.h"
#include "system/file_identity.h"
#include "system/signals.h"
#include "system/system_io.h"

namespace {

// Whether no target is a FIFO or a device, whose open or write may wait as
// long as its reader likes; then the cleanup signals may wait until the set
// is done. (A directory cannot be written at all, and fails at once.)
bool noTargetWaits(std::span<const OutputTarget> targets) {
  for (const OutputTarget& target : targets) {
    const std::optional<struct stat>& status = target.facts().given;
    if (status &&
        (S_ISFIFO(status->st_mode) || S_ISCHR(status->st_mode) || S_ISBLK(status->st_mode)))
      return false;
  }
  return true;
}

// What a failure leaves, for a set of more than one file: the files that
// keep what this run wrote to them, or none.
std::string whatIsLeft(std::size_t files, const std::vector<std::string>& changed) {
  if (files < 2) return "";
  if (changed.empty()) return "; no file is changed";
  std::string left = "; no file is changed but " + changed.front();
  if (changed.size() > 1) left += " and " + std::to_string(changed.size() - 1) + " more";
  return left;
}

// Writes all of `bytes` to `output` and finishes it.
Done writeAndFinish(OutputFile& output, std::span<const std::uint8_t> bytes) {
  if (Done written = output.write(bytes); !written) return written;
  return output.finish();
}

// A file of the set finished but not yet in place.
struct FinishedFrame {
  const SetFile* file;
  OutputFile output;
};

// No target a FIFO or a device: nothing is put in place before every
// frame is complete. Frames that go through a temporary file are written
// first; those that must be written in place come next, as they cannot be
// taken back; then every temporary file is renamed over its target.
Done writeHeld(std::span<const SetFile> files, std::span<const OutputTarget> targets,
               mode_t newFileMode, std::span<const FileIdentity> inputs) {
  // Held while the set is written; declared before the outputs, it is left
  // after they are abandoned, and then delivers a signal that came meanwhile.
  CleanupSignalsBlocked signals;
  std::vector<FinishedFrame> finished;
  std::vector<std::size_t> inPlace;
  // The targets that hold what this run wrote, for the message.
  std::vector<std::string> changed;
  finished.reserve(files.size());
  const auto failed = [&](const Refusal& refusal) {
    return Refusal{refusal.kind, refusal.message + whatIsLeft(files.size(), changed)};
  };

  for (std::size_t k = 0; k < files.size(); ++k) {
    const SetFile& file = files[k];
    Result<OutputFile> output =
        OutputFile::create(targets[k], newFileMode, InPlace::Refused, inputs);
    if (!output) {
      if (output.refusal().kind != RefusalKind::InPlaceOnly) return failed(output.refusal());
      inPlace.push_back(k);
      continue;
    }
    if (Done written = writeAndFinish(*output, file.bytes); !written)
      return failed(written.refusal());
    finished.push_back(FinishedFrame{&file, std::move(*output)});
    // Leaving abandons every temporary file, then lets the signal end the
    // process.
    if (signals.interrupted()) return failed(Refusal{RefusalKind::SystemError, "interrupted"});
  }

  // A name that has come to lead to an input since it was resolved stops
  // the set before anything is changed.
  for (const FinishedFrame& frame : finished)
    if (Done checked = frame.output.checkTarget(); !checked) return failed(checked.refusal());

  // From here on the run goes to the end, and a signal waits for it.
  for (std::size_t k : inPlace) {
    const SetFile* file = &files[k];
    Result<OutputFile> output =
        OutputFile::create(targets[k], newFileMode, InPlace::Allowed, inputs);
    if (!output) return failed(output.refusal());
    if (output->overwritesInPlace()) changed.push_back(file->name);
    if (Done written = writeAndFinish(*output, file->bytes); !written)
      return failed(written.refusal());
    finished.push_back(FinishedFrame{file, std::move(*output)});
  }
  // A rename that fails (rare: the directory or the disk gave way) leaves
  // the frames renamed before it in place and abandons the others.
  for (FinishedFrame& frame : finished) {
    if (Done placed = frame.output.place(); !placed) return failed(placed.refusal());
    if (frame.output.usesTemporaryFile()) changed.push_back(frame.file->name);
  }
  return {};
}

// A new file this run made: its directory, its name there and its identity.
struct NewFile {
  std::shared_ptr<const HeldDirectory> directory;
  std::string leaf;
  FileIdentity identity;
};

// The files made so far unless the set is completed: a failure, an
// exception or an interrupt alike removes them.
class NewFiles {
 public:
  explicit NewFiles(std::size_t files) { made_.reserve(files); }
  ~NewFiles() {
    // Only a file that is still the one written is removed.
    if (!completed_)
      for (auto file = made_.rbegin(); file != made_.rend(); ++file)
        if (identityAt(*file->directory, file->leaf) == file->identity)
          removeAt(file->directory->descriptor(), file->leaf);
  }
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // Notes the regular file just completed for `target`, which did not exist.
  void note(const OutputTarget& target) {
    if (!target.directory() || !target.landing()) return;
    const std::string& leaf = target.landing()->leaf;
    const SystemCall<struct stat> status = statusAt(target.directory()->descriptor(), leaf, false);
    if (!status || !S_ISREG(status->st_mode)) return;
    made_.push_back(NewFile{target.directory(), leaf, {status->st_dev, status->st_ino}});
  }

  void complete() { completed_ = true; }

 private:
  bool completed_ = false;
  std::vector<NewFile> made_;
};

// Some target is a FIFO or a device, whose open or write may wait as long
// as its reader likes, so the cleanup signals are not held: each frame is
// put in place as soon as it is complete. A failure removes the new files
// of the run; a file it replaced has lost its old contents either way and
// keeps its new frame.
Done writeOneByOne(std::span<const SetFile> files, std::span<const OutputTarget> targets,
                   mode_t newFileMode, std::span<const FileIdentity> inputs) {
  std::vector<std::string> changed;
  NewFiles made(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    const SetFile& file = files[k];
    const OutputTarget& target = targets[k];
    const bool existed = target.identity().has_value();
    const bool regular = target.facts().given && S_ISREG(target.facts().given->st_mode);
    Result<OutputFile> output = OutputFile::create(target, newFileMode, InPlace::Allowed, inputs);
    if (!output)
      return Refusal{output.refusal().kind,
                     output.refusal().message + whatIsLeft(files.size(), changed)};
    Done written = output->write(file.bytes);
    if (written) written = output->commit();
    if (!written) {
      if (output->overwritesInPlace()) changed.push_back(file.name);
      return Refusal{written.refusal().kind,
                     written.refusal().message + whatIsLeft(files.size(), changed)};
    }
    if (!existed) {
      made.note(target);
    } else if (regular) {
      changed.push_back(file.name);
    }
  }
  made.complete();
  return {};
}

}  // namespace

Done writeFileSet(std::span<const SetFile> files, mode_t newFileMode,
                  std::span<const FileIdentity> inputs) {
  // Each name resolved once; those the caller did not resolve, now.
  std::vector<OutputTarget> targets;
  targets.reserve(files.size());
  for (const SetFile& file : files) {
    if (file.target) {
      targets.push_back(*file.target);
      continue;
    }
    Result<OutputTarget> resolved =
        OutputTarget::resolve(file.name, targets.empty() ? nullptr : &targets.back());
    if (!resolved) return resolved.takeRefusal();
    targets.push_back(std::move(*resolved));
  }
  return noTargetWaits(targets) ? writeHeld(files, targets, newFileMode, inputs)
                                : writeOneByOne(files, targets, newFileMode, inputs);
}
