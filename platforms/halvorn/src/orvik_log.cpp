// orvik_log.cpp: the logger: groups, the line protocol with its prefix and
// repeat collapse, the drains and the fatal lines.
//
// [SECTION] Tables
// [SECTION] Lock
// [SECTION] Groups
// [SECTION] Lines
// [SECTION] Draining
#include "orvik_log.h"

#include <stdlib.h>

#include "orvik_strings.h"

// Builds log lines in memory and passes them on only when drained. A line runs through
// logger_begin_logline_, which takes the lock and writes the prefix, logger_loglinef, which
// appends text, and logger_end_logline, which moves the line into a string builder and unlocks;
// logger_logf_ does all three. The lock stays held in between, so a line the same thread starts
// meanwhile is set aside and written at unlock. Functions ending in _locked expect the lock to be
// held. A flush copies the builders' text out and rewinds their memory; an accepted fatal line
// triggers one itself.
OA_Logger* gLogger = nullptr;
OA_LogFatalWindow* gLogFatalWindow = nullptr;

// [SECTION] Tables
const OA_String gLogLevelNames[ORVIK_LOG_LEVEL_COUNT] = {
    OA_STR("--DEBUG---"), OA_STR("--NOTE----"), OA_STR("--INFO----"), OA_STR("-?DANGER?-"),
    OA_STR("DEPRECATED"), OA_STR("--WARNING-"), OA_STR("--ERROR---"), OA_STR("--ASSERT--"),
    OA_STR("**FATAL***"), OA_STR("**UNKNOWN*"), OA_STR("--LOG-----"),
};

// Indexed by level - 1 like gLogLevelNames, so both tables must keep the same order.
const OA_String gLogLevelColours[ORVIK_LOG_LEVEL_COUNT] = {
    OA_STR("\033[35m"), OA_STR("\033[32m"), OA_STR("\033[32;1m"), OA_STR("\033[36m"),
    OA_STR("\033[37m"), OA_STR("\033[33m"), OA_STR("\033[31m"),   OA_STR("\033[31m"),
    OA_STR("\033[31;1m"), OA_STR(""),       OA_STR("\033[0m"),
};

static OA_String log_level_name(OA_LogLevel level)
{
    if (level >= 1 && level <= ORVIK_LOG_LEVEL_COUNT) return gLogLevelNames[level - 1];
    return OA_STR("**UNKNOWN*");
}

static OA_String log_level_colour(OA_LogLevel level)
{
    if (level >= 1 && level <= ORVIK_LOG_LEVEL_COUNT) return gLogLevelColours[level - 1];
    return OA_STR("");
}

static bool log_level_is_fatal(OA_LogLevel level)
{
    return level == OA_LogLevel_Fatal || level == OA_LogLevel_Silent;
}

// [SECTION] Lock
static void logger_end_locked(OA_Logger* logger, bool* fatal);
static void logger_begin_locked(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line);

static bool logger_held_by_me(OA_Logger* logger)
{
    // Only the holder stores its own thread pointer here and clears it before
    // it lets go, so no other thread's hold can make this true.
    return __atomic_load_n(&logger->lockOwner, __ATOMIC_RELAXED) == __builtin_thread_pointer();
}

