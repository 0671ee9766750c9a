// The input is a procedure file. The one-pass lookup must answer every key exactly as thirteen literal
// lookups from the start of the file do, however the reads cut the file into blocks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/lookup_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fileBytes(reinterpret_cast<const char*>(data), size);
    CheckAgainstModel(fileBytes, NoReadError, {WholeBlocks(), ChunkPlanFromSeed(HashBytes(data, size))});
    return 0;
}
