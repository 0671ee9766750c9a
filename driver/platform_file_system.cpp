#include "driver/walk_file_system.h"

#include <new>

#include "platform/file_access.h"

namespace {

class PlatformWalkFileSystem final : public WalkFileSystem {
public:
    ListResult ListFolder(const FolderToList& folder, FolderListing& listing, FolderHandle* keep) override {
        return ListFolderAt(folder.parent, folder.name, folder.path, folder.origin, listing, keep);
    }

    void ReadProcedureFile(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading) override {
        std::string procedurePath = folderPath;
        procedurePath += '\\';
        procedurePath += ProcedureFileName;
        FileHandle file;
        reading.opened = OpenVisibleFileAt(folder, ProcedureFileName, procedurePath, file);
        if (reading.opened != FileOpened) {
            return;
        }
        // The values of a large file can outgrow the memory the process may have; the file is closed
        // all the same.
        try {
            LookupOpenProcedureFile(file, reading.lookups);
        } catch (const std::bad_alloc&) {
            reading.opened = FileShortOfMemory;
        }
        CloseFile(file);
    }

    void CloseFolder(FolderHandle folder) override { ::CloseFolder(folder); }
};

}  // namespace

WalkFileSystem& PlatformFileSystem() {
    static PlatformWalkFileSystem fileSystem;
    return fileSystem;
}
