#include "platform/posix/native_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/path_names.h"

namespace {

struct CaseCorrection {
    std::string asWritten;
    std::string onDisk;
};

// Runs usually need one or two corrections (the patients folder, the index file), so a short list
// that forgets its oldest entry is enough.
constexpr std::size_t MaxCaseCorrections = 16;
std::vector<CaseCorrection> knownCorrections;
// The walk's threads apply the corrections while the thread writing the index may find a new one.
std::mutex correctionsMutex;

bool HasPathPrefix(std::string_view path, std::string_view prefix) {
    return path.size() >= prefix.size() && path.substr(0, prefix.size()) == prefix &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

void RememberCorrection(std::string asWritten, std::string onDisk) {
    const std::lock_guard<std::mutex> lock(correctionsMutex);
    if (knownCorrections.size() == MaxCaseCorrections) {
        knownCorrections.erase(knownCorrections.begin());
    }
    knownCorrections.push_back({std::move(asWritten), std::move(onDisk)});
}

// Only a name that is plainly absent is looked up again in another letter case; "." and ".." and
// components that fail for other reasons (not a folder, no access) are left as written.
bool IsMissingAsWritten(const std::string& folder, std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return false;
    }
    struct stat status {};
    return lstat((folder + std::string(component)).c_str(), &status) != 0 && errno == ENOENT;
}

// The smallest name in folder that equals component ignoring letter case, or "" when there is none.
std::string FindNameIgnoringCase(const std::string& folder, std::string_view component) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    std::string best;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (EqualIgnoringAsciiCase(name, component) && (best.empty() || name < best)) {
            best = name;
        }
    }
    closedir(dir);
    return best;
}

}  // namespace

int OpenAnyLength(const std::string& nativePath, int flags, mode_t mode) {
    if (nativePath.size() < PATH_MAX) {
        return open(nativePath.c_str(), flags, mode);
    }
    int folder = AT_FDCWD;
    std::size_t start = 0;
    // Each part ends at a "/" and stays well below the limit; a single name is at most 255 bytes.
    while (nativePath.size() - start >= PATH_MAX) {
        std::size_t end = nativePath.rfind('/', start + PATH_MAX / 2);
        if (end == std::string::npos || end <= start) {
            end = nativePath.find('/', start + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        const std::string part = nativePath.substr(start, end - start + 1);
        const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int openError = errno;
        if (folder != AT_FDCWD) {
            close(folder);
        }
        if (next < 0) {
            errno = openError;
            return -1;
        }
        folder = next;
        start = end + 1;
    }
    const int descriptor = openat(folder, nativePath.c_str() + start, flags, mode);
    const int openError = errno;
    if (folder != AT_FDCWD) {
        close(folder);
    }
    errno = openError;
    return descriptor;
}

std::string ToNativePath(std::string_view toolPath) {
    std::string native(toolPath);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

void ApplyKnownCaseCorrections(std::string& nativePath) {
    const std::lock_guard<std::mutex> lock(correctionsMutex);
    const CaseCorrection* longest = nullptr;
    for (const CaseCorrection& correction : knownCorrections) {
        if (HasPathPrefix(nativePath, correction.asWritten) &&
            (longest == nullptr || correction.asWritten.size() > longest->asWritten.size())) {
            longest = &correction;
        }
    }
    if (longest != nullptr) {
        nativePath.replace(0, longest->asWritten.size(), longest->onDisk);
    }
}

bool ResolveLetterCase(std::string& nativePath) {
    const std::string asWritten = nativePath;
    std::string resolved;  // the components handled so far, as named on disk, each followed by "/"
    bool changed = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = std::min(asWritten.find('/', start), asWritten.size());
        std::string_view component = std::string_view(asWritten).substr(start, end - start);
        if (IsMissingAsWritten(resolved, component)) {
            std::string onDisk = FindNameIgnoringCase(resolved, component);
            if (onDisk.empty()) {
                resolved += asWritten.substr(start);
                break;
            }
            resolved += onDisk;
            changed = true;
            RememberCorrection(asWritten.substr(0, end), resolved);
        } else {
            resolved += component;
        }
        if (end == asWritten.size()) {
            break;
        }
        resolved += '/';
        start = end + 1;
    }
    if (changed) {
        nativePath = resolved;
    }
    return changed;
}
