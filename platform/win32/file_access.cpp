#include "platform/file_access.h"

#include <windows.h>

namespace {

// The shared FileHandle keeps a descriptor on POSIX and a HANDLE here.
HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }  // NOLINT(performance-no-int-to-ptr)

constexpr DWORD ShareWithOthers = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD HiddenOrSystem = AttributeHidden | AttributeSystem;
static_assert(FILE_ATTRIBUTE_HIDDEN == AttributeHidden && FILE_ATTRIBUTE_SYSTEM == AttributeSystem);

int SetLength(HANDLE file, std::uint64_t length) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(length);
    const bool cut = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(file) != FALSE;
    return cut ? 0 : 1;
}

}  // namespace

OpenResult OpenVisibleFileForReading(const std::string& path, FileHandle& file) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & HiddenOrSystem) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FileHiddenOrSystem;
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, ShareWithOthers, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FileUnopenable;
    }
    // Only a file on disk is a procedure file; a device or a pipe could block or never end.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return FileUnopenable;
    }
    file.value = reinterpret_cast<std::intptr_t>(handle);
    return FileOpened;
}

int ReadFromFile(FileHandle file, char* buffer, std::size_t capacity, std::size_t& got) {
    DWORD count = 0;
    const DWORD wanted = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    if (ReadFile(Handle(file), buffer, wanted, &count, nullptr) == FALSE) {
        got = 0;
        return 1;
    }
    got = count;
    return 0;
}

OutputOpenResult OpenFileForOutput(const std::string& path, std::string_view /*refusedName*/, FileHandle& file,
                                   std::uint64_t& lengthBefore) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return OutputUnopenable;
    }
    LARGE_INTEGER end;
    end.QuadPart = 0;
    const LARGE_INTEGER noMove{};
    if (GetFileType(handle) == FILE_TYPE_DISK && SetFilePointerEx(handle, noMove, &end, FILE_END) == FALSE) {
        CloseHandle(handle);
        return OutputUnopenable;
    }
    lengthBefore = static_cast<std::uint64_t>(end.QuadPart);
    file.value = reinterpret_cast<std::intptr_t>(handle);
    return OutputOpened;
}

int WriteToFile(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD count = 0;
        if (WriteFile(Handle(file), data, wanted, &count, nullptr) == FALSE || count == 0) {
            return 1;
        }
        data += count;
        size -= count;
    }
    return 0;
}

int CutFileBack(FileHandle file, std::uint64_t length) { return SetLength(Handle(file), length); }

int CutFileBackByPath(const std::string& path, std::uint64_t length) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const int result = SetLength(handle, length);
    CloseHandle(handle);
    return result;
}

int CloseFile(FileHandle& file) {
    const BOOL closed = CloseHandle(Handle(file));
    file.value = -1;
    return closed != FALSE ? 0 : 1;
}
