/*
 * Carries a tool's body from start-up to exit status, so that each way it can end gives one
 * report. runTool() prepares the process, calls the body, hands a refusal to reportRefusal() and
 * turns exceptions into messages itself. The output helpers return a Done, so a body can pass
 * their failure up to that same report.
 */
#include "tool/tool_run.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "system/memory_reserve.h"
#include "system/system_io.h"
#include "tool/version.h"

Start prepareProcess(int& failure) {
  // Only this step sets `failure`, so it is 0 when the reserve is what fails.
  failure = openClosedStandardStreams();
  if (failure != 0) return Start::NoNullDevice;
  if (!holdMemoryReserve()) return Start::NoReserve;
  return Start::Ready;
}

Done answer(const Tool& tool, Request request) {
  if (request == Request::Help)
    return writeToStandardOutput(std::string(tool.help) + optionsHelp(tool.options) +
                                 std::string(tool.helpEnd));
  return writeToStandardOutput(std::string(tool.name) + " " + PALETTE_MEDIA_VERSION + "\n");
}

Done writeToStandardOutput(std::string_view text) {
  // The result is 0 on success, otherwise an error number that strerror() can word.
  if (int failure = writeAll(STDOUT_FILENO, text))
    return Refusal{RefusalKind::WriteError,
                   std::string("could not write to standard output: ") + std::strerror(failure)};
  return {};
}

int reportRefusal(const Tool& tool, Console& console, const Refusal& refusal) {
  if (!refusal.message.empty()) console.message(refusal.message);
  if (refusal.kind == RefusalKind::Usage) console.put(tool.usage);
  return exitStatusFor(tool.statuses, refusal.kind);
}

int runTool(const Tool& tool, Console& console, RunBody body, int argc, char** argv) {
  int status = SUCCESS_STATUS;
  int failure = 0;
  switch (prepareProcess(failure)) {
    case Start::Ready:
      break;
    // Both failed starts return before the body runs, so each has to finish the console itself.
    case Start::NoNullDevice:
      console.message("could not open /dev/null: ", std::strerror(failure));
      console.finish();
      return tool.statuses.failure;
    case Start::NoReserve:
      console.message(tool.outOfMemory);
      console.finish();
      return tool.statuses.failure;
  }
  // Whatever the body made is given up as it unwinds, before the report.
  try {
    // Reporting happens inside the try, so an exception thrown by it is caught below as well.
    if (Done done = body(console, argc, argv); !done)
      status = reportRefusal(tool, console, done.refusal());
  } catch (const std::bad_alloc& outOfMemory) {
    // The memory reserve has gone to make the exception; nothing more is
    // allocated for the message.
    const auto* named = dynamic_cast<const OutOfMemory*>(&outOfMemory);
    // The cast gives null for a plain std::bad_alloc, which then gets the tool's words. This
    // handler must precede the one for std::exception, a base class that would take both.
    console.message(named ? std::string_view(named->what()) : tool.outOfMemory);
    status = tool.statuses.failure;
  } catch (const std::exception& exception) {
    console.message(tool.unexpected, exception.what());
    status = tool.statuses.failure;
  } catch (...) {
    console.message("the run ended in an unexpected way");
    status = tool.statuses.failure;
  }
  console.finish();
  return status;
}
