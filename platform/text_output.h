// Standard output and the text of paths, in the encoding each platform's readers expect.
#pragma once

#include <string>
#include <string_view>

// Inside the tool a path is a byte string: on POSIX the name's own bytes, on Windows UTF-8. What leaves
// the tool is converted here and nowhere else.

// Writes one message to standard output. POSIX: the bytes as they are. Windows: a console is given the
// text as Unicode, so that every name shows as it is; a redirected output gets it in the ANSI code page,
// "?" for a character the code page lacks.
void WriteMessage(std::string_view text);

// A path as the index file stores it. POSIX: unchanged. Windows: in the ANSI code page, "?" for a
// character the code page lacks, never a look-alike: "?" cannot stand in a Windows name, so a record
// never names another folder.
std::string PathTextForIndex(std::string_view path);

bool StandardOutputIsConsole();

// Writes out what standard output holds of the messages so far, so that a run ended by what no
// program can catch (SIGKILL, TerminateProcess, the out-of-memory killer) leaves them in the log. Costs
// no system call when no message has been written since the last call, so that a run with nothing to
// say pays nothing for it.
void WriteOutMessages();

// Called once the run has ended: writes out what standard output still holds and, when any message
// could not be written (its reader gone, a full disk, a closed output), says so in one line on standard
// error.
void ReportLostMessages();
