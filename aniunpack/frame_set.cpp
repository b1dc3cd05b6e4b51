#include "aniunpack/frame_set.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "output/output_file.h"

namespace {

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A file this run made, where it landed (links followed).
struct MadeFile {
  std::string path;
  FileIdentity identity;
};

bool isRegularFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether no target can keep an open or a write waiting (a FIFO, a device),
// so the cleanup signals may wait until a file is done.
bool everyTargetRegularOrAbsent(std::span<const FrameFile> files) {
  for (const FrameFile& file : files) {
    struct stat status {};
    if (::stat(file.name.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return false;
  }
  return true;
}

// The set being written: unless it is completed, leaving removes the files
// made so far (on a failure, an exception or an interrupt alike), and the
// signal mask is restored, which delivers a held signal.
class SetInProgress {
 public:
  explicit SetInProgress(bool holdSignals) : holding_(holdSignals) {
    if (!holding_) return;
    sigemptyset(&held_);
    for (int s : CLEANUP_SIGNALS) sigaddset(&held_, s);
    pthread_sigmask(SIG_BLOCK, &held_, &previous_);
  }
  ~SetInProgress() {
    if (!completed_) removeMade();
    if (holding_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SetInProgress(const SetInProgress&) = delete;
  SetInProgress& operator=(const SetInProgress&) = delete;

  void reserve(std::size_t files) { made_.reserve(files); }

  // Notes the file just completed under `name` if this run made it: a new
  // file, not one written in place, a device or a FIFO.
  void note(const std::string& name, const std::optional<FileIdentity>& before) {
    std::error_code failed;
    std::filesystem::path landed = std::filesystem::canonical(name, failed);
    std::optional<FileIdentity> after = fileIdentity(name);
    if (failed || !after || after == before || !isRegularFile(name)) return;
    made_.push_back(MadeFile{landed.string(), *after});
  }

  // True when a held cleanup signal waits.
  bool interrupted() const {
    if (!holding_) return false;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    for (int s : CLEANUP_SIGNALS)
      if (sigismember(&pending, s) == 1) return true;
    return false;
  }

  void complete() { completed_ = true; }

 private:
  void removeMade() {
    // Only a file that is still the one written is removed.
    for (auto file = made_.rbegin(); file != made_.rend(); ++file)
      if (fileIdentity(file->path) == file->identity) ::unlink(file->path.c_str());
  }

  bool holding_;
  bool completed_ = false;
  sigset_t held_{};
  sigset_t previous_{};
  std::vector<MadeFile> made_;
};

}  // namespace

bool writeFrameSet(std::span<const FrameFile> files, mode_t newFileMode, std::string& error) {
  SetInProgress set(everyTargetRegularOrAbsent(files));
  set.reserve(files.size());
  for (const FrameFile& file : files) {
    const std::optional<FileIdentity> before = fileIdentity(file.name);
    std::optional<OutputFile> output = OutputFile::create(file.name, newFileMode, error);
    if (!output) return false;
    if (!output->write(file.bytes) || !output->commit()) {
      error = output->error();
      return false;
    }
    set.note(file.name, before);
    if (set.interrupted()) {
      // Leaving removes the set, then lets the signal end the process.
      error = "interrupted; the frames written are removed";
      return false;
    }
  }
  set.complete();
  return true;
}
