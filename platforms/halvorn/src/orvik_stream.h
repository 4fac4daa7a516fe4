// orvik_stream.h: chunked text and byte queues.
//
// Contract: a string builder collects formatted text in chunks taken from its
// arena and never moves text once written; the whole text is measured with
// get_total_size and copied out once with finalize_string_to_buffer, after
// which the owner empties it (ends the temporary-memory scope that holds its
// chunks and zeroes currentBuf, firstChunk and lastChunk). A builder takes no
// lock: its owner serialises every use. A chunk that cannot be had drops the
// text silently.
//
// This header includes only the memory and type headers, so that the logger's
// header can include it.
//
// [SECTION] Chunks
// [SECTION] String builder
// [SECTION] Byte and bit streams
// [SECTION] DEFLATE
// [SECTION] CRC-32
// [SECTION] zlib and gzip
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

// [SECTION] Chunks
// One link of a chunk list. In a builder, `contents.size` is the chunk's
// capacity while it is the newest chunk and its byte count once closed.
struct StreamChunk
{
    OA_Buffer contents;
    StreamChunk* next;
};

// [SECTION] String builder
// Ready for use with `arena` set and every other field zero. While not empty,
// `currentBuf` is the free tail of the last chunk (where the next text goes).
struct OA_StringBuilder
{
    OA_MemoryArena* arena;
    OA_Buffer currentBuf;
    StreamChunk* firstChunk;
    StreamChunk* lastChunk;
};

#define OA_STRING_BUILDER_CHUNK_SIZE 1000u

// Appends formatted text (the base library's printf dialect); returns the
// number of bytes appended, 0 for a null builder or when no chunk is had.
u64 buildf(OA_StringBuilder* dest, const char* format, ...);
// The number of bytes the builder holds; 0 for a null or empty builder.
u64 get_total_size(OA_StringBuilder* stream);
// Closes the last chunk and copies every chunk back to back into
// destination.data, which holds get_total_size bytes. No NUL is added.
// Closing is idempotent: a second call, or get_total_size afterwards, sees
// the same byte count.
void finalize_string_to_buffer(OA_StringBuilder* stream, OA_Buffer destination);

// [SECTION] Byte and bit streams
// Contract: a stream reads queued buffers in place and never copies or owns
// them; the buffers must outlive the reading. Bits come least significant
// first. A peek past the end reads zeros and is harmless; consuming bits or
// bytes that do not exist sets `underflow`, which stays set. Set up as a
// zero-filled record, then either point `contents` at one buffer or queue
// buffers with append_chunk (which needs `arena`). One thread at a time.
struct OA_Stream
{
    OA_MemoryArena* arena; // chunk records and streamf messages
    struct OA_Stream* errors; // readers' messages; null drops them
    OA_Buffer contents;   // unread bytes of the current chunk
    u32 bitBufferCount;
    u64 bitBuffer; // wide enough for any 32-bit request plus a partly used byte
    u32 underflow;
    StreamChunk* firstChunk;
    StreamChunk* lastChunk;
};

// Queues (size, data) behind the last chunk without copying it. Null when
// the stream has no arena or the arena has no room.
StreamChunk* append_chunk(OA_Stream* stream, u64 size, void* data);
// Appends one formatted message (without its NUL) as a chunk; an empty text
// leaves nothing behind. A null stream does nothing.
void streamf(OA_Stream* stream, const char* format, ...);
// bitCount is at most 32.
u32 peek_bits(OA_Stream* stream, u32 bitCount);
void consume_bits(OA_Stream* stream, u32 bitCount);
u32 get_bits(OA_Stream* stream, u32 bitCount);
// Byte-aligned reading, only while the bit buffer is empty. The result never
// spans two chunks; empty when no byte is left (which sets `underflow`).
OA_Buffer consume_bytes(OA_Stream* stream, u64 count);
// Makes queued chunks current until one has bytes; false when none has.
bool stream_next_chunk(OA_Stream* stream);

// [SECTION] DEFLATE
// Contract: deflate_decompress inflates raw DEFLATE from the stream's
// position into dest (dest->size is the capacity on entry, the bytes written
// on return, 0 on failure). It never reads outside the stream's buffers or
// writes outside dest; the bytes of dest past the returned size may be
// overwritten. A full buffer ends decoding with success. Scratch
// tables live in a temporary-memory scope on `arena` that the call ends.
// Messages go to stream->errors. Separate calls may run on separate threads.
struct DeflateHuffmanEntry
{
    u16 symbol;
    u16 bitsUsed; // 0: no code reaches this slot
};

struct DeflateHuffman
{
    u32 maxBits;
    u32 count;
    DeflateHuffmanEntry* entries;
};

#define DEFLATE_MAX_CODE_BITS 15u
#define DEFLATE_MAX_LOOKUP_BITS 16u

// The fixed codes: literal/length table, then distance table; built once.
extern DeflateHuffman gDeflateHuffman[2];

u32 deflate_decompress(OA_MemoryArena* arena, OA_Stream* stream, OA_Buffer* dest);
// Empty table (all zero) for more than 16 lookup bits or when the lengths
// are unusable; otherwise 1 << maxBits entries allocated in `arena`.
DeflateHuffman build_huffman_table(OA_MemoryArena* arena, u32 maxBits, u32 lengthCount, u32* lengths);
// Fills zeroed entries from code lengths (none above maxBits); 0 when a
// length exceeds 15 or a symbol index exceeds 16 bits.
u32 calculate_huffman_table(u32 maxBits, DeflateHuffmanEntry* entries, u32 lengthCount, u32* lengths);

// [SECTION] CRC-32
// Contract: the table inside a spec is filled on its first use, safely when
// threads race for it; afterwards a spec is only read. A filled table is not
// refilled when the spec's parameters change.
struct Crc32Spec
{
    u32 flags; // Crc32Flag_*
    u32 init;
    u32 polynomial;
    u32 xorOut;
    u32 table[256];
};

enum Crc32Flag : u32
{
    Crc32Flag_ReflectIn = 0x1,
    Crc32Flag_ReflectOut = 0x2,
};

// CRC-32/ISO-HDLC: PNG chunks, gzip members, firmware packages.
extern Crc32Spec gCrc32IeeeSpec;

u32 crc32(u64 size, const void* data, Crc32Spec* spec);
u32 crc32_lsb_(u64 size, const u8* data, u32 crc, const u32* table);
u32 crc32_msb_(u64 size, const u8* data, u32 crc, const u32* table);

// Lets the reflected update of the CRC-32/ISO-HDLC table use the processor's
// carry-less multiplication (the platform's CpuExtension_CarrylessMultiply);
// off until a unit turns it on. The results are the same either way.
void crc32_use_carryless(b32 available);

// [SECTION] zlib and gzip
// 1 when the first two bytes of the stream's data are a zlib header with
// DEFLATE and no preset dictionary (consumes them either way).
u32 zlib_header_is_valid(OA_Stream* stream);
// The inflated member in `arena`, or empty (and the arena as it was) when
// the member is malformed, cut short or its CRC-32 does not match.
OA_Buffer gzip_decompress(OA_MemoryArena* arena, OA_Buffer member);