// Spins until the lock changes from 0 to 1. It doesn't nest: a thread that already holds it would
// wait here for ever, which is why logger_begin_logline_ checks logger_held_by_me first.
static void logger_lock(OA_Logger* logger)
{
    for (;;)
    {
        u32 expected = 0;
        if (__atomic_compare_exchange_n(&logger->lock, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    __atomic_store_n(&logger->lockOwner, __builtin_thread_pointer(), __ATOMIC_RELAXED);
}

static void logger_unlock(OA_Logger* logger)
{
    // A line kept aside by a nested call is written before anyone else logs,
    // so it lands right behind the line that was being formatted.
    if (logger->deferredState == 1)
    {
        // State 2 marks the kept line as being written. A log call made while it is formatted
        // finds a nonzero state and is dropped, so it can't overwrite deferredText.
        logger->deferredState = 2;
        logger_begin_locked(logger, logger->deferredGroup, logger->deferredLevel, logger->deferredFile,
                            logger->deferredLine);
        if (logger->lineBuilder)
        {
            OA_String* text = &logger->currentText;
            // Passed as an argument to %S because the text is already formatted; a percent sign in
            // it must not be read as a format again.
            OA_String added = stringf(ORVIK_LOG_LINE_SIZE - text->size, text->data + text->size, "%S",
                                      logger->deferredText);
            text->size += added.size;
        }
        bool fatal = false;
        logger_end_locked(logger, &fatal);
        logger->deferredText.size = 0;
        logger->deferredState = 0;
    }
    // The owner is cleared while the lock is still held. After the release another thread may have
    // stored its own pointer, and clearing then would wipe that one out.
    __atomic_store_n(&logger->lockOwner, (void*)nullptr, __ATOMIC_RELAXED);
    __atomic_store_n(&logger->lock, 0u, __ATOMIC_RELEASE);
}

// [SECTION] Groups
struct LogGroupMessages
{
    bool tableFull;
    bool nameCut;
    OA_String givenName;
    OA_String storedName;
};

static u32 logger_create_group_locked(OA_Logger* logger, OA_String name, OA_LogLevel threshold, u32 flags,
                                      LogGroupMessages* messages)
{
    // 0 means inherit from group 0; the first group has nothing to inherit and gets None.
    if (threshold == 0) threshold = logger->groupCount ? logger->groups[0].threshold : OA_LogLevel_None;
    if (flags == ORVIK_LOG_FLAGS_DEFAULT) flags = logger->defaultFlags;
    if (logger->groupCount >= logger->maxGroupCount)
    {
        // The caller gets id 0 back, so its lines are logged under the first group.
        messages->tableFull = true;
        return 0;
    }
    u32 id = logger->groupCount;
    OA_LogGroup* group = &logger->groups[id];
    group->id = id;
    group->threshold = threshold;
    group->flags = flags;
    OA_String stored = {ORVIK_LOG_GROUP_NAME_SIZE, group->nameBuffer};
    copy_string_(name, &stored);
    group->name = stored;
    if (stored.size < name.size)
    {
        messages->nameCut = true;
        messages->givenName = name;
        messages->storedName = stored;
    }
    logger->groupCount++;
    return id;
}

// Messages about the table go out only after the lock is released.
static void logger_report_group_messages(LogGroupMessages* messages)
{
    if (messages->tableFull)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Log group count exceeded.");
    }
    if (messages->nameCut)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Log group name too long: '%S' will be truncated to '%S'.",
               messages->givenName, messages->storedName);
    }
}

u32 create_log_group(OA_Logger* logger, OA_String name, OA_LogLevel threshold, u32 flags)
{
    if (!logger) return 0;
    LogGroupMessages messages = {};
    logger_lock(logger);
    u32 id = logger_create_group_locked(logger, name, threshold, flags, &messages);
    logger_unlock(logger);
    logger_report_group_messages(&messages);
    return id;
}

// Search and creation share one hold of the lock, so no other thread can add the name between the
// two steps.
u32 get_or_create_log_group(OA_Logger* logger, OA_String name, OA_LogLevel threshold, u32 flags)
{
    if (!logger) return 0;
    LogGroupMessages messages = {};
    logger_lock(logger);
    u32 id = 0;
    bool found = false;
    for (u32 index = 0; index < logger->groupCount; ++index)
    {
        OA_LogGroup* group = &logger->groups[index];
        if (strings_are_equal(group->name, name))
        {
            // An explicit threshold or flags value replaces the existing group's setting. With 0
            // the group keeps its threshold, unless that is 0 too, when it takes group 0's.
            if (threshold != 0) group->threshold = threshold;
            else if (group->threshold == 0) group->threshold = logger->groups[0].threshold;
            if (flags != ORVIK_LOG_FLAGS_DEFAULT) group->flags = flags;
            id = group->id;
            found = true;
            break;
        }
    }
    if (!found) id = logger_create_group_locked(logger, name, threshold, flags, &messages);
    logger_unlock(logger);
    logger_report_group_messages(&messages);
    return id;
}

void logger_set_all_flags(OA_Logger* logger, u32 flags)
{
    if (!logger) return;
    logger_lock(logger);
    // Groups created later with ORVIK_LOG_FLAGS_DEFAULT take these flags too, and so do lines for
    // an unknown group id.
    logger->defaultFlags = flags;
    for (u32 index = 0; index < logger->groupCount; ++index) logger->groups[index].flags = flags;
    logger_unlock(logger);
}

void logger_set_sinks(OA_Logger* logger, OA_String outPath, OA_String errPath)
{
    if (!logger) return;
    logger_lock(logger);
    // Only the pointer and size are stored, so the path text must stay valid as long as the logger
    // may flush.
    logger->outPath = outPath;
    logger->errPath = errPath;
    logger_unlock(logger);
}

