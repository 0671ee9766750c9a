#include "records/procedure_lookup.h"

#include <bit>

namespace {

using KeySet = std::uint16_t;  // bit k stands for ProcedureKeys[k]
static_assert(ProcedureKeyCount <= 16);

constexpr KeySet AllKeys = static_cast<KeySet>((1U << ProcedureKeyCount) - 1);

// The keys that begin with each byte, so that a line is compared only with the keys it could hold.
constexpr std::array<KeySet, 256> KeysByFirstByte = [] {
    std::array<KeySet, 256> table{};
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        table[static_cast<unsigned char>(ProcedureKeys[key].front())] |= static_cast<KeySet>(1U << key);
    }
    return table;
}();

struct KeySearch {
    ProcedureLookups& lookups;
    KeySet unanswered = AllKeys;
    bool inSection = false;
};

// A NUL byte ends the text of a line.
std::string_view TextBeforeNul(std::string_view text, bool mayHoldNul) {
    return mayHoldNul ? text.substr(0, text.find('\0')) : text;
}

bool IsUnanswered(const KeySearch& search, std::size_t key) { return ((search.unanswered >> key) & 1U) != 0; }

void Answer(KeySearch& search, std::size_t key, LookupResult result) {
    search.lookups.keys[key].result = result;
    search.unanswered = static_cast<KeySet>(search.unanswered & ~(1U << key));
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
    for (KeySet candidates = KeysByFirstByte[static_cast<unsigned char>(text.front())] & search.unanswered;
         candidates != 0; candidates = static_cast<KeySet>(candidates & (candidates - 1))) {
        const auto key = static_cast<std::size_t>(std::countr_zero(candidates));
        if (text.starts_with(ProcedureKeys[key])) {
            TakeValue(search, key, text);
        }
    }
    if (text.front() == '[') {
        for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
            if (IsUnanswered(search, key)) {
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
        } else if (IsUnanswered(search, key)) {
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
    while (search.unanswered != 0 && (status = ReadLinePiece(reader, piece)) == PieceRead) {
        const std::string_view text = TextBeforeNul(piece, reader.nulSeen);
        if (search.inSection) {
            ExamineSectionLine(search, text);
        } else {
            search.inSection = text.starts_with(ProcedureSection);
        }
    }
    if (search.unanswered != 0) {
        FinishAtEnd(search, status == PieceFailed);
    }
}
