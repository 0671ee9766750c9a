#include "driver/run_settings.h"

#include <cstdio>

#include "driver/patient_tree_walk.h"
#include "platform/run_lock.h"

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

int RunRebuild(const RunSettings& settings) {
    if (settings.usageRequested) {
        // Nothing is left to do when standard output is gone; the status still tells the caller.
        static_cast<void>(std::fwrite(UsageText.data(), 1, UsageText.size(), stdout));
        return UsageShown;
    }
    // A run that overlaps another over the same index waits for it, so their records never interleave.
    // Where no lock can be had (no such folder, for one) the run goes on without it.
    RunLock lock;
    static_cast<void>(TakeRunLock(settings.indexPath, lock));
    WalkState state;
    state.index.folder = LockedFolder(lock);
    state.lookAhead = LookAheadWithin(OpenFilesAvailable());
    const RecordResult patientsFolderResult =
        WalkPatientTree(settings.patientsPath, settings.indexPath, settings.patientsPath, state);
    ReleaseRunLock(lock);
    // A scheduled job must see that the index lacks a record, whichever folder it came from; the
    // patients folder's own failure says more and stands.
    if (patientsFolderResult == NoFailure && state.index.recordLost) {
        return IndexUnwritable;
    }
    return patientsFolderResult;
}
