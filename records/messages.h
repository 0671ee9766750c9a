// The messages about a folder and the index, all on standard output. Each begins with a line feed and a
// blank and ends with a blank, with no line end of its own.
#pragma once

#include <string_view>

#include "platform/file_access.h"
#include "records/procedure_file.h"

void ReportCannotOpenProcedureFile(std::string_view folderPath);
void ReportKeyNotFound(std::string_view key, std::string_view folderPath, LookupResult result);
void ReportCannotOpenIndex(std::string_view indexPath);
void ReportCannotWriteIndex(std::string_view indexPath);

// One line on standard error the first time the run meets each kind of shortage: unlike the messages
// above it is no fault of the tree, and an administrator reading the log must see it apart from them.
void ReportShortage(Shortage what);
