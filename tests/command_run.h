// command_run.h: a shell command's status and output (standard error
// included), and the pieces the install tests build their commands of.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

struct CommandRun
{
    int status = -1;
    std::string output;
};

inline CommandRun run_command(const std::string& command)
{
    CommandRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.output.append(chunk, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A path as one word of a shell command (the tests' paths hold no quote).
inline std::string shell_word(const std::string& text) { return "'" + text + "'"; }

inline std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
