// rebuild_kzpatient_vxb: rebuilds the patient index from the procedure files of a patient tree.
#include "driver/command_line_run.h"

int main(int argc, char** argv) { return RebuildFromCommandLine(argc, argv); }
