#include "platform/file_access.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/path_names.h"
#include "platform/win32/system_path.h"

namespace {

// The shared FileHandle keeps a descriptor on POSIX and a HANDLE here.
HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }  // NOLINT(performance-no-int-to-ptr)

constexpr DWORD ShareWithOthers = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD HiddenOrSystem = AttributeHidden | AttributeSystem;
static_assert(FILE_ATTRIBUTE_HIDDEN == AttributeHidden && FILE_ATTRIBUTE_SYSTEM == AttributeSystem);

// Another program (a search indexer, a backup, a scanner) may hold a file for a moment without sharing
// it: the open is tried again for a while, with growing pauses, before it counts as failed.
HANDLE CreateFileWaitingForOthers(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    constexpr ULONGLONG Patience = 2000;  // milliseconds
    constexpr DWORD LongestPause = 64;
    const ULONGLONG start = GetTickCount64();
    DWORD pause = 1;
    for (;;) {
        HANDLE handle =
            CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        const bool heldByOthers = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (handle != INVALID_HANDLE_VALUE || !heldByOthers || GetTickCount64() - start >= Patience) {
            SetLastError(error);
            return handle;
        }
        Sleep(pause);
        pause = std::min(pause * 2, LongestPause);
    }
}

int SetLength(HANDLE file, std::uint64_t length) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(length);
    const bool cut = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(file) != FALSE;
    return cut ? 0 : 1;
}

// An open that failed for want of the process's own resources: the file is not at fault.
OpenResult ShortageOfOpen(DWORD error) {
    return OpenFailureOf(ShortageOfError(error));
}

OpenResult OpenVisibleFile(const std::string& path, FileHandle& file) {
    const std::wstring systemPath = SystemPath(path);
    const DWORD attributes = GetFileAttributesW(systemPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & HiddenOrSystem) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FileHiddenOrSystem;
    }
    HANDLE handle = CreateFileWaitingForOthers(systemPath, GENERIC_READ, ShareWithOthers, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return ShortageOfOpen(GetLastError());
    }
    // Only a file on disk is a procedure file; a device or a pipe could block or never end. Wine opens
    // the file behind the handle only when it is first used, so a want of descriptors shows here.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        const DWORD error = type == FILE_TYPE_UNKNOWN ? GetLastError() : NO_ERROR;
        CloseHandle(handle);
        return ShortageOfOpen(error);
    }
    file.value = reinterpret_cast<std::intptr_t>(handle);
    return FileOpened;
}

}  // namespace

OpenResult OpenVisibleFileForReading(const std::string& path, FileHandle& file) {
    // The paths are formed on the heap: a process out of memory cannot even name the file.
    try {
        return OpenVisibleFile(path, file);
    } catch (const std::bad_alloc&) {
        return FileShortOfMemory;
    }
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

namespace {

bool LastNameEquals(std::wstring_view path, std::string_view name) {
    return EqualIgnoringAsciiCase(LastNameOf(Utf8FromWide(path)), name);
}

// The path of the file a handle leads to, links, junctions and short names resolved; empty where the
// system cannot tell.
std::wstring FinalPathOf(HANDLE file) {
    constexpr DWORD Flags = FILE_NAME_NORMALIZED | VOLUME_NAME_NONE;
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), Flags);
    if (length >= path.size()) {
        path.resize(length);
        length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), Flags);
    }
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    return path;
}

// The file's path on its volume as the file system keeps it for the open handle: where the system
// gives no final path (Wine for a long path, some redirectors), this one still names the file.
std::wstring OpenedPathOf(HANDLE file) {
    std::vector<unsigned char> space(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
    for (;;) {
        auto* information = reinterpret_cast<FILE_NAME_INFO*>(space.data());
        const DWORD size = static_cast<DWORD>(space.size());
        if (GetFileInformationByHandleEx(file, FileNameInfo, information, size) != FALSE) {
            return std::wstring(information->FileName, information->FileNameLength / sizeof(wchar_t));
        }
        const std::size_t needed = sizeof(FILE_NAME_INFO) + information->FileNameLength;
        if (GetLastError() != ERROR_MORE_DATA || needed <= space.size()) {
            return {};
        }
        space.resize(needed);
    }
}

// Whether the file opened is named refusedName: by its final path, else by the path its handle keeps,
// else (where the system tells neither) by the path as typed.
bool OpenedFileIsNamed(HANDLE file, const std::wstring& typedPath, std::string_view refusedName) {
    std::wstring name = FinalPathOf(file);
    if (name.empty()) {
        name = OpenedPathOf(file);
    }
    return LastNameEquals(name.empty() ? typedPath : name, refusedName);
}

// Removes a file through the handle that created it, so that no other file of that name can be hit.
void RemoveCreatedFile(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    static_cast<void>(SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition));
}

}  // namespace

// The file's identity would cost a volume query at every open, which under Wine goes through another
// process: the file opened is named each time instead, and accepted is left as it is.
OutputOpenResult OpenFileForOutput(const std::string& path, std::string_view refusedName,
                                   AcceptedOutput& /*accepted*/, FileHandle& file, std::uint64_t& lengthBefore) {
    const std::wstring systemPath = TypedSystemPath(path);
    // An existing file is opened without the right to delete it, which a program sharing it for writing
    // may not grant; only a file this call creates is opened so that it can be removed again.
    HANDLE handle = CreateFileWaitingForOthers(systemPath, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    bool created = false;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // A file that would be refused once made is not made at all: while it stood in the tree, the
        // walk's threads could list it and then find it gone. Its name is the one the system would
        // give it, a last name's trailing dots and blanks dropped.
        if (LastNameEquals(FullPathOrAsGiven(systemPath), refusedName)) {
            return OutputRefused;
        }
        handle = CreateFileWaitingForOthers(systemPath, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW);
        created = handle != INVALID_HANDLE_VALUE;
        if (!created && GetLastError() == ERROR_FILE_EXISTS) {  // made by another program meanwhile
            handle = CreateFileWaitingForOthers(systemPath, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return OutputUnopenable;
    }
    // Only a file on disk can be a procedure file; a device or a pipe is written as it is.
    const bool onDisk = GetFileType(handle) == FILE_TYPE_DISK;
    if (onDisk && OpenedFileIsNamed(handle, systemPath, refusedName)) {
        if (created) {
            RemoveCreatedFile(handle);
        }
        CloseHandle(handle);
        return OutputRefused;
    }
    LARGE_INTEGER end;
    end.QuadPart = 0;
    const LARGE_INTEGER noMove{};
    if (onDisk && SetFilePointerEx(handle, noMove, &end, FILE_END) == FALSE) {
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
    HANDLE handle = CreateFileWaitingForOthers(TypedSystemPath(path), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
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
