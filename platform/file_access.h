// Opening, reading, writing and closing files, and the nature of standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileHandle {
    std::intptr_t value = -1;
};

// The DOS attribute bits that keep a file out of the walk.
inline constexpr std::uint32_t AttributeHidden = 0x02;
inline constexpr std::uint32_t AttributeSystem = 0x04;

enum OpenResult : int { FileOpened = 0, FileUnopenable = 1, FileHiddenOrSystem = 2 };

// Opens an existing regular file for reading in binary, unless it carries the hidden or the system
// attribute: such a file is left alone, as a listing of visible files would never show it. Anything
// else (a folder, a pipe, a device, a dangling link) is unopenable at once; opening never blocks.
OpenResult OpenVisibleFileForReading(const std::string& path, FileHandle& file);

// Reads up to capacity bytes; got is 0 at the end of the file. Returns 0, or non-zero on a read error.
int ReadFromFile(FileHandle file, char* buffer, std::size_t capacity, std::size_t& got);

enum class OutputMode { FromEmpty, Append };

// Opens a file for writing in binary, created if absent; FromEmpty empties it, Append writes at its end.
// lengthBefore is the file's length once opened, where a failed write is cut back to.
int OpenFileForOutput(const std::string& path, OutputMode mode, FileHandle& file, std::uint64_t& lengthBefore);

// Writes all bytes or returns non-zero.
int WriteToFile(FileHandle file, const char* data, std::size_t size);

int CutFileBack(FileHandle file, std::uint64_t length);
int CutFileBackByPath(const std::string& path, std::uint64_t length);

// Returns non-zero when closing reports a failure (for a file written to: the data may be lost).
int CloseFile(FileHandle& file);

bool StandardOutputIsConsole();
