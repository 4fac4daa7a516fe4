// Firmware packages: fw_unpack's checks in their order as one table, the
// importer, and the first frame's reading of the two resource packages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "app.h"
#include "firmware_packaging.h"
#include "firmware_util.h"
#include "orvik_intelhex.h"
#include "linux_files.h"
#include "log_capture.h"
#include "test_support.h"

namespace
{
// Builds small firmware packages in memory, or reads the shipped ones from the folder in
// ZR5_RESOURCES, and checks what the unpacker, the importer and the resource loader make of them.
// make_package gives a well-formed package; the tests then cut it short or change bytes at fixed
// offsets to reach one particular refusal. The fixtures route the code under test through the
// globals gLogger and gPlatform, so their SetUp has to run before any such call. Outcomes are read
// from the returned data, the log text and, for the resource loader, the recorded message boxes
// and file reads.
void put_u32(std::string& s, size_t at, u32 v)
{
    for (u32 i = 0; i < 4; ++i) s[at + i] = (char)(v >> (8 * i));
}

// Major takes the top byte, minor the next and build the low 16 bits: 2.1.7 becomes 0x02010007.
// Nothing is masked, so a minor above 255 or a build above 65535 would spill into the field above
// it.
u32 version_u32(u32 major, u32 minor, u32 build) { return (major << 24) | (minor << 16) | build; }

// A package made with zlib's CRC, independent of the reader.
std::string make_package(const std::string& payload, u32 version = version_u32(1, 8, 0), u32 product = 3)
{
    // The 20 header bytes are magic at 0, format at 4, product at 8, CRC at 12 and version at 16,
    // each number with its low byte first.
    std::string s(20, '\0');
    s.replace(0, 4, "oafw");
    put_u32(s, 4, 0x01000000u);
    put_u32(s, 8, product);
    put_u32(s, 16, version);
    s += payload;
    // The sum starts at the version word, so magic, format and product can be changed without
    // making the CRC wrong. It is taken before the trailing word is added, which therefore is not
    // covered either.
    u32 crc = (u32)crc32(0, (const Bytef*)s.data() + 16, (uInt)(s.size() - 16));
    put_u32(s, 12, crc);
    s += std::string(4, '\0');
    put_u32(s, s.size() - 4, crc);
    return s;
}

struct UnpackCase
{
    const char* name;
    std::string bytes;
    // Zero for a refused package. An accepted package without payload also has size 0, so the
    // version is what tells the two apart.
    u32 version;
    u64 payloadSize;
    std::string line; // empty: no warning
};

// Eight upper-case digits with leading zeros, the form in which the expected log lines spell a
// CRC.
std::string hex8(u32 v)
{
    char text[16];
    snprintf(text, sizeof(text), "%08X", v);
    return text;
}

struct PackageTest : TempDirLogTest
{
    PackageTest() : TempDirLogTest("/tmp/zr5_fwpkg_XXXXXX") {}
    void SetUp() override
    {
        TempDirLogTest::SetUp();
        gLogger = logger;
        // Every line counts here, repeats included.
        logger_set_all_flags(logger, ORVIK_LOG_FLAGS_START & ~OA_LogFlag_CollapseRepeats);
        // gPlatform outlives a test, so it is emptied first; otherwise the recorders a
        // ResourceTest installed would still be in place for the next test.
        gPlatform = {};
        gPlatform.readEntireFile = linux_read_entire_file;
        gPlatform.getFileSize = linux_get_file_size;
    }
    // Replaces a file of the same name. The stream is a temporary that closes at the end of its
    // statement, so the bytes can be read back once the path is returned.
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Each damaged package is meant to pass the checks before the one it aims at, so the logged line
// tells which check refused it.
TEST_F(PackageTest, UnpackChecksInOrder)
{
    std::string good = make_package(":00000001FF\n");
    std::string wrongMagic = good;
    wrongMagic[0] = 'O';
    std::string wrongFormat = good;
    put_u32(wrongFormat, 4, 0x02000000u);
    std::string wrongProduct = make_package(":00000001FF\n", version_u32(1, 8, 0), 4);
    // The trailing word differs and the content is changed too: refused for
    // the words alone, before any CRC is computed.
    std::string wordsDiffer = good;
    wordsDiffer[22] ^= 1;
    put_u32(wordsDiffer, wordsDiffer.size() - 4, 0x12345678u);
    std::string changed = good;
    // Both CRC words stay as they were and still agree, so only the calculated CRC can show the
    // change.
    changed[21] ^= 0x20;
    // Of the 36 bytes in good, 16 before the version and the 4 trailing ones are left out: 16 are
    // summed, the version word and 12 of payload.
    u32 stored = (u32)crc32(0, (const Bytef*)good.data() + 16, (uInt)(good.size() - 20));
    u32 changedCrc = (u32)crc32(0, (const Bytef*)changed.data() + 16, (uInt)(changed.size() - 20));
    // A CRC over the payload only (offset 20), both words agreeing.
    std::string wrongRange = good;
    // 36 - 24 leaves the 12 payload bytes. The content is untouched, so the CRC calculated by the
    // reader is still the one in stored, which the expected line names second.
    u32 payloadOnly = (u32)crc32(0, (const Bytef*)good.data() + 20, (uInt)(good.size() - 24));
    put_u32(wrongRange, 12, payloadOnly);
    put_u32(wrongRange, wrongRange.size() - 4, payloadOnly);

    // An empty payload gives 20 + 4 = 24 bytes, the smallest package accepted; cutting one byte
    // off gives the 23 that is refused for its size.
    const UnpackCase cases[] = {
        {"23 bytes", make_package("").substr(0, 23), 0, 0, "Passed buffer is too small! 23 < 24"},
        {"24 bytes", make_package("", version_u32(2, 1, 7)), version_u32(2, 1, 7), 0, ""},
        {"payload", good, version_u32(1, 8, 0), 12, ""},
        {"wrong magic", wrongMagic, 0, 0, "Header is wrong!"},
        {"wrong format", wrongFormat, 0, 0, "Header is wrong!"},
        {"other product", wrongProduct, 0, 0, "Header is wrong!"},
        {"CRC words differ", wordsDiffer, 0, 0,
         "Checksums in buffer are not the same! " + hex8(stored) + " != 12345678"},
        {"changed content", changed, 0, 0,
         "Checksums don't match the calculated crc! " + hex8(stored) + " != " + hex8(changedCrc)},
        {"CRC over the wrong range", wrongRange, 0, 0,
         "Checksums don't match the calculated crc! " + hex8(payloadOnly) + " != " + hex8(stored)},
    };
    for (const UnpackCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FwUpdate out = fw_unpack(&arena, OA_Buffer{c.bytes.size(), (u8*)c.bytes.data()}, OA_ProductId_Zr5);
        u32 version;
        // Copying the raw bytes also pins the order of the version's fields in memory: they must
        // read back as the same packed word.
        memcpy(&version, &out.version, 4);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(out.data.size, c.payloadSize);
        if (c.payloadSize)
        {
            EXPECT_EQ(std::string((char*)out.data.data, out.data.size), c.bytes.substr(20, c.payloadSize));
        }
        // The case after a refusal expects an empty log, so this depends on log_text returning
        // only what was logged since its last call.
        std::string log = log_text();
        if (c.line.empty())
        {
            EXPECT_EQ(log, "");
        }
        else
        {
            EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
    // The package itself is good, so the missing arena is the only reason to refuse it.
    FwUpdate none = fw_unpack(nullptr, OA_Buffer{good.size(), (u8*)good.data()}, OA_ProductId_Zr5);
    EXPECT_EQ(none.data.size, 0u);
    EXPECT_NE(log_text().find("No memory passed!"), std::string::npos);
}

TEST_F(PackageTest, ImportRefusesAndLeavesTheRecordAlone)
{
    struct ImportCase
    {
        const char* name;
        std::string file; // "-": no file
        std::string line;
    };
    // The 24-byte package is one fw_unpack accepts, yet the importer refuses it because it has no
    // payload. "cut short" loses the last of 27 bytes, so its final four are the payload's 'z' and
    // three CRC bytes. The package of version 0.9.3 is intact and gets as far as the version
    // check.
    const ImportCase cases[] = {
        {"missing", "-", "Could not open firmware package! "},
        {"empty", "", "Firmware package is empty! "},
        {"24 bytes", make_package(""), "Could not unpack firmware package! "},
        {"cut short", make_package("xyz").substr(0, 26), "Could not unpack firmware package! "},
        {"version 0.9.3", make_package(":00000001FF\n", version_u32(0, 9, 3)),
         "Firmware package has unsupported version! 0.9.3"},
    };
    u32 n = 0;
    for (const ImportCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/p" + std::to_string(n++) + ".dat";
        // write puts the directory in front itself, so the directory and its slash are taken off
        // again.
        if (c.file != "-") write(path.substr(dir.size() + 1), c.file);
        // Every field gets a value other than zero, so a refusal that cleared or partly filled the
        // record would show in the byte comparison.
        FwUpdate sentinel = {{0x1234, 5, 6}, {77, (u8*)&sentinel}};
        FwUpdate out = sentinel;
        // An arena without a block: if currentBlock is still null afterwards, the refused import
        // allocated nothing in it.
        OA_MemoryArena dest = {};
        EXPECT_EQ(import_fw_update(OA_String{(u32)path.size(), (u8*)path.data()}, &out, &dest, &arena), 0u);
        EXPECT_EQ(memcmp(&out, &sentinel, sizeof(out)), 0);
        EXPECT_EQ(dest.currentBlock, nullptr);
        std::string log = log_text();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }

    std::string path = write("ok.dat", make_package(":00000001FF\n", version_u32(1, 0, 0)));
    FwUpdate out = {};
    OA_MemoryArena dest = {};
    EXPECT_EQ(import_fw_update(OA_String{(u32)path.size(), (u8*)path.data()}, &out, &dest, &arena), 1u);
    EXPECT_EQ(out.version.major, 1);
    EXPECT_EQ(out.version.minor, 0);
    ASSERT_EQ(out.data.size, 12u);
    EXPECT_EQ(std::string((char*)out.data.data, 12), ":00000001FF\n");
    // The copy lives in dest, not in the temporary arena.
    EXPECT_TRUE(out.data.data >= dest.currentBlock->base &&
                out.data.data < dest.currentBlock->base + dest.currentBlock->size);
    // out.data points into this arena, so it is freed only after the last look at the payload.
    free_arena(&dest);
}

TEST_F(PackageTest, ImportRefusesHugeFilesBeforeReading)
{
    std::string path = dir + "/huge.dat";
    // truncate sets the length to 17 * 1024 * 1024 bytes without writing content. The refusal is
    // logged with the same words as a missing file.
    std::string make = "truncate -s 17M '" + path + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    FwUpdate out = {};
    OA_MemoryArena dest = {};
    EXPECT_EQ(import_fw_update(OA_String{(u32)path.size(), (u8*)path.data()}, &out, &dest, &arena), 0u);
    EXPECT_EQ(arena.currentBlock, nullptr); // nothing was read
    EXPECT_NE(log_text().find("Could not open firmware package! "), std::string::npos);
}

// The first frame's reading of the resource packages, with a services table
// that records the message windows and the files read.
std::vector<std::string> gBoxes;
// The recorders are free functions with no fixture to reach, so they write to globals, which
// ResourceTest empties before each test.
std::vector<std::string> gReads;
// Unlike a real fatal box this one returns, so the loader's result can be checked after it.
void record_box(PlatformErrorType type, char* text)
{
    gBoxes.push_back(std::string(type == PlatformErrorType_Fatal ? "fatal: " : "warning: ") + text);
}
// The name is noted before the read, so a failed attempt counts too; the real reader then supplies
// the status and the bytes.
PlatformFileStatus recording_read(OA_MemoryArena* arena, OA_String name, OA_Buffer* out)
{
    gReads.push_back(std::string((char*)name.data, name.size));
    return linux_read_entire_file(arena, name, out);
}

struct ResourceTest : PackageTest
{
    UpdateState update = {};
    OA_Buffer fixup = {};
    FwUpdate builtIn = {};
    OA_MemoryArena permanent = {};
    void SetUp() override
    {
        PackageTest::SetUp();
        gBoxes.clear();
        gReads.clear();
        gPlatform.readEntireFile = recording_read;
        gPlatform.errorMessage = record_box;
        // This refers to the characters of dir without copying them, so dir must not change while
        // a test runs.
        gPlatform.resourcesPath = OA_String{(u32)dir.size(), (u8*)dir.data()};
        gPlatform.pathSeparator = OA_STR("/");
    }
    void TearDown() override
    {
        free_arena(&permanent);
        free_arena(&update.arena);
        PackageTest::TearDown();
    }
    u32 load() { return load_firmware_resource_packages(&update, &fixup, &builtIn, &permanent, &arena); }
};

TEST_F(ResourceTest, MissingFixupEndsBeforeTheBuiltInIsRead)
{
    write("zr5-firmware-built-in.dat", make_package(":00000001FF\n"));
    EXPECT_EQ(load(), 0u);
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0], "fatal: Error while loading bootloader fixup!");
    // The one read is the failed attempt at the fix-up; the valid built-in package beside it was
    // never opened.
    EXPECT_EQ(gReads.size(), 1u);
    EXPECT_NE(log_text().find("Could not open bootloader fixup! " + dir + "/zr5-bootloader-fixup.dat"),
              std::string::npos);
}

TEST_F(ResourceTest, FixupRefusals)
{
    // The second package is intact but has no payload. The third has version 0, which is accepted
    // elsewhere, so its product 4 is what gets it refused.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Bootloader fixup is empty! "},
        {make_package(""), "Could not unpack bootloader fixup! "},
        {make_package("abc", 0, 4), "Could not unpack bootloader fixup! "},
    };
    for (const auto& c : cases)
    {
        // The boxes add up over calls, and each case expects exactly one.
        gBoxes.clear();
        write("zr5-bootloader-fixup.dat", c.first);
        EXPECT_EQ(load(), 0u);
        ASSERT_EQ(gBoxes.size(), 1u);
        EXPECT_EQ(gBoxes[0], "fatal: Error while loading bootloader fixup!");
        EXPECT_NE(log_text().find(c.second), std::string::npos);
        EXPECT_EQ(fixup.size, 0u);
    }
}

TEST_F(ResourceTest, MissingBuiltIn)
{
    write("zr5-bootloader-fixup.dat", make_package(":00000001FF\n", 0));
    EXPECT_EQ(load(), 0u);
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0], "fatal: Error while loading built-in firmware!");
    EXPECT_NE(log_text().find("Could not open firmware package! " + dir + "/zr5-firmware-built-in.dat"),
              std::string::npos);
}

