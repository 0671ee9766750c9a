/*
 * Turns the command line into the run's two paths, and lets a test environment variable make the
 * look-ahead's threads start at once.
 */
#include "driver/run_settings.h"

#include <cstdlib>
#include <limits>
#include <string_view>

#include "driver/look_ahead.h"

RunSettings ReadRunSettings(int argc, const char* const* argv) {
    RunSettings settings;
    if (argc > 1) {
        settings.patientsPath = argv[1];
        // Only -h as the first argument asks for usage; any other first argument is the patients
        // path.
        settings.usageRequested = settings.patientsPath == "-h";
    }
    if (argc > 2) {
        settings.indexPath = argv[2];
    }
    return settings;
}

void ApplyTestThreadsSwitch(LookAheadSettings& settings) {
    const char* value = std::getenv("KZ_TEST_THREADS_AT_ONCE");
    if (value == nullptr || std::string_view(value) != "1") {
        return;
    }
    // With the slow threshold at zero and one slow request enough, the threads start at the first
    // request.
    settings.governor.slowRequest = std::chrono::microseconds::zero();
    settings.governor.slowRequestsToStart = 1;
    settings.governor.stretch = std::numeric_limits<std::size_t>::max();  // never a stretch whose pace could pause them
}
