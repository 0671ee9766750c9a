// The governor's rule on a clock of the test's own: when the threads start, when a stretch with them
// pauses them, how long a pause lasts, and which pace they are measured against.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "driver/fetch_governor.h"
#include "driver/walk_clock.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The walk as the governor sees it: each item moves the clock on by the time it took, and the advice is
// followed as a look-ahead follows it, threads starting when told unless none can. Of the time an item
// takes the walk spends the shares set by Spend blocked and ready for a CPU, the rest on one; by
// default it is never off the CPU. The thread's own times are given only where the governor asks for
// them; elsewhere they read zero, as from a clock that did not read them, which would make a busy
// walk look blocked for all of its run.
class GovernedWalk {
public:
    explicit GovernedWalk(const FetchGovernorSettings& settings, bool threadsCanStart = true)
        : threadsCanStart_(threadsCanStart), governor_(settings, Now(true)) {}

    void Spend(unsigned blockedPercent, unsigned readyPercent) {
        blockedPercent_ = blockedPercent;
        readyPercent_ = readyPercent;
    }
    // The walk fetches an item itself; the request takes all of the item's time.
    FetchAdvice WalkFetches(nanoseconds request) { return WalkFetches(request, request); }
    FetchAdvice WalkFetches(nanoseconds request, nanoseconds took) {
        const bool timesAsked = governor_.NeedsThreadTimes();
        Pass(took);
        return Follow(governor_.WalkFetched(Now(timesAsked), request), timesAsked);
    }
    // The walk is handed an item a thread fetched, took after the last one.
    FetchAdvice HandedOut(nanoseconds took) {
        const bool timesAsked = governor_.NeedsThreadTimes();
        Pass(took);
        return Follow(governor_.ThreadFetched(Now(timesAsked)), timesAsked);
    }
    bool Fetching() const { return fetching_; }
    FetchGovernor& Governor() { return governor_; }

private:
    void Pass(nanoseconds took) {
        const nanoseconds ready = took * readyPercent_ / 100;
        clock_ += took;
        ready_ += ready;
        cpu_ += took - ready - took * blockedPercent_ / 100;
    }
    WalkMoment Now(bool withThreadTimes) const {
        const std::chrono::steady_clock::time_point wall(clock_);
        return withThreadTimes ? WalkMoment{wall, cpu_, ready_} : WalkMoment{wall, {}, {}};
    }

    // The first advice given; any further advice, given once that is followed, is followed too, at the
    // same moment.
    FetchAdvice Follow(FetchAdvice advice, bool timesAsked) {
        const FetchAdvice first = advice;
        while (advice != FetchAdvice::GoOn) {
            fetching_ = advice == FetchAdvice::Start && threadsCanStart_;
            advice = governor_.Followed(fetching_, Now(timesAsked));
        }
        return first;
    }

    bool threadsCanStart_;
    nanoseconds clock_{std::chrono::seconds(1)};
    nanoseconds cpu_{std::chrono::seconds(1)};
    nanoseconds ready_{std::chrono::seconds(1)};
    unsigned blockedPercent_ = 0;
    unsigned readyPercent_ = 0;
    bool fetching_ = false;
    FetchGovernor governor_;
};

constexpr nanoseconds Slow = 200us;
constexpr nanoseconds Fast = 10us;

// ---------------------------------------------------------------------------------------------------
// The start: 24 slow requests among the last 32

struct StartCase {
    std::string name;
    std::string requests;  // S slow, F fast, = exactly as long as the threshold
    std::size_t startsAt;  // the request, counted from 1, whose advice is to start; 0 for none
};

void PrintTo(const StartCase& start, std::ostream* out) { *out << start.name; }

std::string Times(int count, const std::string& requests) {
    std::string repeated;
    for (int i = 0; i < count; ++i) {
        repeated += requests;
    }
    return repeated;
}

class GovernorStart : public testing::TestWithParam<StartCase> {};

TEST_P(GovernorStart, AdvisedOnTheRequestThatMakesTwentyFourSlowOfTheLastThirtyTwo) {
    const StartCase& start = GetParam();
    GovernedWalk walk(FetchGovernorSettings{});
    std::size_t startedAt = 0;
    for (std::size_t i = 0; i < start.requests.size() && startedAt == 0; ++i) {
        const char kind = start.requests[i];
        const nanoseconds request = kind == 'S' ? Slow : (kind == '=' ? nanoseconds(150us) : Fast);
        if (walk.WalkFetches(request) == FetchAdvice::Start) {
            startedAt = i + 1;
        }
    }
    EXPECT_EQ(startedAt, start.startsAt);
    EXPECT_EQ(walk.Fetching(), start.startsAt != 0);
}

