// A small Windows program the end-to-end cases run under Wine beside the tool, for what a Linux test
// cannot do to a Windows program:
//   hold PATH MILLISECONDS  opens PATH sharing nothing, prints "held", waits, then closes it
//   short PATH              prints the short (8.3) form of PATH
//   run COMMAND_LINE        starts COMMAND_LINE exactly as written and ends with its exit status
// Output is UTF-8. Exit status 120 and above: the helper itself failed.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int HelperFailed = 120;

void PrintUtf8(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    // The test reads the line as soon as it is flushed; a failed write shows there as a missing line.
    static_cast<void>(std::fwrite(utf8.data(), 1, utf8.size(), stdout));
    static_cast<void>(std::fputs("\n", stdout));
    static_cast<void>(std::fflush(stdout));
}

int Hold(const wchar_t* path, const wchar_t* milliseconds) {
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        static_cast<void>(std::fprintf(stderr, "hold: cannot open the file (error %lu)\n", GetLastError()));
        return HelperFailed;
    }
    PrintUtf8(L"held");
    Sleep(static_cast<DWORD>(std::wcstoul(milliseconds, nullptr, 10)));
    CloseHandle(file);
    return 0;
}

int PrintShortPath(const wchar_t* path) {
    std::wstring shortPath(32768, L'\0');
    const DWORD length = GetShortPathNameW(path, shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size()) {
        static_cast<void>(std::fprintf(stderr, "short: no short name (error %lu)\n", GetLastError()));
        return HelperFailed;
    }
    shortPath.resize(length);
    PrintUtf8(shortPath);
    return 0;
}

int Run(const wchar_t* commandLine) {
    std::wstring writable = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
        FALSE) {
        static_cast<void>(std::fprintf(stderr, "run: cannot start the program (error %lu)\n", GetLastError()));
        return HelperFailed;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = HelperFailed + 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"hold" && argc == 4) {
        return Hold(argv[2], argv[3]);
    }
    if (command == L"short" && argc == 3) {
        return PrintShortPath(argv[2]);
    }
    if (command == L"run" && argc == 3) {
        return Run(argv[2]);
    }
    static_cast<void>(
        std::fputs("usage: windows_test_helper hold PATH MILLISECONDS | short PATH | run COMMAND_LINE\n", stderr));
    return HelperFailed;
}
