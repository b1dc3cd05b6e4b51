/*
 * Checks what a Console writes to its display and to its messages, and when it ends a display line
 * left open. A table of short call sequences runs each one on a Console of its own, then compares
 * the whole text each descriptor got. The second test moves the display in the middle of a run.
 */
#include "tool/console.h"

#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace {

struct ConsoleCase {
  std::string name;
  std::string_view prefix;
  bool displayOnMessages;  // the display shares the messages' descriptor, as anipack's dots do
  // A plain function pointer is enough because the lambdas capture nothing; a case acts only
  // through the Console it is given.
  void (*steps)(Console&);
  std::string display;   // what the display's own descriptor got, when it has one
  std::string messages;  // what the messages' descriptor got
};

TEST(Console, MessagesStartLinesOfTheirOwnAndTheDisplayEndsAsAsked) {
  const ConsoleCase cases[] = {
      {"a message is led by the prefix", "tool: ", false,
       [](Console& c) { c.message("it failed"); }, "", "tool: it failed\n"},
      {"picsound has no prefix", "", false, [](Console& c) { c.message("it failed"); }, "",
       "it failed\n"},
      {"a warning", "tool: ", false, [](Console& c) { c.warning("odd"); }, "",
       "tool: warning: odd\n"},
      {"a lead between the prefix and the text", "tool: ", false,
       [](Console& c) { c.message("unexpected: ", "what"); }, "", "tool: unexpected: what\n"},
      {"dots are ended before a message", "tool: ", true,
       [](Console& c) {
         c.showOnOpenLine(".");
         c.showOnOpenLine(".");
         // This message first ends the line of dots with "\n"; the line then counts as closed, so
         // the next message adds no blank line.
         c.message("m");
         c.message("n");
       },
       "", "..\ntool: m\ntool: n\n"},
      {"dots ended by their own ending are not ended again", "tool: ", true,
       [](Console& c) {
         c.showOnOpenLine(".");
         c.endLine("\r\n");
         c.warning("w");
       },
       "", ".\r\ntool: warning: w\n"},
      {"no dots, and the ending still comes", "tool: ", true, [](Console& c) { c.endLine("\r\n"); },
       "", "\r\n"},
      {"a percent on its own descriptor is ended before a message", "", false,
       [](Console& c) {
         c.show("size\n");
         c.showOnOpenLine("\r50%");
         // The "\n" that ends the percent goes to the display, where the open line is, so the
         // messages get "m\n" alone.
         c.message("m");
       },
       "size\n\r50%\n", "m\n"},
      {"a whole line shown is not ended again", "", false,
       [](Console& c) {
         c.show("size\n");
         c.message("m");
       },
       "size\n", "m\n"},
      {"a text put as it is", "tool: ", false, [](Console& c) { c.put("usage\r\n"); }, "",
       "usage\r\n"},
      {"finish ends the display", "", false,
       [](Console& c) {
         c.endDisplayAtFinish("\n");
         c.showOnOpenLine("\r50%");
         c.finish();
       },
       "\r50%\n", ""},
      {"finish ends a display whose lines are whole all the same", "", false,
       [](Console& c) {
         c.endDisplayAtFinish("\n");
         c.show("size\n");
         // show left no line open, so this message ends none and finish still writes its "\n",
         // which makes a blank line after "size".
         c.message("m");
         c.finish();
       },
       "size\n\n", "m\n"},
      {"finish leaves a line a message has ended", "", false,
       [](Console& c) {
         c.endDisplayAtFinish("\n");
         c.showOnOpenLine("\r50%");
         // This message has already ended the percent's line, so neither finish adds another "\n".
         c.message("m");
         c.finish();
         c.finish();
       },
       "\r50%\n", "m\n"},
      {"finish without an ending asked for writes nothing", "tool: ", true,
       [](Console& c) {
         c.showOnOpenLine(".");
         c.finish();
       },
       "", "."},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDescriptor display;
    TestDescriptor messages;
    // When the descriptor is shared, nothing is written to the display's own TestDescriptor, so
    // such cases expect an empty display text.
    Console console(c.prefix, c.displayOnMessages ? messages.fd() : display.fd(), messages.fd());
    c.steps(console);
    EXPECT_EQ(display.take(), c.display);
    EXPECT_EQ(messages.take(), c.messages);
  }
}

// picsound's display moves to standard error when the sound takes standard
// output; from then on it shows, and its open line is ended, there.
TEST(Console, TheDisplayMovesWhereItIsTold) {
  TestDescriptor output;
  TestDescriptor errors;
  Console console("", output.fd(), errors.fd());
  // The prompt has no end of line, yet show leaves no line open, so nothing more reaches output
  // after the move.
  console.show("Amplify? ");
  console.displayOn(errors.fd());
  EXPECT_EQ(console.displayDescriptor(), errors.fd());
  console.showOnOpenLine("\r1%");
  console.message("m");
  EXPECT_EQ(output.take(), "Amplify? ");
  EXPECT_EQ(errors.take(), "\r1%\nm\n");
}

}  // namespace
