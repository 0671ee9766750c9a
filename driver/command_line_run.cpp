#include "driver/command_line_run.h"

#include <cstdio>
#include <new>

#include "driver/rebuild_run.h"
#include "platform/process_signals.h"
#include "platform/text_output.h"
#include "records/messages.h"

namespace {

int RunUnlessOutOfMemory(int argc, char** argv) {
    try {
        return RunRebuild(ReadRunSettings(argc, argv));
    } catch (const std::bad_alloc&) {
        // Out of memory before the walk began (the walk's own failure is handled within the run): no
        // record is written, and the run must not look like a success.
        ReportShortage(Shortage::Memory);
        return ExitStatusOf(IndexUnwritable);
    }
}

}  // namespace

int RebuildFromCommandLine(int argc, char** argv) {
    PrepareProcessSignals();
    // On a console each message shows at once; redirected, messages are written in blocks, each written
    // out before the next record reaches the index.
    if (StandardOutputIsConsole()) {
        // Should this fail, the messages merely come in blocks.
        static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    }
    const int status = RunUnlessOutOfMemory(argc, argv);
    ReportLostMessages();
    return status;
}
