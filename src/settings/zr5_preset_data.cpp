// zr5_preset_data.cpp: the preset's defaults, its validation, the older
// records' migration and the frequency tables.
#include "zr5_preset_data.h"

#include <math.h>

#include "orvik_memory.h"
#include "orvik_strings.h"

// [SECTION] Frequency tables
// Worked out once at load time in double precision; rounding is half away
// from zero.
struct Zr5FreqTables
{
    f32 freqFromMidi[ZR5_FREQ_CODE_COUNT];
    u8 midiFromFreq[ZR5_FREQ_HZ_COUNT];

    // The two tables are worked out independently from the same curve, 40 codes to the octave
    // starting at 20 Hz. A change to one formula must be made in the other too, or a code and its
    // frequency no longer match.
    Zr5FreqTables()
    {
        // Scaling by 10 around the floor rounds to a tenth of a hertz. Code 40 is one octave up,
        // 40.0; code 72 gives 20 * 2^1.8 = 69.64, stored as 69.6.
        for (u32 n = 0; n < ZR5_FREQ_CODE_COUNT; ++n)
            freqFromMidi[n] = (f32)(floor(20.0 * exp2((f64)n / 40.0) * 10.0 + 0.5) / 10.0);
        // Index i stands for i + 20 Hz, so a reader has to subtract 20 first. 70 Hz is index 50:
        // 40 * log2(3.5) = 72.29, code 72. Whole hertz are coarser than the codes at the low end:
        // 20 Hz gives 0 and 21 Hz already 3, so codes 1 and 2 do not occur here.
        for (u32 i = 0; i < ZR5_FREQ_HZ_COUNT; ++i)
            midiFromFreq[i] = (u8)floor(40.0 * log2((f64)(i + 20) / 20.0) + 0.5);
    }
};
// Filled by a constructor before main. A static initialiser in another source file must not read
// the tables, since the order between files is not fixed and it could still find zeros.
static const Zr5FreqTables gZr5FreqTables;
// References to the arrays rather than pointers, so the element count stays part of the type.
const f32 (&gZr5FreqFromMidi)[ZR5_FREQ_CODE_COUNT] = gZr5FreqTables.freqFromMidi;
const u8 (&gZr5MidiFromFreq)[ZR5_FREQ_HZ_COUNT] = gZr5FreqTables.midiFromFreq;

// [SECTION] Defaults

static void preset_set_name(char* field, const char* text)
{
    // Clearing the whole field first leaves no remains of a longer earlier name behind the new
    // text and supplies the NUL for any text shorter than the field.
    clear_memory(field, ZR5_PRESET_NAME_SIZE);
    OA_String dest = {ZR5_PRESET_NAME_SIZE, (u8*)field};
    copy_string_(string_from_cstring(text), &dest);
}

