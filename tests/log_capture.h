// log_capture.h: the platform's logger for a test with its drained text
// kept in memory instead of a file, and a fixture of a fresh temporary
// directory, such a logger and an arena, all gone after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "linux_log.h"
#include "orvik_strings.h"
#include "test_support.h"

inline std::string gLogText;
inline void capture_sink(OA_String, OA_Buffer text) { gLogText.append((char*)text.data, text.size); }

// The platform's logger writing into gLogText; null when it could not be made.
inline OA_Logger* log_capture_start()
{
    OA_Logger* logger = linux_create_logger();
    if (!logger) return nullptr;
    logger->sinkWrite = capture_sink;
    gLogText.clear();
    return logger;
}

// Drops the process logger and the memory of one from log_capture_start.
inline void log_capture_end(OA_Logger* logger)
{
    gLogger = nullptr;
    if (!logger) return;
    OA_MemoryArena own = logger->arena;
    free_arena(&own);
}

// What was logged since the last call, the logger drained first.
inline std::string log_capture_take(OA_Logger* logger)
{
    flush_log_to_file(logger, 0);
    std::string text = gLogText;
    gLogText.clear();
    return text;
}

// dirPattern is a mkdtemp pattern ("/tmp/name_XXXXXX").
struct TempDirLogTest : ::testing::Test
{
    std::string dir;
    OA_Logger* logger = nullptr;
    OA_MemoryArena arena = {};

    explicit TempDirLogTest(const char* dirPattern) : pattern(dirPattern) {}

    void SetUp() override
    {
        std::string name = pattern;
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        free_arena(&arena);
        log_capture_end(logger);
    }

    std::string log_text() { return log_capture_take(logger); }

private:
    const char* pattern;
};
