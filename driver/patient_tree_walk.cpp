#include "driver/patient_tree_walk.h"

#include <algorithm>

namespace {

bool IsOnBranch(const WalkState& state, const FolderIdentity& folder) {
    return std::find(state.branch.begin(), state.branch.end(), folder) != state.branch.end();
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

RecordResult WalkPatientTree(const std::string& folderPath, const std::string& indexPath, const std::string& root,
                             WalkState& state) {
    const std::size_t depth = state.branch.size();
    if (state.listings.size() == depth) {
        state.listings.emplace_back();
    }
    FolderListing& listing = state.listings[depth];
    if (ListFolder(folderPath, listing) != 0 || IsOnBranch(state, listing.identity)) {
        return NoFailure;
    }
    state.branch.push_back(listing.identity);
    RecordResult folderResult = NoFailure;
    for (const ListedEntry& entry : listing.entries) {
        const std::string_view name = EntryName(listing, entry);
        if (EntryIsFolder(entry)) {
            if (!IsDotEntry(name)) {
                std::string childPath = folderPath;
                childPath += '\\';
                childPath += name;
                WalkPatientTree(childPath, indexPath, root, state);
            }
        } else if (name == ProcedureFileName) {
            // A failed procedure file does not stop its folder: the healthy subfolders are still walked.
            const RecordResult result = WriteProcedureRecord(folderPath, indexPath, root, state.index);
            if (folderResult == NoFailure) {
                folderResult = result;
            }
        }
    }
    state.branch.pop_back();
    return folderResult;
}
