// One run of the tool, from its settings to its exit status.
#pragma once

#include "driver/run_settings.h"

// Every status the tool ends with.
enum class ExitStatus : int {
    NoFailure = 0,                // the walk ran to its end and every record reached the index
    ProcedureFileUnreadable = 2,  // the patients folder's own procedure file could not be opened
    IndexUnwritable = 3,          // a record could not be opened, written or closed into the index
    UsageShown = 99,              // -h: the usage text was shown
};

// The whole run: the usage text, or the rebuild of the index.
ExitStatus RunRebuild(const RunSettings& settings);
