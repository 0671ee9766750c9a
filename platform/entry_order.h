// The order in which NTFS lists a folder's entries, for a platform whose own order differs.
#pragma once

#include <string_view>

#include "platform/folder_listing.h"

// True when a comes before b: the names compared byte by byte after upper-casing ASCII letters, the
// shorter first where one begins the other, and ties broken by the bytes as they are.
bool ComesBeforeInNtfsOrder(std::string_view a, std::string_view b);

void SortInNtfsOrder(FolderListing& listing);
