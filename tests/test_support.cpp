#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

std::vector<std::uint8_t> paletteTga(const PictureFixture& fixture) {
  TgaHeader header;
  header.colourMapType = 1;
  header.imageType = 1;
  header.colourMapLength = 256;
  header.entrySize = 24;
  header.width = fixture.width;
  header.height = fixture.height;
  header.pixelDepth = 8;
  header.descriptor =
      static_cast<std::uint8_t>((fixture.topDown ? TOP_DOWN_BIT : 0) | fixture.descriptorExtraBits);
  auto head = header.encode();
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  for (const Colour& c : fixture.colours) {
    bytes.push_back(c.blue);
    bytes.push_back(c.green);
    bytes.push_back(c.red);
  }
  std::vector<std::uint8_t> pixels = fixture.pixels;
  pixels.resize(static_cast<std::size_t>(fixture.width) * fixture.height, 0);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

std::vector<std::uint8_t> hugePictureCutShort() {
  std::vector<std::uint8_t> bytes = paletteTga(PictureFixture{});
  bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;  // width and height
  return truncated(std::move(bytes), 60);
}

ColourMap greyColours() {
  ColourMap colours;
  for (std::size_t c = 0; c < colours.size(); ++c) {
    auto v = static_cast<std::uint8_t>(c);
    colours[c] = Colour{v, v, v};
  }
  return colours;
}

std::vector<std::uint8_t> animationFile(const AnimationFixture& fixture) {
  auto putLe16 = [](std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
  };
  std::vector<std::uint8_t> bytes(52, 0);
  const std::string signature = "MURVO\x1A";
  std::copy(signature.begin(), signature.end(), bytes.begin());
  putLe16(bytes, 40, fixture.loopFrames);
  putLe16(bytes, 42, fixture.startFrames);
  putLe16(bytes, 50, 720);
  const unsigned frames = (fixture.startFrames + fixture.loopFrames) % 65536;
  for (unsigned i = 0; i < frames; ++i) {
    bytes.push_back(0x80);  // 16000
    bytes.push_back(0x3E);
  }
  std::vector<std::uint8_t> palette = fixture.palette;
  palette.resize(720, 0);
  bytes.insert(bytes.end(), palette.begin(), palette.end());
  for (std::vector<std::uint8_t> frame : fixture.frames) {
    frame.resize(16000, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "palette-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Directories a test made unwritable must become writable to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The child starts with the default signal actions, whatever the test runner
// inherited or set (an ignored signal would stay ignored across exec).
void defaultSignals() {
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
}

void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::filesystem::path& workingDirectory) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  auto argv = argumentVector(program, arguments);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
    defaultSignals();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {
        {outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    ::poll(fds, inFd >= 0 ? 3 : 2, -1);
    if (fds[0].revents) readAvailable(out[0], result.standardOutput, outOpen);
    if (fds[1].revents) readAvailable(err[0], result.standardError, errOpen);
    if (inFd >= 0 && fds[2].revents) {
      ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  ProgramResult waited = waitProgram(pid);
  result.exitStatus = waited.exitStatus;
  result.termSignal = waited.termSignal;
  return result;
}

ProgramResult runProgramWithMemoryLimit(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::string& input,
                                        const std::filesystem::path& workingDirectory,
                                        int megabytes) {
  const std::string limit = std::to_string(megabytes);
  const std::string script =
      SANITIZED_BUILD ? "export ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=" + limit +
                            "\" TSAN_OPTIONS=\"$TSAN_OPTIONS:max_allocation_size_mb=" + limit +
                            "\" && exec \"$0\" \"$@\""
                      : "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"";
  std::vector<std::string> shellArguments = {"-c", script, program};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, input, workingDirectory);
}

namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// Starts `program` with /dev/null as its standard streams, but standard
// output on `output` when that is a descriptor.
int startWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workingDirectory, int output) {
  auto argv = argumentVector(program, arguments);
  pid_t pid = ::fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(output >= 0 ? output : devNull, 1);
    ::dup2(devNull, 2);
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
    defaultSignals();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

std::string whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a program as another user";
  if (::access(SETPRIV, X_OK) != 0) return std::string("needs ") + SETPRIV;
  return "";
}

ProgramResult runProgramAsOtherUser(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& input,
                                    const std::filesystem::path& workingDirectory) {
  std::vector<std::string> command = {"--reuid=" + std::to_string(OTHER_USER_ID),
                                      "--regid=" + std::to_string(OTHER_GROUP_ID), "--clear-groups",
                                      program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(SETPRIV, command, input, workingDirectory);
}

std::string whyNoPreloading() {
  if (SANITIZED_BUILD) return "a sanitizer's runtime must be the first library loaded";
  return "";
}

ProgramResult runProgramWithFailingCall(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::string& input,
                                        const std::filesystem::path& workingDirectory,
                                        const std::string& function, int nth) {
  const std::string script = std::string("LD_PRELOAD=") + FAILING_CALLS_LIBRARY +
                             " FAILING_CALL=" + function + ":" + std::to_string(nth) +
                             " exec \"$0\" \"$@\"";
  std::vector<std::string> shellArguments = {"-c", script, program};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, input, workingDirectory);
}

StartedProgram startProgramReadingOutput(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const std::filesystem::path& workingDirectory) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  StartedProgram started;
  started.pid = startWithOutput(program, arguments, workingDirectory, ends[1]);
  ::close(ends[1]);
  started.standardOutput = ends[0];
  return started;
}

bool awaitOutput(int fd, const std::string& text, int milliseconds) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (received.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

ProgramResult runProgramUnderAddressLimit(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          const std::string& input,
                                          const std::filesystem::path& workingDirectory,
                                          int kilobytes) {
  std::vector<std::string> shellArguments = {
      "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"", program};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, input, workingDirectory);
}

int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& workingDirectory) {
  return startWithOutput(program, arguments, workingDirectory, -1);
}

ProgramResult waitProgram(int pid) {
  ProgramResult result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

std::optional<ProgramResult> waitProgramWithin(int pid, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 5) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ProgramResult result;
      if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
      return result;
    }
    ::usleep(5000);
  }
  ::kill(pid, SIGKILL);
  waitProgram(pid);
  return std::nullopt;
}

bool writeToFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                 int milliseconds) {
  int fd = -1;
  for (int waited = 0; fd < 0 && waited < milliseconds; waited += 5) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
    if (fd < 0) ::usleep(5000);
  }
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  return done == bytes.size();
}
