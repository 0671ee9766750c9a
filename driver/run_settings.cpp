#include "driver/run_settings.h"


RunSettings ReadRunSettings(int argc, const char* const* argv) {
    RunSettings settings;
    if (argc > 1) {
        settings.patientsPath = argv[1];
        settings.usageRequested = settings.patientsPath == "-h";
    }
    if (argc > 2) {
        settings.indexPath = argv[2];
    }
    return settings;
}