INSTANTIATE_TEST_SUITE_P(
    FetchGovernor, GovernorStart,
    testing::Values(StartCase{"TwentyFourSlowInARow", Times(24, "S"), 24},
                    StartCase{"TwentyThreeSlowAmongThirtyTwoDoNot", Times(23, "S") + Times(9, "F") + "S", 0},
                    StartCase{"TwentyFourSlowInterleavedWithEightFast", Times(8, "SSSF"), 31},
                    StartCase{"FastOnesBeforeDoNotHoldItBack", Times(100, "F") + Times(24, "S"), 124},
                    // 24 slow in all, but never 24 among any 32 in a row.
                    StartCase{"SlowOnesOlderThanThirtyTwoRequestsAreForgotten",
                              Times(20, "S") + Times(12, "F") + Times(4, "S"), 0},
                    StartCase{"ARequestExactlyAtTheThresholdIsNotSlow", Times(32, "="), 0}),
    [](const testing::TestParamInfo<StartCase>& param) { return param.param.name; });

// No thread could start: the walk goes on alone, and is not told again to start them.
TEST(FetchGovernor, ThreadsThatCouldNotStartOrWereGivenUpAreNeverAdvisedAgain) {
    for (const bool givenUpBeforehand : {false, true}) {
        SCOPED_TRACE(givenUpBeforehand ? "given up beforehand" : "none could start");
        GovernedWalk walk(FetchGovernorSettings{}, false);
        if (givenUpBeforehand) {
            walk.Governor().GiveUpThreads();
        }
        int starts = 0;
        int pauses = 0;
        for (int i = 0; i < 2000; ++i) {
            const FetchAdvice advice = walk.WalkFetches(Slow);
            starts += advice == FetchAdvice::Start ? 1 : 0;
            pauses += advice == FetchAdvice::Pause ? 1 : 0;
        }
        EXPECT_EQ(starts, givenUpBeforehand ? 0 : 1);
        EXPECT_EQ(pauses, 0);
        EXPECT_FALSE(walk.Fetching());
    }
}

// ---------------------------------------------------------------------------------------------------
// The stretch with the threads against the last one without them

// Stretches of 8 items; the walk's first 16 items, slow requests 200 us apart, make two whole serial
// stretches with a pace of 200 us, and the 24th starts the threads. The stretch with them counts that
// 24th item and the 7 after it.
FetchGovernorSettings ShortStretches() {
    FetchGovernorSettings settings;
    settings.stretch = 8;
    settings.pauseStretch = 16;
    return settings;
}

void StartAfterSerialStretches(GovernedWalk& walk) {
    for (int i = 1; i < 24; ++i) {
        ASSERT_EQ(walk.WalkFetches(Slow), FetchAdvice::GoOn) << i;
    }
    ASSERT_EQ(walk.WalkFetches(Slow), FetchAdvice::Start);
}

// The 7 items after the one that started the threads, over `elapsed` in all; with mixed every other
// one is fetched by the walk itself (a fast request: the threads had not claimed it yet). The advice
// at the last, the stretch's end.
FetchAdvice StretchWithThreads(GovernedWalk& walk, nanoseconds elapsed, bool mixed) {
    FetchAdvice advice = FetchAdvice::GoOn;
    for (int i = 0; i < 7; ++i) {
        const nanoseconds took = i < 6 ? elapsed / 7 : elapsed - 6 * (elapsed / 7);
        advice = mixed && i % 2 == 1 ? walk.WalkFetches(Fast, took) : walk.HandedOut(took);
        if (i < 6) {
            EXPECT_EQ(advice, FetchAdvice::GoOn) << "before the stretch's end, item " << i;
        }
    }
    return advice;
}

struct StretchCase {
    std::string name;
    nanoseconds elapsed;  // the stretch of 8 items with the threads; without them it took 1,600 us
    bool mixed;
    FetchAdvice atItsEnd;
};

void PrintTo(const StretchCase& stretch, std::ostream* out) { *out << stretch.name; }

class GovernorStretch : public testing::TestWithParam<StretchCase> {};

TEST_P(GovernorStretch, SlowerThanTheLastSerialStretchPausesAsFastGoesOn) {
    const StretchCase& stretch = GetParam();
    GovernedWalk walk(ShortStretches());
    StartAfterSerialStretches(walk);
    EXPECT_EQ(StretchWithThreads(walk, stretch.elapsed, stretch.mixed), stretch.atItsEnd);
    EXPECT_EQ(walk.Fetching(), stretch.atItsEnd == FetchAdvice::GoOn);
}

