// Windows opens everything by its full path: a listing keeps no folder open, and what lies in a folder
// is opened through the path that names it.
#include "platform/file_access.h"
#include "platform/folder_listing.h"
#include "platform/run_lock.h"

void CloseFolder(FolderHandle /*folder*/) {}

OpenResult OpenVisibleFileAt(FolderHandle /*folder*/, std::string_view /*name*/, const std::string& path,
                             FileHandle& file) {
    return OpenVisibleFileForReading(path, file);
}

// Windows gives a process millions of handles; the walk never comes near.
std::size_t OpenFilesAvailable() { return 1U << 16U; }

OutputOpenResult OpenFileForOutputIn(FolderHandle /*folder*/, const std::string& path, std::string_view refusedName,
                                     AcceptedOutput& accepted, FileHandle& file, std::uint64_t& lengthBefore) {
    return OpenFileForOutput(path, refusedName, accepted, file, lengthBefore);
}

// The lock is a mutex, not the folder.
FolderHandle LockedFolder(const RunLock& /*lock*/) { return {}; }
