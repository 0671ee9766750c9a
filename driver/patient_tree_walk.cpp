#include "driver/patient_tree_walk.h"

#include <vector>

#include "records/index_record.h"

namespace {

// One folder of the branch being walked, and where its path ends in the walk's path.
struct WalkLevel {
    FetchItem* folder = nullptr;
    std::size_t pathLength = 0;
    RecordResult result = NoFailure;
};

struct IndexSink {
    const std::string& indexPath;
    const std::string& root;
    IndexRun& run;
};

RecordResult WriteToIndex(void* context, const ProcedureReading& reading, const std::string& folderPath) {
    const IndexSink& sink = *static_cast<const IndexSink*>(context);
    return WriteProcedureRecord(reading, folderPath, sink.indexPath, sink.root, sink.run);
}

void LoseToShortage(void* context, Shortage what, const std::string& /*folderPath*/) {
    static_cast<void>(LoseRecordsToShortage(what, static_cast<const IndexSink*>(context)->run));
}

// A listing the tool's own shortage defeated, even once retried, loses whatever lay below it.
void LoseIfShort(const FetchItem& listing, const std::string& path, const RecordSink& sink) {
    const Shortage shortage = ShortageOf(listing);
    if (shortage != Shortage::None) {
        sink.lose(sink.context, shortage, path);
    }
}

}  // namespace

RecordResult WalkTree(WalkFileSystem& fileSystem, const LookAheadSettings& settings, const std::string& patientsPath,
                      const RecordSink& sink) {
    if (patientsPath.empty()) {
        return NoFailure;
    }
    LookAhead ahead(fileSystem, patientsPath, settings);
    FetchItem& patients = ahead.Root();
    ahead.Await(patients, patientsPath);
    LoseIfShort(patients, patientsPath, sink);
    if (!patients.entered) {
        ahead.Release(patients);
        return NoFailure;
    }
    std::string path = patientsPath;  // the folder whose entry is handled, then the child's
    std::vector<WalkLevel> levels{{&patients, path.size(), NoFailure}};
    RecordResult folderResult = NoFailure;
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        FetchItem* entry = ahead.NextChild(*level.folder);
        if (entry == nullptr) {
            folderResult = level.result;
            ahead.Release(*level.folder);
            levels.pop_back();
            continue;
        }
        path.resize(level.pathLength);
        if (entry->kind == FetchItem::Kind::Reading) {
            ahead.Await(*entry, path);
            // A failed procedure file does not stop its folder: the healthy subfolders are still walked.
            const RecordResult result = sink.write(sink.context, entry->reading, path);
            if (level.result == NoFailure) {
                level.result = result;
            }
            ahead.Release(*entry);
            continue;
        }
        path += '\\';
        path += entry->name;
        ahead.Await(*entry, path);
        LoseIfShort(*entry, path, sink);
        if (entry->entered) {
            levels.push_back({entry, path.size(), NoFailure});
        } else {
            ahead.Release(*entry);
        }
    }
    return folderResult;  // the patients folder's, the last level left
}

RecordResult WalkPatientTree(const std::string& patientsPath, const std::string& indexPath, WalkState& state) {
    IndexSink index{indexPath, patientsPath, state.index};
    return WalkTree(PlatformFileSystem(), state.lookAhead, patientsPath,
                    RecordSink{&index, WriteToIndex, LoseToShortage});
}
