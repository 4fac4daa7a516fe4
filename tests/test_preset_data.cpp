// The preset record: its layout and defaults against golden records made by
// tests/fixtures/preset_records.py, the validation's boundaries, the
// frequency tables and the migrations of the older records.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "zr5_preset_data.h"

namespace
{
// Binary mode keeps line-end translation from changing the record bytes. A file that cannot be
// opened gives an empty string, which the size check in load_fixture then reports.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(ZR5_FIXTURES_DIR) + "/presets/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename T> std::string bytes_of(const T& record) { return std::string((const char*)&record, sizeof(T)); }

// Copies nothing unless the sizes match, so a fixture made for another layout is reported and not
// read past its end. ASSERT_EQ needs a function that returns void, hence the output pointer. It
// also leaves just this helper: the calling test goes on, with its record as it was.
template <typename T> void load_fixture(T* record, const char* name)
{
    std::string bytes = fixture(name);
    ASSERT_EQ(bytes.size(), sizeof(T)) << name;
    memcpy(record, bytes.data(), sizeof(T));
}

// The zeroing comes first because default_preset_data leaves some bytes unwritten, as the 0x55
// prefill in the first test shows. Without it, byte comparisons of two such records would depend
// on whatever the stack held before.
PresetDataV3 defaults()
{
    PresetDataV3 preset;
    memset(&preset, 0, sizeof(preset));
    default_preset_data(&preset);
    return preset;
}

// First byte at which two records differ, or -1.
template <typename T> int first_difference(const T& a, const T& b)
{
    // Comparing raw bytes also covers reserved fields and name tails, and counts a NaN as equal to
    // the same NaN bits. The result is the lowest differing offset, so a failed expectation shows
    // where in the layout to look.
    for (size_t i = 0; i < sizeof(T); ++i)
        if (((const u8*)&a)[i] != ((const u8*)&b)[i]) return (int)i;
    return -1;
}
} // namespace

TEST(PresetDefaults, MatchTheGoldenRecords)
{
    PresetDataV3 zero;
    // From a zeroed start the skipped bytes read 0, the same as fields whose default is 0. This
    // record alone cannot tell the two apart; the prefilled run that follows can.
    memset(&zero, 0, sizeof(zero));
    default_preset_data(&zero);
    PresetDataV3 golden;
    load_fixture(&golden, "default_v3_zero.bin");
    EXPECT_EQ(first_difference(zero, golden), -1);

    // Over 0x55 the untouched bytes show: balance differences, Vendelhof
    // bytes and the reference-name tails.
    PresetDataV3 prefilled;
    memset(&prefilled, 0x55, sizeof(prefilled));
    default_preset_data(&prefilled);
    load_fixture(&golden, "default_v3_55.bin");
    EXPECT_EQ(first_difference(prefilled, golden), -1);
    // Neither byte of the 16-bit difference is written, so the two prefilled bytes read back as
    // 0x5555.
    EXPECT_EQ((s16)prefilled.sections[2].balanceDiff, (s16)0x5555);
    EXPECT_EQ(prefilled.vendelhofShown, 0x55);
    EXPECT_EQ(prefilled.vendelhofMode, 0x55);
    // Byte 11 reads 0, so the defaults wrote it, while byte 12 still holds the prefill. The name
    // is written up to its NUL and the rest of the field is not cleared.
    EXPECT_EQ((u8)prefilled.references[1].name[12], 0x55);
    EXPECT_EQ(prefilled.references[1].name[11], 0);

    PresetDataV2 v2;
    memset(&v2, 0x55, sizeof(v2));
    // The pointer type picks the overload for the version 2 record, which has its own golden file.
    default_preset_data(&v2);
    PresetDataV2 goldenV2;
    load_fixture(&goldenV2, "default_v2_55.bin");
    EXPECT_EQ(first_difference(v2, goldenV2), -1);
}

