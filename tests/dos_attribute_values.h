// user.DOSATTRIB values in the byte forms Samba writes, for the cases that read them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos_attribute_values {

using namespace std::string_literals;

inline std::string Le16(std::uint16_t number) {
    return {static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
}

inline std::string Le32(std::uint32_t number) {
    return Le16(static_cast<std::uint16_t>(number & 0xFFFF)) + Le16(static_cast<std::uint16_t>(number >> 16));
}

// Record lengths by version: valid flags and attributes, then sizes and times.
constexpr std::size_t Version3Length = 44;
constexpr std::size_t Version4Length = 24;
constexpr std::size_t Version5Length = 16;

// Samba's binary form after an empty text: NUL, one byte of padding, the version and its copy, two
// bytes of padding, then a record of recordLength bytes starting with the valid flags and attributes.
inline std::string Binary(std::uint16_t version, std::uint32_t validFlags, std::uint32_t attributes,
                          std::size_t recordLength, std::uint16_t versionCopy) {
    std::string record = Le32(validFlags) + Le32(attributes);
    record.resize(recordLength, '\x5A');
    return "\0\0"s + Le16(version) + Le16(versionCopy) + "\0\0"s + record;
}

inline std::string Binary(std::uint16_t version, std::uint32_t validFlags, std::uint32_t attributes,
                          std::size_t recordLength) {
    return Binary(version, validFlags, attributes, recordLength, version);
}

// Samba's version 3 form: the attributes as text, its NUL and padding to an even offset, the version
// and its copy, padding to a multiple of four, then the record.
inline std::string Version3WithText(const std::string& text, std::uint32_t validFlags, std::uint32_t attributes) {
    std::string value = text + "\0"s;
    value.resize(value.size() + value.size() % 2, '\0');
    value += Le16(3) + Le16(3);
    value.resize(value.size() + (4 - value.size() % 4) % 4, '\0');
    std::string record = Le32(validFlags) + Le32(attributes);
    record.resize(Version3Length, '\0');
    return value + record;
}

// The bytes Samba 4.17 wrote for a file set hidden (+h -a) through SMB: version 5, valid flags 0x11
// (attributes and creation time), attributes 0x2, then the creation time.
inline const std::string Samba417Hidden =
    "\x00\x00\x05\x00\x05\x00\x00\x00\x11\x00\x00\x00\x02\x00\x00\x00\x3a\x5c\x80\x53\x49\x8a\xdd\x01"s;

}  // namespace dos_attribute_values
