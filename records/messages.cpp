/*
 * Builds each folder or index message from a fixed lead, a path and a fixed tail and hands it to
 * WriteMessage; a shortage goes straight to standard error instead, once per kind.
 */
#include "records/messages.h"

#include <array>
#include <cstdio>
#include <string>

#include "platform/text_output.h"

namespace {

void Report(std::string_view before, std::string_view path, std::string_view after) {
    std::string message;
    message.reserve(before.size() + path.size() + after.size());
    message.append(before).append(path).append(after);
    WriteMessage(message);
}

}  // namespace

void ReportCannotOpenProcedureFile(std::string_view folderPath) {
    Report("\n can not open ", folderPath, " for input ");
}

void ReportKeyNotFound(std::string_view key, std::string_view folderPath, LookupResult result) {
    std::string before = "\n could not find ";
    before.append(key).append(" in ");
    // The lookup result is printed as its number, so KeyMissingInSection gives " returned 2 ".
    Report(before, folderPath, " returned " + std::to_string(static_cast<int>(result)) + " ");
}

void ReportCannotOpenIndex(std::string_view indexPath) { Report("\n could not open ", indexPath, " for output "); }

void ReportCannotWriteIndex(std::string_view indexPath) { Report("\n could not write ", indexPath, " "); }

void ReportShortage(Shortage what) {
    // Function-local and static, so each kind is written at most once for the whole process.
    static std::array<bool, 3> reported{};
    const auto kind = static_cast<std::size_t>(what);
    if (what == Shortage::None || reported[kind]) {
        return;
    }
    reported[kind] = true;
    // Every kind that is neither None nor Descriptors is reported as memory.
    const char* line = what == Shortage::Descriptors
                           ? "rebuild_kzpatient_vxb: out of file descriptors; records are missing from the index\n"
                           : "rebuild_kzpatient_vxb: out of memory; records are missing from the index\n";
    static_cast<void>(std::fputs(line, stderr));
}
