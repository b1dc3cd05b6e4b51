// The run of aniunpack: an animation file back to PNG frames or one looping
// GIF.
//
// The animation file is checked whole, and every name is checked against
// it, before any output is made. PNG frames are encoded first and then
// written as one set (output/file_set.h); a GIF is written as the frames are read,
// complete or absent. A summary of what was written goes to standard output.
#pragma once

// Exit status when the animation cannot be read or an output cannot be
// written (or is refused), after a message on standard error.
constexpr int FAILURE_STATUS = 1;
// Exit status for a usage error, or a frame-name template that cannot
// number the animation's frames.
constexpr int USAGE_STATUS = 2;

// Runs aniunpack with the program's arguments; returns the exit status: 0
// after a complete run or the help or version, otherwise FAILURE_STATUS or
// USAGE_STATUS with a message on standard error. No exception leaves it.
int runAniunpack(int argc, char** argv);
