// zr5_preset_file_legacy.cpp: the older XML preset form. Every attribute of
// every element is a setting, applied in document order; element names and
// nesting do not matter.
//
// Every number is worked out in a type wide enough for any input (s64, f64)
// and clamped before it is narrowed, so no value gives an undefined
// conversion or an overflow.
#include "zr5_preset_file_legacy.h"

#include <math.h>

#include "orvik_log.h"
#include "orvik_strings.h"
#include "orvik_xml.h"
#include "zr5_midi_handler_util.h"

// Applies an XML preset to the current record one attribute at a time. load_legacy_preset runs the
// parser, which hands attributes to elem_attrib and text to elem_content, with this context as
// `user`. Besides the record, the context remembers the last filterPreset number, so that
// attribute has to come before the FilterPreset keys it selects. In the same way remoteButtonMute
// depends on the dimAmount that dim10 sets. A setting the document lacks, or whose value cannot be
// parsed, keeps what the record held.
struct LegacyPresetContext
{
    PresetDataV3* preset;
    s32 filterPreset; // the last "filterPreset" value; -1 none
};

// [SECTION] Values
static bool legacy_bool(OA_String value, u8* out)
{
    // Just these two words count; for other text `out` stays unset, so callers must test the
    // result before using it.
    if (value == "true") *out = 1;
    else if (value == "false") *out = 0;
    else return false;
    return true;
}

static bool legacy_int(OA_String value, s64* out) { return try_number_from_string(value, out) != 0; }
static bool legacy_float(OA_String value, f64* out) { return try_float_from_string(value, out) != 0; }

static s64 legacy_clamp(s64 value, s64 low, s64 high) { return value < low ? low : value > high ? high : value; }

static u8 legacy_clamp_code(f64 value)
{
    // Written as a negated test so that NaN, which fails each comparison, gives 0 instead of
    // reaching the cast. The cast drops the fraction: 63.9 becomes 63.
    if (!(value > 0.0)) return 0;
    if (value >= 127.0) return 127;
    return (u8)value;
}

// A frequency in Hz to its 7-bit code; below 20 Hz the first entry, above
// 180 Hz the last.
static u8 legacy_freq_code(s64 hz) { return gZr5MidiFromFreq[legacy_clamp(hz, 20, 180) - 20]; }

// A quarter-dB shelf value q to its code, 2 q + 64.
static u8 legacy_shelf_code(s64 q) { return (u8)legacy_clamp(2 * legacy_clamp(q, -64, 64) + 64, 0, 127); }

// minSize lets a caller index the key afterwards: "offset" with 7 guarantees that key.data[6]
// exists. Both size tests come before the compare, which therefore stays inside the key.
static bool legacy_begins(OA_String key, const char* prefix, u32 minSize)
{
    OA_String p = string_from_cstring(prefix);
    return key.size >= minSize && key.size >= p.size && memory_is_equal(p.size, key.data, p.data);
}

static bool legacy_ends(OA_String key, const char* suffix)
{
    OA_String s = string_from_cstring(suffix);
    // The size test must come first, or the unsigned subtraction would wrap for a key shorter than
    // the suffix.
    return key.size >= s.size && memory_is_equal(s.size, key.data + key.size - s.size, s.data);
}

static bool legacy_contains(OA_String key, u8 c)
{
    for (u32 i = 0; i < key.size; ++i)
        if (key.data[i] == c) return true;
    return false;
}

// Keys that are recognised but not applied. They change nothing and, unlike unknown keys, are not
// logged. The listed names must match in full; "mutes" matches as a prefix.
static bool legacy_ignored(OA_String key)
{
    static const char* keys[] = {"nrSpeakers",      "inputSelection",  "currentVolume",   "swap",
                                 "swapSurround",    "dialPosition",    "zoom",            "dim",
                                 "sim",             "mono",            "s",               "midiInputName1",
                                 "midiOutputName1", "midiInputName2",  "midiOutputName2", "midiChannel",
                                 "simulationType",  "swapZR5",         "swapZR5Surround", "analogRefLevel",
                                 "lowShelfGain",    "highShelfGain",   "subEnabled",      "subNonOrvik"};
    for (const char* k : keys)
        if (key == k) return true;
    return legacy_begins(key, "mutes", 5);
}

// Logs only: an unknown key does not fail the document, and parsing goes on.
static void legacy_unhandled(OA_String key)
{
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Danger, "Unhandled xml key: %S", key);
}

