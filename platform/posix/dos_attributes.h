// The DOS attributes that Samba and Wine keep for a file in its user.DOSATTRIB extended attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Samba reads the value into this many bytes and takes a longer one as carrying no attributes; reading
// no more keeps a file hidden here exactly when Samba shows it hidden.
inline constexpr std::size_t DosAttributeValueMostRead = 256;

// The attribute bits a user.DOSATTRIB value holds: text "0x" and hex digits up to a NUL or the end
// (Wine's form, and the text ahead of Samba's older records), or, for a value that begins with a NUL,
// Samba's binary record of version 3, 4 or 5 whose valid flags mark the attributes as set. Any other
// value gives 0.
std::uint32_t DosAttributeBits(std::string_view value);
