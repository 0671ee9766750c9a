/*
 * Splits a ByteSource's bytes into line pieces: ReadLinePiece hands a line out in place from the
 * current block when it can, and otherwise JoinPiece copies it byte by byte into joined, refilling
 * the block through ReadNextBlock, which cuts it at 0x1A and notes NUL bytes.
 */
#include "records/text_mode_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr char EndOfFileMark = '\x1a';

const char* Find(const char* start, std::size_t length, char wanted) {
    return static_cast<const char*>(std::memchr(start, wanted, length));
}

void ReadNextBlock(TextModeReader& reader) {
    std::size_t got = 0;
    if (reader.source.read(reader.source.context, reader.block, ReadBlockSize, got) != 0) {
        reader.failed = true;
        return;
    }
    if (const char* mark = Find(reader.block, got, EndOfFileMark)) {
        got = static_cast<std::size_t>(mark - reader.block);
        reader.ended = true;  // nothing after 0x1A is ever read
    }
    reader.ended = reader.ended || got == 0;
    reader.blockPosition = 0;
    reader.blockLength = got;
    reader.nulSeen = reader.nulSeen || Find(reader.block, got, '\0') != nullptr;
}

// The usual line lies whole in the block, ends in LF or CR LF and holds no other CR: its text is
// handed out in place. Any other line goes the careful way.
bool TakeLineInPlace(TextModeReader& reader, std::string_view& text) {
    const char* start = reader.block + reader.blockPosition;
    // Searching at most MaxPieceLength bytes keeps an in-place piece within the joined limit: a
    // 2000-byte line in one block comes out as 1023 bytes, then 977.
    const std::size_t available = std::min(reader.blockLength - reader.blockPosition, MaxPieceLength);
    const char* lineFeed = Find(start, available, LineFeed);
    if (lineFeed == nullptr) {
        return false;
    }
    std::size_t length = static_cast<std::size_t>(lineFeed - start);
    const char* carriageReturn = Find(start, length, CarriageReturn);
    // A CR just before the LF is dropped by shortening the text; one anywhere else needs
    // JoinPiece, which drops every CR.
    if (carriageReturn != nullptr && carriageReturn != lineFeed - 1) {
        return false;
    }
    reader.blockPosition += length + 1;
    text = std::string_view(start, carriageReturn != nullptr ? length - 1 : length);
    return true;
}

// Character by character, CRs dropped, across blocks if need be.
PieceStatus JoinPiece(TextModeReader& reader, std::string_view& text) {
    std::size_t length = 0;
    bool lineEnded = false;
    // A piece stopped at the limit leaves the rest of its line, LF included, for the next call.
    while (!lineEnded && length < MaxPieceLength) {
        if (reader.blockPosition == reader.blockLength) {
            if (reader.ended || reader.failed) {
                break;
            }
            ReadNextBlock(reader);
            continue;
        }
        const char c = reader.block[reader.blockPosition++];
        if (c == LineFeed) {
            lineEnded = true;
        } else if (c != CarriageReturn) {
            reader.joined[length++] = c;
        }
    }
    if (reader.failed) {
        return PieceFailed;
    }
    text = std::string_view(reader.joined, length);
    // An LF with no text still makes a piece: a blank line is PieceRead, and only the end with no
    // bytes gathered is PieceEnd.
    return (length > 0 || lineEnded) ? PieceRead : PieceEnd;
}

}  // namespace

void StartTextModeReader(TextModeReader& reader, ByteSource source) {
    reader.source = source;
    reader.blockPosition = 0;
    reader.blockLength = 0;
    reader.ended = false;
    reader.failed = false;
    reader.nulSeen = false;
}

PieceStatus ReadLinePiece(TextModeReader& reader, std::string_view& text) {
    if (reader.blockPosition < reader.blockLength && TakeLineInPlace(reader, text)) {
        return PieceRead;
    }
    return JoinPiece(reader, text);
}
