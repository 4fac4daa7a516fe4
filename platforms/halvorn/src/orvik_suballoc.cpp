// orvik_suballoc.cpp: the buddy sub-allocator and the strings kept in it.
//
// [SECTION] Blocks and free lists
// [SECTION] Merging
// [SECTION] Allocation and release
// [SECTION] Strings
#include "orvik_log.h"
#include "orvik_memory.h"
#include "orvik_strings.h"

// [SECTION] Blocks and free lists
static inline SubAllocatorEntry* sub_entry(u8* block) { return (SubAllocatorEntry*)block; }

static inline u8* sub_next(u8* block) { return (u8*)(umm)sub_entry(block)->size; }

static inline void sub_set_next(u8* block, u8* next) { sub_entry(block)->size = (u64)(umm)next; }

static inline u64 sub_start_bit(const OA_SubAllocator* allocator, const u8* block)
{
    return (u64)(block - allocator->base) / 16;
}

static inline bool sub_is_used_start(const OA_SubAllocator* allocator, const u8* block)
{
    u64 bit = sub_start_bit(allocator, block);
    return (allocator->usedStarts[bit / 64] >> (bit % 64)) & 1;
}

static inline void sub_mark_start(OA_SubAllocator* allocator, const u8* block, bool used)
{
    u64 bit = sub_start_bit(allocator, block);
    if (used) allocator->usedStarts[bit / 64] |= 1ull << (bit % 64);
    else allocator->usedStarts[bit / 64] &= ~(1ull << (bit % 64));
}

static inline u32 sub_log2(u64 powerOfTwo) { return 63u - (u32)__builtin_clzll(powerOfTwo); }

static inline u32 sub_level_of(const OA_SubAllocator* allocator, u64 blockSize)
{
    return allocator->levelCount + 3 - sub_log2(blockSize);
}

static inline void sub_push(OA_SubAllocator* allocator, u32 level, u8* block)
{
    sub_set_next(block, allocator->freeLists[level]);
    allocator->freeLists[level] = block;
}

static inline u8* sub_pop(OA_SubAllocator* allocator, u32 level)
{
    u8* block = allocator->freeLists[level];
    if (block) allocator->freeLists[level] = sub_next(block);
    return block;
}

// A block of the target level from its own list, else split from the
// smallest larger free block: the upper half at every level in between goes
// on that level's list.
static u8* sub_take_block(OA_SubAllocator* allocator, u32 target)
{
    if (allocator->freeLists[target]) return sub_pop(allocator, target);
    for (u32 level = target; level-- > 0;)
    {
        if (!allocator->freeLists[level]) continue;
        u8* block = sub_pop(allocator, level);
        for (u32 split = level + 1; split <= target; split++)
        {
            sub_push(allocator, split, block + ((u64)allocator->size >> split));
        }
        return block;
    }
    return nullptr;
}

// The block size of the handed-out block whose caller's bytes start at
// memory, 0 when memory is not such a block of this region.
static u64 sub_used_block_size(const OA_SubAllocator* allocator, const void* memory)
{
    if (!allocator->size || !memory) return 0;
    umm address = (umm)memory;
    umm base = (umm)allocator->base;
    if (address < base + SUB_ALLOCATOR_HEADER_SIZE || address >= (umm)allocator->end) return 0;
    umm offset = address - SUB_ALLOCATOR_HEADER_SIZE - base;
    if (offset & 15) return 0;
    // The bytes before an interior pointer may look like a header; only a
    // start this allocator handed out counts.
    if (!sub_is_used_start(allocator, allocator->base + offset)) return 0;
    u64 header = ((const SubAllocatorEntry*)(allocator->base + offset))->size;
    if (!(header & 1)) return 0;
    u64 blockSize = header & ~1ull;
    if (blockSize < 16 || blockSize > allocator->size || (blockSize & (blockSize - 1))) return 0;
    if (offset & (blockSize - 1)) return 0;
    return blockSize;
}

// [SECTION] Merging
// One pass from the smallest blocks up: a free node whose buddy is further
// down the same list leaves it with the buddy, and the pair goes on the next
// larger level's list before that level is walked, so merges cascade.
static void sub_merge_free_blocks(OA_SubAllocator* allocator)
{
    for (u32 level = allocator->levelCount - 1; level >= 1; level--)
    {
        u64 blockSize = (u64)allocator->size >> level;
        u8* prev = nullptr;
        u8* node = allocator->freeLists[level];
        while (node)
        {
            u8* buddy = allocator->base + ((u64)(node - allocator->base) ^ blockSize);
            u8* before = nullptr;
            if (!(sub_entry(buddy)->size & 1) && sub_next(node))
            {
                for (u8* search = node; sub_next(search); search = sub_next(search))
                {
                    if (sub_next(search) == buddy)
                    {
                        before = search;
                        break;
                    }
                }
            }
            if (!before)
            {
                prev = node;
                node = sub_next(node);
                continue;
            }
            sub_set_next(before, sub_next(buddy));
            u8* successor = sub_next(node);
            if (prev) sub_set_next(prev, successor);
            else allocator->freeLists[level] = successor;
            sub_entry(node)->size = 0;
            sub_push(allocator, level - 1, node < buddy ? node : buddy);
            node = successor;
        }
    }
}

