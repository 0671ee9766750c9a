/*
 * Adapts the walk's file-system interface to the machine's own calls: each override passes its
 * arguments unchanged to a platform function, and PlatformFileSystem hands out one shared
 * instance.
 */
#include "driver/walk_file_system.h"

namespace {

class PlatformWalkFileSystem final : public WalkFileSystem {
public:
    ListResult ListFolder(const FolderToList& folder, FolderListing& listing, FolderHandle* keep) override {
        return ListFolderAt(folder.parent, folder.name, folder.path, folder.origin, listing, keep);
    }

    void ReadProcedureFile(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading) override {
        ReadProcedureFileIn(folder, folderPath, reading);
    }

    void CloseFolder(FolderHandle folder) override { ::CloseFolder(folder); }
};

}  // namespace

WalkFileSystem& PlatformFileSystem() {
    // A function-local static, built on the first call, so every caller gets the same object.
    static PlatformWalkFileSystem fileSystem;
    return fileSystem;
}
