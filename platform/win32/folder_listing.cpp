#include "platform/folder_listing.h"

#include <windows.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/win32/system_path.h"

namespace {

constexpr DWORD WantedAttributes = FILE_ATTRIBUTE_DIRECTORY;
static_assert(FILE_ATTRIBUTE_DIRECTORY == AttributeDirectory);

constexpr std::string_view AllEntries = "\\*.*";

// Most folders hold a few entries, and under Wine every thread keeps memory in proportion to the
// batches it asks for: a listing starts small. On a share each batch is a round trip, so the batches
// of a large folder (the patients folder) grow to the size the system's own large listing asks for.
constexpr std::size_t FirstBatchBytes = std::size_t{4} << 10U;
constexpr std::size_t LargestBatchBytes = std::size_t{64} << 10U;

// The volume serial number and file index name a folder, whichever junction or link led to it. A
// folder whose identity cannot be read gets one of its own, so that it is never taken for another.
FolderIdentity IdentityOf(HANDLE folder) {
    // Folders are listed by several threads at once when the walk fetches ahead.
    static std::atomic<std::uint64_t> unknownFolders{0};
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(folder, &information) == FALSE) {
        return {~std::uint64_t{0}, ++unknownFolders};
    }
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
}

// A name that would break the tool's paths or the index's lines; no Windows folder holds one, but a
// share or another system's disk can show it.
bool IsUnusableName(std::string_view name) { return name.find_first_of("\\\r\n") != std::string_view::npos; }

// A failure for want of the process's own resources: the folder is not at fault.
ListResult ListingFailure(DWORD error) {
    return ListFailureOf(ShortageOfError(error));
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

// A folder that could not be opened, or whose first batch of entries could not be read.
ListResult FolderFailure(const std::wstring& folder, PathOrigin origin, DWORD error) {
    const bool notFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return notFound && origin == PathOrigin::Listed ? NotFoundOrShort(folder.substr(0, folder.size() - 1), error)
                                                    : ListingFailure(error);
}

// The folder with a closing "\", named as the pattern "folder\*.*" would name it: "Y:\" for "Y:" (the
// drive's root, not its current folder), and in the long form wherever the pattern would need it.
std::wstring FolderToOpen(const std::string& folderPath) {
    const std::wstring pattern = SystemPath(folderPath + std::string(AllEntries));
    return pattern.substr(0, pattern.size() - std::wstring_view(L"*.*").size());
}

// Lists and identifies the folder through one handle: on a share each open is a round trip. A link or
// a junction leads to the folder it names, for both.
HANDLE OpenFolderToList(const std::wstring& folder) {
    return CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void AddBatch(const unsigned char* batch, FolderListing& listing) {
    for (;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(batch);
        const std::string name =
            Utf8FromWide(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t)));
        if (!IsUnusableName(name)) {
            AddEntry(listing, name, entry->FileAttributes & WantedAttributes);
        }
        if (entry->NextEntryOffset == 0) {
            return;
        }
        batch += entry->NextEntryOffset;
    }
}

// Reads the entries of an open folder. A failure of the first batch is the folder's and is given in
// firstError; a later one ends the listing where it stopped, as the folder's end would, unless the
// process ran short.
ListResult ReadEntries(HANDLE folder, FolderListing& listing, DWORD& firstError) {
    // Entries are aligned for their 64-bit fields.
    std::vector<std::uint64_t> batch(FirstBatchBytes / sizeof(std::uint64_t));
    for (bool first = true;; first = false) {
        const auto batchBytes = static_cast<DWORD>(batch.size() * sizeof(std::uint64_t));
        if (GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, batch.data(), batchBytes) == FALSE) {
            const DWORD error = GetLastError();
            if (first) {
                firstError = error;
                return FolderUnlistable;
            }
            const ListResult ended = ListingFailure(error);
            return ended != FolderUnlistable ? ended : FolderListed;
        }
        AddBatch(reinterpret_cast<const unsigned char*>(batch.data()), listing);
        if (batchBytes < LargestBatchBytes) {
            batch.resize(batch.size() * 2);
        }
    }
}

ListResult ReadListing(const std::string& folderPath, PathOrigin origin, FolderListing& listing) {
    const std::wstring folderName = FolderToOpen(folderPath);
    HANDLE folder = OpenFolderToList(folderName);
    if (folder == INVALID_HANDLE_VALUE) {
        return FolderFailure(folderName, origin, GetLastError());
    }
    ListResult result = FolderListed;
    DWORD firstError = NO_ERROR;
    try {
        listing.identity = IdentityOf(folder);
        result = ReadEntries(folder, listing, firstError);
    } catch (const std::bad_alloc&) {
        result = FolderShortOfMemory;  // a folder of a million entries can outgrow the process's memory
    }
    CloseHandle(folder);
    return firstError != NO_ERROR ? FolderFailure(folderName, origin, firstError) : result;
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
