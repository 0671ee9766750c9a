// The look-ahead's parts on their own: the walk order the queue hands work out in, and what an item
// given back to the pool keeps.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "driver/fetch_governor.h"
#include "driver/fetch_queue.h"
#include "driver/item_pool.h"

namespace {

// A listing as the file system gives it: "." and "..", then the entries; a name ending in '/' is a
// folder.
void FillListing(FetchItem& item, const std::vector<std::string>& entries) {
    item.listing = {};
    item.listResult = FolderListed;
    const auto add = [&item](std::string_view name, bool folder) {
        item.listing.entries.push_back({static_cast<std::uint32_t>(item.listing.names.size()),
                                        static_cast<std::uint32_t>(name.size()), folder ? AttributeDirectory : 0U});
        item.listing.names += name;
    };
    add(".", true);
    add("..", true);
    for (const std::string& entry : entries) {
        const bool folder = entry.ends_with('/');
        add(folder ? std::string_view(entry).substr(0, entry.size() - 1) : std::string_view(entry), folder);
    }
}

// Claims the first unclaimed item, as a thread does, and names it; "" when there is none.
std::string ClaimNext(FetchQueue& queue, FetchItem** claimed = nullptr) {
    FetchItem* item = queue.FirstUnclaimed();
    if (item == nullptr) {
        return "";
    }
    queue.Claim(*item);
    if (claimed != nullptr) {
        *claimed = item;
    }
    return std::string(item->name);
}

void ListAndEnter(FetchQueue& queue, FetchItem& listing, const std::vector<std::string>& entries) {
    FillListing(listing, entries);
    listing.entered = true;
    listing.state = FetchItem::State::Done;
    queue.Listed(listing);
}

// Threads claim in walk order; a listing still running is passed over, so the next of its parent's
// items is made and claimed, and its own items, once it arrives, come before anything after it.
TEST(FetchQueue, HandsOutWorkInWalkOrderPassingOverRunningListings) {
    ItemPool pool;
    FetchQueue queue(pool);
    FetchItem& root = queue.Begin("root");
    FetchItem* claimed = nullptr;
    ASSERT_EQ(ClaimNext(queue), "root");
    EXPECT_EQ(ClaimNext(queue), "") << "nothing is known beyond a listing still running";
    ListAndEnter(queue, root, {"a/", "notes.txt", std::string(ProcedureFileName), "b/"});

    FetchItem* a = nullptr;
    FetchItem* b = nullptr;
    EXPECT_EQ(ClaimNext(queue, &a), "a");
    EXPECT_EQ(ClaimNext(queue, &claimed), ProcedureFileName) << "notes.txt is no item";
    EXPECT_EQ(ClaimNext(queue, &b), "b");
    EXPECT_EQ(ClaimNext(queue), "");

    ListAndEnter(queue, *a, {"x/", "y/"});
    EXPECT_EQ(ClaimNext(queue, &claimed), "x");
    EXPECT_EQ(claimed->folder, a);
    EXPECT_EQ(ClaimNext(queue), "y");
    EXPECT_EQ(ClaimNext(queue), "");

    // The walk sees each folder's items in listing order, whoever made them.
    ListAndEnter(queue, *b, {});
    std::vector<std::string> walked;
    for (FetchItem* item = queue.NextChild(root); item != nullptr; item = queue.NextChild(root)) {
        walked.emplace_back(item->name);
        while (FetchItem* below = item == a ? queue.NextChild(*a) : nullptr) {
            walked.emplace_back(below->name);
            ListAndEnter(queue, *below, {});
            FetchQueue::Release(*below);
        }
        item->state = FetchItem::State::Done;
        FetchQueue::Release(*item);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "x", "y", std::string(ProcedureFileName), "b"}));
}

// The walk asks for an item no thread has made: it is made then, in the same place.
TEST(FetchQueue, WalkMakesTheItemsNoThreadHasMade) {
    ItemPool pool;
    FetchQueue queue(pool);
    FetchItem& root = queue.Begin("root");
    ASSERT_EQ(ClaimNext(queue), "root");
    ListAndEnter(queue, root, {"a/", "b/"});
    FetchItem* a = queue.NextChild(root);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(queue.NextChild(root), a) << "the first not yet released";
    EXPECT_EQ(ClaimNext(queue), "a") << "made by the walk, still there to claim";
    EXPECT_EQ(ClaimNext(queue), "b");
}

// A wide folder's listing or a large file's values would otherwise stay with the item for the rest of
// the walk, one such buffer per item the window ever held.
TEST(ItemPool, ItemGivenBackHoldsNothingOfItsUseAndFreesLargeBuffers) {
    for (const std::size_t bytes : {std::size_t{100}, KeptBufferBytes * 4}) {
        SCOPED_TRACE(bytes);
        ItemPool pool;
        FetchItem& item = pool.Take(FetchItem::Kind::Reading, nullptr, "first");
        item.listing.names.assign(bytes, 'n');
        item.listing.entries.resize(bytes / sizeof(ListedEntry));
        item.listing.identity = {1, 2};
        item.reading.opened = FileOpened;
        item.reading.lookups.valueBytes.assign(bytes, 'v');
        item.reading.lookups.keys[3] = {KeyFound, 0, 5};
        item.state = FetchItem::State::Done;
        pool.Give(item);

        FetchItem& again = pool.Take(FetchItem::Kind::Listing, nullptr, "second");
        ASSERT_EQ(&again, &item) << "the pool uses its items again";
        EXPECT_EQ(again.kind, FetchItem::Kind::Listing);
        EXPECT_EQ(again.state, FetchItem::State::Queued);
        EXPECT_EQ(again.name, "second");
        EXPECT_TRUE(again.listing.names.empty());
        EXPECT_TRUE(again.listing.entries.empty());
        EXPECT_EQ(again.listing.identity, FolderIdentity{});
        EXPECT_EQ(again.reading.opened, FileUnopenable);
        EXPECT_TRUE(again.reading.lookups.valueBytes.empty());
        for (const KeyLookup& key : again.reading.lookups.keys) {
            EXPECT_EQ(key.result, NoProcedureSection);
        }
        const bool large = bytes > KeptBufferBytes;
        EXPECT_LE(BufferBytes(again), 3 * KeptBufferBytes);
        EXPECT_EQ(again.listing.names.capacity() >= bytes, !large) << "a small buffer is kept for the next use";
    }
}

// The look-ahead follows each advice before it reports the next item.
TEST(FetchGovernorDeath, ItemReportedBeforeTheAdviceWasFollowedFailsAtOnce) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build";
#else
    FetchGovernorSettings settings;
    settings.slowRequestsToStart = 1;
    FetchGovernor governor(settings, WalkMoment{});
    ASSERT_EQ(governor.WalkFetched(WalkMoment{}, std::chrono::milliseconds(1)), FetchAdvice::Start);
    EXPECT_DEATH(governor.ThreadFetched(WalkMoment{}), "advice followed");
    EXPECT_DEATH(governor.WalkFetched(WalkMoment{}, {}), "advice followed");
    EXPECT_EQ(governor.Followed(true, WalkMoment{}), FetchAdvice::GoOn);
    EXPECT_EQ(governor.ThreadFetched(WalkMoment{}), FetchAdvice::GoOn);
#endif
}

}  // namespace
