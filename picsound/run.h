// The run of picsound: settle the names and the amplification, read the
// picture, write the sound.
#pragma once

#include "tool/exit_status.h"

// picsound's exit statuses: 0 after a complete run, 1 after every failure.
constexpr StatusTable PICSOUND_STATUSES{.failure = 1, .kinds = {}};

// Converts one picture into a WAV file as the command line and the prompts
// say. Returns the exit status (PICSOUND_STATUSES); the message of a failure
// has gone to standard error, and a sound the run did not finish is gone.
int runPicsound(int argc, char** argv);
