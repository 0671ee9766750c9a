#include "driver/walk_clock.h"

#include "platform/threads.h"

WalkMoment ReadWalkClock(bool withThreadTimes) {
    WalkMoment now{std::chrono::steady_clock::now(), {}, {}};
    if (!withThreadTimes) {
        return now;
    }
    // Without the time it stood ready, a walk that a busy machine keeps from the CPUs would pass for a
    // blocked one; and Windows, which does not tell it, counts CPU time in clock ticks of about 16 ms,
    // longer than a warm stretch. There the walk counts as never blocked: only slow requests start the
    // threads.
    if (ReadThreadCpuTime(now.cpu) != 0 || ReadThreadReadyTime(now.readyForCpu) != 0) {
        now.cpu = now.wall.time_since_epoch();
        now.readyForCpu = {};
    }
    return now;
}
