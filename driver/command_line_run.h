// The run from a command line, the same on every platform: each platform's own entry point
// (driver/entry-<system>.cpp) receives the command line as that platform gives it and hands the
// arguments on, UTF-8 on Windows, the bytes given on POSIX.
#pragma once

// argv[0] is the program; argv[argc] is a null pointer. Returns the exit status.
int RebuildFromCommandLine(int argc, char** argv);
