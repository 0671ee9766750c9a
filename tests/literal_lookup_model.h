// A deliberately plain model of the key lookup: thirteen lookups, each rewinding the file and reading
// it character by character in text mode, line pieces of at most 1023 characters. The tool's one-pass
// reader must answer exactly like it.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <string>

#include "records/procedure_lookup.h"

inline constexpr std::size_t NoReadError = static_cast<std::size_t>(-1);

struct ModelLookup {
    int result = NoProcedureSection;
    std::string value;
    bool operator==(const ModelLookup&) const = default;
};

inline void PrintTo(const ModelLookup& lookup, std::ostream* out) {
    *out << lookup.result << " \"" << lookup.value << '"';
}

using ModelLookups = std::array<ModelLookup, ProcedureKeyCount>;

// readErrorAt: the byte offset at which reading fails (NoReadError: never).
ModelLookups LookupLiterally(const std::string& fileBytes, std::size_t readErrorAt = NoReadError);
