// For the tool/ tests: a descriptor that a console writes to, read back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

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
