/*
 * Answers each procedure key by its own lookup from the start of one in-memory file. Each lookup
 * rewinds, skips lines until one begins with "[Procedure]", then scans for the first line that
 * begins with the key or opens another section. GetCharacter drops carriage returns, ends the file
 * at 0x1a and fails at readErrorAt. The failure survives Rewind, so every lookup after the one
 * that meets it reads nothing.
 */
#include "tests/literal_lookup_model.h"

namespace {

constexpr int EndOfInput = -1;

struct ModelFile {
    const std::string& bytes;
    std::size_t readErrorAt;
    std::size_t position = 0;
    bool atEnd = false;
    bool failed = false;  // lasts until the file is closed, rewinding or not
};

void Rewind(ModelFile& file) {
    file.position = 0;
    file.atEnd = false;
}

int GetCharacter(ModelFile& file) {
    while (!file.failed && !file.atEnd) {
        if (file.position == file.readErrorAt) {
            file.failed = true;
            break;
        }
        if (file.position >= file.bytes.size()) {
            file.atEnd = true;
            break;
        }
        const char c = file.bytes[file.position++];
        // 0x1a ends the file even when bytes follow it; the loop then stops and EndOfInput is
        // returned.
        if (c == '\x1a') {
            file.atEnd = true;
        } else if (c != '\r') {
            return static_cast<unsigned char>(c);
        }
    }
    return EndOfInput;
}

// Like fgets into a 1024-byte buffer: nothing is delivered when a read error cut the line short.
bool GetLine(ModelFile& file, std::string& line) {
    line.clear();
    // A piece holds at most 1023 characters; the rest of a longer line comes back as the next
    // piece.
    while (line.size() < 1023) {
        const int c = GetCharacter(file);
        if (c == EndOfInput) {
            break;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return !file.failed && !line.empty();
}

std::string TextBeforeNul(const std::string& line) { return line.substr(0, line.find('\0')); }

bool BeginsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

ModelLookup LookUp(ModelFile& file, std::string_view key) {
    Rewind(file);
    ModelLookup lookup;
    std::string line;
    bool headerFound = false;
    while (!headerFound && GetLine(file, line)) {
        headerFound = BeginsWith(TextBeforeNul(line), "[Procedure]");
    }
    if (!headerFound) {
        return lookup;
    }
    lookup.result = KeyMissingAtEnd;
    while (GetLine(file, line)) {
        std::string text = TextBeforeNul(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (BeginsWith(text, key)) {
            // Only the prefix is tested. The one character after the key is skipped whatever it
            // is, so "PatientName =A" gives "=A". A line no longer than the key plus one gives an
            // empty value.
            lookup.value = text.size() > key.size() + 1 ? text.substr(key.size() + 1) : std::string();
            lookup.result = KeyFound;
            return lookup;
        }
        if (!text.empty() && text[0] == '[') {
            lookup.result = KeyMissingInSection;
            return lookup;
        }
    }
    return lookup;
}

}  // namespace

ModelLookups LookupLiterally(const std::string& fileBytes, std::size_t readErrorAt) {
    ModelFile file{fileBytes, readErrorAt};
    ModelLookups lookups;
    // All lookups share one ModelFile, so a read failure met by one lookup carries into every
    // later one.
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        lookups[key] = LookUp(file, ProcedureKeys[key]);
    }
    return lookups;
}
