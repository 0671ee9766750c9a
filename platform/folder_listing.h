// Listing one folder with each entry's name and attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"

// Names a folder on its volume, so that the walk can recognise a folder it reaches again through a link.
struct FolderIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The one attribute a listing carries; hidden and system are asked when a file is opened.
inline constexpr std::uint32_t AttributeDirectory = 0x10;

struct ListedEntry {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t attributes = 0;
};

// Every level of the walk keeps its folder's listing while it descends, so the names share one buffer
// instead of one allocation each: a folder of 50,000 patients stays small.
struct FolderListing {
    FolderIdentity identity;
    std::string names;
    std::vector<ListedEntry> entries;
};

// Where a path comes from. A typed path (the command line's) may differ in letter case from the names on
// disk, as on Windows, and is matched ignoring it; a path the walk formed from listed names is opened
// exactly as listed, so that an entry that vanished is never replaced by a look-alike beside it.
enum class PathOrigin { Typed, Listed };

// What listing a folder gave. A folder the tree makes unlistable (gone, not a folder, no permission) is
// FolderUnlistable; a listing that fails for the process's own lack of descriptors or memory gives that
// shortage instead, since the folder is not at fault, and its listing holds nothing.
enum ListResult : int {
    FolderListed = 0,
    FolderUnlistable = 1,
    FolderShortOfDescriptors = 2,
    FolderShortOfMemory = 3,
};

inline Shortage ShortageOf(ListResult listed) {
    return listed == FolderShortOfDescriptors ? Shortage::Descriptors
                                              : (listed == FolderShortOfMemory ? Shortage::Memory : Shortage::None);
}

// The other way: the failure a listing ends with when the process ran short, FolderUnlistable when not.
inline ListResult ListFailureOf(Shortage shortage) {
    if (shortage == Shortage::None) {
        return FolderUnlistable;
    }
    return shortage == Shortage::Descriptors ? FolderShortOfDescriptors : FolderShortOfMemory;
}

// An open folder, kept so that what lies in it is opened without walking its path again: on a file
// server every component of a path is a round trip. -1 when none is at hand.
struct FolderHandle {
    std::intptr_t value = -1;
};

// Names the patients folder as typed, the one folder a run lists by a typed path: every path the walk
// forms below it appends listed names to it. Called once per run, at its start, before any thread of
// the walk exists and before any folder is listed; the threads then only read what it set.
void SetWalkRoot(const std::string& typedRoot);

// Reads all entries of a folder (including "." and "..") and closes it before returning, unless keep
// asks for it to stay open. The folder is the entry name of the open folder parent; folderPath names
// the same folder (with its origin), for a parent of -1 or a platform that opens by path only. A
// folder listed by a typed path is the walk's root, named by SetWalkRoot beforehand. When keep is
// given, the folder stays open on success and *keep receives it (or -1 where it cannot be kept), to be
// closed with CloseFolder. The contract of every platform:
// - entries come in the order NTFS lists them (names compared after upper-casing ASCII letters, ties by
//   the bytes), whatever order the system gives;
// - an entry that leads to a folder, a link or junction included, carries AttributeDirectory;
// - names that no Windows folder can hold and that would break the tool's paths or the index's lines
//   (holding "\", CR or LF) are passed over;
// - the listing's identity is that of the folder whose entries it holds, read from the same open, so
//   that a folder reached again through a link is known whichever path led to it.
ListResult ListFolderAt(FolderHandle parent, std::string_view name, const std::string& folderPath, PathOrigin origin,
                        FolderListing& listing, FolderHandle* keep);

void CloseFolder(FolderHandle folder);

// How many files and folders this process may hold open at once, so that folders are kept open and
// threads started only within it: an open that fails for want of room would lose a folder.
std::size_t OpenFilesAvailable();

// For the platform implementations of ListFolderAt.
inline void AddEntry(FolderListing& listing, std::string_view name, std::uint32_t attributes) {
    listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()), static_cast<std::uint32_t>(name.size()),
                               attributes});
    listing.names.append(name);
}

inline std::string_view EntryName(const FolderListing& listing, const ListedEntry& entry) {
    return std::string_view(listing.names).substr(entry.nameOffset, entry.nameLength);
}

inline bool EntryIsFolder(const ListedEntry& entry) { return (entry.attributes & AttributeDirectory) != 0; }
