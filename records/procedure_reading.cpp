#include "records/procedure_reading.h"

#include <new>

#include "records/procedure_lookup.h"

namespace {

int ReadOpenFile(void* context, char* buffer, std::size_t capacity, std::size_t& got) {
    return ReadFromFile(*static_cast<FileHandle*>(context), buffer, capacity, got);
}

void LookupOpenProcedureFile(FileHandle file, ProcedureLookups& lookups) {
    LookupProcedureKeys(ByteSource{&file, ReadOpenFile}, lookups);
}

}  // namespace

void ReadProcedureFileIn(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading) {
    std::string procedurePath = folderPath;
    procedurePath += '\\';
    procedurePath += ProcedureFileName;
    FileHandle file;
    reading.opened = OpenVisibleFileAt(folder, ProcedureFileName, procedurePath, file);
    if (reading.opened != FileOpened) {
        return;
    }
    // The values of a large file can outgrow the memory the process may have; the file is closed all
    // the same.
    try {
        LookupOpenProcedureFile(file, reading.lookups);
    } catch (const std::bad_alloc&) {
        reading.opened = FileShortOfMemory;
    }
    CloseFile(file);
}
