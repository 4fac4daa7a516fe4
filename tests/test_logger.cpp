// test_logger.cpp: groups, the line format, repeats, drains, the lock and
// fatal lines of the logger.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "linux_files.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "test_support.h"

namespace
{

// Text received by capture_sink, by sink path. It is appended, so several drains add up; SetUp
// empties it because it outlives a test.
std::map<std::string, std::string> gSinkText;
u32 gSinkCalls = 0;

void capture_sink(OA_String path, OA_Buffer text)
{
    gSinkCalls++;
    // Both arguments carry their length, so the strings are built from it and need no terminating
    // zero.
    gSinkText[std::string((char*)path.data, path.size)].append((char*)text.data, text.size);
}

// A view, not a copy: the string must outlive every use of the result. A temporary lasts to the
// end of the full expression, long enough for a call's argument.
OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }

std::string colour(OA_LogLevel level)
{
    // Levels count from 1 and the table from 0, so level 1 reads entry 0. A level outside the
    // table has no colour, which matches what the logger writes for it.
    if (level < 1 || level > ORVIK_LOG_LEVEL_COUNT) return "";
    OA_String c = gLogLevelColours[level - 1];
    return std::string((char*)c.data, c.size);
}

// One written line, and the repeat line that closes a run.
std::string line(OA_LogLevel level, const std::string& text) { return colour(level) + text + "\033[0m\n"; }
// The count includes the first line of the run, which was already written in full: three equal
// lines end in "3x repeated".
std::string repeated(OA_LogLevel level, const std::string& text, u32 count)
{
    return colour(level) + text + " [" + std::to_string(count) + "x repeated]\033[0m\n";
}

std::string read_file(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that can't be opened reads as empty, so the caller's comparison fails and shows the
    // text it expected.
    if (!f) return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, got);
    fclose(f);
    return text;
}

// Gives each test a fresh logger whose sink is captured in memory and whose group 0 is GLOBAL with
// threshold Danger. The helpers log through it and take the text back with drain.
struct LoggerTest : ::testing::Test
{
    OA_Logger* logger = nullptr;
    OA_MemoryArena drainArena = {};

    void SetUp() override
    {
        logger = create_logger();
        ASSERT_NE(logger, nullptr);
        logger->sinkWrite = capture_sink;
        // OA_LOG and OA_ASSERT name no logger; they write to this global one.
        gLogger = logger;
        // This must be the first group: ids are given in order, and group 0 supplies the threshold
        // of groups created without one.
        ASSERT_EQ(create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_START), 0u);
        gSinkText.clear();
        gSinkCalls = 0;
        gLogFatalWindow = nullptr;
    }

    void TearDown() override
    {
        // Cleared before the memory goes, so that nothing logs into a freed logger.
        gLogger = nullptr;
        gLogFatalWindow = nullptr;
        free_arena(&drainArena);
        free_arena(&logger->flushArena);
        // Freeing through logger->arena would release the block that holds the arena record itself
        // while it is in use. The copy on the stack outlives it; logger must not be touched
        // afterwards.
        OA_MemoryArena own = logger->arena; // the record lives in its first block
        free_arena(&own);
    }

    // The default threshold is the lowest level, so a test's lines pass unless it asks for a
    // higher one.
    u32 group(const char* name, u32 flags, OA_LogLevel threshold = OA_LogLevel_Debug)
    {
        return create_log_group(logger, string_from_cstring(name), threshold, flags);
    }

    // The message goes in as an argument of "%s", so a percent sign in it isn't taken as a format.
    // The default path and line are the "dir/name.x:42" of the expected texts.
    void log(u32 id, OA_LogLevel level, const char* message, const char* file = "dir/name.x", u32 at = 42)
    {
        logger_logf_(logger, id, level, file, at, "%s", message);
    }

    // Returns what was written since the last drain and takes it out of the logger. With
    // flushRepeats 0 a pending repeat run stays pending; with 1 its repeat line is written too.
    // Each call also checks that the err side is empty.
    std::string drain(s32 flushRepeats = 0)
    {
        OA_LogBuffers buffers = flush_log_to_buffers(logger, &drainArena, flushRepeats);
        EXPECT_EQ(buffers.err.size, 0u);
        return std::string((char*)buffers.out.data, buffers.out.size);
    }
};

// [SECTION] Creation and groups
TEST_F(LoggerTest, StartsWithStandardSinksAndDefaultFlags)
{
    EXPECT_TRUE(strings_are_equal(logger->outPath, OA_STR("stdout")));
    EXPECT_TRUE(strings_are_equal(logger->errPath, OA_STR("stderr")));
    // 0x31 is 0x01 to collapse repeats, 0x10 to hide the source path and 0x20 to hide the line
    // number.
    EXPECT_EQ(logger->defaultFlags, 0x31u);
    EXPECT_EQ(logger->maxGroupCount, 34u);
    EXPECT_EQ(logger->groupCount, 1u);
    EXPECT_EQ(logger->lineCounter, 0u);
}

