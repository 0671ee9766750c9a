// End-to-end cases: each one builds a small patient tree in a fresh temporary folder, runs the built
// tool there as a separate process (as a user would), and compares its exit status, its whole standard
// output and the bytes of the files it may have written.
//
// The tool is always given relative paths written with "\" and runs with the tree as its working
// folder, so the very same cases can run a Windows build of the tool: pass --tool="wine /x/tool.exe".

#include "tree_case.h"

namespace tree_case {
namespace {

// Cases about the arguments: none at all, -h in first place, a third argument, and a patients path
// that cannot be listed.
std::vector<TreeCase> CommandLineCases() {
    // Only two keys are present, so the lookups of the other keys are reported;
    // SampleRecordAndMessagesByteForByte spells those messages out.
    const Values sample = {{"PatientName", "Sample"}, {"RecorderID", "7"}};
    // The first procedure serves the run without arguments, the second the runs given "Patients"
    // explicitly.
    const std::vector<TreeItem> defaultTree = {Procedure("c:/kz/Patients/PT017", sample),
                                               Procedure("Patients/PT1", "one")};
    std::vector<TreeCase> cases;
    // The index path is written in other letter case than the patients folder, so it lands inside it,
    // and a second run passes over it and empties it again.
    cases.push_back({.name = "NoArgumentsUseTheDefaultFolders",
                     .tree = defaultTree,
                     .args = {},
                     .status = 0,
                     .output = NotFoundMessages(sample, "c:\\kz\\Patients\\PT017", 1),
                     .files = {{"c:/kz/Patients/KZPatients.vxb", RecordOf(sample, "\\PT017")},
                      {"c:/kz/patients", std::nullopt},
                      {"out.vxb", std::nullopt}},
                     .runs = 2,
                     .options = {},
                     .linuxOnly = "the default c:\\kz paths name the fixture's folder \"c:\" on Linux, but drive C: on Windows"});
    // After the usage text nothing may exist at the default index, at out.vxb, or at a file named
    // -h. That would show -h taken as an index path.
    const std::vector<std::pair<std::string, std::optional<std::string>>> nothingWritten = {
        {"c:/kz/Patients/KZPatients.vxb", std::nullopt}, {"out.vxb", std::nullopt}, {"-h", std::nullopt}};
    // -h alone gives status 99 and the usage text.
    cases.push_back({.name = "UsageAlone",
                     .tree = defaultTree,
                     .args = {"-h"},
                     .status = 99,
                     .output = UsageText,
                     .files = nothingWritten});
    // -h in first place wins even when an index path follows it.
    cases.push_back({.name = "UsageBeforeAnIndexPath",
                     .tree = defaultTree,
                     .args = {"-h", "out.vxb"},
                     .status = 99,
                     .output = UsageText,
                     .files = nothingWritten});
    // Positional form of the same fields: name, tree, arguments, status, output, files.
    cases.push_back(
        {"UsageBeforeTwoMoreArguments", defaultTree, {"-h", "Patients", "out.vxb"}, 99, UsageText, nothingWritten});
    // In second place -h is just the index path: a file named -h receives the record, and the
    // default index is not written.
    cases.push_back({.name = "UsageFlagAsIndexPathNamesAFile",
                     .tree = defaultTree,
                     .args = {"Patients", "-h"},
                     .status = 0,
                     .output = "",
                     .files = {{"-h", Record("one", "\\PT1")}, {"c:/kz/Patients/KZPatients.vxb", std::nullopt}}});
    // Arguments after the second are not read: out.vxb gets the record and no file named -h
    // appears.
    cases.push_back({.name = "ThirdArgumentIgnored",
                     .tree = defaultTree,
                     .args = {"Patients", "out.vxb", "-h"},
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1")}, {"-h", std::nullopt}}});

    // A patients path that cannot be listed: silent, status 0, and an earlier index keeps its bytes.
    const std::string oldIndex = "old^record^of^an^earlier^run\r\n";
    // Both the explicit and the default index already hold oldIndex, so any write to either one
    // would show.
    const std::vector<TreeItem> oldTree = {Procedure("Patients/PT1", "one"), File("out.vxb", oldIndex),
                                           File("c:/kz/Patients/KZPatients.vxb", oldIndex)};
    // The files are compared whole, so even an emptied index would fail these cases.
    const std::vector<std::pair<std::string, std::optional<std::string>>> untouched = {
        {"out.vxb", oldIndex}, {"c:/kz/Patients/KZPatients.vxb", oldIndex}};
    // Explicit index path with a missing patients folder.
    cases.push_back({.name = "MissingPatientsFolder",
                     .tree = oldTree,
                     .args = {"Missing", "out.vxb"},
                     .status = 0,
                     .output = "",
                     .files = untouched});
    // The index is not created either when it did not exist before.
    cases.push_back(
        {"MissingPatientsFolderCreatesNoIndex", oldTree, {"Missing", "new.vxb"}, 0, "", {{"new.vxb", std::nullopt}}});
    // Same with only the patients path given, so the default index is the one left alone.
    cases.push_back({.name = "MissingPatientsFolderDefaultIndex",
                     .tree = oldTree,
                     .args = {"Missing"},
                     .status = 0,
                     .output = "",
                     .files = untouched});
    // Only "-h" as written is the usage flag. "-H" is taken as a patients path that does not
    // exist, so the run is silent.
    cases.push_back({.name = "UsageFlagInOtherCaseIsAPatientsPath",
                     .tree = oldTree,
                     .args = {"-H", "out.vxb"},
                     .status = 0,
                     .output = "",
                     .files = untouched});
    // "/?" is not a usage flag either; it falls into the missing-folder path.
    cases.push_back({.name = "QuestionFlagIsAPatientsPath",
                     .tree = oldTree,
                     .args = {"/?", "out.vxb"},
                     .status = 0,
                     .output = "",
                     .files = untouched});
    // A patients path that names a file rather than a folder behaves like a missing one.
    cases.push_back(
        {"PatientsPathNamesAFile", oldTree, {"Patients\\PT1\\ActiveProcedure.vxp", "out.vxb"}, 0, "", untouched});
    return cases;
}

std::vector<TreeCase> WalkCases() {
    // The first case works out as follows. Upper-cased, "A2" sorts before "ACTIVEPROCEDURE.VXP"
    // because '2' is below 'C', so a2 comes before top. B and b tie upper-cased and are then
    // ordered by their own bytes, B first. "_U" comes last because '_' is above every letter.
    // Inside PT017, "2019" sorts before the procedure file, which sorts before "VISIT".
    std::vector<TreeCase> cases;
    // Entries are taken in the order of their upper-cased names, ties by the names as they are, and
    // each subfolder is walked where it comes up: a folder's own record stands among its subfolders'.
    cases.push_back(
        {"DepthFirstInSortedOrder",
         {Procedure("Patients", "top"), Procedure("Patients/a2", "a2"), Procedure("Patients/b", "b-lower"),
          Procedure("Patients/B", "b-upper"), Procedure("Patients/_u", "underscore"), Folder("Patients/Empty"),
          Procedure("Patients/PT017", "pt"), Procedure("Patients/PT017/Visit", "visit"),
          Procedure("Patients/PT017/Visit/Deeper", "deeper"), Procedure("Patients/PT017/2019", "year")},
         PatientsToOut,
         0,
         "",
         {{"out.vxb", Record("a2", "\\a2") + Record("top", "") + Record("b-upper", "\\B") + Record("b-lower", "\\b") +
                          Record("year", "\\PT017\\2019") + Record("pt", "\\PT017") +
                          Record("visit", "\\PT017\\Visit") + Record("deeper", "\\PT017\\Visit\\Deeper") +
                          Record("underscore", "\\_u")}}});
    // Each set holds only PatientName, so the messages list the other keys for both folders.
    const Values topOnly = {{"PatientName", "top"}};
    const Values visitOnly = {{"PatientName", "visit"}};
    // With "Patients\" given, the top folder's messages show the path as given. The subfolder's
    // messages join it with another backslash, giving Patients\\PT017\Visit. The index field still
    // starts at the patients folder: \PT017\Visit.
    cases.push_back(
        {"TrailingBackslashOnPatientsPath",
         {Procedure("Patients", topOnly), Procedure("Patients/PT017/Visit", visitOnly)},
         {"Patients\\", "out.vxb"},
         0,
         NotFoundMessages(topOnly, "Patients\\", 1) + NotFoundMessages(visitOnly, "Patients\\\\PT017\\Visit", 1),
         {{"out.vxb", RecordOf(topOnly, "") + RecordOf(visitOnly, "\\PT017\\Visit")}}});
    // Only the exact name ActiveProcedure.vxp is read as a procedure file. The lower-case name and
    // the .VXP extension yield no record, so only PT3 appears.
    cases.push_back({.name = "ProcedureFileNameInOtherCase",
                     .tree = {File("Patients/PT1/activeprocedure.vxp", ProcedureText(Complete("lower"))),
                      File("Patients/PT2/ActiveProcedure.VXP", ProcedureText(Complete("upper-ext"))),
                      Procedure("Patients/PT3", "three")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("three", "\\PT3")}}});
    // A folder that bears the procedure file's name is walked like any folder, and the procedure
    // inside it is recorded under that name.
    cases.push_back({.name = "FolderNamedLikeProcedureFile",
                     .tree = {Procedure("Patients/PT1/ActiveProcedure.vxp", "inner")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("inner", "\\PT1\\ActiveProcedure.vxp")}}});
    // Three attribute values with the hidden or system bit, 0x2, 0x4 and 0x22. Each is applied to
    // the procedure file of PT1.
    for (const auto& [label, value] : std::vector<std::pair<std::string, std::string>>{
             {"Hidden", "0x2"}, {"System", "0x4"}, {"HiddenArchive", "0x22"}}) {
        // The hidden or system procedure file yields no record of its own, yet PT1's subfolder
        // Visit and the sibling PT2 are still walked.
        cases.push_back({.name = label + "ProcedureFileYieldsNoRecordButSubfoldersAreWalked",
                         .tree = {Procedure("Patients/PT1", "one"), Dos("Patients/PT1/ActiveProcedure.vxp", value),
                          Procedure("Patients/PT1/Visit", "visit"), Procedure("Patients/PT2", "two")},
                         .args = PatientsToOut,
                         .status = 0,
                         .output = "",
                         .files = {{"out.vxb", Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2")}}});
    }
    // A hidden procedure file in the patients folder itself keeps status 0, unlike an unopenable
    // one there, which gives status 2 below.
    cases.push_back(
        {"HiddenProcedureFileInPatientsFolderIsNoFailure",
         {Procedure("Patients", "top"), Dos("Patients/ActiveProcedure.vxp", "0x2"), Procedure("Patients/PT1", "one")},
         PatientsToOut,
         0,
         "",
         {{"out.vxb", Record("one", "\\PT1")}}});
    // 0x20 alone is the archive bit, which does not hide the file, so PT1 is recorded.
    cases.push_back({.name = "ArchiveBitAloneKeepsProcedureFileVisible",
                     .tree = {Procedure("Patients/PT1", "one"), Dos("Patients/PT1/ActiveProcedure.vxp", "0x20")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1")}}});
    // Attributes on folders do not stop the walk: 0x2 and 0x6 both leave PT1 and PT2 recorded.
    cases.push_back({.name = "HiddenAndSystemFoldersAreWalked",
                     .tree = {Procedure("Patients/PT1", "one"), Dos("Patients/PT1", "0x2"), Procedure("Patients/PT2", "two"),
                      Dos("Patients/PT2", "0x6")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1") + Record("two", "\\PT2")}}});
    // Each linked folder is recorded under the link's own name. PT2 repeats PT1's record as \PT2,
    // and PT3 reaches a folder outside the patients tree.
    cases.push_back({.name = "LinksToFoldersAreWalked",
                     .tree = {Procedure("Patients/PT1", "one"), Link("Patients/PT2", "PT1"), Procedure("Elsewhere", "far"),
                      Link("Patients/PT3", "../Elsewhere")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1") + Record("one", "\\PT2") + Record("far", "\\PT3")}}});
    // A procedure file reached through a link is read like a plain one.
    cases.push_back({.name = "ProcedureFileThroughLinkIsRead",
                     .tree = {File("Shared.vxp", ProcedureText(Complete("shared"))),
                      Link("Patients/PT1/ActiveProcedure.vxp", "../../Shared.vxp")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("shared", "\\PT1")}}});
    // Up and Root lead back to Patients and Self to PT1. Every folder is recorded once, under the
    // first path met. In PT1 the sorted order is the procedure file, SELF, UP, VISIT, so Self and
    // Up are passed over before Visit is reached.
    cases.push_back({.name = "LinkCycleVisitsEachFolderOnce",
                     .tree = {Procedure("Patients", "top"), Procedure("Patients/PT1", "one"), Link("Patients/PT1/Up", ".."),
                      Link("Patients/PT1/Self", "."), Link("Patients/PT1/Visit/Root", "../../../Patients"),
                      Procedure("Patients/PT1/Visit", "visit")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("top", "") + Record("one", "\\PT1") + Record("visit", "\\PT1\\Visit")}}});
    // x and y lead only to each other. They give neither a record nor a message, and the status
    // stays 0.
    cases.push_back({.name = "LinksLeadingToEachOtherArePassedOver",
                     .tree = {Link("Patients/x", "y"), Link("Patients/y", "x"), Procedure("Patients/PT1", "one")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1")}}});
    // Folder names go into the messages as they are, never as a format.
    const Values percentValues = {{"PatientName", "%s%d"}};
    // %s, %n and %d in the folder name and the value must come out literally in both the messages
    // and the record.
    cases.push_back({.name = "PercentSignsInNamesAndValues",
                     .tree = {Procedure("Patients/PT%s%n%d", percentValues)},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = NotFoundMessages(percentValues, "Patients\\PT%s%n%d", 1),
                     .files = {{"out.vxb", RecordOf(percentValues, "\\PT%s%n%d")}}});
    // "Sub\Dir" would read as the path Sub, Dir: walking it would give that folder's record twice. No
    // Windows folder holds such a name, but a share of a Linux disk shows it, as Wine does.
    cases.push_back({.name = "NameHoldingBackslashIsPassedOver",
                     .tree = {Procedure("Patients/Sub\\Dir", "backslash"), Procedure("Patients/Sub/Dir", "nested")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("nested", "\\Sub\\Dir")}}});
    // Names longer than 98 characters and a record longer than 1023 are neither refused nor cut; the
    // paths stay below 255 characters so that every platform can address them.
    const std::string longName(120, 'n');
    // 1000-character values push the record past 1023 bytes. The 120-character folder name passes
    // 98 while the path stays under 255.
    Values longValues = Complete("long");
    longValues["PatientName"] = std::string(1000, 'p');
    longValues["PhysicianName"] = std::string(1000, 'd');
    // The record must hold both long values whole.
    cases.push_back({.name = "LongNamesAndRecordsAreNotCut",
                     .tree = {Procedure("Patients/" + longName + "/Visit", longValues)},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", RecordOf(longValues, "\\" + longName + "\\Visit")}}});
    // More entries than one read of the folder returns: every one of them is listed and sorted.
    std::vector<TreeItem> wideTree;
    // The folders are created from 299 down to 0, so the expected order cannot come from creation
    // order. Every suffix 1000+patient has four digits, so byte order matches number order. Each
    // name is 7+100+4 = 111 characters long.
    std::string wideIndex;
    for (int patient = 299; patient >= 0; --patient) {
        const std::string name = "Patient" + std::string(100, '_') + std::to_string(1000 + patient);
        wideTree.push_back(Procedure("Patients/" + name, "p" + std::to_string(patient)));
    }
    // The expected index lists the same names in ascending order.
    for (int patient = 0; patient < 300; ++patient) {
        const std::string name = "Patient" + std::string(100, '_') + std::to_string(1000 + patient);
        wideIndex += Record("p" + std::to_string(patient), "\\" + name);
    }
    // 300 names of 111 characters each, listed and sorted as one.
    cases.push_back({.name = "WideFolderIsListedWhole",
                     .tree = wideTree,
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", wideIndex}}});
    // A tree deeper than the number of files the tool may hold open: no folder stays open while the
    // walk descends, so none is lost.
    std::string deepFolder = "Patients";
    // 48 levels of "d". The index field repeats "\d" 48 times, while the folder path repeats "/d".
    std::string deepField;
    for (int level = 0; level < 48; ++level) {
        deepFolder += "/d";
        deepField += "\\d";
    }
    // The patients folder is recorded first, then the deepest folder; the empty levels in between
    // add nothing.
    TreeCase deep{.name = "TreeDeeperThanOpenFilesLimit",
                  .tree = {Procedure("Patients", "top"), Procedure(deepFolder, "deepest")},
                  .args = PatientsToOut,
                  .status = 0,
                  .output = "",
                  .files = {{"out.vxb", Record("top", "") + Record("deepest", deepField)}}};
    // 32 open files against a depth of 48: keeping every level open would exceed the limit.
    deep.options.openFilesLimit = 32;
    // The field is set after the braced form because the Windows build runs under Wine.
    deep.linuxOnly = "Wine itself needs more open files than the limit";
    cases.push_back(deep);
    return cases;
}

// Procedure-file entries that exist but cannot be opened as a file, each tried in a subfolder and
// in the patients folder.
std::vector<TreeCase> ProcedureFileFailureCases() {
    // One kind of unopenable entry: its label for the case name, how to make it at a path, and the
    // reason it stays off Windows builds, if any.
    struct Unopenable {
        std::string label;
        // Captureless lambdas convert to this plain function pointer.
        TreeItem (*make)(const std::string& path);
        std::string_view linuxOnly;
    };
    // A dangling link, a link to itself, a FIFO, a socket, and a link to a device.
    const std::vector<Unopenable> kinds = {
        {"DanglingLink", [](const std::string& path) { return Link(path, "Nowhere.vxp"); }, WineListsNoDanglingLink},
        {"LinkLoop", [](const std::string& path) { return Link(path, "ActiveProcedure.vxp"); }, WineListsNoDanglingLink},
        {"Fifo", [](const std::string& path) { return Fifo(path); }, {}},
        {"Socket", [](const std::string& path) { return Socket(path); }, {}},
        {"LinkToDevice", [](const std::string& path) { return Link(path, "/dev/zero"); }, {}},
    };
    std::vector<TreeCase> cases;
    // Two cases per kind, so ten cases in all.
    for (const Unopenable& kind : kinds) {
        // In a subfolder: reported, status 0, and the rest of that folder and its siblings still walked.
        cases.push_back({.name = kind.label + "InSubfolder",
                         .tree = {kind.make("Patients/PT1/ActiveProcedure.vxp"), Procedure("Patients/PT1/Visit", "visit"),
                          Procedure("Patients/PT2", "two")},
                         .args = PatientsToOut,
                         .status = 0,
                         .output = CannotOpenProcedure("Patients\\PT1"),
                         .files = {{"out.vxb", Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2")}},
                         .runs = 1,
                         .options = {},
                         .linuxOnly = std::string(kind.linuxOnly)});
        // In the patients folder: the status tells it, and its subfolders are walked all the same.
        cases.push_back({.name = kind.label + "InPatientsFolder",
                         .tree = {kind.make("Patients/ActiveProcedure.vxp"), Procedure("Patients/0001", "before"),
                          Procedure("Patients/PT1", "after")},
                         .args = PatientsToOut,
                         .status = 2,
                         .output = CannotOpenProcedure("Patients"),
                         .files = {{"out.vxb", Record("before", "\\0001") + Record("after", "\\PT1")}},
                         .runs = 1,
                         .options = {},
                         .linuxOnly = std::string(kind.linuxOnly)});
    }
    return cases;
}

// Index paths that cannot be opened or written. Each case checks the messages, status 3 and the
// files left behind.
std::vector<TreeCase> IndexFailureCases() {
    // Only PatientName, so the top-level procedure also yields not-found messages before the index
    // trouble.
    const Values topOnly = {{"PatientName", "top"}};
    // withTop gives two records, the patients folder's own and PT1's; withoutTop gives two from
    // subfolders only.
    const std::vector<TreeItem> withTop = {Procedure("Patients", topOnly), Procedure("Patients/PT1", "one")};
    const std::vector<TreeItem> withoutTop = {Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", "two")};
    std::vector<TreeCase> cases;
    // The missing keys are reported before the record is found to have nowhere to go.
    cases.push_back({.name = "IndexPathIsAFolderWithTopLevelProcedure",
                     .tree = withTop + Folder("out"),
                     .args = {"Patients", "out"},
                     .status = 3,
                     .output = NotFoundMessages(topOnly, "Patients", 1) + CannotOpenIndex("out") + CannotOpenIndex("out"),
                     .files = {{"out", std::string(FolderMark)}}});
    // Two records give two CannotOpenIndex messages, one for each record the run tried to write.
    cases.push_back({.name = "IndexPathIsAFolderOnlySubfolders",
                     .tree = withoutTop + Folder("out"),
                     .args = {"Patients", "out"},
                     .status = 3,
                     .output = Times(2, CannotOpenIndex("out")),
                     .files = {{"out", std::string(FolderMark)}}});
    // A missing folder on the index path is not created, and each of the two records reports the
    // failure.
    cases.push_back({.name = "IndexFolderMissing",
                     .tree = withTop,
                     .args = {"Patients", "Missing\\out.vxb"},
                     .status = 3,
                     .output = NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotOpenIndex("Missing\\out.vxb")),
                     .files = {{"Missing", std::nullopt}}});
    // The tool never writes a procedure file, whatever the letter case of the index path.
    const std::string procedureBytes = ProcedureText(Complete("one"));
    // The index path names an existing procedure file, which keeps its bytes.
    cases.push_back(
        {"IndexPathNamesAProcedureFile",
         withTop,
         {"Patients", "Patients\\PT1\\ActiveProcedure.vxp"},
         3,
         NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotOpenIndex("Patients\\PT1\\ActiveProcedure.vxp")),
         {{"Patients/PT1/ActiveProcedure.vxp", procedureBytes}}});
    // The letter case differs from the existing file. The file is still refused, keeps its bytes,
    // and no file of the given spelling appears.
    cases.push_back(
        {"IndexPathNamesAProcedureFileInOtherCase",
         withTop,
         {"Patients", "patients\\PT1\\activeprocedure.VXP"},
         3,
         NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotOpenIndex("patients\\PT1\\activeprocedure.VXP")),
         {{"Patients/PT1/ActiveProcedure.vxp", procedureBytes}, {"Patients/PT1/activeprocedure.VXP", std::nullopt}}});
    // No such file exists, but the name alone is refused, case aside, and nothing is created under
    // it.
    cases.push_back({.name = "IndexPathNamedLikeProcedureFileIsNotCreated",
                     .tree = withoutTop,
                     .args = {"Patients", "ACTIVEPROCEDURE.VXP"},
                     .status = 3,
                     .output = Times(2, CannotOpenIndex("ACTIVEPROCEDURE.VXP")),
                     .files = {{"ACTIVEPROCEDURE.VXP", std::nullopt}}});
    // A link can give the index another name than the file it reaches: the file actually opened is
    // checked, and a procedure file is neither emptied, written nor created through it.
    const std::string procedureOne = ProcedureText(Complete("one"));
    // out.vxb is a link to PT1's procedure file; the procedure file keeps its bytes.
    cases.push_back({.name = "IndexLinkToProcedureFileIsRefused",
                     .tree = withoutTop + Link("out.vxb", "Patients/PT1/ActiveProcedure.vxp"),
                     .args = PatientsToOut,
                     .status = 3,
                     .output = Times(2, CannotOpenIndex("out.vxb")),
                     .files = {{"Patients/PT1/ActiveProcedure.vxp", procedureOne}}});
    // The link points to an absent procedure path in PT3. Nothing is created there, and PT3 stays
    // as FolderMark marks it.
    cases.push_back({.name = "IndexLinkToAbsentProcedureFileCreatesNothing",
                     .tree = withoutTop + Folder("Patients/PT3") + Link("out.vxb", "Patients/PT3/activeprocedure.vxp"),
                     .args = PatientsToOut,
                     .status = 3,
                     .output = Times(2, CannotOpenIndex("out.vxb")),
                     .files = {{"Patients/PT3/activeprocedure.vxp", std::nullopt}, {"Patients/PT3", std::string(FolderMark)}}});
    // A device that takes no data: every record is reported as not written.
    cases.push_back({.name = "IndexOnFullDeviceWithTopLevelProcedure",
                     .tree = withTop + Link("full.vxb", "/dev/full"),
                     .args = {"Patients", "full.vxb"},
                     .status = 3,
                     .output = NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotWrite("full.vxb")),
                     .files = {}});
    // Same device with two subfolder records: two CannotWrite messages and status 3.
    cases.push_back({.name = "IndexOnFullDeviceOnlySubfolders",
                     .tree = withoutTop + Link("full.vxb", "/dev/full"),
                     .args = {"Patients", "full.vxb"},
                     .status = 3,
                     .output = Times(2, CannotWrite("full.vxb")),
                     .files = {}});
    return cases;
}

// How an index that already exists is replaced, or kept, across runs.
std::vector<TreeCase> IndexReplacementCases() {
    // The files are compared whole, so any old bytes left beside the new records would fail these
    // cases.
    const std::string oldIndex = "an^old^record^that^is^longer^than^any^new^one^of^this^run^\"\\Gone\"\r\n";
    std::vector<TreeCase> cases;
    // The old content goes at the first record actually written, even when the first procedure file
    // met cannot be read.
    cases.push_back({.name = "FirstProcedureFileUnreadable",
                     .tree = {File("out.vxb", oldIndex), Fifo("Patients/0001/ActiveProcedure.vxp"),
                      Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", "two")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = CannotOpenProcedure("Patients\\0001"),
                     .files = {{"out.vxb", Record("one", "\\PT1") + Record("two", "\\PT2")}}});
    // The only procedure file cannot be opened, so no record is written and the old index stays as
    // it was.
    cases.push_back({.name = "NoRecordWrittenKeepsOldIndex",
                     .tree = {File("out.vxb", oldIndex), Fifo("Patients/0001/ActiveProcedure.vxp")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = CannotOpenProcedure("Patients\\0001"),
                     .files = {{"out.vxb", oldIndex}}});
    // A folder with no procedure file writes nothing, and the old index is kept.
    cases.push_back({.name = "NoProcedureFileKeepsOldIndex",
                     .tree = {File("out.vxb", oldIndex), Folder("Patients/PT1"), File("Patients/PT1/Notes.txt", "x\r\n")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", oldIndex}}});
    // Three runs end with one copy of each record, so each run replaces the index rather than
    // appending to it.
    cases.push_back({.name = "EveryRunWritesOneCopyOfEachRecord",
                     .tree = {File("out.vxb", oldIndex), Procedure("Patients", "top"), Procedure("Patients/PT1", "one")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("top", "") + Record("one", "\\PT1")}},
                     .runs = 3});
    return cases;
}

// How the values in a procedure file come out in the record and in the messages.
std::vector<TreeCase> LookupThroughToolCases() {
    std::vector<TreeCase> cases;
    const Values sample = {{"PatientName", "Sample"}, {"RecorderID", "7"}};
    // The two files differ only in line ends, so their records and messages differ only in the
    // folder path.
    cases.push_back({.name = "CrLfAndLfLineEndsGiveTheSameRecord",
                     .tree = {Procedure("Patients/PT1", sample, "\r\n"), Procedure("Patients/PT2", sample, "\n")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = NotFoundMessages(sample, "Patients\\PT1", 1) + NotFoundMessages(sample, "Patients\\PT2", 1),
                     .files = {{"out.vxb", RecordOf(sample, "\\PT1") + RecordOf(sample, "\\PT2")}}});
    // The caret, the quotes and the trailing blank are written unchanged. A missing key becomes
    // "", but PatientID, present and empty, becomes an empty field between two carets. The field
    // order, from SampleRecordAndMessagesByteForByte, puts PhysicianName sixth.
    cases.push_back(
        {"CaretQuoteAndBlanksWrittenUnchanged",
         {File("Patients/PT1/ActiveProcedure.vxp",
               "[Procedure]\r\nPatientName=Doe^John\r\nPhysicianName=Dr \"Q\" Smith \r\nPatientID=\r\n")},
         PatientsToOut,
         0,
         NotFoundMessages({{"PatientName", ""}, {"PhysicianName", ""}, {"PatientID", ""}}, "Patients\\PT1", 1),
         {{"out.vxb", "Doe^John^\"\"^\"\"^\"\"^\"\"^Dr \"Q\" Smith ^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^^\"\\PT1\"\r\n"}}});
    // With no [Procedure] section, all 13 fields are "", and the messages are built with -1 where
    // the other cases pass 1.
    cases.push_back({.name = "NoProcedureSection",
                     .tree = {File("Patients/PT1/ActiveProcedure.vxp", "[Recorder]\r\nPatientName=Elsewhere\r\n")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = NotFoundMessages({}, "Patients\\PT1", -1),
                     .files = {{"out.vxb", Times(13, "\"\"^") + "\"\\PT1\"\r\n"}}});
    // RecorderID sits under [Recorder], so it counts as missing. Only PatientName is found, and
    // the messages are built with 2.
    cases.push_back({.name = "KeysMissingBeforeAnotherSection",
                     .tree = {File("Patients/PT1/ActiveProcedure.vxp",
                           "[Procedure]\r\nPatientName=Sample\r\n[Recorder]\r\nRecorderID=7\r\n")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = NotFoundMessages({{"PatientName", ""}}, "Patients\\PT1", 2),
                     .files = {{"out.vxb", "Sample^" + Times(12, "\"\"^") + "\"\\PT1\"\r\n"}}});
    // Read through more than one block of the file; a CR inside a line is dropped, and 0x1A ends the file.
    const std::string filler = Times(700, "; remark line to fill the file\r\n");
    // Each filler line is 32 bytes, so 700 of them make 22400 bytes per block. "Sam\rple" reads as
    // Sample. The 0x1A mark hides PatientID, so the result equals the two-key sample.
    cases.push_back({.name = "LargeFileCrInsideLineAndEndOfFileMark",
                     .tree = {File("Patients/PT1/ActiveProcedure.vxp", "[Procedure]\r\n" + filler + "PatientName=Sam\rple\r\n" +
                                                                   filler + "RecorderID=7\r\n\x1a" + filler +
                                                                   "PatientID=after-the-mark\r\n")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = NotFoundMessages(sample, "Patients\\PT1", 1),
                     .files = {{"out.vxb", RecordOf(sample, "\\PT1")}}});
    return cases;
}

// Paths that match existing entries only when letter case is ignored.
std::vector<TreeCase> LetterCaseCases() {
    std::vector<TreeCase> cases;
    const std::vector<TreeItem> tree = {Procedure("Patients/PT1", "one")};
    // The lower-case folder name reaches the existing Patients folder, and no patients folder is
    // created.
    cases.push_back({.name = "IndexFolderInOtherCase",
                     .tree = tree,
                     .args = {"Patients", "patients\\KZPatients.vxb"},
                     .status = 0,
                     .output = "",
                     .files = {{"Patients/KZPatients.vxb", Record("one", "\\PT1")}, {"patients", std::nullopt}}});
    // The existing kzpatients.vxb receives the record, and no KZPatients.vxb is created beside it.
    cases.push_back({.name = "ExistingIndexInOtherCaseIsReused",
                     .tree = tree + File("Patients/kzpatients.vxb", "old\r\n"),
                     .args = {"Patients", "patients\\KZPatients.vxb"},
                     .status = 0,
                     .output = "",
                     .files = {{"Patients/kzpatients.vxb", Record("one", "\\PT1")},
                      {"Patients/KZPatients.vxb", std::nullopt},
                      {"patients", std::nullopt}}});
    // Of two names that differ only in letter case, the first in listing order is taken.
    cases.push_back({.name = "FirstOfTwoNamesInOtherCaseIsReused",
                     .tree = tree + File("Patients/kzpatients.vxb", "lower\r\n") + File("Patients/KZPATIENTS.VXB", "upper\r\n"),
                     .args = {"Patients", "Patients\\KZPatients.vxb"},
                     .status = 0,
                     .output = "",
                     .files = {{"Patients/KZPATIENTS.VXB", Record("one", "\\PT1")},
                      {"Patients/kzpatients.vxb", "lower\r\n"},
                      {"Patients/KZPatients.vxb", std::nullopt}},
                     .runs = 1,
                     .options = {},
                     .linuxOnly = std::string(NoTwoNamesDifferingInCase)});
    // An exact match is taken even when a case-only match is listed before it; KZPATIENTS.VXB
    // keeps its bytes.
    cases.push_back({.name = "ExactNameWins",
                     .tree = tree + File("Patients/KZPATIENTS.VXB", "upper\r\n") + File("Patients/KZPatients.vxb", "exact\r\n"),
                     .args = {"Patients", "Patients\\KZPatients.vxb"},
                     .status = 0,
                     .output = "",
                     .files = {{"Patients/KZPatients.vxb", Record("one", "\\PT1")}, {"Patients/KZPATIENTS.VXB", "upper\r\n"}}});
    // The paths keep the letter case they were given in; the hidden procedure file is still seen as hidden.
    const Values nameOnly = {{"PatientName", "one"}};
    // The messages keep PATIENTS as given, while the index fields start at the patients folder.
    // PT2's hidden file yields no record, but its Visit is still walked.
    cases.push_back({.name = "PatientsFolderInOtherCase",
                     .tree = {Procedure("Patients/PT1", nameOnly), Procedure("Patients/PT2", "hidden"),
                      Dos("Patients/PT2/ActiveProcedure.vxp", "0x2"), Procedure("Patients/PT2/Visit", "visit")},
                     .args = {"PATIENTS", "out.vxb"},
                     .status = 0,
                     .output = NotFoundMessages(nameOnly, "PATIENTS\\PT1", 1),
                     .files = {{"out.vxb", RecordOf(nameOnly, "\\PT1") + Record("visit", "\\PT2\\Visit")}}});
    // A listed entry that vanishes before the walk opens it is not replaced by the name beside it that
    // differs only in letter case: the folder counts as empty, the procedure file cannot be opened.
    // The test hook moves the entry away right before the tool's open.
    const auto vanishing = [](std::string path) {
        // The hook is preloaded with the entry to move and where it goes. ASan checks that its
        // runtime comes first among loaded libraries, and verify_asan_link_order=0 turns that
        // check off so the preload does not stop the tool.
        RunOptions options;
        options.environment = {"LD_PRELOAD=" KZ_VANISH_HOOK, "KZ_VANISH_PATH=" + std::move(path), "KZ_VANISH_TO=gone",
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
        return options;
    };
    constexpr std::string_view hookActsOnLinuxOpen = "the hook that removes an entry acts on Linux's open";
    // PT1 is moved to gone right before it is opened, so it counts as empty; pt1 is still walked
    // under its own name.
    TreeCase vanishedFolder{.name = "VanishedFolderIsNotReplacedByLookAlike",
                            .tree = {Procedure("Patients/PT1", "upper"), Procedure("Patients/pt1", "lower")},
                            .args = PatientsToOut,
                            .status = 0,
                            .output = "",
                            .files = {{"out.vxb", Record("lower", "\\pt1")}, {"gone", std::string(FolderMark)}}};
    // The folder path uses "/" because the hook, not the tool, reads it.
    vanishedFolder.options = vanishing("Patients/PT1");
    vanishedFolder.linuxOnly = hookActsOnLinuxOpen;
    cases.push_back(vanishedFolder);
    // The exact procedure file vanishes. The look-alike activeprocedure.vxp is not read in its
    // place, and the open is reported with status 0 because PT1 is a subfolder.
    TreeCase vanishedFile{.name = "VanishedProcedureFileIsNotReplacedByLookAlike",
                          .tree = {Procedure("Patients/PT1", "exact"),
                           File("Patients/PT1/activeprocedure.vxp", ProcedureText(Complete("look-alike"))),
                           Procedure("Patients/PT2", "two")},
                          .args = PatientsToOut,
                          .status = 0,
                          .output = CannotOpenProcedure("Patients\\PT1"),
                          .files = {{"out.vxb", Record("two", "\\PT2")}}};
    vanishedFile.options = vanishing("Patients/PT1/ActiveProcedure.vxp");
    vanishedFile.linuxOnly = hookActsOnLinuxOpen;
    cases.push_back(vanishedFile);
    return cases;
}


// Each table becomes its own instantiation, so test names start with its prefix.
INSTANTIATE_TEST_SUITE_P(CommandLine, TreeRun, testing::ValuesIn(CommandLineCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Walk, TreeRun, testing::ValuesIn(WalkCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ProcedureFileFailure, TreeRun, testing::ValuesIn(ProcedureFileFailureCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(IndexFailure, TreeRun, testing::ValuesIn(IndexFailureCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(IndexReplacement, TreeRun, testing::ValuesIn(IndexReplacementCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LookupThroughTool, TreeRun, testing::ValuesIn(LookupThroughToolCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LetterCase, TreeRun, testing::ValuesIn(LetterCaseCases()), CaseName);

// ---------------------------------------------------------------------------------------------------
// Cases that need more than a table row

using EndToEnd = CaseFolder;

// The record and the messages written out in full once, as a user reads them.
TEST_F(EndToEnd, SampleRecordAndMessagesByteForByte) {
    // Only PatientName and RecorderID are present, so 11 keys are reported missing.
    ASSERT_NO_FATAL_FAILURE(
        Build(File("Patients/PT017/ActiveProcedure.vxp", "[Procedure]\r\nPatientName=Sample\r\nRecorderID=7\r\n")));
    // The index path is relative, so out.vxb lands in the case folder.
    const RunResult result = Run({"Patients", "out.vxb"});
    // The trouble field must be empty before the status and output are read.
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    // Each message opens with a newline and ends with a blank, in this order of keys.
    std::string messages;
    for (const char* key :
         {"PatientDOB", "PatientPhone", "PhysicianID", "PhysicianName", "PatientEnrolled", "EndOfProcedureDate",
          "Edited", "Reported", "Verified", "CurrentRecorderSerialNo", "PatientID"}) {
        messages += std::string("\n could not find ") + key + " in Patients\\PT017 returned 1 ";
    }
    EXPECT_EQ(result.output, messages);
    // Sample and 7 fill the first two fields. Eleven missing keys give "", and the folder path
    // closes the line with CR LF.
    EXPECT_EQ(Contents("out.vxb"), "Sample^7^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\\PT017\"\r\n");
}

// A write that fails half-way (the file size limit stands in for a full disk) is reported, and the
// index is cut back so that it never holds part of a line.
TEST_F(EndToEnd, FailedWriteLeavesNoPartialLine) {
    // The file size limit would stop Wine before the tool runs.
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "a file size limit stops Wine itself before the tool";
    }
    // In sorted order, 0001 comes first, then the patients folder's own record, then PT1.
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{
        Procedure("Patients/0001", "first"), Procedure("Patients", "top"), Procedure("Patients/PT1", "later")}));
    const std::string first = Record("first", "\\0001");
    const std::string top = Record("top", "");
    RunOptions options;
    // The limit fits the first record and half of the second, so the second write fails part-way.
    options.fileSizeLimit = static_cast<rlim_t>(first.size() + top.size() / 2);
    const RunResult result = Run({"Patients", "out.vxb"}, options);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 3);
    // The cut record and the later one are each reported, giving two messages.
    EXPECT_EQ(result.output, Times(2, CannotWrite("out.vxb")));
    // The index is cut back to the first record, with no part of the second left in it.
    EXPECT_EQ(Contents("out.vxb"), first);
}

}  // namespace
}  // namespace tree_case