TEST(PresetDefaults, ValidateUnchangedWithResultOne)
{
    PresetDataV3 preset = defaults();
    PresetDataV3 before = preset;
    // A result of 1 means that no value was out of range. The byte comparison after it adds that
    // the defaults are a fixed point: the validation also recomputes differences, and those must
    // already agree here.
    EXPECT_EQ(validate_and_fix_preset(&preset), 1u);
    EXPECT_EQ(first_difference(preset, before), -1);
}

TEST(PresetValidation, AZeroFilledRecordGetsDimAndDisplayInfo)
{
    PresetDataV3 preset;
    memset(&preset, 0, sizeof(preset));
    // Zero lies outside the range of just two fields, dimAmount and remoteDisplayInfo, which is
    // enough for the result 0. The whole-record comparison shows that nothing else is touched, so
    // fields such as powerLed stay 0 and do not get their fallback of 50.
    EXPECT_EQ(validate_and_fix_preset(&preset), 0u);
    PresetDataV3 expected;
    memset(&expected, 0, sizeof(expected));
    expected.dimAmount = 1;
    expected.remoteDisplayInfo = 2;
    EXPECT_EQ(first_difference(preset, expected), -1);
}

// One field set on the defaults, the result and what the field reads after.
struct ValidationCase
{
    // Printed when an expectation fails, since the loop over the table gives the same source
    // position for each case.
    const char* what;
    std::function<void(PresetDataV3&)> set;
    // Returns f64 so that one table can hold bytes, signed 16-bit differences and floats. Each of
    // these converts to double without loss, which makes the exact comparison with the expected
    // value valid.
    std::function<f64(const PresetDataV3&)> get;
    f64 expected;
    // 1 when the validation found nothing out of range, 0 when it had to replace a value.
    // Recomputing a stale difference does not count as a repair.
    u32 result;
};

// The leading p. is part of the macros. In SET it reaches just the first statement, so a case that
// sets two fields writes p. itself in the second, as the stale difference cases do.
#define FIELD(expr) [](const PresetDataV3& p) { return (f64)(p.expr); }
#define SET(expr) [](PresetDataV3& p) { p.expr; }