TEST_F(LoggerTest, GroupDefaultsComeFromGroupZeroAndTheLogger)
{
    // Level None and the default flags mean "not given": the threshold becomes group 0's Danger
    // and the flags the logger's 0x31.
    u32 id = create_log_group(logger, OA_STR("Alsa"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(logger->groups[id].threshold, OA_LogLevel_Danger);
    EXPECT_EQ(logger->groups[id].flags, 0x31u);
    EXPECT_TRUE(strings_are_equal(logger->groups[id].name, OA_STR("Alsa")));

    // Found again: threshold 0 and default flags change nothing.
    EXPECT_EQ(get_or_create_log_group(logger, OA_STR("Alsa"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT), id);
    EXPECT_EQ(logger->groups[id].threshold, OA_LogLevel_Danger);
    EXPECT_EQ(logger->groups[id].flags, 0x31u);
    // Given values replace the group's.
    EXPECT_EQ(get_or_create_log_group(logger, OA_STR("Alsa"), OA_LogLevel_Debug, 0x3e), id);
    EXPECT_EQ(logger->groups[id].threshold, OA_LogLevel_Debug);
    EXPECT_EQ(logger->groups[id].flags, 0x3eu);
    // Names match by length and bytes, case included.
    EXPECT_NE(get_or_create_log_group(logger, OA_STR("alsa"), OA_LogLevel_None, 0), id);
    EXPECT_NE(get_or_create_log_group(logger, OA_STR("Als"), OA_LogLevel_None, 0), id);
    // GLOBAL, Alsa, alsa and Als: the lookups that found Alsa added none.
    EXPECT_EQ(logger->groupCount, 4u);
    // Creating, finding and changing groups logs nothing.
    EXPECT_EQ(drain(), "");
}

TEST_F(LoggerTest, TheThirtyFifthGroupIsRefused)
{
    // SetUp took id 0, so ids 1 to 33 fill the table of 34.
    for (u32 i = 1; i < 34; ++i) EXPECT_EQ(group(("g" + std::to_string(i)).c_str(), 0x31), i);
    // A refusal returns 0, which is also GLOBAL's id, so a caller that uses the result logs to
    // GLOBAL.
    EXPECT_EQ(group("one too many", 0x31), 0u);
    EXPECT_EQ(logger->groupCount, 34u);
    EXPECT_EQ(get_or_create_log_group(logger, OA_STR("another"), OA_LogLevel_None, 0x31), 0u);
    // The two refusals log the same text, so the second is held as a repeat; drain(1) is needed to
    // get its line out.
    EXPECT_EQ(drain(1), line(OA_LogLevel_Error, "[0000]:--ERROR---::[GLOBAL]: Log group count exceeded.") +
                            repeated(OA_LogLevel_Error, "[0001]:--ERROR---::[GLOBAL]: Log group count exceeded.", 2));
}

TEST_F(LoggerTest, LongGroupNamesAreCutAtACharacter)
{
    std::string ascii(200, 'a');
    u32 id = create_log_group(logger, str(ascii), OA_LogLevel_None, 0x31);
    EXPECT_EQ(logger->groups[id].name.size, 127u);
    // 127 bytes of name and a terminating zero are kept.
    EXPECT_EQ(logger->groups[id].name.data[127], 0);
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: Log group name too long: '" + ascii +
                                                     "' will be truncated to '" + std::string(127, 'a') + "'."));
    // The full name never matches the stored one: a new group each time.
    u32 again = get_or_create_log_group(logger, str(ascii), OA_LogLevel_None, 0x31);
    // The lookup compares all 200 bytes with the 127 stored ones, so even the group made by the
    // previous call isn't found.
    u32 third = get_or_create_log_group(logger, str(ascii), OA_LogLevel_None, 0x31);
    EXPECT_NE(again, id);
    EXPECT_NE(third, again);

    std::string utf8 = std::string(126, 'b') + "\xC3\xA9"; // 128 bytes, a two-byte character at the end
    u32 cut = create_log_group(logger, str(utf8), OA_LogLevel_None, 0x31);
    // A cut at 127 bytes would keep 0xC3, half of the last character, so the cut moves back to
    // 126.
    EXPECT_EQ(logger->groups[cut].name.size, 126u);
    // Exactly 127 bytes fit uncut, so this name is found again.
    std::string fits(127, 'c');
    u32 whole = create_log_group(logger, str(fits), OA_LogLevel_None, 0x31);
    EXPECT_TRUE(strings_are_equal(logger->groups[whole].name, str(fits)));
    EXPECT_EQ(get_or_create_log_group(logger, str(fits), OA_LogLevel_None, 0x31), whole);
}

TEST_F(LoggerTest, SwitchingFlagsReachesEveryGroupAndLaterDefaults)
{
    u32 system = group("SYSTEM", ORVIK_LOG_FLAGS_DEFAULT, OA_LogLevel_Danger);
    log(system, OA_LogLevel_Warning, "M");
    // The first line was formatted when it was logged and keeps its old form. Only lines logged
    // after the switch take the new flags.
    logger_set_all_flags(logger, ORVIK_LOG_FLAGS_APP);
    log(system, OA_LogLevel_Warning, "M");
    u32 later = group("later", ORVIK_LOG_FLAGS_DEFAULT);
    // 0x4b is 0x01 to collapse repeats, 0x02 to hide the counter, 0x08 to hide the group and 0x40
    // to cut the path to its base name.
    EXPECT_EQ(logger->groups[0].flags, 0x4bu);
    EXPECT_EQ(logger->groups[later].flags, 0x4bu);
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0000]:--WARNING-::[SYSTEM]: M") +
                           line(OA_LogLevel_Warning, "--WARNING-::name.x:42: M"));
}

TEST_F(LoggerTest, NullLoggerDoesNothing)
{
    EXPECT_EQ(create_log_group(nullptr, OA_STR("x"), OA_LogLevel_Debug, 0), 0u);
    EXPECT_EQ(get_or_create_log_group(nullptr, OA_STR("x"), OA_LogLevel_Debug, 0), 0u);
    logger_begin_logline_(nullptr, 0, OA_LogLevel_Error, "f", 1);
    logger_loglinef(nullptr, "x");
    logger_end_logline(nullptr);
    // With a logger this would end the process, and the whole test run with it.
    logger_logf_(nullptr, 0, OA_LogLevel_Fatal, "f", 1, "not fatal without a logger");
    flush_log_to_file(nullptr, 1);
    OA_LogBuffers buffers = flush_log_to_buffers(nullptr, &drainArena, 1);
    EXPECT_EQ(buffers.out.size, 0u);
    EXPECT_EQ(buffers.err.size, 0u);
}