static void builder_make_empty(OA_StringBuilder* builder, OA_MemoryArena* arena)
{
    builder->arena = arena;
    builder->currentBuf = OA_Buffer{};
    builder->firstChunk = nullptr;
    builder->lastChunk = nullptr;
}

OA_Logger* create_logger()
{
    OA_Logger* logger = bootstrap_allocate(OA_Logger);
    if (!logger) return nullptr;
    logger->maxGroupCount = ORVIK_LOG_MAX_GROUPS;
    logger->groups =
        allocate_array_(&logger->arena, OA_LogGroup, ORVIK_LOG_MAX_GROUPS, align_alloc_info(alignof(OA_LogGroup)));
    logger->previousText.data = (u8*)allocate_size_(&logger->arena, ORVIK_LOG_LINE_SIZE);
    logger->currentText.data = (u8*)allocate_size_(&logger->arena, ORVIK_LOG_LINE_SIZE);
    logger->deferredText.data = (u8*)allocate_size_(&logger->arena, ORVIK_LOG_LINE_SIZE);
    logger->defaultFlags = ORVIK_LOG_FLAGS_START;
    // Marks the arena after the group table and the three line buffers. Each drain rewinds to
    // here, so anything that must outlive a drain has to be allocated above this line.
    logger->chunkMemory = begin_temporary_memory(&logger->arena);
    logger->outPath = OA_STR("stdout");
    logger->errPath = OA_STR("stderr");
    builder_make_empty(&logger->outBuilder, &logger->arena);
    builder_make_empty(&logger->errBuilder, &logger->arena);
    return logger;
}

// [SECTION] Lines
static OA_String log_file_base_name(const char* file)
{
    OA_String path = string_from_cstring(file);
    u32 start = path.size;
    while (start > 0 && path.data[start - 1] != '/') --start;
    // Backslashes count only when there is no slash: src/a.cpp gives a.cpp in the first scan, and
    // src\a.cpp gives it in this one.
    if (start == 0)
    {
        start = path.size;
        while (start > 0 && path.data[start - 1] != '\\') --start;
    }
    // A path without a separator is its own base name.
    return OA_String{path.size - start, path.data + start};
}

static void logger_begin_locked(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line)
{
    OA_String name = OA_STR("UNKNOWN");
    u32 threshold = 0;
    u32 flags = logger->defaultFlags;
    if (group < logger->groupCount)
    {
        name = logger->groups[group].name;
        threshold = logger->groups[group].threshold;
        flags = logger->groups[group].flags;
    }
    // Left null for a line below the threshold, which makes the append and end steps skip it. Such
    // a line uses up no counter value.
    logger->lineBuilder = nullptr;
    if ((u32)level < threshold) return;

    OA_String text = {0, logger->currentText.data};
    text.data[0] = 0;
    if (!(flags & OA_LogFlag_NoCounter))
        text = append_stringf(text, ORVIK_LOG_LINE_SIZE, "[%04u]:", logger->lineCounter);
    if (!(flags & OA_LogFlag_NoLevel))
        text = append_stringf(text, ORVIK_LOG_LINE_SIZE, "%S:", log_level_name(level));
    if (!(flags & OA_LogFlag_NoGroup))
        text = append_stringf(text, ORVIK_LOG_LINE_SIZE, "%s[%S]:", text.size ? ":" : "", name);
    if (!(flags & OA_LogFlag_NoFile))
    {
        OA_String source = (flags & OA_LogFlag_FileBaseName) ? log_file_base_name(file) : string_from_cstring(file);
        text = append_stringf(text, ORVIK_LOG_LINE_SIZE, "%s%S:", text.size ? ":" : "", source);
    }
    if (!(flags & OA_LogFlag_NoLine)) text = append_stringf(text, ORVIK_LOG_LINE_SIZE, "%u: ", line);
    else if (text.size && text.size < ORVIK_LOG_LINE_SIZE - 1) text = append_stringf(text, ORVIK_LOG_LINE_SIZE, " ");
    logger->currentText = text;

    logger->lineCounter = logger->lineCounter >= ORVIK_LOG_COUNTER_LIMIT ? 0 : logger->lineCounter + 1;
    logger->lineBuilder = &logger->outBuilder;
    logger->currentLevel = level;
    logger->currentFlags = flags;
}

// Formats behind the text of one of the logger's line buffers.
static void logger_append_text(OA_String* text, const char* format, va_list args)
{
    OA_String added = stringf_arg_list(ORVIK_LOG_LINE_SIZE - text->size, text->data + text->size, format, args);
    text->size += added.size;
}

