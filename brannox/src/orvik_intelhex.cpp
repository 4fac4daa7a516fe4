// orvik_intelhex.cpp: the Intel HEX reader.
//
// The text is read record by record into blocks that grow by doubling in
// the reader's own arena, from the bytes actually read; only the finished,
// sorted blocks are copied into the caller's arena, so a failed parse leaves
// nothing behind there. The bounds on blocks and bytes keep a hostile text
// within the package limit cheap to refuse.
#include "orvik_intelhex.h"

#include "orvik_log.h"
#include "orvik_strings.h"

// Reads Intel HEX text into sorted blocks of bytes and can check separately that the text is
// complete. hex_parse_file goes from colon to colon, decodes each record with hex_parse_byte and
// tracks the position as upperAddress plus the record's own address. hex_start_block decides where
// a run begins and add_bytes_to_block extends it, with small holes filled from this table.
// hex_sort_blocks then drops empty blocks, orders the rest and refuses overlaps before the result
// is copied out. hex_text_is_whole walks the same record layout but looks only for a proper end
// record.
static const u8 gHexGapFill[HEX_MAX_GAP_FILL] = {
#define HEX_FF8 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define HEX_FF64 HEX_FF8, HEX_FF8, HEX_FF8, HEX_FF8, HEX_FF8, HEX_FF8, HEX_FF8, HEX_FF8
#define HEX_FF512 HEX_FF64, HEX_FF64, HEX_FF64, HEX_FF64, HEX_FF64, HEX_FF64, HEX_FF64, HEX_FF64
    HEX_FF512, HEX_FF512
#undef HEX_FF512
#undef HEX_FF64
#undef HEX_FF8
};

// Digits beyond the end of text count as 0, so a short string is never read past its size. The
// text "3A" returns 0x3A and adds 58 to the sum.
u8 hex_parse_byte(OA_String text, u32* checksum)
{
    u32 high = text.size > 0 ? gNumFromHex[text.data[0]] : 0;
    u32 low = text.size > 1 ? gNumFromHex[text.data[1]] : 0;
    u8 value = (u8)(((high & 0xF) << 4) | (low & 0xF));
    *checksum += value;
    return value;
}

// Growth moves the slots, so a block pointer obtained earlier then refers to the old array.
// hex_parse_file keeps only the newest block for that reason.
HexBlock* get_new_block(OA_MemoryArena* arena, HexFile* file, u32* capacity)
{
    if (file->count >= HEX_MAX_BLOCKS) return nullptr;
    if (file->count >= *capacity)
    {
        // Capacities run 4, 8, 16 and so on. The outgrown array stays in the arena until that is
        // freed.
        u32 grown = *capacity ? *capacity * 2 : HEX_START_BLOCK_SLOTS;
        HexBlock* slots = allocate_array_(arena, HexBlock, grown, align_alloc_info(alignof(HexBlock)));
        if (!slots) return nullptr;
        copy_memory(slots, file->blocks, (u64)file->count * sizeof(HexBlock));
        file->blocks = slots;
        *capacity = grown;
    }
    HexBlock* block = &file->blocks[file->count++];
    block->address = 0;
    block->size = 0;
    block->data = nullptr;
    return block;
}

u32 add_bytes_to_block(OA_MemoryArena* arena, HexBlock* block, u32* capacity, u32 count, u8* bytes)
{
    // Widened before adding, so that a size beyond 32 bits is refused instead of wrapping round.
    u64 needed = (u64)block->size + count;
    if (needed > U32_MAX) return 0;
    // A block at 250 bytes of 256 that gets 16 more needs 266, so it moves to a buffer of 512. A
    // capacity of 0 takes this branch even for a count of 0, so the block has a buffer after any
    // successful call.
    if (*capacity <= needed)
    {
        u64 grown = *capacity ? *capacity : HEX_BLOCK_START_CAPACITY;
        while (grown < needed) grown *= 2;
        // The clamped value still suffices, because needed was checked against the same limit.
        if (grown > U32_MAX) grown = U32_MAX;
        u8* data = (u8*)allocate_size_(arena, grown, no_clear_alloc_info());
        if (!data) return 0;
        if (block->size) copy_memory(data, block->data, block->size);
        block->data = data;
        *capacity = (u32)grown;
    }
    if (count) copy_memory(block->data + block->size, bytes, count);
    block->size = (u32)needed;
    return 1;
}

