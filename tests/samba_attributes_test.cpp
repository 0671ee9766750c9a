// End-to-end cases for the DOS attributes Samba keeps in user.DOSATTRIB: its binary records, as Samba 4
// writes them for every file a Windows client marks, and the text form ahead of its older records.

#include "dos_attribute_values.h"
#include "tree_case.h"

namespace tree_case {
namespace {

using namespace dos_attribute_values;

// Wine reads only text beginning with "0x" and takes the rest as no attributes; on Windows they come
// from the file system, never from this value.
constexpr std::string_view WineReadsOnlyText =
    "Wine reads user.DOSATTRIB only as text beginning with \"0x\"; the Windows build never meets Samba's records";

std::vector<TreeCase> SambaAttributeCases() {
    struct Form {
        std::string label;
        std::string value;
        bool leftOut;
        bool wineAgrees;
    };
    const std::vector<Form> forms = {
        {"Version5HiddenAsSamba417Wrote", Samba417Hidden, true, false},
        {"Version5System", Binary(5, 0x11, 0x4, Version5Length), true, false},
        {"Version5HiddenArchive", Binary(5, 0x11, 0x22, Version5Length), true, false},
        {"Version5ReadOnlyArchive", Binary(5, 0x11, 0x21, Version5Length), false, true},
        {"Version4HiddenSystem", Binary(4, 0x1, 0x6, Version4Length), true, false},
        {"Version3TextAndRecord", Version3WithText("0x22", 0x1, 0x22), true, true},
        {"Version5ValidFlagMissing", Binary(5, 0x10, 0x2, Version5Length), false, true},
        {"Version5Truncated", Samba417Hidden.substr(0, Samba417Hidden.size() - 1), false, true},
        {"Version3Truncated", Binary(3, 0x1, 0x2, Version3Length - 1), false, true},
        {"UnknownVersion", Binary(6, 0x1, 0x2, Version5Length), false, true},
        {"TextEndedByNul", "0x2\0"s, true, true},
        {"TextWithCapitalX", "0X4", true, false},
        {"TextWithoutPrefix", "2", false, true},
        {"EmptyValue", "", false, true},
        // Samba reads at most 256 bytes and takes a longer value as no attributes at all.
        {"LongerThanSambaReads", "0x2\0"s + std::string(300, 'x'), false, true},
    };
    std::vector<TreeCase> cases;
    for (const Form& form : forms) {
        const std::string two = Record("two", "\\PT2");
        const std::string records = form.leftOut ? two : Record("one", "\\PT1") + two;
        TreeCase treeCase{.name = form.label + (form.leftOut ? "IsLeftOut" : "IsIndexed"),
                          .tree = {Procedure("Patients/PT1", "one"), Dos("Patients/PT1/ActiveProcedure.vxp", form.value),
                           Procedure("Patients/PT2", "two")},
                          .args = PatientsToOut,
                          .status = 0,
                          .output = "",
                          .files = {{"out.vxb", records}}};
        if (!form.wineAgrees) {
            treeCase.linuxOnly = WineReadsOnlyText;
        }
        cases.push_back(std::move(treeCase));
    }
    // Marked by Samba, the patients folder's own procedure file is left out without a failure, and a
    // marked folder is still walked.
    cases.push_back({.name = "MarkedPatientsFileAndFolderAsSambaWritesThem",
                     .tree = {Procedure("Patients", "top"), Dos("Patients/ActiveProcedure.vxp", Samba417Hidden),
                      Procedure("Patients/PT1", "one"), Dos("Patients/PT1", Binary(5, 0x11, 0x16, Version5Length))},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1")}},
                     .runs = 1,
                     .options = {},
                     .linuxOnly = std::string(WineReadsOnlyText)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SambaAttributes, TreeRun, testing::ValuesIn(SambaAttributeCases()), CaseName);

}  // namespace
}  // namespace tree_case
