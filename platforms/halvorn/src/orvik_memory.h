// orvik_memory.h: memory blocks as the platform hands them out, bump arenas
// over chains of blocks, and temporary-memory scopes.
//
// Contract: an arena belongs to one thread at a time and takes no lock.
// Memory goes back only in whole blocks (scope end, free_arena, reset_arena).
// Allocations are cleared and 4-byte aligned unless the info says otherwise.
// When the platform refuses a block the allocation returns null; callers
// treat null as a lack of memory.
#pragma once

#include "orvik_types.h"

// [SECTION] Blocks
struct PlatformMemoryListNode
{
    PlatformMemoryListNode* next;
    PlatformMemoryListNode* prev;
};

// The 64-byte header in front of every block mapped from the system.
struct PlatformMemoryBlock
{
    u64 size;                  // usable bytes behind the header
    u8* base;                  // first usable byte (header + 64)
    u64 used;                  // bytes the owning arena handed out
    PlatformMemoryBlock* prev; // the owning arena's previous block
    PlatformMemoryListNode listNode;
    u8 pad_[16];
};
static_assert(sizeof(PlatformMemoryBlock) == 64, "block header is 64 bytes");

typedef PlatformMemoryBlock* PlatformMemoryAllocate(u64 size, u32 flags);
typedef void PlatformMemoryDeallocate(PlatformMemoryBlock* block);

// Where this unit's arenas get their blocks: the platform layer points it at
// its own mapping, the other units at the services table's entries.
struct OA_BlockAllocator
{
    PlatformMemoryAllocate* allocate;
    PlatformMemoryDeallocate* deallocate;
};
extern OA_BlockAllocator gBlockAllocator;

// [SECTION] Arenas
struct OA_MemoryArena
{
    PlatformMemoryBlock* currentBlock;
    u32 tempCount;
};

enum OA_MemoryAllocFlag : u32
{
    OA_MemoryAllocFlag_NoClear = 0x1,
};

struct OA_MemoryAllocInfo
{
    u32 flags;
    u32 alignment; // power of two, 1 to 64
};

struct OA_TemporaryMemory
{
    OA_MemoryArena* arena;
    PlatformMemoryBlock* block;
    u64 used;
};

#define OA_ARENA_MIN_BLOCK_SIZE OA_MEGABYTES(1)

inline OA_MemoryAllocInfo default_alloc_info() { return OA_MemoryAllocInfo{0, 4}; }
inline OA_MemoryAllocInfo no_clear_alloc_info() { return OA_MemoryAllocInfo{OA_MemoryAllocFlag_NoClear, 4}; }
inline OA_MemoryAllocInfo align_alloc_info(u32 alignment, u32 flags = 0) { return OA_MemoryAllocInfo{flags, alignment}; }

void* allocate_size_(OA_MemoryArena* arena, u64 size, OA_MemoryAllocInfo info = default_alloc_info());
void* allocate_copy_(OA_MemoryArena* arena, u64 size, const void* source,
                     OA_MemoryAllocInfo info = no_clear_alloc_info());

#define allocate_struct_(arena, type, ...) ((type*)allocate_size_((arena), sizeof(type), ##__VA_ARGS__))
#define allocate_array_(arena, type, count, ...) \
    ((type*)allocate_size_((arena), (u64)sizeof(type) * (u64)(count), ##__VA_ARGS__))

OA_TemporaryMemory begin_temporary_memory(OA_MemoryArena* arena);
void end_temporary_memory(OA_TemporaryMemory temp);

void free_arena(OA_MemoryArena* arena);
void reset_arena(OA_MemoryArena* arena);

// Places a cleared record whose first field is its own OA_MemoryArena at the
// start of a fresh block of that arena (1 MiB, or the record's size when it
// is larger). Null when no block is had.
void* bootstrap_allocate_size_(u64 recordSize);
#define bootstrap_allocate(type) ((type*)bootstrap_allocate_size_(sizeof(type)))

// [SECTION] Byte copies (overlap allowed either way)
void copy_memory(void* dest, const void* source, u64 size);
void clear_memory(void* dest, u64 size);

// [SECTION] Sub-allocator
// A buddy allocator over one 2 MiB region taken from an arena, for the few
// strings that change again and again. Blocks are powers of two from 16
// bytes to the whole region; the caller's bytes start 8 bytes into a block,
// behind its header word. Released blocks go on their level's free list at
// once; buddies are merged only when an allocation finds no block, and then
// for every level in one pass. One thread, no lock. Memory is not cleared.
// A request of 0 bytes or beyond the region gives null; releasing anything
// that is not a block handed out here is logged as an assertion and ignored.
#define SUB_ALLOCATOR_REGION_SIZE OA_MEGABYTES(2)
#define SUB_ALLOCATOR_LEVEL_COUNT 18u
#define SUB_ALLOCATOR_MAX_LEVELS 32u
#define SUB_ALLOCATOR_HEADER_SIZE 8u

// The first eight bytes of a block: its size with bit 0 set while it is
// handed out; the next free block of its level (or null) while it is free.
struct SubAllocatorEntry
{
    u64 size;
};

// Level L holds blocks of size >> L bytes; the last level's blocks are 16.
struct OA_SubAllocator
{
    u8* base;
    u8* end;
    u32 size; // 0 while no region is held: every request is refused
    u32 levelCount;
    u8* freeLists[SUB_ALLOCATOR_MAX_LEVELS];
    // One bit per 16 bytes of the region, set where a handed-out block
    // starts: only such a start is accepted back.
    u64* usedStarts;
};

// Takes the region and its map of used block starts from the arena
// (cleared); without them the sub-allocator stays empty.
void init_sub_allocator(OA_SubAllocator* allocator, OA_MemoryArena* arena);
// The info is accepted for symmetry with the arena and not used. The result
// lies 8 bytes into its block (a multiple of 8 from the region's start).
void* allocate_size_(OA_SubAllocator* allocator, u64 size, OA_MemoryAllocInfo info = default_alloc_info());
// Null does nothing.
void deallocate(OA_SubAllocator* allocator, void* memory);
// Sets *dest (a string of this sub-allocator, or empty) to a NUL-terminated
// copy of source, keeping dest's block while the text fits. Without memory
// dest becomes the empty string with null data. Returns the new *dest.
OA_String reallocate_string_(OA_SubAllocator* allocator, OA_String* dest, OA_String source);
