// Preset files and the settings file on the harness's services: every
// version, short and long payloads, bad headers, injected read and memory
// failures, fixes that leave the file alone, the store with its retries, and
// the first frame's use of both.
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app_harness.h"
#include "zr5_preset_file.h"
#include "zr5_settings_file.h"

namespace
{
// Reads a whole fixture as raw bytes. A name that cannot be opened gives an empty string instead
// of an error, so a mistyped fixture shows up only later, as a size or byte mismatch in the test
// that uses it.
std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(ZR5_FIXTURES_DIR) + "/presets/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Wraps the string's own buffer without copying it, so the std::string has to outlive the use. A
// temporary such as str(h->path("p.zr5")) lasts until the end of the full expression, which is
// enough for a call argument but not for a stored OA_String.
OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }

// Keeps embedded zero bytes because the length is passed on, so a struct can be compared byte for
// byte with the contents of a fixture, padding included.
std::string bytes_of(const void* p, size_t n) { return std::string((const char*)p, n); }

// Builds the 8 bytes that stand before the payload in both file kinds: four magic characters, then
// the version in the machine's own byte order. On a little-endian machine header("zr5p", 3) gives
// "zr5p" followed by 03 00 00 00.
std::string header(const char* magic, u32 version)
{
    // The explicit length of 4 takes the characters without the terminating zero, which would
    // otherwise shift the version by one byte if it were appended.
    std::string h(magic, 4);
    h.append((const char*)&version, 4);
    return h;
}

// Counts occurrences by restarting the search one character after the last hit, so overlapping
// hits count too: "aa" is found twice in "aaa". It is for tests that need a line logged exactly
// once, where find alone could not tell one from two.
size_t count_of_text(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Lists names through ls -A, which includes dot files, so a hidden leftover of a store would be
// noticed as well. The order is whatever ls gives, so a caller that compares the whole list sorts
// it first.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    std::string command = "ls -A '" + dir + "'";
    FILE* p = popen(command.c_str(), "r");
    char line[1024];
    while (p && fgets(line, sizeof(line), p))
    {
        std::string name = line;
        // fgets keeps the line end, which has to go before the name can equal a plain file name.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    if (p) pclose(p);
    return names;
}
} // namespace

struct PresetFiles : AppTest
{
    void SetUp() override
    {
        // The first frame is run here so that the tests have an app state and its transient arena
        // to work with. Reading the log afterwards drops the start-up lines, so a test sees only
        // what its own calls logged.
        AppTest::SetUp();
        h->frame();
        h->log();
    }
    AppState* app() { return h->app(); }
};

// [SECTION] Preset files
struct PresetLoadCase
{
    // One row of LoadTable. The result, the 392 output bytes and the log are checked separately,
    // because a refused file must return 0, leave the output as it was and still say why.
    const char* what;
    std::string bytes;    // the file
    u32 result;
    std::string expected; // out afterwards (392 bytes); empty: as prefilled
    const char* line;     // a line the log holds, or null for no line at all
    // A fill of 0x55 makes untouched bytes recognisable, where a zero fill would look the same as
    // a loader that cleared them. A row can replace it when its expected bytes depend on what was
    // there before.
    std::string prefill = std::string(392, '\x55');
};

// A distinct line between the cases, so that a case's line is never folded
// into a repeat of the previous case's.
static void mark_case(const char* what) { OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "case %s", what); }

// Runs load_preset_file over one file per row: it writes the bytes, prefills the output, loads,
// then compares result, output, log and the file itself. Rows differ only in data, so a new
// version or a new kind of damage needs a row and no further code.
TEST_F(PresetFiles, LoadTable)
{
    std::string v3 = fixture("sample_v3.bin");
    // Stops early if the sample is missing or has another size, because the substr and index
    // operations below rely on its 392 bytes.
    ASSERT_EQ(v3.size(), 392u);
    std::string prefill(392, '\x55');
    PresetDataV3 d;
    // Cleared first so that bytes default_preset_data does not set, padding among them, have a
    // known value. Without this the byte comparison could differ from run to run.
    memset(&d, 0, sizeof(d));
    default_preset_data(&d);
    std::string defaults = bytes_of(&d, sizeof(d));
    // What a 192-byte payload should give: bytes 0 to 191 from the file and bytes 192 to 391 as in
    // the defaults. Its row prefills the output with those same defaults, so the tail is expected
    // to be what it was before the load.
    std::string v3Short = v3.substr(0, 192) + defaults.substr(192);
    std::string fixedMode = v3;
    // An out-of-range value in the first byte of an otherwise good payload. The load is expected
    // to succeed, put 0 there and leave the other 391 bytes alone, which is why fixedExpected
    // differs from the sample in that byte only.
    fixedMode[0] = 7;
    std::string fixedExpected = v3;
    fixedExpected[0] = 0;
    // Only the magic is wrong here: the version and the payload stay good, so the refusal can have
    // no other cause. The log shows the magic as a number with the low byte first, so "abcd" (61
    // 62 63 64) reads 64636261.
    std::string withBadMagic = "abcd" + header("zr5p", 3).substr(4) + v3;
    // Files shorter than the 8-byte header are reported by their magic, with absent bytes as zero:
    // "zr5" gives 0035727A, while the 5-byte file has its magic whole and gives 7035727A. An empty
    // file is reported like a missing one. Version 0 fails in migration, whereas version 4 is
    // refused as unsupported, so the two log different lines.
    const PresetLoadCase cases[] = {
        {"version 3", fixture("preset_v3.zr5"), 1, v3, nullptr},
        {"version 3, 192-byte payload", fixture("preset_v3_short.zr5"), 1, v3Short, nullptr, defaults},
        {"version 3, longer payload", fixture("preset_v3_long.zr5"), 1, v3, nullptr},
        {"version 2", fixture("preset_v2.zr5"), 1, fixture("preset_v2_loaded_55.bin"),
         "Migrated preset file from version 2 to 3"},
        {"version 2, short", fixture("preset_v2_short.zr5"), 1, fixture("preset_v2_short_loaded_55.bin"),
         "Migrated preset file from version 2 to 3"},
        {"version 1", fixture("preset_v1.zr5"), 1, fixture("preset_v1_loaded_55.bin"),
         "Migrated preset file from version 1 to 3"},
        {"version 1, short", fixture("preset_v1_short.zr5"), 1, fixture("preset_v1_short_loaded_55.bin"),
         "Migrated preset file from version 1 to 3"},
        {"needs a fix", header("zr5p", 3) + fixedMode, 1, fixedExpected, "Preset file was invalid! Fixed and loaded"},
        {"bad magic", withBadMagic, 0, "", "Not a valid Orvik preset file header, 64636261"},
        {"version 0", header("zr5p", 0) + v3, 0, "", "Failed to migrate preset file from version 0"},
        {"version 4", header("zr5p", 4) + v3, 0, "", "Not a supported preset file version, 4"},
        {"5 bytes", std::string("zr5p\x03", 5), 0, "", "Not a valid Orvik preset file header, 7035727A"},
        {"6 bytes", std::string("zr5p\x03\x00", 6), 0, "", "Not a valid Orvik preset file header, 7035727A"},
        {"3 bytes", std::string("zr5", 3), 0, "", "Not a valid Orvik preset file header, 0035727A"},
        {"empty", "", 0, "", "Preset file not found"},
        {"2 MiB", header("zr5p", 3) + std::string(2 << 20, 'x'), 0, "", "Preset file is too large"},
    };
    for (const PresetLoadCase& c : cases)
    {
        h->write_file("p.zr5", c.bytes);
        PresetDataV3 out;
        memcpy(&out, c.prefill.data(), sizeof(out));
        mark_case(c.what);
        // Throws the marker line away, since a row without an expected line requires the log to be
        // completely empty after the load.
        h->log();
        u32 result = load_preset_file(&out, str(h->path("p.zr5")), &app()->transientArena);
        EXPECT_EQ(result, c.result) << c.what;
        // An empty expectation stands for an untouched output, so it is replaced by the row's
        // prefill.
        std::string expected = c.expected.empty() ? c.prefill : c.expected;
        std::string got = bytes_of(&out, sizeof(out));
        // Compares by hand and stops at the first difference, so a failure names one offset that
        // can be looked up in the struct rather than printing two 392-byte binary strings.
        for (size_t i = 0; i < 392; ++i)
            if (got[i] != expected[i])
            {
                ADD_FAILURE() << c.what << ": first difference at byte " << i;
                break;
            }
        std::string log = h->log();
        if (c.line)
        {
            EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
        }
        else
        {
            EXPECT_EQ(log, "") << c.what;
        }
        // Opening never rewrites the file.
        EXPECT_EQ(h->read_file("p.zr5"), c.bytes) << c.what;
        // The count runs from the start of the harness, so zero also shows that the frame in SetUp
        // stored nothing.
        EXPECT_EQ(h->replaceCalls, 0u) << c.what;
    }
}