INSTANTIATE_TEST_SUITE_P(FetchGovernor, GovernorStretch,
                         testing::Values(StretchCase{"TwiceAsFast", 800us, false, FetchAdvice::GoOn},
                                         StretchCase{"AsFast", 1600us, false, FetchAdvice::GoOn},
                                         StretchCase{"AsFastWithTheWalkFetchingSome", 1600us, true, FetchAdvice::GoOn},
                                         StretchCase{"JustSlower", 1601us, false, FetchAdvice::Pause},
                                         StretchCase{"SlowerWithTheWalkFetchingSome", 1601us, true, FetchAdvice::Pause},
                                         StretchCase{"TwiceAsSlow", 3200us, false, FetchAdvice::Pause}),
                         [](const testing::TestParamInfo<StretchCase>& param) { return param.param.name; });

// Items the walk fetches itself after a pause until a start is advised again. Items the threads had
// fetched ahead before it are handed out first; they neither count nor time the pause.
std::size_t ItemsUntilRestart(GovernedWalk& walk) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(walk.HandedOut(1us), FetchAdvice::GoOn);
    }
    for (std::size_t items = 1; items < 100000; ++items) {
        if (walk.WalkFetches(Slow) == FetchAdvice::Start) {
            return items;
        }
    }
    return 0;
}

// The first item after a pause only starts its timing, and the start is advised on the item after the
// pause is over: a pause of n items restarts the threads on the walk's (n + 2)th item.
TEST(FetchGovernor, EachLaterPauseLastsTwiceAsLong) {
    GovernedWalk walk(ShortStretches());
    StartAfterSerialStretches(walk);
    for (const std::size_t pause : {16U, 32U, 64U, 128U}) {
        SCOPED_TRACE("pause of " + std::to_string(pause));
        ASSERT_EQ(StretchWithThreads(walk, 3200us, false), FetchAdvice::Pause);
        EXPECT_EQ(ItemsUntilRestart(walk), pause + 2);
        EXPECT_TRUE(walk.Fetching());
    }
}

// ---------------------------------------------------------------------------------------------------
// The first pace to compare against

// No serial stretch was whole when the requests proved slow (stretches of 64 items, started on the
// 24th): the time those took per item is the pace the threads must beat, 24 x 200 us over the 23
// items noted before the start, about 209 us. Beating it keeps them; missing it is a full pause.
TEST(FetchGovernor, FirstPaceIsTakenFromTheRequestsThatProvedSlow) {
    FetchGovernorSettings settings;
    settings.stretch = 64;
    settings.pauseStretch = 100;
    for (const bool beaten : {true, false}) {
        SCOPED_TRACE(beaten ? "beaten" : "missed");
        GovernedWalk walk(settings);
        for (int i = 1; i < 24; ++i) {
            ASSERT_EQ(walk.WalkFetches(Slow), FetchAdvice::GoOn);
        }
        ASSERT_EQ(walk.WalkFetches(Slow), FetchAdvice::Start);
        FetchAdvice advice = FetchAdvice::GoOn;
        for (int i = 1; i < 64; ++i) {
            // 63 items over 64 x 200 us or 64 x 220 us: a pace of 200 us or 220 us.
            advice = walk.HandedOut(beaten ? nanoseconds(200us * 64) / 63 : nanoseconds(220us * 64) / 63);
        }
        EXPECT_EQ(advice, beaten ? FetchAdvice::GoOn : FetchAdvice::Pause);
        if (!beaten) {
            EXPECT_EQ(ItemsUntilRestart(walk), 102U);
        }
    }
}

// The threads started on the first request, before any pace was taken: their first stretch, however
// fast, pauses them for one stretch without them, which measures the pace to beat. That pause is not
// one the later ones double.
TEST(FetchGovernor, ThreadsStartedBeforeAnyPaceAreMeasuredAgainstOneStretchWithoutThem) {
    FetchGovernorSettings settings = ShortStretches();
    settings.slowRequest = std::chrono::microseconds(-1);
    settings.slowRequestsToStart = 1;
    GovernedWalk walk(settings);
    ASSERT_EQ(walk.WalkFetches(Fast), FetchAdvice::Start);
    EXPECT_EQ(StretchWithThreads(walk, 7ns, false), FetchAdvice::Pause) << "a stretch far faster than any walk";
    EXPECT_EQ(ItemsUntilRestart(walk), 8U + 2U);
    // The stretch without them took 200 us an item; with them, 150 us goes on, and once they have
    // paid two stretches of 250 us in a row pause them.
    EXPECT_EQ(StretchWithThreads(walk, 8 * 150us, false), FetchAdvice::GoOn);
    EXPECT_EQ(walk.HandedOut(250us), FetchAdvice::GoOn);  // the next stretch's first item
    EXPECT_EQ(StretchWithThreads(walk, 7 * 250us, false), FetchAdvice::GoOn);
    EXPECT_EQ(walk.HandedOut(250us), FetchAdvice::GoOn);
    EXPECT_EQ(StretchWithThreads(walk, 7 * 250us, false), FetchAdvice::Pause);
    EXPECT_EQ(ItemsUntilRestart(walk), 16U + 2U);
}

