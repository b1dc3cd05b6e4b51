/*
 * Hands the command line to runSoundpic and returns its exit status.
 */
#include "soundpic/run.h"

int main(int argc, char** argv) { return runSoundpic(argc, argv); }
