#include "platform/process_signals.h"

#include <windows.h>

namespace {

// Held by the main thread while it writes a record. A console event runs its handler on a thread of
// its own, which takes the lock and keeps it: it waits for the record in progress, and no further
// record starts while the process is being ended.
SRWLOCK recordLock = SRWLOCK_INIT;

// Counts the stop events: only the first waits for the record, so that a write that never ends (a
// hung share) cannot keep a second Ctrl+C from ending the run.
volatile LONG stopEvents = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) &&
        InterlockedIncrement(&stopEvents) == 1) {
        AcquireSRWLockExclusive(&recordLock);
    }
    // Not handled: the console's default handling ends the process, as it would without this handler.
    return FALSE;
}

}  // namespace

void PrepareProcessSignals() {
    // Without the handler the events still end the process; only the wait for a whole record is lost.
    static_cast<void>(SetConsoleCtrlHandler(OnConsoleEvent, TRUE));
}

void BeginWholeRecord() { AcquireSRWLockExclusive(&recordLock); }

void EndWholeRecord() { ReleaseSRWLockExclusive(&recordLock); }
