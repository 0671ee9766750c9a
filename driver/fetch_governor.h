// When the look-ahead's threads fetch. Threads pay where the walk waits for answers that could be
// asked for several at once: a file server's round trips, or a cold disk that serves many requests in
// the time of one, however quick each answer. Where answers come from memory their hand-offs cost more
// than they save. The governor is told what the walk did, with the time, and advises; it reads no
// clock, starts no thread and takes no lock, so its rule can be followed on a clock of the caller's
// own. Only the walk's thread calls it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

// A moment of the walk: the wall clock and, where the governor asked for them, the walk thread's own
// times up to it: on a CPU, and ready to run while others held the CPUs (zero where the system does not
// tell). Whatever is left of a stretch's wall time the walk spent blocked, waiting for answers.
struct WalkMoment {
    std::chrono::steady_clock::time_point wall;
    std::chrono::nanoseconds cpu{};
    std::chrono::nanoseconds readyForCpu{};
};

struct FetchGovernorSettings {
    // A request that takes longer counts as slow; this many slow ones among the last 32 requests start
    // the threads. A warm local disk answers in a few microseconds, and a busy machine makes only some
    // requests slow: neither starts them, where threads would only add hand-offs.
    std::chrono::microseconds slowRequest{150};
    unsigned slowRequestsToStart = 24;
    // Whole stretches without the threads, this many in a row, in each of which the walk was blocked for
    // more than blockedPercentToTry of the time it was not waiting for a CPU start them too, for a
    // trial: a cold disk answers each request quickly yet serves many at once. A walk that runs, or is
    // only kept waiting for a CPU by a busy machine, does not; nor one that a warm disk's journal or
    // write-back held up once for a few milliseconds.
    unsigned blockedPercentToTry = 30;
    unsigned blockedStretchesToTry = 2;
    // The threads fetch only while they pay: the walk's pace is taken over stretches of this many items.
    // The first stretch with the threads slower than the last one without them pauses them; once they
    // have paid, slowStretchesToPause such stretches in a row do, so that one held up by something
    // else (the disk's journal, another program) does not. They may start again only after
    // pauseStretch items fetched without them, twice as many after each later pause.
    // With the threads the walk is handed items in bursts, up to the look-ahead's window at a time: a
    // stretch as long as the window measures their pace and not one burst or one gap.
    std::size_t stretch = 1024;
    unsigned slowStretchesToPause = 2;
    std::size_t pauseStretch = 4096;
};

enum class FetchAdvice : std::uint8_t { GoOn, Start, Pause };

class FetchGovernor {
public:
    FetchGovernor(const FetchGovernorSettings& settings, WalkMoment start);

    // The walk fetched an item itself, in request.
    FetchAdvice WalkFetched(WalkMoment now, std::chrono::nanoseconds request);
    // The walk was handed an item a thread had fetched.
    FetchAdvice ThreadFetched(WalkMoment now);
    // What the look-ahead did with a Start or a Pause: whether threads fetch now. No thread fetching
    // after a Start means none could start, and none is advised again. The answer is advice once more,
    // to be followed in the same way until it is GoOn.
    FetchAdvice Followed(bool fetching, WalkMoment now);
    // No thread will fetch again (there are none, or a shortage ended them): a start is never advised.
    void GiveUpThreads();
    // Whether the moment of the next event must carry the walk thread's own times: only a stretch
    // without the threads needs them, at its two ends. Reading them costs a system call or two, more
    // than a warm disk takes for a whole item.
    bool NeedsThreadTimes() const;

private:
    void NoteRequest(std::chrono::nanoseconds request);
    bool ShouldStart() const;
    FetchAdvice NotePace(bool fetchedHere, WalkMoment now);
    bool MostlyBlocked(WalkMoment stretchEnd) const;

    const FetchGovernorSettings settings_;
    bool fetching_ = false;
    bool givenUp_ = false;
    FetchAdvice advised_ = FetchAdvice::GoOn;  // the advice not yet followed
    bool paceOwed_ = false;                    // the item that advised the start, to count after it

    std::array<bool, 32> recentSlow_{};
    std::size_t recentIndex_ = 0;
    unsigned recentSlowCount_ = 0;

    // The stretch under way, and the time an item took over the last whole stretch without the threads
    // (zero while there has been none). A stretch without the threads starts at a moment with the
    // thread's own times.
    bool stretchTimed_ = true;
    WalkMoment stretchStart_;
    std::size_t stretchItems_ = 0;
    std::chrono::steady_clock::duration serialPace_{};
    unsigned blockedInARow_ = 0;  // whole stretches without the threads since they last started
    bool paidSinceStart_ = false;  // a stretch with the threads as fast as the walk alone, or faster
    unsigned slowInARow_ = 0;      // stretches with the threads slower than the walk alone, since then
    std::size_t itemsBeforeRetry_ = 0;
    std::size_t nextPause_ = 0;
};
