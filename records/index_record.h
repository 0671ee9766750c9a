// Turning one procedure folder into one line of the patient index file.
#pragma once

#include <string>

#include "records/index_file.h"
#include "records/procedure_reading.h"

// Reports what reading folderPath's procedure file found (the file not opened, every key not found) and
// writes its record as one line of the index file, which is opened, written and closed for this record
// alone. A procedure file with the hidden or the system attribute is passed over in silence. One the
// tool had no descriptor or memory to read is no fault of the tree: its record is lost to that shortage.
RecordResult WriteProcedureRecord(const ProcedureReading& reading, const std::string& folderPath,
                                  const std::string& indexPath, const std::string& root, IndexRun& run);
