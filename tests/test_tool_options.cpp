// Every tool in tools/ and every shell command the README names prints its
// usage for --help and refuses an unknown option, without doing its work or
// writing a file named after the option; the benchmarks' command ends in a
// table row with each figure's ratio and goal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"

namespace
{
// A command run in the directory `dir`.
CommandRun run_in(const std::string& dir, const std::string& command)
{
    return run_command("cd " + shell_word(dir) + " && " + command);
}

size_t entries_in(const std::string& dir)
{
    size_t count = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.');
    closedir(d);
    return count;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)tolower(c); });
    return text;
}

// `runner path --help` prints a usage and succeeds; an unknown option fails;
// neither writes into the working directory `dir`.
void expect_usage_and_refusal(const std::string& dir, const std::string& runner, const std::string& path,
                              const std::string& tool)
{
    CommandRun help = run_in(dir, runner + " '" + path + "' --help");
    EXPECT_EQ(help.status, 0) << tool << ": " << help.output;
    EXPECT_NE(lower(help.output).find("usage"), std::string::npos) << tool << ": " << help.output;
    CommandRun unknown = run_in(dir, runner + " '" + path + "' --no-such-option");
    EXPECT_NE(unknown.status, 0) << tool << ": " << unknown.output;
    EXPECT_EQ(entries_in(dir), 0u) << tool << " wrote into its working directory";
}

#ifdef ZR5_BENCH_BUILD
// The cells of a markdown table row, trimmed.
std::vector<std::string> cells_of(const std::string& row)
{
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');
    while (std::getline(in, cell, '|'))
    {
        size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

bool is_number(const std::string& text)
{
    char* end = nullptr;
    strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}
#endif
} // namespace

TEST(ToolOptions, HelpPrintsTheUsageAndAnUnknownOptionIsRefused)
{
    const char* root = getenv("ZR5_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    char pattern[] = "/tmp/zr5_tools_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    const char* tools[] = {"sh tools/test.sh",          "sh tools/run.sh",           "sh tools/install.sh",       "sh tools/install_note.sh", "sh tools/package.sh",
                           "sh tools/fuzz.sh",          "sh tools/check_layers.sh",
                           "sh tools/install_deps.sh",  "python3 tools/gen_float_tables.py",
                           "python3 tools/gen_parse_tables.py", "python3 tools/make_icons.py",
                           "python3 tools/make_firmware.py"};
    for (const char* tool : tools)
    {
        std::string command = std::string(tool);
        std::string path = std::string(root) + "/" + command.substr(command.find(' ') + 1);
        std::string runner = command.substr(0, command.find(' '));
        expect_usage_and_refusal(dir, runner, path, tool);
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Whatever `sh tools/...` or `sh bench/...` command the README gives a new
// user is there and answers --help as the others do.
TEST(ReadmeCommands, EachShellCommandExistsAndAnswersHelp)
{
    const char* root = getenv("ZR5_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::string readme = read_all(std::string(root) + "/README.md");
    ASSERT_FALSE(readme.empty());
    std::set<std::string> scripts;
    std::regex command(R"(\bsh ((tools|bench)/[A-Za-z0-9_./-]+\.sh)\b)");
    for (auto at = std::sregex_iterator(readme.begin(), readme.end(), command); at != std::sregex_iterator(); ++at)
        scripts.insert((*at)[1]);
    // The reading finds the commands: the two every user starts with.
    EXPECT_EQ(scripts.count("tools/test.sh"), 1u);
    EXPECT_EQ(scripts.count("tools/bench.sh"), 1u);
    char pattern[] = "/tmp/zr5_readme_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    for (const std::string& script : scripts)
    {
        std::string path = std::string(root) + "/" + script;
        EXPECT_EQ(access(path.c_str(), R_OK), 0) << "the README names " << script << ", which is not there";
        if (access(path.c_str(), R_OK) == 0) expect_usage_and_refusal(dir, "sh", path, "sh " + script);
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

#ifdef ZR5_BENCH_BUILD
// One fast benchmark through the benchmarks' command, in this build: its row
// of the closing table holds the ratio and the goal, and the table is kept
// in the build folder as printed.
TEST(BenchTool, OneBenchmarkEndsInATableRowWithItsRatioAndGoal)
{
    const char* root = getenv("ZR5_SOURCE_DIR");
    const char* build = getenv("ZR5_BENCH_BUILD_DIR");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(build, nullptr);
    std::string tool = std::string(root) + "/tools/bench.sh";
    CommandRun run = run_in(root, std::string("ZR5_BUILD_DIR='") + build + "' sh '" + tool + "' --only bench_float");
    ASSERT_EQ(run.status, 0) << run.output;
    std::string row;
    std::stringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("| bench_float ", 0) == 0) row = line;
    ASSERT_FALSE(row.empty()) << run.output;
    std::vector<std::string> cells = cells_of(row);
    ASSERT_EQ(cells.size(), 6u) << row;
    EXPECT_EQ(cells[2], "std::to_chars") << row;
    EXPECT_TRUE(is_number(cells[3])) << "ratio: " << row;
    ASSERT_EQ(cells[4].rfind("at most ", 0), 0u) << "goal: " << row;
    EXPECT_TRUE(is_number(cells[4].substr(8))) << "goal: " << row;
    EXPECT_EQ(cells[5], strtod(cells[3].c_str(), nullptr) <= strtod(cells[4].c_str() + 8, nullptr) ? "yes" : "no")
        << row;
    // The table as a file of the build folder, named on the last line.
    size_t named = run.output.rfind("the table is in ");
    ASSERT_NE(named, std::string::npos) << run.output;
    std::string file = run.output.substr(named + 16);
    file = file.substr(0, file.find('\n'));
    EXPECT_EQ(file.rfind(std::string(build) + "/", 0), 0u) << file;
    EXPECT_NE(read_all(file).find(row), std::string::npos) << file;
    unlink(file.c_str());

    CommandRun unknown = run_in(root, std::string("ZR5_BUILD_DIR='") + build + "' sh '" + tool + "' --only bench_none");
    EXPECT_NE(unknown.status, 0) << unknown.output;
    EXPECT_NE(unknown.output.find("bench_float"), std::string::npos) << "names the benchmarks: " << unknown.output;
}
#endif
