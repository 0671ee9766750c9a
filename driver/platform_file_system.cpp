#include "driver/walk_file_system.h"

#include "platform/file_access.h"

namespace {

class PlatformWalkFileSystem final : public WalkFileSystem {
public:
    int ListFolder(const FolderToList& folder, FolderListing& listing, FolderHandle* keep) override {
        return ListFolderAt(folder.parent, folder.name, folder.path, folder.origin, listing, keep);
    }

    void ReadProcedureFile(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading) override {
        std::string procedurePath = folderPath;
        procedurePath += '\\';
        procedurePath += ProcedureFileName;
        FileHandle file;
        reading.opened = OpenVisibleFileAt(folder, ProcedureFileName, procedurePath, file);
        if (reading.opened == FileOpened) {
            LookupOpenProcedureFile(file, reading.lookups);
            CloseFile(file);
        }
    }

    void CloseFolder(FolderHandle folder) override { ::CloseFolder(folder); }
};

}  // namespace

WalkFileSystem& PlatformFileSystem() {
    static PlatformWalkFileSystem fileSystem;
    return fileSystem;
}
