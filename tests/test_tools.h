// test_tools.h: outside programs a test needs. Run by hand, a test whose
// program is missing skips; under the test command (ZR5_NEED_TOOLS set) it
// fails, since tools/packages.txt should have installed the program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// How long a wait for a started program to show a state or end may take: a
// machine four times slower than a quiet one still gets there well within
// it; a program that takes longer has hung.
#define PROGRAM_WAIT_MS 30000

// Whether a program of that name is on PATH.
inline bool test_have_program(const char* program)
{
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t begin = 0;
    while (begin <= all.size())
    {
        size_t end = all.find(':', begin);
        if (end == std::string::npos) end = all.size();
        std::string candidate = all.substr(begin, end - begin) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

inline bool test_tools_required() { return getenv("ZR5_NEED_TOOLS") != nullptr; }

// For a check that runs only where the program exists: false when it is
// missing, and then a failure as well under the test command.
inline bool test_want_program(const char* program)
{
    if (test_have_program(program)) return true;
    if (test_tools_required()) ADD_FAILURE() << program << " is not installed (tools/packages.txt)";
    return false;
}

// Ends the test when the program is missing: a failure under the test
// command, a skip otherwise.
#define TEST_NEED_PROGRAM(program)                                                                        \
    do                                                                                                    \
    {                                                                                                     \
        if (!test_have_program(program))                                                                  \
        {                                                                                                 \
            if (test_tools_required()) FAIL() << (program) << " is not installed (tools/packages.txt)"; \
            GTEST_SKIP() << (program) << " is not installed";                                             \
        }                                                                                                 \
    } while (0)

// The start of a shell command line that runs tools against a display
// (xdotool, xclip, xmodmap, xwd...): the display, and the locale the tools
// read and write text in, C.UTF-8, whatever locale the test command has
// (none at all, as cron, ssh and small containers give it).
inline std::string test_tool_shell(const std::string& display)
{
    return "export DISPLAY=" + display + " LC_ALL=C.UTF-8; ";
}
