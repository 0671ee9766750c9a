// A procedure file in memory behind the reader's ByteSource, for the lookup tests and the fuzz
// targets: it is served in chunks of the given sizes (cycled), so that block boundaries fall
// anywhere, and it fails once the position reaches readErrorAt, as a damaged disk would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "records/procedure_lookup.h"
#include "records/text_mode_reader.h"
#include "tests/literal_lookup_model.h"

struct MemoryFile {
    std::string bytes;
    std::size_t readErrorAt = NoReadError;
    std::vector<std::size_t> chunkSizes{ReadBlockSize};
    std::size_t position = 0;
    std::size_t reads = 0;
};

// The read that reaches readErrorAt delivers the bytes before it; the next one fails, and so does
// every one after it.
inline int ReadMemoryFile(void* context, char* buffer, std::size_t capacity, std::size_t& got) {
    MemoryFile& file = *static_cast<MemoryFile*>(context);
    got = 0;
    if (file.position == file.readErrorAt) {
        return 1;
    }
    std::size_t count = std::min({capacity, file.chunkSizes[file.reads++ % file.chunkSizes.size()],
                                  file.bytes.size() - std::min(file.position, file.bytes.size())});
    if (file.readErrorAt > file.position) {
        count = std::min(count, file.readErrorAt - file.position);
    }
    file.bytes.copy(buffer, count, file.position);
    file.position += count;
    got = count;
    return 0;
}

// The tool's one-pass reader over the file, in the model's terms: a value only for a key found.
inline ModelLookups LookupInOnePass(MemoryFile file) {
    ProcedureLookups lookups;
    LookupProcedureKeys(ByteSource{&file, ReadMemoryFile}, lookups);
    ModelLookups answers;
    for (std::size_t key = 0; key < ProcedureKeyCount; ++key) {
        answers[key].result = lookups.keys[key].result;
        if (lookups.keys[key].result == KeyFound) {
            answers[key].value = std::string(LookedUpValue(lookups, key));
        }
    }
    return answers;
}