// Goes through the failures that lie outside the file's contents. The output is filled with 0x55
// once and compared only at the end, so that single check covers all four failed loads.
TEST_F(PresetFiles, MissingEmptyPathShortReadAndNoMemory)
{
    PresetDataV3 out;
    memset(&out, 0x55, sizeof(out));
    PresetDataV3 before = out;
    EXPECT_EQ(load_preset_file(&out, str(h->path("none.zr5")), &app()->transientArena), 0u);
    EXPECT_NE(h->log().find("Preset file not found"), std::string::npos);
    EXPECT_EQ(load_preset_file(&out, OA_String{}, &app()->transientArena), 0u);
    EXPECT_NE(h->log().find("No valid preset file path supplied"), std::string::npos);

    h->write_file("p.zr5", fixture("preset_v3.zr5"));
    h->faults.push_back({"p.zr5", AppHarnessFileFault::ShortRead});
    EXPECT_EQ(load_preset_file(&out, str(h->path("p.zr5")), &app()->transientArena), 0u);
    EXPECT_NE(h->log().find("Not the whole preset file was read"), std::string::npos);
    h->faults.clear();

    // A fresh arena needs a block, which is refused.
    OA_MemoryArena empty = {};
    // With 0 the next request for a block is refused. The arena is a new one because
    // app()->transientArena may already have room, in which case no block would be requested and
    // the refusal would not be met. Setting -1 afterwards ends the refusals.
    h->blocksBeforeRefusal = 0;
    EXPECT_EQ(load_preset_file(&out, str(h->path("p.zr5")), &empty), 0u);
    h->blocksBeforeRefusal = -1;
    EXPECT_NE(h->log().find("Could not allocate needed size to read the preset file"), std::string::npos);
    EXPECT_EQ(memcmp(&out, &before, sizeof(out)), 0);
}

// The loader reads the file into the caller's arena and has to give that memory back. A block left
// behind would change currentBlock, and memory left in the same block would raise its used count,
// so both are compared with their values before the call.
TEST_F(PresetFiles, TheTemporaryScopeIsReleased)
{
    h->write_file("p.zr5", fixture("preset_v3.zr5"));
    PlatformMemoryBlock* block = app()->transientArena.currentBlock;
    // An arena that has not been used may have no block yet. Then there is no count to read, and
    // the test only requires that the pointer is null again after the load.
    u64 used = block ? block->used : 0;
    PresetDataV3 out;
    EXPECT_EQ(load_preset_file(&out, str(h->path("p.zr5")), &app()->transientArena), 1u);
    EXPECT_EQ(app()->transientArena.currentBlock, block);
    if (block)
    {
        EXPECT_EQ(block->used, used);
    }
}

// The stored file must equal the version 3 fixture, which LoadTable loads back into the same
// sample, so the two tests together cover the round trip.
TEST_F(PresetFiles, StoreWritesTheWholeFileAndReadsBack)
{
    PresetDataV3 preset;
    std::string v3 = fixture("sample_v3.bin");
    memcpy(&preset, v3.data(), sizeof(preset));
    EXPECT_EQ(store_preset_file(&preset, str(h->path("saved.zr5"))), 1u);
    EXPECT_EQ(h->read_file("saved.zr5"), fixture("preset_v3.zr5"));

    // From here the replace step fails. The second preset differs from the first in controlMode,
    // which is 1 in the sample, so a store that had touched the old file in spite of the failure
    // would change its bytes.
    h->faults.push_back({"saved.zr5", AppHarnessFileFault::FailReplace});
    PresetDataV3 other = preset;
    other.controlMode = 0;
    EXPECT_EQ(store_preset_file(&other, str(h->path("saved.zr5"))), 0u);
    EXPECT_NE(h->log().find("Error storing preset in " + h->path("saved.zr5")), std::string::npos);
    EXPECT_EQ(h->read_file("saved.zr5"), fixture("preset_v3.zr5"));
    EXPECT_EQ(store_preset_file(&other, OA_String{}), 0u);
    EXPECT_NE(h->log().find("No valid preset file path supplied"), std::string::npos);
}

