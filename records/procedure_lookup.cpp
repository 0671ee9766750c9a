#include "records/procedure_lookup.h"

namespace {

struct KeySearch {
    ProcedureLookups& lookups;
    std::array<bool, ProcedureKeyCount> answered{};
    std::size_t unanswered = ProcedureKeyCount;
    bool inSection = false;
};

// A NUL byte ends the text of a line.
std::string_view TextBeforeNul(std::string_view text, bool mayHoldNul) {
    return mayHoldNul ? text.substr(0, text.find('\0')) : text;
}

void Answer(KeySearch& search, std::size_t key, LookupResult result) {
    search.lookups.keys[key].result = result;
    search.answered[key] = true;
    --search.unanswered;
}

// The value starts one character after the key name: the character passed over is normally "=".
void TakeValue(KeySearch& search, std::size_t key, std::string_view text) {
    const std::size_t skipped = ProcedureKeys[key].size() + 1;
    const std::string_view value = text.size() > skipped ? text.substr(skipped) : std::string_view();
    KeyLookup& lookup = search.lookups.keys[key];
    lookup.valueOffset = static_cast<std::uint32_t>(search.lookups.valueBytes.size());
    lookup.valueLength = static_cast<std::uint32_t>(value.size());
    search.lookups.valueBytes.append(value);
    Answer(search, key, KeyFound);
}

void ExamineSectionLine(KeySearch& search, std::string_view text) {
    if (text.empty()) {
        return;
    }
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        // Comparing the first letter before the whole name keeps this cheap for every other line.
        if (ProcedureKeys[key].front() == text.front() && !search.answered[key] && text.starts_with(ProcedureKeys[key])) {
            TakeValue(search, key, text);
        }
    }
    if (text.front() == '[') {
        for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
            if (!search.answered[key]) {
                Answer(search, key, KeyMissingInSection);
            }
        }
    }
}

// Lookups are made one after another, each from the start: the first one still open when the file
// ended or failed meets that point, and after a failure the later ones read nothing at all.
void FinishAtEnd(KeySearch& search, bool failed) {
    const LookupResult atEnd = search.inSection ? KeyMissingAtEnd : NoProcedureSection;
    bool failureMet = false;
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        KeyLookup& lookup = search.lookups.keys[key];
        if (failureMet) {
            lookup = KeyLookup{};
        } else if (!search.answered[key]) {
            lookup.result = atEnd;
            failureMet = failed;
        }
    }
}

}  // namespace

void LookupProcedureKeys(ByteSource source, ProcedureLookups& lookups) {
    lookups.keys.fill(KeyLookup{});
    lookups.valueBytes.clear();
    KeySearch search{lookups};
    TextModeReader reader;
    StartTextModeReader(reader, source);
    std::string_view piece;
    PieceStatus status = PieceRead;
    while (search.unanswered > 0 && (status = ReadLinePiece(reader, piece)) == PieceRead) {
        const std::string_view text = TextBeforeNul(piece, reader.nulSeen);
        if (search.inSection) {
            ExamineSectionLine(search, text);
        } else {
            search.inSection = text.starts_with(ProcedureSection);
        }
    }
    if (search.unanswered > 0) {
        FinishAtEnd(search, status == PieceFailed);
    }
}