// [SECTION] Line format
TEST_F(LoggerTest, PrefixFollowsTheFlags)
{
    struct Case
    {
        u32 flags;
        const char* text;
    };
    // The single-bit rows show one effect each: 0x02 hides the counter, 0x04 the level, 0x08 the
    // group, 0x10 the path, 0x20 the line number, and 0x40 shortens the path. 0x01 concerns
    // repeats and changes nothing in a lone line. The other rows combine them; 0x3e hides every
    // part and the separators with them.
    const Case cases[] = {
        {0x00, "[0012]:--WARNING-::[SYSTEM]::dir/name.x:42: M"},
        {0x01, "[0012]:--WARNING-::[SYSTEM]::dir/name.x:42: M"},
        {0x02, "--WARNING-::[SYSTEM]::dir/name.x:42: M"},
        {0x04, "[0012]::[SYSTEM]::dir/name.x:42: M"},
        {0x08, "[0012]:--WARNING-::dir/name.x:42: M"},
        {0x10, "[0012]:--WARNING-::[SYSTEM]:42: M"},
        {0x20, "[0012]:--WARNING-::[SYSTEM]::dir/name.x: M"},
        {0x40, "[0012]:--WARNING-::[SYSTEM]::name.x:42: M"},
        {0x31, "[0012]:--WARNING-::[SYSTEM]: M"},
        {0x4b, "--WARNING-::name.x:42: M"},
        {0x3e, "M"},
        {0x1e, "42: M"},
        {0x36, "[SYSTEM]: M"},
        {0x6e, "name.x: M"},
        {0x2e, "dir/name.x: M"},
        {0x3a, "--WARNING-: M"},
        {0x3c, "[0012]: M"},
    };
    for (const Case& c : cases)
    {
        // The first row creates the group; later rows find it and replace its flags.
        u32 id = get_or_create_log_group(logger, OA_STR("SYSTEM"), OA_LogLevel_Danger, c.flags);
        // Set anew for each row, so the expected counter is 12 in every text that shows one. It
        // also shows the padding to four digits.
        logger->lineCounter = 12;
        log(id, OA_LogLevel_Warning, "M");
        EXPECT_EQ(drain(), line(OA_LogLevel_Warning, c.text)) << "flags 0x" << std::hex << c.flags;
        EXPECT_EQ(logger->lineCounter, 13u);
    }
}

TEST_F(LoggerTest, SourcePathsAndBaseNames)
{
    struct Case
    {
        const char* path;
        u32 flags;
        const char* text;
    };
    // The base name starts after the last slash or backslash, whichever comes later. "dir/" leaves
    // an empty name, so the two colons before it meet the one before the line number. 0x0b lacks
    // 0x40 and keeps the whole path.
    const Case cases[] = {
        {"/abs/path/file.cpp", 0x4b, "--WARNING-::file.cpp:42: M"},
        {"/abs/path/file.cpp", 0x0b, "--WARNING-::/abs/path/file.cpp:42: M"},
        {"a\\b\\c.cpp", 0x4b, "--WARNING-::c.cpp:42: M"},
        {"mixed\\dir/x.cpp", 0x4b, "--WARNING-::x.cpp:42: M"},
        {"noslash.c", 0x4b, "--WARNING-::noslash.c:42: M"},
        {"dir/", 0x4b, "--WARNING-:::42: M"},
        {"", 0x0b, "--WARNING-:::42: M"},
    };
    for (const Case& c : cases)
    {
        u32 id = get_or_create_log_group(logger, OA_STR("P"), OA_LogLevel_Danger, c.flags);
        log(id, OA_LogLevel_Warning, "M", c.path);
        EXPECT_EQ(drain(), line(OA_LogLevel_Warning, c.text)) << c.path;
    }
}

TEST_F(LoggerTest, LevelsHaveTheirTextsAndColours)
{
    u32 id = group("L", 0x3a); // level part only
    // The last two values lie outside the tables: they get the unknown name and no colour, and
    // must not index past the end.
    const OA_LogLevel levels[] = {OA_LogLevel_Debug,   OA_LogLevel_Note,  OA_LogLevel_Info,
                                  OA_LogLevel_Danger,  OA_LogLevel_Deprecated, OA_LogLevel_Warning,
                                  OA_LogLevel_Error,   OA_LogLevel_Assert, OA_LogLevel_Log,
                                  (OA_LogLevel)12,     (OA_LogLevel)0x10000};
    const char* texts[] = {"--DEBUG---", "--NOTE----", "--INFO----", "-?DANGER?-", "DEPRECATED", "--WARNING-",
                           "--ERROR---", "--ASSERT--", "--LOG-----", "**UNKNOWN*", "**UNKNOWN*"};
    const char* colours[] = {"\033[35m", "\033[32m", "\033[32;1m", "\033[36m", "\033[37m", "\033[33m",
                             "\033[31m", "\033[31m", "\033[0m",    "",         ""};
    for (size_t i = 0; i < OA_ARRAY_COUNT(levels); ++i)
    {
        log(id, levels[i], "M");
        // Spelled out instead of using line(), which takes its colours from the logger's own table
        // and couldn't show a wrong entry there.
        EXPECT_EQ(drain(), std::string(colours[i]) + texts[i] + ": M\033[0m\n") << i;
    }
    // The fatal levels only by their tables; logging them ends the process.
    EXPECT_TRUE(strings_are_equal(gLogLevelNames[8], OA_STR("**FATAL***")));
    EXPECT_TRUE(strings_are_equal(gLogLevelColours[8], OA_STR("\033[31;1m")));
    // Entry 9 belongs to the muting level, Silent, which has no name or colour of its own.
    EXPECT_TRUE(strings_are_equal(gLogLevelNames[9], OA_STR("**UNKNOWN*")));
    EXPECT_EQ(gLogLevelColours[9].size, 0u);
}

TEST_F(LoggerTest, ThresholdsDropLinesWithoutTrace)
{
    u32 danger = group("D", 0x31, OA_LogLevel_Danger);
    u32 muted = group("null", 0, OA_LogLevel_Silent);
    log(danger, OA_LogLevel_Info, "dropped");
    log(muted, OA_LogLevel_Error, "dropped");
    // The threshold is checked before the level is acted on, so a muted fatal line doesn't end the
    // process.
    log(muted, OA_LogLevel_Fatal, "dropped, so not fatal");
    // A dropped line takes no number, so the counters of written lines have no gaps from it.
    EXPECT_EQ(logger->lineCounter, 0u);
    // Log ranks above Silent, so it gets through even a muted group.
    log(muted, OA_LogLevel_Log, "passes the muted threshold");
    // The threshold is inclusive: a line of exactly that level is written.
    log(danger, OA_LogLevel_Danger, "at the threshold");
    EXPECT_EQ(drain(), line(OA_LogLevel_Log, "[0000]:--LOG-----::[null]::dir/name.x:42: passes the muted threshold") +
                           line(OA_LogLevel_Danger, "[0001]:-?DANGER?-::[D]: at the threshold"));
}