// Version 3 is the current format, so there is nothing to migrate from, and version 0 has no
// migration. Both must return 0 without writing to the output, which the 0x55 left in its first
// field shows.
TEST_F(PresetFiles, MigrateRefusesOtherVersions)
{
    PresetDataV3 out;
    memset(&out, 0x55, sizeof(out));
    char payload[8] = {};
    EXPECT_EQ(migrate_preset_file(0, payload, sizeof(payload), &out), 0u);
    EXPECT_EQ(migrate_preset_file(3, payload, sizeof(payload), &out), 0u);
    EXPECT_EQ((u8)out.controlMode, 0x55);
}

// [SECTION] Preset strings
TEST_F(PresetFiles, PresetStringsFromThePath)
{
    // Expected split of a path into the preset's name, its directory and the remembered path. Only
    // the last extension is cut off, so "studio.a.zr5" gives "studio.a". A null name marks the two
    // long paths, whose name is worked out from the length. The limit lies between them: 1 + 1020
    // + 2 = 1023 bytes fit the 1024-byte field with their terminator, one more does not.
    struct Case
    {
        std::string path;
        const char* name;
        std::string directory;
        bool remembered;
    } cases[] = {
        {"/home/u/presets/studio.a.zr5", "studio.a", "/home/u/presets/", true},
        {"studio.zr5", "", "studio.zr5", true},          // no separator: no name, the whole path
        {"/home/u/presets/", "", "/home/u/presets/", true}, // a trailing separator
        {"/home/u/noext", "noext", "/home/u/", true},
        {"/" + std::string(1020, 'a') + ".b", nullptr, "/", true},  // 1023 bytes
        {"/" + std::string(1021, 'a') + ".b", nullptr, "/", false}, // 1024 bytes
    };
    for (const Case& c : cases)
    {
        // Fills the field with a visible character first, so anything left over from an earlier,
        // longer path is found.
        memset(app()->workingSettings.lastPresetPath, 'z', ZR5_SETTINGS_PATH_SIZE);
        remote_set_preset_strings(app(), str(c.path));
        std::string name((char*)app()->presetName.data, app()->presetName.size);
        if (c.name)
        {
            EXPECT_EQ(name, c.name) << c.path;
        }
        else
        {
            // Takes off the leading separator and the two characters of ".b": 1023 bytes leave a
            // name of 1020. The name is therefore complete even for the path that is too long to
            // be remembered.
            EXPECT_EQ(name, std::string(c.path.size() - 3, 'a')) << c.path.size();
        }
        // The size does not count the terminator, but one must follow, since other tests here read
        // presetName.data as a C string.
        EXPECT_EQ(app()->presetName.data[app()->presetName.size], 0);
        EXPECT_EQ(std::string((char*)app()->userDataDir.data, app()->userDataDir.size), c.directory);
        const char* stored = app()->workingSettings.lastPresetPath;
        if (c.remembered)
        {
            EXPECT_EQ(std::string(stored), c.path);
        }
        else
        {
            // A path that does not fit must clear the field to its last byte, not just its first.
            // A partly cleared field would carry old characters into the settings file, which
            // holds the struct's bytes as they are.
            for (u32 i = 0; i < ZR5_SETTINGS_PATH_SIZE; ++i) ASSERT_EQ(stored[i], 0) << i;
            EXPECT_NE(h->log().find("too long to be remembered"), std::string::npos);
        }
        // Holds for both outcomes: the longest path that fits, 1023 bytes, ends right before this
        // last byte.
        EXPECT_EQ(stored[ZR5_SETTINGS_PATH_SIZE - 1], 0);
    }
}

// [SECTION] Settings file
struct SettingsLoadCase
{
    // One row of SettingsLoadTable. Unlike the preset table, each row here names a log line,
    // successful loads included, so line is used without a null check.
    const char* what;
    std::string bytes;
    u32 result;
    std::string expected; // 1416 bytes afterwards; empty: the defaults stay
    const char* line;
};

// The same scheme as LoadTable, for the settings file: 8 header bytes, a 1024-byte path and a
// 392-byte preset, 1424 bytes in all. The output starts as defaults instead of a fill pattern, and
// a refused file must leave exactly those.
TEST_F(PresetFiles, SettingsLoadTable)
{
    std::string v4 = fixture("settings_v4.bin");
    std::string v4Settings = v4.substr(8);
    SettingsDataV4 defaults;
    memset(&defaults, 0, sizeof(defaults));
    default_preset_data(&defaults.preset);
    std::string defaultBytes = bytes_of(&defaults, sizeof(defaults));
    // A version 4 file that ends after the path: its 1024 path bytes are taken and the 392 preset
    // bytes stay at their defaults.
    std::string pathOnly = v4.substr(8, 1024) + defaultBytes.substr(1024);
    // Bytes after a complete version 4 payload are ignored, as the row with "garbage" shows. The
    // full version 2 and version 3 files share one expected result, while their short forms are
    // cut at different content and so have a result each.
    const SettingsLoadCase cases[] = {
        {"version 4", v4, 1, v4Settings, "Succesfully loaded settings (v4)"},
        {"version 4, longer", v4 + "garbage", 1, v4Settings, "Succesfully loaded settings (v4)"},
        {"version 4, path only", fixture("settings_v4_path_only.bin"), 1, pathOnly, "Succesfully loaded settings (v4)"},
        {"version 3", fixture("settings_v3.bin"), 1, fixture("settings_v2_loaded.bin"),
         "Migrated settings file from version 3 to 4"},
        {"version 2", fixture("settings_v2.bin"), 1, fixture("settings_v2_loaded.bin"),
         "Migrated settings file from version 2 to 4"},
        {"version 1", fixture("settings_v1.bin"), 1, fixture("settings_v1_loaded.bin"),
         "Migrated settings file from version 1 to 4"},
        {"version 3, short", fixture("settings_v3_short.bin"), 1, fixture("settings_short_v3_loaded.bin"),
         "Migrated settings file from version 3 to 4"},
        {"version 2, short", fixture("settings_v2_short.bin"), 1, fixture("settings_short_v2_loaded.bin"),
         "Migrated settings file from version 2 to 4"},
        {"version 1, short", fixture("settings_v1_short.bin"), 1, fixture("settings_short_v1_loaded.bin"),
         "Migrated settings file from version 1 to 4"},
        {"bad magic", "zr5p" + v4.substr(4), 0, "", "Not a valid Orvik settings file header, 0x7035727A"},
        {"6 bytes", std::string("zr5s\x04\x00", 6), 0, "", "Not a valid Orvik settings file header, 0x7335727A"},
        {"version 5", header("zr5s", 5) + v4Settings, 0, "", "Not a supported settings file version, 5"},
        {"version 0", header("zr5s", 0) + v4Settings, 0, "", "Failed to migrate settings file from version 0"},
        {"empty", "", 0, "", "Settings file not found"},
        {"2 MiB", header("zr5s", 4) + std::string(2 << 20, 'x'), 0, "", "Settings file is too large"},
    };
    for (const SettingsLoadCase& c : cases)
    {
        h->write_file("remote_data_test", c.bytes);
        SettingsDataV4 out = defaults;
        // The marker can stay in the log here, because the rows only search for their line and do
        // not require an otherwise empty log.
        mark_case(c.what);
        u32 result = load_settings_file(&out, str(h->path("remote_data_test")), &app()->transientArena);
        EXPECT_EQ(result, c.result) << c.what;
        std::string expected = c.expected.empty() ? defaultBytes : c.expected;
        // The loop below indexes both strings up to sizeof(out), so a fixture of another length
        // has to end the test before that.
        ASSERT_EQ(expected.size(), sizeof(out)) << c.what;
        std::string got = bytes_of(&out, sizeof(out));
        for (size_t i = 0; i < sizeof(out); ++i)
            if (got[i] != expected[i])
            {
                ADD_FAILURE() << c.what << ": first difference at byte " << i;
                break;
            }
        std::string log = h->log();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(h->read_file("remote_data_test"), c.bytes) << c.what;
    }
    // The two versions that hold the same content in their own orders agree.
    EXPECT_EQ(fixture("settings_v3.bin").size(), 1361u);
    EXPECT_EQ(fixture("settings_v1.bin").size(), 1311u);
}

