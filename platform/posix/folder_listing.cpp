#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
template <typename Visit>
void ReadEntries(int descriptor, Visit visit) {
#ifdef __linux__
    // Straight from the kernel: fdopendir's own checks would cost three more system calls per folder,
    // and the walk lists every folder of the tree.
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = getdents64(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            return;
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
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        visit(entry->d_name, entry->d_type);
    }
    closedir(dir);
#endif
}

// Lists an open folder and closes it, unless keep asks for it to stay open.
int ListOpenFolder(int descriptor, FolderListing& listing, FolderHandle* keep) {
    listing.names.clear();
    listing.entries.clear();
    if (descriptor < 0) {
        return 1;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return 1;
    }
    listing.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    ReadEntries(descriptor, [&](const char* entryName, unsigned char type) {
        const std::string_view name(entryName);
        // A name holding "\" cannot exist on Windows and a tool path could not address it; CR or LF
        // would split the index line that names the folder.
        if (name.find_first_of("\\\r\n") == std::string_view::npos) {
            AddEntry(listing, name, IsFolderEntry(descriptor, entryName, type) ? AttributeDirectory : 0);
        }
    });
    if (keep != nullptr) {
        keep->value = descriptor;
    } else {
        close(descriptor);
    }
    SortInNtfsOrder(listing);
    return 0;
}

int OpenFolder(const std::string& path) { return OpenAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

int ListFolder(const std::string& folderPath, PathOrigin origin, FolderListing& listing) {
    return ListFolderAt({}, {}, folderPath, origin, listing, nullptr);
}

int ListFolderAt(FolderHandle parent, std::string_view name, const std::string& folderPath, PathOrigin origin,
                 FolderListing& listing, FolderHandle* keep) {
    if (parent.value < 0) {
        std::string native;
        const int descriptor = origin == PathOrigin::Typed ? OpenThroughNativePath(folderPath, native, OpenFolder)
                                                           : OpenAsListed(folderPath, native, OpenFolder);
        return ListOpenFolder(descriptor, listing, keep);
    }
    const std::string entry(name);
    return ListOpenFolder(openat(static_cast<int>(parent.value), entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                          listing, keep);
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
