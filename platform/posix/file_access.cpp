#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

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

}  // namespace

OpenResult OpenVisibleFileForReading(const std::string& path, FileHandle& file) {
    std::string native;
    // Non-blocking, so that a pipe named like a procedure file cannot hold the walk up.
    const int descriptor = OpenThroughNativePath(path, native, [](const std::string& nativePath) {
        return open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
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

int OpenFileForOutput(const std::string& path, OutputMode mode, FileHandle& file, std::uint64_t& lengthBefore) {
    // Non-blocking open: a pipe without a reader fails instead of hanging the run.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (mode == OutputMode::FromEmpty ? O_TRUNC : O_APPEND);
    std::string native;
    // Looked up before anything is created, so that an index whose name differs only in letter case is
    // reused rather than doubled.
    int descriptor = OpenThroughNativePath(path, native, [flags](const std::string& nativePath) {
        return open(nativePath.c_str(), flags);
    });
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = open(native.c_str(), flags | O_CREAT, 0666);
    }
    if (descriptor < 0) {
        return 1;
    }
    const off_t end = lseek(descriptor, 0, SEEK_END);
    if (end < 0) {
        // Not a regular file (a pipe, a device): writes must wait for room rather than fail.
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    lengthBefore = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    file.value = descriptor;
    return 0;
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

bool StandardOutputIsConsole() { return isatty(STDOUT_FILENO) == 1; }
