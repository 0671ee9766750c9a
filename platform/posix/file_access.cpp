#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <string_view>

#include "platform/folder_listing.h"
#include "platform/path_names.h"
#include "platform/posix/dos_attributes.h"
#include "platform/posix/native_path.h"

namespace {

int Descriptor(FileHandle file) { return static_cast<int>(file.value); }

// Samba and Wine keep the DOS attributes of a file in this extended attribute.
constexpr const char* DosAttributeName = "user.DOSATTRIB";

// Asked through the open descriptor where there is one: that spares a second walk down the path. A
// value longer than Samba reads fails with ERANGE and counts, as for Samba, as no attributes.
bool HasHiddenOrSystemAttribute(int descriptor, const std::string& nativePath) {
    std::array<char, DosAttributeValueMostRead> value{};
    const ssize_t length = descriptor >= 0 ? fgetxattr(descriptor, DosAttributeName, value.data(), value.size())
                                           : getxattr(nativePath.c_str(), DosAttributeName, value.data(), value.size());
    if (length <= 0) {
        return false;
    }
    const std::uint32_t bits = DosAttributeBits(std::string_view(value.data(), static_cast<std::size_t>(length)));
    return (bits & (AttributeHidden | AttributeSystem)) != 0;
}

// Non-blocking, so that a pipe named like a procedure file cannot hold the walk up.
constexpr int ReadingFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// An open that failed for want of the process's own resources: the file is not at fault.
OpenResult ShortageOfOpen(int error) {
    return OpenFailureOf(ShortageOfError(error));
}

// Takes a file just opened (or -1, failed with openError) and keeps it when it is a visible regular
// file; native names it, for a file that could not be opened but may still be known as hidden.
OpenResult AcceptVisibleFile(int descriptor, int openError, const std::string& native, FileHandle& file) {
    if (descriptor < 0 && ShortageOfOpen(openError) != FileUnopenable) {
        return ShortageOfOpen(openError);
    }
    if (HasHiddenOrSystemAttribute(descriptor, native)) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return FileHiddenOrSystem;
    }
    if (descriptor < 0) {
        return FileUnopenable;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return FileUnopenable;
    }
    file.value = descriptor;
    return FileOpened;
}

}  // namespace

OpenResult OpenVisibleFileForReading(const std::string& path, FileHandle& file) {
    // The paths are formed on the heap: a process out of memory cannot even name the file.
    try {
        std::string native;
        const int descriptor = OpenAsListed(
            path, native, [](const std::string& nativePath) { return OpenAnyLength(nativePath, ReadingFlags); });
        return AcceptVisibleFile(descriptor, errno, native, file);
    } catch (const std::bad_alloc&) {
        return FileShortOfMemory;
    }
}

OpenResult OpenVisibleFileAt(FolderHandle folder, std::string_view name, const std::string& path, FileHandle& file) {
    if (folder.value < 0) {
        return OpenVisibleFileForReading(path, file);
    }
    try {
        const int descriptor = openat(static_cast<int>(folder.value), std::string(name).c_str(), ReadingFlags);
        if (descriptor >= 0) {
            return AcceptVisibleFile(descriptor, 0, {}, file);
        }
        const int openError = errno;
        // Rare: only to tell a hidden file that cannot be opened from any other.
        std::string native = ToNativePath(path);
        ApplyKnownCaseCorrections(native);
        return AcceptVisibleFile(descriptor, openError, native, file);
    } catch (const std::bad_alloc&) {
        return FileShortOfMemory;
    }
}

int ReadFromFile(FileHandle file, char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t count = read(Descriptor(file), buffer, capacity);
        if (count >= 0) {
            got = static_cast<std::size_t>(count);
            return 0;
        }
        if (errno != EINTR) {
            return 1;
        }
    }
}

namespace {

// The path of the file a descriptor leads to, links resolved; the path as opened where the system
// cannot tell.
std::string FinalFilePath(int descriptor, const std::string& nativePath) {
    std::string target(PATH_MAX, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return nativePath;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

constexpr int OutputFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Takes a file just opened for output (created by this call or not) and checks it is not one to refuse.
OutputOpenResult AcceptOutputFile(int descriptor, bool created, const std::string& native,
                                  std::string_view refusedName, AcceptedOutput& accepted, FileHandle& file,
                                  std::uint64_t& lengthBefore) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return OutputUnopenable;
    }
    const AcceptedOutput opened{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    if (opened != accepted || accepted.index == 0) {
        const std::string finalPath = FinalFilePath(descriptor, native);
        if (EqualIgnoringAsciiCase(LastNameOf(finalPath), refusedName)) {
            if (created) {
                unlink(finalPath.c_str());
            }
            close(descriptor);
            return OutputRefused;
        }
        accepted = opened;
    }
    const bool regular = S_ISREG(status.st_mode);
    if (!regular) {
        // Not a regular file (a pipe, a device): writes must wait for room rather than fail.
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    lengthBefore = regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    file.value = descriptor;
    return OutputOpened;
}

}  // namespace

OutputOpenResult OpenFileForOutput(const std::string& path, std::string_view refusedName, AcceptedOutput& accepted,
                                   FileHandle& file, std::uint64_t& lengthBefore) {
    // Non-blocking open: a pipe without a reader fails instead of hanging the run.
    std::string native;
    // Looked up before anything is created, so that an index whose name differs only in letter case is
    // reused rather than doubled.
    int descriptor = OpenThroughNativePath(path, native, [](const std::string& nativePath) {
        return OpenAnyLength(nativePath, OutputFlags);
    });
    // Created exclusively, so that a refused file is removed only when this very call made it.
    const bool created = descriptor < 0 && errno == ENOENT;
    if (created) {
        descriptor = OpenAnyLength(native, OutputFlags | O_CREAT | O_EXCL, 0666);
    }
    if (descriptor < 0) {
        return OutputUnopenable;
    }
    return AcceptOutputFile(descriptor, created, native, refusedName, accepted, file, lengthBefore);
}

OutputOpenResult OpenFileForOutputIn(FolderHandle folder, const std::string& path, std::string_view refusedName,
                                     AcceptedOutput& accepted, FileHandle& file, std::uint64_t& lengthBefore) {
    const std::string name(LastNameOf(path));
    const int descriptor = folder.value >= 0 && !name.empty() && name != "." && name != ".."
                               ? openat(static_cast<int>(folder.value), name.c_str(), OutputFlags)
                               : -1;
    if (descriptor < 0) {
        return OpenFileForOutput(path, refusedName, accepted, file, lengthBefore);
    }
    return AcceptOutputFile(descriptor, false, ToNativePath(path), refusedName, accepted, file, lengthBefore);
}

int WriteToFile(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t count = write(Descriptor(file), data, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return 1;
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return 0;
}

int CutFileBack(FileHandle file, std::uint64_t length) {
    return ftruncate(Descriptor(file), static_cast<off_t>(length)) == 0 ? 0 : 1;
}

int CutFileBackByPath(const std::string& path, std::uint64_t length) {
    std::string native = ToNativePath(path);
    ApplyKnownCaseCorrections(native);
    return truncate(native.c_str(), static_cast<off_t>(length)) == 0 ? 0 : 1;
}

int CloseFile(FileHandle& file) {
    const int result = close(Descriptor(file));
    file.value = -1;
    // After EINTR the descriptor is gone on Linux and the data was handed over; only real errors count.
    return (result == 0 || errno == EINTR) ? 0 : 1;
}
