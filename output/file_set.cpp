#include "output/file_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "output/output_file.h"
#include "system/signals.h"

namespace {

// Whether no target is a FIFO or a device, whose open or write may wait as
// long as its reader likes; then the cleanup signals may wait until the set
// is done. (A directory cannot be written at all, and fails at once.)
bool noTargetWaits(std::span<const SetFile> files) {
  for (const SetFile& file : files) {
    struct stat status {};
    if (::stat(file.name.c_str(), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)))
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
Done writeHeld(std::span<const SetFile> files, mode_t newFileMode) {
  // Held while the set is written; declared before the outputs, it is left
  // after they are abandoned, and then delivers a signal that came meanwhile.
  CleanupSignalsBlocked signals;
  std::vector<FinishedFrame> finished;
  std::vector<const SetFile*> inPlace;
  // The targets that hold what this run wrote, for the message.
  std::vector<std::string> changed;
  finished.reserve(files.size());
  const auto failed = [&](const Refusal& refusal) {
    return Refusal{refusal.kind, refusal.message + whatIsLeft(files.size(), changed)};
  };

  for (const SetFile& file : files) {
    Result<OutputFile> output = OutputFile::create(file.name, newFileMode, InPlace::Refused);
    if (!output) {
      if (output.refusal().kind != RefusalKind::InPlaceOnly) return failed(output.refusal());
      inPlace.push_back(&file);
      continue;
    }
    if (Done written = writeAndFinish(*output, file.bytes); !written)
      return failed(written.refusal());
    finished.push_back(FinishedFrame{&file, std::move(*output)});
    // Leaving abandons every temporary file, then lets the signal end the
    // process.
    if (signals.interrupted()) return failed(Refusal{RefusalKind::SystemError, "interrupted"});
  }

  // From here on the run goes to the end, and a signal waits for it.
  for (const SetFile* file : inPlace) {
    Result<OutputFile> output = OutputFile::create(file->name, newFileMode);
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

// A new file this run made, where it landed (links followed).
struct NewFile {
  std::string path;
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
        if (fileIdentity(file->path) == file->identity) ::unlink(file->path.c_str());
  }
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // Notes the regular file just completed under `name`, which did not exist.
  void note(const std::string& name) {
    struct stat status {};
    std::error_code failed;
    std::filesystem::path landed = std::filesystem::canonical(name, failed);
    std::optional<FileIdentity> identity = fileIdentity(name);
    if (failed || !identity || ::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
      return;
    made_.push_back(NewFile{landed.string(), *identity});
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
Done writeOneByOne(std::span<const SetFile> files, mode_t newFileMode) {
  std::vector<std::string> changed;
  NewFiles made(files.size());
  for (const SetFile& file : files) {
    const bool existed = fileIdentity(file.name).has_value();
    struct stat status {};
    const bool regular = ::stat(file.name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    Result<OutputFile> output = OutputFile::create(file.name, newFileMode);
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
      made.note(file.name);
    } else if (regular) {
      changed.push_back(file.name);
    }
  }
  made.complete();
  return {};
}

}  // namespace

Done writeFileSet(std::span<const SetFile> files, mode_t newFileMode) {
  return noTargetWaits(files) ? writeHeld(files, newFileMode) : writeOneByOne(files, newFileMode);
}
