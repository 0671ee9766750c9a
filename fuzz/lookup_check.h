// Shared by the fuzz targets: a procedure file served from memory through the reader's ByteSource
// seam, and the comparison of the one-pass lookup with the literal model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/literal_lookup_model.h"

// The sizes of the successive reads the memory file answers (cycled), so that block boundaries fall
// anywhere rather than only every ReadBlockSize bytes.
using ChunkPlan = std::vector<std::size_t>;

// Whole blocks, as a regular file on disk answers.
ChunkPlan WholeBlocks();
// A few sizes picked by a seed value: tiny ones, ones around the 1023-byte piece, up to a whole block.
ChunkPlan ChunkPlanFromSeed(std::uint64_t seed);

// FNV-1a: derives a chunk plan from the file itself, so a crashing input replays exactly.
std::uint64_t HashBytes(const std::uint8_t* data, std::size_t size);

// Runs the literal model on fileBytes (failing at readErrorAt), then the one-pass lookup on the same
// bytes served by each plan; on any difference in a result, or in the value of a key found, prints
// both and aborts so that the fuzzer keeps the input.
void CheckAgainstModel(const std::string& fileBytes, std::size_t readErrorAt, const std::vector<ChunkPlan>& plans);