TEST(PresetValidation, BoundaryTable)
{
    // Most cases come in pairs on both sides of a limit. The source accepts 0 to 4 and also 11, so
    // 5, 10 and 12 fall back to 0. An out-of-range highShelf becomes 58 in section 1 but 64 in
    // sections 0 and 2. A stale difference is recomputed as lead minus right: 70 - 60 = 10, and 60
    // with the default right of 64 gives -4. The fractional limits such as 23.5 and 23.75 are
    // exact in single precision, so the comparisons need no tolerance.
    const ValidationCase cases[] = {
        {"controlMode 1", SET(controlMode = 1), FIELD(controlMode), 1, 1},
        {"controlMode 2", SET(controlMode = 2), FIELD(controlMode), 0, 0},
        {"selectedSource 4", SET(selectedSource = 4), FIELD(selectedSource), 4, 1},
        {"selectedSource 5", SET(selectedSource = 5), FIELD(selectedSource), 0, 0},
        {"selectedSource 10", SET(selectedSource = 10), FIELD(selectedSource), 0, 0},
        {"selectedSource 11 (none)", SET(selectedSource = 11), FIELD(selectedSource), 11, 1},
        {"selectedSource 12", SET(selectedSource = 12), FIELD(selectedSource), 0, 0},
        {"inputOffset 12", SET(sources[3].inputOffset = 12.0f), FIELD(sources[3].inputOffset), 12, 1},
        {"inputOffset -12", SET(sources[0].inputOffset = -12.0f), FIELD(sources[0].inputOffset), -12, 1},
        {"inputOffset 12.5", SET(sources[3].inputOffset = 12.5f), FIELD(sources[3].inputOffset), 0, 0},
        {"inputOffset -inf", SET(sources[1].inputOffset = -INFINITY), FIELD(sources[1].inputOffset), 0, 0},
        {"balanceLead 127", SET(sections[0].balanceLead = 127), FIELD(sections[0].balanceLead), 127, 1},
        {"balanceLead 128", SET(sections[0].balanceLead = 128), FIELD(sections[0].balanceLead), 64, 0},
        {"balanceRight 255", SET(sections[3].balanceRight = 255), FIELD(sections[3].balanceRight), 64, 0},
        {"front highShelf 200", SET(sections[0].highShelf = 200), FIELD(sections[0].highShelf), 64, 0},
        {"center highShelf 200", SET(sections[1].highShelf = 200), FIELD(sections[1].highShelf), 58, 0},
        {"center highShelf 127", SET(sections[1].highShelf = 127), FIELD(sections[1].highShelf), 127, 1},
        {"rear highShelf 128", SET(sections[2].highShelf = 128), FIELD(sections[2].highShelf), 64, 0},
        {"lowShelfLead 128", SET(sections[1].lowShelfLead = 128), FIELD(sections[1].lowShelfLead), 64, 0},
        {"lowShelfRight 128", SET(sections[2].lowShelfRight = 128), FIELD(sections[2].lowShelfRight), 64, 0},
        {"lowCut 127", SET(sections[0].lowCut = 127), FIELD(sections[0].lowCut), 127, 1},
        {"lowCut 128", SET(sections[0].lowCut = 128), FIELD(sections[0].lowCut), 40, 0},
        {"subLowCut 128", SET(sections[3].subLowCut = 128), FIELD(sections[3].subLowCut), 0, 0},
        {"subCrossover 128", SET(sections[2].subCrossover = 128), FIELD(sections[2].subCrossover), 72, 0},
        {"subGainLead 128", SET(sections[0].subGainLead = 128), FIELD(sections[0].subGainLead), 64, 0},
        {"subGainRight 128", SET(sections[0].subGainRight = 128), FIELD(sections[0].subGainRight), 64, 0},
        {"subDelayLead 128", SET(sections[1].subDelayLead = 128), FIELD(sections[1].subDelayLead), 55, 0},
        {"subDelayRight 128", SET(sections[3].subDelayRight = 128), FIELD(sections[3].subDelayRight), 55, 0},
        {"subType 3", SET(sections[0].subType = 3), FIELD(sections[0].subType), 3, 1},
        {"subType 4", SET(sections[0].subType = 4), FIELD(sections[0].subType), 0, 0},
        {"balanceDiff any", SET(sections[0].balanceDiff = -999), FIELD(sections[0].balanceDiff), -999, 1},
        {"toedIn any", SET(sections[0].toedIn = 200), FIELD(sections[0].toedIn), 200, 1},
        {"subPolarity any", SET(sections[0].subPolarity = 9), FIELD(sections[0].subPolarity), 9, 1},
        {"stale lowShelfDiff", SET(sections[2].lowShelfLead = 70; p.sections[2].lowShelfRight = 60),
         FIELD(sections[2].lowShelfDiff), 10, 1},
        {"stale subGainDiff", SET(sections[1].subGainLead = 60; p.sections[1].subGainDiff = 77),
         FIELD(sections[1].subGainDiff), -4, 1},
        {"stale subDelayDiff", SET(sections[3].subDelayRight = 0), FIELD(sections[3].subDelayDiff), 55, 1},
        {"dimAmount 2", SET(dimAmount = 2), FIELD(dimAmount), 2, 1},
        {"dimAmount 0", SET(dimAmount = 0), FIELD(dimAmount), 1, 0},
        {"dimAmount 3", SET(dimAmount = 3), FIELD(dimAmount), 1, 0},
        {"analogInputGain 128", SET(analogInputGain = 128), FIELD(analogInputGain), 64, 0},
        {"powerLed 127", SET(powerLed = 127), FIELD(powerLed), 127, 1},
        {"powerLed 128", SET(powerLed = 128), FIELD(powerLed), 50, 0},
        {"specialOptions 7", SET(specialOptions = 7), FIELD(specialOptions), 7, 1},
        {"specialOptions 8", SET(specialOptions = 8), FIELD(specialOptions), 3, 0},
        {"remoteButtonFunction 8", SET(remoteButtonFunction = 8), FIELD(remoteButtonFunction), 8, 1},
        {"remoteButtonFunction 15", SET(remoteButtonFunction = 15), FIELD(remoteButtonFunction), 15, 1},
        {"remoteButtonFunction 16", SET(remoteButtonFunction = 16), FIELD(remoteButtonFunction), 0, 0},
        {"remoteDisplayInfo 3", SET(remoteDisplayInfo = 3), FIELD(remoteDisplayInfo), 3, 1},
        {"remoteDisplayInfo 4", SET(remoteDisplayInfo = 4), FIELD(remoteDisplayInfo), 2, 0},
        {"remoteDisplayInfo 0", SET(remoteDisplayInfo = 0), FIELD(remoteDisplayInfo), 2, 0},
        {"remoteDisplayBrightness 15", SET(remoteDisplayBrightness = 15), FIELD(remoteDisplayBrightness), 15, 1},
        {"remoteDisplayBrightness 16", SET(remoteDisplayBrightness = 16), FIELD(remoteDisplayBrightness), 15, 0},
        {"surroundSoloMode any", SET(surroundSoloMode = 250), FIELD(surroundSoloMode), 250, 1},
        {"lfeToCenter any", SET(lfeToCenter = 250), FIELD(lfeToCenter), 250, 1},
        {"selectedReference 1", SET(selectedReference = 1), FIELD(selectedReference), 1, 1},
        {"selectedReference 2", SET(selectedReference = 2), FIELD(selectedReference), 0, 0},
        {"levelDb -63", SET(references[0].levelDb = -63.0f), FIELD(references[0].levelDb), -63, 1},
        {"levelDb -63.5", SET(references[0].levelDb = -63.5f), FIELD(references[0].levelDb), 0, 0},
        {"levelDb 23.5", SET(references[1].levelDb = 23.5f), FIELD(references[1].levelDb), 23.5, 1},
        {"levelDb 23.75", SET(references[1].levelDb = 23.75f), FIELD(references[1].levelDb), 0, 0},
        {"levelDb NaN", SET(references[1].levelDb = NAN), FIELD(references[1].levelDb), 0, 0},
        {"levelDb inf", SET(references[0].levelDb = INFINITY), FIELD(references[0].levelDb), 0, 0},
        {"uiScale any", SET(uiScale = 1.25f), FIELD(uiScale), 1.25, 1},
        {"resetVolume 127", SET(resetVolume = 127), FIELD(resetVolume), 127, 1},
        {"resetVolume 128", SET(resetVolume = 128), FIELD(resetVolume), 43, 0},
        {"reserved any", SET(reserved = 5), FIELD(reserved), 5, 1},
        {"vendelhof any", SET(vendelhofMode = 7), FIELD(vendelhofMode), 7, 1},
    };
    for (const ValidationCase& c : cases)
    {
        // Fresh defaults for each case keep a repair made in one from hiding or causing a failure
        // in the next.
        PresetDataV3 preset = defaults();
        c.set(preset);
        // The validation must run between set and get: the expected value is the one after the
        // repair. Other fields are not looked at here.
        EXPECT_EQ(validate_and_fix_preset(&preset), c.result) << c.what;
        EXPECT_EQ(c.get(preset), c.expected) << c.what;
    }
}

