// orvik_stream_bits.cpp: byte and bit streams over queued buffers.
//
// [SECTION] Chunk queue
// [SECTION] Messages
// [SECTION] Bits
// [SECTION] Bytes
#include <stdarg.h>

#include "orvik_log.h"
#include "orvik_memory.h"
#include "orvik_stream.h"
#include "orvik_strings.h"

// [SECTION] Chunk queue
StreamChunk* append_chunk(OA_Stream* stream, u64 size, void* data)
{
    if (!stream->arena) return nullptr;
    // Aligned for its pointers (the default 4 would misalign them).
    StreamChunk* chunk = allocate_struct_(stream->arena, StreamChunk, align_alloc_info(alignof(StreamChunk)));
    if (!chunk) return nullptr;
    chunk->contents.size = size;
    chunk->contents.data = (u8*)data;
    chunk->next = nullptr;
    // A null lastChunk means the queue is empty, so the new record becomes firstChunk as well.
    if (stream->lastChunk) stream->lastChunk->next = chunk;
    else stream->firstChunk = chunk;
    stream->lastChunk = chunk;
    return chunk;
}

// Unread bytes in `contents` stop the loop at once, so they are never replaced; queued chunks of
// size 0 are passed over.
bool stream_next_chunk(OA_Stream* stream)
{
    while (!stream->contents.size && stream->firstChunk)
    {
        StreamChunk* chunk = stream->firstChunk;
        stream->firstChunk = chunk->next;
        // Without this reset the next append_chunk would link its record behind one already taken
        // off the queue, where no reader finds it.
        if (!stream->firstChunk) stream->lastChunk = nullptr;
        chunk->next = nullptr;
        stream->contents = chunk->contents;
    }
    return stream->contents.size != 0;
}

// [SECTION] Messages
void streamf(OA_Stream* stream, const char* format, ...)
{
    if (!stream || !stream->arena) return;
    // The scope opens before the text is allocated, so ending it gives the text back when it is
    // empty or its chunk record cannot be had.
    OA_TemporaryMemory temp = begin_temporary_memory(stream->arena);
    va_list args;
    va_start(args, format);
    OA_String text = allocate_stringf_arg_list_(stream->arena, format, args);
    va_end(args);
    if (!text.size || !text.data || !append_chunk(stream, text.size, text.data))
    {
        end_temporary_memory(temp);
        return;
    }
    // Keep the memory: the scope is closed without giving anything back.
    if (stream->arena->tempCount) stream->arena->tempCount--;
}

// [SECTION] Bits
u32 peek_bits(OA_Stream* stream, u32 bitCount)
{
    OA_ASSERT(bitCount, <=, 32);
    if (bitCount > 32) bitCount = 32;
    while (stream->bitBufferCount < bitCount)
    {
        if (!stream->contents.size && !stream_next_chunk(stream)) break;
        // New bytes land above the bits already held: with 5 bits left, the next byte is shifted
        // by 5 and the count becomes 13.
        stream->bitBuffer |= (u64)stream->contents.data[0] << stream->bitBufferCount;
        stream->contents.data++;
        stream->contents.size--;
        stream->bitBufferCount += 8;
    }
    // The one must be 64 bits wide, since a bitCount of 32 would shift a 32-bit one out of range.
    return (u32)(stream->bitBuffer & ((OA_IMM_U64(1) << bitCount) - 1));
}

// Never refills the bit buffer: peek at least bitCount bits first, or bits still waiting in
// `contents` count as missing and the held ones are dropped.
void consume_bits(OA_Stream* stream, u32 bitCount)
{
    if (stream->bitBufferCount < bitCount)
    {
        stream->underflow = 1;
        stream->bitBuffer = 0;
        stream->bitBufferCount = 0;
        return;
    }
    // A shift by 64 is undefined; only a full 64-bit drop could ask for it.
    stream->bitBuffer = bitCount < 64 ? stream->bitBuffer >> bitCount : 0;
    stream->bitBufferCount -= bitCount;
}

u32 get_bits(OA_Stream* stream, u32 bitCount)
{
    u32 result = peek_bits(stream, bitCount);
    consume_bits(stream, bitCount > 32 ? 32 : bitCount);
    return result;
}

// [SECTION] Bytes
OA_Buffer consume_bytes(OA_Stream* stream, u64 count)
{
    OA_Buffer result = {};
    if (!stream->contents.size && !stream_next_chunk(stream))
    {
        stream->underflow = 1;
        return result;
    }
    // A chunk's end cuts the result short: asking for 10 bytes with 4 left yields 4, and the
    // caller asks again for the other 6.
    u64 taken = OA_MIN(count, stream->contents.size);
    result.size = taken;
    result.data = stream->contents.data;
    stream->contents.data += taken;
    stream->contents.size -= taken;
    return result;
}
