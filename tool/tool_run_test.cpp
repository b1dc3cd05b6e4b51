/*
 * Runs small bodies that return, refuse or throw through runTool(), and compares the exit status
 * and the exact text written with a table of cases. Each case gets a fresh pipe and console, so no
 * output carries over to the next.
 */
#include "tool/tool_run.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "process.h"

namespace {

// With a row for Usage alone, a WriteError or Damaged refusal has to fall back to the failure
// status, 9.
constexpr KindStatus ROWS[] = {{RefusalKind::Usage, 2}};

constexpr Tool TOOL{
    .name = "tool",
    .messagePrefix = "tool: ",
    .help = "Usage: tool FILE\n",
    .usage = "Usage: tool FILE\nTry \"tool --help\".\n",
    .outOfMemory = "out of memory",
    .unexpected = "unexpected failure: ",
    .statuses = {.failure = 9, .kinds = ROWS},
};

// `body` is a plain function pointer, so the lambdas in the table can't capture anything.
struct RunCase {
  std::string name;
  RunBody body;
  int status;
  std::string messages;
};

TEST(ToolRun, WhatEndsTheBodyBecomesTheToolsMessageAndStatus) {
  const RunCase cases[] = {
      {"done", [](Console&, int, char**) -> Done { return {}; }, 0, ""},
      {"a refusal of a kind without a row",
       [](Console&, int, char**) -> Done {
         return Refusal{RefusalKind::WriteError, "could not write x: No space left on device"};
       },
       9, "tool: could not write x: No space left on device\n"},
      {"a usage refusal, then the usage",
       [](Console&, int, char**) -> Done {
         return Refusal{RefusalKind::Usage, "an output is needed"};
       },
       2, "tool: an output is needed\nUsage: tool FILE\nTry \"tool --help\".\n"},
      {"a usage refusal without a message shows the usage alone",
       [](Console&, int, char**) -> Done {
         // With an empty message not even the prefix "tool: " is written.
         return Refusal{RefusalKind::Usage, {}};
       },
       2, "Usage: tool FILE\nTry \"tool --help\".\n"},
      {"memory that runs out, in the tool's words",
       [](Console&, int, char**) -> Done { throw std::bad_alloc(); }, 9, "tool: out of memory\n"},
      {"memory that runs out, in the unit's own",
       [](Console&, int, char**) -> Done { throw OutOfMemory("the picture is too large"); }, 9,
       "tool: the picture is too large\n"},
      {"another exception",
       [](Console&, int, char**) -> Done { throw std::runtime_error("it broke"); }, 9,
       "tool: unexpected failure: it broke\n"},
      {"something that is no exception", [](Console&, int, char**) -> Done { throw 42; }, 9,
       "tool: the run ended in an unexpected way\n"},
      {"a message of the body's own comes first, the ending last",
       [](Console& console, int, char**) -> Done {
         // Asked for first but expected last: the newline is held until the console is finished,
         // after the refusal is reported, hence "tool: damaged\n\n".
         console.endDisplayAtFinish("\n");
         console.warning("odd");
         return Refusal{RefusalKind::Damaged, "damaged"};
       },
       9, "tool: warning: odd\ntool: damaged\n\n"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDescriptor messages;
    // Both descriptors are the same pipe, so the text is read back in the order it was written.
    Console console(TOOL.messagePrefix, messages.fd(), messages.fd());
    EXPECT_EQ(runTool(TOOL, console, c.body, 0, nullptr), c.status);
    // The pipe doesn't block, so a case that writes nothing, such as "done", reads back as an
    // empty string instead of hanging.
    EXPECT_EQ(messages.take(), c.messages);
  }
}

}  // namespace