// Walks through the failures around the file (no name, no file, a short read, no memory), then
// checks a store. The file written from the payload of the version 4 fixture must equal that
// fixture, header included.
TEST_F(PresetFiles, SettingsMissingShortReadNoMemoryAndStore)
{
    SettingsDataV4 out = {};
    EXPECT_EQ(load_settings_file(&out, OA_String{}, &app()->transientArena), 0u);
    EXPECT_NE(h->log().find("No settings filename supplied"), std::string::npos);
    EXPECT_EQ(load_settings_file(&out, str(h->path("nothing")), &app()->transientArena), 0u);
    EXPECT_NE(h->log().find("Settings file not found"), std::string::npos);
    h->write_file("s", fixture("settings_v4.bin"));
    h->faults.push_back({"/s", AppHarnessFileFault::ShortRead});
    EXPECT_EQ(load_settings_file(&out, str(h->path("s")), &app()->transientArena), 0u);
    EXPECT_NE(h->log().find("Not the whole settings file was read"), std::string::npos);
    h->faults.clear();
    OA_MemoryArena empty = {};
    h->blocksBeforeRefusal = 0;
    EXPECT_EQ(load_settings_file(&out, str(h->path("s")), &empty), 0u);
    h->blocksBeforeRefusal = -1;
    EXPECT_NE(h->log().find("Could not allocate needed size to read the settings file"), std::string::npos);

    std::string v4 = fixture("settings_v4.bin");
    SettingsDataV4 settings;
    // Skips the 8 header bytes, which are not part of SettingsDataV4; the store has to add them
    // again.
    memcpy(&settings, v4.data() + 8, sizeof(settings));
    EXPECT_EQ(store_settings_data(&settings, str(h->path("written"))), 1u);
    EXPECT_EQ(h->read_file("written"), v4);
    EXPECT_EQ(store_settings_data(&settings, OA_String{}), 0u);
    EXPECT_NE(h->log().find("No valid settings file path supplied"), std::string::npos);
}

// [SECTION] The first frame and the store
struct SettingsFrame : AppTest
{
    // The first frame's early lines went into the log file.
    std::string all_log() { return h->read_file("log_2026-12-19_07-30-15.txt") + h->log(); }
    // Builds a complete version 4 file of 8 + 1024 + 392 = 1424 bytes. This fixture runs no frame
    // in advance, so a test can put such a file in place before its first h->frame() reads it. In
    // the file the path starts at byte 8 and the preset at byte 1032, which is where the sums like
    // 8 + 1024 + 272 come from.
    std::string settingsWith(const std::string& path, const std::string& preset)
    {
        std::string field = path;
        // Pads with zeros up to the fixed width, so the preset lands at its offset whatever the
        // path's length. The path needs to be shorter than 1024 bytes to keep a terminator.
        field.resize(1024, '\0');
        return header("zr5s", 4) + field + preset;
    }
    // Clears the struct before the defaults are set, so two calls give identical bytes and the
    // result can be compared with memcmp-like checks.
    std::string defaultPreset()
    {
        PresetDataV3 p;
        memset(&p, 0, sizeof(p));
        default_preset_data(&p);
        return bytes_of(&p, sizeof(p));
    }
};

// Follows one loaded value through the whole first frame: the stored scale of 1.25 is replaced by
// 1.0, the menu and the window request follow the loaded mode, and the corrected scale is written
// back.
TEST_F(SettingsFrame, ProModeWithAnUnknownScale)
{
    // sample_v3 is Pro with a scale of 1.25.
    h->write_file("remote_data", settingsWith("", fixture("sample_v3.bin")));
    // The first frame does the loading, so the file had to be there before this call.
    h->frame();
    AppState* app = h->app();
    EXPECT_EQ(app->settingsDefaulted, 0u);
    EXPECT_EQ(app->workingSettings.preset.controlMode, 1);
    EXPECT_EQ((f32)app->workingSettings.preset.uiScale, 1.0f);
    // Set pending by the first frame and taken by its menu bar.
    EXPECT_EQ(gOsMenuItems[7].triggered, 1);
    EXPECT_EQ(gOsMenuItems[6].triggered, 0);
    EXPECT_EQ(gOsMenuItems[11].triggered, 0);
    EXPECT_EQ(h->commands.requestedWindowWidth, 720u);
    EXPECT_EQ(h->commands.requestedWindowHeight, 500u + (u32)app->menuBarHeight);
    // The scale stored back as 1.0 makes the first frame rewrite the file.
    std::string written = h->read_file("remote_data");
    ASSERT_EQ(written.size(), 1424u);
    f32 scale;
    // Copied out instead of read through a cast pointer, since the bytes of a string give no
    // promise of alignment for a float. The scale lies 336 bytes into the preset, at byte 1368 of
    // the file.
    memcpy(&scale, written.data() + 8 + 1024 + 336, 4);
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(h->ports->preferredInputName.size, 7u); // "Desk In"
}