// Assigns field by field and does not clear the record, so whatever is not assigned keeps the
// caller's bytes. A caller that needs those defined has to clear the record beforehand.
void default_preset_data(PresetDataV3* preset)
{
    static const char* sourceNames[ZR5_PRESET_SOURCE_COUNT] = {"Analog", "Digital 1", "Digital 2", "Digital 3",
                                                               "USB"};
    preset->controlMode = 0;
    preset->selectedSource = 0;
    for (u32 i = 0; i < ZR5_PRESET_SOURCE_COUNT; ++i)
    {
        preset->sources[i].reserved = 0;
        preset->sources[i].inputOffset = 0.0f;
        preset_set_name(preset->sources[i].name, sourceNames[i]);
    }
    for (u32 s = 0; s < ZR5_PRESET_SECTION_COUNT; ++s)
    {
        // balanceDiff is kept: it is carried over from older records.
        PresetSectionRecord& r = preset->sections[s];
        r.balanceLead = 64;
        r.balanceRight = 64;
        r.toedIn = 0;
        r.lowShelfLink = 1;
        r.balanceLink = 0;
        r.subGainLink = 1;
        r.subDelayLink = 1;
        r.highShelf = 64;
        r.lowShelfLead = 64;
        r.lowShelfRight = 64;
        // Zero agrees with the equal lead and right codes above. If the defaults of a pair are
        // ever made different, its difference has to follow, as validate_and_fix_preset computes
        // it.
        r.lowShelfDiff = 0;
        r.subType = 0;
        r.subPolarity = 0;
        r.lowCut = 40;
        r.subLowCut = 0;
        r.subCrossover = 72;
        r.subGainLead = 64;
        r.subGainRight = 64;
        r.subGainDiff = 0;
        r.subDelayLead = 55;
        r.subDelayRight = 55;
        r.subDelayDiff = 0;
    }
    preset->dimAmount = 1;
    preset->analogInputGain = 64;
    preset->powerLed = 50;
    preset->specialOptions = 3;
    preset->remoteButtonFunction = 0;
    preset->remoteDisplayInfo = 2;
    preset->remoteDisplayBrightness = 15;
    preset->surroundSoloMode = 0;
    preset->lfeToCenter = 0;
    preset->selectedReference = 0;
    for (u32 r = 0; r < ZR5_PRESET_REFERENCE_COUNT; ++r)
    {
        preset->references[r].levelDb = 0.0f;
        // Only the text and its NUL: the bytes behind it stay.
        stringf(ZR5_PRESET_NAME_SIZE, (u8*)preset->references[r].name, "Reference %u", r + 1);
    }
    preset->uiScale = 1.0f;
    preset->resetVolume = 43;
    preset->reserved = 0;
    preset_set_name(preset->midiInputName, "Orvik");
    preset_set_name(preset->midiOutputName, "Orvik");
}

// Also the starting point for the V1 defaults and for the migration from V1, so a value changed
// here reaches both.
void default_preset_data(PresetDataV2* preset)
{
    static const char* sourceNames[ZR5_PRESET_SOURCE_COUNT] = {"Analog", "Digital 1", "Digital 2", "Digital 3",
                                                               "USB"};
    preset->controlMode = 0;
    preset->selectedSource = 0;
    for (u32 i = 0; i < ZR5_PRESET_SOURCE_COUNT; ++i)
    {
        preset->sources[i].reserved = 0;
        preset->sources[i].inputOffset = 0.0f;
        preset_set_name(preset->sources[i].name, sourceNames[i]);
    }
    for (u32 s = 0; s < ZR5_PRESET_SECTION_COUNT; ++s)
    {
        PresetSectionRecordV2& r = preset->sections[s];
        r.balanceLead = 64;
        r.balanceRight = 64;
        r.toedIn = 0;
        r.lowShelfLink = 1;
        // The migration to V3 does not carry the dropped bytes over; the V3 defaults stand in
        // their place.
        r.dropped0[0] = 1;
        r.dropped0[1] = 1;
        r.highShelf = 64;
        r.lowShelfLead = 64;
        r.lowShelfRight = 64;
        r.lowShelfDiff = 0;
        r.subType = 0;
        r.subPolarity = 0;
        r.lowCut = 40;
        r.subLowCut = 0;
        r.subCrossover = 72;
        r.subGainLead = 64;
        r.subGainRight = 64;
        r.dropped1[0] = r.dropped1[1] = 0;
        r.subDelayLead = 55;
        r.subDelayRight = 55;
        r.dropped2[0] = r.dropped2[1] = 0;
    }
    preset->dimAmount = 1;
    preset->analogInputGain = 64;
    preset->powerLed = 50;
    preset->specialOptions = 3;
    preset->remoteButtonFunction = 0;
    preset->remoteDisplayInfo = 2;
    preset->remoteDisplayBrightness = 15;
    preset->surroundSoloMode = 0;
    preset->lfeToCenter = 0;
    preset->selectedReference = 0;
    for (u32 r = 0; r < ZR5_PRESET_REFERENCE_COUNT; ++r)
    {
        preset->references[r].levelDb = 0.0f;
        stringf(ZR5_PRESET_NAME_SIZE, (u8*)preset->references[r].name, "Reference %u", r + 1);
    }
    preset->resetVolume = 43;
    preset->uiScale = 1.0f;
}

