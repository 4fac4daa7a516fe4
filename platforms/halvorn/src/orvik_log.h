// orvik_log.h: the logger shared by all threads of the process, its groups,
// the drains that move its text to the sinks, and the assertion lines that
// most code uses.
//
// Contract: there is one OA_Logger per process; every unit reaches it through
// its own `gLogger`, null until set, and every logging call does nothing on a
// null logger. A line is begun, appended to and ended by one thread, which
// holds the logger's spin lock from begin to end. A line logged by the thread
// that already holds the lock (an assertion firing while a line is being
// formatted or a drain runs) never takes the lock again: it is kept aside and
// written as its own line when the lock is released; one more inside that is
// dropped. Written lines collect in memory and leave only at a drain. A fatal
// line (levels 9 and 10) that its group accepts drains the log and ends the
// process with status 1. Assertions log one line at the assert level into
// "GLOBAL" and execution goes on.
//
// [SECTION] Levels and flags
// [SECTION] Groups
// [SECTION] Logger
// [SECTION] Lines
// [SECTION] Draining and sinks
// [SECTION] Assertions
#pragma once

#include <stdarg.h>

#include <type_traits>

#include "orvik_memory.h"
#include "orvik_stream.h"
#include "orvik_types.h"

// [SECTION] Levels and flags
// A line is written when its level is at least its group's threshold.
enum OA_LogLevel : u32
{
    OA_LogLevel_None = 0,
    OA_LogLevel_Debug = 1,
    OA_LogLevel_Note = 2,
    OA_LogLevel_Info = 3,
    OA_LogLevel_Danger = 4,
    OA_LogLevel_Deprecated = 5,
    OA_LogLevel_Warning = 6,
    OA_LogLevel_Error = 7,
    OA_LogLevel_Assert = 8,
    OA_LogLevel_Fatal = 9,
    OA_LogLevel_Silent = 10, // the threshold that mutes a group; a line at it is fatal
    OA_LogLevel_Log = 11,    // passes every threshold
};

#define ORVIK_LOG_LEVEL_COUNT 11u
// Indexed by level - 1 over 1 to 11: the 10-character level texts and the
// ANSI colour sequences (empty for level 10).
extern const OA_String gLogLevelNames[ORVIK_LOG_LEVEL_COUNT];
extern const OA_String gLogLevelColours[ORVIK_LOG_LEVEL_COUNT];

// Prefix flags: each bit switches one part of a line's prefix off or changes it.
enum OA_LogFlag : u32
{
    OA_LogFlag_CollapseRepeats = 0x01,
    OA_LogFlag_NoCounter = 0x02,
    OA_LogFlag_NoLevel = 0x04,
    OA_LogFlag_NoGroup = 0x08,
    OA_LogFlag_NoFile = 0x10,
    OA_LogFlag_NoLine = 0x20,
    OA_LogFlag_FileBaseName = 0x40,
};

// The logger's flags from its creation, and the ones the application switches to.
#define ORVIK_LOG_FLAGS_START 0x31u
#define ORVIK_LOG_FLAGS_APP 0x4bu
// As flags of a group operation: the default flags for a new group, and no
// change for an existing one.
#define ORVIK_LOG_FLAGS_DEFAULT 0xFFFFFFFFu

// [SECTION] Groups
#define ORVIK_LOG_GLOBAL_ID 0u
#define ORVIK_LOG_MAX_GROUPS 34u
#define ORVIK_LOG_GROUP_NAME_SIZE 128u

struct OA_LogGroup
{
    u32 id;
    OA_LogLevel threshold;
    u32 flags;
    OA_String name; // over nameBuffer
    u8 nameBuffer[ORVIK_LOG_GROUP_NAME_SIZE];
};

// [SECTION] Logger
#define ORVIK_LOG_LINE_SIZE 4096u
#define ORVIK_LOG_COUNTER_LIMIT 9999u

// Appends one drained text to a sink ("stdout", "stderr" or the path of a
// file that exists). Set by the platform layer on the logger it creates.
typedef void OA_LogSinkWrite(OA_String path, OA_Buffer text);
// Shows the message of a fatal line and ends the process; per unit, set only
// by the application (through its services table). The logger exits with
// status 1 itself should it return.
typedef void OA_LogFatalWindow(const char* format, va_list args);

struct OA_Logger
{
    OA_MemoryArena arena;           // first block: the logger, group table, line buffers
    OA_TemporaryMemory chunkMemory; // the builders' chunks; every drain ends and begins it
    OA_MemoryArena flushArena;      // drained text between the copy and the write
    OA_StringBuilder errBuilder;
    OA_StringBuilder outBuilder;
    u32 lock; // 0 free, 1 held
    OA_String outPath;
    OA_String errPath;
    OA_StringBuilder* previousLineBuilder;
    OA_StringBuilder* lineBuilder; // null between lines and during a dropped line
    u32 lineCounter;
    u32 defaultFlags;
    OA_LogLevel previousLevel;
    u32 previousFlags;
    OA_String previousText;
    OA_LogLevel currentLevel;
    u32 currentFlags;
    OA_String currentText; // capacity ORVIK_LOG_LINE_SIZE
    u32 repeatCount;
    u32 maxGroupCount;
    u32 groupCount;
    OA_LogGroup* groups;

