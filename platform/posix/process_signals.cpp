#include "platform/process_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A flag and a note rather than a blocked signal mask: the record pays two stores instead of two
// system calls, which counts at tens of thousands of records.
volatile std::sig_atomic_t recordInProgress = 0;
volatile std::sig_atomic_t heldSignal = 0;

// Ends the process by signal as if no handler had ever been set. Inside the handler the signal is
// blocked, so it is delivered as the handler returns.
void EndBySignal(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    static_cast<void>(raise(signal));
}

// The first stop waits for the record in progress; a second one while it waits ends the run at once,
// so that a write that never ends (a stalled pipe, a hung share) cannot keep the run from stopping.
void OnStopSignal(int signal) {
    if (recordInProgress != 0 && heldSignal == 0) {
        heldSignal = signal;
        return;
    }
    EndBySignal(signal);
}

void CatchUnlessIgnored(int signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction handler {};
    handler.sa_handler = OnStopSignal;
    sigemptyset(&handler.sa_mask);
    // One stop signal handled at a time, so a second cannot slip past the note of the first.
    for (const int stop : StopSignals) {
        sigaddset(&handler.sa_mask, stop);
    }
    // Interrupted system calls go on, so the walk and the writes see no EINTR they would not see anyway.
    handler.sa_flags = SA_RESTART;
    sigaction(signal, &handler, nullptr);
}

void Ignore(int signal) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(signal, &ignored, nullptr);
}

void OpenClosedStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            // open takes the lowest free number, which is this one; failing that, nothing is lost.
            static_cast<void>(open("/dev/null", O_RDONLY));
        }
    }
}

}  // namespace

void PrepareProcessSignals() {
    OpenClosedStandardDescriptors();
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
    for (const int stop : StopSignals) {
        CatchUnlessIgnored(stop);
    }
}

void BeginWholeRecord() {
    recordInProgress = 1;
    // Keeps the compiler from moving the record's work before the flag is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void EndWholeRecord() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    recordInProgress = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A signal that comes after the flag is cleared ends the process in its handler; one that came
    // before is in the note.
    if (heldSignal != 0) {
        EndBySignal(heldSignal);
    }
}
