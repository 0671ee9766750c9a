// What the walk asks of the file system: listing a folder, reading a procedure file, keeping a folder
// open for what lies in it. The real one is the platform layer; tests drive the walk with a tree in
// memory. Every function may be called from several threads at once, each on its own folder or file.
#pragma once

#include <string>
#include <string_view>

#include "platform/folder_listing.h"
#include "records/procedure_reading.h"

// A folder to list: the patients folder by its typed path (parent -1, name empty), any other as the
// entry name of its parent folder, which is open when a handle to it is at hand.
struct FolderToList {
    const std::string& path;
    PathOrigin origin;
    FolderHandle parent;
    std::string_view name;
};

class WalkFileSystem {
public:
    WalkFileSystem() = default;
    WalkFileSystem(const WalkFileSystem&) = delete;
    WalkFileSystem& operator=(const WalkFileSystem&) = delete;
    virtual ~WalkFileSystem() = default;

    // With keep, the folder may stay open and *keep receives it (-1 where it is not kept); it is then
    // closed with CloseFolder. A failure for the tool's own lack of descriptors or memory is that
    // shortage, never FolderUnlistable; std::bad_alloc may also be thrown for it.
    virtual ListResult ListFolder(const FolderToList& folder, FolderListing& listing, FolderHandle* keep) = 0;
    // Reads the procedure file of the folder at folderPath, which is open when folder is not -1. As for
    // a listing, the tool's own shortage shows in reading.opened, or as std::bad_alloc.
    virtual void ReadProcedureFile(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading) = 0;
    virtual void CloseFolder(FolderHandle folder) = 0;
};

// The file system of the machine, through the platform layer.
WalkFileSystem& PlatformFileSystem();