TEST_F(LoggerTest, UnknownGroupIdsLogAsUnknownAndAreNeverDropped)
{
    // Only group 0 exists: id 1 is the first free entry, and 99 lies beyond the table. The Debug
    // line passes although GLOBAL's threshold is Danger, so an unknown id doesn't borrow that
    // group.
    log(1, OA_LogLevel_Debug, "M");
    log(99, OA_LogLevel_Warning, "M");
    EXPECT_EQ(drain(), line(OA_LogLevel_Debug, "[0000]:--DEBUG---::[UNKNOWN]: M") +
                           line(OA_LogLevel_Warning, "[0001]:--WARNING-::[UNKNOWN]: M"));
}

TEST_F(LoggerTest, CounterWrapsAfter9999AndCountsHiddenCounters)
{
    u32 hidden = group("H", 0x3e);
    logger->lineCounter = 9998;
    log(0, OA_LogLevel_Warning, "a");
    // This line shows no counter but still uses up 9999, so the next visible number is 0000.
    log(hidden, OA_LogLevel_Warning, "b");
    log(0, OA_LogLevel_Warning, "c");
    log(0, OA_LogLevel_Warning, "d");
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[9998]:--WARNING-::[GLOBAL]: a") + line(OA_LogLevel_Warning, "b") +
                           line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: c") +
                           line(OA_LogLevel_Warning, "[0001]:--WARNING-::[GLOBAL]: d"));
}

TEST_F(LoggerTest, LongMessagesAreCutAtTheLineBuffer)
{
    std::string message(5000, 'x');
    logger_logf_(logger, 0, OA_LogLevel_Warning, "f/x", 1, "%S", str(message));
    std::string prefix = "[0000]:--WARNING-::[GLOBAL]: ";
    // The line buffer holds 4095 characters. The prefix takes 29, which leaves 4066 of the 5000
    // x's. The colour reset and newline come on top, so a cut line still ends properly.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, prefix + std::string(4095 - prefix.size(), 'x')));

    // A prefix that fills the buffer leaves no room for the space.
    u32 id = group("F", 0x2e); // source path only, no line number
    std::string path(5000, 'p');
    log(id, OA_LogLevel_Warning, "M", path.c_str());
    // The path alone uses up the 4095 characters, so neither the separator nor the message
    // appears.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, std::string(4095, 'p')));
}

TEST_F(LoggerTest, LinesBuiltInPieces)
{
    u32 alsa = group("Alsa", 0x31, OA_LogLevel_Danger);
    // The line stays open, with the lock held, until logger_end_logline. The pieces are joined
    // with nothing between them, so the separating ", " has to come from the caller.
    logger_begin_logline_(logger, alsa, OA_LogLevel_Error, "alsa/pcm.c", 7);
    logger_loglinef(logger, "%s", "card busy");
    logger_loglinef(logger, ", %s", "Device or resource busy");
    logger_end_logline(logger);
    // No line in progress: nothing is formatted or written.
    logger_loglinef(logger, "stray");
    // Ending without a line in progress must not release or disturb the lock.
    logger_end_logline(logger);
    // A dropped line takes pieces and ends without effect.
    logger_begin_logline_(logger, alsa, OA_LogLevel_Debug, "alsa/pcm.c", 8);
    logger_loglinef(logger, "dropped");
    logger_end_logline(logger);
    EXPECT_EQ(drain(), line(OA_LogLevel_Error, "[0000]:--ERROR---::[Alsa]: card busy, Device or resource busy"));
    // The lock is free after a written line, a stray end and a dropped line alike.
    EXPECT_EQ(logger->lock, 0u);
}

// [SECTION] Repeats
TEST_F(LoggerTest, RepeatRunsCollapse)
{
    const std::string g = "--WARNING-::[GLOBAL]: ";
    struct Case
    {
        std::vector<const char*> messages;
        std::string expected;
    };
    // Each line takes a number even if it is collapsed. For A A A B, A is written as 0000, the
    // repeat line carries the last number, 0002, with count 3, and B is 0003. A B A doesn't
    // collapse, because a line is compared only with the one just before it.
    const Case cases[] = {
        {{"A", "A", "A", "B"},
         line(OA_LogLevel_Warning, "[0000]:" + g + "A") + repeated(OA_LogLevel_Warning, "[0002]:" + g + "A", 3) +
             line(OA_LogLevel_Warning, "[0003]:" + g + "B")},
        {{"A", "A", "B"},
         line(OA_LogLevel_Warning, "[0000]:" + g + "A") + repeated(OA_LogLevel_Warning, "[0001]:" + g + "A", 2) +
             line(OA_LogLevel_Warning, "[0002]:" + g + "B")},
        {{"A", "B", "A"},
         line(OA_LogLevel_Warning, "[0000]:" + g + "A") + line(OA_LogLevel_Warning, "[0001]:" + g + "B") +
             line(OA_LogLevel_Warning, "[0002]:" + g + "A")},
        {{"A", "A", "B", "B", "A"},
         line(OA_LogLevel_Warning, "[0000]:" + g + "A") + repeated(OA_LogLevel_Warning, "[0001]:" + g + "A", 2) +
             line(OA_LogLevel_Warning, "[0002]:" + g + "B") + repeated(OA_LogLevel_Warning, "[0003]:" + g + "B", 2) +
             line(OA_LogLevel_Warning, "[0004]:" + g + "A")},
    };
    for (const Case& c : cases)
    {
        // Lets each case count from 0000. The "end" line of the previous case keeps its last
        // message from joining this one's first.
        logger->lineCounter = 0;
        for (const char* m : c.messages) log(0, OA_LogLevel_Warning, m);
        log(0, OA_LogLevel_Log, "end"); // closes any run of the case
        // "end" takes the number after the messages, which equals their count. The fixed "000"
        // allows for fewer than ten messages.
        std::string end =
            line(OA_LogLevel_Log, "[000" + std::to_string(c.messages.size()) + "]:--LOG-----::[GLOBAL]: end");
        EXPECT_EQ(drain(), c.expected + end) << c.messages.size();
    }
}

