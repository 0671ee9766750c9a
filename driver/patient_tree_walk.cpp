#include "driver/patient_tree_walk.h"

#include <vector>

namespace {

// One folder of the branch being walked: where its path ends in the walk's path, and how far its
// listing has been handled.
struct WalkLevel {
    std::size_t pathLength = 0;
    std::size_t nextEntry = 0;
    RecordResult result = NoFailure;
};

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// Lists the folder named by path and makes it the deepest level; false when it cannot be listed or is
// already on the branch (a link leading back up).
bool EnterFolder(const std::string& path, PathOrigin origin, WalkState& state, std::vector<WalkLevel>& levels) {
    const std::size_t depth = levels.size();
    if (state.listings.size() == depth) {
        state.listings.emplace_back();
    }
    FolderListing& listing = state.listings[depth];
    if (ListFolder(path, origin, listing) != 0 || !state.branch.insert(listing.identity).second) {
        return false;
    }
    levels.push_back({path.size(), 0, NoFailure});
    return true;
}

void LeaveFolder(WalkState& state, std::vector<WalkLevel>& levels) {
    state.branch.erase(state.listings[levels.size() - 1].identity);
    levels.pop_back();
}

}  // namespace

RecordResult WalkPatientTree(const std::string& folderPath, const std::string& indexPath, const std::string& root,
                             WalkState& state) {
    std::vector<WalkLevel> levels;
    if (folderPath.empty() || !EnterFolder(folderPath, PathOrigin::Typed, state, levels)) {
        return NoFailure;
    }
    std::string path = folderPath;  // the path of the folder whose entry is handled, then of its child
    RecordResult folderResult = NoFailure;
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        const FolderListing& listing = state.listings[levels.size() - 1];
        if (level.nextEntry == listing.entries.size()) {
            folderResult = level.result;
            LeaveFolder(state, levels);
            continue;
        }
        const ListedEntry& entry = listing.entries[level.nextEntry++];
        const std::string_view name = EntryName(listing, entry);
        path.resize(level.pathLength);
        if (EntryIsFolder(entry)) {
            if (!IsDotEntry(name)) {
                path += '\\';
                path += name;
                EnterFolder(path, PathOrigin::Listed, state, levels);
            }
        } else if (name == ProcedureFileName) {
            // A failed procedure file does not stop its folder: the healthy subfolders are still walked.
            const RecordResult result = WriteProcedureRecord(path, indexPath, root, state.index);
            if (level.result == NoFailure) {
                level.result = result;
            }
        }
    }
    return folderResult;  // the patients folder's, the last level left
}
