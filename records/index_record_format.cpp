/*
 * Joins the thirteen looked-up values and the root-relative folder path into one index line.
 */
#include "records/index_record_format.h"

#include <algorithm>

#include "platform/text_output.h"

std::string FormatIndexRecord(const ProcedureLookups& lookups, std::string_view folderPath, std::string_view root) {
    std::string record;
    record.reserve(lookups.valueBytes.size() + folderPath.size() + 64);  // room for the line end too
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        if (key > 0) {
            record += FieldSeparator;
        }
        record += lookups.keys[key].result == KeyFound ? LookedUpValue(lookups, key) : EmptyFieldMark;
    }
    record += FieldSeparator;
    record += '"';
    // The root is cut by its length alone, never compared with the path: a path no longer than the
    // root leaves empty quotes.
    record += PathTextForIndex(folderPath.substr(std::min(root.size(), folderPath.size())));
    record += '"';
    return record;
}