// ---------------------------------------------------------------------------------------------------
// The trial: a walk blocked for much of a stretch without the threads

// Stretches of 8 items and quick requests, so only the time the walk was blocked can start the threads,
// after two such stretches in a row.
FetchGovernorSettings QuickRequestsShortStretches() {
    FetchGovernorSettings settings = ShortStretches();
    settings.blockedPercentToTry = 30;
    settings.blockedStretchesToTry = 2;
    return settings;
}

struct BlockedCase {
    std::string name;
    unsigned blockedPercent;  // of every item's time
    unsigned readyPercent;
    bool starts;              // at the end of the second stretch, the 16th item
};

void PrintTo(const BlockedCase& blocked, std::ostream* out) { *out << blocked.name; }

class GovernorTrial : public testing::TestWithParam<BlockedCase> {};

TEST_P(GovernorTrial, StartsAtTheEndOfAStretchTheWalkSpentMostlyBlocked) {
    const BlockedCase& blocked = GetParam();
    GovernedWalk walk(QuickRequestsShortStretches());
    walk.Spend(blocked.blockedPercent, blocked.readyPercent);
    std::size_t startedAt = 0;
    for (std::size_t item = 1; item <= 40 && startedAt == 0; ++item) {
        if (walk.WalkFetches(Fast) == FetchAdvice::Start) {
            startedAt = item;
        }
    }
    EXPECT_EQ(startedAt, blocked.starts ? 16U : 0U);
    EXPECT_EQ(walk.Fetching(), blocked.starts);
}

INSTANTIATE_TEST_SUITE_P(
    FetchGovernor, GovernorTrial,
    testing::Values(BlockedCase{"BlockedHalfTheTime", 50, 0, true},
                    BlockedCase{"NeverBlocked", 0, 0, false},
                    BlockedCase{"BlockedExactlyAtTheShare", 30, 0, false},
                    BlockedCase{"BlockedJustOverTheShare", 31, 0, true},
                    // A busy machine keeps the walk off the CPU without anything to wait for.
                    BlockedCase{"OnlyWaitingForACpu", 0, 90, false},
                    // 20% of the wall time, but 40% of the time the walk was not waiting for a CPU.
                    BlockedCase{"BlockedShareLeavesOutTheWaitForACpu", 20, 50, true}),
    [](const testing::TestParamInfo<BlockedCase>& param) { return param.param.name; });

// Blocked stretches must follow one another: one among busy ones is a hold-up, not a slow disk.
TEST(FetchGovernor, BlockedStretchesStartTheThreadsOnlyInARow) {
    GovernedWalk walk(QuickRequestsShortStretches());
    std::size_t startedAt = 0;
    const unsigned blockedPercentOfStretch[] = {50, 0, 50, 0, 50, 50};
    for (std::size_t item = 1; item <= 48; ++item) {
        walk.Spend(blockedPercentOfStretch[(item - 1) / 8], 0);
        if (walk.WalkFetches(Fast) == FetchAdvice::Start) {
            startedAt = item;
            break;
        }
    }
    EXPECT_EQ(startedAt, 48U);
}

// The 8 items of a stretch with the threads, each taking each; the advice at the last, the stretch's end.
FetchAdvice StretchOfEight(GovernedWalk& walk, nanoseconds each) {
    FetchAdvice advice = FetchAdvice::GoOn;
    for (int i = 1; i <= 8; ++i) {
        advice = walk.HandedOut(each);
        if (i < 8) {
            EXPECT_EQ(advice, FetchAdvice::GoOn) << "before the stretch's end, item " << i;
        }
    }
    return advice;
}

// Starts the threads after two blocked stretches of 8 items of 10 us: the pace they must beat.
void StartAfterBlockedStretches(GovernedWalk& walk) {
    walk.Spend(50, 0);
    for (int i = 1; i < 16; ++i) {
        ASSERT_EQ(walk.WalkFetches(Fast), FetchAdvice::GoOn);
    }
    ASSERT_EQ(walk.WalkFetches(Fast), FetchAdvice::Start);
}

