// Starting the threads that help the walk. They run small, shallow tasks, so they get small stacks: a
// pool of them must fit in a modest address space. A thread that cannot be started (a limit on
// processes or address space, a container's pids limit) is a result code, never an exception.
#pragma once

#include <chrono>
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

// The CPU time the calling thread has used since it started, in user and kernel mode together. Returns
// 0 and fills cpu, or non-zero (cpu untouched) when the system cannot tell.
int ReadThreadCpuTime(std::chrono::nanoseconds& cpu);

// The time the calling thread has spent ready to run but waiting for a CPU another thread held: on a
// busy machine a thread is off the CPU without waiting for anything of its own. Returns 0 and fills
// ready, or non-zero (ready untouched) where the system does not keep it (Windows, a kernel without
// scheduler statistics).
int ReadThreadReadyTime(std::chrono::nanoseconds& ready);