// The fields every section record version has under the same name.
template <typename From, typename To> static void copy_section_common(const From& a, To& b)
{
    // Copied by name because the section records differ between versions. A field may be added
    // here only if every record type passed in has it; one that differs, such as V1's single
    // subGain, is left to the caller.
    b.balanceLead = a.balanceLead;
    b.balanceRight = a.balanceRight;
    b.toedIn = a.toedIn;
    b.lowShelfLink = a.lowShelfLink;
    b.highShelf = a.highShelf;
    b.lowShelfLead = a.lowShelfLead;
    b.lowShelfRight = a.lowShelfRight;
    b.lowShelfDiff = a.lowShelfDiff;
    b.subType = a.subType;
    b.subPolarity = a.subPolarity;
    b.lowCut = a.lowCut;
    b.subLowCut = a.subLowCut;
    b.subCrossover = a.subCrossover;
}

// Derived from the V2 defaults instead of a third list of values. The local record is cleared
// first because the V2 defaults do not promise to write every byte, and whole arrays are copied
// out of it.
void default_preset_data(PresetDataV1* preset)
{
    PresetDataV2 v2;
    clear_memory(&v2, sizeof(v2));
    default_preset_data(&v2);
    clear_memory(preset, sizeof(*preset));
    preset->controlMode = v2.controlMode;
    preset->selectedSource = v2.selectedSource;
    copy_memory(preset->sources, v2.sources, sizeof(preset->sources));
    for (u32 s = 0; s < 3; ++s)
    {
        PresetSectionRecordV2& a = v2.sections[s];
        PresetSectionRecordV1& b = preset->sections[s];
        copy_section_common(a, b);
        // V1 holds one value for both sides. The lead value can stand for the pair because the V2
        // defaults give both sides the same code.
        b.subGain = a.subGainLead;
        b.subDelay = a.subDelayLead;
    }
    // One copy covers the ten fields from dimAmount to selectedReference. It relies on them being
    // single bytes, adjacent and in the same order in both records; a field inserted among them
    // would shift the rest.
    copy_memory(&preset->dimAmount, &v2.dimAmount, 10);
    copy_memory(preset->references, v2.references, sizeof(preset->references));
}

// [SECTION] Validation
// A name with no NUL in its array is cut at byte 23, moved back so that no
// UTF-8 sequence is split; every reader takes it up to its NUL.
static u32 preset_fix_name(char* field)
{
    // A NUL anywhere in the array is enough, and the name is then left untouched, including any
    // bytes behind the NUL.
    for (u32 i = 0; i < ZR5_PRESET_NAME_SIZE; ++i)
        if (!field[i]) return 1;
    // The last byte has to become the NUL. If it is a continuation byte (10xxxxxx), the cut moves
    // back to the start of its sequence: with a two-byte character in bytes 22 and 23 the cut is
    // 22 and the whole character goes. A field of nothing but continuation bytes ends up empty.
    u32 cut = ZR5_PRESET_NAME_SIZE - 1;
    while (cut > 0 && ((u8)field[cut] & 0xC0) == 0x80) --cut;
    clear_memory(field + cut, ZR5_PRESET_NAME_SIZE - cut);
    return 0;
}

// Resets a code of 128 or more.
static u32 preset_fix_code(u8* value, u8 reset)
{
    // Codes are seven bits wide, so 0 to 127 pass unchanged. The 1 or 0 returned is meant for ok
    // &=, where a single 0 sticks.
    if (*value < 128) return 1;
    *value = reset;
    return 0;
}

