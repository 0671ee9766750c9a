/*
 * Checks the one-pass key reader against the literal model. A table of hand-made files, each with
 * the expected result for every key, is first checked against the model and then read in chunks of
 * 1, 7 and ReadBlockSize bytes. Four thousand random files follow, half of them with a read error
 * at a random offset. A last test formats an index record from a looked-up file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "records/index_record_format.h"
#include "records/procedure_lookup.h"
#include "tests/literal_lookup_model.h"
#include "tests/memory_file.h"

namespace {

// Gives ProcedureKeys.size() for a key not in the list, so every name in listedKeys must be
// spelled exactly as in ProcedureKeys.
std::size_t KeyIndex(std::string_view key) {
    return static_cast<std::size_t>(std::find(ProcedureKeys.begin(), ProcedureKeys.end(), key) - ProcedureKeys.begin());
}

struct LookupCase {
    const char* name;
    std::string file;
    int otherKeys;                                   // the result of every key not listed below
    std::map<std::string, ModelLookup> listedKeys;  // key -> result and value
    std::size_t readErrorAt = NoReadError;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

// Every key starts at otherKeys with an empty value, and each listed key then overwrites its slot
// with its own result and value.
ModelLookups Expected(const LookupCase& c) {
    ModelLookups expected;
    for (ModelLookup& lookup : expected) {
        lookup.result = c.otherKeys;
    }
    for (const auto& [key, lookup] : c.listedKeys) {
        expected[KeyIndex(key)] = lookup;
    }
    return expected;
}

// The 12 characters of "PatientName=" plus 1011 'x' make 1023, exactly one full piece, so whatever
// follows starts a new piece.
const std::string LongKeyLine = "PatientName=" + std::string(1011, 'x');

// For ReadErrorMetByFirstLookup, the header takes 12 bytes and "RecorderID=7\n" 13, so offset 30
// falls inside the PatientName line. The first lookup loses that line and ends as missing at the
// end; every later lookup finds no section. In ReadErrorMetByThirdLookup, offset 39 is the file's
// length, and the model tests the error before the end, so the third lookup fails there.
const std::vector<LookupCase> LookupCases = {
    {"EmptyFile", "", NoProcedureSection, {}},
    {"HeaderWithRemark", "[Procedure] ; remark\r\nPatientName=Sample\r\nRecorderID=7\r\n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "Sample"}}, {"RecorderID", {KeyFound, "7"}}}},
    {"HeaderInOtherCase", "[procedure]\nPatientName=A\n", NoProcedureSection, {}},
    {"HeaderIndented", " [Procedure]\nPatientName=A\n", NoProcedureSection, {}},
    {"KeyInOtherCaseOrIndented", "[Procedure]\npatientname=A\n RecorderID=7\n", KeyMissingAtEnd, {}},
    {"BlankBeforeEqualsSign", "[Procedure]\nPatientName =A\n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "=A"}}}},
    {"EmptyValues", "[Procedure]\nPatientName=\nRecorderID\nPatientID", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, ""}}, {"RecorderID", {KeyFound, ""}}, {"PatientID", {KeyFound, ""}}}},
    {"LastLineWithoutLineEnd", "[Procedure]\nPatientName=Last", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "Last"}}}},
    {"CarriageReturnInsideLineDropped", "[Procedure]\r\nPatientName=Sm\rith\r\n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "Smith"}}}},
    {"CarriageReturnLineEndsMakeOneLineWithHeader", "[Procedure]\rPatientName=A\rRecorderID=7\r", KeyMissingAtEnd, {}},
    {"CarriageReturnLineEndsMakeOneLineWithoutHeader", "X=1\r[Procedure]\rPatientName=A\r", NoProcedureSection, {}},
    {"KeyOnlyBeforeHeaderSectionToEnd", "PatientName=A\n[Procedure]\nRecorderID=7\n", KeyMissingAtEnd,
     {{"RecorderID", {KeyFound, "7"}}}},
    {"KeyOnlyBeforeHeaderOtherSectionFollows", "PatientName=A\n[Procedure]\nRecorderID=7\n[Other]\nPatientName=B\n",
     KeyMissingInSection, {{"RecorderID", {KeyFound, "7"}}}},
    {"OnlyFirstProcedureSectionSearched", "[Procedure]\nRecorderID=7\n[Procedure]\nPatientName=A\n",
     KeyMissingInSection, {{"RecorderID", {KeyFound, "7"}}}},
    {"FirstMatchingLineWins", "[Procedure]\nPatientName=A\nPatientName=B\n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "A"}}}},
    {"LongerKeyMatchesAsPrefix", "[Procedure]\nPatientIDX=5\n", KeyMissingAtEnd, {{"PatientID", {KeyFound, "=5"}}}},
    {"CaretAndQuotesKeptUnchanged", "[Procedure]\nPatientName=\"Doe^John\" \n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "\"Doe^John\" "}}}},
    {"NulEndsTheLineText", std::string("[Procedure]\0x\nPatientName=A\0B\nRecorder\0ID=7\n", 40), KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "A"}}}},
    {"EndOfFileMarkEndsTheFile", "[Procedure]\nPatientName=A\x1aRecorderID=7\n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, "A"}}}},
    {"LongKeyLineIsCutIntoPieces", "[Procedure]\n" + LongKeyLine + "[tail\nRecorderID=7\n", KeyMissingInSection,
     {{"PatientName", {KeyFound, std::string(1011, 'x')}}}},
    {"LongLineLineEndFormsEmptyPiece", "[Procedure]\n" + LongKeyLine + "y\nRecorderID=7\n", KeyMissingAtEnd,
     {{"PatientName", {KeyFound, std::string(1011, 'x')}}, {"RecorderID", {KeyFound, "7"}}}},
    // A read error ends the lookup that meets it as the end of the file; every later lookup reads nothing.
    {"ReadErrorAtFirstByte", "[Procedure]\nPatientName=A\n", NoProcedureSection, {}, 0},
    {"ReadErrorInHeaderLine", "[Procedure]\nPatientName=A\n", NoProcedureSection, {}, 5},
    {"ReadErrorMetByFirstLookup", "[Procedure]\nRecorderID=7\nPatientName=A\n", NoProcedureSection,
     {{"PatientName", {KeyMissingAtEnd, ""}}}, 30},
    {"ReadErrorMetByThirdLookup", "[Procedure]\nRecorderID=7\nPatientName=A\n", NoProcedureSection,
     {{"PatientName", {KeyFound, "A"}}, {"RecorderID", {KeyFound, "7"}}, {"PatientDOB", {KeyMissingAtEnd, ""}}}, 39},
    {"ReadErrorAfterSectionEndIsNeverMet", "[Procedure]\nPatientName=A\n[Other]\nxxxxxxxx", KeyMissingInSection,
     {{"PatientName", {KeyFound, "A"}}}, 35},
};

class LookupTable : public testing::TestWithParam<LookupCase> {};

// The model must match the table before the one-pass reader is compared, so a failing row shows
// which side disagrees.
TEST_P(LookupTable, AnswersEveryKeyLikeThirteenLookupsFromTheStart) {
    const LookupCase& c = GetParam();
    const ModelLookups expected = Expected(c);
    ASSERT_EQ(LookupLiterally(c.file, c.readErrorAt), expected) << "the model disagrees with the table";
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, ReadBlockSize}) {
        // Every read delivers at most chunk bytes, which moves the block boundaries across the
        // lines.
        MemoryFile file{c.file, c.readErrorAt, {chunk}};
        EXPECT_EQ(LookupInOnePass(file), expected) << "chunks of " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupTable, testing::ValuesIn(LookupCases),
                         [](const testing::TestParamInfo<LookupCase>& param) { return param.param.name; });

// Files stitched from the pieces that matter to the lookup: headers, key lines, section starts, the
// control bytes, and long runs that cross the 1023-byte pieces and the read blocks.
std::string RandomProcedureFile(std::mt19937& random) {
    static const std::vector<std::string> fragments = {
        "[Procedure]", "[Procedure] x", "[Other]", "[", "PatientName", "RecorderID", "PatientID", "PatientIDX",
        "CurrentRecorderSerialNo", "Verified", "=", " =", "value", "^\"", "\n", "\n", "\r\n", "\r", std::string(1, '\0'),
        "\x1a", " ", ";comment"};
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> fragmentCount(0, 80);
    std::uniform_int_distribution<int> longRun(0, 12);
    std::string file;
    for (int i = fragmentCount(random); i > 0; --i) {
        file += fragments[pick(random)];
        // About one fragment in thirteen is followed by 900 to 17000 'v' bytes, enough to cross
        // 1023-byte pieces and read blocks.
        if (longRun(random) == 0) {
            file += std::string(std::uniform_int_distribution<std::size_t>(900, 17000)(random), 'v');
        }
    }
    return file;
}

TEST(OnePassLookup, MatchesTheLiteralLookupsOnRandomFilesAndReadErrors) {
    std::mt19937 random(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a failure must be repeatable
    for (int round = 0; round < 4000; ++round) {
        MemoryFile file;
        file.bytes = RandomProcedureFile(random);
        // Odd rounds place a read error anywhere from offset 0 up to the file's length inclusive,
        // so it may fall exactly at the end.
        if (round % 2 == 1) {
            file.readErrorAt = std::uniform_int_distribution<std::size_t>(0, file.bytes.size())(random);
        }
        // chunkSizes is cycled, so reads alternate between a random size and ReadBlockSize.
        file.chunkSizes = {std::uniform_int_distribution<std::size_t>(1, 3000)(random), ReadBlockSize};
        ASSERT_EQ(LookupInOnePass(file), LookupLiterally(file.bytes, file.readErrorAt))
            << "round " << round << ", read error at " << file.readErrorAt << ", file: " << testing::PrintToString(file.bytes);
    }
}

TEST(IndexRecord, JoinsThirteenFieldsAndTheFolderFieldAfterTheRoot) {
    // Keys absent from the file become "" in the record, and PatientID's caret and quotes pass
    // through unchanged.
    MemoryFile file{"[Procedure]\nPatientName=Sample\nRecorderID=7\nPatientID=a^\"b\"\n"};
    ProcedureLookups lookups;
    LookupProcedureKeys(ByteSource{&file, ReadMemoryFile}, lookups);
    // Fields are joined with '^'. The last field holds the folder path with the root removed,
    // quoted, so "c:\\kz\\Patients\\PT017" under that root gives "\\PT017".
    EXPECT_EQ(FormatIndexRecord(lookups, "c:\\kz\\Patients\\PT017", "c:\\kz\\Patients"),
              "Sample^7^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^a^\"b\"^\"\\PT017\"");
    // The root folder itself leaves nothing after the root, so its folder field is an empty quoted
    // string.
    EXPECT_EQ(FormatIndexRecord(lookups, "c:\\kz\\Patients", "c:\\kz\\Patients"),
              "Sample^7^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^a^\"b\"^\"\"");
    // A root given with a trailing backslash: the child paths hold it doubled, the field holds one.
    EXPECT_EQ(FormatIndexRecord(lookups, "Patients\\\\PT017", "Patients\\"),
              "Sample^7^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^a^\"b\"^\"\\PT017\"");
}

}  // namespace
