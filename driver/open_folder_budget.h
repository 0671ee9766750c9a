// Folders kept open while what their listing named is fetched, so that it is opened relative to them
// instead of by walking its whole path again: on a file server that saves a round trip per level.
// Each takes a descriptor, so only so many are kept at once.
#pragma once

#include <cstddef>

#include "driver/fetch_item.h"
#include "driver/walk_file_system.h"

class OpenFolderBudget {
public:
    OpenFolderBudget(WalkFileSystem& fileSystem, std::size_t most) : fileSystem_(fileSystem), most_(most) {}
    OpenFolderBudget(const OpenFolderBudget&) = delete;
    OpenFolderBudget& operator=(const OpenFolderBudget&) = delete;

    // A listing about to be fetched keeps its folder open if the budget has room.
    void Consider(FetchItem& listing);
    // Closes the folder if it was kept, and frees its place.
    void Close(FetchItem& folder);
    // No folder is kept from now on (the descriptors ran short): the open ones are for the caller to close.
    void StopKeeping() { keeping_ = false; }

private:
    WalkFileSystem& fileSystem_;
    const std::size_t most_;
    std::size_t open_ = 0;
    bool keeping_ = true;
};
