/*
 * Checks the one-pass procedure lookup against the literal model. The model's answers are computed
 * once, then the same bytes are served from a MemoryFile in the read sizes of each chunk plan, and
 * the one-pass results are compared with them. Plans come from a seed through a splitmix64
 * generator, so a seed that HashBytes derives from the input replays the same reads. Any
 * difference prints both tables, with the file escaped, and aborts the process.
 */
#include "fuzz/lookup_check.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string_view>

#include "records/procedure_lookup.h"
#include "records/text_mode_reader.h"
#include "tests/memory_file.h"

namespace {

std::uint64_t NextRandom(std::uint64_t& state) {  // splitmix64
    state += 0x9E3779B97F4A7C15U;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31);
}

// Maps a draw into low..high inclusive: for 1 and 4, the remainder modulo 4 is 0 to 3, which gives
// 1 to 4.
std::size_t Between(std::uint64_t& state, std::size_t low, std::size_t high) {
    return low + static_cast<std::size_t>(NextRandom(state) % (high - low + 1));
}

// Printable bytes as they are, the others as \xNN, so that a report shows CRs, NULs and 0x1A.
std::string Escaped(std::string_view bytes) {
    constexpr std::string_view Digits = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal \x in the file cannot be mistaken for an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += Digits[static_cast<std::size_t>(byte >> 4U)];
            text += Digits[static_cast<std::size_t>(byte & 0x0FU)];
        }
    }
    return text;
}

void PrintLookups(const char* title, const ModelLookups& lookups, const ModelLookups& other) {
    std::cerr << title << ":\n";
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        // A star marks each key whose answer differs from the other table's.
        std::cerr << "  " << (lookups[key] == other[key] ? ' ' : '*') << ' ' << std::left << std::setw(24)
                  << ProcedureKeys[key] << std::right << std::setw(2) << lookups[key].result << " \""
                  << Escaped(lookups[key].value) << "\"\n";
    }
}

[[noreturn]] void ReportDifference(const std::string& fileBytes, std::size_t readErrorAt, const ChunkPlan& plan,
                                   const ModelLookups& actual, const ModelLookups& expected) {
    std::cerr << "\nThe one-pass lookup disagrees with the literal lookups (* marks a difference).\n"
              << "File of " << fileBytes.size() << " bytes, read error at "
              << (readErrorAt == NoReadError ? std::string("none") : std::to_string(readErrorAt)) << ", chunk sizes";
    for (const std::size_t size : plan) {
        std::cerr << ' ' << size;
    }
    std::cerr << '\n';
    PrintLookups("one pass", actual, expected);
    PrintLookups("literal", expected, actual);
    // Larger files are left out, which keeps the report readable.
    if (fileBytes.size() <= 4096) {
        std::cerr << "file: \"" << Escaped(fileBytes) << "\"\n";
    }
    std::cerr.flush();
    // Aborting rather than returning is what makes the fuzzer keep the input as a crash.
    std::abort();
}

}  // namespace

ChunkPlan WholeBlocks() { return {ReadBlockSize}; }

ChunkPlan ChunkPlanFromSeed(std::uint64_t seed) {
    std::uint64_t state = seed;
    ChunkPlan plan(Between(state, 1, 4));
    for (std::size_t& size : plan) {
        switch (NextRandom(state) % 4) {
            case 0: size = Between(state, 1, 16); break;
            // Sizes near MaxPieceLength put read boundaries just before, at and after a piece's
            // length.
            case 1: size = Between(state, MaxPieceLength - 8, MaxPieceLength + 8); break;
            case 2: size = Between(state, 1, ReadBlockSize); break;
            default: size = ReadBlockSize; break;
        }
    }
    return plan;
}

std::uint64_t HashBytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xCBF29CE484222325U;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001B3U;
    }
    return hash;
}

void CheckAgainstModel(const std::string& fileBytes, std::size_t readErrorAt, const std::vector<ChunkPlan>& plans) {
    // The model does not depend on the plan, so it runs once for all plans.
    const ModelLookups expected = LookupLiterally(fileBytes, readErrorAt);
    for (const ChunkPlan& plan : plans) {
        const ModelLookups actual = LookupInOnePass(MemoryFile{fileBytes, readErrorAt, plan});
        if (actual != expected) {
            ReportDifference(fileBytes, readErrorAt, plan, actual, expected);
        }
    }
}