// A trial's stretch begins once the threads are started; slower than the blocked stretch that started
// them, it pauses them for the whole pause. After it, the walk's next two blocked stretches try them
// again; those before the trial do not count.
TEST(FetchGovernor, ATrialThatDoesNotPayPausesAndIsTriedAgainAfterThePause) {
    FetchGovernorSettings settings = QuickRequestsShortStretches();
    settings.pauseStretch = 8;
    GovernedWalk walk(settings);
    StartAfterBlockedStretches(walk);
    EXPECT_EQ(StretchOfEight(walk, 11us), FetchAdvice::Pause);
    EXPECT_FALSE(walk.Fetching());
    // The first item after the pause starts its timing and the pause counts the 8 after it, a whole
    // stretch; the one after it is the second blocked stretch since the trial.
    std::size_t startedAt = 0;
    for (std::size_t item = 1; item <= 40 && startedAt == 0; ++item) {
        if (walk.WalkFetches(Fast) == FetchAdvice::Start) {
            startedAt = item;
        }
    }
    EXPECT_EQ(startedAt, 17U);
    EXPECT_TRUE(walk.Fetching());
}

// Threads that have paid are paused only by two stretches in a row slower than the walk alone (10 us
// an item): one slow stretch between fast ones is a hold-up of something else.
TEST(FetchGovernor, ThreadsThatPaidPauseOnlyAfterTwoSlowerStretchesInARow) {
    GovernedWalk walk(QuickRequestsShortStretches());
    StartAfterBlockedStretches(walk);
    std::string advice;
    for (const nanoseconds each : {10us, 11us, 9us, 11us, 11us}) {
        advice += StretchOfEight(walk, each) == FetchAdvice::Pause ? 'P' : '-';
    }
    EXPECT_EQ(advice, "----P");
    EXPECT_FALSE(walk.Fetching());
}

// The walk's own times are asked for only where a stretch without the threads begins or ends: at each
// stretch's end, which begins the next, and after a pause at the first item, which begins the timing.
// Given up, the threads never start again and nothing is asked.
TEST(FetchGovernor, ThreadTimesAreAskedForOnlyWhereAStretchWithoutThreadsBeginsOrEnds) {
    GovernedWalk walk(QuickRequestsShortStretches());
    walk.Spend(50, 0);
    std::string asked;
    for (int item = 1; item <= 16 + 8 + 9; ++item) {
        asked += walk.Governor().NeedsThreadTimes() ? 'T' : '-';
        // The 16th item the walk fetches starts the threads; items 17 to 24 are a trial far slower than
        // the walk alone, and the 24th pauses them; the walk fetches the rest itself.
        if (item <= 16 || item > 24) {
            walk.WalkFetches(Fast);
        } else {
            walk.HandedOut(std::chrono::seconds(1));
        }
    }
    EXPECT_EQ(asked, "-------T-------T--------T-------T");
    GovernedWalk given_up(QuickRequestsShortStretches());
    given_up.Governor().GiveUpThreads();
    for (int item = 1; item <= 16; ++item) {
        EXPECT_FALSE(given_up.Governor().NeedsThreadTimes()) << item;
        given_up.WalkFetches(Fast);
    }
}

// ---------------------------------------------------------------------------------------------------
// The clock the look-ahead feeds it

// The thread's own CPU time, not the wall clock: it moves on with work and stands still in a sleep.
// Without withThreadTimes nothing but the wall clock is read.
TEST(WalkClock, ReadsTheThreadsOwnCpuTimeOnlyWhenAsked) {
    const WalkMoment wallOnly = ReadWalkClock(false);
    EXPECT_EQ(wallOnly.cpu, nanoseconds::zero());
    EXPECT_EQ(wallOnly.readyForCpu, nanoseconds::zero());

    const nanoseconds work = std::chrono::milliseconds(20);
    const nanoseconds patience = std::chrono::seconds(30);
    const WalkMoment before = ReadWalkClock(true);
    WalkMoment worked = before;
    while (worked.cpu - before.cpu < work && worked.wall - before.wall < patience) {
        worked = ReadWalkClock(true);
    }
    EXPECT_GE(worked.cpu - before.cpu, work) << "work moves the CPU time on";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const WalkMoment slept = ReadWalkClock(true);
    EXPECT_GE(slept.wall - worked.wall, std::chrono::milliseconds(100));
    EXPECT_LT(slept.cpu - worked.cpu, std::chrono::milliseconds(50)) << "a sleep does not";
    EXPECT_GE(slept.readyForCpu, worked.readyForCpu);
}

}  // namespace