// The settings file itself is good and only the preset it points to is gone. The settings must
// still load, while the snapshot, the name and the remembered path end up empty, so the next start
// does not look for the same missing file.
TEST_F(SettingsFrame, APresetFileThatFailsLeavesTheSnapshotZero)
{
    h->write_file("remote_data", settingsWith(h->path("gone.zr5"), defaultPreset()));
    h->frame();
    AppState* app = h->app();
    PresetDataV3 zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&app->presetSnapshot, &zero, sizeof(zero)), 0);
    EXPECT_EQ(app->presetName.size, 0u);
    EXPECT_EQ(app->workingSettings.lastPresetPath[0], 0);
    EXPECT_NE(all_log().find("Preset file not found"), std::string::npos);
    // Rewritten at once without the path.
    std::string written = h->read_file("remote_data");
    ASSERT_EQ(written.size(), 1424u);
    // Byte 8 is the first character of the path, so a zero there means an empty path.
    EXPECT_EQ(written[8], 0);
}

// Separates the two copies of the preset: presetSnapshot receives the preset file laid over the
// stored preset, while workingSettings.preset keeps what the settings file held. With a 192-byte
// payload the snapshot's remaining 200 bytes come from the stored preset.
TEST_F(SettingsFrame, AShortPresetFileIsLaidOverTheStoredPreset)
{
    h->write_file("presets.zr5", fixture("preset_v3_short.zr5"));
    std::string stored = defaultPreset();
    h->write_file("remote_data", settingsWith(h->path("presets.zr5"), stored));
    h->frame();
    AppState* app = h->app();
    std::string expected = fixture("sample_v3.bin").substr(0, 192) + stored.substr(192);
    EXPECT_EQ(bytes_of(&app->presetSnapshot, 392), expected);
    EXPECT_EQ(std::string((char*)app->presetName.data), "presets");
    EXPECT_EQ(std::string((char*)app->userDataDir.data), h->dir + "/");
    EXPECT_EQ(std::string(app->workingSettings.lastPresetPath), h->path("presets.zr5"));
    // The working preset is the stored one, not the file's.
    EXPECT_EQ(bytes_of(&app->workingSettings.preset, 392), stored);
}

TEST_F(SettingsFrame, ASettingsFileThatNeededAFixIsRewrittenAtOnce)
{
    std::string preset = defaultPreset();
    // The value 9 is out of range and is expected to come back as 1, both in the repaired settings
    // and in the file at byte 8 + 1024 + 270 = 1302.
    preset[270] = 9; // dimAmount
    h->write_file("remote_data", settingsWith("", preset));
    h->frame();
    EXPECT_NE(all_log().find("Settings file was invalid! Fixed, loaded and overwritten"), std::string::npos);
    std::string written = h->read_file("remote_data");
    ASSERT_EQ(written.size(), 1424u);
    EXPECT_EQ(written[8 + 1024 + 270], 1);
}

TEST_F(SettingsFrame, AStoredPathWithoutANulCountsAsEmpty)
{
    // Fills the path field to its last byte. Read as a C string it would run on into the preset
    // that follows, so the start-up has to notice the absent terminator and treat the path as
    // empty.
    std::string field(1024, 'p');
    h->write_file("remote_data", header("zr5s", 4) + field + defaultPreset());
    h->frame();
    EXPECT_NE(all_log().find("No valid preset file path supplied"), std::string::npos);
    EXPECT_EQ(h->app()->presetName.size, 0u);
}

// Pins down the retry rules. A failed store leaves storedSettings unchanged, so the difference
// from workingSettings remains and causes another try a second later. The same unsaved change is
// logged once, and a further change is logged again if it fails too.
TEST_F(SettingsFrame, AFailedStoreIsReportedOnceAndRetried)
{
    h->frame();
    AppState* app = h->app();
    h->log();
    h->faults.push_back({"remote_data", AppHarnessFileFault::FailReplace});
    app->workingSettings.preset.powerLed = 99;
    h->frame();
    std::string log = h->log();
    EXPECT_EQ(log.find("Storing settings") != std::string::npos, true) << log;
    EXPECT_NE(log.find("Error storing settings in"), std::string::npos) << log;
    // The stored copy may only follow a successful write. If it were updated here, the settings
    // would look saved and the retries would stop.
    EXPECT_NE(memcmp(&app->storedSettings, &app->workingSettings, sizeof(SettingsDataV4)), 0);
    u32 calls = h->replaceCalls;
    h->frame(); // within the second: no new try
    EXPECT_EQ(h->replaceCalls, calls);
    h->advance_clock(1000);
    h->frame(); // a quiet retry
    // Exactly one more call: the retry took place although it logged nothing.
    EXPECT_EQ(h->replaceCalls, calls + 1);
    EXPECT_EQ(h->log(), "");
    // A new change is reported again.
    app->workingSettings.preset.powerLed = 98;
    h->advance_clock(1000);
    h->frame();
    EXPECT_NE(h->log().find("Error storing settings in"), std::string::npos);
    h->faults.clear();
    h->advance_clock(1000);
    h->frame();
    // After a successful store the two copies agree again, which is what ends the retries.
    EXPECT_EQ(memcmp(&app->storedSettings, &app->workingSettings, sizeof(SettingsDataV4)), 0);
    EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 98);
}

// Makes a real write fail partway, in place of an injected fault. The file needs 1424 bytes and
// the limit allows 1000, so a store that wrote straight into remote_data would leave it cut short.
TEST_F(SettingsFrame, AFileSizeLimitLeavesTheOldFileUntilItIsLifted)
{
    h->frame();
    AppState* app = h->app();
    app->workingSettings.preset.powerLed = 90;
    h->frame();
    std::string old = h->read_file("remote_data");
    ASSERT_EQ(old.size(), 1424u);

    struct sigaction ignore = {}, previous = {};
    // Going over the file size limit raises SIGXFSZ, whose default action ends the process. Once
    // it is ignored, the write returns an error that the store can handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    app->workingSettings.preset.powerLed = 91;
    // Moves past the half second that has to lie between two writes; otherwise this frame would
    // not try to store at all.
    h->advance_clock(500);
    h->frame();
    // Lifted before the checks, so the limit does not affect whatever the test writes later. The
    // limit goes first and the signal handling second, so there is no moment with a low limit and
    // the default action.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_NE(h->log().find("Error storing settings in"), std::string::npos);
    EXPECT_EQ(h->read_file("remote_data"), old);
    h->advance_clock(1000);
    h->frame();
    EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 91);
    // Looks for leftovers: after the failed and the successful store, the directory may hold
    // nothing but the settings file and logs.
    for (const std::string& name : files_in(h->dir))
        EXPECT_TRUE(name == "remote_data" || name.rfind("log_", 0) == 0) << name;
}

