// orvik_stream.cpp: chunked text and byte queues.
//
// [SECTION] String builder
#include "orvik_stream.h"

#include <stdarg.h>

#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] String builder
// A closed chunk counts only its bytes; the free tail is given up. The tail's
// size drops to 0 with it, so closing twice (or measuring after closing)
// subtracts nothing more.
static void builder_close_last_chunk(OA_StringBuilder* stream)
{
    if (!stream->lastChunk) return;
    stream->lastChunk->contents.size -= stream->currentBuf.size;
    stream->currentBuf.size = 0;
}

u64 buildf(OA_StringBuilder* dest, const char* format, ...)
{
    if (!dest) return 0;
    va_list args;
    va_start(args, format);
    va_list measureArgs;
    va_copy(measureArgs, args);
    OA_String measured = stringf_arg_list(0, nullptr, format, measureArgs);
    va_end(measureArgs);
    // Room for the formatter's NUL, which the next text overwrites.
    u64 needed = (u64)measured.size + 1;

    if (dest->currentBuf.size < needed)
    {
        if (!dest->arena)
        {
            va_end(args);
            return 0;
        }
        builder_close_last_chunk(dest);
        u64 chunkSize = needed > OA_STRING_BUILDER_CHUNK_SIZE ? needed : OA_STRING_BUILDER_CHUNK_SIZE;
        u8* memory = (u8*)allocate_size_(dest->arena, chunkSize, default_alloc_info());
        // The record holds pointers: it is aligned for them, not just to 4.
        StreamChunk* chunk =
            memory ? allocate_struct_(dest->arena, StreamChunk, align_alloc_info(alignof(StreamChunk))) : nullptr;
        if (!chunk)
        {
            va_end(args);
            return 0;
        }
        chunk->contents.size = chunkSize;
        chunk->contents.data = memory;
        chunk->next = nullptr;
        if (dest->lastChunk) dest->lastChunk->next = chunk;
        else dest->firstChunk = chunk;
        dest->lastChunk = chunk;
        dest->currentBuf = chunk->contents;
    }

    u32 room = OA_SAFE_TRUNCATE_U32(dest->currentBuf.size);
    OA_String written = stringf_arg_list(room, dest->currentBuf.data, format, args);
    va_end(args);
    u64 appended = written.size < room ? written.size : room;
    dest->currentBuf.data += appended;
    dest->currentBuf.size -= appended;
    return appended;
}

u64 get_total_size(OA_StringBuilder* stream)
{
    if (!stream) return 0;
    u64 total = 0;
    StreamChunk* chunk = stream->firstChunk;
    while (chunk && chunk != stream->lastChunk)
    {
        total += chunk->contents.size;
        chunk = chunk->next;
    }
    if (chunk) total += OA_SAFE_TRUNCATE_U32(chunk->contents.size - stream->currentBuf.size);
    return total;
}

void finalize_string_to_buffer(OA_StringBuilder* stream, OA_Buffer destination)
{
    if (!stream) return;
    builder_close_last_chunk(stream);
    u8* at = destination.data;
    for (StreamChunk* chunk = stream->firstChunk; chunk; chunk = chunk->next)
    {
        if (chunk->contents.data != at) copy_memory(at, chunk->contents.data, chunk->contents.size);
        at += chunk->contents.size;
    }
}
