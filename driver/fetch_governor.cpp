#include "driver/fetch_governor.h"

#include <algorithm>
#include <cassert>

FetchGovernor::FetchGovernor(const FetchGovernorSettings& settings, WalkMoment start)
    : settings_(settings), stretchStart_(start) {}

FetchAdvice FetchGovernor::WalkFetched(WalkMoment now, std::chrono::nanoseconds request) {
    assert(advised_ == FetchAdvice::GoOn && "advice followed before the next item");
    NoteRequest(request);
    if (ShouldStart()) {
        // The stretch with the threads begins with this item, once they are started.
        paceOwed_ = true;
        advised_ = FetchAdvice::Start;
        return advised_;
    }
    return NotePace(true, now);
}

FetchAdvice FetchGovernor::ThreadFetched(WalkMoment now) {
    assert(advised_ == FetchAdvice::GoOn && "advice followed before the next item");
    return NotePace(false, now);
}

FetchAdvice FetchGovernor::Followed(bool fetching, WalkMoment now) {
    assert(advised_ != FetchAdvice::GoOn && "only advice is followed");
    assert((advised_ == FetchAdvice::Start || !fetching) && "a pause stops the threads");
    const bool starting = advised_ == FetchAdvice::Start;
    advised_ = FetchAdvice::GoOn;
    // The requests that proved slow were made without the threads: their pace is the first to compare.
    if (starting && stretchTimed_ && stretchItems_ > 0 && serialPace_ == std::chrono::steady_clock::duration::zero()) {
        serialPace_ = (now.wall - stretchStart_.wall) / stretchItems_;
    }
    if (starting && !fetching) {
        givenUp_ = true;
    }
    if (fetching) {
        blockedInARow_ = 0;  // a trial is judged by its pace; the next needs stretches of its own
        paidSinceStart_ = false;
        slowInARow_ = 0;
    }
    fetching_ = fetching;
    stretchTimed_ = fetching;
    stretchStart_ = now;
    stretchItems_ = 0;
    if (paceOwed_) {
        paceOwed_ = false;
        return NotePace(true, now);
    }
    return FetchAdvice::GoOn;
}

void FetchGovernor::GiveUpThreads() {
    givenUp_ = true;
    fetching_ = false;
}

void FetchGovernor::NoteRequest(std::chrono::nanoseconds request) {
    const bool slow = request > settings_.slowRequest;
    recentSlowCount_ += static_cast<unsigned>(slow) - static_cast<unsigned>(recentSlow_[recentIndex_]);
    recentSlow_[recentIndex_] = slow;
    recentIndex_ = (recentIndex_ + 1) % recentSlow_.size();
}

bool FetchGovernor::ShouldStart() const {
    return !fetching_ && !givenUp_ && itemsBeforeRetry_ == 0 && recentSlowCount_ >= settings_.slowRequestsToStart;
}

// The threads stay only while the walk goes faster with them: a busy machine can make requests to a
// local disk look slow, and there the threads' hand-offs cost more than they save. Right after a pause
// the walk hands out what the threads fetched ahead, so a stretch without them is timed only from the
// first item the walk fetches itself.
FetchAdvice FetchGovernor::NotePace(bool fetchedHere, WalkMoment now) {
    if (!stretchTimed_) {
        if (fetchedHere) {
            stretchTimed_ = true;
            stretchStart_ = now;
            stretchItems_ = 0;
        }
        return FetchAdvice::GoOn;
    }
    if (!fetching_ && fetchedHere && itemsBeforeRetry_ > 0) {
        --itemsBeforeRetry_;
    }
    if (++stretchItems_ < settings_.stretch) {
        return FetchAdvice::GoOn;
    }
    const auto pace = (now.wall - stretchStart_.wall) / stretchItems_;
    if (!fetching_) {
        blockedInARow_ = MostlyBlocked(now) ? blockedInARow_ + 1 : 0;
    }
    stretchStart_ = now;
    stretchItems_ = 0;
    if (!fetching_) {
        serialPace_ = pace;
        // The first stretch with the threads is compared with this one.
        if (blockedInARow_ >= settings_.blockedStretchesToTry && !givenUp_ && itemsBeforeRetry_ == 0) {
            advised_ = FetchAdvice::Start;
        }
        return advised_;
    }
    if (serialPace_ == std::chrono::steady_clock::duration::zero()) {
        itemsBeforeRetry_ = settings_.stretch;  // one stretch without the threads measures their worth
    } else if (pace <= serialPace_) {
        paidSinceStart_ = true;
        slowInARow_ = 0;
        return FetchAdvice::GoOn;
    } else if (!paidSinceStart_ || ++slowInARow_ >= settings_.slowStretchesToPause) {
        itemsBeforeRetry_ = std::max(settings_.pauseStretch, nextPause_);
        nextPause_ = itemsBeforeRetry_ * 2;
    } else {
        return FetchAdvice::GoOn;
    }
    advised_ = FetchAdvice::Pause;
    return advised_;
}

bool FetchGovernor::NeedsThreadTimes() const {
    return !fetching_ && !givenUp_ && (!stretchTimed_ || stretchItems_ + 1 >= settings_.stretch);
}

bool FetchGovernor::MostlyBlocked(WalkMoment stretchEnd) const {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(stretchEnd.wall - stretchStart_.wall);
    const std::chrono::nanoseconds ready = stretchEnd.readyForCpu - stretchStart_.readyForCpu;
    const std::chrono::nanoseconds blocked = wall - ready - (stretchEnd.cpu - stretchStart_.cpu);
    // Against the time the walk had a CPU or was blocked: how busy the machine is does not change it.
    return blocked * 100 > (wall - ready) * settings_.blockedPercentToTry;
}
