// Reading one folder's procedure file through the platform layer.
#pragma once

#include <string>

#include "platform/file_access.h"
#include "platform/folder_listing.h"
#include "records/procedure_file.h"

// What reading one folder's procedure file gave: whether it opened, and its thirteen lookups.
struct ProcedureReading {
    OpenResult opened = FileUnopenable;
    ProcedureLookups lookups;
};

// Opens the procedure file of the folder at folderPath (by its name in folder, when folder is not -1)
// and looks every key up, reading the file once; the lookups are set only where it opened. A file with
// the hidden or the system attribute is left unread, as FileHiddenOrSystem. The tool's own lack of
// descriptors or memory shows in reading.opened, never as FileUnopenable (a file whose values outgrow
// the memory left is closed and given FileShortOfMemory); std::bad_alloc may also be thrown for its
// path. Several threads may call it at once, each with its own reading.
void ReadProcedureFileIn(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading);