TEST_F(LoggerTest, RepeatsNeedTheSameFlagsAndText)
{
    u32 other = group("OTHER", 0x33);          // other flags
    u32 twin = group("TWIN", 0x31);            // same flags, other group name
    u32 noLevel = group("N", 0x35);            // level part off
    u32 noCollapse = group("C", 0x30);         // no collapse
    u32 bare = group("B", 0x3f);               // message only, collapsing

    // Another level breaks the run when the level shows.
    log(0, OA_LogLevel_Warning, "A");
    log(0, OA_LogLevel_Error, "A");
    // The text compared includes the level part, so the same message at another level is a new
    // line.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: A") +
                           line(OA_LogLevel_Error, "[0001]:--ERROR---::[GLOBAL]: A"));
    // ...and does not when it is hidden; the repeat line takes the last level.
    log(noLevel, OA_LogLevel_Warning, "A");
    // The level isn't in the text here, so both lines compare equal. The repeat line shows the
    // level only by its colour, the Error's.
    log(noLevel, OA_LogLevel_Error, "A");
    log(noLevel, OA_LogLevel_Warning, "B");
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0002]::[N]: A") + repeated(OA_LogLevel_Error, "[0003]::[N]: A", 2) +
                           line(OA_LogLevel_Warning, "[0004]::[N]: B"));
    // A line of another group with other flags ends the run first.
    log(0, OA_LogLevel_Warning, "A");
    log(0, OA_LogLevel_Warning, "A");
    log(other, OA_LogLevel_Warning, "A");
    // The line of OTHER hides its counter but uses number 7, which is why the next check starts at
    // 0008.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0005]:--WARNING-::[GLOBAL]: A") +
                           repeated(OA_LogLevel_Warning, "[0006]:--WARNING-::[GLOBAL]: A", 2) +
                           line(OA_LogLevel_Warning, "--WARNING-::[OTHER]: A"));
    // Same flags, other group: the texts differ.
    log(0, OA_LogLevel_Warning, "A");
    log(twin, OA_LogLevel_Warning, "A");
    // The group name is part of the compared text, so equal flags alone don't make a repeat.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0008]:--WARNING-::[GLOBAL]: A") +
                           line(OA_LogLevel_Warning, "[0009]:--WARNING-::[TWIN]: A"));
    // Without collapse every line is written.
    log(noCollapse, OA_LogLevel_Warning, "A");
    log(noCollapse, OA_LogLevel_Warning, "A");
    // 0x30 lacks 0x01, so equal neighbours are both written.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0010]:--WARNING-::[C]: A") +
                           line(OA_LogLevel_Warning, "[0011]:--WARNING-::[C]: A"));
    // Without a counter the whole text is compared.
    log(bare, OA_LogLevel_Warning, "A");
    log(bare, OA_LogLevel_Warning, "A");
    // "AB" begins with "A": comparing only as many bytes as the earlier line has would count it as
    // a repeat.
    log(bare, OA_LogLevel_Warning, "AB");
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "A") + repeated(OA_LogLevel_Warning, "A", 2) +
                           line(OA_LogLevel_Warning, "AB"));
}

TEST_F(LoggerTest, DroppedLinesLeaveARunAlone)
{
    const std::string g = "--WARNING-::[GLOBAL]: ";
    log(0, OA_LogLevel_Warning, "A");
    log(0, OA_LogLevel_Warning, "A");
    // Debug is below GLOBAL's threshold. The line is dropped before it is compared or numbered, so
    // the next A is the third of the run and has number 0002.
    log(0, OA_LogLevel_Debug, "dropped");
    log(0, OA_LogLevel_Warning, "A");
    log(0, OA_LogLevel_Warning, "B");
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0000]:" + g + "A") +
                           repeated(OA_LogLevel_Warning, "[0002]:" + g + "A", 3) +
                           line(OA_LogLevel_Warning, "[0003]:" + g + "B"));
}

TEST_F(LoggerTest, RunsAcrossDrains)
{
    const std::string g = "--WARNING-::[GLOBAL]: ";
    // Without flushing, the run stays pending across drains and keeps its count.
    log(0, OA_LogLevel_Warning, "A");
    log(0, OA_LogLevel_Warning, "A");
    // The second A exists only as a count so far, so the drain returns the first one alone.
    EXPECT_EQ(drain(0), line(OA_LogLevel_Warning, "[0000]:" + g + "A"));
    log(0, OA_LogLevel_Warning, "A");
    EXPECT_EQ(drain(0), "");
    log(0, OA_LogLevel_Warning, "B");
    // B closes the run. Its count of 3 covers lines logged before the first, the second and this
    // drain.
    EXPECT_EQ(drain(0), repeated(OA_LogLevel_Warning, "[0002]:" + g + "A", 3) +
                            line(OA_LogLevel_Warning, "[0003]:" + g + "B"));

    // Flushing writes the repeat line and forgets the line: the next A is new.
    log(0, OA_LogLevel_Warning, "B");
    // This B repeats one that was already drained: the comparison depends on the last line, not on
    // text still in the buffers.
    EXPECT_EQ(drain(1), repeated(OA_LogLevel_Warning, "[0004]:" + g + "B", 2));
    log(0, OA_LogLevel_Warning, "B");
    log(0, OA_LogLevel_Warning, "C");
    // B comes in full again because the flush above forgot it. C has no repeats yet, so the flush
    // adds nothing for it.
    EXPECT_EQ(drain(1),
              line(OA_LogLevel_Warning, "[0005]:" + g + "B") + line(OA_LogLevel_Warning, "[0006]:" + g + "C"));

    // With no pending run a flush forgets nothing: the next C repeats.
    log(0, OA_LogLevel_Warning, "C");
    // The count of 2 includes the C that the previous drain already returned.
    EXPECT_EQ(drain(1), repeated(OA_LogLevel_Warning, "[0007]:" + g + "C", 2));
}

