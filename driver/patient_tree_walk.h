// The depth-first walk of the patient tree.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/folder_listing.h"
#include "records/index_record.h"

struct WalkState {
    IndexRun index;
    // The folders of the branch being walked, so that a link leading back up it is not followed.
    std::vector<FolderIdentity> branch;
    // One listing per depth, reused from folder to folder instead of allocated anew for each; a deque,
    // so that a deeper level growing it leaves the shallower listings in place.
    std::deque<FolderListing> listings;
};

// Walks folderPath and every folder below it in listing order, writing a record for each folder that
// holds a visible procedure file. Returns the failure of folderPath's own procedure file, if any; the
// failures of subfolders are reported by the records but do not reach the caller. A folder that
// cannot be listed counts as empty.
RecordResult WalkPatientTree(const std::string& folderPath, const std::string& indexPath, const std::string& root,
                             WalkState& state);