// [SECTION] Keeping a file that did not load, the write interval, failures shown
TEST_F(SettingsFrame, ASettingsFileThatDidNotLoadIsKeptBesideItBeforeTheFirstWrite)
{
    // Contents that the start-up refuses for different reasons. Each row has to survive as
    // remote_data.bak before the first write replaces it.
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"newer version", header("zr5s", 5) + std::string(1416, '\x07')},
        {"version 0", header("zr5s", 0) + std::string(1416, '\x01')},
        {"another header", "not a settings file at all"},
        {"six bytes", "zr5s\x04\x00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A row needs a start-up of its own, since the settings are read in the first frame. The
        // new harness also brings an empty directory.
        delete h;
        h = new AppHarness();
        h->write_file("remote_data", c.bytes);
        h->write_file("remote_data.bak", "an older backup");
        h->frame();
        AppState* app = h->app();
        EXPECT_EQ(app->settingsDefaulted, 1u);
        // Falling back to defaults is no reason to write by itself. The old file stays until a
        // setting really changes.
        EXPECT_EQ(h->read_file("remote_data"), c.bytes); // nothing written yet
        h->log();
        app->workingSettings.preset.powerLed = 77;
        h->frame();
        // The backup that was already there is replaced, so remote_data.bak now holds the file
        // refused at this start.
        EXPECT_EQ(h->read_file("remote_data.bak"), c.bytes);
        std::string written = h->read_file("remote_data");
        ASSERT_EQ(written.size(), 1424u);
        EXPECT_EQ((u8)written[8 + 1024 + 272], 77);
        std::string log = h->log();
        EXPECT_EQ(count_of_text(log, "Kept the settings file that did not load as " + h->path("remote_data.bak")), 1u)
            << log;
        // Only the file that did not load is kept: later writes leave the backup.
        h->write_file("remote_data.bak", "the user's own copy");
        app->workingSettings.preset.powerLed = 78;
        // Lets the half second since the last write pass, so the second change is stored in the
        // next frame.
        h->advance_clock(500);
        h->frame();
        EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 78);
        EXPECT_EQ(h->read_file("remote_data.bak"), "the user's own copy");
    }
}

// The counterpart of the test above: with no file there is nothing to keep, and a file that loaded
// needs no copy. In both cases the first change is written in the very next frame, without the
// clock moving, since no earlier write holds it back.
TEST_F(SettingsFrame, AMissingOrGoodSettingsFileMakesNoBackup)
{
    for (bool good : {false, true})
    {
        SCOPED_TRACE(good ? "good file" : "no file");
        delete h;
        h = new AppHarness();
        if (good) h->write_file("remote_data", settingsWith("", defaultPreset()));
        h->frame();
        h->app()->workingSettings.preset.powerLed = 66;
        h->frame();
        EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 66);
        EXPECT_FALSE(h->file_exists("remote_data.bak"));
        EXPECT_EQ(h->log().find("Kept the settings file"), std::string::npos);
    }
}

TEST_F(SettingsFrame, ASettingsFileThatCannotBeReadIsNeverWrittenOver)
{
    // Not readable, so no copy of it can be kept: it stays as it is, and
    // the user is told that settings cannot be stored.
    std::string bytes = header("zr5s", 4) + std::string(1416, '\x02');
    h->write_file("remote_data", bytes);
    // The bytes on disk stay intact and only opening them for reading fails. So the copy fails as
    // well, and without a copy the store must not go on to replace the file.
    h->faults.push_back({"/remote_data", AppHarnessFileFault::FailOpenRead});
    h->frame();
    AppState* app = h->app();
    EXPECT_EQ(app->settingsDefaulted, 1u);
    // Three changes a second apart, so each frame is due for another try. One message for all of
    // them shows that the box is not repeated with every failure.
    for (int i = 0; i < 3; ++i)
    {
        app->workingSettings.preset.powerLed = (u8)(50 + i);
        h->advance_clock(1000);
        h->frame();
    }
    EXPECT_EQ(h->read_file("remote_data"), bytes);
    EXPECT_FALSE(h->file_exists("remote_data.bak"));
    EXPECT_NE(h->log().find("Could not keep the settings file that did not load as " + h->path("remote_data.bak")),
              std::string::npos);
    ASSERT_EQ(h->messages.size(), 1u);
    EXPECT_NE(h->messages[0].text.find("Settings cannot be stored in " + h->path("remote_data")), std::string::npos);
    // Readable again: kept, then written.
    h->faults.clear();
    h->advance_clock(1000);
    h->frame();
    EXPECT_EQ(h->read_file("remote_data.bak"), bytes);
    // 52 is the value from the last round of the loop, 50 + 2. The changes made while storing was
    // blocked were held in workingSettings and needed no new edit.
    EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 52);
}

// Checks the write interval from both sides: not too many writes while a value changes in every
// frame, and not too old a value in the file at any point. Each frame sets a different powerLed,
// so the byte found in the file tells which change was stored.
TEST_F(SettingsFrame, ChangesEveryFrameAreWrittenAtMostTwiceASecondAndTheLastOneStays)
{
    h->frame();
    AppState* app = h->app();
    u32 before = h->replaceCalls;
    // A slider dragged for three seconds at 30 frames a second.
    std::vector<u64> changedAt(256, 0);
    for (u32 i = 0; i < 90; ++i)
    {
        // 33 ms a frame means that the half second is over at the 16th frame after a write, at 528
        // ms. Over 90 frames, or 2970 ms, that makes about six writes, hence the bounds of 5 and 7
        // below.
        h->advance_clock(33);
        app->workingSettings.preset.powerLed = (u8)(100 + i);
        changedAt[100 + i] = h->clock();
        h->frame();
        // A kill now loses no more than the last half second.
        std::string written = h->read_file("remote_data");
        // A file that is not complete yet is accepted in the first round only; from the second
        // round on it has to be there in full.
        if (written.size() == 1424u)
        {
            u8 value = (u8)written[8 + 1024 + 272];
            // The age of the stored value is the time since it was set. One frame is added to the
            // half second because a write can only happen when a frame runs.
            EXPECT_LE(h->clock() - changedAt[value], 500u + 33u) << i;
        }
        else EXPECT_LT(i, 1u);
    }
    u32 writes = h->replaceCalls - before;
    EXPECT_GE(writes, 5u);
    EXPECT_LE(writes, 7u);
    // Still, the last state reaches the file once the changes stop.
    for (int i = 0; i < 20; ++i)
    {
        // Twenty frames of 33 ms are 660 ms, more than the interval, so the last change becomes
        // due although nothing changes any more. The value expected below is 100 + 89 = 189.
        h->advance_clock(33);
        h->frame();
    }
    EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 189);
    EXPECT_EQ(memcmp(&app->storedSettings, &app->workingSettings, sizeof(SettingsDataV4)), 0);
}