// [SECTION] Allocation and release
void init_sub_allocator(OA_SubAllocator* allocator, OA_MemoryArena* arena)
{
    *allocator = {};
    // 16-byte alignment keeps every header word and every result 8-aligned.
    u8* region = (u8*)allocate_size_(arena, SUB_ALLOCATOR_REGION_SIZE, align_alloc_info(16));
    if (!region) return;
    u64* usedStarts = (u64*)allocate_size_(arena, SUB_ALLOCATOR_REGION_SIZE / 16 / 8, align_alloc_info(8));
    if (!usedStarts) return;
    allocator->usedStarts = usedStarts;
    allocator->size = (u32)SUB_ALLOCATOR_REGION_SIZE;
    allocator->levelCount = SUB_ALLOCATOR_LEVEL_COUNT;
    allocator->base = region;
    allocator->end = region + allocator->size;
    sub_push(allocator, 0, region);
}

void* allocate_size_(OA_SubAllocator* allocator, u64 size, OA_MemoryAllocInfo)
{
    // All in 64 bits: a request beyond the region never wraps to a small block.
    if (size == 0 || !allocator->size) return nullptr;
    if (size > (u64)allocator->size - SUB_ALLOCATOR_HEADER_SIZE) return nullptr;
    u64 needed = size + SUB_ALLOCATOR_HEADER_SIZE;
    u64 blockSize = needed <= 16 ? 16 : 1ull << (64 - __builtin_clzll(needed - 1));
    u32 target = sub_level_of(allocator, blockSize);

    u8* block = sub_take_block(allocator, target);
    if (!block)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Suballocator needs to coalesce memory to free up space.");
        sub_merge_free_blocks(allocator);
        block = sub_take_block(allocator, target);
        if (!block) return nullptr;
    }
    sub_entry(block)->size = blockSize | 1;
    sub_mark_start(allocator, block, true);
    return block + SUB_ALLOCATOR_HEADER_SIZE;
}

void deallocate(OA_SubAllocator* allocator, void* memory)
{
    if (!memory) return;
    // A foreign pointer, an interior one or a second release would corrupt
    // the free lists: refused.
    bool isUsedBlock = sub_used_block_size(allocator, memory) != 0;
    OA_ASSERT(isUsedBlock, ==, true);
    if (!isUsedBlock) return;
    SubAllocatorEntry* entry = (SubAllocatorEntry*)((u8*)memory - SUB_ALLOCATOR_HEADER_SIZE);
    entry->size &= ~1ull;
    sub_mark_start(allocator, (u8*)entry, false);
    u32 blockSize = OA_SAFE_TRUNCATE_U32(entry->size);
    sub_push(allocator, sub_level_of(allocator, blockSize), (u8*)entry);
}

// [SECTION] Strings
OA_String reallocate_string_(OA_SubAllocator* allocator, OA_String* dest, OA_String source)
{
    if (dest->size >= source.size)
    {
        if (!dest->data)
        {
            *dest = {};
            return *dest;
        }
        // The block held dest's text and its NUL, so all of source fits.
        OA_String target = {dest->size + 1, dest->data};
        copy_string_(source, &target);
        dest->size = source.size;
        return *dest;
    }

    u64 needed = (u64)source.size + 1;
    u64 blockSize = sub_used_block_size(allocator, dest->data);
    if (!blockSize || blockSize - SUB_ALLOCATOR_HEADER_SIZE < needed)
    {
        u8* fresh = (u8*)allocate_size_(allocator, needed, no_clear_alloc_info());
        if (fresh)
        {
            OA_String target = {(u32)needed, fresh};
            copy_string_(source, &target);
        }
        if (dest->data) deallocate(allocator, dest->data);
        if (!fresh)
        {
            *dest = {};
            return *dest;
        }
        dest->data = fresh;
    }
    else
    {
        OA_String target = {(u32)needed, dest->data};
        copy_string_(source, &target);
    }
    dest->size = source.size;
    return *dest;
}
