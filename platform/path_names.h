// Names within the tool's paths, and the letter case the tool ignores when it compares them. The same
// on every platform: a tool path is a byte string (UTF-8 on Windows) with "\" or "/" between names.
#pragma once

#include <string_view>

// Only ASCII letters change case: a byte above 0x7F (part of a UTF-8 character) stays as it is.
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// What follows the path's last "\" or "/": the whole path when it holds neither, empty when it ends in
// one.
std::string_view LastNameOf(std::string_view path);
