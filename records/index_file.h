// The patient index file: one record at a time, each opened, written and closed on its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_access.h"
#include "platform/folder_listing.h"

// What became of a record, and of a run: a run that walks ends with its number as the exit status.
enum RecordResult : int {
    NoFailure = 0,                // for a run: the walk ran to its end and every record reached the index
    ProcedureFileUnreadable = 2,  // for a run: the patients folder's own procedure file could not be opened
    IndexUnwritable = 3,          // a record could not be opened, written or closed into the index
};

// What one run has done to the index file so far.
struct IndexRun {
    // Set by the first open of the index that succeeds: the run empties the index then, and only
    // appends afterwards. A run that writes no record leaves an earlier index as it was.
    bool indexStarted = false;
    // Set when a record could not be opened, written or closed into the index: the run must not end as
    // a success, wherever that folder lies.
    bool recordLost = false;
    // Set when a record could not be written whole and cutting it back failed too: the index may end
    // in part of a line. No record is appended until a cut-back to cutBackTo, the length where the last
    // whole record ended, succeeds.
    bool cutPending = false;
    std::uint64_t cutBackTo = 0;
    // The index's folder, when held open for the run: the index is opened relative to it.
    FolderHandle folder;
    // The file the run's opens of the index found not to be a procedure file.
    AcceptedOutput accepted;
};

// Writes line and its CR LF line end to the index, emptied first for the run's first record. The index
// is never a procedure file, whatever path leads to it. A line that cannot be written whole is cut off
// again, so the index never holds a partial line, and a request to stop waits until it is whole or cut
// back. Where that cut-back fails, it is tried again at each later record, and no record is appended
// until it succeeds: a line is never glued to part of another. The messages written so far reach
// standard output before the line reaches the index. Failures are reported and give IndexUnwritable.
RecordResult AppendRecordLine(const std::string& indexPath, std::string line, IndexRun& run);

// Records lost to the tool's own shortage (not a fault of the tree): the run must end as a failure, and
// standard error says why in one line per kind of shortage. Returns IndexUnwritable.
RecordResult LoseRecordsToShortage(Shortage what, IndexRun& run);