// A comparison with NaN is false, so a test that asks whether the value lies beyond a limit does
// not catch it. The reference level behaves differently: in the boundary table its NaN becomes 0
// with the result 0.
TEST(PresetValidation, AnInputOffsetOfNaNPassesAsTheRangeTestSays)
{
    PresetDataV3 preset = defaults();
    preset.sources[2].inputOffset = NAN;
    EXPECT_EQ(validate_and_fix_preset(&preset), 1u);
    // NaN is not equal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(isnan((f32)preset.sources[2].inputOffset));
}

TEST(PresetValidation, NamesWithoutANulAreCutOnACharacterBoundary)
{
    // The field has 24 bytes, so at most 23 can be text. A full field loses byte 23 to the NUL,
    // and if that splits a UTF-8 sequence the whole sequence goes. The three-byte one occupies
    // bytes 21 to 23, so 21 bytes remain; the two-byte one at 21 and 22 is complete and stays. The
    // letter e is a separate literal because it is a hex digit and would otherwise join the escape
    // before it.
    struct Case
    {
        const char* what;
        std::string bytes; // 24 bytes put into the field
        std::string expected;
        u32 result;
    } cases[] = {
        {"23 bytes and a NUL", std::string(23, 'a') + '\0', std::string(23, 'a'), 1},
        {"24 bytes", std::string(24, 'b'), std::string(23, 'b'), 0},
        // A two-byte sequence at bytes 22 and 23: the cut moves back to 22.
        {"two-byte sequence across byte 23", std::string(22, 'c') + "\xC3\xA9", std::string(22, 'c'), 0},
        {"two-byte sequence ending at 22", std::string(21, 'd') + "\xC3\xA9" + "e", std::string(21, 'd') + "\xC3\xA9",
         0},
        {"three-byte sequence across byte 23", std::string(21, 'f') + "\xE2\x82\xAC", std::string(21, 'f'), 0},
    };
    // Lambdas without captures convert to plain function pointers. Each returns a pointer into the
    // record it is given, so it has to be called again for each new preset.
    char* (*fields[])(PresetDataV3&) = {
        [](PresetDataV3& p) { return p.sources[0].name; },  [](PresetDataV3& p) { return p.sources[4].name; },
        [](PresetDataV3& p) { return p.references[0].name; }, [](PresetDataV3& p) { return p.references[1].name; },
        [](PresetDataV3& p) { return p.midiInputName; },      [](PresetDataV3& p) { return p.midiOutputName; },
    };
    for (const Case& c : cases)
    {
        for (auto field : fields)
        {
            PresetDataV3 preset = defaults();
            // Copies exactly the field size, as each case holds 24 bytes. A string copy would add
            // a terminator and so remove the condition under test.
            memcpy(field(preset), c.bytes.data(), ZR5_PRESET_NAME_SIZE);
            EXPECT_EQ(validate_and_fix_preset(&preset), c.result) << c.what;
            char* name = field(preset);
            // The bounded length keeps the test inside the field even if the validation failed to
            // put in a NUL.
            EXPECT_EQ(std::string(name, strnlen(name, ZR5_PRESET_NAME_SIZE)), c.expected) << c.what;
            // A length below the field size proves that a NUL lies within the field; the text
            // comparison before it would not show that by itself.
            EXPECT_LT(strnlen(name, ZR5_PRESET_NAME_SIZE), (size_t)ZR5_PRESET_NAME_SIZE) << c.what;
        }
    }
}

