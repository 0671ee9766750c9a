// What a procedure file is to the tool: its name, the section and keys read from it, and what looking
// each key up gave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum LookupResult : int {
    NoProcedureSection = -1,
    KeyFound = 0,
    KeyMissingAtEnd = 1,
    KeyMissingInSection = 2,
};

// The file each procedure folder holds.
inline constexpr std::string_view ProcedureFileName = "ActiveProcedure.vxp";
inline constexpr std::string_view ProcedureSection = "[Procedure]";
inline constexpr std::size_t ProcedureKeyCount = 13;

// The keys in the order of the index record's fields.
inline constexpr std::array<std::string_view, ProcedureKeyCount> ProcedureKeys = {
    "PatientName", "RecorderID", "PatientDOB",      "PatientPhone",
    "PhysicianID", "PhysicianName", "PatientEnrolled", "EndOfProcedureDate",
    "Edited",      "Reported",   "Verified",        "CurrentRecorderSerialNo",
    "PatientID",
};

struct KeyLookup {
    LookupResult result = NoProcedureSection;
    std::uint32_t valueOffset = 0;
    std::uint32_t valueLength = 0;
};

// All thirteen lookups of one procedure file; the values share one buffer.
struct ProcedureLookups {
    std::array<KeyLookup, ProcedureKeyCount> keys;
    std::string valueBytes;
};

inline std::string_view LookedUpValue(const ProcedureLookups& lookups, std::size_t key) {
    return std::string_view(lookups.valueBytes).substr(lookups.keys[key].valueOffset, lookups.keys[key].valueLength);
}
