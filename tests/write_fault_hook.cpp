// Loaded into the tool with LD_PRELOAD by the end-to-end cases: a write of the index that stops
// half-way, then cut-backs that fail, as on a share that drops its connection. The file is the one
// named by KZ_FAULT_FILE (relative to the tool's starting folder); KZ_FAULT_ON says what fails:
//   write:N  the N-th write to the file writes the first half of its bytes, and the write that goes on
//            with the rest fails (EIO);
//   close:N  the N-th close of the file closes it but reports a failure (EIO), as a share may after
//            taking the data.
// After that fault, the next KZ_FAULT_CUTBACKS calls of ftruncate or truncate fail (EIO), whatever
// file they name; later ones go through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Fault {
    bool read = false;
    std::string file;          // absolute
    bool onClose = false;
    long when = 0;             // the number of the write or close that fails
    long cutBacksToFail = 0;   // once the fault has struck
    long calls = 0;            // writes or closes of the file so far
    bool struck = false;
    bool failNextWrite = false;
};

Fault fault;

std::string CurrentFolder() {
    std::string folder(4096, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        return {};
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// Read at the first call: the tool does not change its folder, so a relative name stays valid.
Fault& TheFault() {
    if (!fault.read) {
        fault.read = true;
        const char* file = std::getenv("KZ_FAULT_FILE");
        const char* on = std::getenv("KZ_FAULT_ON");
        const char* cutBacks = std::getenv("KZ_FAULT_CUTBACKS");
        if (file != nullptr && on != nullptr) {
            fault.file = file[0] == '/' ? std::string(file) : CurrentFolder() + "/" + file;
            const std::string what = on;
            fault.onClose = what.starts_with("close:");
            fault.when = std::strtol(what.c_str() + what.find(':') + 1, nullptr, 10);
            fault.cutBacksToFail = cutBacks != nullptr ? std::strtol(cutBacks, nullptr, 10) : 0;
        }
    }
    return fault;
}

bool IsFaultFile(int descriptor) {
    if (TheFault().file.empty()) {
        return false;
    }
    std::string target(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    return length > 0 && target.compare(0, static_cast<std::size_t>(length), fault.file) == 0 &&
           static_cast<std::size_t>(length) == fault.file.size();
}

bool CutBackFails() {
    Fault& current = TheFault();
    if (!current.struck || current.cutBacksToFail <= 0) {
        return false;
    }
    --current.cutBacksToFail;
    errno = EIO;
    return true;
}

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int descriptor, const void* data, size_t size) {
    const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    if (!IsFaultFile(descriptor)) {
        return real(descriptor, data, size);
    }
    if (fault.failNextWrite) {
        fault.failNextWrite = false;
        errno = EIO;
        return -1;
    }
    if (!fault.onClose && ++fault.calls == fault.when && size > 1) {
        fault.struck = true;
        fault.failNextWrite = true;
        return real(descriptor, data, size / 2);
    }
    return real(descriptor, data, size);
}

extern "C" int close(int descriptor) {
    const auto real = Real<int (*)(int)>("close");
    if (!IsFaultFile(descriptor) || !fault.onClose || ++fault.calls != fault.when) {
        return real(descriptor);
    }
    fault.struck = true;
    static_cast<void>(real(descriptor));
    errno = EIO;
    return -1;
}

extern "C" int ftruncate(int descriptor, off_t length) {
    return CutBackFails() ? -1 : Real<int (*)(int, off_t)>("ftruncate")(descriptor, length);
}

extern "C" int ftruncate64(int descriptor, off_t length) {
    return CutBackFails() ? -1 : Real<int (*)(int, off_t)>("ftruncate64")(descriptor, length);
}

extern "C" int truncate(const char* path, off_t length) {
    return CutBackFails() ? -1 : Real<int (*)(const char*, off_t)>("truncate")(path, length);
}

extern "C" int truncate64(const char* path, off_t length) {
    return CutBackFails() ? -1 : Real<int (*)(const char*, off_t)>("truncate64")(path, length);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