TEST(FrequencyTables, MatchTheScriptAndTheSampleValues)
{
    std::string freq = fixture("freq_from_midi.bin");
    ASSERT_EQ(freq.size(), sizeof(f32) * ZR5_FREQ_CODE_COUNT);
    for (u32 n = 0; n < ZR5_FREQ_CODE_COUNT; ++n)
    {
        f32 expected;
        // Copied out because the bytes of a string have no promised alignment for a float. The
        // comparison is exact, so the table must hold the same single-precision value as the
        // script's output.
        memcpy(&expected, freq.data() + 4 * n, 4);
        EXPECT_EQ(gZr5FreqFromMidi[n], expected) << n;
    }
    std::string midi = fixture("midi_from_freq.bin");
    ASSERT_EQ(midi.size(), (size_t)ZR5_FREQ_HZ_COUNT);
    for (u32 i = 0; i < ZR5_FREQ_HZ_COUNT; ++i) EXPECT_EQ(gZr5MidiFromFreq[i], (u8)midi[i]) << i;

    // Code n stands for 20 * 2^(n/40) Hz, rounded to a tenth. Code 40 is one octave up, 40 Hz;
    // code 72 gives 69.64, stored as 69.6; code 127 gives 180.63, stored as 180.6.
    EXPECT_EQ(gZr5FreqFromMidi[0], 20.0f);
    EXPECT_EQ(gZr5FreqFromMidi[40], 40.0f);
    EXPECT_EQ(gZr5FreqFromMidi[72], 69.6f);
    EXPECT_EQ(gZr5FreqFromMidi[127], 180.6f);
    // Index i stands for i + 20 Hz, and the code is 40 * log2(Hz / 20), rounded. At 180 Hz that is
    // 126.8, so index 160 holds 127.
    EXPECT_EQ(gZr5MidiFromFreq[0], 0);
    EXPECT_EQ(gZr5MidiFromFreq[20], 40);  // 40 Hz
    EXPECT_EQ(gZr5MidiFromFreq[160], 127); // 180 Hz
}