// Needs a local named ok where it is used. The field is named twice, once to read and once to
// write back, so its argument must have no side effects.
#define PRESET_FIX_CODE(field, reset)     \
    do                                    \
    {                                     \
        u8 value_ = (field);              \
        ok &= preset_fix_code(&value_, (reset)); \
        (field) = value_;                 \
    } while (0)

// Also clears the local ok. Unlike PRESET_FIX_CODE it writes the field only when the test fails,
// and the caller supplies the whole test.
#define PRESET_FIX_IF(bad, field, reset) \
    do                                   \
    {                                    \
        if (bad)                         \
        {                                \
            (field) = (reset);           \
            ok = 0;                      \
        }                                \
    } while (0)

// Repairs in place and carries on after a bad field, so one call handles the whole record. Returns
// 1 when no check had to reset anything, 0 otherwise; a 0 still leaves the repaired preset in
// place. Recomputed differences do not count as repairs.
u32 validate_and_fix_preset(PresetDataV3* preset)
{
    u32 ok = 1;
    PRESET_FIX_IF(preset->controlMode >= 2, preset->controlMode, 0);
    // 11 is "none"; no source has the indices 5 to 10.
    u8 source = preset->selectedSource;
    PRESET_FIX_IF(source > 4 && source != ZR5_PRESET_NO_SOURCE, preset->selectedSource, 0);
    for (u32 i = 0; i < ZR5_PRESET_SOURCE_COUNT; ++i)
    {
        f32 offset = preset->sources[i].inputOffset;
        PRESET_FIX_IF(offset < -12.0f || offset > 12.0f, preset->sources[i].inputOffset, 0.0f);
        ok &= preset_fix_name(preset->sources[i].name);
    }
    for (u32 s = 0; s < ZR5_PRESET_SECTION_COUNT; ++s)
    {
        PresetSectionRecord& r = preset->sections[s];
        PRESET_FIX_CODE(r.balanceLead, 64);
        PRESET_FIX_CODE(r.balanceRight, 64);
        PRESET_FIX_CODE(r.highShelf, s == 1 ? 58 : 64); // the Center section's zero point
        PRESET_FIX_CODE(r.lowShelfLead, 64);
        PRESET_FIX_CODE(r.lowShelfRight, 64);
        PRESET_FIX_CODE(r.lowCut, 40);
        PRESET_FIX_CODE(r.subLowCut, 0);
        PRESET_FIX_CODE(r.subCrossover, 72);
        PRESET_FIX_CODE(r.subGainLead, 64);
        PRESET_FIX_CODE(r.subGainRight, 64);
        PRESET_FIX_CODE(r.subDelayLead, 55);
        PRESET_FIX_CODE(r.subDelayRight, 55);
        PRESET_FIX_IF(r.subType >= 4, r.subType, 0);
        // The differences are always lead minus right and must follow the code repairs above, or
        // they would be based on values just replaced. A lead of 200 is reset to 64; with a right
        // of 50 the difference becomes 14. The stored difference is overwritten whatever it was.
        r.lowShelfDiff = (s16)((s32)r.lowShelfLead - (s32)r.lowShelfRight);
        r.subGainDiff = (s16)((s32)r.subGainLead - (s32)r.subGainRight);
        r.subDelayDiff = (s16)((s32)r.subDelayLead - (s32)r.subDelayRight);
    }
    PRESET_FIX_IF(preset->dimAmount != 1 && preset->dimAmount != 2, preset->dimAmount, 1);
    PRESET_FIX_CODE(preset->analogInputGain, 64);
    PRESET_FIX_CODE(preset->powerLed, 50);
    // Below 8 leaves any combination of the three lowest bits; the reset value 3 sets the lower
    // two.
    PRESET_FIX_IF(preset->specialOptions >= 8, preset->specialOptions, 3);
    // Keeps 0 and 8 (the sync) and every value the legacy reader stores.
    PRESET_FIX_IF(preset->remoteButtonFunction >= 16, preset->remoteButtonFunction, 0);
    PRESET_FIX_IF(preset->remoteDisplayInfo < 1 || preset->remoteDisplayInfo > 3, preset->remoteDisplayInfo, 2);
    PRESET_FIX_IF(preset->remoteDisplayBrightness >= 16, preset->remoteDisplayBrightness, 15);
    PRESET_FIX_IF(preset->selectedReference >= 2, preset->selectedReference, 0);
    for (u32 r = 0; r < ZR5_PRESET_REFERENCE_COUNT; ++r)
    {
        // A NaN level would reach the level-to-code conversion.
        f32 level = preset->references[r].levelDb;
        // Written as a negated range because a NaN fails both comparisons and so is reset as well.
        // Both limits are allowed: 23.5 stays, 24.0 becomes 0.0.
        PRESET_FIX_IF(!(level >= -63.0f && level <= 23.5f), preset->references[r].levelDb, 0.0f);
        ok &= preset_fix_name(preset->references[r].name);
    }
    PRESET_FIX_CODE(preset->resetVolume, 43);
    ok &= preset_fix_name(preset->midiInputName);
    ok &= preset_fix_name(preset->midiOutputName);
    return ok;
}