// [SECTION] Drains
TEST_F(LoggerTest, DrainOfNothingReturnsEmptyBuffersAndRestartsTheScope)
{
    PlatformMemoryBlock* first = logger->arena.currentBlock;
    // Noted before the drain, to show below that the new chunk scope starts at the very place
    // where the arena stood.
    u64 used = first->used;
    OA_LogBuffers buffers = flush_log_to_buffers(logger, &drainArena, 0);
    EXPECT_EQ(buffers.out.size, 0u);
    EXPECT_EQ(buffers.err.size, 0u);
    EXPECT_EQ(logger->chunkMemory.block, first);
    EXPECT_EQ(logger->chunkMemory.used, used);
    // One scope is open, not two: the drain closed the old one before it opened the next, so
    // scopes don't pile up.
    EXPECT_EQ(logger->arena.tempCount, 1u);
    flush_log_to_file(logger, 1);
    EXPECT_EQ(gSinkCalls, 0u); // a frame that logged nothing opens no file
}

TEST_F(LoggerTest, DrainsReturnTheChunksAndKeepOneFlushBlock)
{
    std::string message(3000, 'm');
    // The running number makes each line different; equal lines would collapse and the chunks
    // would never outgrow the first block.
    for (u32 i = 0; i < 2000; ++i) logger_logf_(logger, 0, OA_LogLevel_Warning, "f/x", 1, "%u %S", i, str(message));
    EXPECT_NE(logger->arena.currentBlock->prev, nullptr); // the chunks took further blocks
    flush_log_to_file(logger, 0);
    // The drain gives the extra blocks back, so a burst of logging doesn't keep its memory.
    EXPECT_EQ(logger->arena.currentBlock->prev, nullptr);
    ASSERT_NE(logger->flushArena.currentBlock, nullptr);
    EXPECT_EQ(logger->flushArena.currentBlock->prev, nullptr);
    // One block is kept, with nothing in use, for the next drain to fill again.
    EXPECT_EQ(logger->flushArena.currentBlock->used, 0u);
    EXPECT_EQ(logger->outBuilder.firstChunk, nullptr);
    EXPECT_EQ(gSinkCalls, 1u);
    const std::string& text = gSinkText["stdout"];
    // Colour, prefix, the number and a space, the message, reset and newline.
    u64 digits = 10 * 1 + 90 * 2 + 900 * 3 + 1000 * 4;
    // The numbers 0 to 1999 have 10 + 180 + 2700 + 4000 = 6890 digits. Each line adds 3040 bytes,
    // so the whole text is 6086890 bytes long.
    EXPECT_EQ(text.size(), 2000u * (5 + 29 + 1 + 3000 + 5) + digits);
    EXPECT_EQ(text.substr(text.size() - 5), "\033[0m\n");
    // Terminating zeros of the pieces must not end up in the output.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(gSinkText.count("stderr"), 0u); // nothing ever goes to the err side
}

TEST_F(LoggerTest, SinksTakeTheTextOfTheirDrain)
{
    log(0, OA_LogLevel_Warning, "before");
    // Taken into buffers, this text doesn't reach the sink as well; the later count of "stdout"
    // shows it.
    OA_LogBuffers moved = flush_log_to_buffers(logger, &drainArena, 0);
    EXPECT_EQ(std::string((char*)moved.out.data, moved.out.size),
              line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: before"));
    std::string path = "/tmp/log_x.txt";
    // capture_sink uses the path just as a key, so no such file is made.
    logger_set_sinks(logger, str(path), str(path));
    log(0, OA_LogLevel_Warning, "after");
    flush_log_to_file(logger, 0);
    EXPECT_EQ(gSinkText[path], line(OA_LogLevel_Warning, "[0001]:--WARNING-::[GLOBAL]: after"));
    EXPECT_EQ(gSinkText.count("stdout"), 0u);

    logger->sinkWrite = nullptr; // no writer: the text is dropped
    log(0, OA_LogLevel_Warning, "lost");
    flush_log_to_file(logger, 0);
    // Without a writer the drain still empties the logger: the text isn't kept for a later drain.
    EXPECT_EQ(drain(), "");
}

// [SECTION] Logging while holding the lock
TEST_F(LoggerTest, AnAssertionInsideALineWaitsForTheLineToEnd)
{
    logger_begin_logline_(logger, 0, OA_LogLevel_Warning, "dir/a.c", 3);
    logger_loglinef(logger, "outer ");
    // The assertion logs to the logger whose lock this thread holds. Waiting for the lock would
    // never end, so the line is set aside and written when the outer one ends.
    OA_ASSERT(1, ==, 2);            // same thread, lock held
    // There is room for one waiting line, so this one leaves no trace, not even a number.
    OA_ASSERT(3u, <=, 2u);          // a second one is dropped
    logger_loglinef(logger, "end");
    logger_end_logline(logger);
    log(0, OA_LogLevel_Warning, "next");
    EXPECT_EQ(logger->lock, 0u);
    // The outer line stays whole and has number 0000; the waiting one follows as 0001, before
    // anything logged later. The assertion's text gives the expression as written, then the
    // values.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: outer end") +
                           line(OA_LogLevel_Assert, "[0001]:--ASSERT--::[GLOBAL]: Assertion '1 == 2' failed, 1 == 2.") +
                           line(OA_LogLevel_Warning, "[0002]:--WARNING-::[GLOBAL]: next"));
}

TEST_F(LoggerTest, AnAssertionInsideADroppedLineIsStillWritten)
{
    // Even a dropped line holds the lock up to its end, so the assertion has to wait here too.
    logger_begin_logline_(logger, 0, OA_LogLevel_Debug, "dir/a.c", 3);
    OA_ASSERT((s64)-1, >=, OA_IMM_S64(0));
    logger_end_logline(logger);
    EXPECT_EQ(logger->lock, 0u);
    // The dropped line used no number, so the assertion gets 0000. The macro in the expression is
    // shown unexpanded, with its value after it.
    EXPECT_EQ(drain(), line(OA_LogLevel_Assert,
                            "[0000]:--ASSERT--::[GLOBAL]: Assertion '(s64)-1 >= OA_IMM_S64(0)' failed, -1 >= 0."));
}

// Counts the calls of refuse_once_and_log; the first one, at count 0, is refused. The test resets
// it.
u32 gRefusals = 0;
// Refuses the first block and logs about it, as the platform's allocator
// does when the system maps nothing: here that happens under the lock.
PlatformMemoryBlock* refuse_once_and_log(u64 size, u32 flags)
{
    if (gRefusals++ == 0)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Couldn't map a memory block of %lu bytes", size);
        return nullptr;
    }
    // From the second call on blocks come as usual, so the waiting error line can get its chunk.
    return linux_memory_allocate(size, flags);
}

