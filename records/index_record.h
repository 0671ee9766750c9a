// Turning one procedure folder into one line of the patient index file.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_access.h"
#include "platform/folder_listing.h"
#include "records/procedure_lookup.h"

enum RecordResult : int {
    NoFailure = 0,
    ProcedureFileUnreadable = 2,
    IndexUnwritable = 3,
};

inline constexpr std::string_view ProcedureFileName = "ActiveProcedure.vxp";
inline constexpr char FieldSeparator = '^';
inline constexpr std::string_view EmptyFieldMark = "\"\"";

// What one run has done to the index file so far.
struct IndexRun {
    // Set by the first open of the index that succeeds: the run empties the index then, and only
    // appends afterwards. A run that writes nothing leaves an earlier index as it was.
    bool indexStarted = false;
    // Set when a record could not be opened, written or closed into the index: the run must not end as
    // a success, wherever that folder lies.
    bool recordLost = false;
    // The index's folder, when held open for the run: the index is opened relative to it.
    FolderHandle folder;
};

// The fourteen fields joined by "^": the thirteen values (or "" for a key not found) and the folder
// path after the root, in double quotes. No line end.
std::string FormatIndexRecord(const ProcedureLookups& lookups, std::string_view folderPath, std::string_view root);

// What reading one folder's procedure file gave: whether it opened, and its thirteen lookups.
struct ProcedureReading {
    OpenResult opened = FileUnopenable;
    ProcedureLookups lookups;
};

// Looks every key up in an open procedure file, reading it once.
void LookupOpenProcedureFile(FileHandle file, ProcedureLookups& lookups);

// Reports what reading folderPath's procedure file found (the file not opened, every key not found) and
// writes its record as one line of the index file, which is opened, written and closed for this record
// alone. A procedure file with the hidden or the system attribute is passed over in silence.
RecordResult WriteProcedureRecord(const ProcedureReading& reading, const std::string& folderPath,
                                  const std::string& indexPath, const std::string& root, IndexRun& run);
