// One run of the tool, from its settings to its exit status.
#pragma once

#include "driver/run_settings.h"
#include "records/index_file.h"

// -h: the usage text was shown and nothing was walked.
inline constexpr int UsageShownExitStatus = 99;

// The exit status of a run that walked, or ran short of memory before it could: its outcome's number.
int ExitStatusOf(RecordResult runOutcome);

// The whole run: the usage text, or the rebuild of the index. Returns the exit status.
int RunRebuild(const RunSettings& settings);
