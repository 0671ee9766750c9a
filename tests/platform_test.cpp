// The POSIX platform layer as the walk and the index writer call it: names within tool paths, a folder's
// listing (its order, its folder marks, the names it passes over, its identity) and the output open's
// refusal of a procedure file, which trusts only what the same run accepted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_access.h"
#include "platform/folder_listing.h"
#include "platform/path_names.h"

namespace {

namespace fs = std::filesystem;

// One row: a case name that becomes the test's suffix, the path given, and the last name expected.
struct LastNameCase {
    const char* name;
    std::string_view path;
    std::string_view last;
};

// gtest prints a parameter through this; only the case name is shown.
void PrintTo(const LastNameCase& c, std::ostream* out) { *out << c.name; }

class LastName : public testing::TestWithParam<LastNameCase> {};

// The cases expect both '\\' and '/' to act as separators, whichever comes last. A path ending in
// a separator, or an empty one, gives an empty name.
TEST_P(LastName, IsWhatFollowsTheLastSeparator) {
    const LastNameCase& lastName = GetParam();
    EXPECT_EQ(LastNameOf(lastName.path), lastName.last);
}

// The generator lambda turns each case name into the test name, so the names must be unique and
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Paths, LastName,
    testing::Values(LastNameCase{"Backslashes", "C:\\KZ\\Index\\KZPatients.vxb", "KZPatients.vxb"},
                    LastNameCase{"SlashAfterBackslash", "out\\sub/ActiveProcedure.vxp", "ActiveProcedure.vxp"},
                    LastNameCase{"BackslashAfterSlash", "/srv/kz\\index.vxb", "index.vxb"},
                    LastNameCase{"BareName", "index.vxb", "index.vxb"},
                    LastNameCase{"ClosingSeparator", "C:\\KZ\\", ""}, LastNameCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<LastNameCase>& param) { return std::string(param.param.name); });

struct CaseCase {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equal;
};

void PrintTo(const CaseCase& c, std::ostream* out) { *out << c.name; }

class AsciiCase : public testing::TestWithParam<CaseCase> {};