// [SECTION] Keys
// The stored filter presets: only the one "filterPreset" selected (2 to 5),
// by the digit filterPreset - 1 somewhere in the key.
static void legacy_filter_preset_key(LegacyPresetContext* context, OA_String key, OA_String value)
{
    PresetDataV3* p = context->preset;
    s32 selected = context->filterPreset;
    // With filterPreset 3 the digit sought is '2', so "FilterPreset2.LFAL" is applied and
    // "FilterPreset1.LFAL" is skipped without a log line. The initial -1 and the value 1 fall
    // outside the range, so no stored preset is applied for them.
    if (selected < 2 || selected > 5 || !legacy_contains(key, (u8)('0' + selected - 1))) return;
    s64 q;
    u8 flag;
    if (legacy_ends(key, ".LFAL"))
    {
        // The file has one value for all four sections. A q of -8 is -2 dB and gives code 2 * -8 +
        // 64 = 48; a q of 40 gives 144, held at 127.
        if (legacy_int(value, &q))
            for (auto& s : p->sections) s.lowShelfLead = legacy_shelf_code(q);
    }
    else if (legacy_ends(key, ".LFAR"))
    {
        // lowShelfDiff is not updated here; load_preset_file validates afterwards, and that
        // recomputes the derived differences.
        if (legacy_int(value, &q))
            for (auto& s : p->sections) s.lowShelfRight = legacy_shelf_code(q);
    }
    else if (legacy_ends(key, ".LAlink"))
    {
        if (legacy_bool(value, &flag))
            for (auto& s : p->sections) s.lowShelfLink = flag;
    }
    else if (legacy_ends(key, ".HFA"))
    {
        if (legacy_int(value, &q))
            for (auto& s : p->sections) s.highShelf = legacy_shelf_code(q);
    }
    else if (!legacy_ends(key, ".name")) legacy_unhandled(key);
}

// Changes one bit of specialOptions and keeps the others: with options 0x05 and bit 0x04, true
// leaves 0x01 and false leaves 0x05.
static void legacy_set_special_bit(PresetDataV3* p, OA_String value, u8 bit)
{
    u8 flag;
    if (!legacy_bool(value, &flag)) return;
    // true clears the bit, false sets it.
    p->specialOptions = flag ? (u8)(p->specialOptions & ~bit) : (u8)(p->specialOptions | bit);
}

