// rebuild_kzpatient_vxb: rebuilds the patient index from the procedure files of a patient tree.
#include <algorithm>
#include <string>
#include <vector>

#include "driver/command_line_run.h"
#include "platform/win32/system_path.h"

// The command line is taken in UTF-16, split by the C runtime by the same rules as the narrow one, so
// that a path outside the ANSI code page arrives whole; the tool works on it in UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments(static_cast<std::size_t>(argc));
    std::transform(argv, argv + argc, arguments.begin(),
                   [](const wchar_t* argument) { return Utf8FromWide(argument); });
    std::vector<char*> pointers(arguments.size() + 1, nullptr);
    std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                   [](std::string& argument) { return argument.data(); });
    return RebuildFromCommandLine(argc, pointers.data());
}