static bool logger_is_repeat(OA_Logger* logger)
{
    if (!logger->previousLineBuilder) return false; // no previous line to repeat
    u32 flags = logger->currentFlags;
    if (flags != logger->previousFlags || !(flags & OA_LogFlag_CollapseRepeats)) return false;
    OA_String a = logger->currentText;
    OA_String b = logger->previousText;
    if (a.size != b.size) return false;
    u32 skip = (flags & OA_LogFlag_NoCounter) ? 0 : 6; // "[nnnn]" differs on every line
    if (skip > a.size) skip = a.size;
    return memory_is_equal(a.size - skip, a.data + skip, b.data + skip);
}

// The run's first line was already written when it arrived, hence the + 1: three equal lines give
// one normal line, repeatCount 2 and then a [3x repeated] line carrying the last one's text and
// counter.
static void logger_write_pending_repeat_locked(OA_Logger* logger)
{
    if (logger->previousLineBuilder)
    {
        buildf(logger->previousLineBuilder, "%S%S [%ux repeated]\033[0m\n", log_level_colour(logger->previousLevel),
               logger->previousText, logger->repeatCount + 1);
    }
    logger->repeatCount = 0;
}

// The current line becomes the previous one; the buffers trade places.
static void logger_rotate_lines(OA_Logger* logger)
{
    // Assigning currentText alone would leave both names on one buffer, and the next prefix would
    // overwrite the line it is to be compared with.
    u8* freed = logger->previousText.data;
    logger->previousText = logger->currentText;
    logger->currentText = OA_String{0, freed};
    freed[0] = 0;
}

// Sets fatal for an accepted fatal line even when it was collapsed as a repeat; a line refused by
// its threshold leaves it false.
static void logger_end_locked(OA_Logger* logger, bool* fatal)
{
    *fatal = false;
    if (!logger->lineBuilder) return;
    if (logger_is_repeat(logger))
    {
        logger->repeatCount++;
    }
    else
    {
        // The summary of the old run has to go in before the new line, and before the rotation
        // below replaces previousText.
        if (logger->repeatCount) logger_write_pending_repeat_locked(logger);
        buildf(logger->lineBuilder, "%S%S\033[0m\n", log_level_colour(logger->currentLevel), logger->currentText);
    }
    logger_rotate_lines(logger);
    logger->previousLineBuilder = logger->lineBuilder;
    logger->lineBuilder = nullptr;
    logger->previousLevel = logger->currentLevel;
    logger->previousFlags = logger->currentFlags;
    *fatal = log_level_is_fatal(logger->currentLevel);
}

// Must run after the unlock, since flush_log_to_file takes the lock itself. With a window set it
// returns to let logger_logf_ call the window before exiting.
static void logger_fatal_drain(OA_Logger* logger)
{
    flush_log_to_file(logger, 1);
    if (!gLogFatalWindow) exit(1);
}

// Returns with the lock held, even for a line below its threshold, so each begin needs its
// logger_end_logline on the same thread; other threads can't log until then.
void logger_begin_logline_(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line)
{
    if (!logger) return;
    if (logger_held_by_me(logger))
    {
        // Logging from inside a line or a drain: keep the first such line
        // aside, drop any further one.
        if (logger->nestedDepth++ == 0 && logger->deferredState == 0)
        {
            // Routes the text of this nested line to deferredText. The depth above grows for
            // dropped lines as well, so that each end finds its own begin.
            logger->nestedDeferring = 1;
            logger->deferredState = 1;
            logger->deferredGroup = group;
            logger->deferredLevel = level;
            logger->deferredFile = file;
            logger->deferredLine = line;
            logger->deferredText.size = 0;
            logger->deferredText.data[0] = 0;
        }
        return;
    }
    logger_lock(logger);
    logger_begin_locked(logger, group, level, file, line);
}

static void logger_append(OA_Logger* logger, const char* format, va_list args)
{
    bool held = logger_held_by_me(logger);
    if (held && logger->nestedDepth)
    {
        // Depth 1 with nestedDeferring set is the kept line. Text at depth 2, logged while the
        // kept line is being formatted, is dropped, and so is a second line at depth 1, which
        // finds nestedDeferring 0.
        if (logger->nestedDepth == 1 && logger->nestedDeferring)
            logger_append_text(&logger->deferredText, format, args);
        return;
    }
    if (held && logger->lineBuilder) logger_append_text(&logger->currentText, format, args);
}

void logger_loglinef(OA_Logger* logger, const char* format, ...)
{
    if (!logger) return;
    va_list args;
    va_start(args, format);
    logger_append(logger, format, args);
    va_end(args);
}

