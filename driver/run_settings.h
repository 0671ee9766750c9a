// The two paths of a run, settled from the built-in defaults and the command line.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view DefaultPatientsPath = "c:\\kz\\Patients";
inline constexpr std::string_view DefaultIndexPath = "c:\\kz\\patients\\KZPatients.vxb";
inline constexpr std::string_view UsageText =
    "\n rebuild_kzpatient_vxb [patients_path] [vxb_path_and_file_name] \n"
    " default to rebuild_kzpatient_vxb c:\\kz\\Patients c:\\kz\\patients\\KZPatient.vxb \n";

struct RunSettings {
    std::string patientsPath{DefaultPatientsPath};
    std::string indexPath{DefaultIndexPath};
    bool usageRequested = false;
};

// argv[0] is the program; further arguments beyond the two paths are ignored.
RunSettings ReadRunSettings(int argc, const char* const* argv);

struct LookAheadSettings;

// For tests only: with KZ_TEST_THREADS_AT_ONCE=1 in the environment the look-ahead's threads start at
// the first request and never pause, so that the threaded walk runs over a small local tree too,
// where requests are too quick to start it. Without the variable the settings are left as they are.
void ApplyTestThreadsSwitch(LookAheadSettings& settings);
