#include "driver/open_folder_budget.h"

#include <cassert>

void OpenFolderBudget::Consider(FetchItem& listing) {
    assert(listing.kind == FetchItem::Kind::Listing && !listing.keepsHandle);
    if (keeping_ && open_ < most_) {
        listing.keepsHandle = true;
        ++open_;
    }
}

// The place is held from the claim on, so no more folders than allowed are ever open, even while a
// kept listing is still being fetched.
void OpenFolderBudget::Close(FetchItem& folder) {
    if (!folder.keepsHandle) {
        return;
    }
    if (folder.handle.value >= 0) {
        fileSystem_.CloseFolder(folder.handle);
        folder.handle = {};
    }
    folder.keepsHandle = false;
    --open_;
}
