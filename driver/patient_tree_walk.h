// The depth-first walk of the patient tree.
#pragma once

#include <deque>
#include <string>
#include <unordered_set>

#include "platform/folder_listing.h"
#include "records/index_record.h"

struct FolderIdentityHash {
    std::size_t operator()(const FolderIdentity& folder) const noexcept {
        return std::hash<std::uint64_t>{}(folder.index * 31U + folder.volume);
    }
};

struct WalkState {
    IndexRun index;
    // The folders of the branch being walked, so that a link leading back up it is not followed.
    std::unordered_set<FolderIdentity, FolderIdentityHash> branch;
    // One listing per depth, reused from folder to folder instead of allocated anew for each; a deque,
    // so that a deeper level growing it leaves the shallower listings in place.
    std::deque<FolderListing> listings;
};

// Walks folderPath and every folder below it in listing order, writing a record for each folder that
// holds a visible procedure file. Returns the failure of folderPath's own procedure file, if any; the
// failures of subfolders are reported by the records but do not reach the caller. A folder that
// cannot be listed counts as empty, and so does the empty path, which names no folder. folderPath is
// taken as typed (its letter case may be resolved); every path below it as listed. The walk keeps its
// levels on the heap, so no depth a file system can hold exhausts the stack.
RecordResult WalkPatientTree(const std::string& folderPath, const std::string& indexPath, const std::string& root,
                             WalkState& state);