TEST_F(ResourceTest, ShippedPackagesLoadAndFixupVersionIsNotTested)
{
    const char* resources = getenv("ZR5_RESOURCES");
    ASSERT_NE(resources, nullptr);
    std::ifstream in(std::string(resources) + "/zr5-firmware-built-in.dat", std::ios::binary);
    std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 24 bytes means there is a payload, and keeps the later size() - 24 from wrapping
    // round.
    ASSERT_GT(shipped.size(), 24u);
    write("zr5-firmware-built-in.dat", shipped);
    write("zr5-bootloader-fixup.dat", make_package(":0100000055AA\n", 0));

    // Values a reset would change: step and kind must go back to their defaults while active has
    // to survive.
    update.active = 1;
    update.step = 9;
    update.kind = UpdateKind_Legacy;
    EXPECT_EQ(load(), 1u);
    EXPECT_TRUE(gBoxes.empty());
    EXPECT_EQ(std::string((char*)fixup.data, fixup.size), ":0100000055AA\n");
    EXPECT_EQ(builtIn.version.major, 1);
    EXPECT_GT(builtIn.version.minor, 6);
    EXPECT_EQ(builtIn.data.size, shipped.size() - 24);
    // The update state is reset but stays as active as it was.
    EXPECT_EQ(update.active, 1u);
    EXPECT_EQ(update.step, 0u);
    EXPECT_EQ(update.kind, (u32)UpdateKind_Standard);
    // The state started with group 0, so another index shows that the loader gave it a group.
    EXPECT_NE(update.logGroup, 0u);
    EXPECT_EQ(std::string((char*)logger->groups[update.logGroup].name.data), "FW-Update");
    EXPECT_EQ(logger->groups[update.logGroup].threshold, OA_LogLevel_Debug);
    // Both copies live in the permanent arena.
    for (u8* p : {fixup.data, builtIn.data.data})
    {
        bool inside = false;
        // The arena may have grown by several blocks, so the chain is followed back through prev
        // instead of testing the newest block alone.
        for (PlatformMemoryBlock* b = permanent.currentBlock; b; b = b->prev)
            inside = inside || (p >= b->base && p < b->base + b->size);
        EXPECT_TRUE(inside);
    }
}
// The shipped images have the shape the update flows expect.
TEST_F(PackageTest, ShippedImagesHaveTheirShape)
{
    const char* resources = getenv("ZR5_RESOURCES");
    ASSERT_NE(resources, nullptr);
    // bytes is gone when parse returns, so the blocks used below must not point into it. A failed
    // unpack only records a failure here; the count assertions after each call stop the test
    // before a block is indexed.
    auto parse = [&](const char* name) {
        std::ifstream in(std::string(resources) + "/" + name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FwUpdate package = fw_unpack(&arena, OA_Buffer{bytes.size(), (u8*)bytes.data()}, OA_ProductId_Zr5);
        EXPECT_GT(package.data.size, 0u) << name;
        return hex_parse_file(&arena, OA_String{(u32)package.data.size, package.data.data}, 0);
    };
    HexFile firmware = parse("zr5-firmware-built-in.dat");
    ASSERT_EQ(firmware.count, 4u);
    EXPECT_EQ(firmware.blocks[0].address, 0u);
    EXPECT_EQ(firmware.blocks[0].size, 64u);
    EXPECT_EQ(firmware.blocks[1].address, 0x800u);
    EXPECT_GT(firmware.blocks[1].size, 16u * 1024);
    // The block starts at 0x800, so a size below 0xF800 makes it end before 0x10000.
    EXPECT_LT(firmware.blocks[1].size, 0x10000u - 0x800);
    EXPECT_EQ(memcmp(firmware.blocks[1].data, "ZR5F", 4), 0);
    EXPECT_EQ(firmware.blocks[2].address, 0x200000u);
    EXPECT_EQ(firmware.blocks[3].address, 0x300000u);

    HexFile fixupImage = parse("zr5-bootloader-fixup.dat");
    ASSERT_EQ(fixupImage.count, 1u);
    EXPECT_EQ(fixupImage.blocks[0].address, 0u);
    // Starting at 0 and shorter than 0x800, the fix-up ends below the address where the firmware's
    // second block begins.
    EXPECT_LT(fixupImage.blocks[0].size, 0x800u);
    // The size is no multiple of 64, so splitting the image into 64-byte pieces leaves a shorter
    // last one.
    EXPECT_NE(fixupImage.blocks[0].size % 64, 0u);
}
} // namespace
