/*
 * Turns the description of a run into a command line, forks it with pipes or /dev/null as its
 * standard descriptors, and reports how it ended. run() and start() both build the command and its
 * argument vector before the fork, so the child makes nothing but system calls. run() drains both
 * outputs before it reaps the child, while a program from start() is reaped later by waitFor() or
 * waitWithin(), which also close its pipe. runHeld() joins start() to two FIFOs: one tells that
 * the run has stopped, the other lets it go on.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// `text` as one word of the shell, whatever it holds.
std::string shellQuoted(const std::string& text) {
  // Between single quotes only the quote itself is special, so each one closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. An empty text still gives a word,
  // ''.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command line that runs `programRun`: the program itself, or a shell
// that sets up what the run asks for and then executes it, under setpriv
// for another user.
std::vector<std::string> commandLine(const ProgramRun& programRun) {
  std::vector<std::string> steps;
  if (programRun.fileSizeLimit)
    steps.push_back("ulimit -f " + std::to_string(*programRun.fileSizeLimit));
  if (programRun.memoryLimitMegabytes) {
    const std::string limit = std::to_string(*programRun.memoryLimitMegabytes);
    // The double quotes let the shell put the options already set in front of the new one. The
    // other branch turns megabytes into the kilobytes that ulimit takes: 64 gives 65536.
    steps.push_back(SANITIZED_BUILD
                        ? "export ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=" + limit +
                              "\" TSAN_OPTIONS=\"$TSAN_OPTIONS:max_allocation_size_mb=" + limit +
                              "\""
                        : "ulimit -v " + std::to_string(*programRun.memoryLimitMegabytes * 1024));
  }
  if (programRun.addressLimitKilobytes)
    steps.push_back("ulimit -v " + std::to_string(*programRun.addressLimitKilobytes));
  std::vector<std::pair<std::string, std::string>> environment = programRun.environment;
  if (programRun.failingCall) {
    // Exported by the shell, so that the library is loaded into the program
    // alone and counts only its calls.
    environment.emplace_back("LD_PRELOAD", FAILING_CALLS_LIBRARY);
    // Written as function:nth, so the second call of write is "write:2".
    environment.emplace_back("FAILING_CALL", programRun.failingCall->function + ":" +
                                                 std::to_string(programRun.failingCall->nth));
  }
  // LD_PRELOAD is added once, whichever fields ask for the library: above for a failing call, here
  // for neither kind of call, below for a held call alone.
  if (programRun.preloaded && !programRun.failingCall && !programRun.heldCall)
    environment.emplace_back("LD_PRELOAD", FAILING_CALLS_LIBRARY);
  if (programRun.heldCall) {
    if (!programRun.failingCall) environment.emplace_back("LD_PRELOAD", FAILING_CALLS_LIBRARY);
    environment.emplace_back("HELD_CALL", programRun.heldCall->function + ":" +
                                              std::to_string(programRun.heldCall->nth));
    environment.emplace_back("HELD_AT", programRun.heldAt.string());
  }
  if (!environment.empty()) {
    std::string exports = "export";
    // Only the values are quoted; a name must already be a valid shell name.
    for (const auto& [name, value] : environment) exports += " " + name + "=" + shellQuoted(value);
    steps.push_back(exports);
  }
  std::vector<std::string> command;
  // setpriv comes before the shell, so the redirections open their files with the other user's
  // rights.
  if (programRun.asOtherUser)
    command = {SETPRIV, "--reuid=" + std::to_string(OTHER_USER_ID),
               "--regid=" + std::to_string(OTHER_GROUP_ID), "--clear-groups"};
  if (!steps.empty() || !programRun.redirections.empty()) {
    std::string script;
    // Joined with &&, so a limit that cannot be set keeps the program from starting.
    for (const std::string& step : steps) script += step + " && ";
    // The words after the script become $0 and $@, so the program and its arguments are never
    // parsed as shell text. A file size limit of 8 with ">/dev/full" gives: ulimit -f 8 && exec
    // "$0" "$@" >/dev/full.
    script += "exec \"$0\" \"$@\"";
    if (!programRun.redirections.empty()) script += " " + programRun.redirections;
    command.insert(command.end(), {"/bin/sh", "-c", script});
  }
  command.push_back(programRun.program);
  command.insert(command.end(), programRun.arguments.begin(), programRun.arguments.end());
  return command;
}

// The pointers lead into the strings of `command`, which must outlive the result and stay
// unchanged. The closing null tells execv() where the arguments end.
std::vector<char*> argumentVector(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The child starts with the default signal actions, whatever the test runner
// inherited or set (an ignored signal would stay ignored across exec).
void defaultSignals() {
  // SIGPIPE needs this in particular: run() ignores it in the test process, and later children
  // inherit that.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
}

// In a child process: puts `input`, `output` and `error` on the standard
// descriptors, enters `workingDirectory` and executes `argv`. Only calls
// that are safe after fork, since a test may run threads.
[[noreturn]] void executeInChild(int input, int output, int error,
                                 const std::filesystem::path& workingDirectory,
                                 const std::vector<char*>& argv) {
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(error, 2);
  // _exit() leaves out the exit handlers and the buffered streams copied from the test process,
  // which would otherwise run or be written twice.
  if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
  defaultSignals();
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Makes one read, after poll() has reported the descriptor. End of file or a real error clears
// `open`; EINTR and EAGAIN leave it set for another round.
void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// The field that does not apply keeps its default: exit 3 gives exitStatus 3 and termSignal 0, an
// end by SIGKILL gives -1 and 9.
ProgramResult statusOf(int status) {
  ProgramResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

ProgramResult waitForPid(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return statusOf(status);
}

// The -1 keeps a second call from closing a number that another descriptor may have taken since.
void closeOutput(StartedProgram& started) {
  if (started.standardOutput >= 0) ::close(started.standardOutput);
  started.standardOutput = -1;
}

}  // namespace

std::string whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a program as another user";
  if (::access(SETPRIV, X_OK) != 0) return std::string("needs ") + SETPRIV;
  return "";
}

std::string whyNoPreloading() {
  if (SANITIZED_BUILD) return "a sanitizer's runtime must be the first library loaded";
  return "";
}

ProgramResult run(const ProgramRun& programRun) {
  // Kept in a local because argv points into its strings until the child has executed them.
  const std::vector<std::string> command = commandLine(programRun);
  const std::vector<char*> argv = argumentVector(command);
  int in[2], out[2], err[2];
  // Without O_CLOEXEC the program would keep the writing end of its own input and never see it
  // end.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // The parent then closes its copies of the child's ends, or the reads below would never reach
  // end of file. It ignores SIGPIPE so that writing to a program that has quit fails with EPIPE
  // instead of ending the tests.
  pid_t pid = ::fork();
  if (pid == 0) executeInChild(in[0], out[1], err[1], programRun.workingDirectory, argv);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  const std::string& input = programRun.input;
  std::size_t written = 0;
  int inFd = in[1];
  // An empty input is closed at once, so the program reads end of file. Any other is written
  // without blocking: a waiting write could deadlock with a program that is itself stuck on a full
  // output pipe.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  // Ends when both outputs are closed, not when the input is used up, as a program may finish
  // without reading it.
  while (outOpen || errOpen) {
    // poll() passes over a negative descriptor, so a closed output drops out while the others keep
    // their places.
    pollfd fds[3] = {
        {outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    ::poll(fds, inFd >= 0 ? 3 : 2, -1);
    // Any event leads to a read, since a closed pipe may report POLLHUP without POLLIN.
    if (fds[0].revents) readAvailable(out[0], result.standardOutput, outOpen);
    if (fds[1].revents) readAvailable(err[0], result.standardError, errOpen);
    if (inFd >= 0 && fds[2].revents) {
      ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // The program no longer reads: counting the rest as written closes the pipe below, and its
      // output is still collected.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  // Still open if the program closed its outputs early. It must close before the wait, for the
  // program may be waiting for its input to end.
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  // Waited for only now, since a program blocked on a full pipe would not exit. The fields are
  // copied singly to keep the collected output.
  const ProgramResult waited = waitForPid(pid);
  result.exitStatus = waited.exitStatus;
  result.termSignal = waited.termSignal;
  return result;
}

StartedProgram start(const ProgramRun& programRun, StartedOutput output) {
  if (!programRun.input.empty())
    throw std::invalid_argument("a started program reads its input from /dev/null");
  const std::vector<std::string> command = commandLine(programRun);
  const std::vector<char*> argv = argumentVector(command);
  // Stays -1 when the output is discarded; the child then gets /dev/null, and standardOutput tells
  // that there is no pipe.
  int ends[2] = {-1, -1};
  if (output == StartedOutput::Piped && ::pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Open both ways, because one descriptor serves as input and as output.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw std::runtime_error("cannot open /dev/null");
  StartedProgram started;
  started.pid = ::fork();
  if (started.pid == 0)
    executeInChild(devNull, ends[1] >= 0 ? ends[1] : devNull, devNull, programRun.workingDirectory,
                   argv);
  ::close(devNull);
  if (ends[1] >= 0) ::close(ends[1]);
  started.standardOutput = ends[0];
  return started;
}

bool awaitOutput(int fd, const std::string& text, int milliseconds) {
  // Kept across reads, so that "held\n" is found even if it comes as "he" and "ld\n". Whatever is
  // read along with the text is lost to later readers.
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (received.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout, which means waiting without limit, from reaching poll().
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // End of file gives up at once, without waiting for the deadline.
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Does not read the pipe: wanted output must be taken before, and a program stuck on a full pipe
// would not end.
ProgramResult waitFor(StartedProgram& started) {
  ProgramResult result = waitForPid(started.pid);
  closeOutput(started);
  return result;
}

std::optional<ProgramResult> waitWithin(StartedProgram& started, int milliseconds) {
  // Counts its sleeps, not the clock, so the limit is approximate: 20 looks at 0, 5, 10 and 15.
  // With 0 the program is killed without a look.
  for (int waited = 0; waited < milliseconds; waited += 5) {
    int status = 0;
    if (::waitpid(started.pid, &status, WNOHANG) == started.pid) {
      closeOutput(started);
      return statusOf(status);
    }
    ::usleep(5000);
  }
  ::kill(started.pid, SIGKILL);
  // Even a killed child has to be reaped; this also closes the pipe.
  waitFor(started);
  return std::nullopt;
}

bool writeToFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                 int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
    if (fd < 0) ::usleep(5000);
  }
  if (fd < 0) return false;
  std::size_t done = 0;
  // With no bytes the loop is skipped, and opening the FIFO is already success; HeldRun::release()
  // relies on that.
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A short wait, so that the deadline is checked again soon.
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, 10);
    } else {
      break;  // the reader has gone
    }
  }
  ::close(fd);
  return done == bytes.size();
}

HeldRun::HeldRun() {
  // If the second FIFO fails, directory_ is already built, so its destructor still removes the
  // first.
  for (const char* name : {"held", "release"})
    if (::mkfifo((directory_ / name).c_str(), 0600) != 0)
      throw std::runtime_error("cannot make the FIFO " + (directory_ / name).string());
}

bool HeldRun::awaitHeld(int milliseconds) {
  // Opened without waiting, so that the run's open for writing goes through.
  if (held_ < 0) held_ = ::open((directory_ / "held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (held_ < 0) return false;
  const bool arrived = awaitOutput(held_, "held\n", milliseconds);
  ::close(held_);
  // Lets a later call open the FIFO afresh.
  held_ = -1;
  return arrived;
}

bool HeldRun::release(int milliseconds) {
  // Sends nothing: the opening and closing of the FIFO is the signal, and it succeeds only once a
  // reader is there.
  return writeToFifo(directory_ / "release", {}, milliseconds);
}

ProgramResult runHeld(ProgramRun programRun, const std::function<void()>& whileHeld) {
  constexpr int PATIENCE_MS = 20000;
  HeldRun held;
  // Standard error into a file beside the FIFOs, out of the run's directory.
  const std::filesystem::path errors = held.at() / "errors";
  // The shell applies redirections from left to right, so this last one decides where standard
  // error goes.
  programRun.redirections += " 2>" + shellQuoted(errors.string());
  programRun.heldAt = held.at();
  StartedProgram started = start(programRun);
  const bool wasHeld = held.awaitHeld(PATIENCE_MS);
  EXPECT_TRUE(wasHeld) << "the run was never held";
  // When the run was not held the callback is skipped, but the release and the wait still follow,
  // so no child is left behind.
  if (wasHeld) whileHeld();
  EXPECT_TRUE(held.release(PATIENCE_MS));
  std::optional<ProgramResult> result = waitWithin(started, PATIENCE_MS);
  EXPECT_TRUE(result) << "the run did not end";
  // After a timeout this holds exitStatus -1 and termSignal 0, with whatever the file received.
  ProgramResult ended = result.value_or(ProgramResult{});
  // Read before `held` goes out of scope and removes the directory.
  const std::vector<std::uint8_t> said = readFile(errors);
  ended.standardError.assign(said.begin(), said.end());
  return ended;
}
