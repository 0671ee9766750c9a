#include "platform/text_output.h"

#include <windows.h>

#include <cstdio>

void WriteMessage(std::string_view text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
}

std::string PathTextForIndex(std::string_view path) { return std::string(path); }

bool StandardOutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void ReportLostMessages() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        static_cast<void>(std::fputs("rebuild_kzpatient_vxb: some messages could not be written to standard output\n",
                                     stderr));
    }
}
