#include "platform/folder_listing.h"

#include <windows.h>

namespace {

constexpr DWORD WantedAttributes = FILE_ATTRIBUTE_DIRECTORY;
static_assert(FILE_ATTRIBUTE_DIRECTORY == AttributeDirectory);

// The volume serial number and file index name a folder, whichever junction or link led to it. A
// folder whose identity cannot be read gets one of its own, so that it is never taken for another.
FolderIdentity IdentifyFolder(const std::string& folderPath) {
    static std::uint64_t unknownFolders = 0;
    FolderIdentity identity{~std::uint64_t{0}, ++unknownFolders};
    HANDLE folder = CreateFileA(folderPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(folder, &information) != FALSE) {
        identity.volume = information.dwVolumeSerialNumber;
        identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    CloseHandle(folder);
    return identity;
}

}  // namespace

int ListFolder(const std::string& folderPath, PathOrigin /*origin*/, FolderListing& listing) {
    listing.names.clear();
    listing.entries.clear();
    const std::string pattern = folderPath + "\\*.*";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 1;
    }
    do {
        AddEntry(listing, found.cFileName, found.dwFileAttributes & WantedAttributes);
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
    listing.identity = IdentifyFolder(folderPath);
    return 0;
}