// Quitting has to override the write interval. Value 10 is written at once, 11 is held back
// because the clock has not moved, and 12 must reach the file in the frame that sees the quit
// request, as no later frame can be counted on.
TEST_F(SettingsFrame, ClosingWritesTheLastChangeAtOnce)
{
    for (bool speakers : {false, true})
    {
        SCOPED_TRACE(speakers ? "with speakers" : "without speakers");
        delete h;
        h = new AppHarness();
        h->frame();
        AppState* app = h->app();
        app->workingSettings.preset.powerLed = 10;
        h->frame();
        ASSERT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 10);
        // Within the half second of the last write.
        app->workingSettings.preset.powerLed = 11;
        h->frame();
        EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 10);
        app->workingSettings.preset.powerLed = 12;
        if (speakers)
        {
            // Gives the second round two speakers, with the thread state set to stopped, so the
            // last write is checked for closing with speakers as well as without.
            app->midiHandler.manager.speakerCount = 2;
            app->midiHandler.threadState = ThreadState_Stopped;
        }
        h->input.quitRequested = 1;
        h->frame();
        EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 12);
        h->input.quitRequested = 0;
    }
}

// While the program runs, a store that fails puts up one message box. During closing the same kind
// of failure must only reach the log, because a box would wait for the user before the program
// could end.
TEST_F(SettingsFrame, AFailedWriteWhileClosingIsLoggedWithoutABoxThatWouldHoldTheEnd)
{
    h->frame();
    AppState* app = h->app();
    h->faults.push_back({"remote_data", AppHarnessFileFault::FailReplace});
    app->workingSettings.preset.powerLed = 31;
    h->input.quitRequested = 1;
    h->frame();
    h->input.quitRequested = 0;
    EXPECT_NE(h->log().find("Error storing settings in " + h->path("remote_data")), std::string::npos);
    EXPECT_TRUE(h->messages.empty());
}

TEST_F(SettingsFrame, SettingsThatCannotBeStoredAreShownOnceWithTheirPlace)
{
    // A row is a way to make storing fail together with the way to undo it, so one loop can check
    // the failure, the single message and the recovery for different causes.
    struct Case
    {
        const char* name;
        std::function<void(AppHarness*)> block;
        std::function<void(AppHarness*)> unblock;
    };
    // Declared outside the table because the lambdas of the last row capture these variables by
    // reference; the saved limit has to be read before any row lowers it.
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    Case cases[] = {
        {"the settings file is a directory",
         [](AppHarness* t) { ASSERT_EQ(mkdir(t->path("remote_data").c_str(), 0700), 0); },
         [](AppHarness* t) { ASSERT_EQ(rmdir(t->path("remote_data").c_str()), 0); }},
        {"a dangling link into a missing directory",
         [](AppHarness* t) { ASSERT_EQ(symlink(t->path("gone/remote_data").c_str(), t->path("remote_data").c_str()), 0); },
         [](AppHarness* t) { ASSERT_EQ(mkdir(t->path("gone").c_str(), 0700), 0); }},
        {"a full disk",
         [&](AppHarness*) {
             // The signal is ignored before the limit goes down, and the undo below runs in the
             // opposite order, so a write over the limit cannot end the test program.
             sigaction(SIGXFSZ, &ignore, &previous);
             rlimit small = saved;
             small.rlim_cur = 1000;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&](AppHarness*) {
             setrlimit(RLIMIT_FSIZE, &saved);
             sigaction(SIGXFSZ, &previous, nullptr);
         }},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        delete h;
        h = new AppHarness();
        h->frame();
        AppState* app = h->app();
        c.block(h);
        // Four changes a second apart give four failed tries, with values 20 to 23. Only one
        // message may come from them.
        for (int i = 0; i < 4; ++i)
        {
            app->workingSettings.preset.powerLed = (u8)(20 + i);
            h->advance_clock(1000);
            h->frame();
        }
        // Undone before the checks: a failing ASSERT returns from the test at once and would leave
        // the file size limit in force for the tests after it.
        c.unblock(h);
        ASSERT_EQ(h->messages.size(), 1u);
        EXPECT_EQ(h->messages[0].type, PlatformErrorType_Warning);
        EXPECT_NE(h->messages[0].text.find("Settings cannot be stored in " + h->path("remote_data")),
                  std::string::npos)
            << h->messages[0].text;
        EXPECT_NE(h->log().find("Error storing settings in " + h->path("remote_data")), std::string::npos);
        // The change is kept and stored once that works again.
        EXPECT_EQ(app->workingSettings.preset.powerLed, 23);
        h->advance_clock(1000);
        h->frame();
        EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 23);
        // Still one message: the store that succeeded adds none.
        EXPECT_EQ(h->messages.size(), 1u);
    }
}

