// Running a built program for the tests: its arguments, input, environment
// and limits, a system call made to fail or a run held at one (through the
// preloaded failing_calls.cpp), FIFOs fed without blocking, and a
// descriptor a console writes to, read back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scratch.h"

// True when the code is built with AddressSanitizer or ThreadSanitizer. Their
// shadow memory needs far more address space than `ulimit -v` leaves, and
// their allocators end the process instead of throwing std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

struct ProgramResult {
  int exitStatus = -1;  // when the program exited
  int termSignal = 0;   // when a signal ended it
  std::string standardOutput;
  std::string standardError;
};

// The user and group that tests run a program as when it must not be the
// owner of the files (nobody and nogroup).
constexpr unsigned OTHER_USER_ID = 65534;
constexpr unsigned OTHER_GROUP_ID = 65534;

// Why this process cannot run programs as OTHER_USER_ID (it is not root, or
// setpriv is missing); empty when it can.
std::string whyNoOtherUser();

// Why a library cannot be preloaded into the programs here (a sanitizer's
// runtime must come first); empty when it can.
std::string whyNoPreloading();

// A call that the preloaded library (failing_calls.cpp) makes fail: the
// `nth` call of `function`.
struct FailingCall {
  std::string function;
  int nth = 1;
};

// A run of a program: what it is given and what it runs under. A shell
// sets up the environment, the limits, the redirections and the failing
// call, and setpriv the other user; each then executes what follows it, so
// the process that ends is the program's own.
struct ProgramRun {
  std::string program{};
  std::vector<std::string> arguments{};
  std::string input{};  // fed to standard input, which is then closed
  std::filesystem::path workingDirectory = ".";
  std::vector<std::pair<std::string, std::string>> environment{};  // names and values, added
  std::string redirections{};  // the shell's, for the program: "<&- 2>&-", ">/dev/full", "1<>name"
  std::optional<int> fileSizeLimit{};  // `ulimit -f`, in blocks of 512 bytes
  // No allocation of so many megabytes at once: under `ulimit -v`, or in a
  // sanitized build under the sanitizer's largest allocation, past which it
  // ends the process with a report.
  std::optional<int> memoryLimitMegabytes{};
  // `ulimit -v`. Not for sanitized builds, whose shadow memory does not fit
  // under such a limit.
  std::optional<int> addressLimitKilobytes{};
  // As OTHER_USER_ID and OTHER_GROUP_ID without supplementary groups; only
  // when whyNoOtherUser() is empty.
  bool asOtherUser = false;
  std::optional<FailingCall> failingCall{};  // only when whyNoPreloading() is empty
  // The library preloaded even with no call failing or held, for what the
  // environment asks of it (failing_calls.cpp: RETARGET_NAME, …); only when
  // whyNoPreloading() is empty.
  bool preloaded = false;
  // The call after which the run is held (failing_calls.cpp: "path-open",
  // "create"), through the FIFOs made by HeldRun; only when whyNoPreloading()
  // is empty.
  std::optional<FailingCall> heldCall{};
  std::filesystem::path heldAt{};
};

// The two FIFOs through which a run started with ProgramRun::heldCall is
// held and let go, in a scratch directory of their own.
class HeldRun {
 public:
  HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  const std::filesystem::path& at() const { return directory_.path(); }
  // Waits at most `milliseconds` until the run is held. Returns whether it is.
  bool awaitHeld(int milliseconds);
  // Lets the held run go on. Returns whether it was let go.
  bool release(int milliseconds);

 private:
  ScratchDirectory directory_;
  int held_ = -1;
};

// Runs `programRun` and waits for it, collecting what it writes on its standard
// output and standard error.
ProgramResult run(const ProgramRun& programRun);

// The status with which the dynamic loader ends a program it cannot load
// (under a tight memory limit, for instance); the tools never use it.
constexpr int PROGRAM_NOT_LOADED = 127;

// A program started without waiting.
struct StartedProgram {
  int pid = -1;
  int standardOutput = -1;  // the reading end when it is a pipe
};

enum class StartedOutput { Discarded, Piped };

// Starts `programRun`, whose input must be empty: its standard input and error are
// /dev/null, and so is its standard output unless `output` asks for a pipe.
StartedProgram start(const ProgramRun& programRun, StartedOutput output = StartedOutput::Discarded);

// Starts `programRun` (whose heldCall is set) and waits until it is held,
// calls `whileHeld`, lets the run go on and waits for it to end; its
// standard error (and what `programRun.redirections` leaves of its
// standard output) collected. A run that is never held, or does not end,
// fails the test; the result is then empty.
ProgramResult runHeld(ProgramRun programRun, const std::function<void()>& whileHeld);

// Reads from `fd` until `text` has arrived, for at most `milliseconds`.
// Returns whether it arrived.
bool awaitOutput(int fd, const std::string& text, int milliseconds);

// Waits for a started program, then closes its standard output's pipe;
// fills exitStatus or termSignal.
ProgramResult waitFor(StartedProgram& started);

// Waits at most `milliseconds` for a started program; past that it is killed
// and nullopt returned. Closes its standard output's pipe.
std::optional<ProgramResult> waitWithin(StartedProgram& started, int milliseconds);

// Writes `bytes` into the FIFO `path` once a reader has opened it, never
// blocking: it gives up `milliseconds` from now, and when the reader goes.
// Returns whether all bytes were written.
bool writeToFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                 int milliseconds);

// A pipe whose reading end never waits; what is written stays in it (less
// than the pipe holds) until taken.
class TestDescriptor {
 public:
  TestDescriptor() {
    if (::pipe2(ends_.data(), O_NONBLOCK | O_CLOEXEC) != 0) ends_ = {-1, -1};
  }
  ~TestDescriptor() {
    for (int end : ends_)
      if (end >= 0) ::close(end);
  }
  TestDescriptor(const TestDescriptor&) = delete;
  TestDescriptor& operator=(const TestDescriptor&) = delete;

  // Where to write.
  int fd() const { return ends_[1]; }

  // Everything written since the last take().
  std::string take() {
    std::string text;
    std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t got = ::read(ends_[0], buffer.data(), buffer.size());
      if (got <= 0) return text;
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  std::array<int, 2> ends_{};
};
