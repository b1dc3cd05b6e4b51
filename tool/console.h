// What a tool shows while it runs and what it says when something is amiss.
//
// Messages go to standard error, each on a line of its own led by the tool's
// prefix ("anipack: "; picsound has none). The display is what shows the
// run's progress: picsound's size report and percent on standard output (or
// standard error when the sound goes to standard output), anipack's dots on
// standard error. A display line left open (dots, a percent) is ended before
// a message, so that the message starts a line of its own. Everything is
// written with write(2) at once, nothing waits in a buffer, and nothing here
// allocates: a message must still go out when memory has run out. A write
// that fails is let go, as there is nowhere left to report it.
//
// A tool that also writes to std::cout (picsound's prompts) flushes it before
// the console writes to the same descriptor.
#pragma once

#include <unistd.h>

#include <string_view>

#include "system/result.h"

class Console {
 public:
  // Messages led by `prefix` on `messages`, the display on `display`.
  explicit Console(std::string_view prefix, int display = STDOUT_FILENO,
                   int messages = STDERR_FILENO);

  // Moves the display to `descriptor`, as a run that has to keep standard
  // output for its data does.
  void displayOn(int descriptor) { display_ = descriptor; }
  int displayDescriptor() const { return display_; }

  // Writes `text` on the display. It leaves no line open.
  void show(std::string_view text);

  // Writes `text` on the display's current line and leaves it open: a dot, a
  // percent after a carriage return.
  void showOnOpenLine(std::string_view text);

  // Ends the display's line with `ending`, open or not.
  void endLine(std::string_view ending);

  // Writes `text` on a line of its own, led by the prefix; an open display
  // line is ended with "\n" first.
  void message(std::string_view text) { message({}, text); }

  // The same with `lead` between the prefix and `text`.
  void message(std::string_view lead, std::string_view text);

  // A message "PREFIX warning: TEXT".
  void warning(std::string_view text);
  void warning(const Warning& said) { warning(std::string_view(said.text)); }

  // Writes `text` where the messages go, as it is, with no prefix and no
  // line of its own: a usage text.
  void put(std::string_view text);

  // Asks finish() to end the display with `ending`, unless a message has
  // ended its open line by then: picsound ends every run's display with an
  // end of line of its own.
  void endDisplayAtFinish(std::string_view ending) { finalEnding_ = ending; }

  // What the end of a run writes: the ending endDisplayAtFinish asked for,
  // if any. The run's boundary calls it once, after the last message.
  void finish();

 private:
  void write(int descriptor, std::string_view text);

  std::string_view prefix_;
  int display_;
  int messages_;
  bool lineOpen_ = false;            // the display's line holds text a message must end first
  bool lineEndedByMessage_ = false;  // a message has ended an open line
  std::string_view finalEnding_;
};