// [SECTION] A data directory another user can write to
namespace
{
// A directory outside the data directory, for the files a planted link
// points at.
struct Outside
{
    // Stays empty if the directory could not be made.
    std::string dir;
    Outside()
    {
        char pattern[] = "/tmp/zr5_outside_XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a literal. The name is unique for each object.
        if (mkdtemp(pattern)) dir = pattern;
    }
    // Removes the directory with everything in it, so files that a wrongly followed link created
    // there do not stay behind.
    ~Outside() { system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Gives an empty string for a file that is not there, which differs from the text the test
    // puts into its file.
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};
} // namespace

// The start-up found the directory not safe (another user's, or writable by
// others): links planted there (the settings file to a file of the user's,
// the next log names dangling) take no write; the user is told once, with
// the path and why; the program runs on without storing.
TEST_F(SettingsFrame, AnUntrustedDataDirectoryIsNotStoredInAndSaysWhyOnce)
{
    Outside outside;
    { std::ofstream(outside.path("victim")) << "the victim's bytes"; }
    ASSERT_EQ(symlink(outside.path("victim").c_str(), h->path("remote_data").c_str()), 0);
    ASSERT_EQ(symlink(outside.path("log").c_str(), h->path("log_2026-12-19_07-30-15.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.path("log2").c_str(), h->path("log_2026-12-19_07-30-15-2.txt").c_str()), 0);
    static const char why[] = "every user may write to it";
    // Set before the first frame, which is when the start-up looks at the directory. The OA_String
    // only points at the text, so the array is static and stays valid for as long as the harness
    // runs.
    h->memory.platform.userPathDistrust = OA_String{(u32)strlen(why), (u8*)why};
    if (geteuid() == 0)
    {
        // As another user would have planted them.
        for (const char* name : {"remote_data", "log_2026-12-19_07-30-15.txt", "log_2026-12-19_07-30-15-2.txt"})
            ASSERT_EQ(lchown(h->path(name).c_str(), 65534, 65534), 0);
    }
    h->frame();
    AppState* app = h->app();
    // Three changes, each due for a store, show that no try is made later either and that the
    // message is not repeated.
    for (int i = 0; i < 3; ++i)
    {
        app->workingSettings.preset.powerLed = (u8)(30 + i);
        h->advance_clock(1000);
        h->frame();
    }
    EXPECT_EQ(outside.read("victim"), "the victim's bytes");
    struct stat info;
    // lstat failing means that the name does not exist: opening a dangling link for writing would
    // have created its target here.
    EXPECT_NE(lstat(outside.path("log").c_str(), &info), 0);
    EXPECT_NE(lstat(outside.path("log2").c_str(), &info), 0);
    EXPECT_EQ(h->replaceCalls, 0u);
    std::vector<std::string> names = files_in(h->dir);
    std::sort(names.begin(), names.end());
    // The directory must hold exactly the three planted links, so no log under a further name, no
    // backup and no temporary file was added.
    EXPECT_EQ(names, (std::vector<std::string>{"log_2026-12-19_07-30-15-2.txt", "log_2026-12-19_07-30-15.txt",
                                                "remote_data"}));
    ASSERT_EQ(h->messages.size(), 1u);
    EXPECT_EQ(h->messages[0].type, PlatformErrorType_Warning);
    EXPECT_NE(h->messages[0].text.find("The user data directory " + h->dir + "\nis not safe to store in: " + why),
              std::string::npos)
        << h->messages[0].text;
    EXPECT_NE(h->log().find("is not safe to store in (every user may write to it)"), std::string::npos);
}

// Whatever the directory: the log file is always a new file, and a name
// taken (by a dangling link, by a file) gives the next name.
TEST_F(SettingsFrame, TheLogFileIsAlwaysNewAndATakenNameGivesTheNext)
{
    Outside outside;
    ASSERT_EQ(symlink(outside.path("made").c_str(), h->path("log_2026-12-19_07-30-15.txt").c_str()), 0);
    if (geteuid() == 0)
    {
        ASSERT_EQ(lchown(h->path("log_2026-12-19_07-30-15.txt").c_str(), 65534, 65534), 0);
    }
    // Takes the second name with an ordinary file, while the first is taken by a link. The log
    // therefore has to go to the name ending in -3, and the other run's text must stay as it was.
    h->write_file("log_2026-12-19_07-30-15-2.txt", "another run's log");
    h->frame();
    struct stat info;
    EXPECT_NE(lstat(outside.path("made").c_str(), &info), 0);
    EXPECT_EQ(h->read_file("log_2026-12-19_07-30-15-2.txt"), "another run's log");
    std::string log = h->read_file("log_2026-12-19_07-30-15-3.txt");
    EXPECT_NE(log.find("Settings file not found"), std::string::npos) << log; // the early lines
    ASSERT_EQ(lstat(h->path("log_2026-12-19_07-30-15-3.txt").c_str(), &info), 0);
    // Readable and writable for the owner alone. The mask leaves out the file type bits that
    // st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(h->messages.empty());
}

// Another user's settings file (0666, so anyone could write it) in the data
// directory is not the user's: it is not loaded, not kept as the backup, and
// the first store puts a file of the user's own in its place without
// writing through it.
TEST_F(SettingsFrame, AnotherUsersSettingsFileIsNeitherLoadedNorWrittenThrough)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the settings file to another user";
    PresetDataV3 theirs;
    memset(&theirs, 0, sizeof(theirs));
    default_preset_data(&theirs);
    // A value the defaults do not have, as the check below confirms, so it would give away that
    // this file had been loaded.
    theirs.powerLed = 99;
    std::string bytes = settingsWith("/somewhere/theirs.zr5", bytes_of(&theirs, sizeof(theirs)));
    h->write_file("remote_data", bytes);
    ASSERT_EQ(chown(h->path("remote_data").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(h->path("remote_data").c_str(), 0666), 0);
    // A second hard link to the same file. When remote_data is replaced by a new file, the old one
    // can still be read under this name, and a write through it would show there.
    ASSERT_EQ(link(h->path("remote_data").c_str(), h->path("their_name").c_str()), 0);
    h->frame();
    AppState* app = h->app();
    EXPECT_EQ(app->settingsDefaulted, 1u);
    EXPECT_NE(app->workingSettings.preset.powerLed, 99);
    EXPECT_EQ(app->workingSettings.lastPresetPath[0], 0);
    EXPECT_NE(all_log().find("Settings file " + h->path("remote_data") +
                             " belongs to another user (or is its link): it is not loaded"),
              std::string::npos);
    app->workingSettings.preset.powerLed = 44;
    h->advance_clock(1000);
    h->frame();
    EXPECT_EQ(h->read_file("their_name"), bytes);
    EXPECT_FALSE(h->file_exists("remote_data.bak"));
    struct stat info;
    ASSERT_EQ(lstat(h->path("remote_data").c_str(), &info), 0);
    // The test runs as root here, so owner 0 shows that remote_data is now a new file of the
    // running user and not the old one with other contents.
    EXPECT_EQ(info.st_uid, 0u);
    // The wider mask also covers the set-id and sticky bits, so none of the old file's 0666 mode
    // or any special bit may carry over.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ((u8)h->read_file("remote_data")[8 + 1024 + 272], 44);
    EXPECT_TRUE(h->messages.empty());
}
