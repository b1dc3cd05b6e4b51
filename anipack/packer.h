// The run of anipack: from the command line to a complete animation file.
//
// "anipack frames.tga startfrm loopfrm ani.dat [m]" packs frames 0 ..
// startfrm + loopfrm − 1, named from the template frames.tga, into ani.dat;
// any fifth argument turns on the shift option. The run checks everything it
// can before it touches a file, shows one dot per frame on standard error,
// and writes the output whole or not at all.
#pragma once

// Exit status for too few arguments, after the usage line.
constexpr int USAGE_STATUS = 10;
// Exit status for a run refused before any file was touched (a template that
// cannot number the frames, an output that is one of the inputs).
constexpr int REFUSED_STATUS = 10;
// Exit status when a file could not be opened, created or written.
constexpr int FAILURE_STATUS = 255;

// Runs anipack with the program's arguments; returns the exit status: 0 after
// a complete run (or "--help" or "--version" as the only argument), otherwise
// USAGE_STATUS, REFUSED_STATUS or FAILURE_STATUS with a message on standard
// error.
int runAnipack(int argc, char** argv);
