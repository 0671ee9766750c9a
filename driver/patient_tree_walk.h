// The depth-first walk of the patient tree.
#pragma once

#include <string>

#include "driver/look_ahead.h"
#include "driver/walk_file_system.h"
#include "records/index_file.h"

// Where the walk hands each procedure folder's reading, in walk order: the real one reports and writes
// the record; tests collect what they are given. A folder the tool could not list for its own lack of
// descriptors or memory, even once its kept folders were closed, is handed to lose: its records are
// missing from the index, and the run must say so.
struct RecordSink {
    void* context = nullptr;
    RecordResult (*write)(void* context, const ProcedureReading& reading, const std::string& folderPath) = nullptr;
    void (*lose)(void* context, Shortage what, const std::string& folderPath) = nullptr;
};

// Walks patientsPath and every folder below it: each folder's entries in listing order, a subfolder
// walked where it comes up, and the reading of each visible procedure file handed to sink. Returns the
// failure of the patients folder's own procedure file, if any; the failures of subfolders are reported
// by the sink but do not reach the caller. A folder the tree makes unlistable counts as empty, and so
// does the empty path, which names no folder. A link that leads back up the branch is not followed. The walk
// keeps its levels on the heap, so no depth a file system can hold exhausts the stack. Whatever the
// look-ahead fetches in advance, the sink sees exactly what a serial walk gives, in the same order.
RecordResult WalkTree(WalkFileSystem& fileSystem, const LookAheadSettings& settings, const std::string& patientsPath,
                      const RecordSink& sink);

struct WalkState {
    IndexRun index;
    LookAheadSettings lookAhead;
};

// The walk over the machine's file system, writing every record to the index at indexPath. The patients
// path is cut off each folder path to form the record's folder field.
RecordResult WalkPatientTree(const std::string& patientsPath, const std::string& indexPath, WalkState& state);
