// Loaded into the tool with LD_PRELOAD by the end-to-end cases: the first time the tool opens the path
// named by KZ_VANISH_PATH (by its path, or by its name in an open folder), that entry is moved to
// KZ_VANISH_TO just before the open, as when another program removes a folder or file between the
// walk's listing and its open. This makes that race happen on every run instead of by chance.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool vanished = false;

std::string CurrentFolder() {
    std::string folder(4096, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        return {};
    }
    folder.resize(folder.find('\0'));
    return folder;
}

// The absolute path an open names: relative to the current folder, or to an open folder.
std::string AbsolutePath(int folder, const char* path) {
    if (path[0] == '/') {
        return path;
    }
    if (folder == AT_FDCWD) {
        return CurrentFolder() + "/" + path;
    }
    std::string target(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    return length > 0 ? target.substr(0, static_cast<std::size_t>(length)) + "/" + path : std::string();
}

void VanishIfNamed(int folder, const char* path) {
    const char* target = std::getenv("KZ_VANISH_PATH");
    const char* away = std::getenv("KZ_VANISH_TO");
    if (vanished || target == nullptr || away == nullptr || AbsolutePath(folder, path) != AbsolutePath(AT_FDCWD, target)) {
        return;
    }
    vanished = true;
    if (std::rename(target, away) != 0) {
        std::perror("vanish_hook: rename");
        std::abort();  // the case would prove nothing
    }
}

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);

}  // namespace

// The mode argument is there only when a file may be created.
#define KZ_MODE_ARGUMENT(flags)                                                   \
    mode_t mode = 0;                                                              \
    if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {                                 \
        va_list arguments;                                                        \
        va_start(arguments, flags);                                               \
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));              \
        va_end(arguments);                                                        \
    }

// The parameters are named as here rather than as the C library's headers name them, and the analyser
// does not follow va_start inside the macro to the va_arg after it.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,clang-analyzer-valist.Uninitialized)
extern "C" int open(const char* path, int flags, ...) {
    KZ_MODE_ARGUMENT(flags)
    VanishIfNamed(AT_FDCWD, path);
    return Real<OpenFunction>("open")(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    KZ_MODE_ARGUMENT(flags)
    VanishIfNamed(AT_FDCWD, path);
    return Real<OpenFunction>("open64")(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    KZ_MODE_ARGUMENT(flags)
    VanishIfNamed(folder, path);
    return Real<OpenAtFunction>("openat")(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    KZ_MODE_ARGUMENT(flags)
    VanishIfNamed(folder, path);
    return Real<OpenAtFunction>("openat64")(folder, path, flags, mode);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name,clang-analyzer-valist.Uninitialized)
