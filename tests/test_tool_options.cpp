// Every tool in tools/ prints its usage for --help and refuses an unknown
// option, without doing its work or writing a file named after the option.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace
{
struct ToolRun
{
    int status;
    std::string output;
};

ToolRun run_in(const std::string& dir, const std::string& command)
{
    ToolRun result = {-1, ""};
    FILE* pipe = popen(("cd '" + dir + "' && " + command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
} // namespace

TEST(ToolOptions, HelpPrintsTheUsageAndAnUnknownOptionIsRefused)
{
    const char* root = getenv("ZR5_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    char pattern[] = "/tmp/zr5_tools_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    const char* tools[] = {"sh tools/test.sh",          "sh tools/run.sh",           "sh tools/install.sh",       "sh tools/package.sh",
                           "sh tools/fuzz.sh",          "sh tools/check_layers.sh",
                           "sh tools/install_deps.sh",  "python3 tools/gen_float_tables.py",
                           "python3 tools/gen_parse_tables.py", "python3 tools/make_icons.py",
                           "python3 tools/make_firmware.py"};
    for (const char* tool : tools)
    {
        std::string command = std::string(tool);
        std::string path = std::string(root) + "/" + command.substr(command.find(' ') + 1);
        std::string runner = command.substr(0, command.find(' '));
        ToolRun help = run_in(dir, runner + " '" + path + "' --help");
        EXPECT_EQ(help.status, 0) << tool << ": " << help.output;
        EXPECT_NE(lower(help.output).find("usage"), std::string::npos) << tool << ": " << help.output;
        ToolRun unknown = run_in(dir, runner + " '" + path + "' --no-such-option");
        EXPECT_NE(unknown.status, 0) << tool << ": " << unknown.output;
        EXPECT_EQ(entries_in(dir), 0u) << tool << " wrote into its working directory";
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}
