// The clock the look-ahead reads for its governor.
#pragma once

#include "driver/fetch_governor.h"

// Now, on the wall clock; the walk thread's CPU time is not read yet and stays zero.
WalkMoment ReadWalkClock();
