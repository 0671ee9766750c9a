#include "records/index_file.h"

#include <algorithm>
#include <cassert>

#include "platform/file_access.h"
#include "platform/path_names.h"
#include "platform/process_signals.h"
#include "platform/text_output.h"
#include "records/messages.h"
#include "records/procedure_file.h"

namespace {

// The tool only ever reads procedure files; an index path naming one is refused rather than overwritten.
bool NamesProcedureFile(std::string_view indexPath) {
    return EqualIgnoringAsciiCase(LastNameOf(indexPath), ProcedureFileName);
}

RecordResult LoseRecord(IndexRun& run) {
    run.recordLost = true;
    return IndexUnwritable;
}

// Opens the index for this record: emptied for the first record of the run, appended to after that.
// The file is emptied only once it is known not to be a procedure file, whatever path led to it.
int OpenIndexForRecord(const std::string& indexPath, IndexRun& run, FileHandle& index, std::uint64_t& lengthBefore) {
    if (NamesProcedureFile(indexPath) ||
        OpenFileForOutputIn(run.folder, indexPath, ProcedureFileName, run.accepted, index, lengthBefore) != OutputOpened) {
        return 1;
    }
    // A device or a pipe has no length to cut, as an empty file has none.
    if (!run.indexStarted && lengthBefore > 0) {
        if (CutFileBack(index, 0) != 0) {
            CloseFile(index);
            return 1;
        }
        lengthBefore = 0;
    }
    run.indexStarted = true;
    return 0;
}

// Before a record is appended, the index must end where a whole record ended. A length at or below
// that mark leaves nothing to cut: a pipe, or a file another program has cut itself.
int EndAtWholeRecord(FileHandle index, IndexRun& run, std::uint64_t& lengthBefore) {
    if (!run.cutPending) {
        return 0;
    }
    assert(run.indexStarted);  // only a record written after the index was opened can be left cut
    if (lengthBefore > run.cutBackTo && CutFileBack(index, run.cutBackTo) != 0) {
        return 1;
    }
    run.cutPending = false;
    lengthBefore = std::min(lengthBefore, run.cutBackTo);
    return 0;
}

// The cut-back is noted as pending before it is tried: should it fail, or the path's lookup run out
// of memory, the next record tries it again first (or the run ends knowing it).
void CutBack(FileHandle index, std::uint64_t length, IndexRun& run) {
    run.cutPending = true;
    run.cutBackTo = length;
    run.cutPending = CutFileBack(index, length) != 0;
}

void CutBackByPath(const std::string& indexPath, std::uint64_t length, IndexRun& run) {
    run.cutPending = true;
    run.cutBackTo = length;
    run.cutPending = CutFileBackByPath(indexPath, length) != 0;
}

enum LineOutcome : int { LineWritten = 0, IndexNotOpened = 1, LineNotWritten = 2 };

// A record that cannot be written whole is cut off again, so the index never holds a partial line.
LineOutcome WriteWholeLine(const std::string& indexPath, const std::string& line, IndexRun& run) {
    FileHandle index;
    std::uint64_t lengthBefore = 0;
    if (OpenIndexForRecord(indexPath, run, index, lengthBefore) != 0) {
        return IndexNotOpened;
    }
    if (EndAtWholeRecord(index, run, lengthBefore) != 0) {
        CloseFile(index);
        return LineNotWritten;
    }
    bool written = WriteToFile(index, line.data(), line.size()) == 0;
    if (!written) {
        CutBack(index, lengthBefore, run);
    }
    if (CloseFile(index) != 0 && written) {
        written = false;
        CutBackByPath(indexPath, lengthBefore, run);
    }
    return written ? LineWritten : LineNotWritten;
}

// Begun and ended however the record's writing ends, a thrown allocation failure included, so that a
// stop held for the record still ends the run.
class WholeRecordBracket {
public:
    WholeRecordBracket() { BeginWholeRecord(); }
    ~WholeRecordBracket() { EndWholeRecord(); }
    WholeRecordBracket(const WholeRecordBracket&) = delete;
    WholeRecordBracket& operator=(const WholeRecordBracket&) = delete;
};

LineOutcome WriteWholeLineBracketed(const std::string& indexPath, const std::string& line, IndexRun& run) {
    const WholeRecordBracket bracket;
    return WriteWholeLine(indexPath, line, run);
}

}  // namespace

RecordResult AppendRecordLine(const std::string& indexPath, std::string line, IndexRun& run) {
    // The index is written in binary everywhere, so the CR LF line end is the tool's own.
    line += "\r\n";
    // The record's messages go out first, so that a run ended by what no program can catch leaves a log
    // that covers every record in the index. Outside the bracket: standard output may make the run wait
    // on another process, and a request to stop waits only for the index.
    WriteOutMessages();
    const LineOutcome outcome = WriteWholeLineBracketed(indexPath, line, run);
    if (outcome == IndexNotOpened) {
        ReportCannotOpenIndex(indexPath);
        return LoseRecord(run);
    }
    if (outcome == LineNotWritten) {
        ReportCannotWriteIndex(indexPath);
        return LoseRecord(run);
    }
    return NoFailure;
}

RecordResult LoseRecordsToShortage(Shortage what, IndexRun& run) {
    ReportShortage(what);
    return LoseRecord(run);
}
