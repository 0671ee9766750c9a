#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/native_path.h"

namespace {

// The folder part of a tool path: "." for a bare name, "/" for a name at the top.
std::string_view FolderOf(std::string_view toolPath) {
    const std::size_t separator = toolPath.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        return ".";
    }
    return separator == 0 ? toolPath.substr(0, 1) : toolPath.substr(0, separator);
}

}  // namespace

int TakeRunLock(const std::string& indexPath, RunLock& lock) {
    std::string native;
    const int folder = OpenThroughNativePath(FolderOf(indexPath), native, [](const std::string& nativePath) {
        return OpenAnyLength(nativePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (folder < 0) {
        return 1;
    }
    int locked = 0;
    do {
        locked = flock(folder, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(folder);
        return 1;
    }
    lock.value = folder;
    return 0;
}

FolderHandle LockedFolder(const RunLock& lock) { return FolderHandle{lock.value}; }

void ReleaseRunLock(RunLock& lock) {
    if (lock.value >= 0) {
        // Closing the only descriptor of the folder gives the lock up.
        close(static_cast<int>(lock.value));
        lock.value = -1;
    }
}
