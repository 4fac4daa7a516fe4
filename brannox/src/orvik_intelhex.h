// orvik_intelhex.h: Intel HEX text to address-ordered blocks of bytes.
//
// Contract: hex_parse_file works in an arena of its own and copies the
// result (block array and every block's bytes, each exactly its size) into
// the caller's arena. Holes of up to 1024 bytes between records are filled
// with 0xFF so that a bootloader gets long runs; a larger hole starts a new
// block. Blocks come back sorted by address, never empty and never
// overlapping. More blocks than HEX_MAX_BLOCKS or more bytes than
// HEX_MAX_BYTES is an error. Any error (logged once in the given group)
// gives count 0. No state; one call per thread at a time per arena.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

struct HexBlock
{
    u32 address; // absolute start address
    u32 size;
    u8* data;
};

struct HexFile
{
    u32 count;
    HexBlock* blocks;
};

// A block's data room starts at this and doubles as bytes are read.
#define HEX_BLOCK_START_CAPACITY 256u
#define HEX_START_BLOCK_SLOTS 4u
// What an image of a loudspeaker can hold, with room to spare: its flash has
// 64 KiB, where a block needs a gap of over 1 KiB before it (at most 64
// blocks), and a configuration row. A text beyond either bound is refused
// before it can cost more than a few megabytes.
#define HEX_MAX_BLOCKS 256u
#define HEX_MAX_BYTES OA_MEGABYTES(4)
#define HEX_MAX_GAP_FILL 1024u
// A whole record: count, address (2), type, 255 data bytes, checksum.
#define HEX_RECORD_BUFFER_SIZE 260u

HexFile hex_parse_file(OA_MemoryArena* arena, OA_String text, u32 logGroup);

// 1 when the text ends with its end-of-file record: walking the records as
// the reader does, the first record of type 1 has no data bytes and only
// white space (spaces, tabs, line ends) follows it. A text cut anywhere, or
// one with anything after its end record, gives 0 (logged once). Said of
// the text only: its records are checked by hex_parse_file.
u32 hex_text_is_whole(OA_String text, u32 logGroup);

// The value of the two hex digits at the start of text (a character that is
// no hex digit counts as 0), also added to *checksum.
u8 hex_parse_byte(OA_String text, u32* checksum);

// Appends a block slot to the file under construction and returns it; a
// full slot array (count at *capacity) is doubled and the new slots cleared
// (no data room: it is taken as bytes come). Null without memory or once
// HEX_MAX_BLOCKS slots exist.
HexBlock* get_new_block(OA_MemoryArena* arena, HexFile* file, u32* capacity);
// Appends count bytes; when *capacity (the block's data room, 0 for none
// yet) is not larger than the new size it is doubled (from
// HEX_BLOCK_START_CAPACITY) until it is at least that and the bytes move to
// a buffer of that size. 0 when the arena cannot supply it.
u32 add_bytes_to_block(OA_MemoryArena* arena, HexBlock* block, u32* capacity, u32 count, u8* bytes);
