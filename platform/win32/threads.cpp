#include "platform/threads.h"

#include <windows.h>

namespace {

// The deepest the helpers go is a folder listing or a procedure file's lookups. Only reserved: the
// pages are committed as the stack grows.
constexpr SIZE_T HelperStackSize = SIZE_T{128} << 10U;

DWORD WINAPI RunTask(LPVOID task) {
    const ThreadTask& toRun = *static_cast<const ThreadTask*>(task);
    toRun.run(toRun.context);
    return 0;
}

}  // namespace

int StartHelperThread(const ThreadTask& task, ThreadHandle& thread) {
    // The task is only read by the thread, through a pointer that must stay valid: the caller keeps it.
    HANDLE started = CreateThread(nullptr, HelperStackSize, RunTask, const_cast<ThreadTask*>(&task),
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == nullptr) {
        return 1;
    }
    thread.value = reinterpret_cast<std::uintptr_t>(started);
    return 0;
}

void JoinHelperThread(ThreadHandle thread) {
    HANDLE started = reinterpret_cast<HANDLE>(thread.value);  // NOLINT(performance-no-int-to-ptr)
    WaitForSingleObject(started, INFINITE);
    CloseHandle(started);
}

int ReadThreadCpuTime(std::chrono::nanoseconds& cpu) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) == 0) {
        return 1;
    }
    // FILETIME counts 100-nanosecond ticks.
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) | time.dwLowDateTime;
    };
    cpu = std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100U);
    return 0;
}

int ReadThreadReadyTime(std::chrono::nanoseconds& /*ready*/) { return 1; }
