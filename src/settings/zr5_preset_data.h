// zr5_preset_data.h: the preset record the user keeps, its defaults and its
// validation, and the frequency tables its frequency codes index.
//
// Contract: the records are file formats: packed little-endian bytes with no
// padding, compared and copied byte for byte. Fields of a packed record are
// read and written by value only (never through their address: many are
// unaligned). Nothing here allocates or logs; any thread.
#pragma once

#include "orvik_types.h"

#define ZR5_PRESET_NAME_SIZE 24u
#define ZR5_PRESET_SOURCE_COUNT 5u
#define ZR5_PRESET_SECTION_COUNT 4u
#define ZR5_PRESET_REFERENCE_COUNT 2u
// selectedSource value meaning "no source".
#define ZR5_PRESET_NO_SOURCE 11u

#pragma pack(push, 1)
struct PresetSourceEntry
{
    u32 reserved;
    f32 inputOffset; // dB, -12..12
    char name[ZR5_PRESET_NAME_SIZE];
};

// Level codes step 1/8 dB around their zero point.
struct PresetSectionRecord
{
    u8 balanceLead;
    u8 balanceRight;
    s16 balanceDiff;
    u8 toedIn; // 1 30 degrees, 0 45 degrees
    u8 lowShelfLink;
    u8 balanceLink;
    u8 subGainLink;
    u8 subDelayLink;
    u8 highShelf; // zero point 64 at 45 degrees, 58 at 30 degrees
    u8 lowShelfLead;
    u8 lowShelfRight;
    s16 lowShelfDiff;
    u8 subType; // 0 none, 1 another make, 2 the maker's own, 3 unnamed
    u8 subPolarity;
    u8 lowCut;       // frequency code
    u8 subLowCut;    // frequency code
    u8 subCrossover; // frequency code
    u8 subGainLead;
    u8 subGainRight;
    s16 subGainDiff;
    u8 subDelayLead; // (v - 55) / 23.4375 ms
    u8 subDelayRight;
    s16 subDelayDiff;
};

struct PresetReference
{
    f32 levelDb;
    char name[ZR5_PRESET_NAME_SIZE];
};

struct PresetDataV3
{
    u8 controlMode; // 0 HiFi, 1 Pro
    u8 selectedSource;
    PresetSourceEntry sources[ZR5_PRESET_SOURCE_COUNT];
    PresetSectionRecord sections[ZR5_PRESET_SECTION_COUNT]; // by SpeakerSection
    u8 dimAmount;
    u8 analogInputGain;
    u8 powerLed;
    u8 specialOptions;
    u8 remoteButtonFunction;
    u8 remoteDisplayInfo;
    u8 remoteDisplayBrightness;
    u8 surroundSoloMode;
    u8 lfeToCenter;
    u8 selectedReference;
    PresetReference references[ZR5_PRESET_REFERENCE_COUNT];
    f32 uiScale;
    u8 resetVolume;
    u8 reserved;
    char midiInputName[ZR5_PRESET_NAME_SIZE];
    char midiOutputName[ZR5_PRESET_NAME_SIZE];
    u8 vendelhofShown;
    u8 vendelhofMode;
};
#pragma pack(pop)

static_assert(sizeof(PresetSourceEntry) == 32, "source entry layout");
static_assert(sizeof(PresetSectionRecord) == 27, "section record layout");
static_assert(sizeof(PresetReference) == 28, "reference layout");
static_assert(sizeof(PresetDataV3) == 392, "preset layout");
static_assert(offsetof(PresetSectionRecord, toedIn) == 4 && offsetof(PresetSectionRecord, highShelf) == 9 &&
                  offsetof(PresetSectionRecord, lowShelfDiff) == 12 && offsetof(PresetSectionRecord, subType) == 14 &&
                  offsetof(PresetSectionRecord, subGainDiff) == 21 &&
                  offsetof(PresetSectionRecord, subDelayLead) == 23 &&
                  offsetof(PresetSectionRecord, subDelayDiff) == 25,
              "section record offsets");
static_assert(offsetof(PresetDataV3, sources) == 2 && offsetof(PresetDataV3, sections) == 162 &&
                  offsetof(PresetDataV3, dimAmount) == 270 && offsetof(PresetDataV3, selectedReference) == 279 &&
                  offsetof(PresetDataV3, references) == 280 && offsetof(PresetDataV3, uiScale) == 336 &&
                  offsetof(PresetDataV3, resetVolume) == 340 && offsetof(PresetDataV3, midiInputName) == 342 &&
                  offsetof(PresetDataV3, midiOutputName) == 366 && offsetof(PresetDataV3, vendelhofShown) == 390,
              "preset offsets");

// Writes the defaults. Leaves alone the balance differences, the Vendelhof
// bytes and the bytes after each reference name's NUL, so a caller keeps
// what it had there (a zero-filled record, or an older record's values).
void default_preset_data(PresetDataV3* preset);
// Resets every field outside its valid values and recomputes the derived
// differences; 1 when nothing had to be reset.
u32 validate_and_fix_preset(PresetDataV3* preset);
