#include "platform/text_output.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/win32/system_path.h"

namespace {

constexpr char LackedCharacter[] = "?";

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// No best-fit look-alikes: a character the code page lacks becomes the lacked-character mark.
std::string NarrowFromWide(UINT codePage, std::wstring_view wide, bool& lacked) {
    BOOL usedDefault = FALSE;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                           LackedCharacter, &usedDefault);
    std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0) {
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, narrow.data(), length,
                             LackedCharacter, &usedDefault);
    }
    lacked = usedDefault != FALSE || (length <= 0 && size > 0);
    return narrow;
}

// UTF-8 text in the ANSI code page, one "?" for each character the code page lacks, whether the
// character takes one UTF-16 unit or two.
std::string InAnsiCodePage(std::string_view utf8) {
    const UINT codePage = GetACP();
    if (codePage == CP_UTF8 || IsAscii(utf8) || utf8.size() > INT_MAX) {
        return std::string(utf8);
    }
    const std::wstring wide = WideFromUtf8(utf8);
    bool lacked = false;
    std::string whole = NarrowFromWide(codePage, wide, lacked);
    if (!lacked) {
        return whole;
    }
    std::string text;
    for (std::size_t i = 0; i < wide.size();) {
        const bool pair =
            IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]);
        const std::size_t units = pair ? 2 : 1;
        const std::string character = NarrowFromWide(codePage, std::wstring_view(wide).substr(i, units), lacked);
        text += lacked ? std::string(LackedCharacter) : character;
        i += units;
    }
    return text;
}

// A console is given Unicode, so that every name shows as it is, with each line feed as CR LF as in
// the redirected text.
void WriteToConsole(HANDLE console, std::string_view utf8) {
    std::wstring wide;
    for (const wchar_t c : WideFromUtf8(utf8)) {
        if (c == L'\n') {
            wide += L'\r';
        }
        wide += c;
    }
    // In pieces, as older consoles refuse one long write; a piece never splits a surrogate pair.
    constexpr std::size_t PieceUnits = 8192;
    for (std::size_t start = 0; start < wide.size();) {
        std::size_t end = std::min(start + PieceUnits, wide.size());
        if (end < wide.size() && IS_HIGH_SURROGATE(wide[end - 1])) {
            --end;
        }
        DWORD written = 0;
        if (WriteConsoleW(console, wide.data() + start, static_cast<DWORD>(end - start), &written, nullptr) ==
            FALSE) {
            return;  // a closed console must not stop the rebuild
        }
        start = end;
    }
}

}  // namespace

namespace {

// Only the thread that walks writes messages.
bool messagesHeld = false;

}  // namespace

void WriteMessage(std::string_view text) {
    static const bool console = StandardOutputIsConsole();
    if (console) {
        // Whatever the C runtime still holds goes first, so that the order stays as written.
        static_cast<void>(std::fflush(stdout));
        WriteToConsole(GetStdHandle(STD_OUTPUT_HANDLE), text);
        return;
    }
    const std::string converted = InAnsiCodePage(text);
    // A closed or full standard output must not stop the rebuild.
    static_cast<void>(std::fwrite(converted.data(), 1, converted.size(), stdout));
    messagesHeld = true;
}

void WriteOutMessages() {
    if (messagesHeld) {
        // A failure stays in the stream's error flag, which the run reports at its end.
        static_cast<void>(std::fflush(stdout));
        messagesHeld = false;
    }
}

std::string PathTextForIndex(std::string_view path) { return InAnsiCodePage(path); }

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
