// The run of anipack: from the command line to a complete animation file.
//
// "anipack frames.tga startfrm loopfrm ani.dat [m]" packs frames 0 ..
// startfrm + loopfrm − 1, named from the template frames.tga, into ani.dat;
// any fifth argument (or --shift) turns on the shift option; the options are
// the rows of its table (tool/option_table.h). The run checks everything it
// can before it touches a file, shows one dot per frame on standard error,
// and writes the output whole or not at all.
#pragma once

#include "tool/exit_status.h"

// anipack's exit statuses: 0 for a complete animation; 10 for too few
// arguments and for a run refused before any file was touched (a template
// that cannot number the frames, an output that is one of the inputs); 255
// when a file could not be opened, read, created or written, and for every
// other failure.
constexpr KindStatus ANIPACK_STATUS_KINDS[] = {
    {RefusalKind::Usage, 10},
    {RefusalKind::UnusableName, 10},
    {RefusalKind::Clash, 10},
};
constexpr StatusTable ANIPACK_STATUSES{.failure = 255, .kinds = ANIPACK_STATUS_KINDS};

// Runs anipack with the program's arguments; returns the exit status
// (ANIPACK_STATUSES): 0 after a complete run (or "--help" or "--version" as
// the only argument), otherwise after the usage line or a message on
// standard error.
int runAnipack(int argc, char** argv);
