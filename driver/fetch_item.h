// One listing or one procedure file of the walk, from the moment the walk knows of it until it is done
// with it. The look-ahead's parts each keep their own fields of it; look_ahead.h says who may touch
// which, and when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/walk_file_system.h"

struct FetchItem {
    enum class Kind : std::uint8_t { Listing, Reading };
    // Released: back in the pool, to be used again for another item.
    enum class State : std::uint8_t { Queued, Running, Done, Released };

    FetchItem* folder = nullptr;  // the folder whose listing named it; none for the patients folder
    std::string_view name;        // its name in that listing; the typed path for the patients folder

    // A listing's result, or a procedure file's.
    FolderListing listing;
    ProcedureReading reading;

    // The open-folder budget's: the folder kept open for what lies in it.
    FolderHandle handle;

    // The walk-order queue's. The items made of a listing and not yet released are its children.
    std::size_t nextEntry = 0;  // the next entry of the listing to become an item
    FetchItem* firstChild = nullptr;
    FetchItem* lastChild = nullptr;
    FetchItem* nextSibling = nullptr;
    FetchItem* queuePrev = nullptr;
    FetchItem* queueNext = nullptr;
    std::size_t childrenNotDone = 0;  // children not yet fetched: the folder stays open for them

    // The look-ahead's.
    std::size_t heldBytes = 0;  // what its buffers held when it was fetched

    // The small fields together, so that the item packs tightly.
    ListResult listResult = FolderUnlistable;
    Kind kind = Kind::Listing;
    State state = State::Queued;
    bool entered = false;      // listed, and not a folder already on its own branch (a link cycle)
    bool keepsHandle = false;  // the open-folder budget's: handle is kept
    bool exhausted = false;    // the queue's: every entry to walk has become an item
    bool inQueue = false;      // the queue's
    bool awaited = false;      // the look-ahead's
};
