#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/native_path.h"

namespace {

unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Sorts as NTFS lists ASCII names, so that a tree gives the same index on Linux as on Windows: by the
// upper-cased bytes, ties by the bytes as they are.
bool ComesBefore(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = AsciiUpper(static_cast<unsigned char>(a[i]));
        const unsigned char y = AsciiUpper(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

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

}  // namespace

int ListFolder(const std::string& folderPath, PathOrigin origin, FolderListing& listing) {
    listing.names.clear();
    listing.entries.clear();
    std::string native;
    const auto openFolder = [](const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
    const int descriptor = origin == PathOrigin::Typed ? OpenThroughNativePath(folderPath, native, openFolder)
                                                       : OpenAsListed(folderPath, native, openFolder);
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
    close(descriptor);
    std::sort(listing.entries.begin(), listing.entries.end(), [&listing](const ListedEntry& a, const ListedEntry& b) {
        return ComesBefore(EntryName(listing, a), EntryName(listing, b));
    });
    return 0;
}
