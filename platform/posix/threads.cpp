#include "platform/threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KZ_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KZ_SANITIZED_BUILD 1
#endif

// The deepest the helpers go is a folder listing with its 32 KiB entry buffer on the stack, or a
// procedure file's lookups. Sanitizers make every frame several times larger.
#ifdef KZ_SANITIZED_BUILD
constexpr std::size_t HelperStackSize = std::size_t{1} << 20U;
#else
constexpr std::size_t HelperStackSize = std::size_t{128} << 10U;
#endif

// A new thread inherits the mask of the one that starts it: the stop signals are blocked while it is
// started, and the starter's own mask comes back when this goes out of scope, however that happens.
class StopSignalsBlockedInScope {
public:
    StopSignalsBlockedInScope() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stops, &before_);
    }
    StopSignalsBlockedInScope(const StopSignalsBlockedInScope&) = delete;
    StopSignalsBlockedInScope& operator=(const StopSignalsBlockedInScope&) = delete;
    ~StopSignalsBlockedInScope() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_{};
};

class ThreadAttributes {
public:
    ThreadAttributes() : ready_(pthread_attr_init(&attributes_) == 0) {}
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() {
        if (ready_) {
            pthread_attr_destroy(&attributes_);
        }
    }
    // The system's default stack where the small one is refused: a thread with a large stack still
    // beats none.
    const pthread_attr_t* WithSmallStack() {
        if (!ready_) {
            return nullptr;
        }
        static_cast<void>(pthread_attr_setstacksize(&attributes_, HelperStackSize));
        return &attributes_;
    }

private:
    pthread_attr_t attributes_{};
    bool ready_;
};

// glibc gives threads malloc arenas of their own, each reserving 64 MiB of address space: a pool of
// helpers would need a gigabyte of it. They allocate little, so they share the one arena.
void ShareOneMallocArena() {
#ifdef __GLIBC__
    static const int shared = mallopt(M_ARENA_MAX, 1);
    static_cast<void>(shared);
#endif
}

void* RunTask(void* task) {
    const ThreadTask& toRun = *static_cast<const ThreadTask*>(task);
    toRun.run(toRun.context);
    return nullptr;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

}  // namespace

int StartHelperThread(const ThreadTask& task, ThreadHandle& thread) {
    ShareOneMallocArena();
    ThreadAttributes attributes;
    pthread_t started{};
    const StopSignalsBlockedInScope blocked;
    // The task is only read by the thread, through a pointer that must stay valid: the caller keeps it.
    if (pthread_create(&started, attributes.WithSmallStack(), RunTask, const_cast<ThreadTask*>(&task)) != 0) {
        return 1;
    }
    thread.value = 0;
    std::memcpy(&thread.value, &started, sizeof started);
    return 0;
}

void JoinHelperThread(ThreadHandle thread) {
    pthread_t started{};
    std::memcpy(&started, &thread.value, sizeof started);
    pthread_join(started, nullptr);
}

int ReadThreadCpuTime(std::chrono::nanoseconds& cpu) {
    timespec used{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0) {
        return 1;
    }
    cpu = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    return 0;
}

// Linux keeps it per thread as the second figure of /proc/thread-self/schedstat, in nanoseconds.
int ReadThreadReadyTime(std::chrono::nanoseconds& ready) {
    const int file = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 1;
    }
    std::array<char, 128> text{};  // three decimal figures of at most 20 digits each
    const ssize_t length = read(file, text.data(), text.size());
    close(file);
    if (length <= 0) {
        return 1;
    }
    const char* const begin = text.data();
    const char* const end = begin + length;
    const char* const secondFigure = std::find(begin, end, ' ');
    unsigned long long nanoseconds = 0;
    if (secondFigure == end || std::from_chars(secondFigure + 1, end, nanoseconds).ec != std::errc{}) {
        return 1;
    }
    ready = std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanoseconds));
    return 0;
}
