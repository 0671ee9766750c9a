// One line of the patient index, as its readers expect it.
#pragma once

#include <string>
#include <string_view>

#include "records/procedure_file.h"

inline constexpr char FieldSeparator = '^';
inline constexpr std::string_view EmptyFieldMark = "\"\"";

// The fourteen fields joined by "^": the thirteen values (or "" for a key not found) and the folder
// path after the root, in double quotes. No line end.
std::string FormatIndexRecord(const ProcedureLookups& lookups, std::string_view folderPath, std::string_view root);
