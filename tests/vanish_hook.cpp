// Loaded into the tool with LD_PRELOAD by the end-to-end cases: the first time the tool opens the path
// named by KZ_VANISH_PATH, that entry is moved to KZ_VANISH_TO just before the open, as when another
// program removes a folder or file between the walk's listing and its open. This makes that race happen
// on every run instead of by chance.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool vanished = false;

void VanishIfNamed(const char* path) {
    const char* target = std::getenv("KZ_VANISH_PATH");
    const char* away = std::getenv("KZ_VANISH_TO");
    if (vanished || target == nullptr || away == nullptr || std::strcmp(path, target) != 0) {
        return;
    }
    vanished = true;
    if (std::rename(path, away) != 0) {
        std::perror("vanish_hook: rename");
        std::abort();  // the case would prove nothing
    }
}

using OpenFunction = int (*)(const char*, int, ...);

int CallReal(const char* name, const char* path, int flags, mode_t mode) {
    VanishIfNamed(path);
    auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
    return real(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return CallReal("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return CallReal("open64", path, flags, mode);
}
