#include "records/text_mode_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr char EndOfFileMark = '\x1a';

bool RefillBlock(TextModeReader& reader) {
    std::size_t got = 0;
    if (reader.source.read(reader.source.context, reader.block, ReadBlockSize, got) != 0) {
        reader.failed = true;
        return false;
    }
    reader.blockPosition = 0;
    reader.blockLength = got;
    reader.ended = (got == 0);
    return got != 0;
}

std::size_t OffsetOf(const char* found, const char* start, std::size_t otherwise) {
    return found != nullptr ? static_cast<std::size_t>(found - start) : otherwise;
}

}  // namespace

void StartTextModeReader(TextModeReader& reader, ByteSource source) {
    reader.source = source;
    reader.blockPosition = 0;
    reader.blockLength = 0;
    reader.ended = false;
    reader.failed = false;
}

PieceStatus ReadLinePiece(TextModeReader& reader, char (&piece)[LineBufferSize], std::size_t& length) {
    length = 0;
    while (!reader.failed && !reader.ended && length < MaxPieceLength) {
        if (reader.blockPosition == reader.blockLength && !RefillBlock(reader)) {
            break;
        }
        const char* start = reader.block + reader.blockPosition;
        const std::size_t available = std::min(reader.blockLength - reader.blockPosition, MaxPieceLength - length);
        const std::size_t lineEnd = OffsetOf(static_cast<const char*>(std::memchr(start, LineFeed, available)), start,
                                             available);
        const std::size_t scanned = std::min(lineEnd + 1, available);
        const std::size_t carriageReturn =
            OffsetOf(static_cast<const char*>(std::memchr(start, CarriageReturn, scanned)), start, scanned);
        const std::size_t endMark =
            OffsetOf(static_cast<const char*>(std::memchr(start, EndOfFileMark, scanned)), start, scanned);
        const std::size_t copied = std::min({scanned, carriageReturn, endMark});
        std::memcpy(piece + length, start, copied);
        length += copied;
        reader.blockPosition += copied;
        if (copied == endMark && endMark < scanned) {
            reader.ended = true;  // nothing after 0x1A is text
        } else if (copied == carriageReturn && carriageReturn < scanned) {
            reader.blockPosition += 1;  // CR is dropped
        } else if (lineEnd < available) {
            break;  // the piece ends with its LF
        }
    }
    if (reader.failed) {
        return PieceFailed;
    }
    return length > 0 ? PieceRead : PieceEnd;
}
