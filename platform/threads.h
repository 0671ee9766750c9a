// Starting the threads that help the walk. They run small, shallow tasks, so they get small stacks: a
// pool of them must fit in a modest address space. A thread that cannot be started (a limit on
// processes or address space, a container's pids limit) is a result code, never an exception.
#pragma once

#include <cstdint>

// What a helper thread runs: run(context). The task must outlive the thread.
struct ThreadTask {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
};

struct ThreadHandle {
    std::uintptr_t value = 0;
};

// Starts a thread running task and fills thread. Returns 0, or non-zero when no thread could be
// started. The contract of every platform:
// - the stack is small (at most a few hundred KiB, reserved rather than committed where the system
//   tells the two apart); nothing deep may run on it;
// - POSIX: the stop signals (SIGINT, SIGTERM, SIGHUP) are blocked in the new thread, so that they reach
//   the thread that writes the records and knows whether one is in progress; the calling thread's own
//   mask is as it was, whatever happens. Windows: console events arrive on a thread of their own.
int StartHelperThread(const ThreadTask& task, ThreadHandle& thread);

// Waits until a thread StartHelperThread started has ended, and frees what it held.
void JoinHelperThread(ThreadHandle thread);