// Handles one attribute; the first branch whose key matches takes it. Each branch parses the value
// before it writes.
void elem_attrib(OA_String element, OA_String key, OA_String value, void* user)
{
    (void)element;
    LegacyPresetContext* context = (LegacyPresetContext*)user;
    PresetDataV3* p = context->preset;
    s64 n;
    f64 f;
    u8 flag;
    if (key == "gui")
    {
        if (legacy_bool(value, &flag)) p->controlMode = flag;
    }
    else if (key == "zeroCalibration" || key == "zeroCalibration2")
    {
        // The integer part is a level code.
        u32 reference = key == "zeroCalibration" ? 0 : 1;
        // The clamp comes before the conversion to dB: 70.9 is taken as code 70, and -3 as code 0.
        if (legacy_float(value, &f)) p->references[reference].levelDb = zr5_db_from_volume(legacy_clamp_code(f));
    }
    else if (key == "refSelection")
    {
        // Any other number is ignored, not clamped, so a bad value does not move the selection.
        if (legacy_int(value, &n) && (n == 0 || n == 1)) p->selectedReference = (u8)n;
    }
    else if (key == "balance")
    {
        if (legacy_int(value, &n))
        {
            // 64 is the middle, and only one side is ever lowered. 40 gives lead 64 and right 40,
            // which is 3 dB down; 100 gives lead 127 - 100 = 27 and right 64.
            s64 v = legacy_clamp(n, 0, 127);
            static const u32 pairs[] = {0, 2, 3}; // the Center section has no pair
            for (u32 s : pairs)
            {
                p->sections[s].balanceLead = (u8)(v <= 64 ? 64 : 127 - v);
                p->sections[s].balanceRight = (u8)(v >= 64 ? 64 : v);
            }
        }
    }
    else if (legacy_begins(key, "offset", 7) && key.data[6] >= '0' && key.data[6] <= '4')
    {
        // The file counts half dB, so -6 becomes -3.0 dB. The branch condition has limited the
        // digit to 0 to 4, the valid source indices.
        if (legacy_int(value, &n)) p->sources[key.data[6] - '0'].inputOffset = (f32)((f64)n * 0.5);
    }
    else if (key == "dim10")
    {
        if (legacy_bool(value, &flag)) p->dimAmount = flag ? 1 : 2;
    }
    else if (key == "limitZR5") legacy_set_special_bit(p, value, 0x01);
    else if (key == "blinkZR5") legacy_set_special_bit(p, value, 0x02);
    else if (key == "phcorZR5") legacy_set_special_bit(p, value, 0x04);
    else if (key == "angleZR5")
    {
        // True means 45 degrees, which toedIn stores as 0.
        if (legacy_bool(value, &flag))
            for (auto& s : p->sections) s.toedIn = flag ? 0 : 1;
    }
    else if (key == "lowCutFreq")
    {
        // 80 Hz reads table entry 60, whose code is 80, as 20 x 2^(80 / 40) = 80. 5 Hz reads entry
        // 0 and 500 Hz entry 160.
        if (legacy_int(value, &n))
            for (auto& s : p->sections) s.lowCut = legacy_freq_code(n);
    }
    else if (key == "subXoverFreq")
    {
        if (legacy_int(value, &n))
            for (auto& s : p->sections) s.subCrossover = legacy_freq_code(n);
    }
    else if (key == "subLowCutFreq")
    {
        if (legacy_int(value, &n))
            for (auto& s : p->sections) s.subLowCut = legacy_freq_code(n);
    }
    else if (key == "powerLEDBrightness")
    {
        // Ten codes per step: 12 gives 120, and 13 gives 130, held at 127. The inner clamp keeps
        // the product from overflowing.
        if (legacy_int(value, &n)) p->powerLed = (u8)legacy_clamp(10 * legacy_clamp(n, 0, 13), 0, 127);
    }
    else if (key == "filterPreset")
    {
        if (legacy_int(value, &n))
        {
            // A bare cast could turn a huge number into a valid choice: 4294967299 would become 3.
            // Clamped, it stays outside 2 to 5.
            context->filterPreset = (s32)legacy_clamp(n, S32_MIN, S32_MAX);
            // Preset 1 has no stored keys to wait for, so its shelf values are set at once.
            if (n == 1)
                for (auto& s : p->sections)
                {
                    s.highShelf = 64;
                    s.lowShelfLead = 64;
                    s.lowShelfRight = 64;
                    s.lowShelfDiff = 0;
                }
        }
    }
    else if (legacy_begins(key, "FilterPreset", 12)) legacy_filter_preset_key(context, key, value);
    else if (key == "subGain")
    {
        if (legacy_float(value, &f))
        {
            // Eight codes per dB around 64: -2.5 dB gives -20 + 64 = 44, and 10 dB gives 144, held
            // at 127.
            u8 code = legacy_clamp_code(floor(8.0 * f) + 64.0);
            for (auto& s : p->sections) s.subGainLead = s.subGainRight = code;
        }
    }
    else if (key == "subDelay")
    {
        // 2 ms gives 46.875 + 55 = 101.875, rounded to 102. Code 127 is reached at about 3.07 ms,
        // and longer delays stay there.
        if (legacy_float(value, &f))
        {
            // Nearest, ties to even, before the clamp.
            u8 code = legacy_clamp_code(nearbyint(23.4375 * f + 55.0));
            for (auto& s : p->sections) s.subDelayLead = s.subDelayRight = code;
        }
    }
    else if (key == "subPolarityPositive")
    {
        if (legacy_bool(value, &flag))
            for (auto& s : p->sections) s.subPolarity = flag ? 0 : 1;
    }
    else if (key == "remoteDisplayBrightness")
    {
        if (legacy_int(value, &n)) p->remoteDisplayBrightness = (u8)legacy_clamp(n, 1, 10);
    }
    else if (key == "remoteButtonMute")
    {
        if (legacy_bool(value, &flag))
        {
            // True clears bit 0x08 alone. False depends on dimAmount: from 0x01, amount 2 gives
            // 0x0D and amount 1 gives 0x09; with any other amount the byte stays.
            u8 v = p->remoteButtonFunction;
            if (flag) p->remoteButtonFunction = (u8)(v & ~0x08);
            else if (p->dimAmount == 2) p->remoteButtonFunction = (u8)((v & 0x03) | 0x0C);
            else if (p->dimAmount == 1) p->remoteButtonFunction = (u8)((v & 0x07) | 0x08);
        }
    }
    else if (key == "remoteDisplayType")
    {
        // The file counts from 0 and the record from 1, so 0 to 2 become 1 to 3.
        if (legacy_int(value, &n)) p->remoteDisplayInfo = (u8)(legacy_clamp(n, 0, 2) + 1);
    }
    else if (!legacy_ignored(key)) legacy_unhandled(key);
}

void elem_content(OA_String element, OA_String content, void* user)
{
    (void)user;
    // Whitespace between elements trims to nothing and is not logged; other text is logged but
    // never stored.
    trim_whitespace(&content);
    if (content.size) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "%S: %S", element, content);
}

// [SECTION] Document
u32 load_legacy_preset(PresetDataV3* out, OA_Buffer text)
{
    LegacyPresetContext context = {out, -1};
    OA_XmlParser parser = {};
    // The string's size is 32 bits wide; without the limit a buffer of exactly 4 GiB would look
    // empty.
    parser.scanner = OA_String{(u32)(text.size < U32_MAX ? text.size : U32_MAX), text.data};
    parser.user = &context;
    parser.onElementAttribute = elem_attrib;
    parser.onElementContent = elem_content;
    xml_parse_prolog(&parser);
    xml_parse_element(&parser);
    while (!parser.error && parser.scanner.size)
    {
        u8 c = parser.scanner.data[0];
        bool misc = c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                    (c == '<' && parser.scanner.size >= 2 && (parser.scanner.data[1] == '!' || parser.scanner.data[1] == '?'));
        // Anything that cannot start a comment, an instruction or white space ends the loop
        // without an error.
        if (!misc) break;
        u32 before = parser.scanner.size;
        xml_parse_misc(&parser);
        // Stops when the parser took nothing, which would otherwise repeat forever.
        if (parser.scanner.size == before) break;
    }
    return parser.error ? 0 : 1;
}
