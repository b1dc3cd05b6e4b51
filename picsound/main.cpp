/*
 * Hands the process's arguments to runPicsound and exits with its result.
 */
#include "picsound/run.h"

int main(int argc, char** argv) { return runPicsound(argc, argv); }
