// The run of soundpic: read the sound, measure its columns on picsound's
// grid, write the picture.
#pragma once

#include "tool/exit_status.h"

// soundpic's exit statuses: 0 after a complete run, 1 after every failure.
constexpr StatusTable SOUNDPIC_STATUSES{.failure = 1, .kinds = {}};

// Turns one sound into a grey picture as the command line says. Returns the
// exit status (SOUNDPIC_STATUSES); the message of a failure has gone to
// standard error, and a picture the run did not finish is gone.
int runSoundpic(int argc, char** argv);
