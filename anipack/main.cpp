/*
 * Hands the command line to runAnipack, whose result becomes the exit status.
 */
#include "anipack/packer.h"

int main(int argc, char** argv) { return runAnipack(argc, argv); }
