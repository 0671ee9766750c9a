#include "platform/posix/dos_attributes.h"

#include <optional>

namespace {

// The bit of a record's valid flags that says its attribute field is set.
constexpr std::uint32_t AttributesValid = 0x1;

std::optional<std::uint32_t> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'f') {
        return static_cast<std::uint32_t>(lower - 'a' + 10);
    }
    return std::nullopt;
}

// Wine's form, and the text Samba writes ahead of its older records. Like Samba's own reading, the
// digits end at the first character that is not one, and "0X" is taken as "0x".
std::uint32_t BitsFromText(std::string_view value) {
    std::uint32_t bits = 0;
    for (const char c : value.substr(2)) {
        const std::optional<std::uint32_t> digit = HexDigitValue(c);
        if (!digit) {
            break;
        }
        bits = (bits << 4) | *digit;
    }
    return bits;
}

std::uint32_t LittleEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint32_t number = 0;
    for (std::size_t i = width; i-- > 0;) {
        number = (number << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return number;
}

std::size_t RoundUp(std::size_t offset, std::size_t multiple) { return (offset + multiple - 1) / multiple * multiple; }

// Bytes each record version holds; Samba cannot read a shorter one and takes it as no attributes.
std::size_t RecordLength(std::uint32_t version) {
    switch (version) {
        case 3:
            return 44;  // valid flags, attributes, EA size, size, allocation size, two times
        case 4:
            return 24;  // valid flags, attributes, two times
        case 5:
            return 16;  // valid flags, attributes, creation time
        default:
            return 0;
    }
}

// The empty text's NUL, padding to an even offset, the version and its copy, padding to a multiple of
// four, then the record: valid flags first, attributes second.
std::uint32_t BitsFromRecord(std::string_view value) {
    const std::size_t versionAt = RoundUp(1, 2);
    if (value.size() < versionAt + 4) {
        return 0;
    }
    const std::uint32_t version = LittleEndian(value, versionAt, 2);
    const std::size_t length = RecordLength(version);
    const std::size_t recordAt = RoundUp(versionAt + 4, 4);
    if (length == 0 || LittleEndian(value, versionAt + 2, 2) != version || value.size() < recordAt + length) {
        return 0;
    }
    const std::uint32_t validFlags = LittleEndian(value, recordAt, 4);
    return (validFlags & AttributesValid) != 0 ? LittleEndian(value, recordAt + 4, 4) : 0;
}

}  // namespace

std::uint32_t DosAttributeBits(std::string_view value) {
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        return BitsFromText(value);
    }
    if (!value.empty() && value[0] == '\0') {
        return BitsFromRecord(value);
    }
    return 0;
}
