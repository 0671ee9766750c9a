#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/native_path.h"

namespace {

// Samba and Wine keep the DOS attributes of a file in this extended attribute, as text such as "0x22".
constexpr const char* DosAttributeName = "user.DOSATTRIB";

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
bool IsFolderEntry(int folderDescriptor, const dirent& entry) {
    if (entry.d_type == DT_DIR) {
        return true;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat status {};
    return fstatat(folderDescriptor, entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

void AddEntry(FolderListing& listing, std::string_view name, std::uint32_t attributes) {
    ListedEntry entry;
    entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
    entry.nameLength = static_cast<std::uint32_t>(name.size());
    entry.attributes = attributes;
    listing.names.append(name);
    listing.entries.push_back(entry);
}

std::uint32_t ParseDosAttributes(std::string_view text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return 0;
    }
    std::uint32_t value = 0;
    for (char c : text.substr(2)) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

int ListFolder(const std::string& folderPath, FolderListing& listing) {
    listing.names.clear();
    listing.entries.clear();
    std::string native;
    const int descriptor = OpenThroughNativePath(folderPath, native, [](const std::string& path) {
        return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (descriptor < 0) {
        return 1;
    }
    DIR* dir = fdopendir(descriptor);
    if (dir == nullptr) {
        close(descriptor);
        return 1;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        closedir(dir);
        return 1;
    }
    listing.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        // A name holding "\" cannot exist on Windows, and a tool path could not address it.
        if (name.find('\\') != std::string_view::npos) {
            continue;
        }
        AddEntry(listing, name, IsFolderEntry(descriptor, *entry) ? AttributeDirectory : 0);
    }
    closedir(dir);
    std::sort(listing.entries.begin(), listing.entries.end(), [&listing](const ListedEntry& a, const ListedEntry& b) {
        return ComesBefore(EntryName(listing, a), EntryName(listing, b));
    });
    return 0;
}

bool EntryIsHiddenOrSystem(const std::string& folderPath, const FolderListing& listing, const ListedEntry& entry) {
    std::string native = ToNativePath(folderPath);
    ApplyKnownCaseCorrections(native);
    native += '/';
    native += EntryName(listing, entry);
    char value[256];
    const ssize_t length = getxattr(native.c_str(), DosAttributeName, value, sizeof value);
    if (length <= 0) {
        return false;
    }
    const std::uint32_t attributes = ParseDosAttributes(std::string_view(value, static_cast<std::size_t>(length)));
    return (attributes & (AttributeHidden | AttributeSystem)) != 0;
}
