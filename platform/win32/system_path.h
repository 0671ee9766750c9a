// The tool's paths are UTF-8 byte strings; the system is called in UTF-16 only, with paths it can
// take at any length. Shared by the Win32 files of the platform layer.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_access.h"

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// A system error (GetLastError) that says the process itself ran short (of handles or memory), not
// that the tree is at fault. The one list the Win32 files classify their failures by.
Shortage ShortageOfError(unsigned long error);

// The full path as the system reads a typed path: relative parts resolved, "/" turned into "\", "."
// and ".." applied, and a last name's trailing dots and blanks dropped. Empty when it cannot be had.
std::wstring FullPathOf(const std::wstring& path);
// As FullPathOf, but the path as given where the system cannot tell.
std::wstring FullPathOrAsGiven(const std::wstring& path);

// Whether path is the root SetWalkRoot named (folder_listing.h). Every path the walk forms below it
// appends listed names to it, and those names are taken exactly as listed, as the system would not:
// "Name." or "Name " would reach "Name".
bool IsWalkRoot(const std::string& path);

// The wide path for a system call. Below the walk's root the listed names are kept exactly; any other
// path is typed and left to the system's usual reading. The classic form is kept wherever it reaches the
// same file; a path whose full form would pass the classic limit (MAX_PATH), or a listed name the
// system would trim, gets the long form ("\\?\" on the full path, "\\?\UNC\" for a share).
std::wstring SystemPath(const std::string& toolPath);

// The same for a path that is typed whatever it begins with (the index path).
std::wstring TypedSystemPath(const std::string& toolPath);
