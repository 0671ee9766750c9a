#include "driver/walk_clock.h"

#include "platform/threads.h"

WalkMoment ReadWalkClock(bool withThreadTimes) {
    WalkMoment now{std::chrono::steady_clock::now(), {}, {}};
    if (!withThreadTimes) {
        return now;
    }
    if (ReadThreadCpuTime(now.cpu) != 0) {
        // A walk whose CPU time cannot be read counts as never blocked: only slow requests start the
        // threads then.
        now.cpu = now.wall.time_since_epoch();
        return now;
    }
    // Unknown, it stays zero: time spent waiting for a CPU then counts as blocked.
    static_cast<void>(ReadThreadReadyTime(now.readyForCpu));
    return now;
}
