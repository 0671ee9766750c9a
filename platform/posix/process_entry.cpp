/*
 * The POSIX entry point passes the command line to the rebuild.
 */
#include "driver/process_entry.h"

// The rebuild's return value becomes the process exit status.
int main(int argc, char** argv) { return RebuildFromCommandLine(argc, argv); }
