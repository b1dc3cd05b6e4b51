// The run of aniunpack: an animation file back to PNG frames or one looping
// GIF.
//
// The animation file is checked whole, and every name is checked against
// it, before any output is made. PNG frames are encoded first and then
// written as one set (output/file_set.h); a GIF is written as the frames are read,
// complete or absent. A summary of what was written goes to standard output,
// or to standard error when the GIF goes to standard output. An animation
// from standard input is read whole first.
#pragma once

#include "tool/exit_status.h"

// aniunpack's exit statuses: 0 when every output is complete; 2 for a usage
// error, or a frame-name template that cannot number the animation's frames;
// 1 when the animation cannot be read or an output cannot be written (or is
// refused), and for every other failure.
constexpr KindStatus ANIUNPACK_STATUS_KINDS[] = {
    {RefusalKind::Usage, 2},
    {RefusalKind::UnusableName, 2},
};
constexpr StatusTable ANIUNPACK_STATUSES{.failure = 1, .kinds = ANIUNPACK_STATUS_KINDS};

// Runs aniunpack with the program's arguments; returns the exit status
// (ANIUNPACK_STATUSES): 0 after a complete run or the help or version,
// otherwise after a message on standard error. No exception leaves it.
int runAniunpack(int argc, char** argv);
