// The tool's paths use "\" as separator and may differ in letter case from the names on disk, as on
// Windows; these helpers turn them into paths a POSIX file system takes.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/file_access.h"

std::string ToNativePath(std::string_view toolPath);

// Applies the letter-case corrections found earlier in this run; costs no system call.
void ApplyKnownCaseCorrections(std::string& nativePath);

// Replaces every component that does not exist as written by the entry of its folder that equals it
// ignoring ASCII letter case (the smallest such name, byte for byte). Returns true when anything changed.
bool ResolveLetterCase(std::string& nativePath);

// open() for a path of any length: one longer than the system takes in a single call is opened folder
// by folder, each part relative to the folder before it, so that no folder the file system can hold is
// out of reach.
int OpenAnyLength(const std::string& nativePath, int flags, mode_t mode = 0);

// Opens a tool path through attempt(nativePath), which returns a descriptor or -1 with errno set. When
// the path is not found as written, its letter case is resolved and attempt is made once more. native
// receives the path of the last attempt.
template <typename Attempt>
int OpenThroughNativePath(std::string_view toolPath, std::string& native, Attempt attempt) {
    native = ToNativePath(toolPath);
    ApplyKnownCaseCorrections(native);
    int descriptor = attempt(native);
    if (descriptor < 0 && errno == ENOENT && ResolveLetterCase(native)) {
        descriptor = attempt(native);
    }
    return descriptor;
}

// Opens a path the walk formed from listed names: only the letter-case corrections already found for the
// typed paths it begins with are applied, and nothing is looked up again.
template <typename Attempt>
int OpenAsListed(std::string_view toolPath, std::string& native, Attempt attempt) {
    native = ToNativePath(toolPath);
    ApplyKnownCaseCorrections(native);
    return attempt(native);
}

// An error that says the process itself ran short (of descriptors or memory), not that the tree is at
// fault. The one list the POSIX files classify their failures by.
inline Shortage ShortageOfError(int error) {
    if (error == EMFILE || error == ENFILE) {
        return Shortage::Descriptors;
    }
    return error == ENOMEM ? Shortage::Memory : Shortage::None;
}
