/*
 * Text goes straight to one of two descriptors, and a flag remembers whether the display's line is
 * open, so that message() can end it first and finish() can tell whether its ending is still due.
 */
#include "tool/console.h"

#include "system/system_io.h"

Console::Console(std::string_view prefix, int display, int messages)
    : prefix_(prefix), display_(display), messages_(messages) {}

void Console::write(int descriptor, std::string_view text) {
  (void)writeAll(descriptor, text);  // nowhere to report it otherwise
}

void Console::show(std::string_view text) { write(display_, text); }

void Console::showOnOpenLine(std::string_view text) {
  write(display_, text);
  lineOpen_ = true;
}

void Console::endLine(std::string_view ending) {
  write(display_, ending);
  lineOpen_ = false;
}

// In pieces, so that nothing is allocated.
void Console::message(std::string_view lead, std::string_view text) {
  // The first message closes the line, so a second one right after it adds no further newline.
  if (lineOpen_) {
    write(display_, "\n");
    lineOpen_ = false;
    lineEndedByMessage_ = true;
  }
  write(messages_, prefix_);
  write(messages_, lead);
  write(messages_, text);
  write(messages_, "\n");
}

void Console::warning(std::string_view text) { message("warning: ", text); }

void Console::put(std::string_view text) { write(messages_, text); }

void Console::finish() {
  if (!finalEnding_.empty() && !lineEndedByMessage_) write(display_, finalEnding_);
  // Cleared so that a second call writes nothing.
  finalEnding_ = {};
}