    OA_LogSinkWrite* sinkWrite; // null: drained text is dropped
    // The line kept aside while the lock's holder logged again.
    u32 deferredState; // 0 none, 1 being filled or waiting, 2 being written
    u32 deferredGroup;
    OA_LogLevel deferredLevel;
    u32 deferredLine;
    const char* deferredFile;
    OA_String deferredText; // capacity ORVIK_LOG_LINE_SIZE
    // Touched only by the lock's holder: its lines begun inside its own hold
    // and whether the outermost of them is the one kept aside.
    u32 nestedDepth;
    u32 nestedDeferring;
    // The thread holding the lock (its thread pointer), null when free. Kept
    // in the record, not per unit, so that every unit's copy of the logger
    // code knows a hold taken by another unit on the same thread.
    void* lockOwner;
};

extern OA_Logger* gLogger;
extern OA_LogFatalWindow* gLogFatalWindow;

// Builds the logger in a fresh 1 MiB block; null when no block is had. Sinks
// "stdout" and "stderr", default flags 0x31, no groups, no sink writer.
OA_Logger* create_logger();
// A threshold of 0 takes group 0's; flags ORVIK_LOG_FLAGS_DEFAULT take the
// default flags. Returns the new id, 0 when the table is full (logged).
u32 create_log_group(OA_Logger* logger, OA_String name, OA_LogLevel threshold, u32 flags);
// The group of exactly that name (its threshold and flags updated as given),
// else a new one.
u32 get_or_create_log_group(OA_Logger* logger, OA_String name, OA_LogLevel threshold, u32 flags);

// The application's switch of the line format: the default flags and the
// flags of every group, under the lock.
void logger_set_all_flags(OA_Logger* logger, u32 flags);
// Points the sinks at other targets (the application's log file); the texts
// must stay valid for the rest of the run.
void logger_set_sinks(OA_Logger* logger, OA_String outPath, OA_String errPath);

// [SECTION] Lines
void logger_begin_logline_(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line);
void logger_loglinef(OA_Logger* logger, const char* format, ...);
void logger_end_logline(OA_Logger* logger);
void logger_logf_(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line,
                  const char* format, ...);

#define OA_LOG(group, level, ...) logger_logf_(gLogger, (group), (level), __FILE__, __LINE__, __VA_ARGS__)
#define OA_LOG_BEGIN(group, level) logger_begin_logline_(gLogger, (group), (level), __FILE__, __LINE__)

// [SECTION] Draining and sinks
// Drained text, without a NUL.
struct OA_LogBuffers
{
    OA_Buffer out;
    OA_Buffer err;
};

// Drains both builders and appends their text to outPath and errPath; a
// non-zero flushRepeats writes a pending repeat line first. The last drain of
// a run should pass 1, so that its final lines are not lost.
void flush_log_to_file(OA_Logger* logger, s32 flushRepeats);
// Drains both builders into buffers of the given arena and writes nothing.
OA_LogBuffers flush_log_to_buffers(OA_Logger* logger, OA_MemoryArena* arena, s32 flushRepeats);

// [SECTION] Assertions
// The message is "Assertion '<source text>' failed, <a> <op> <b>." with each
// value printed by a conversion of its type.
template <typename T> constexpr const char* oa_assert_format()
{
    if constexpr (std::is_floating_point_v<T>) return "Assertion '%s' failed, %f %s %f.";
    else if constexpr (std::is_signed_v<T> && sizeof(T) == 8) return "Assertion '%s' failed, %ld %s %ld.";
    else if constexpr (sizeof(T) == 8) return "Assertion '%s' failed, %lu %s %lu.";
    else if constexpr (std::is_signed_v<T> && sizeof(T) == 2) return "Assertion '%s' failed, %hd %s %hd.";
    else if constexpr (!std::is_signed_v<T> && sizeof(T) == 1) return "Assertion '%s' failed, %hhu %s %hhu.";
    else if constexpr (std::is_signed_v<T>) return "Assertion '%s' failed, %d %s %d.";
    else return "Assertion '%s' failed, %u %s %u.";
}

template <typename A, typename B>
void oa_assert_values(const char* file, u32 line, const char* text, const char* op, A a, B b)
{
    using C = std::conditional_t<std::is_pointer_v<A> || std::is_pointer_v<B>, u64,
                                 std::common_type_t<A, B>>;
    // Promote small types as the variadic call will; the format names the width.
    using P = std::conditional_t<std::is_floating_point_v<C>, f64,
              std::conditional_t<(sizeof(C) < 4), std::conditional_t<std::is_signed_v<C>, s32, u32>, C>>;
    logger_logf_(gLogger, ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Assert, file, line, oa_assert_format<C>(), text,
                 (P)(C)a, op, (P)(C)b);
}

#define OA_ASSERT(a, op, b) \
    (((a)op(b)) ? (void)0 : oa_assert_values(__FILE__, __LINE__, #a " " #op " " #b, #op, (a), (b)))

// Narrowing of a 64-bit count: both bounds are asserted, then it truncates.
#define OA_SAFE_TRUNCATE_U32(v) \
    (OA_ASSERT((s64)(v), <=, (s64)U32_MAX), OA_ASSERT((s64)(v), >=, OA_IMM_S64(0)), (u32)(v))
#define OA_SAFE_TRUNCATE_U16(v) \
    (OA_ASSERT((s64)(v), <=, (s64)U16_MAX), OA_ASSERT((s64)(v), >=, OA_IMM_S64(0)), (u16)(v))
#define OA_SAFE_TRUNCATE_U8(v) \
    (OA_ASSERT((s64)(v), <=, (s64)U8_MAX), OA_ASSERT((s64)(v), >=, OA_IMM_S64(0)), (u8)(v))
