// Loaded into the tool with LD_PRELOAD by the end-to-end cases: memory that runs out at a chosen
// allocation. KZ_FAIL_ALLOCATION=N makes the N-th call of operator new in the process (counting from
// 1) throw std::bad_alloc; with KZ_FAIL_ALLOCATIONS_AFTER=1 every later call fails too, as when the
// address space is exhausted. The nothrow forms return a null pointer instead. Every other call goes
// on to the operator new the tool would have used.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

struct Plan {
    long failAt = 0;  // 0: never
    bool onward = false;
};

const Plan& ThePlan() {
    static const Plan plan = [] {
        Plan read;
        if (const char* at = std::getenv("KZ_FAIL_ALLOCATION")) {
            read.failAt = std::strtol(at, nullptr, 10);
        }
        const char* after = std::getenv("KZ_FAIL_ALLOCATIONS_AFTER");
        read.onward = after != nullptr && after[0] == '1';
        return read;
    }();
    return plan;
}

std::atomic<long> calls{0};

bool ThisCallFails() {
    const Plan& plan = ThePlan();
    const long call = ++calls;
    return plan.failAt > 0 && (call == plan.failAt || (plan.onward && call > plan.failAt));
}

using Allocate = void* (*)(std::size_t);
using AllocateNoThrow = void* (*)(std::size_t, const std::nothrow_t&);

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Only the allocation is replaced: what it returns comes from the next operator new, so the tool's own
// operator delete frees it.
// NOLINTBEGIN(cert-dcl54-cpp,misc-new-delete-overloads)
void* operator new(std::size_t size) {
    if (ThisCallFails()) {
        throw std::bad_alloc();
    }
    static const Allocate next = Next<Allocate>("_Znwm");
    return next(size);
}

void* operator new[](std::size_t size) {
    if (ThisCallFails()) {
        throw std::bad_alloc();
    }
    static const Allocate next = Next<Allocate>("_Znam");
    return next(size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    if (ThisCallFails()) {
        return nullptr;
    }
    static const AllocateNoThrow next = Next<AllocateNoThrow>("_ZnwmRKSt9nothrow_t");
    return next(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    if (ThisCallFails()) {
        return nullptr;
    }
    static const AllocateNoThrow next = Next<AllocateNoThrow>("_ZnamRKSt9nothrow_t");
    return next(size, tag);
}
// NOLINTEND(cert-dcl54-cpp,misc-new-delete-overloads)