// Heap sort by address: no extra memory and O(n log n) whatever the order.
static void hex_sift_down(HexBlock* blocks, u32 root, u32 count)
{
    // The root is held aside while larger children move up into the gap, and is written once at
    // its final place. Both subtrees must already be heaps with their largest address on top.
    HexBlock moving = blocks[root];
    for (u32 child; (child = 2 * root + 1) < count; root = child)
    {
        // The larger child has to move up, or it would end below a smaller one.
        if (child + 1 < count && blocks[child + 1].address > blocks[child].address) ++child;
        if (blocks[child].address <= moving.address) break;
        blocks[root] = blocks[child];
    }
    blocks[root] = moving;
}

// The non-empty blocks sorted by address, or 0 when two of them overlap.
static u32 hex_sort_blocks(HexFile* file, u32 logGroup)
{
    u32 kept = 0;
    for (u32 i = 0; i < file->count; ++i)
    {
        // Compacts in place: kept never exceeds i, so no unread block is overwritten.
        if (file->blocks[i].size) file->blocks[kept++] = file->blocks[i];
    }
    file->count = kept;
    HexBlock* blocks = file->blocks;
    // Starts at the last block that has a child and works back to the root; the unsigned index is
    // tested before it is lowered.
    for (u32 i = kept / 2; i-- > 0;) hex_sift_down(blocks, i, kept);
    for (u32 end = kept; end > 1; --end)
    {
        // The largest address left moves behind the shrinking heap, which gives ascending order.
        HexBlock top = blocks[0];
        blocks[0] = blocks[end - 1];
        blocks[end - 1] = top;
        hex_sift_down(blocks, 0, end - 1);
    }
    for (u32 i = 1; i < kept; ++i)
    {
        HexBlock* a = &blocks[i - 1];
        HexBlock* b = &blocks[i];
        // Comparing neighbours is enough: a block that reaches any later one also reaches the
        // next. A block at 0x100 of 0x20 bytes clashes with one at 0x110, but not with one at
        // 0x120. The end is computed in 64 bits, as it can pass the top of the address range.
        if ((u64)a->address + a->size > b->address)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "Blocks at 0x%08X and 0x%08X overlap", a->address, b->address);
            return 0;
        }
    }
    return 1;
}

// The block the next bytes go to, starting at address: the current one when
// it is still empty (an address record alone holds nothing), else a new
// slot. Null when the slots ran out (logged) or memory did.
static HexBlock* hex_start_block(OA_MemoryArena* own, HexFile* building, u32* slotCapacity, HexBlock* current,
                                 u32* currentCapacity, u32 address, u32 logGroup, u32* outOfMemory)
{
    // Reusing the empty block means that address records in a row take up only one slot; its data
    // room stays valid, so currentCapacity is kept.
    HexBlock* block = current && !current->size ? current : nullptr;
    if (!block)
    {
        // Checked here first, so that a null from get_new_block can only mean that memory ran out.
        if (building->count >= HEX_MAX_BLOCKS)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "More than %u blocks: no image has so many", HEX_MAX_BLOCKS);
            return nullptr;
        }
        block = get_new_block(own, building, slotCapacity);
        if (!block)
        {
            *outOfMemory = 1;
            return nullptr;
        }
        *currentCapacity = 0;
    }
    block->address = address;
    return block;
}

