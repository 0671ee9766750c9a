#include "driver/walk_clock.h"

WalkMoment ReadWalkClock() { return WalkMoment{std::chrono::steady_clock::now(), {}}; }
