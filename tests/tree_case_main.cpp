// The program of the end-to-end cases: it takes the tool to run as --tool, and runs every table of
// cases through one test.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tree_case.h"

namespace tree_case {

TEST_P(TreeRun, GivesStatusOutputAndFiles) {
    const TreeCase& expected = GetParam();
    if (TestingWindowsBuild() && !expected.linuxOnly.empty()) {
        GTEST_SKIP() << expected.linuxOnly;
    }
    if (!TestingWindowsBuild() && !expected.windowsOnly.empty()) {
        GTEST_SKIP() << expected.windowsOnly;
    }
    ASSERT_NO_FATAL_FAILURE(Build(expected.tree));
    for (int run = 1; run <= expected.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(expected.runs));
        const RunResult result = Run(expected.args, expected.options);
        ASSERT_EQ(result.trouble, "");
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(result.output, expected.output);
        for (const auto& [path, contents] : expected.files) {
            EXPECT_EQ(Contents(path), contents) << "file " << path;
        }
    }
}

}  // namespace tree_case

int main(int argc, char** argv) {
    // The tables of cases are built while Google Test starts, and their expectations depend on the code page.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--code-page=")) {
            const std::string_view number = arg.substr(std::string_view("--code-page=").size());
            const char* const last = number.data() + number.size();
            const auto [end, error] = std::from_chars(number.data(), last, tree_case::TestCodePage());
            if (error != std::errc() || end != last) {
                std::cerr << "end_to_end_tests: --code-page takes a number, such as 1252\n";
                return 2;
            }
        }
    }
    testing::InitGoogleTest(&argc, argv);
    std::string tool;
    std::string helper;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--windows") {
            tree_case::TestingWindowsBuild() = true;
        } else if (arg.starts_with("--tool=")) {
            tool = arg.substr(std::string_view("--tool=").size());
        } else if (arg.starts_with("--windows-helper=")) {
            helper = arg.substr(std::string_view("--windows-helper=").size());
        } else if (arg.starts_with("--code-page=")) {
            continue;  // read above
        } else {
            std::cerr << "end_to_end_tests: unknown argument " << arg << "\n";
            return 2;
        }
    }
    std::vector<std::string> words = tree_case::SplitOnBlanks(tool);
    if (words.empty()) {
        std::cerr << "end_to_end_tests: give the program to test as --tool=PATH (several words allowed, "
                     "e.g. --tool=\"wine /x/rebuild_kzpatient_vxb.exe\")\n";
        return 2;
    }
    for (std::string& word : words) {
        word = tree_case::AbsoluteIfRelativeFile(word);
    }
    if (words.front().find('/') != std::string::npos && access(words.front().c_str(), X_OK) != 0) {
        std::cerr << "end_to_end_tests: " << words.front() << " cannot be run: " << std::strerror(errno) << "\n";
        return 2;
    }
    tree_case::ToolCommand() = std::move(words);
    for (const std::string& word : tree_case::SplitOnBlanks(helper)) {
        tree_case::HelperCommand().push_back(tree_case::AbsoluteIfRelativeFile(word));
    }
    // Wine takes its ANSI code page from the locale the tool starts in; without that locale it would
    // run under another code page than the one the cases expect.
    if (tree_case::TestCodePage() != 0 && std::setlocale(LC_ALL, "") == nullptr) {
        const char* lang = std::getenv("LANG");
        std::cout << "skipped: the locale " << (lang != nullptr ? lang : "(LANG unset)")
                  << " of code page " << tree_case::TestCodePage()
                  << " is not installed (add it to /etc/locale.gen and run locale-gen)\n";
        return 0;
    }
    static_cast<void>(std::setlocale(LC_ALL, "C"));
    return RUN_ALL_TESTS();
}