HexFile hex_parse_file(OA_MemoryArena* arena, OA_String text, u32 logGroup)
{
    // Stays empty until the final copy succeeds. Failures leave the loop by break and not by
    // return, so that the working arena is freed at the single exit.
    HexFile result = {};
    OA_MemoryArena own = {};
    HexFile building = {};
    u32 slotCapacity = 0;
    HexBlock* current = nullptr;
    u32 currentCapacity = 0;
    u32 upperAddress = 0;
    u32 lastAddress = 0;
    u32 ok = 1;
    u32 outOfMemory = 0;
    u8 record[HEX_RECORD_BUFFER_SIZE];

    u64 total = 0;
    u32 at = 0;
    // Ends when no further colon is found. An end record (type 1) matches no branch below, so
    // reading goes on behind it.
    while (ok && !outOfMemory)
    {
        while (at < text.size && text.data[at] != ':') ++at;
        if (at >= text.size) break;
        u32 remaining = text.size - at;
        // The shortest record, a colon and ten digits, has 11 characters; this also keeps the
        // subtractions below from wrapping.
        if (remaining < 11)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "Hex record too short!");
            ok = 0;
            break;
        }
        u32 sum = 0;
        OA_String cursor = {remaining - 1, text.data + at + 1};
        u32 n = hex_parse_byte(cursor, &sum);
        // Behind the colon and the count come 4 address digits, 2 for the type, 2 for the checksum
        // and 2 for each data byte.
        if (remaining - 3 < 2 * n + 8)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "Not enough data for the record (%u vs %u)", remaining - 3, 2 * n + 8);
            ok = 0;
            break;
        }
        record[0] = (u8)n;
        // Reads address, type, data and checksum. With the largest count, 255, the last index is
        // 259, which just fits the buffer.
        for (u32 i = 1; i < n + 5; ++i)
        {
            OA_String pair = {2, text.data + at + 1 + 2 * i};
            record[i] = hex_parse_byte(pair, &sum);
        }
        at += 1 + 2 * (n + 5);
        // The checksum makes all bytes of a record add up to 0 modulo 256: in :02001000A1B29B they
        // sum to 0x200.
        if (sum & 0xFF)
        {
            u8 stored = record[n + 4];
            OA_LOG(logGroup, OA_LogLevel_Error, "Checksum incorrect. 0x%02X expected, got 0x%02X", (u32)stored,
                   (sum - stored) & 0xFF);
            ok = 0;
            break;
        }
        u32 address = ((u32)record[1] << 8) | record[2];
        u32 type = record[3];
        u8* data = record + 4;
        if (type > 5)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "Unknown record type %u", type);
            ok = 0;
            break;
        }
        if (type == 2 || type == 4)
        {
            if (n != 2)
            {
                if (type == 2)
                    OA_LOG(logGroup, OA_LogLevel_Error, "An extended segment should always have only 2 bytes, got %u",
                           n);
                else
                    OA_LOG(logGroup, OA_LogLevel_Error, "An extended linear should always have only 2 bytes, got %u",
                           n);
                ok = 0;
                break;
            }
            u32 value = ((u32)data[0] << 8) | data[1];
            // A segment counts in units of 16 bytes, a linear address in units of 64 KiB: 0x1000
            // in type 2 and 0x0001 in type 4 both give 0x10000.
            upperAddress = type == 2 ? value << 4 : value << 16;
            current = hex_start_block(&own, &building, &slotCapacity, current, &currentCapacity, upperAddress,
                                      logGroup, &outOfMemory);
            if (!current)
            {
                ok = 0;
                break;
            }
            // Record addresses start over under the new upper address; without this, a record at
            // 0x0000 after one at 0xFFF0 would be refused as going back.
            lastAddress = 0;
        }
        else if (type == 0)
        {
            // Data under one upper address must ascend, as bytes are only ever appended. Blocks
            // from different address records may come in any order and are sorted later.
            if (address < lastAddress)
            {
                OA_LOG(logGroup, OA_LogLevel_Error,
                       "Address 0x%04X is less than the last address 0x%04X, we can't rewrite the past.", address,
                       lastAddress);
                ok = 0;
                break;
            }
            u32 gap = address - lastAddress;
            u32 fill = gap;
            if (gap > HEX_MAX_GAP_FILL || !current)
            {
                // After a large gap the block starts at a multiple of 8: address 0x1005 gives
                // start 0x1000 and 5 fill bytes. Without a current block and with a small gap it
                // starts at lastAddress, so a first record at 0x0100 yields a block at 0 with 256
                // fill bytes.
                u32 start = gap > HEX_MAX_GAP_FILL ? (address & ~7u) : lastAddress;
                fill = address - start;
                current = hex_start_block(&own, &building, &slotCapacity, current, &currentCapacity,
                                          upperAddress + start, logGroup, &outOfMemory);
                if (!current)
                {
                    ok = 0;
                    break;
                }
            }
            // Fill counts towards the limit as well, since it takes up memory like data.
            total += (u64)fill + n;
            if (total > HEX_MAX_BYTES)
            {
                OA_LOG(logGroup, OA_LogLevel_Error, "More than %u bytes of data: no image holds so much",
                       (u32)HEX_MAX_BYTES);
                ok = 0;
                break;
            }
            // fill is at most 1024, the size of the table: it is either a gap within that limit or
            // less than 8 from the rounding.
            if (!add_bytes_to_block(&own, current, &currentCapacity, fill, (u8*)gHexGapFill) ||
                !add_bytes_to_block(&own, current, &currentCapacity, n, data))
            {
                outOfMemory = 1;
                break;
            }
            // May reach 0x10000 or more, so a following record at 0x0000 needs a new address
            // record first.
            lastAddress = address + n;
        }
        else if (type == 3)
        {
            // Only logged: ok stays 1, and the record adds no bytes to any block.
            OA_LOG(logGroup, OA_LogLevel_Error,
                   "We don't support setting the starting location of the instruction pointer (it's a 80x86 "
                   "feature)");
        }
        else if (type == 5)
        {
            OA_LOG(logGroup, OA_LogLevel_Error,
                   "We don't support setting the starting location of the instruction pointer");
        }
    }

    if (outOfMemory) OA_LOG(logGroup, OA_LogLevel_Error, "Out of memory while reading the hex file");
    // The count is tested after sorting because that removes empty blocks. A text with no data
    // leaves the result empty.
    if (ok && !outOfMemory && hex_sort_blocks(&building, logGroup) && building.count)
    {
        HexBlock* blocks = allocate_array_(arena, HexBlock, building.count, align_alloc_info(alignof(HexBlock)));
        u32 copied = blocks ? 1 : 0;
        for (u32 i = 0; copied && i < building.count; ++i)
        {
            blocks[i].address = building.blocks[i].address;
            blocks[i].size = building.blocks[i].size;
            // Copies just the bytes in use, not the spare room from doubling, so the result no
            // longer depends on the working arena.
            blocks[i].data = (u8*)allocate_copy_(arena, building.blocks[i].size, building.blocks[i].data);
            if (!blocks[i].data) copied = 0;
        }
        if (copied)
        {
            result.count = building.count;
            result.blocks = blocks;
        }
        else
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "Out of memory while reading the hex file");
        }
    }
    free_arena(&own);
    return result;
}

