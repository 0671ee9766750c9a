#include "platform/folder_listing.h"

#include <windows.h>

#include <atomic>
#include <cassert>
#include <new>

#include "platform/win32/system_path.h"

namespace {

constexpr DWORD WantedAttributes = FILE_ATTRIBUTE_DIRECTORY;
static_assert(FILE_ATTRIBUTE_DIRECTORY == AttributeDirectory);

constexpr std::string_view AllEntries = "\\*.*";

// The volume serial number and file index name a folder, whichever junction or link led to it. A
// folder whose identity cannot be read gets one of its own, so that it is never taken for another.
FolderIdentity IdentifyFolder(const std::wstring& folder) {
    // Folders are listed by several threads at once when the walk fetches ahead.
    static std::atomic<std::uint64_t> unknownFolders{0};
    FolderIdentity identity{~std::uint64_t{0}, ++unknownFolders};
    HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) != FALSE) {
        identity.volume = information.dwVolumeSerialNumber;
        identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    CloseHandle(handle);
    return identity;
}

// A name that would break the tool's paths or the index's lines; no Windows folder holds one, but a
// share or another system's disk can show it.
bool IsUnusableName(std::string_view name) { return name.find_first_of("\\\r\n") != std::string_view::npos; }

// A failure for want of the process's own resources: the folder is not at fault.
ListResult ListingFailure(DWORD error) {
    const Shortage shortage = ShortageOfError(error);
    if (shortage == Shortage::None) {
        return FolderUnlistable;
    }
    return shortage == Shortage::Descriptors ? FolderShortOfDescriptors : FolderShortOfMemory;
}

// Wine, short of descriptors, says a folder it could not open is not there. A folder its parent's
// listing named that is still there as a folder (not a link, which may lead nowhere) was not missing.
ListResult NotFoundOrShort(const std::wstring& folder, DWORD error) {
    SetLastError(NO_ERROR);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const ListResult asked = ListingFailure(GetLastError());
        return asked != FolderUnlistable ? asked : ListingFailure(error);
    }
    const bool plainFolder =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return plainFolder ? FolderShortOfDescriptors : ListingFailure(error);
}

ListResult ReadListing(const std::string& folderPath, PathOrigin origin, FolderListing& listing) {
    const std::wstring pattern = SystemPath(folderPath + std::string(AllEntries));
    WIN32_FIND_DATAW found;
    // The basic information leaves out the short names, which the walk never uses.
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool notFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return notFound && origin == PathOrigin::Listed
                   ? NotFoundOrShort(pattern.substr(0, pattern.size() - AllEntries.size()), error)
                   : ListingFailure(error);
    }
    ListResult result = FolderListed;
    try {
        do {
            const std::string name = Utf8FromWide(found.cFileName);
            if (!IsUnusableName(name)) {
                AddEntry(listing, name, found.dwFileAttributes & WantedAttributes);
            }
        } while (FindNextFileW(search, &found) != FALSE);
        // Any other failure ends the listing where it stopped, as the folder's end would.
        const ListResult ended = ListingFailure(GetLastError());
        if (ended != FolderUnlistable) {
            result = ended;
        }
    } catch (const std::bad_alloc&) {
        result = FolderShortOfMemory;  // a folder of a million entries can outgrow the process's memory
    }
    FindClose(search);
    if (result != FolderListed) {
        return result;
    }
    // The folder the pattern listed, named as the pattern named it ("Y:\" for "Y:", not Y's current folder).
    listing.identity = IdentifyFolder(pattern.substr(0, pattern.size() - std::wstring_view(L"*.*").size()));
    return FolderListed;
}

}  // namespace

ListResult ListFolderAt(FolderHandle /*parent*/, std::string_view /*name*/, const std::string& folderPath,
                        PathOrigin origin, FolderListing& listing, FolderHandle* keep) {
    assert(origin == PathOrigin::Listed || IsWalkRoot(folderPath));
    // Windows opens everything by its full path: no folder is kept open.
    if (keep != nullptr) {
        keep->value = -1;
    }
    listing.names.clear();
    listing.entries.clear();
    ListResult result = FolderShortOfMemory;
    try {
        result = ReadListing(folderPath, origin, listing);
    } catch (const std::bad_alloc&) {
        // The paths are formed on the heap: a process out of memory cannot even name the folder.
    }
    if (result != FolderListed) {
        // Nothing of a failed listing is handed on; its buffers go too, as memory may be what failed.
        listing = FolderListing{};
    }
    return result;
}
