// The clock the look-ahead reads for its governor.
#pragma once

#include "driver/fetch_governor.h"

// Now, on the wall clock and, with withThreadTimes, the calling thread's (the walk's) own times: on a
// CPU, and ready for one. Those cost system calls; read them only when the governor needs them.
WalkMoment ReadWalkClock(bool withThreadTimes);
