// Opening, reading, writing and closing files. Standard output is text_output.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct FileHandle {
    std::intptr_t value = -1;
};

// The DOS attribute bits that keep a file out of the walk.
inline constexpr std::uint32_t AttributeHidden = 0x02;
inline constexpr std::uint32_t AttributeSystem = 0x04;

// A lack of the tool's own, as against a fault of the tree: a folder or file it keeps the walk from
// reading is lost to the index, and the run must say so rather than pass it over in silence.
enum class Shortage : std::uint8_t { None = 0, Descriptors = 1, Memory = 2 };

enum OpenResult : int {
    FileOpened = 0,
    FileUnopenable = 1,
    FileHiddenOrSystem = 2,
    FileShortOfDescriptors = 3,  // the process had no descriptor (handle) left to open it with
    FileShortOfMemory = 4,       // the process or the system had no memory left to open or read it
};

inline Shortage ShortageOf(OpenResult opened) {
    return opened == FileShortOfDescriptors ? Shortage::Descriptors
                                            : (opened == FileShortOfMemory ? Shortage::Memory : Shortage::None);
}

// The other way: the failure an open ends with when the process ran short, FileUnopenable when not.
inline OpenResult OpenFailureOf(Shortage shortage) {
    if (shortage == Shortage::None) {
        return FileUnopenable;
    }
    return shortage == Shortage::Descriptors ? FileShortOfDescriptors : FileShortOfMemory;
}

// Opens an existing regular file for reading in binary, unless it carries the hidden or the system
// attribute: such a file is left alone, as a listing of visible files would never show it. Anything
// else (a folder, a pipe, a device, a dangling link) is unopenable at once; opening never blocks. The
// path is opened as listed: its letter case is never looked up anew. An open that fails for the
// process's own lack of descriptors or memory gives that shortage, never FileUnopenable: the file
// is not at fault.
OpenResult OpenVisibleFileForReading(const std::string& path, FileHandle& file);

// As OpenVisibleFileForReading for the entry name of an open folder (see folder_listing.h); path names
// the same file, for a folder of -1 or a platform that opens by path only.
struct FolderHandle;
OpenResult OpenVisibleFileAt(FolderHandle folder, std::string_view name, const std::string& path, FileHandle& file);

// Reads up to capacity bytes; got is 0 at the end of the file. Returns 0, or non-zero on a read error.
int ReadFromFile(FileHandle file, char* buffer, std::size_t capacity, std::size_t& got);

enum OutputOpenResult : int { OutputOpened = 0, OutputUnopenable = 1, OutputRefused = 2 };

// The file on its volume that an open for output last accepted: opened again (the index, once per
// record), its name is not asked anew, which would cost as much as writing the record. Kept by the
// caller for one run and empty (index 0) at its start, so that no run trusts what another accepted.
// POSIX only: Windows names the file at every open and leaves it empty.
struct AcceptedOutput {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const AcceptedOutput&) const = default;
};

// Opens a file for writing in binary at its end, created if absent, and never empties it: the caller
// does that once it has accepted the file. A path can reach a file under another name (a link, a
// junction, a short name), so the name checked is that of the file actually opened: when it equals
// refusedName ignoring ASCII letter case, the file is closed untouched (removed again if this call
// created it) and OutputRefused returned. Where the platform keeps accepted, the check is skipped for
// the file it names, and a file that passes the check becomes the one it names. lengthBefore is the
// file's length once opened, where a failed write is cut back to.
OutputOpenResult OpenFileForOutput(const std::string& path, std::string_view refusedName, AcceptedOutput& accepted,
                                   FileHandle& file, std::uint64_t& lengthBefore);

// As OpenFileForOutput, for a file whose folder the caller holds open: the file is opened relative to
// it by its name, which on a file server spares a lookup for every folder of the path. Where that does
// not find the file (or folder is -1, or the platform opens by path only) it is opened as
// OpenFileForOutput opens it.
OutputOpenResult OpenFileForOutputIn(FolderHandle folder, const std::string& path, std::string_view refusedName,
                                     AcceptedOutput& accepted, FileHandle& file, std::uint64_t& lengthBefore);

// Writes all bytes or returns non-zero.
int WriteToFile(FileHandle file, const char* data, std::size_t size);

int CutFileBack(FileHandle file, std::uint64_t length);
int CutFileBackByPath(const std::string& path, std::uint64_t length);

// Returns non-zero when closing reports a failure (for a file written to: the data may be lost).
int CloseFile(FileHandle& file);
