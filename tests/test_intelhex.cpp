// The Intel HEX reader: record rules, gap rules and every error line as
// tables, and a differential run against binutils' objcopy over seeded
// random layouts from tools/make_firmware.py.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "hex_text.h"
#include "orvik_intelhex.h"
#include "test_support.h"

namespace
{
// Bytes that count up from `first` and wrap past 0xFF, so a byte that is lost, doubled or out of
// place shows up in a comparison. run(8, 1) gives 1 to 8, the data of the two adjacent records
// below.
std::vector<u8> run(u32 count, u8 first)
{
    std::vector<u8> out(count);
    for (u32 i = 0; i < count; ++i) out[i] = (u8)(first + i);
    return out;
}

// The fill expected between records and in front of the first one: the reader fills small gaps
// with 0xFF.
std::vector<u8> ff(u32 count) { return std::vector<u8>(count, 0xFF); }

// Takes `a` by value, so it can grow the copy and accept a braced list; calls nest to spell data,
// fill, data.
std::vector<u8> cat(std::vector<u8> a, const std::vector<u8>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One block the parse should return, fill bytes included, so `address` can lie below the first
// data record.
struct Block
{
    u32 address;
    std::vector<u8> bytes;
};

// One row: a text, the blocks it must give and the line it must log. A refused text and a text
// without data both give a count of 0, so `line` is what tells the two apart.
struct HexCase
{
    const char* name;
    std::string text;
    std::vector<Block> blocks; // empty: a count of 0
    const char* line;          // a line the parse must log, or null for none at error level
};

// Each test gets a fresh capturing logger and an arena of its own. The arena holds what parse()
// returns, so the blocks of several parses can be read side by side until TearDown.
struct HexTest : ::testing::Test
{
    OA_Logger* logger = nullptr;
    OA_MemoryArena arena = {};
    u32 group = 0;
    void SetUp() override
    {
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        // hex_parse_file is handed a group but no logger, so the capture is made the global logger
        // before anything is parsed.
        gLogger = logger;
        // Every line counts here, repeats included.
        logger_set_all_flags(logger, ORVIK_LOG_FLAGS_START & ~OA_LogFlag_CollapseRepeats);
        group = create_log_group(logger, OA_STR("Hex"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_DEFAULT);
    }
    void TearDown() override
    {
        free_arena(&arena);
        log_capture_end(logger);
    }
    // Takes the captured lines away as well as returning them. The bounds test relies on it: it
    // expects no ERROR after an earlier refusal has been logged and taken.
    std::string log() { return log_capture_take(logger); }
    // The OA_String points at the bytes of `text` without copying them. Callers also pass
    // temporaries, which are gone once the statement ends, so the blocks read afterwards must not
    // point into the text.
    HexFile parse(const std::string& text)
    {
        return hex_parse_file(&arena, OA_String{(u32)text.size(), (u8*)text.data()}, group);
    }
};

// Every row runs through the same loop. A row with a line must log it; a row without one must log
// nothing at error level, even where the count is 0.
TEST_F(HexTest, RecordAndGapRulesAndErrorLines)
{
    const std::string end = ":00000001FF\n";
    std::string bad = hex_record(0, 0, {1, 2, 3, 4});
    // Picks '1' where the character was '0' and '0' otherwise, so the record is changed whatever
    // its checksum is.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    std::string notHex = hex_record(0, 0, {0x12, 0x34});
    // Index 9 is the first data digit, behind the colon, two count digits, four address digits and
    // two type digits. With G read as 0 the byte 0x12 becomes 0x02, the sum is 0x10 short and the
    // checksum no longer fits.
    notHex[9] = 'G';
    // A gap of up to 1024 bytes is filled, a larger one starts a block at the address rounded down
    // to 8. After 4 bytes at 0, a record at 1028 leaves a gap of 1024 and joins; one at 1029
    // (0x405) starts a block at 0x400 with 5 fill bytes. The gap from a region's start counts too,
    // which is why a record at 8 or 0x10 gives a block at the region's base in the overlap rows.
    // In "11 vs 16", 13 characters follow the colon, 2 of them the count; a whole record has 4 + 2
    // + 8 + 2 behind its count.
    const HexCase cases[] = {
        {"end record alone", ":00000001FF", {}, nullptr},
        {"two adjacent records", ":0400000001020304F2\n:0400040005060708DE\n", {{0, run(8, 1)}}, nullptr},
        {"small gap filled", hex_record(0, 0, {1, 2, 3, 4}) + hex_record(0x10, 0, {5, 6, 7, 8}),
         {{0, cat(cat({1, 2, 3, 4}, ff(12)), {5, 6, 7, 8})}}, nullptr},
        {"large gap starts a block", hex_record(0, 0, {1, 2, 3, 4}) + hex_record(0x500, 0, {5, 6, 7, 8}),
         {{0, {1, 2, 3, 4}}, {0x500, {5, 6, 7, 8}}}, nullptr},
        {"large gap rounds down to 8", hex_record(0, 0, {1, 2, 3, 4}) + hex_record(0x503, 0, {5, 6}),
         {{0, {1, 2, 3, 4}}, {0x500, cat(ff(3), {5, 6})}}, nullptr},
        {"gap of exactly 1024 is filled", hex_record(0, 0, {1, 2, 3, 4}) + hex_record(4 + 1024, 0, {9}),
         {{0, cat(cat({1, 2, 3, 4}, ff(1024)), {9})}}, nullptr},
        {"gap of 1025 starts a block", hex_record(0, 0, {1, 2, 3, 4}) + hex_record(4 + 1025, 0, {9}),
         {{0, {1, 2, 3, 4}}, {0x400, cat(ff(5), {9})}}, nullptr},
        {"first record at 0x100", hex_record(0x100, 0, {7}), {{0, cat(ff(256), {7})}}, nullptr},
        {"extended linear 0x0030", hex_record(0, 4, {0x00, 0x30}) + hex_record(0, 0, {1, 2}), {{0x300000, {1, 2}}},
         nullptr},
        {"extended segment 0x1000", hex_record(0, 2, {0x10, 0x00}) + hex_record(0, 0, {1, 2}), {{0x10000, {1, 2}}},
         nullptr},
        {"lowercase digits", ":04000000aabbccddee\n",
         {{0, {0xAA, 0xBB, 0xCC, 0xDD}}}, nullptr},
        {"CRLF and spaces between records", ":0400000001020304F2\r\n  :0400040005060708DE\r\n",
         {{0, run(8, 1)}}, nullptr},
        {"data after the end record is read", hex_record(0, 0, {1}) + end + hex_record(1, 0, {2}), {{0, {1, 2}}},
         nullptr},
        {"a 255-byte record", hex_record(0, 0, run(255, 0)), {{0, run(255, 0)}}, nullptr},
        {"start segment logged, reading goes on", hex_record(0, 3, {0, 0, 0, 0}) + hex_record(0, 0, {1}), {{0, {1}}},
         "We don't support setting the starting location of the instruction pointer (it's a 80x86 feature)"},
        {"start linear logged, reading goes on", hex_record(0, 5, {0, 0, 0, 0}) + hex_record(0, 0, {1}), {{0, {1}}},
         "We don't support setting the starting location of the instruction pointer"},
        // Upper address with a gap: the block stays in its region.
        {"gap after an upper address", hex_record(0, 4, {0, 1}) + hex_record(0, 0, {1}) + hex_record(0x903, 0, {2}),
         {{0x10000, {1}}, {0x10900, cat(ff(3), {2})}}, nullptr},
        // Regions in any order come back sorted.
        {"regions listed out of order",
         hex_record(0, 4, {0, 0x20}) + hex_record(0, 0, {9}) + hex_record(0, 4, {0, 0}) + hex_record(0, 0, {1}),
         {{0, {1}}, {0x200000, {9}}}, nullptr},
        // Blocks left empty are dropped.
        {"empty blocks dropped",
         hex_record(0, 4, {0, 0x30}) + hex_record(0, 4, {0, 0x20}) + hex_record(0, 0, {5}) +
             hex_record(0, 4, {0, 0x10}) + hex_record(0x800, 0, {6}) + hex_record(0, 4, {0, 0x40}),
         {{0x100800, {6}}, {0x200000, {5}}}, nullptr},
        {"address below the last one", hex_record(0, 0, {1, 2, 3, 4}) + hex_record(2, 0, {5}), {},
         "Address 0x0002 is less than the last address 0x0004, we can't rewrite the past."},
        {"wrong checksum", bad, {}, "Checksum incorrect. 0x"},
        {"a non-digit counts as 0", notHex, {}, "Checksum incorrect. 0x"},
        {"truncated last record", hex_record(0, 0, {1}) + hex_record(1, 0, {1, 2, 3, 4}).substr(0, 14), {},
         "Not enough data for the record (11 vs 16)"},
        {"record too short", hex_record(0, 0, {1}) + ":0000", {}, "Hex record too short!"},
        {"unknown record type", hex_record(0, 6, {}), {}, "Unknown record type 6"},
        {"extended segment of 3 bytes", hex_record(0, 2, {1, 2, 3}), {},
         "An extended segment should always have only 2 bytes, got 3"},
        {"extended linear of 1 byte", hex_record(0, 4, {1}), {},
         "An extended linear should always have only 2 bytes, got 1"},
        {"overlapping blocks", hex_record(0, 0, run(16, 0)) + hex_record(0, 4, {0, 0}) + hex_record(8, 0, {1}), {},
         "Blocks at 0x00000000 and 0x00000000 overlap"},
        {"overlap across regions",
         hex_record(0, 2, {0x10, 0}) + hex_record(0, 0, run(32, 0)) + hex_record(0, 4, {0, 1}) +
             hex_record(0x10, 0, {1}),
         {}, "Blocks at 0x00010000 and 0x00010000 overlap"},
    };
    for (const HexCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        HexFile file = parse(c.text);
        // Calls log_capture_take itself because the local `log` hides the fixture's log() even in
        // its own initializer. Taking the lines for each row also keeps one row's errors out of
        // the next.
        std::string log = log_capture_take(logger);
        // Has to be fatal: the loop below indexes c.blocks by the parsed count.
        ASSERT_EQ(file.count, (u32)c.blocks.size()) << log;
        for (u32 i = 0; i < file.count; ++i)
        {
            EXPECT_EQ(file.blocks[i].address, c.blocks[i].address) << i;
            ASSERT_EQ(file.blocks[i].size, (u32)c.blocks[i].bytes.size()) << i;
            EXPECT_EQ(std::vector<u8>(file.blocks[i].data, file.blocks[i].data + file.blocks[i].size),
                      c.blocks[i].bytes)
                << i;
        }
        if (c.line)
        {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        else
        {
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        }
    }
}

// Declared ahead of its definition further down, because the next test reads the shipped packages
// with it.
std::string read_file(const std::string& path);

// Whether a text ends with its end record, and nothing but white space
// after it: a text cut after a whole record parses into a valid, shorter
// image, so the update asks this first.
TEST_F(HexTest, WholeTextsEndWithTheirEndRecordAndOnlyWhiteSpace)
{
    // An address record and two data records, each whole, so `data` alone is the cut that no
    // record check can notice.
    const std::string data = hex_record(0, 4, {0, 0}) + hex_record(0, 0, run(16, 1)) + hex_record(0x10, 0, run(16, 2));
    // Left without a line end, so that each row chooses what follows it.
    const std::string end = ":00000001FF";
    struct Case
    {
        const char* name;
        std::string text;
        u32 whole;
        const char* line; // logged when refused
    };
    // The end record with data has a correct checksum (01 + 00 + 00 + 01 + 00 + FE is 0x100), so
    // only the byte it carries can refuse it. The NUL is built as std::string(1, '\0') because a
    // "\0" literal would append nothing.
    const Case cases[] = {
        {"end record, line feed", data + end + "\n", 1, nullptr},
        {"end record, no line end", data + end, 1, nullptr},
        {"CRLF", data + end + "\r\n", 1, nullptr},
        {"blank lines and spaces after", data + end + "\r\n\r\n  \t\n", 1, nullptr},
        {"lowercase end record", data + ":00000001ff\n", 1, nullptr},
        {"end record alone", end + "\n", 1, nullptr},
        {"text before the first record", "; image\n" + data + end + "\n", 1, nullptr},
        {"cut after a whole record", data, 0, "The hex file ends without its end of file record"},
        {"cut inside the end record", data + ":000000", 0, "The hex file ends without its end of file record"},
        {"cut inside a data record", data.substr(0, data.size() - 9), 0,
         "The hex file ends without its end of file record"},
        {"empty", "", 0, "The hex file ends without its end of file record"},
        {"a record after the end record", data + end + "\n" + hex_record(0x20, 0, {1}), 0,
         "Text after the end of file record at offset"},
        {"a second end record", data + end + "\n" + end + "\n", 0, "Text after the end of file record at offset"},
        {"a word after the end record", data + end + "\nfin\n", 0, "Text after the end of file record at offset"},
        {"a NUL after the end record", data + end + "\n" + std::string(1, '\0'), 0,
         "Text after the end of file record at offset"},
        {"an end record with data", data + ":0100000100FE\n", 0, "The end of file record carries 1 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_text_is_whole(OA_String{(u32)c.text.size(), (u8*)c.text.data()}, group), c.whole);
        std::string lines = log();
        if (c.line) { EXPECT_NE(lines.find(c.line), std::string::npos) << lines; }
        else { EXPECT_EQ(lines.find("ERROR"), std::string::npos) << lines; }
    }
    // The shipped packages' images are whole (header of 20 bytes, CRC copy of 4).
    const char* resources = getenv("ZR5_RESOURCES");
    // Fatal, since a std::string is built from this pointer below.
    ASSERT_NE(resources, nullptr);
    for (const char* name : {"zr5-firmware-built-in.dat", "zr5-bootloader-fixup.dat"})
    {
        SCOPED_TRACE(name);
        std::string package = read_file(std::string(resources) + "/" + name);
        // Keeps the subtraction below from wrapping around and leaves at least one byte of text.
        ASSERT_GT(package.size(), 24u);
        // Skips the 20 bytes in front and leaves off the last 4: a package of 1024 bytes gives the
        // 1000 bytes from offset 20.
        std::string text = package.substr(20, package.size() - 24);
        EXPECT_EQ(hex_text_is_whole(OA_String{(u32)text.size(), (u8*)text.data()}, group), 1u) << log();
    }
}

TEST_F(HexTest, ParseByteAddsToTheChecksum)
{
    // Starts at 0xFF rather than 0 to show that the byte is added to the sum, not stored in it,
    // and that the sum is not cut to 8 bits: 0xFF + 0xA5 is 0x1A4.
    u32 sum = 0xFF;
    EXPECT_EQ(hex_parse_byte(OA_STR("a5"), &sum), 0xA5);
    EXPECT_EQ(hex_parse_byte(OA_STR("Zz"), &sum), 0x00);
    EXPECT_EQ(sum, 0xFFu + 0xA5u);
}

// Calls the two growing helpers directly. Their capacities, `slots` and `capacity`, are kept by
// the caller and passed in by pointer on each call.
TEST_F(HexTest, BlocksAndSlotsGrowByDoubling)
{
    OA_MemoryArena own = {};
    HexFile file = {};
    u32 slots = 0;
    // Nine is the first count that does not fit in 8 slots, so doubling ends at 16.
    for (u32 i = 0; i < 9; ++i)
    {
        HexBlock* block = get_new_block(&own, &file, &slots);
        ASSERT_NE(block, nullptr);
        // Marks the slot, so the check after the loop shows that growing kept the earlier ones and
        // their order.
        block->address = i;
    }
    EXPECT_EQ(file.count, 9u);
    EXPECT_EQ(slots, 16u);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(file.blocks[i].address, i);

    // A slot has no data room until bytes come; then it doubles from 256.
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(file.blocks[i].data, nullptr);
    // Taken from file.blocks after the last get_new_block, not kept from the loop, where the slots
    // were still growing.
    HexBlock* block = &file.blocks[0];
    u32 capacity = 0;
    std::vector<u8> bytes = run(200, 0);
    // One byte is enough to get the whole starting capacity; the 199 that follow still fit in it.
    ASSERT_TRUE(add_bytes_to_block(&own, block, &capacity, 1, bytes.data()));
    EXPECT_EQ(capacity, HEX_BLOCK_START_CAPACITY);
    ASSERT_TRUE(add_bytes_to_block(&own, block, &capacity, 199, bytes.data() + 1));
    // 199 more runs of 200 bring the block to 40000 bytes. Doubling from 256 passes 32768, which
    // is too small, and stops at 65536.
    for (u32 i = 1; i < 200; ++i) ASSERT_TRUE(add_bytes_to_block(&own, block, &capacity, 200, bytes.data()));
    EXPECT_EQ(block->size, 40000u);
    EXPECT_EQ(capacity, 65536u);
    // The last byte of the last run and the first byte of the second one: the data survived the
    // growth and each run was put right behind the one before.
    EXPECT_EQ(block->data[39999], 199);
    EXPECT_EQ(block->data[200], 0);
    free_arena(&own);
}

// The bounds: HEX_MAX_BLOCKS blocks and HEX_MAX_BYTES bytes are read, one
// more of either is refused; blocks come back sorted whatever order the
// regions had, and address records alone take no block.
TEST_F(HexTest, BlockAndByteBoundsAndFallingRegions)
{
    // One byte in each 64 KiB region, the highest region first, its value the low byte of the
    // region's number. The order is the reverse of the one the parse must return.
    auto falling = [](u32 blocks) {
        std::string text;
        for (u32 i = blocks; i-- > 0;) text += hex_record(0, 4, {(u8)(i >> 8), (u8)i}) + hex_record(0, 0, {(u8)i});
        return text;
    };
    HexFile most = parse(falling(HEX_MAX_BLOCKS));
    ASSERT_EQ(most.count, HEX_MAX_BLOCKS);
    for (u32 i = 0; i < most.count; ++i)
    {
        // Block i must be region i, although it was the last but i in the text.
        ASSERT_EQ(most.blocks[i].address, i << 16) << i;
        ASSERT_EQ(most.blocks[i].size, 1u);
        ASSERT_EQ(most.blocks[i].data[0], (u8)i);
    }
    EXPECT_EQ(log().find("ERROR"), std::string::npos);
    // One block too many refuses the whole text; the first 256 are not handed back.
    EXPECT_EQ(parse(falling(HEX_MAX_BLOCKS + 1)).count, 0u);
    EXPECT_NE(log().find("More than 256 blocks: no image has so many"), std::string::npos);

    std::string addressesOnly;
    // Far more address records than HEX_MAX_BLOCKS. Had each taken a block, this text would be
    // refused.
    for (u32 i = 0; i < 5000; ++i) addressesOnly += hex_record(0, 4, {(u8)(i >> 8), (u8)i});
    HexFile one = parse(addressesOnly + hex_record(0x10, 0, {7}));
    ASSERT_EQ(one.count, 1u);
    EXPECT_EQ(one.blocks[0].address, 4999u << 16);
    // 16 fill bytes from the region's start to 0x10, then the one data byte.
    EXPECT_EQ(one.blocks[0].size, 0x11u);

    // Whole 64 KiB regions of 0xFF gaps: a record every 1 KiB.
    auto regions = [](u32 count, u32 lastBytes) {
        std::string text;
        for (u32 r = 0; r < count; ++r)
        {
            text += hex_record(0, 4, {(u8)(r >> 8), (u8)r});
            u32 bytes = r + 1 == count ? lastBytes : 0x10000;
            // A data byte at 1023, 2047 and so on leaves gaps of 1023 bytes, just within what is
            // filled, so 64 records make one unbroken block of 64 KiB.
            for (u32 a = 0; a + 1024 < bytes; a += 1024) text += hex_record(a + 1023, 0, {1});
            // The byte that gives the region its exact length. Both callers pass multiples of
            // 1024; with lastBytes at 1024 the loop above adds nothing and this is the region's
            // only record.
            if (bytes % 1024 == 0) text += hex_record(bytes - 1, 0, {2});
        }
        return text;
    };
    // 4194304 / 65536 is 64 regions, well under the 256 blocks, so it is the byte bound that the
    // next parses meet.
    u32 full = HEX_MAX_BYTES / 0x10000;
    HexFile atTheBound = parse(regions(full, 0x10000));
    ASSERT_EQ(atTheBound.count, full);
    u64 total = 0;
    for (u32 i = 0; i < atTheBound.count; ++i) total += atTheBound.blocks[i].size;
    EXPECT_EQ(total, (u64)HEX_MAX_BYTES);
    EXPECT_EQ(log().find("ERROR"), std::string::npos);
    // 64 full regions and 1024 bytes more, in 65 blocks.
    EXPECT_EQ(parse(regions(full + 1, 1024)).count, 0u);
    EXPECT_NE(log().find("More than 4194304 bytes of data: no image holds so much"), std::string::npos);
}

TEST_F(HexTest, ResultLivesInTheCallersArenaOnly)
{
    // The first block ends at 0x40 and the next record is at 0x800, a gap of 1984 bytes, so there
    // are two blocks.
    std::string text = hex_record(0, 0, run(64, 0)) + hex_record(0x800, 0, run(16, 1));
    HexFile file = parse(text);
    ASSERT_EQ(file.count, 2u);
    // A failed parse adds nothing to the caller's arena.
    u64 used = arena.currentBlock->used;
    // The added record goes back to address 0 and is refused only after both good blocks were
    // read, so room taken for them in the caller's arena would show in `used`.
    HexFile failed = parse(text + hex_record(0, 0, {1}));
    EXPECT_EQ(failed.count, 0u);
    EXPECT_EQ(arena.currentBlock->used, used);
}

// The address of the first data byte, where objcopy's image starts.
u64 first_data_address(const std::string& text)
{
    // `lowest` stays at U64_MAX when the text holds no data byte.
    u64 lowest = U64_MAX, upper = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        // 11 characters is the shortest record: the colon, 2 count, 4 address, 2 type and 2
        // checksum digits. The fields are read at fixed places, so the carriage return that
        // getline leaves does no harm.
        if (line.size() < 11 || line[0] != ':') continue;
        u32 count = std::stoul(line.substr(1, 2), nullptr, 16);
        u32 address = std::stoul(line.substr(3, 4), nullptr, 16);
        u32 type = std::stoul(line.substr(7, 2), nullptr, 16);
        // A linear address is the upper 16 bits, a segment counts in units of 16 bytes: 0x0030
        // gives 0x300000 here, 0x1000 gives 0x10000 on the next line.
        if (type == 4) upper = (u64)std::stoul(line.substr(9, 4), nullptr, 16) << 16;
        if (type == 2) upper = (u64)std::stoul(line.substr(9, 4), nullptr, 16) << 4;
        // Takes the minimum over the whole text because regions may come in any order; a data
        // record without bytes has no say.
        if (type == 0 && count) lowest = std::min(lowest, upper + address);
    }
    return lowest;
}

// Binary, so that CRLF and NUL bytes arrive unchanged. A file that cannot be opened reads as an
// empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lays the parsed blocks out as one flat image and compares it with the one objcopy writes from
// the same file. It needs python3 and objcopy; when either fails, so does the test.
TEST_F(HexTest, AgreesWithObjcopyOverRandomLayouts)
{
    const char* script = getenv("ZR5_MAKE_FIRMWARE");
    ASSERT_NE(script, nullptr);
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose into it.
    char dir[] = "/tmp/zr5_hex_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string make = std::string("python3 '") + script + "' random --seed 1 --count 40 " + dir + "/l";
    ASSERT_EQ(system(make.c_str()), 0);
    for (u32 seed = 1; seed <= 40; ++seed)
    {
        SCOPED_TRACE(seed);
        std::string hexPath = std::string(dir) + "/l" + std::to_string(seed) + ".hex";
        // The same file for all the layouts; objcopy writes it anew each time.
        std::string binPath = std::string(dir) + "/l.bin";
        std::string peer = "objcopy -I ihex -O binary --gap-fill 0xff " + hexPath + " " + binPath;
        ASSERT_EQ(system(peer.c_str()), 0);
        std::string text = read_file(hexPath), bin = read_file(binPath);
        HexFile file = parse(text);
        ASSERT_GT(file.count, 0u) << log_capture_take(logger);
        // The tool's layouts, CRLF and lowercase ones too, are whole.
        EXPECT_EQ(hex_text_is_whole(OA_String{(u32)text.size(), (u8*)text.data()}, group), 1u) << log();
        // The lowest address, as the blocks come back sorted.
        u32 low = file.blocks[0].address;
        // 64 bits wide, so that an address plus a size cannot wrap.
        u64 high = 0;
        for (u32 i = 0; i < file.count; ++i)
            high = std::max<u64>(high, (u64)file.blocks[i].address + file.blocks[i].size);
        // Starts as all 0xFF, so whatever no block covers equals objcopy's --gap-fill. Each
        // replace below swaps equal lengths and leaves the size alone.
        std::string ours(high - low, '\xFF');
        for (u32 i = 0; i < file.count; ++i)
            ours.replace(file.blocks[i].address - low, file.blocks[i].size, (char*)file.blocks[i].data,
                         file.blocks[i].size);
        // objcopy's image starts at the first data byte, ours may have gap fill in front.
        u64 start = first_data_address(text);
        // Fatal, because start - low would wrap if our first block began behind the first data
        // byte.
        ASSERT_GE(start, low);
        // With the first data at 0x100 our block starts at 0, and the 256 fill bytes in front go.
        ours.erase(0, start - low);
        ASSERT_EQ(ours.size(), bin.size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print two whole images.
        EXPECT_TRUE(ours == bin);
    }
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
} // namespace
