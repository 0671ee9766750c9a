/*
 * Compares tool path names ignoring ASCII case, and takes a path's last name.
 */
#include "platform/path_names.h"

#include <algorithm>

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// With no separator, npos + 1 wraps to 0, giving the whole path.
std::string_view LastNameOf(std::string_view path) { return path.substr(path.find_last_of("\\/") + 1); }
