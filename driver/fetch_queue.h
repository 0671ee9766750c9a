// The work still to do, in walk order. A listing's items are made from it lazily, one at a time, in its
// listing's order, so that order beyond a folder need not be known before its listing arrives.
#pragma once

#include <string_view>

#include "driver/fetch_item.h"
#include "driver/item_pool.h"

class FetchQueue {
public:
    explicit FetchQueue(ItemPool& pool) : pool_(pool) {}
    FetchQueue(const FetchQueue&) = delete;
    FetchQueue& operator=(const FetchQueue&) = delete;

    // The patients folder's listing, at the head of an empty queue.
    FetchItem& Begin(std::string_view patientsPath);
    // The first of folder's items not yet released, made now if there is none; none when every entry
    // to walk has been made and released.
    FetchItem* NextChild(FetchItem& folder);
    // The first item in walk order that nobody has claimed, made now if it is the next of a listing;
    // none when there is no such item.
    FetchItem* FirstUnclaimed();
    // The item is being fetched; a reading leaves the queue, a listing stays where its items go.
    void Claim(FetchItem& item);
    // A listing arrived: an entered one hands out its entries to walk, any other is done.
    void Listed(FetchItem& listing);
    // A child of a folder was fetched; whether the folder has no more to fetch (it may be closed).
    static bool ChildFetched(const FetchItem& child);
    // A listing fetched again after a shortage, with nothing before it left in the queue.
    void ListedAgain(FetchItem& listing);
    // The walk is done with item: its folder's next child becomes the first.
    static void Release(FetchItem& item);

private:
    FetchItem* MakeNextChild(FetchItem& folder);
    void SkipToEntryToWalk(FetchItem& folder);
    void QueueBefore(FetchItem& item, FetchItem* position);
    void Unqueue(FetchItem& item);

    ItemPool& pool_;
    FetchItem* head_ = nullptr;
    FetchItem* tail_ = nullptr;
};
