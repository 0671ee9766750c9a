// rebuild_kzpatient_vxb: rebuilds the patient index from the procedure files of a patient tree.
#include <cstdio>

#include "driver/process_entry.h"
#include "driver/rebuild_run.h"
#include "platform/process_signals.h"
#include "platform/text_output.h"

int RebuildFromCommandLine(int argc, char** argv) {
    PrepareProcessSignals();
    // On a console each message shows at once; redirected, output is written in blocks and flushed
    // once the run has ended.
    if (StandardOutputIsConsole()) {
        // Should this fail, the messages merely come in blocks.
        static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    }
    const ExitStatus status = RunRebuild(ReadRunSettings(argc, argv));
    ReportLostMessages();
    return static_cast<int>(status);
}
