// The program of the end-to-end cases: it takes the tool to run as --tool, and runs every table of
// cases through one test.
#include <cerrno>
#include <iostream>
#include <cstring>

#include "tree_case.h"

namespace tree_case {

TEST_P(TreeRun, GivesStatusOutputAndFiles) {
    const TreeCase& expected = GetParam();
    if (TestingWindowsBuild() && !expected.linuxOnly.empty()) {
        GTEST_SKIP() << expected.linuxOnly;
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
    testing::InitGoogleTest(&argc, argv);
    std::string tool;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--windows") {
            tree_case::TestingWindowsBuild() = true;
        } else if (arg.starts_with("--tool=")) {
            tool = arg.substr(std::string_view("--tool=").size());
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
    return RUN_ALL_TESTS();
}
