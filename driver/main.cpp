// rebuild_kzpatient_vxb: rebuilds the patient index from the procedure files of a patient tree.
#include <cstdio>

#include "driver/process_entry.h"
#include "driver/run_settings.h"
#include "platform/text_output.h"

int RebuildFromCommandLine(int argc, char** argv) {
    // On a console each message shows at once; redirected, output is written in blocks and flushed
    // when main returns.
    if (StandardOutputIsConsole()) {
        // Should this fail, the messages merely come in blocks.
        static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    }
    return RunRebuild(ReadRunSettings(argc, argv));
}
