#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/entry_order.h"
#include "platform/posix/native_path.h"

namespace {

// A link counts as what it leads to, so a link to a folder is walked; a dangling one is a file.
bool IsFolderEntry(int folderDescriptor, const char* name, unsigned char type) {
    if (type == DT_DIR) {
        return true;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) {
        return false;
    }
    struct stat status {};
    return fstatat(folderDescriptor, name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Hands every entry's name and type to visit, until the folder is exhausted or cannot be read further.
// Returns 0, or the error that stopped the reading.
template <typename Visit>
int ReadEntries(int descriptor, Visit visit) {
#ifdef __linux__
    // Straight from the kernel: fdopendir's own checks would cost three more system calls per folder,
    // and the walk lists every folder of the tree.
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = getdents64(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            return got == 0 ? 0 : errno;
        }
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            visit(entry->d_name, entry->d_type);
            offset += entry->d_reclen;
        }
    }
#else
    DIR* dir = fdopendir(dup(descriptor));
    if (dir == nullptr) {
        return errno;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        visit(entry->d_name, entry->d_type);
    }
    const int error = errno;
    closedir(dir);
    return error;
#endif
}

// An open or a read that failed for want of the process's own resources, not through the tree's fault.
ListResult ListingFailure(int error) {
    return ListFailureOf(ShortageOfError(error));
}

// Fills the listing from an open folder; a read that fails part-way for want of memory loses the
// listing, any other ends it where it stopped, as the folder's end would.
ListResult ReadListing(int descriptor, FolderListing& listing) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return errno == ENOMEM ? FolderShortOfMemory : FolderUnlistable;
    }
    listing.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    // A folder of a million entries can outgrow the memory the process may have.
    try {
        const int error = ReadEntries(descriptor, [&](const char* entryName, unsigned char type) {
            const std::string_view name(entryName);
            // A name holding "\" cannot exist on Windows and a tool path could not address it; CR or LF
            // would split the index line that names the folder.
            if (name.find_first_of("\\\r\n") == std::string_view::npos) {
                AddEntry(listing, name, IsFolderEntry(descriptor, entryName, type) ? AttributeDirectory : 0);
            }
        });
        if (error == ENOMEM) {
            return FolderShortOfMemory;
        }
        SortInNtfsOrder(listing);
    } catch (const std::bad_alloc&) {
        return FolderShortOfMemory;
    }
    return FolderListed;
}

// Lists an open folder (or classifies the error that kept it from opening) and closes it, unless keep
// asks for it to stay open.
ListResult ListOpenFolder(int descriptor, int openError, FolderListing& listing, FolderHandle* keep) {
    listing.names.clear();
    listing.entries.clear();
    if (descriptor < 0) {
        return ListingFailure(openError);
    }
    const ListResult result = ReadListing(descriptor, listing);
    if (result != FolderListed) {
        // Nothing of a failed listing is handed on; its buffers go too, as memory may be what failed.
        listing = FolderListing{};
        close(descriptor);
        return result;
    }
    if (keep != nullptr) {
        keep->value = descriptor;
    } else {
        close(descriptor);
    }
    return FolderListed;
}

int OpenFolder(const std::string& path) { return OpenAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Nothing here depends on the root; it is kept to check that a run names it before listing it, as the
// Windows listing needs.
std::string walkRoot;

}  // namespace

void SetWalkRoot(const std::string& typedRoot) { walkRoot = typedRoot; }

ListResult ListFolderAt(FolderHandle parent, std::string_view name, const std::string& folderPath, PathOrigin origin,
                        FolderListing& listing, FolderHandle* keep) {
    assert(origin == PathOrigin::Listed || folderPath == walkRoot);
    int descriptor = -1;
    try {
        if (parent.value < 0) {
            std::string native;
            descriptor = origin == PathOrigin::Typed ? OpenThroughNativePath(folderPath, native, OpenFolder)
                                                     : OpenAsListed(folderPath, native, OpenFolder);
        } else {
            const std::string entry(name);
            descriptor = openat(static_cast<int>(parent.value), entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    } catch (const std::bad_alloc&) {
        return FolderShortOfMemory;  // the path could not even be formed
    }
    return ListOpenFolder(descriptor, errno, listing, keep);
}

void CloseFolder(FolderHandle folder) {
    if (folder.value >= 0) {
        close(static_cast<int>(folder.value));
    }
}

std::size_t OpenFilesAvailable() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}
