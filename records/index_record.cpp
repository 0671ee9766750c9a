/*
 * Decides what one folder's reading becomes: a shortage loses the record, a hidden or system file
 * is skipped, an unopened file ends as ProcedureFileUnreadable, and an opened one has its unfound
 * keys reported and its line appended.
 */
#include "records/index_record.h"

#include "records/index_record_format.h"
#include "records/messages.h"

namespace {

void ReportMissingKeys(const ProcedureLookups& lookups, const std::string& folderPath) {
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        if (lookups.keys[key].result != KeyFound) {
            ReportKeyNotFound(ProcedureKeys[key], folderPath, lookups.keys[key].result);
        }
    }
}

}  // namespace

RecordResult WriteProcedureRecord(const ProcedureReading& reading, const std::string& folderPath,
                                  const std::string& indexPath, const std::string& root, IndexRun& run) {
    if (ShortageOf(reading.opened) != Shortage::None) {
        return LoseRecordsToShortage(ShortageOf(reading.opened), run);
    }
    if (reading.opened == FileHiddenOrSystem) {
        return NoFailure;  // not part of the tree, as if the folder's listing had not shown it
    }
    if (reading.opened != FileOpened) {
        ReportCannotOpenProcedureFile(folderPath);
        return ProcedureFileUnreadable;
    }
    // Reported first, so that AppendRecordLine flushes these messages to standard output before
    // the line reaches the index.
    ReportMissingKeys(reading.lookups, folderPath);
    return AppendRecordLine(indexPath, FormatIndexRecord(reading.lookups, folderPath, root), run);
}
