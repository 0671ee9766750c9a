// The input is a short header followed by a procedure file:
//   bytes 0-2  where reading fails (little-endian, taken modulo the file's length + 1, so that any
//              offset of the file, its end included, can be reached whatever the file's length);
//   bytes 3-4  pick the read sizes;
//   the rest   the file.
// The one-pass lookup must meet the read error exactly where thirteen literal lookups would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/lookup_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t HeaderSize = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderSize) {
        return 0;
    }
    const std::size_t offsetChoice = std::size_t{data[0]} | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16;
    const std::uint64_t seed = std::uint64_t{data[3]} | std::uint64_t{data[4]} << 8;
    const std::string fileBytes(reinterpret_cast<const char*>(data + HeaderSize), size - HeaderSize);
    const std::size_t readErrorAt = offsetChoice % (fileBytes.size() + 1);
    CheckAgainstModel(fileBytes, readErrorAt, {WholeBlocks(), ChunkPlanFromSeed(seed)});
    return 0;
}
