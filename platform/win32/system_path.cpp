#include "platform/win32/system_path.h"

#include <windows.h>

#include <climits>

#include "platform/folder_listing.h"

namespace {

constexpr std::wstring_view LongPrefix = L"\\\\?\\";
constexpr std::wstring_view DevicePrefix = L"\\\\.\\";
constexpr std::wstring_view SharePrefix = L"\\\\";
constexpr std::wstring_view LongSharePrefix = L"\\\\?\\UNC\\";

// A full path in the form that passes the classic limit and is taken by the system as it stands.
std::wstring LongForm(const std::wstring& full) {
    if (full.starts_with(LongPrefix) || full.starts_with(DevicePrefix)) {
        return full;
    }
    if (full.starts_with(SharePrefix)) {
        return std::wstring(LongSharePrefix) + full.substr(SharePrefix.size());
    }
    return std::wstring(LongPrefix) + full;
}

bool FitsClassicLimit(std::size_t fullLength) { return fullLength < MAX_PATH; }

// Whether a name of the listed part ends in a dot or a blank, which the classic form would drop.
bool HasNameTheSystemWouldTrim(std::wstring_view listed) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const bool endsName = i + 1 == listed.size() || listed[i + 1] == L'\\';
        if (endsName && (listed[i] == L'.' || listed[i] == L' ')) {
            return true;
        }
    }
    return false;
}

struct WalkRoot {
    std::string typed;
    // The full path of the folder the root names, without a closing separator: the listed part, which
    // begins with one, is appended to it.
    std::wstring full;
};

// Set before the walk's threads exist and only read by them.
WalkRoot knownWalkRoot;

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX / 3) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring FullPathOf(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return {};
    }
    full.resize(length);
    return full;
}

std::wstring FullPathOrAsGiven(const std::wstring& path) {
    std::wstring full = FullPathOf(path);
    return full.empty() ? path : full;
}

void SetWalkRoot(const std::string& typedRoot) {
    WalkRoot& root = knownWalkRoot;
    root.typed = typedRoot;
    // Read as the folder that "root\*.*" lists: for "Y:" that is the drive's root, not its current folder.
    root.full = FullPathOf(WideFromUtf8(typedRoot) + L"\\");
    while (!root.full.empty() && root.full.back() == L'\\') {
        root.full.pop_back();
    }
}

bool IsWalkRoot(const std::string& path) { return path == knownWalkRoot.typed; }

std::wstring SystemPath(const std::string& toolPath) {
    const WalkRoot& root = knownWalkRoot;
    const std::size_t rootLength = root.typed.size();
    if (rootLength == 0 || toolPath.size() <= rootLength || toolPath[rootLength] != '\\' ||
        !toolPath.starts_with(root.typed)) {
        return TypedSystemPath(toolPath);
    }
    const std::wstring listed = WideFromUtf8(std::string_view(toolPath).substr(rootLength));
    if (root.full.empty() ||
        (FitsClassicLimit(root.full.size() + listed.size()) && !HasNameTheSystemWouldTrim(listed))) {
        return WideFromUtf8(toolPath);
    }
    return LongForm(root.full) + listed;
}

std::wstring TypedSystemPath(const std::string& toolPath) {
    std::wstring wide = WideFromUtf8(toolPath);
    const std::wstring full = FullPathOf(wide);
    if (full.empty() || FitsClassicLimit(full.size())) {
        return wide;
    }
    return LongForm(full);
}

Shortage ShortageOfError(unsigned long error) {
    if (error == ERROR_TOO_MANY_OPEN_FILES) {
        return Shortage::Descriptors;
    }
    const bool noMemory =
        error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY || error == ERROR_NO_SYSTEM_RESOURCES;
    return noMemory ? Shortage::Memory : Shortage::None;
}