TEST_P(AsciiCase, OnlyAsciiLettersFold) {
    const CaseCase& names = GetParam();
    // Both argument orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(EqualIgnoringAsciiCase(names.a, names.b), names.equal);
    EXPECT_EQ(EqualIgnoringAsciiCase(names.b, names.a), names.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AsciiCase,
    testing::Values(CaseCase{"LettersOfEitherCase", "ACTIVEprocedure.VXP", "ActiveProcedure.vxp", true},
                    CaseCase{"SameBytes", "index.vxb", "index.vxb", true},
                    CaseCase{"OneLetterApart", "ActiveProcedure.vxb", "ActiveProcedure.vxp", false},
                    CaseCase{"PrefixIsNotEqual", "ActiveProcedure.vx", "ActiveProcedure.vxp", false},
                    // Punctuation 32 apart, as letters of the two cases are: "[" and "{", "@" and "`".
                    CaseCase{"BracketAndBrace", "a[", "A{", false}, CaseCase{"AtAndBacktick", "@", "`", false},
                    // e-acute and E-acute in UTF-8 differ in a byte above 0x7F, which is never folded.
                    CaseCase{"NonAsciiLettersKeepTheirCase", "\xc3\xa9", "\xc3\x89", false}),
    [](const testing::TestParamInfo<CaseCase>& param) { return std::string(param.param.name); });

// A folder of its own under the temporary folder, removed with everything in it.
class TempTree : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why pattern must be a writable string; it
        // returns null when it cannot make the folder.
        std::string pattern = (fs::temp_directory_path() / "platform_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    // remove_all deletes the folder with everything in it; the symlinks made by the tests are
    // removed themselves and their targets are not followed.
    void TearDown() override { fs::remove_all(root_); }

    // The tool's form of a path below the temporary folder: "\" between names.
    std::string ToolPath(const std::string& below) const {
        // For "sub/inner" this gives root\\sub\\inner; ToolPath("") ends in a single '\\'.
        std::string path = root_.string() + "\\" + below;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    // The temporary ofstream writes one byte and closes the file at the end of the statement.
    void MakeFile(const std::string& below) const { std::ofstream(root_ / below) << "x"; }

    fs::path root_;
};

using FolderListingAt = TempTree;

// Pairs each entry's name with its folder mark in listing order, so whole listings compare with
// one EXPECT_EQ.
std::vector<std::pair<std::string, bool>> NamesAndFolderMarks(const FolderListing& listing) {
    std::vector<std::pair<std::string, bool>> names(listing.entries.size());
    std::transform(listing.entries.begin(), listing.entries.end(), names.begin(), [&listing](const ListedEntry& entry) {
        return std::make_pair(std::string(EntryName(listing, entry)), EntryIsFolder(entry));
    });
    return names;
}

// Names are expected in case-blind order, so "_u" sorts after "sub" because '_' comes after the
// capital letters. Names holding a backslash, a carriage return or a line feed are left out. The
// dangling symlink appears without a folder mark, and the link to a folder carries one.
TEST_F(FolderListingAt, GivesEveryUsableEntryInNtfsOrderWithFolderMarks) {
    fs::create_directory(root_ / "sub");
    fs::create_directory_symlink("sub", root_ / "link");
    fs::create_symlink("nowhere", root_ / "dangling");
    for (const char* name : {"b", "A", "_u", "back\\slash", "carriage\rreturn", "line\nfeed"}) {
        MakeFile(name);
    }
    // A Typed listing needs the walk root set to that same path first; the death test below
    // expects an assertion otherwise.
    SetWalkRoot(root_.string());
    FolderListing listing;
    ASSERT_EQ(ListFolderAt({}, {}, root_.string(), PathOrigin::Typed, listing, nullptr), FolderListed);
    const std::vector<std::pair<std::string, bool>> expected{
        {".", true}, {"..", true}, {"A", false}, {"b", false}, {"dangling", false},
        {"link", true}, {"sub", true}, {"_u", false}};
    EXPECT_EQ(NamesAndFolderMarks(listing), expected);
}

TEST_F(FolderListingAt, IdentifiesAFolderWhicheverPathReachesIt) {
    fs::create_directories(root_ / "sub" / "inner");
    fs::create_directory_symlink("sub", root_ / "link");
    FolderListing bySub;
    FolderListing byLink;
    FolderListing byHandle;
    FolderListing top;
    FolderListing inner;
    FolderHandle root;
    SetWalkRoot(ToolPath(""));
    ASSERT_EQ(ListFolderAt({}, {}, ToolPath(""), PathOrigin::Typed, top, &root), FolderListed);
    // Passing &root asks the listing to keep the folder open, and a non-negative value is taken as
    // an open folder.
    ASSERT_GE(root.value, 0) << "the POSIX listing keeps a folder open when asked to";
    ASSERT_EQ(ListFolderAt({}, {}, ToolPath("sub"), PathOrigin::Listed, bySub, nullptr), FolderListed);
    // Lists "link" by name relative to the open root handle rather than by its full path.
    ASSERT_EQ(ListFolderAt(root, "link", ToolPath("link"), PathOrigin::Listed, byHandle, nullptr), FolderListed);
    CloseFolder(root);
    ASSERT_EQ(ListFolderAt({}, {}, ToolPath("link"), PathOrigin::Listed, byLink, nullptr), FolderListed);
    ASSERT_EQ(ListFolderAt({}, {}, ToolPath("sub\\inner"), PathOrigin::Listed, inner, nullptr), FolderListed);
    // Identity follows the folder, not the path. "sub" reached through the symlink, by handle or
    // by path gives one identity, while its child and its parent differ from it.
    EXPECT_EQ(byLink.identity, bySub.identity);
    EXPECT_EQ(byHandle.identity, bySub.identity);
    EXPECT_NE(inner.identity, bySub.identity);
    EXPECT_NE(top.identity, bySub.identity);
    EXPECT_EQ(NamesAndFolderMarks(byLink), NamesAndFolderMarks(bySub));
}

TEST_F(FolderListingAt, LeavesNothingOfWhatCannotBeListed) {
    MakeFile("file");
    // A regular file, a missing name and a name under a missing folder must each fail to list.
    for (const char* below : {"file", "missing", "missing\\deeper"}) {
        FolderListing listing;
        // A stale entry is put in first, so the test shows that a failed listing empties the
        // listing.
        AddEntry(listing, "left over", 0);
        FolderHandle keep{7};
        EXPECT_EQ(ListFolderAt({}, {}, ToolPath(below), PathOrigin::Listed, listing, &keep), FolderUnlistable)
            << below;
        EXPECT_TRUE(listing.entries.empty() && listing.names.empty()) << below;
    }
}

TEST_F(FolderListingAt, ListsTheTypedFolderOnlyOnceTheRunHasNamedIt) {
    SetWalkRoot(ToolPath("elsewhere"));
    FolderListing listing;
    // In debug builds, a Typed listing of a path other than the walk root must fail an assertion
    // that mentions walkRoot; EXPECT_DEBUG_DEATH only runs the call in other builds.
    EXPECT_DEBUG_DEATH(ListFolderAt({}, {}, ToolPath(""), PathOrigin::Typed, listing, nullptr), "walkRoot");
}

using OutputOpen = TempTree;

// Opens the path for output under the procedure file name and closes it when opened; the length
// returned is not examined here.
OutputOpenResult OpenAndClose(const std::string& path, AcceptedOutput& accepted) {
    FileHandle file;
    std::uint64_t lengthBefore = 0;
    const OutputOpenResult opened = OpenFileForOutput(path, "ActiveProcedure.vxp", accepted, file, lengthBefore);
    if (opened == OutputOpened) {
        EXPECT_EQ(CloseFile(file), 0);
    }
    return opened;
}

// A hard link gives the index a second name: the name is that of the path opened, and a run that has
// accepted the file under one name skips the check under the other. Another run must check again.
TEST_F(OutputOpen, TrustsOnlyWhatTheSameRunAccepted) {
    MakeFile("index.vxb");
    // The second name matches the procedure file name only when case is ignored.
    ASSERT_EQ(link((root_ / "index.vxb").c_str(), (root_ / "activeprocedure.VXP").c_str()), 0);
    AcceptedOutput firstRun;
    ASSERT_EQ(OpenAndClose(ToolPath("index.vxb"), firstRun), OutputOpened);
    // The accepted open records the file's index in firstRun, and the test expects it to be
    // nonzero.
    EXPECT_NE(firstRun.index, 0U);

    AcceptedOutput secondRun;
    // A fresh AcceptedOutput holds nothing, so this run checks the file under its own name and
    // refuses it.
    EXPECT_EQ(OpenAndClose(ToolPath("activeprocedure.VXP"), secondRun), OutputRefused);
    EXPECT_EQ(secondRun, AcceptedOutput{}) << "a refused file is never the accepted one";
    EXPECT_TRUE(fs::exists(root_ / "activeprocedure.VXP")) << "a file the open did not create stays";
}

TEST_F(OutputOpen, RemovesAProcedureFileItCreated) {
    AcceptedOutput run;
    // The path did not exist, so the open creates it; the refusal must then remove it again.
    EXPECT_EQ(OpenAndClose(ToolPath("ACTIVEPROCEDURE.vxp"), run), OutputRefused);
    EXPECT_FALSE(fs::exists(root_ / "ACTIVEPROCEDURE.vxp"));
}

}  // namespace
