#include "platform/text_output.h"

#include <unistd.h>

#include <cstdio>

namespace {

// Only the thread that walks writes messages.
bool messagesHeld = false;

}  // namespace

void WriteMessage(std::string_view text) {
    // A closed or full standard output must not stop the rebuild; the run reports it once at its end.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
    messagesHeld = true;
}

void WriteOutMessages() {
    if (messagesHeld) {
        // A failure stays in the stream's error flag, which the run reports at its end.
        static_cast<void>(std::fflush(stdout));
        messagesHeld = false;
    }
}

std::string PathTextForIndex(std::string_view path) { return std::string(path); }

bool StandardOutputIsConsole() { return isatty(STDOUT_FILENO) == 1; }

void ReportLostMessages() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        static_cast<void>(std::fputs("rebuild_kzpatient_vxb: some messages could not be written to standard output\n",
                                     stderr));
    }
}