TEST(FrequencyTables, EntriesNearestARoundingTie)
{
    // The entries whose unrounded value lies closest to a half step, where a
    // single-precision computation could round the other way.
    struct Near
    {
        u32 index;
        // Distance from the nearest half step. It cannot exceed 0.5, so the starting value of 1.0
        // is replaced by the first entry.
        f64 distance;
    } freq = {0, 1.0}, midi = {0, 1.0};
    for (u32 n = 0; n < ZR5_FREQ_CODE_COUNT; ++n)
    {
        // Works in tenths of a hertz, the unit the table is rounded to, so a tie is a fraction of
        // one half. For n = 72 the value is 696.44 and the distance 0.06.
        f64 tenths = 200.0 * exp2((f64)n / 40.0);
        f64 distance = fabs(tenths - floor(tenths) - 0.5);
        if (distance < freq.distance) freq = {n, distance};
    }
    for (u32 i = 0; i < ZR5_FREQ_HZ_COUNT; ++i)
    {
        f64 code = 40.0 * log2((f64)(i + 20) / 20.0);
        f64 distance = fabs(code - floor(code) - 0.5);
        if (distance < midi.distance) midi = {i, distance};
    }
    // Adding one half and taking the floor rounds to the nearest tenth in double precision. The
    // narrowing to f32 comes last, so it cannot move the value across the tie.
    f64 tenths = 200.0 * exp2((f64)freq.index / 40.0);
    EXPECT_EQ(gZr5FreqFromMidi[freq.index], (f32)(floor(tenths + 0.5) / 10.0)) << freq.index;
    f64 code = 40.0 * log2((f64)(midi.index + 20) / 20.0);
    EXPECT_EQ(gZr5MidiFromFreq[midi.index], (u8)floor(code + 0.5)) << midi.index;
    std::string golden = fixture("midi_from_freq.bin");
    // The formula and the script's record must agree with the table on this entry too, so an error
    // shared by the table and the formula would still show.
    EXPECT_EQ(gZr5MidiFromFreq[midi.index], (u8)golden[midi.index]);
}

