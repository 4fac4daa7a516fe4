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

// The older records, read only (preset files of versions 1 and 2, settings
// files of versions 1 to 3). Bytes named `dropped` are not carried over.
#pragma pack(push, 1)
struct PresetSectionRecordV1
{
    u8 balanceLead;
    u8 balanceRight;
    u8 toedIn;
    u8 lowShelfLink;
    u8 highShelf;
    u8 lowShelfLead;
    u8 lowShelfRight;
    s16 lowShelfDiff;
    u8 subType;
    u8 subPolarity;
    u8 lowCut;
    u8 subLowCut;
    u8 subCrossover;
    u8 subGain;  // both speakers
    u8 subDelay; // both speakers
};

struct PresetDataV1
{
    u8 controlMode;
    u8 selectedSource;
    PresetSourceEntry sources[ZR5_PRESET_SOURCE_COUNT];
    PresetSectionRecordV1 sections[3]; // Front, Center, Rear
    u8 dropped0[2];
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
    u8 dropped1;
};

struct PresetSectionRecordV2
{
    u8 balanceLead;
    u8 balanceRight;
    u8 toedIn;
    u8 lowShelfLink;
    u8 dropped0[2];
    u8 highShelf;
    u8 lowShelfLead;
    u8 lowShelfRight;
    s16 lowShelfDiff;
    u8 subType;
    u8 subPolarity;
    u8 lowCut;
    u8 subLowCut;
    u8 subCrossover;
    u8 subGainLead;
    u8 subGainRight;
    u8 dropped1[2];
    u8 subDelayLead;
    u8 subDelayRight;
    u8 dropped2[2];
};

struct PresetDataV2
{
    u8 controlMode;
    u8 selectedSource;
    PresetSourceEntry sources[ZR5_PRESET_SOURCE_COUNT];
    PresetSectionRecordV2 sections[ZR5_PRESET_SECTION_COUNT];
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
    u8 resetVolume;
    f32 uiScale; // at an odd offset
};
#pragma pack(pop)

static_assert(sizeof(PresetSectionRecordV1) == 16 && offsetof(PresetSectionRecordV1, lowShelfDiff) == 7 &&
                  offsetof(PresetSectionRecordV1, subType) == 9 && offsetof(PresetSectionRecordV1, subDelay) == 15,
              "version-1 section layout");
static_assert(sizeof(PresetDataV1) == 279 && offsetof(PresetDataV1, sections) == 162 &&
                  offsetof(PresetDataV1, dropped0) == 210 && offsetof(PresetDataV1, dimAmount) == 212 &&
                  offsetof(PresetDataV1, references) == 222 && offsetof(PresetDataV1, dropped1) == 278,
              "version-1 layout");
static_assert(sizeof(PresetSectionRecordV2) == 24 && offsetof(PresetSectionRecordV2, highShelf) == 6 &&
                  offsetof(PresetSectionRecordV2, lowShelfDiff) == 9 &&
                  offsetof(PresetSectionRecordV2, subGainLead) == 16 &&
                  offsetof(PresetSectionRecordV2, subDelayLead) == 20,
              "version-2 section layout");
static_assert(sizeof(PresetDataV2) == 329 && offsetof(PresetDataV2, sections) == 162 &&
                  offsetof(PresetDataV2, dimAmount) == 258 && offsetof(PresetDataV2, references) == 268 &&
                  offsetof(PresetDataV2, resetVolume) == 324 && offsetof(PresetDataV2, uiScale) == 325,
              "version-2 layout");

// Frequency codes: gZr5FreqFromMidi[n] is 20 x 2^(n / 40) Hz to one decimal;
// gZr5MidiFromFreq[i] the code nearest i + 20 Hz (20 to 180 Hz).
#define ZR5_FREQ_CODE_COUNT 128u
#define ZR5_FREQ_HZ_COUNT 161u
extern const f32 (&gZr5FreqFromMidi)[ZR5_FREQ_CODE_COUNT];
extern const u8 (&gZr5MidiFromFreq)[ZR5_FREQ_HZ_COUNT];

// Writes the defaults. Leaves alone the balance differences, the Vendelhof
// bytes and the bytes after each reference name's NUL, so a caller keeps
// what it had there (a zero-filled record, or an older record's values).
void default_preset_data(PresetDataV3* preset);
// Resets every field outside its valid values and recomputes the derived
// differences; 1 when nothing had to be reset.
u32 validate_and_fix_preset(PresetDataV3* preset);

// The version-2 defaults; the bytes after each reference name's NUL stay.
void default_preset_data(PresetDataV2* preset);
// The version-2 defaults' values at the version-1 offsets (one sub gain and
// delay per section): what a short version-1 payload is laid over.
void default_preset_data(PresetDataV1* preset);
// One version up; `out` is filled with its version's defaults first.
void migrate_preset(PresetDataV1* in, PresetDataV2* out);
void migrate_preset(PresetDataV2* in, PresetDataV3* out);