// Returns whether the line just ended was an accepted fatal line.
static bool logger_end(OA_Logger* logger)
{
    if (!logger_held_by_me(logger)) return false; // no line of this thread in progress
    if (logger->nestedDepth)
    {
        if (--logger->nestedDepth == 0) logger->nestedDeferring = 0;
        return false;
    }
    bool fatal = false;
    logger_end_locked(logger, &fatal);
    logger_unlock(logger);
    if (fatal) logger_fatal_drain(logger);
    return fatal;
}

void logger_end_logline(OA_Logger* logger)
{
    if (!logger) return;
    logger_end(logger);
}

void logger_logf_(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line,
                  const char* format, ...)
{
    if (!logger) return;
    va_list args;
    va_start(args, format);
    logger_begin_logline_(logger, group, level, file, line);
    // Formatting uses up a va_list, so the append works on a copy and args stays fresh for the
    // fatal window.
    va_list lineArgs;
    va_copy(lineArgs, args);
    logger_append(logger, format, lineArgs);
    va_end(lineArgs);
    if (logger_end(logger) && gLogFatalWindow)
    {
        gLogFatalWindow(format, args);
        exit(1);
    }
    va_end(args);
}

// [SECTION] Draining
// With a pending run: its repeat line is written and the previous line is
// forgotten, so no later line counts as its repeat.
static void logger_flush_repeats_locked(OA_Logger* logger)
{
    // Without a pending run the previous line stays known, so an equal line after the drain still
    // counts as its repeat.
    if (!logger->repeatCount) return;
    logger_write_pending_repeat_locked(logger);
    logger_rotate_lines(logger);
    logger->previousText.size = 0;
    logger->previousLineBuilder = nullptr;
    logger->previousLevel = logger->currentLevel;
    logger->previousFlags = logger->currentFlags;
}

static OA_Buffer logger_take_text_locked(OA_StringBuilder* builder, OA_MemoryArena* arena)
{
    OA_Buffer result = {};
    u64 size = get_total_size(builder);
    if (!size) return result;
    u8* data = (u8*)allocate_size_(arena, size, no_clear_alloc_info());
    if (!data) return result;
    finalize_string_to_buffer(builder, OA_Buffer{size, data});
    result.size = size;
    result.data = data;
    return result;
}

// arena must not be the logger's own: the rewind below would release the copied text along with
// the chunks. Without flushRepeats a pending run stays counted and goes on after the drain.
static OA_LogBuffers logger_drain_locked(OA_Logger* logger, OA_MemoryArena* arena, s32 flushRepeats)
{
    OA_LogBuffers result = {};
    if (flushRepeats) logger_flush_repeats_locked(logger);
    result.out = logger_take_text_locked(&logger->outBuilder, arena);
    result.err = logger_take_text_locked(&logger->errBuilder, arena);
    // Both texts have to be copied out by now. The rewind frees the chunks, so the builders are
    // emptied before the next line, or they would go on writing into released memory.
    end_temporary_memory(logger->chunkMemory);
    logger->chunkMemory = begin_temporary_memory(&logger->arena);
    // previousLineBuilder stays usable, as it points at the logger's builder member and not at a
    // chunk.
    builder_make_empty(&logger->outBuilder, &logger->arena);
    builder_make_empty(&logger->errBuilder, &logger->arena);
    return result;
}

static void logger_write_sink(OA_Logger* logger, OA_String path, OA_Buffer text)
{
    // The text has already left the builders, so without a path or a sinkWrite it is dropped.
    if (text.size && path.size && logger->sinkWrite) logger->sinkWrite(path, text);
}

void flush_log_to_file(OA_Logger* logger, s32 flushRepeats)
{
    if (!logger) return;
    logger_lock(logger);
    OA_LogBuffers text = logger_drain_locked(logger, &logger->flushArena, flushRepeats);
    OA_String outPath = logger->outPath;
    OA_String errPath = logger->errPath;
    logger_unlock(logger);
    logger_write_sink(logger, outPath, text.out);
    logger_write_sink(logger, errPath, text.err);
    reset_arena(&logger->flushArena);
}

// The text lives in the caller's arena and lasts as long as that does; the sinks aren't called. A
// null logger or arena gives empty buffers and drains nothing.
OA_LogBuffers flush_log_to_buffers(OA_Logger* logger, OA_MemoryArena* arena, s32 flushRepeats)
{
    OA_LogBuffers result = {};
    if (!logger || !arena) return result;
    logger_lock(logger);
    result = logger_drain_locked(logger, arena, flushRepeats);
    logger_unlock(logger);
    return result;
}
