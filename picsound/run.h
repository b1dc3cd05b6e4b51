// The run of picsound: settle the names and the amplification, read the
// picture, write the sound, and clean up on every way out.
#pragma once

// Converts one picture into a WAV file as the command line and the prompts
// say. Returns the exit status: 0 after a complete run, 1 after a failure,
// whose message has gone to standard error. Registers cleanupAtExit, so the
// process must end through exit (returning from main) for the clean-up to run.
int runPicsound(int argc, char** argv);

// Closes the picture and the sound file, removes a sound file that the run
// did not finish, releases the pixel store and ends the terminal line.
void cleanupAtExit();
