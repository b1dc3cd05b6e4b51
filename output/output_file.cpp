#include "output/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "system/signals.h"
#include "system/system_io.h"

// A file a signal must remove. The records of all pending outputs form a
// list that the async-signal-safe handler walks: each path in a buffer of its
// own, never a std::string, and the list changed only while the cleanup
// signals are blocked, so the handler never sees half of a change.
struct PendingRemoval {
  int directory = AT_FDCWD;  // where `path` is found
  std::unique_ptr<char[]> path;
  std::size_t capacity = 0;  // of `path`, with its terminating NUL
  PendingRemoval* previous = nullptr;
  PendingRemoval* next = nullptr;
  bool linked = false;
};

namespace {

PendingRemoval* pendingRemovals = nullptr;

void removePendingAndDie(int signalNumber) {
  for (const PendingRemoval* pending = pendingRemovals; pending != nullptr; pending = pending->next)
    ::unlinkat(pending->directory, pending->path.get(), 0);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives the fresh temporary file `fd` the owner and group of `replaced` (when
// it replaces a file) and `mode`, and checks that it has them: a change may
// be refused, and a set-group-ID bit is dropped without a word for a group
// the runner is not in. Returns whether the file has all three.
bool takeOverAttributes(int fd, const struct stat* replaced, mode_t mode) {
  // Owner first: a change of owner may clear the set-ID bits.
  if (replaced && changeOwner(fd, replaced->st_uid, replaced->st_gid) != 0) return false;
  if (changeMode(fd, mode) != 0) return false;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode) return false;
  return !replaced || (now.st_uid == replaced->st_uid && now.st_gid == replaced->st_gid);
}

}  // namespace

void OutputFile::armRemoval(const std::string& path) {
  // The record was made before any file, large enough for either path.
  if (path.size() + 1 > removal_->capacity) return;
  std::memcpy(removal_->path.get(), path.c_str(), path.size() + 1);
  if (removal_->linked) return;
  removal_->previous = nullptr;
  removal_->next = pendingRemovals;
  if (pendingRemovals != nullptr) pendingRemovals->previous = removal_.get();
  pendingRemovals = removal_.get();
  removal_->linked = true;
}

void OutputFile::disarmRemoval() {
  if (!removal_ || !removal_->linked) return;
  if (removal_->previous != nullptr) {
    removal_->previous->next = removal_->next;
  } else {
    pendingRemovals = removal_->next;
  }
  if (removal_->next != nullptr) removal_->next->previous = removal_->previous;
  removal_->previous = removal_->next = nullptr;
  removal_->linked = false;
}

OutputFile::OutputFile() = default;

Refusal OutputFile::cannotCreate(const std::string& target, int errorNumber) {
  return Refusal{RefusalKind::CannotCreate,
                 "could not create " + target + ": " + std::strerror(errorNumber)};
}

Refusal OutputFile::inPlaceOnly() {
  return Refusal{RefusalKind::InPlaceOnly, "the target can only be written in place"};
}

Refusal OutputFile::becameInput(const std::string& target) {
  return Refusal{RefusalKind::CannotCreate,
                 "could not create " + target + ": " + target + " now names a file this run reads"};
}

Result<OutputTarget> OutputTarget::resolve(const std::string& name, const OutputTarget* neighbour) {
  // An empty name names no file; a temporary file beside it could never be
  // renamed into place.
  if (name.empty())
    return Refusal{RefusalKind::CannotCreate, "could not create an output without a name: " +
                                                  std::string(std::strerror(ENOENT))};
  OutputTarget target;
  target.name_ = name;
  TargetFacts& facts = target.facts_;
  facts.runner = ::geteuid();
  const auto standardOutput = [&] {
    facts.standardOutput = true;
    struct stat status {};
    facts.standardOutputRegular = ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    target.identity_ = fileIdentity(STDOUT_FILENO);
    return target;
  };
  if (name == "-" && namesStandardOutput(name)) return standardOutput();
  std::shared_ptr<const HeldDirectory> shared[] = {neighbour ? neighbour->directory_ : nullptr};
  // The name is looked at once: the walk finds the directory and the last
  // component, following every link, the directory is held, and what the
  // component names there is all that is known of the target. A component
  // that has become a link since the walk is not followed, which would be
  // a second look at the name: it is no file to keep, and the output
  // replaces it as it would a file that was not there.
  SystemCall<HeldLanding> held = holdLanding(name, shared);
  if (!held) return OutputFile::cannotCreate(name, held.error);
  std::optional<struct stat> file;
  {
    const int directory = held->directory->descriptor();
    const Landing& landed = held->landing;
    if (landed.leaf.empty()) {
      file = fileStatus(directory).ifOk();
    } else {
      file = statusAt(directory, landed.leaf, landed.kernelResolved).ifOk();
      if (file && S_ISLNK(file->st_mode)) file.reset();
    }
  }
  // A name of the file descriptor 1 is open on is standard output.
  const std::optional<FileIdentity> found =
      file ? std::optional(FileIdentity{file->st_dev, file->st_ino}) : std::nullopt;
  if (!held->landing.leaf.empty()) held->landing.file = found;
  if (found && found == fileIdentity(STDOUT_FILENO)) return standardOutput();
  target.identity_ = found;
  target.directory_ = std::move(held->directory);
  const Landing& landed = target.landing_.emplace(std::move(held->landing));
  facts.landingPath = landed.path;
  facts.kernelResolved = landed.kernelResolved;
  facts.given = file;
  const int directory = target.directory_->descriptor();
  if (landed.leaf.size() > nameLimit(directory))
    return OutputFile::cannotCreate(name, ENAMETOOLONG);
  facts.landed = file;
  // A name that is a directory itself is refused by planOutput.
  if (file && !landed.leaf.empty()) {
    facts.accessError = checkAccessAt(directory, landed.leaf, W_OK);
    if (SystemCall<struct stat> folder = fileStatus(directory)) facts.directory = *folder;
  }
  return target;
}

Result<OutputRoute> planOutput(const std::string& name, const TargetFacts& facts) {
  if (facts.standardOutput) return OutputRoute::StandardOutput;
  // A link the kernel resolves by itself (/proc/self/fd/N leading to a
  // pipe, or to a file no name leads to) names no path that could be
  // replaced: it is written as it is.
  const bool kernelResolved = facts.kernelResolved;
  // Said at once, so that it is never put off as a target written in place.
  if (facts.given && S_ISDIR(facts.given->st_mode)) return OutputFile::cannotCreate(name, EISDIR);
  // A device or FIFO is written as it is, never replaced.
  if (kernelResolved || (facts.landed && !S_ISREG(facts.landed->st_mode)))
    return OutputRoute::Device;
  // A rename would replace a file that a plain create could not write.
  if (facts.landed && facts.accessError != 0)
    return OutputFile::cannotCreate(name, facts.accessError);
  if (!facts.landed) return OutputRoute::TemporaryFile;
  // A rename would cut other hard links off, and the sticky bit may forbid it.
  if (facts.landed->st_nlink > 1) return OutputRoute::InPlace;
  if (facts.directory && stickyForbidsRename(*facts.directory, *facts.landed, facts.runner))
    return OutputRoute::InPlace;
  return OutputRoute::TemporaryFile;
}

Result<OutputFile> OutputFile::create(const std::string& target, mode_t newFileMode,
                                      InPlace inPlace, std::span<const FileIdentity> inputs) {
  Result<OutputTarget> resolved = OutputTarget::resolve(target);
  if (!resolved) return resolved.takeRefusal();
  return create(*resolved, newFileMode, inPlace, inputs);
}

Result<OutputFile> OutputFile::create(const OutputTarget& target, mode_t newFileMode,
                                      InPlace inPlace, std::span<const FileIdentity> inputs) {
  const Result<OutputRoute> route = planOutput(target.name(), target.facts());
  if (!route) return route.refusal();
  switch (*route) {
    case OutputRoute::StandardOutput:
      if (inPlace == InPlace::Refused) return inPlaceOnly();
      return openStandardOutput(target.facts());
    case OutputRoute::Device:
      if (inPlace == InPlace::Refused) return inPlaceOnly();
      return OutputFile(target, inputs).openDevice(target);
    case OutputRoute::TemporaryFile: {
      Result<OutputFile> file = OutputFile(target, inputs).openTemporary(target, newFileMode);
      // A replacement that cannot be had is written in place after all.
      if (file || file.refusal().kind != RefusalKind::InPlaceOnly) return file;
      break;
    }
    case OutputRoute::InPlace:
      break;
  }
  if (inPlace == InPlace::Refused) return inPlaceOnly();
  return OutputFile(target, inputs).openInPlace(newFileMode);
}

OutputFile::OutputFile(const OutputTarget& target, std::span<const FileIdentity> inputs)
    : target_(target.name()),
      directory_(target.directory()),
      leaf_(target.landing() ? target.landing()->leaf : std::string()),
      inputs_(inputs.begin(), inputs.end()) {}

bool OutputFile::isInput(const std::optional<FileIdentity>& identity) const {
  return identity && std::find(inputs_.begin(), inputs_.end(), *identity) != inputs_.end();
}

Done OutputFile::takeOpenedTarget(int fd) {
  const SystemCall<struct stat> status = fileStatus(fd);
  if (!status) {
    ::close(fd);
    return cannotCreate(target_, status.error);
  }
  if (isInput(FileIdentity{status->st_dev, status->st_ino})) {
    ::close(fd);
    return becameInput(target_);
  }
  // A regular file is cut only as the first bytes go to it: a refusal
  // before that leaves it as it was.
  regularTarget_ = S_ISREG(status->st_mode);
  cutPending_ = regularTarget_;
  fd_ = fd;
  return {};
}

Result<OutputFile> OutputFile::openStandardOutput(const TargetFacts& facts) {
  OutputFile file;
  file.target_ = "standard output";
  file.standardOutput_ = true;
  file.regularTarget_ = facts.standardOutputRegular;
  const SystemCall<int> copy = duplicateDescriptor(STDOUT_FILENO, STDERR_FILENO + 1);
  if (!copy)
    return Refusal{RefusalKind::WriteError,
                   "could not write " + file.target_ + ": " + std::strerror(copy.error)};
  file.fd_ = copy.value;
  file.buffer_.reserve(OUTPUT_BUFFER_BYTES);
  return file;
}

Result<OutputFile> OutputFile::openDevice(const OutputTarget& target) && {
  // Opening a FIFO waits for a reader, so the cleanup signals stay open.
  // Never truncated by the open: a regular file is cut only once it is
  // known to be none of the inputs.
  // Only a link of /proc is followed: it leads where the kernel says, in a
  // directory no one else can change. Any other leaf is opened as it is.
  constexpr int FLAGS = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  const bool byKernel = target.facts().kernelResolved;
  const SystemCall<int> opened =
      openAt(directory_->descriptor(), leaf_, byKernel ? FLAGS : FLAGS | O_NOFOLLOW);
  if (!opened) return cannotCreate(target_, opened.error);
  // What the kernel leads to must be the file it led to when the name was
  // resolved.
  if (byKernel && fileIdentity(opened.value) != target.identity()) {
    ::close(opened.value);
    return Refusal{RefusalKind::CannotCreate, "could not create " + target_ + ": " + target_ +
                                                  " now names another file than when it was "
                                                  "checked"};
  }
  if (Done taken = takeOpenedTarget(opened.value); !taken) return taken.takeRefusal();
  buffer_.reserve(OUTPUT_BUFFER_BYTES);
  return std::move(*this);
}

void OutputFile::prepareRemoval(const std::string& name) {
  // Made before any file, so that nothing is left when it cannot be had.
  removal_ = std::make_unique<PendingRemoval>();
  removal_->directory = directory_->descriptor();
  removal_->capacity = std::max(name.size(), leaf_.size()) + 1;
  removal_->path = std::make_unique<char[]>(removal_->capacity);
}

Result<OutputFile> OutputFile::openTemporary(const OutputTarget& target, mode_t newFileMode) && {
  const int directory = directory_->descriptor();
  const std::string pattern = temporaryName(leaf_, nameLimit(directory));
  prepareRemoval(pattern);
  CleanupSignalsBlocked blocked;
  std::string temporary = pattern;
  const SystemCall<int> made = makeUniqueFileAt(directory, temporary, O_CLOEXEC);
  if (!made) {
    // Only a directory the runner may not write in calls for writing in
    // place; a file system without room for one more file would see the
    // target cut short by writing in place and then not take its bytes.
    if (made.error == EACCES || made.error == EPERM) return inPlaceOnly();
    return cannotCreate(target_, made.error);
  }
  const int fd = made.value;
  armRemoval(temporary);
  const TargetFacts& facts = target.facts();
  const struct stat* replaced = facts.landed ? &*facts.landed : nullptr;
  const mode_t mode = (replaced ? replaced->st_mode : newFileMode & ~currentUmask()) & 07777;
  if (!takeOverAttributes(fd, replaced, mode)) {
    // The replacement could not look like the target: write in place.
    ::close(fd);
    removeAt(directory, temporary);
    disarmRemoval();
    return inPlaceOnly();
  }
  fd_ = fd;
  temporaryPath_ = temporary;
  finalMode_ = mode;
  buffer_.reserve(OUTPUT_BUFFER_BYTES);
  return std::move(*this);
}

Result<OutputFile> OutputFile::openInPlace(mode_t newFileMode) && {
  const int directory = directory_->descriptor();
  prepareRemoval(leaf_);
  CleanupSignalsBlocked blocked;
  SystemCall<int> opened =
      openAt(directory, leaf_, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, newFileMode);
  if (opened) {
    createdInPlace_ = true;
    fd_ = opened.value;
    armRemoval(leaf_);
  } else if (opened.error == EEXIST) {
    // Without O_CREAT, so that a file of someone else's in a sticky
    // directory opens as any writable file does; without O_TRUNC, so that
    // nothing is cut before it is known to be none of the inputs.
    opened = openAt(directory, leaf_, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (!opened) return cannotCreate(target_, opened.error);
    if (Done taken = takeOpenedTarget(opened.value); !taken) return taken.takeRefusal();
  } else {
    return cannotCreate(target_, opened.error);
  }
  buffer_.reserve(OUTPUT_BUFFER_BYTES);
  return std::move(*this);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      directory_(std::move(other.directory_)),
      leaf_(std::move(other.leaf_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      inputs_(std::move(other.inputs_)),
      fd_(std::exchange(other.fd_, -1)),
      finalMode_(other.finalMode_),
      createdInPlace_(other.createdInPlace_),
      cutPending_(other.cutPending_),
      regularTarget_(other.regularTarget_),
      standardOutput_(other.standardOutput_),
      state_(std::exchange(other.state_, State::Closed)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      failure_(std::move(other.failure_)),
      removal_(std::move(other.removal_)) {}

OutputFile::~OutputFile() { abandon(); }

Refusal OutputFile::fail(const std::string& what, int errorNumber) {
  if (!failure_)
    failure_ =
        Refusal{RefusalKind::WriteError, what + " " + target_ + ": " + std::strerror(errorNumber)};
  return *failure_;
}

Done OutputFile::outcome() const {
  if (failure_) return *failure_;
  return {};
}

Done OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (failure_) return *failure_;
  if (state_ != State::Writing)
    return Refusal{RefusalKind::WriteError, "could not write " + target_ + ": it is finished"};
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), OUTPUT_BUFFER_BYTES - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + taken);
    bytes = bytes.subspan(taken);
    if (buffer_.size() == OUTPUT_BUFFER_BYTES) {
      if (Done flushed = flushBuffer(); !flushed) return flushed;
    }
  }
  return {};
}

Done OutputFile::flushBuffer() {
  if (cutPending_) {
    if (const int error = truncateFile(fd_); error != 0) return fail("could not write", error);
    cutPending_ = false;
  }
  if (int failure = writeAll(fd_, buffer_)) return fail("could not write", failure);
  // The temporary file is written from its start; what is written goes on
  // to the disk while the rest is made, so finish() waits for less.
  if (usesTemporaryFile()) startWriteback(fd_, written_, buffer_.size());
  written_ += buffer_.size();
  buffer_.clear();
  return {};
}

Done OutputFile::finish() {
  if (state_ != State::Writing) return outcome();
  bool ok = !failure_ && flushBuffer().ok();
  // Writes by a process without the right to keep them clear the set-ID
  // bits of the file, so the mode is set again once everything is written;
  // a replacement without the target's mode is not renamed over it.
  if (ok && usesTemporaryFile()) {
    struct stat now {};
    if (const int error = changeMode(fd_, finalMode_); error != 0) {
      ok = false;
      fail("could not keep the mode of", error);
    } else if (::fstat(fd_, &now) != 0 || (now.st_mode & 07777) != finalMode_) {
      ok = false;
      fail("could not keep the mode of", EPERM);
    }
  }
  if (ok) {
    // Devices and pipes cannot be synced; that is no failure of theirs.
    const int error = syncFile(fd_);
    if (error != 0 && (regularTarget_ || (error != EINVAL && error != EROFS && error != ENOTSUP))) {
      ok = false;
      fail("could not write", error);
    }
  }
  if (ok) {
    if (const int error = closeDescriptor(std::exchange(fd_, -1)); error != 0) {
      ok = false;
      fail("could not close", error);
    }
  }
  if (!ok) {
    abandon();
    return outcome();
  }
  // Many outputs may wait finished at once; only their names are kept.
  std::vector<std::uint8_t>().swap(buffer_);
  state_ = State::Finished;
  return {};
}

Done OutputFile::place() {
  if (state_ == State::Closed) return outcome();
  if (state_ == State::Writing) {
    if (Done finished = finish(); !finished) return finished;
  }
  if (usesTemporaryFile()) {
    CleanupSignalsBlocked blocked;
    const int directory = directory_->descriptor();
    // The name was checked when it was resolved; what it names may have
    // changed since, and an input is never replaced.
    if (Done checked = checkTarget(); !checked) {
      if (!failure_) failure_ = checked.takeRefusal();
      abandon();
      return outcome();
    }
    if (const int error = renameAt(directory, temporaryPath_, leaf_); error != 0) {
      fail("could not replace", error);
      abandon();
      return outcome();
    }
    disarmRemoval();
    state_ = State::Closed;
    // The rename is done; a directory that cannot be synced only leaves it
    // to the file system when it reaches the disk.
    if (const SystemCall<int> opened = openAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
      syncFile(opened.value);
      closeDescriptor(opened.value);
    }
    return {};
  }
  CleanupSignalsBlocked blocked;
  disarmRemoval();
  state_ = State::Closed;
  return {};
}

Done OutputFile::checkTarget() const {
  if (!usesTemporaryFile() || state_ == State::Closed) return {};
  if (isInput(identityAt(*directory_, leaf_))) return becameInput(target_);
  return {};
}

void OutputFile::abandon() {
  if (state_ == State::Closed) return;
  CleanupSignalsBlocked blocked;
  state_ = State::Closed;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (usesTemporaryFile()) {
    removeAt(directory_->descriptor(), temporaryPath_);
  } else if (createdInPlace_) {
    removeAt(directory_->descriptor(), leaf_);
  }
  disarmRemoval();
}

std::optional<FileIdentity> OutputFile::identity() const {
  if (fd_ < 0) return std::nullopt;
  return fileIdentity(fd_);
}

Done installOutputSignalHandlers() {
  const auto failed = [](int signalNumber, int reason) {
    return Refusal{RefusalKind::SystemError,
                   "could not set up the handling of signal " + std::to_string(signalNumber) +
                       " (" + strsignal(signalNumber) + "): " + std::strerror(reason)};
  };
  struct sigaction action {};
  action.sa_handler = removePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction previous {};
    if (const int error = changeSignalAction(s, nullptr, &previous); error != 0)
      return failed(s, error);
    // A signal that the shell told us to ignore (nohup, background jobs) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (const int error = changeSignalAction(s, &action, nullptr); error != 0)
      return failed(s, error);
  }
  // A broken pipe or a file-size limit makes the write fail, which is
  // reported and cleaned up like any other failed write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : {SIGPIPE, SIGXFSZ})
    if (const int error = changeSignalAction(s, &ignore, nullptr); error != 0)
      return failed(s, error);
  return {};
}
