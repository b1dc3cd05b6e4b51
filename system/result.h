// One shape for "a value, or why not", for every unit of the tools.
//
// A unit that can fail returns a Result: either its value or a Refusal, the
// kind of failure and a sentence that names the file, for a tool to print.
// Only a tool's run turns a refusal into its own words and exit status; the
// units below it never print and never choose a status. Memory that cannot
// be had is never a refusal: it is std::bad_alloc, the exception, caught
// where a tool ends its run (and by the few fallbacks that only give up a
// speed-up); OutOfMemory is the one that names what the memory was for.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// What kind of failure a refusal is. A tool chooses its words and status
// from the kind; the message says the particulars.
enum class RefusalKind {
  NotFound,        // a name that leads to no file
  NotAPicture,     // a file that is no picture of a kind the readers take
  NotAnAnimation,  // a file that is no animation file: another kind of file, or none at all
  Unreadable,      // a header the reader cannot follow
  TooShort,        // a file that ends before what it declares
  Damaged,         // a bad checksum or compressed stream, a layout that disagrees
  ReadError,       // a read that failed: "could not read NAME: REASON"
  CannotCreate,    // an output that cannot be made
  InPlaceOnly,     // an output that could only be written in place, where that was refused
  WriteError,      // a write, sync, close or rename that failed
  Clash,           // an output that would overwrite an input or another output
  SystemError,     // any other system call that failed
  // Told apart from the rest by the tools' status tables:
  Usage,         // a command line (or setting) the tool cannot run as given
  UnusableName,  // a name the run cannot use: a frame-name template that cannot number the frames
};

// std::bad_alloc with the sentence a tool says for it instead of its own
// words for memory that runs out ("there is not enough memory to read
// NAME"). Thrown where a reader knows what the memory was for; a caller that
// keeps its own words catches it and throws a plain std::bad_alloc, or one
// with its own sentence.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string sentence) : sentence_(std::move(sentence)) {}
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

// A warning a unit hands to its tool: a sentence naming the file, said on
// the tool's console ("PREFIX warning: TEXT") while the run goes on. Never a
// refusal, and never carried in one.
struct Warning {
  std::string text;
};

struct Refusal {
  RefusalKind kind = RefusalKind::SystemError;
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Why not; only when !ok().
  const Refusal& refusal() const { return std::get<1>(state_); }
  Refusal&& takeRefusal() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Refusal> state_;
};

// A step that gives no value: done, or a refusal.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Refusal refusal) : refusal_(std::move(refusal)) {}  // NOLINT: implicit

  bool ok() const { return !refusal_; }
  explicit operator bool() const { return ok(); }
  const Refusal& refusal() const { return *refusal_; }
  Refusal&& takeRefusal() { return std::move(*refusal_); }

 private:
  std::optional<Refusal> refusal_;
};

using Done = Result<void>;
