// The reading of user.DOSATTRIB values, over the byte forms Wine and the Samba versions write and over
// values damaged or unknown to Samba.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/dos_attributes.h"
#include "tests/dos_attribute_values.h"

namespace {

using namespace std::string_literals;
using namespace dos_attribute_values;

// One row of the table: the name that labels the test, the raw attribute bytes handed to
// DosAttributeBits, and the bits that call must give. 0 means the value yields no attributes.
struct ValueCase {
    const char* name;
    std::string value;
    std::uint32_t bits;
};

// Google Test prints a failing parameter through this overload. Printing only the name keeps the
// raw bytes, often binary, out of the failure message.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class DosAttributeValue : public testing::TestWithParam<ValueCase> {};

// Both tables below go through this one check, so rows differ only in their bytes and the bits
// expected back.
TEST_P(DosAttributeValue, GivesTheBitsSambaReads) {
    const ValueCase& valueCase = GetParam();
    EXPECT_EQ(DosAttributeBits(valueCase.value), valueCase.bits);
}

// A text value counts only when 0x or 0X stands at its first byte; the hex digits stop at the
// first other byte, NUL included. Version3WithText("0x22", ...) pads its 5 bytes of text and NUL
// to 6, adds the version and its copy to reach 10, then pads to 12 before the 44-byte record.
std::vector<ValueCase> TextCases() {
    return {
        {"Hidden", "0x2", 0x2},
        {"HiddenArchive", "0x22", 0x22},
        {"SystemWithCapitalX", "0X4", 0x4},
        {"ArchiveOnly", "0x20", 0x20},
        {"LowerAndUpperHexDigits", "0xaB", 0xAB},
        {"NulEndsTheDigits", "0x2\0"s + "7"s, 0x2},
        {"OtherCharacterEndsTheDigits", "0x2g7", 0x2},
        {"PrefixWithoutDigits", "0x", 0x0},
        {"NoPrefix", "22", 0x0},
        {"PrefixAfterBlank", " 0x2", 0x0},
        {"Empty", "", 0x0},
        // Samba's versions 1 to 3 carry the attributes as text ahead of the record; the text counts.
        {"Version3TextBeforeRecord", Version3WithText("0x22", 0x1, 0x22), 0x22},
        {"Version3TextNeedingNoPadding", Version3WithText("0x2", 0x1, 0x2), 0x2},
        {"Version1TextBeforeRecord", "0x2\0"s + Le16(1) + Le16(1) + Le32(0x2) + std::string(36, '\0'), 0x2},
    };
}

// Binary values open with a NUL, an empty text. Samba417Hidden is 24 bytes: 8 of header and a
// 16-byte version 5 record. Keeping only 16 leaves 8 bytes of record and gives 0. Valid flags
// 0x10, 0x0 and 0x7E all lack bit 0x1, so their attributes are not taken.
std::vector<ValueCase> BinaryCases() {
    // Three bytes past the 24 the record needs.
    std::string longerThanItsRecord = Samba417Hidden + "\x01\x02\x03"s;
    // Bytes 1 and 6 are padding, after the leading NUL and after the version copy; setting them to
    // 0x7F must leave the result at 0x2.
    std::string padding = Samba417Hidden;
    padding[1] = '\x7F';
    padding[6] = '\x7F';
    return {
        {"Version5AsSamba417Wrote", Samba417Hidden, 0x2},
        {"Version5System", Binary(5, 0x11, 0x4, Version5Length), 0x4},
        {"Version5HiddenArchive", Binary(5, 0x1, 0x22, Version5Length), 0x22},
        {"Version4", Binary(4, 0x1, 0x6, Version4Length), 0x6},
        {"Version3", Binary(3, 0x1, 0x2, Version3Length), 0x2},
        {"Version5ValidFlagMissing", Binary(5, 0x10, 0x2, Version5Length), 0x0},
        {"Version4ValidFlagMissing", Binary(4, 0x0, 0x2, Version4Length), 0x0},
        {"Version3ValidFlagMissing", Binary(3, 0x7E, 0x6, Version3Length), 0x0},
        {"Version5CutByOneByte", Samba417Hidden.substr(0, Samba417Hidden.size() - 1), 0x0},
        {"Version5CutAfterAttributes", Samba417Hidden.substr(0, 16), 0x0},
        {"Version3CutByOneByte", Binary(3, 0x1, 0x2, Version3Length - 1), 0x0},
        {"Version4CutByOneByte", Binary(4, 0x1, 0x2, Version4Length - 1), 0x0},
        {"CutInsideVersion", "\0\0\x05"s, 0x0},
        {"CutBeforeVersionCopy", "\0\0\x05\x00"s, 0x0},
        {"NulAlone", "\0"s, 0x0},
        {"VersionCopyDiffers", Binary(5, 0x1, 0x2, Version5Length, 4), 0x0},
        {"UnknownVersion6", Binary(6, 0x1, 0x2, Version3Length), 0x0},
        {"Version1WithoutText", Binary(1, 0x2, 0x2, Version3Length), 0x0},
        {"Version2WithoutText", Binary(2, 0x1, 0x2, Version3Length), 0x0},
        {"CompatibilityLevelIsNoRecord", Binary(0xFFFF, 0x1, 0x2, Version3Length), 0x0},
        // Samba reads no further than the record and never looks at the padding.
        {"BytesAfterTheRecord", longerThanItsRecord, 0x2},
        {"PaddingNotChecked", padding, 0x2},
    };
}

// Google Test appends this name to the test's name, so each row's name must be unique within its
// table and hold only letters, digits and underscores.
std::string ValueCaseName(const testing::TestParamInfo<ValueCase>& info) { return info.param.name; }

// The two tables are instantiated apart, so each test name carries Text or SambaRecord ahead of
// the row's name.
INSTANTIATE_TEST_SUITE_P(Text, DosAttributeValue, testing::ValuesIn(TextCases()), ValueCaseName);
INSTANTIATE_TEST_SUITE_P(SambaRecord, DosAttributeValue, testing::ValuesIn(BinaryCases()), ValueCaseName);

}  // namespace
