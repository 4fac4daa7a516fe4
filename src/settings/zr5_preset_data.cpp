// zr5_preset_data.cpp: the preset's defaults.
#include "zr5_preset_data.h"

#include "orvik_memory.h"
#include "orvik_strings.h"

static void preset_set_name(char* field, const char* text)
{
    clear_memory(field, ZR5_PRESET_NAME_SIZE);
    OA_String dest = {ZR5_PRESET_NAME_SIZE, (u8*)field};
    copy_string_(string_from_cstring(text), &dest);
}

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
