/*
 * Passes the program's arguments to runAniunpack and exits with its status.
 */
#include "aniunpack/unpacker.h"

int main(int argc, char** argv) { return runAniunpack(argc, argv); }