// [SECTION] Migration
void migrate_preset(PresetDataV1* in, PresetDataV2* out)
{
    // The defaults go in first and the old values over them. What is not copied below, such as
    // resetVolume, uiScale and any section from index 3 on, keeps its default. Values are copied
    // unchecked; range checks belong to validate_and_fix_preset.
    default_preset_data(out);
    out->controlMode = in->controlMode;
    out->selectedSource = in->selectedSource;
    copy_memory(out->sources, in->sources, sizeof(out->sources));
    for (u32 s = 0; s < 3; ++s)
    {
        PresetSectionRecordV1& a = in->sections[s];
        PresetSectionRecordV2& b = out->sections[s];
        copy_section_common(a, b);
        // The single V1 value goes to both sides, so a migrated section sounds the same left and
        // right: a subGain of 70 becomes 70 and 70.
        b.subGainLead = a.subGain;
        b.subGainRight = a.subGain;
        b.subDelayLead = a.subDelay;
        b.subDelayRight = a.subDelay;
    }
    // The ten option bytes and both references lie in the same order.
    copy_memory(&out->dimAmount, &in->dimAmount, 10);
    copy_memory(out->references, in->references, sizeof(out->references));
}

void migrate_preset(PresetDataV2* in, PresetDataV3* out)
{
    // Has to come before the copies, which it would otherwise overwrite. It also supplies what is
    // not taken from V2, such as the link flags for balance, sub gain and sub delay and the two
    // MIDI port names.
    default_preset_data(out);
    out->controlMode = in->controlMode;
    out->selectedSource = in->selectedSource;
    copy_memory(out->sources, in->sources, sizeof(out->sources));
    for (u32 s = 0; s < ZR5_PRESET_SECTION_COUNT; ++s)
    {
        PresetSectionRecordV2& a = in->sections[s];
        PresetSectionRecord& b = out->sections[s];
        copy_section_common(a, b);
        // Only the codes are carried over. subGainDiff and subDelayDiff stay at the default 0
        // until validate_and_fix_preset derives them, so a lead of 70 and a right of 64 show a
        // difference of 6 only after that call.
        b.subGainLead = a.subGainLead;
        b.subGainRight = a.subGainRight;
        b.subDelayLead = a.subDelayLead;
        b.subDelayRight = a.subDelayRight;
    }
    copy_memory(&out->dimAmount, &in->dimAmount, 10);
    copy_memory(out->references, in->references, sizeof(out->references));
    // Both lie outside the ten-byte run and need their own copies. The migration from V1 leaves
    // them at the V2 defaults, so a V1 record taken through both steps arrives with 43 and 1.0.
    out->resetVolume = in->resetVolume;
    out->uiScale = in->uiScale;
}
