#include "records/index_record.h"

#include <cstdio>

#include "platform/file_access.h"

namespace {

int ReadProcedureFile(void* context, char* buffer, std::size_t capacity, std::size_t& got) {
    return ReadFromFile(*static_cast<FileHandle*>(context), buffer, capacity, got);
}

void ReportMissingKeys(const ProcedureLookups& lookups, const std::string& folderPath) {
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        const LookupResult result = lookups.keys[key].result;
        if (result != KeyFound) {
            std::printf("\n could not find %s in %s returned %d ", std::string(ProcedureKeys[key]).c_str(),
                        folderPath.c_str(), static_cast<int>(result));
        }
    }
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The tool only ever reads procedure files; an index path naming one is refused rather than overwritten.
bool NamesProcedureFile(std::string_view indexPath) {
    const std::size_t separator = indexPath.find_last_of("\\/");
    const std::string_view name = separator == std::string_view::npos ? indexPath : indexPath.substr(separator + 1);
    if (name.size() != ProcedureFileName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (AsciiLower(name[i]) != AsciiLower(ProcedureFileName[i])) {
            return false;
        }
    }
    return true;
}

RecordResult ReportUnopenableIndex(const std::string& indexPath) {
    std::printf("\n could not open %s for output ", indexPath.c_str());
    return IndexUnwritable;
}

// A record that cannot be written whole is cut off again, so the index never holds a partial line.
RecordResult AppendRecordLine(const std::string& indexPath, std::string line, IndexRun& run) {
    // The index is written in binary everywhere, so the CR LF line end is the tool's own.
    line += "\r\n";
    if (NamesProcedureFile(indexPath)) {
        return ReportUnopenableIndex(indexPath);
    }
    FileHandle index;
    std::uint64_t lengthBefore = 0;
    const OutputMode mode = run.indexStarted ? OutputMode::Append : OutputMode::FromEmpty;
    if (OpenFileForOutput(indexPath, mode, index, lengthBefore) != 0) {
        return ReportUnopenableIndex(indexPath);
    }
    run.indexStarted = true;
    bool written = WriteToFile(index, line.data(), line.size()) == 0;
    if (!written) {
        CutFileBack(index, lengthBefore);
    }
    if (CloseFile(index) != 0 && written) {
        written = false;
        CutFileBackByPath(indexPath, lengthBefore);
    }
    if (!written) {
        std::printf("\n could not write %s ", indexPath.c_str());
        return IndexUnwritable;
    }
    return NoFailure;
}

}  // namespace

std::string FormatIndexRecord(const ProcedureLookups& lookups, std::string_view folderPath, std::string_view root) {
    std::string record;
    record.reserve(lookups.valueBytes.size() + folderPath.size() + 64);  // room for the line end too
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        if (key > 0) {
            record += FieldSeparator;
        }
        record += lookups.keys[key].result == KeyFound ? LookedUpValue(lookups, key) : EmptyFieldMark;
    }
    record += FieldSeparator;
    record += '"';
    record += folderPath.substr(std::min(root.size(), folderPath.size()));
    record += '"';
    return record;
}

RecordResult WriteProcedureRecord(const std::string& folderPath, const std::string& indexPath, const std::string& root,
                                  IndexRun& run) {
    std::string procedurePath = folderPath;
    procedurePath += '\\';
    procedurePath += ProcedureFileName;
    FileHandle procedureFile;
    const OpenResult opened = OpenVisibleFileForReading(procedurePath, procedureFile);
    if (opened == FileHiddenOrSystem) {
        return NoFailure;  // not part of the tree, as if the folder's listing had not shown it
    }
    if (opened != FileOpened) {
        std::printf("\n can not open %s for input ", folderPath.c_str());
        return ProcedureFileUnreadable;
    }
    ProcedureLookups lookups;
    LookupProcedureKeys(ByteSource{&procedureFile, ReadProcedureFile}, lookups);
    CloseFile(procedureFile);
    ReportMissingKeys(lookups, folderPath);
    return AppendRecordLine(indexPath, FormatIndexRecord(lookups, folderPath, root), run);
}
