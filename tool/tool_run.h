// The frame of every tool's run: how it starts, and how it ends, where a
// failure becomes the tool's message and exit status.
//
// A run starts, in this order, with prepareProcess() (runTool() calls it
// before the body, and says what fails in it); then the tool reads its
// command line from its option table (option_table.h), and a request for
// the help or the version is answered by answer(); a run
// that writes files then installs the output signal handlers (output/)
// before it makes the first. Its body returns Done or a Refusal, and
// runTool() is the one place where that becomes what the tool says and the
// status it exits with (exit_status.h); exceptions end there too.
#pragma once

#include <span>
#include <string_view>

#include "system/result.h"
#include "tool/console.h"
#include "tool/exit_status.h"
#include "tool/option_table.h"

// What the shared frame needs to know of a tool.
struct Tool {
  std::string_view name;                 // as the version line gives it: "anipack"
  std::string_view messagePrefix;        // before every message: "anipack: ", or nothing
  std::string_view help;                 // the text of --help before the options
  std::span<const OptionRow> options{};  // the table; its help follows `help`
  std::string_view helpEnd{};            // the text of --help after the options
  std::string_view usage;                // written after a usage error, may be empty
  std::string_view outOfMemory;          // the words for memory that runs out
  std::string_view unexpected;           // before what an unexpected exception says
  StatusTable statuses;
};

// What prepareProcess found.
enum class Start {
  Ready,
  NoNullDevice,  // /dev/null could not be opened (`errno` as `failure`)
  NoReserve,     // the memory reserve could not be had
};

// Fills the standard descriptors that are closed with /dev/null, so that no
// file the run opens takes their number, and holds the memory reserve. What
// fails is told without an exception or an allocation: with no memory for
// the reserve, none may be left to make one.
Start prepareProcess(int& failure);

// Writes the help (its text, the options' help made from the table, the
// text after them) or "NAME VERSION" on a line to standard output
// (`request` is Help or Version). Refused as writeToStandardOutput is.
Done answer(const Tool& tool, Request request);

// Writes `text` to standard output. Refused (WriteError) with "could not write
// to standard output: REASON" when that fails.
Done writeToStandardOutput(std::string_view text);

// Says `refusal` on `console` and returns the tool's status for its kind. A
// Usage refusal is followed by the tool's usage text.
int reportRefusal(const Tool& tool, Console& console, const Refusal& refusal);

// The body of a run, from the start-up to the last output.
using RunBody = Done (*)(Console& console, int argc, char** argv);

// Prepares the process (prepareProcess: "could not open /dev/null: REASON",
// or the tool's words for memory that runs out, each with the tool's
// failure status), then runs `body` and returns the exit status:
// SUCCESS_STATUS when it is done, the
// status of its refusal (reported as reportRefusal does) otherwise. No
// exception leaves it: std::bad_alloc is said in the tool's words for
// memory that runs out (OutOfMemory in its own sentence), with the tool's
// failure status; any other exception as what it says, led by the
// tool's words for the unexpected, with the tool's failure status. The
// console is finished last.
int runTool(const Tool& tool, Console& console, RunBody body, int argc, char** argv);
