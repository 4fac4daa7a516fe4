// orvik_memory.cpp: arenas and temporary memory over platform blocks.
#include "orvik_memory.h"

#include <string.h>

// Bump allocation over a chain of blocks, newest first, linked through `prev`. Each request
// advances `used` in the current block, and one that doesn't fit puts a fresh block in front.
// Scopes, reset and free unwind that chain from the newest end, handing blocks back through the
// allocator pair below. That pair must be set before the first allocation, since until then every
// request for a block yields null.
OA_BlockAllocator gBlockAllocator = {nullptr, nullptr};

static PlatformMemoryBlock* arena_take_block(u64 size, u32 flags)
{
    if (!gBlockAllocator.allocate) return nullptr;
    return gBlockAllocator.allocate(size, flags);
}

static void arena_give_block(PlatformMemoryBlock* block)
{
    if (gBlockAllocator.deallocate) gBlockAllocator.deallocate(block);
}

void copy_memory(void* dest, const void* source, u64 size)
{
    if (dest != source && size) memmove(dest, source, size);
}

void clear_memory(void* dest, u64 size)
{
    if (size) memset(dest, 0, size);
}

void* allocate_size_(OA_MemoryArena* arena, u64 size, OA_MemoryAllocInfo info)
{
    // Zero would turn the mask below into all ones; 1 makes it 0, so no gap arises.
    u64 alignment = info.alignment ? info.alignment : 1;
    PlatformMemoryBlock* block = arena->currentBlock;
    u64 gap = 0;
    bool fits = false;
    if (block)
    {
        // With alignment 4 and the next free address ending in 0x0A, misalignment is 2, gap is 2
        // and the result ends in 0x0C.
        u64 misalignment = ((umm)(block->base + block->used)) & (alignment - 1);
        gap = misalignment ? alignment - misalignment : 0;
        // Written so that a huge size cannot wrap the sum.
        fits = block->used + gap <= block->size && size <= block->size - block->used - gap;
    }
    // A fresh block comes zero-filled from the platform: clearing it again
    // would only make every page of it resident.
    bool zero = false;
    if (!fits)
    {
        u64 blockSize = size > OA_ARENA_MIN_BLOCK_SIZE ? size : OA_ARENA_MIN_BLOCK_SIZE;
        PlatformMemoryBlock* fresh = arena_take_block(blockSize, info.flags);
        // Returning before the chain is touched leaves the arena usable for smaller requests.
        if (!fresh) return nullptr;
        // The older block's unused tail is not revisited while this one stays in front.
        fresh->prev = arena->currentBlock;
        arena->currentBlock = fresh;
        block = fresh;
        gap = 0;
        zero = true;
    }
    u8* result = block->base + block->used + gap;
    block->used += gap + size;
    // Space rewound by a scope end or reset still holds old bytes, hence the clearing here.
    if (!zero && !(info.flags & OA_MemoryAllocFlag_NoClear)) clear_memory(result, size);
    return result;
}

void* allocate_copy_(OA_MemoryArena* arena, u64 size, const void* source, OA_MemoryAllocInfo info)
{
    void* result = allocate_size_(arena, size, info);
    if (result && source) copy_memory(result, source, size);
    return result;
}

OA_TemporaryMemory begin_temporary_memory(OA_MemoryArena* arena)
{
    OA_TemporaryMemory temp = {};
    arena->tempCount++;
    temp.arena = arena;
    temp.block = arena->currentBlock;
    temp.used = temp.block ? temp.block->used : 0;
    return temp;
}

// Scopes must end innermost first: if the remembered block has already left the chain, the loop
// finds no match and releases every block.
void end_temporary_memory(OA_TemporaryMemory temp)
{
    OA_MemoryArena* arena = temp.arena;
    while (arena->currentBlock && arena->currentBlock != temp.block)
    {
        PlatformMemoryBlock* block = arena->currentBlock;
        // Unlink first, because `prev` lives in the header that goes away with the block.
        arena->currentBlock = block->prev;
        arena_give_block(block);
    }
    if (temp.block) temp.block->used = temp.used;
    if (arena->tempCount) arena->tempCount--;
}

void free_arena(OA_MemoryArena* arena)
{
    while (arena->currentBlock)
    {
        PlatformMemoryBlock* block = arena->currentBlock;
        arena->currentBlock = block->prev;
        arena_give_block(block);
    }
    arena->tempCount = 0;
}

void reset_arena(OA_MemoryArena* arena)
{
    while (arena->currentBlock && arena->currentBlock->prev)
    {
        PlatformMemoryBlock* block = arena->currentBlock;
        arena->currentBlock = block->prev;
        arena_give_block(block);
    }
    // The oldest block stays for reuse, whatever its size.
    if (arena->currentBlock) arena->currentBlock->used = 0;
    arena->tempCount = 0;
}

void* bootstrap_allocate_size_(u64 recordSize)
{
    // A record larger than the smallest block gets a block of its own size.
    u64 blockSize = recordSize > OA_ARENA_MIN_BLOCK_SIZE ? recordSize : OA_ARENA_MIN_BLOCK_SIZE;
    PlatformMemoryBlock* block = arena_take_block(blockSize, 0);
    if (!block) return nullptr;
    if (recordSize < sizeof(OA_MemoryArena) || recordSize > block->size)
    {
        arena_give_block(block);
        return nullptr;
    }
    block->prev = nullptr;
    // Later allocations from this arena start behind the record.
    block->used = recordSize;
    void* record = block->base; // zero-filled, as every fresh block
    OA_MemoryArena* arena = (OA_MemoryArena*)record;
    arena->currentBlock = block;
    arena->tempCount = 0;
    return record;
}
