#include "platform/run_lock.h"

#include <windows.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>

#include "platform/win32/system_path.h"

namespace {

// Upper case, as the file system compares names.
std::wstring Folded(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    std::wstring upper(text.size(), L'\0');
    if (size == 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, upper.data(), size,
                                   nullptr, nullptr, 0) != size) {
        return text;
    }
    return upper;
}

// An object name may hold no backslash after its namespace and no more than MAX_PATH characters, so
// the path goes in as a hash. Two indexes that share a hash only wait for each other.
std::wstring MutexName(std::wstring_view space, const std::wstring& key) {
    // FNV-1a
    const std::uint64_t hash = std::accumulate(key.begin(), key.end(), 14695981039346656037ULL,
                                               [](std::uint64_t sum, wchar_t unit) {
                                                   return (sum ^ static_cast<std::uint64_t>(unit)) * 1099511628211ULL;
                                               });
    std::wstring name(space);
    name += L"rebuild_kzpatient_vxb-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    return name;
}

}  // namespace

int TakeRunLock(const std::string& indexPath, RunLock& lock) {
    // By the full path, so that "out.vxb" and "c:\kz\out.vxb" meet.
    const std::wstring key = Folded(FullPathOrAsGiven(WideFromUtf8(indexPath)));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(L"Global\\", key).c_str());
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        mutex = CreateMutexW(nullptr, FALSE, MutexName(L"Local\\", key).c_str());
    }
    if (mutex == nullptr) {
        return 1;
    }
    // An abandoned mutex is owned all the same: the run that held it has ended.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return 1;
    }
    lock.value = reinterpret_cast<std::intptr_t>(mutex);
    return 0;
}

void ReleaseRunLock(RunLock& lock) {
    if (lock.value != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(lock.value);  // NOLINT(performance-no-int-to-ptr)
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        lock.value = -1;
    }
}
