// One run at a time per index: a run that starts while another is writing the same index waits for it
// to end, so that two runs never interleave their records.
#pragma once

#include <cstdint>
#include <string>

#include "platform/folder_listing.h"

struct RunLock {
    std::intptr_t value = -1;
};

// Waits, without limit, until no other run on this machine holds the lock of indexPath's index, then
// takes it; returns 0. The lock leaves no file behind, and it ends with the process that holds it,
// however that process ends. The contract of every platform:
// - POSIX: an advisory lock (flock) on the index's folder, found as the index path names it (letter
//   case resolved as for opening the index). Every run writing an index in that folder waits for the
//   others, whatever the index's name. Where the folder does not exist or cannot be opened, no lock is
//   taken and non-zero returned: such an index cannot be written, or only by runs that cannot lock
//   either.
// - Windows: a named mutex keyed by the index's full path, letter case folded. It is taken in the
//   namespace all sessions share, so that a scheduled job and a console run meet; where the account may
//   not create an object there, in its own session's namespace, which holds back runs of that session
//   only. Non-zero when no mutex can be made.
// Runs on other machines that write the same index through a file share are not held back.
int TakeRunLock(const std::string& indexPath, RunLock& lock);

// The index's folder, where the lock holds it open (POSIX), so that the index is opened relative to it;
// -1 elsewhere.
FolderHandle LockedFolder(const RunLock& lock);

// Gives the lock up, if one was taken.
void ReleaseRunLock(RunLock& lock);
