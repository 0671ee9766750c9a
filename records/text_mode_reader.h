// Reads a procedure file as text: CR dropped, a 0x1A byte ending the file, and lines delivered in
// pieces that fit the 1024-byte line buffer the file format has always been read with.
#pragma once

#include <cstddef>
#include <string_view>

// Where the reader gets its bytes; tests put a file in memory, or a read error, behind it.
struct ByteSource {
    void* context = nullptr;
    // Returns 0 with got > 0, 0 with got == 0 at the end, or non-zero on a read error.
    int (*read)(void* context, char* buffer, std::size_t capacity, std::size_t& got) = nullptr;
};

inline constexpr std::size_t LineBufferSize = 1024;
inline constexpr std::size_t MaxPieceLength = LineBufferSize - 1;
inline constexpr std::size_t ReadBlockSize = 16384;

enum PieceStatus { PieceRead = 0, PieceEnd = 1, PieceFailed = 2 };

struct TextModeReader {
    ByteSource source;
    // The block last read, cut at 0x1A; CRs are dropped as lines are taken from it.
    char block[ReadBlockSize];
    std::size_t blockPosition = 0;
    std::size_t blockLength = 0;
    bool ended = false;
    bool failed = false;
    bool nulSeen = false;
    // A piece that cannot be handed out in place (it spans two blocks, or holds a CR) is put
    // together here.
    char joined[LineBufferSize];
};

void StartTextModeReader(TextModeReader& reader, ByteSource source);

// Reads the next piece of a line, up to and including its LF but at most MaxPieceLength characters,
// and gives its text without the LF; the text stays valid until the next call. A piece cut short by
// a read error is not delivered, and once a read has failed every later call answers PieceFailed.
PieceStatus ReadLinePiece(TextModeReader& reader, std::string_view& text);