TEST(PresetMigration, VersionOneToTwoAndThree)
{
    PresetDataV1 v1;
    load_fixture(&v1, "sample_v1.bin");
    PresetDataV2 v2;
    memset(&v2, 0x55, sizeof(v2));
    // Version 1 reaches version 3 by way of version 2, so this result is both checked here and
    // used as the input of the next step.
    migrate_preset(&v1, &v2);
    PresetDataV2 goldenV2;
    load_fixture(&goldenV2, "v1_to_v2_55.bin");
    EXPECT_EQ(first_difference(v2, goldenV2), -1);

    PresetDataV3 v3;
    // The prefill makes bytes that the migration does not write visible in the golden record.
    memset(&v3, 0x55, sizeof(v3));
    migrate_preset(&v2, &v3);
    PresetDataV3 golden;
    load_fixture(&golden, "v1_to_v3_55.bin");
    EXPECT_EQ(first_difference(v3, golden), -1);

    // A single sub gain of 70 lands in both speakers.
    EXPECT_EQ(v3.sections[0].subGainLead, 70);
    EXPECT_EQ(v3.sections[0].subGainRight, 70);
    EXPECT_EQ((s16)v3.sections[0].subGainDiff, 0);
    EXPECT_EQ(v3.sections[0].subDelayLead, 40);
    EXPECT_EQ(v3.sections[0].subDelayRight, 40);
    // Surround has the defaults, and what version 1 does not hold too.
    PresetDataV3 d = defaults();
    // Compares 23 bytes from toedIn on and not the whole section. The balance difference is not
    // written by the defaults, so it holds 0x5555 here but 0 in the zeroed record d.
    EXPECT_EQ(memcmp(&v3.sections[3].toedIn, &d.sections[3].toedIn, 23), 0);
    EXPECT_EQ(v3.resetVolume, 43);
    EXPECT_EQ((f32)v3.uiScale, 1.0f);
    EXPECT_STREQ(v3.midiInputName, "Orvik");
    EXPECT_STREQ(v3.midiOutputName, "Orvik");
    EXPECT_STREQ(v3.references[0].name, "Quiet");
    // The prefill survives where version 3's defaults do not write.
    EXPECT_EQ((u16)v3.sections[1].balanceDiff, 0x5555u);
    EXPECT_EQ(v3.vendelhofShown, 0x55);

    // The dropped bytes change nothing.
    PresetDataV1 cleared = v1;
    memset(cleared.dropped0, 0, sizeof(cleared.dropped0));
    cleared.dropped1 = 0;
    PresetDataV2 again;
    // The same prefill as for the first migration, or the bytes left unwritten would differ and
    // hide what is being tested.
    memset(&again, 0x55, sizeof(again));
    migrate_preset(&cleared, &again);
    EXPECT_EQ(first_difference(again, v2), -1);
}

TEST(PresetMigration, VersionTwoToThree)
{
    PresetDataV2 v2;
    load_fixture(&v2, "sample_v2.bin");
    PresetDataV3 v3;
    memset(&v3, 0x55, sizeof(v3));
    migrate_preset(&v2, &v3);
    PresetDataV3 golden;
    load_fixture(&golden, "v2_to_v3_55.bin");
    EXPECT_EQ(first_difference(v3, golden), -1);

    EXPECT_EQ((f32)v3.uiScale, 1.5f); // read from its odd offset
    EXPECT_EQ(v3.resetVolume, 50);
    EXPECT_EQ(v3.sections[2].subGainLead, 68);
    EXPECT_EQ(v3.sections[2].subDelayRight, 33);
    // The target was filled with 0x55, so a 0 or 1 in the link fields, and the 0 in reserved, can
    // only come from the migration.
    EXPECT_EQ(v3.sections[2].balanceLink, 0);
    EXPECT_EQ(v3.sections[2].subGainLink, 1);
    EXPECT_EQ(v3.sections[2].subDelayLink, 1);
    EXPECT_EQ((s16)v3.sections[2].subGainDiff, 0);
    EXPECT_EQ(v3.remoteDisplayBrightness, 12);
    EXPECT_EQ(v3.reserved, 0);

    // Clearing a copy and migrating again shows that the dropped bytes of all sections have no
    // influence on the result. If one were read by mistake, the returned offset would show the
    // version 3 field it reached.
    PresetDataV2 cleared = v2;
    for (auto& s : cleared.sections)
    {
        memset(s.dropped0, 0, 2);
        memset(s.dropped1, 0, 2);
        memset(s.dropped2, 0, 2);
    }
    PresetDataV3 again;
    memset(&again, 0x55, sizeof(again));
    migrate_preset(&cleared, &again);
    EXPECT_EQ(first_difference(again, v3), -1);
}
