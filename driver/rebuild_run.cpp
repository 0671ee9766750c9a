#include "driver/rebuild_run.h"

#include <new>

#include "driver/patient_tree_walk.h"
#include "platform/folder_listing.h"
#include "platform/run_lock.h"
#include "platform/text_output.h"

namespace {

// A scheduled job must see that the index lacks a record, whichever folder it came from; the patients
// folder's own failure says more and stands.
RecordResult OutcomeOfWalk(RecordResult patientsFolderResult, const IndexRun& index) {
    if (patientsFolderResult == ProcedureFileUnreadable) {
        return ProcedureFileUnreadable;
    }
    return patientsFolderResult == IndexUnwritable || index.recordLost ? IndexUnwritable : NoFailure;
}

// Memory that runs out anywhere in the walk ends it cleanly: the record being written is whole or cut
// back by then (the index writer's cut-back takes no memory), and the run ends as one that lost
// records, with the shortage named on standard error. Nothing in the handler allocates.
RecordResult WalkUnlessOutOfMemory(const RunSettings& settings, WalkState& state) {
    try {
        return WalkPatientTree(settings.patientsPath, settings.indexPath, state);
    } catch (const std::bad_alloc&) {
        return LoseRecordsToShortage(Shortage::Memory, state.index);
    }
}

}  // namespace

int ExitStatusOf(RecordResult runOutcome) { return static_cast<int>(runOutcome); }

int RunRebuild(const RunSettings& settings) {
    if (settings.usageRequested) {
        WriteMessage(UsageText);
        return UsageShownExitStatus;
    }
    // Before any thread of the walk exists, which then only reads it.
    SetWalkRoot(settings.patientsPath);
    // A run that overlaps another over the same index waits for it, so their records never interleave.
    // Where no lock can be had (no such folder, for one) the run goes on without it.
    RunLock lock;
    static_cast<void>(TakeRunLock(settings.indexPath, lock));
    WalkState state;
    state.index.folder = LockedFolder(lock);
    state.lookAhead = LookAheadWithin(OpenFilesAvailable());
    ApplyTestThreadsSwitch(state.lookAhead);
    const RecordResult patientsFolderResult = WalkUnlessOutOfMemory(settings, state);
    ReleaseRunLock(lock);
    return ExitStatusOf(OutcomeOfWalk(patientsFolderResult, state.index));
}