static u32 hex_is_white(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

u32 hex_text_is_whole(OA_String text, u32 logGroup)
{
    u32 at = 0;
    for (;;)
    {
        while (at < text.size && text.data[at] != ':') ++at;
        // 11 characters at least: ':', count, address, type, checksum.
        if (at >= text.size || text.size - at < 11) break;
        u32 sum = 0;
        // Counted from the colon, the count digits are at 1 and the type digits at 7, behind four
        // address digits. The sum is required by hex_parse_byte but not checked here.
        u32 n = hex_parse_byte(OA_String{2, text.data + at + 1}, &sum);
        u32 type = hex_parse_byte(OA_String{2, text.data + at + 7}, &sum);
        // For :00000001FF this is at + 11, just behind the checksum. The 64-bit sum cannot wrap
        // near the end of a huge text.
        u64 end = (u64)at + 11 + 2 * (u64)n;
        if (end > text.size) break;
        if (type != 1)
        {
            // Jumps over the whole record, so the search for the next colon starts behind its
            // checksum.
            at = (u32)end;
            continue;
        }
        if (n != 0)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "The end of file record carries %u bytes", n);
            return 0;
        }
        for (u64 i = end; i < text.size; ++i)
        {
            if (!hex_is_white(text.data[i]))
            {
                OA_LOG(logGroup, OA_LogLevel_Error, "Text after the end of file record at offset %u", (u32)i);
                return 0;
            }
        }
        return 1;
    }
    // All three breaks lead here: no colon left, fewer than 11 characters, or a record cut off
    // inside its data.
    OA_LOG(logGroup, OA_LogLevel_Error, "The hex file ends without its end of file record");
    return 0;
}