TEST_F(LoggerTest, AnAllocatorLoggingWhileALineIsWrittenDoesNotWaitForItself)
{
    // The allocator is shared by the whole program, so it is put back before the drain, which may
    // need memory itself.
    OA_BlockAllocator saved = gBlockAllocator;
    gRefusals = 0;
    gBlockAllocator.allocate = refuse_once_and_log;
    // Marking the block as full forces the allocation to happen while the line is being written,
    // with the lock held.
    logger->arena.currentBlock->used = logger->arena.currentBlock->size; // the next chunk needs a block
    log(0, OA_LogLevel_Warning, "lost with its chunk");
    gBlockAllocator = saved;
    EXPECT_EQ(logger->lock, 0u);
    // The lost line had already taken 0000, so the error is 0001. The size in it is the 1 MiB
    // block that was asked for.
    EXPECT_EQ(drain(),
              line(OA_LogLevel_Error, "[0001]:--ERROR---::[GLOBAL]: Couldn't map a memory block of 1048576 bytes"));
}

extern "C" void log_unit_line(OA_Logger* logger, PlatformMemoryAllocate* allocate,
                              PlatformMemoryDeallocate* deallocate, const char* text);

// The platform's allocator logs through the platform's copy of the logger
// code while the application's copy holds the lock.
TEST_F(LoggerTest, ALineOfAnotherUnitInsideALineWaitsForTheLineToEnd)
{
    // Runs in a child process, because a failure here would hang. The alarm's signal then ends the
    // child, which doesn't count as an exit with code 0. The child compares the text itself, since
    // its memory is lost to the parent; code 3 reports a mismatch.
    EXPECT_EXIT(
        {
            alarm(5); // a second take of the lock would spin for ever
            logger_begin_logline_(logger, 0, OA_LogLevel_Warning, "dir/a.c", 3);
            logger_loglinef(logger, "outer");
            log_unit_line(logger, linux_memory_allocate, linux_memory_deallocate, "inner");
            logger_end_logline(logger);
            std::string text = drain();
            exit(text == line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: outer") +
                                 line(OA_LogLevel_Warning, "[0001]:--WARNING-::[GLOBAL]: inner")
                     ? 0
                     : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, LinesOfAnotherLoggerInsideALineAreNotHeldBack)
{
    OA_Logger* second = create_logger();
    ASSERT_NE(second, nullptr);
    // 0x3e leaves just the message, so the second logger's text is easy to tell apart.
    create_log_group(second, OA_STR("GLOBAL"), OA_LogLevel_Danger, 0x3e);
    logger_begin_logline_(logger, 0, OA_LogLevel_Warning, "dir/a.c", 3);
    // The open line belongs to the first logger. This one has a lock of its own, so its line is
    // written at once and isn't set aside.
    logger_logf_(second, 0, OA_LogLevel_Warning, "f", 1, "elsewhere");
    logger_end_logline(logger);
    OA_LogBuffers other = flush_log_to_buffers(second, &drainArena, 0);
    EXPECT_EQ(std::string((char*)other.out.data, other.out.size), line(OA_LogLevel_Warning, "elsewhere"));
    // No piece was added to the outer line, so it consists of the prefix and its trailing space.
    EXPECT_EQ(drain(), line(OA_LogLevel_Warning, "[0000]:--WARNING-::[GLOBAL]: "));
    // As in TearDown, the arena is copied out first because the logger lives in the memory being
    // freed.
    OA_MemoryArena own = second->arena;
    free_arena(&own);
}

// [SECTION] Threads
TEST_F(LoggerTest, ThreadsNeverInterleaveLines)
{
    const u32 threadCount = 8;
    const u32 linesPerThread = 1000;
    // Each thread writes its own element, and they are read after the join, so no lock is needed.
    u32 ids[threadCount] = {};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < threadCount; ++t)
    {
        // t is captured by value: the loop goes on changing its own while the threads run.
        threads.emplace_back([this, t, &ids] {
            // All threads ask for the same new group at once, and exactly one may create it. 0x30
            // leaves out collapsing, so every line can be counted.
            ids[t] = get_or_create_log_group(logger, OA_STR("T"), OA_LogLevel_Debug, 0x30);
            for (u32 k = 0; k < linesPerThread; ++k)
            {
                // Every third line is built in pieces, which needs the lock to be held between the
                // calls and not just within one.
                if (k % 3 == 0)
                {
                    logger_begin_logline_(logger, ids[t], OA_LogLevel_Info, "t.c", 1);
                    logger_loglinef(logger, "thread %u ", t);
                    logger_loglinef(logger, "line %u", k);
                    logger_end_logline(logger);
                }
                else
                {
                    logger_logf_(logger, ids[t], OA_LogLevel_Info, "t.c", 1, "thread %u line %u", t, k);
                }
            }
        });
    }
    std::string text;
    // Drains while the threads are logging, in turn without and with flushing the repeats.
    for (u32 i = 0; i < 50; ++i) text += drain(i & 1);
    for (std::thread& thread : threads) thread.join();
    // After the join nothing is added any more, so this takes all that is left.
    text += drain(1);

    for (u32 t = 1; t < threadCount; ++t) EXPECT_EQ(ids[t], ids[0]);
    EXPECT_EQ(logger->groupCount, 2u);
    std::set<u32> counters;
    std::vector<s32> lastLine(threadCount, -1);
    const std::string start = colour(OA_LogLevel_Info) + "[";
    const std::string middle = "]:--INFO----::[T]: thread ";
    size_t at = 0;
    u32 lines = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        // Each drain ends with a whole line, so the joined text never stops in the middle of one.
        ASSERT_NE(end, std::string::npos);
        std::string one = text.substr(at, end - at);
        at = end + 1;
        ASSERT_EQ(one.compare(0, start.size(), start), 0) << one;
        u32 counter = 0, t = 0, k = 0;
        char tail[16] = {};
        std::string rest = one.substr(start.size());
        // The reset code has no spaces, so %15s takes it whole; 15 characters and the zero fill
        // tail. Anything mixed into the line would change a field or its count.
        int fields = sscanf(rest.c_str(), "%4u]:--INFO----::[T]: thread %u line %u%15s", &counter, &t, &k, tail);
        ASSERT_EQ(fields, 4) << one;
        // sscanf would also accept a shorter counter or other spacing; this holds the line to four
        // digits and the exact text.
        EXPECT_EQ(rest.compare(4, middle.size(), middle), 0) << one;
        EXPECT_STREQ(tail, "\033[0m");
        ASSERT_LT(t, threadCount);
        // Threads may alternate, but the lines of one thread must come in order and without a gap.
        EXPECT_EQ((s32)k, lastLine[t] + 1) << one;
        lastLine[t] = (s32)k;
        EXPECT_TRUE(counters.insert(counter).second) << "counter " << counter << " twice";
        lines++;
    }
    EXPECT_EQ(lines, threadCount * linesPerThread);
    ASSERT_EQ(counters.size(), threadCount * linesPerThread);
    // 8000 different counters with 7999 as the largest means that 0 to 7999 were each used once.
    // The total stays below 10000, so the counter doesn't wrap.
    EXPECT_EQ(*counters.rbegin(), threadCount * linesPerThread - 1);
}

// [SECTION] Fatal lines
struct LoggerDeathTest : LoggerTest
{
    // A real file, because a fatal line ends a child process and text captured in its memory would
    // be lost. It is a member so that the views made by str stay valid for the whole test.
    std::string path;
    void SetUp() override
    {
        // The base goes first: it creates the logger and installs capture_sink, which is replaced
        // below.
        LoggerTest::SetUp();
        char name[] = "/tmp/zr5_logger_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // mkstemp is used for the unique name; the sink works by path and doesn't need this
        // descriptor.
        close(fd);
        path = name;
        logger->sinkWrite = linux_log_sink_write;
        logger_set_sinks(logger, str(path), str(path));
    }
    void TearDown() override
    {
        unlink(path.c_str());
        LoggerTest::TearDown();
    }
};

static void fatal_window_to_stderr(const char* format, va_list args)
{
    u8 text[4096];
    // The format may hold the logger's own %S for an OA_String, which the C library would read as
    // a wide string. So the text is made with the logger's formatter before fprintf sees it.
    stringf_arg_list(sizeof(text), text, format, args);
    fprintf(stderr, "window: %s\n", (const char*)text);
    // Returning: the logger ends the process itself.
}

TEST_F(LoggerDeathTest, AFatalLineDrainsAndExitsWithStatusOne)
{
    const std::string g = "--WARNING-::[GLOBAL]: ";
    EXPECT_EXIT(
        {
            log(0, OA_LogLevel_Warning, "A");
            log(0, OA_LogLevel_Warning, "A");
            log(0, OA_LogLevel_Warning, "A");
            logger_logf_(logger, 0, OA_LogLevel_Fatal, "dir/main.c", 9, "Unable to open X11 display.");
            log(0, OA_LogLevel_Warning, "never");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(path), line(OA_LogLevel_Warning, "[0000]:" + g + "A") +
                                   repeated(OA_LogLevel_Warning, "[0002]:" + g + "A", 3) +
                                   line(OA_LogLevel_Fatal, "[0003]:**FATAL***::[GLOBAL]: Unable to open X11 display."));
}

TEST_F(LoggerDeathTest, TheMutingLevelIsFatalToo)
{
    // A line logged at Silent passes the threshold and ends the process just as Fatal does.
    EXPECT_EXIT(logger_logf_(logger, 0, OA_LogLevel_Silent, "f/x", 1, "silent %u", 10u), ::testing::ExitedWithCode(1),
                "");
    // The level has no colour, so the text starts directly with the counter, but the reset at the
    // end is still written.
    EXPECT_EQ(read_file(path), "[0000]:**UNKNOWN*::[GLOBAL]: silent 10\033[0m\n");
}

TEST_F(LoggerDeathTest, AFatalLineBuiltInPiecesExitsAtItsEnd)
{
    // The exit happens when the line ends, not when it begins, so the pieces are in the file.
    EXPECT_EXIT(
        {
            logger_begin_logline_(logger, 0, OA_LogLevel_Fatal, "f/x", 1);
            logger_loglinef(logger, "in pieces");
            logger_end_logline(logger);
            log(0, OA_LogLevel_Warning, "never");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(path), line(OA_LogLevel_Fatal, "[0000]:**FATAL***::[GLOBAL]: in pieces"));
}

TEST_F(LoggerDeathTest, WithAFatalWindowTheMessageIsShownAfterTheDrain)
{
    // The window gets the formatted message without the prefix, and the file gets the line with
    // it. The last argument is matched against the child's stderr, where the window function
    // prints.
    EXPECT_EXIT(
        {
            gLogFatalWindow = fatal_window_to_stderr;
            logger_set_all_flags(logger, ORVIK_LOG_FLAGS_APP);
            logger_logf_(logger, 0, OA_LogLevel_Fatal, "src/app.cpp", 77, "Failed to create firmware log file! %S",
                         OA_STR("/u/log_1.txt"));
        },
        ::testing::ExitedWithCode(1), "window: Failed to create firmware log file! /u/log_1.txt\n");
    // The APP flags hide the counter and the group and cut src/app.cpp to app.cpp.
    EXPECT_EQ(read_file(path),
              line(OA_LogLevel_Fatal, "**FATAL***::app.cpp:77: Failed to create firmware log file! /u/log_1.txt"));
}

// This runs in the test process itself: the line must not end it when a window is set.
TEST_F(LoggerTest, WithAFatalWindowALineInPiecesOnlyDrains)
{
    gLogFatalWindow = fatal_window_to_stderr;
    logger_begin_logline_(logger, 0, OA_LogLevel_Fatal, "f/x", 1);
    logger_loglinef(logger, "drained, no window");
    logger_end_logline(logger);
    // No drain was asked for: ending the fatal line has already sent its text to the sink.
    EXPECT_EQ(gSinkText["stdout"], line(OA_LogLevel_Fatal, "[0000]:**FATAL***::[GLOBAL]: drained, no window"));
}

} // namespace
