// Legacy XML presets: small documents against the fields they set on a
// known starting preset and the lines they log. Expected values are worked
// out by hand from the key table.
#include <math.h>
#include <string.h>

#include <functional>

#include "app_harness.h"
#include "zr5_preset_file.h"
#include "zr5_preset_file_legacy.h"

namespace
{
// Zeroed before the defaults are written, so that the byte comparison in the document table has no
// undefined bytes in it.
PresetDataV3 start_preset()
{
    PresetDataV3 p;
    memset(&p, 0, sizeof(p));
    default_preset_data(&p);
    // The Center section's balances differ from the defaults, to show them kept.
    p.sections[1].balanceLead = 10;
    p.sections[1].balanceRight = 20;
    return p;
}

// A view without a copy: the buffer points at the string's own bytes, so the string must outlive
// its use. A temporary made from a literal lasts until the end of the full expression, which
// covers a load call that takes the buffer directly as its argument, but not a buffer kept in a
// variable.
OA_Buffer text_of(const std::string& s) { return OA_Buffer{s.size(), (u8*)s.data()}; }

struct LegacyCase
{
    const char* document;
    std::function<void(PresetDataV3&)> expect; // applied to the starting preset: the expected result
    const char* line;                          // the one line logged, or null for none
    // Optional change to the starting preset. It is made before the expected copy is taken, so it
    // appears on both sides and expect needs to state just what the document changes.
    std::function<void(PresetDataV3&)> start = nullptr;
};

// The cast keeps an empty body from warning about an unused parameter. Commas in the body must
// stand inside parentheses, as those of {0, 2, 3} do within the for, or the preprocessor would
// split the argument. ALL_SECTIONS relies on the p declared here.
#define EXPECT_SET(body) [](PresetDataV3& p) { (void)p; body; }
#define ALL_SECTIONS(body) for (auto& s : p.sections) { body; }
} // namespace

using LegacyPreset = AppTest;

// Attributes take effect in document order, and some depend on earlier ones. filterPreset counts
// from one, so 3 makes the FilterPreset2 keys active; an HFA key before it changes nothing.
// remoteButtonMute uses the dim amount at that moment: false gives 0x0C from 0 after dim10 has set
// the amount to 2, 0x08 while it is still 1, and no change when it is 0. With nested elements the
// last value wins. Booleans other than lower-case true and false are ignored.
TEST_F(LegacyPreset, DocumentTable)
{
    // Sub gain is 64 plus 8 per unit: -1.5 gives 52, and 8 would give 128, held at 127. Shelves
    // are 64 plus 2 per unit, so -8 gives 48. Zero calibration drops the fraction and counts up
    // from -63 in whole steps to -17 at 46, then in halves: 43.9 gives -20, 47 gives -16.5 and 80
    // gives 0. In specialOptions a false sets its bit and a true clears it: from 3, limit false,
    // blink true and phcor false leave binary 101, or 5.
    const LegacyCase cases[] = {
        {"<p gui=\"true\" balance=\"70\"/>", EXPECT_SET(p.controlMode = 1; for (u32 s : {0, 2, 3}) {
             // With the balance held to 0 to 127, the lead is the smaller of 64 and 127 minus the
             // balance, and the right is the smaller of 64 and the balance. Here 127 - 70 = 57,
             // and the right stays at 64. Section 1 is left out because the key does not touch it.
             p.sections[s].balanceLead = 57;
             p.sections[s].balanceRight = 64;
         }),
         nullptr},
        {"<p balance=\"40\"/>", EXPECT_SET(for (u32 s : {0, 2, 3}) {
             // Below the middle the right side drops instead: 127 - 40 = 87 is held at 64 for the
             // lead, and the right takes the 40.
             p.sections[s].balanceLead = 64;
             p.sections[s].balanceRight = 40;
         }),
         nullptr},
        {"<p balance=\"300\"/>", EXPECT_SET(for (u32 s : {0, 2, 3}) {
             // 300 is first held at 127, which leaves 0 for the lead.
             p.sections[s].balanceLead = 0;
             p.sections[s].balanceRight = 64;
         }),
         nullptr},
        {"<p gui=\"TRUE\" refSelection=\"2\" dim10=\"yes\"/>", EXPECT_SET(), nullptr},
        {"<p gui=\"false\" refSelection=\"1\"/>", EXPECT_SET(p.controlMode = 0; p.selectedReference = 1), nullptr,
         EXPECT_SET(p.controlMode = 1)},
        {"<p offset2=\"-6\"/>", EXPECT_SET(p.sources[2].inputOffset = -3.0f), nullptr},
        {"<p offset4x=\"3\"/>", EXPECT_SET(p.sources[4].inputOffset = 1.5f), nullptr},
        {"<p offset0=\"abc\"/>", EXPECT_SET(), nullptr},
        {"<p offset7=\"1\"/>", EXPECT_SET(), "Unhandled xml key: offset7"},
        {"<p offset=\"1\"/>", EXPECT_SET(), "Unhandled xml key: offset"},
        {"<p lowCutFreq=\"40\"/>", EXPECT_SET(ALL_SECTIONS(s.lowCut = 40)), nullptr},
        {"<p lowCutFreq=\"10\"/>", EXPECT_SET(ALL_SECTIONS(s.lowCut = 0)), nullptr},
        {"<p lowCutFreq=\"500\"/>", EXPECT_SET(ALL_SECTIONS(s.lowCut = 127)), nullptr},
        {"<p subXoverFreq=\"70\"/>", EXPECT_SET(ALL_SECTIONS(s.subCrossover = 72)), nullptr},
        {"<p subLowCutFreq=\"30\"/>", EXPECT_SET(ALL_SECTIONS(s.subLowCut = 23)), nullptr},
        {"<p subDelay=\"-3\"/>", EXPECT_SET(ALL_SECTIONS(s.subDelayLead = s.subDelayRight = 0)), nullptr},
        {"<p subDelay=\"1\"/>", EXPECT_SET(ALL_SECTIONS(s.subDelayLead = s.subDelayRight = 78)), nullptr},
        {"<p subDelay=\"0.32\"/>", EXPECT_SET(ALL_SECTIONS(s.subDelayLead = s.subDelayRight = 62)), nullptr},
        {"<p subDelay=\"4\"/>", EXPECT_SET(ALL_SECTIONS(s.subDelayLead = s.subDelayRight = 127)), nullptr},
        {"<p subGain=\"-1.5\"/>", EXPECT_SET(ALL_SECTIONS(s.subGainLead = s.subGainRight = 52)), nullptr},
        {"<p subGain=\"-0.1\"/>", EXPECT_SET(ALL_SECTIONS(s.subGainLead = s.subGainRight = 63)), nullptr},
        {"<p subGain=\"8\"/>", EXPECT_SET(ALL_SECTIONS(s.subGainLead = s.subGainRight = 127)), nullptr},
        {"<p subGain=\"-9\"/>", EXPECT_SET(ALL_SECTIONS(s.subGainLead = s.subGainRight = 0)), nullptr},
        {"<p filterPreset=\"3\" FilterPreset2.HFA=\"-8\" FilterPreset1.HFA=\"20\"/>",
         EXPECT_SET(ALL_SECTIONS(s.highShelf = 48)), nullptr},
        {"<p FilterPreset2.HFA=\"-8\" filterPreset=\"3\"/>", EXPECT_SET(), nullptr},
        {"<p filterPreset=\"3\" FilterPreset2.LFAL=\"4\" FilterPreset2.LFAR=\"-4\" FilterPreset2.LAlink=\"false\" "
         "FilterPreset2.name=\"Warm\"/>",
         EXPECT_SET(ALL_SECTIONS(s.lowShelfLead = 72; s.lowShelfRight = 56; s.lowShelfLink = 0)), nullptr},
        {"<p filterPreset=\"5\" FilterPreset4.Other=\"1\"/>", EXPECT_SET(), "Unhandled xml key: FilterPreset4.Other"},
        {"<p filterPreset=\"6\" FilterPreset5.HFA=\"4\" FilterPreset=\"1\"/>", EXPECT_SET(), nullptr},
        {"<p FilterPrese=\"1\"/>", EXPECT_SET(), "Unhandled xml key: FilterPrese"},
        {"<p filterPreset=\"1\"/>", EXPECT_SET(ALL_SECTIONS(s.highShelf = 64; s.lowShelfLead = 64; s.lowShelfRight = 64;
                                                             s.lowShelfDiff = 0)),
         nullptr, EXPECT_SET(ALL_SECTIONS(s.highShelf = 70; s.lowShelfLead = 60; s.lowShelfRight = 50;
                                           s.lowShelfDiff = 10))},
        {"<p dim10=\"false\" remoteButtonMute=\"false\"/>", EXPECT_SET(p.dimAmount = 2; p.remoteButtonFunction = 0x0C),
         nullptr},
        {"<p remoteButtonMute=\"false\" dim10=\"false\"/>", EXPECT_SET(p.dimAmount = 2; p.remoteButtonFunction = 0x08),
         nullptr},
        {"<p dim10=\"false\" remoteButtonMute=\"false\"/>", EXPECT_SET(p.dimAmount = 2; p.remoteButtonFunction = 0x0D),
         nullptr, EXPECT_SET(p.remoteButtonFunction = 0x05)},
        {"<p remoteButtonMute=\"false\"/>", EXPECT_SET(p.remoteButtonFunction = 0x0D), nullptr,
         EXPECT_SET(p.remoteButtonFunction = 0x05)},
        {"<p remoteButtonMute=\"true\"/>", EXPECT_SET(p.remoteButtonFunction = 0x07), nullptr,
         EXPECT_SET(p.remoteButtonFunction = 0x0F)},
        {"<p remoteButtonMute=\"false\"/>", EXPECT_SET(p.dimAmount = 0), nullptr, EXPECT_SET(p.dimAmount = 0)},
        {"<p remoteDisplayType=\"0\"/>", EXPECT_SET(p.remoteDisplayInfo = 1), nullptr},
        {"<p remoteDisplayType=\"1\"/>", EXPECT_SET(p.remoteDisplayInfo = 2), nullptr},
        {"<p remoteDisplayType=\"7\"/>", EXPECT_SET(p.remoteDisplayInfo = 3), nullptr},
        {"<p remoteDisplayType=\"-5\"/>", EXPECT_SET(p.remoteDisplayInfo = 1), nullptr},
        {"<p powerLEDBrightness=\"5\"/>", EXPECT_SET(p.powerLed = 50), nullptr},
        {"<p powerLEDBrightness=\"13\"/>", EXPECT_SET(p.powerLed = 127), nullptr},
        {"<p powerLEDBrightness=\"-1\"/>", EXPECT_SET(p.powerLed = 0), nullptr},
        {"<p powerLEDBrightness=\"010\"/>", EXPECT_SET(p.powerLed = 80), nullptr}, // a leading 0 is octal
        {"<p remoteDisplayBrightness=\"0\"/>", EXPECT_SET(p.remoteDisplayBrightness = 1), nullptr},
        {"<p remoteDisplayBrightness=\"11\"/>", EXPECT_SET(p.remoteDisplayBrightness = 10), nullptr},
        {"<p remoteDisplayBrightness=\"5\"/>", EXPECT_SET(p.remoteDisplayBrightness = 5), nullptr},
        {"<p zeroCalibration=\"43.9\" zeroCalibration2=\"80\"/>",
         EXPECT_SET(p.references[0].levelDb = -20.0f; p.references[1].levelDb = 0.0f), nullptr},
        {"<p zeroCalibration=\"46\" zeroCalibration2=\"47\"/>",
         EXPECT_SET(p.references[0].levelDb = -17.0f; p.references[1].levelDb = -16.5f), nullptr},
        {"<p zeroCalibration=\"200\" zeroCalibration2=\"-3\"/>",
         EXPECT_SET(p.references[0].levelDb = 23.5f; p.references[1].levelDb = -63.0f), nullptr},
        {"<p limitZR5=\"true\"/>", EXPECT_SET(p.specialOptions = 2), nullptr},
        {"<p limitZR5=\"false\" blinkZR5=\"true\" phcorZR5=\"false\"/>", EXPECT_SET(p.specialOptions = 5), nullptr},
        {"<p angleZR5=\"false\" subPolarityPositive=\"false\"/>", EXPECT_SET(ALL_SECTIONS(s.toedIn = 1; s.subPolarity = 1)),
         nullptr},
        {"<p angleZR5=\"true\" subPolarityPositive=\"true\"/>", EXPECT_SET(ALL_SECTIONS(s.toedIn = 0; s.subPolarity = 0)),
         nullptr, EXPECT_SET(ALL_SECTIONS(s.toedIn = 1; s.subPolarity = 1))},
        {"<p nrSpeakers=\"3\" mutes12=\"1\" dim=\"1\" s=\"x\" swapZR5Surround=\"1\" foo=\"1\"/>", EXPECT_SET(),
         "Unhandled xml key: foo"},
        {"<p mute=\"1\"/>", EXPECT_SET(), "Unhandled xml key: mute"},
        {"<a gui=\"true\"><b gui=\"false\" powerLEDBrightness=\"1\"/><c powerLEDBrightness=\"2\"/></a>",
         EXPECT_SET(p.controlMode = 0; p.powerLed = 20), nullptr},
        {"<a>  hello there \n</a>", EXPECT_SET(), "a: hello there"},
        {"<a> \t\r\n </a>", EXPECT_SET(), nullptr},
    };
    for (const LegacyCase& c : cases)
    {
        PresetDataV3 preset = start_preset();
        if (c.start) c.start(preset);
        // Copied after start has run and before the load, so each byte that the document should
        // leave alone is checked against its value beforehand.
        PresetDataV3 expected = preset;
        c.expect(expected);
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "case %s", c.document);
        // Takes the marker line and anything older out of the log. The checks after the load count
        // lines, so a leftover would break both the one-line and the empty case.
        h->log();
        // An unhandled key or an ignored value is not an error: the result stays 1, and the log
        // line is the one sign of the unhandled key.
        EXPECT_EQ(load_legacy_preset(&preset, text_of(c.document)), 1u) << c.document;
        for (size_t i = 0; i < sizeof(preset); ++i)
            if (((u8*)&preset)[i] != ((u8*)&expected)[i])
            {
                // The casts to u32 print the bytes as numbers; a u8 would go to the stream as a
                // character. Stopping at the first difference keeps one wrong field from filling
                // the output.
                ADD_FAILURE() << c.document << ": first difference at byte " << i << ": "
                              << (u32)((u8*)&preset)[i] << " instead of " << (u32)((u8*)&expected)[i];
                break;
            }
        std::string log = h->log();
        if (c.line)
        {
            EXPECT_NE(log.find(c.line), std::string::npos) << c.document << "\n" << log;
            // The first newline must also be the last character, so a second line fails even if
            // the expected text was found.
            EXPECT_EQ(log.find('\n'), log.size() - 1) << c.document << "\n" << log; // one line only
        }
        else
        {
            // Ignored values such as offset0="abc" must leave no line either, not just valid ones.
            EXPECT_EQ(log, "") << c.document;
        }
    }
}

// The values sit at or beyond the limits of 64-bit integers and of doubles, where converting or
// scaling before clamping would overflow.
TEST_F(LegacyPreset, ExtremeNumbersAreClamped)
{
    struct Case
    {
        const char* key;
        const char* value;
        std::function<f64(const PresetDataV3&)> get;
        f64 expected;
    };
    // Each reader looks at one section or one reference, and different keys use different
    // sections, so together they reach beyond the first one.
    auto powerLed = [](const PresetDataV3& p) { return (f64)p.powerLed; };
    auto lowCut = [](const PresetDataV3& p) { return (f64)p.sections[2].lowCut; };
    auto subGain = [](const PresetDataV3& p) { return (f64)p.sections[3].subGainRight; };
    auto subDelay = [](const PresetDataV3& p) { return (f64)p.sections[0].subDelayLead; };
    auto display = [](const PresetDataV3& p) { return (f64)p.remoteDisplayInfo; };
    auto brightness = [](const PresetDataV3& p) { return (f64)p.remoteDisplayBrightness; };
    auto level = [](const PresetDataV3& p) { return (f64)p.references[0].levelDb; };
    auto balance = [](const PresetDataV3& p) { return (f64)p.sections[0].balanceLead; };
    // Integer and floating keys read the same text differently. 1e400 is too large for a double
    // and goes to the upper end for subGain, while powerLEDBrightness stops at the e, reads 1 and
    // scales it to 10. The hex value is -1 as an integer and gives 0, but for subDelay it is a
    // huge positive number and gives 127. For balance the largest integer is held at 127, so the
    // lead is 0; the smallest is held at 0, so the lead is 64.
    const Case cases[] = {
        {"powerLEDBrightness", "9223372036854775807", powerLed, 127},
        {"powerLEDBrightness", "-9223372036854775808", powerLed, 0},
        {"powerLEDBrightness", "0xFFFFFFFFFFFFFFFF", powerLed, 0}, // wraps to -1
        {"powerLEDBrightness", "1e400", powerLed, 10},             // an integer reads "1"
        {"lowCutFreq", "9223372036854775807", lowCut, 127},
        {"lowCutFreq", "-9223372036854775808", lowCut, 0},
        {"subGain", "1e400", subGain, 127},
        {"subGain", "-1e400", subGain, 0},
        {"subGain", "9223372036854775807", subGain, 127},
        {"subDelay", "1e400", subDelay, 127},
        {"subDelay", "-1e400", subDelay, 0},
        {"subDelay", "0xFFFFFFFFFFFFFFFF", subDelay, 127},
        {"remoteDisplayType", "9223372036854775807", display, 3},
        {"remoteDisplayType", "-9223372036854775808", display, 1},
        {"remoteDisplayBrightness", "-9223372036854775808", brightness, 1},
        {"remoteDisplayBrightness", "9223372036854775807", brightness, 10},
        {"zeroCalibration", "1e400", level, 23.5},
        {"zeroCalibration", "-1e400", level, -63},
        {"zeroCalibration", "9223372036854775807", level, 23.5},
        {"balance", "-9223372036854775808", balance, 64},
        {"balance", "9223372036854775807", balance, 0},
    };
    for (const Case& c : cases)
    {
        PresetDataV3 preset = start_preset();
        // Kept in a named string because text_of does not copy, and the failure messages need the
        // text after the load.
        std::string doc = std::string("<p ") + c.key + "=\"" + c.value + "\"/>";
        EXPECT_EQ(load_legacy_preset(&preset, text_of(doc)), 1u) << doc;
        EXPECT_EQ(c.get(preset), c.expected) << doc;
    }
    // Every numeric key with every extreme: no undefined conversion, and the
    // codes stay 7-bit.
    const char* keys[] = {"zeroCalibration", "zeroCalibration2", "refSelection", "balance", "offset3", "lowCutFreq",
                          "subXoverFreq", "subLowCutFreq", "powerLEDBrightness", "filterPreset", "subGain", "subDelay",
                          "remoteDisplayBrightness", "remoteDisplayType", "FilterPreset1.LFAL", "FilterPreset1.LFAR",
                          "FilterPreset1.HFA"};
    // Infinity in both directions, both ends of the signed 64-bit range, and a hex value with all
    // 64 bits set.
    const char* values[] = {"1e400", "-1e400", "9223372036854775807", "-9223372036854775808", "0xFFFFFFFFFFFFFFFF"};
    for (const char* key : keys)
        for (const char* value : values)
        {
            PresetDataV3 preset = start_preset();
            // filterPreset comes first and is 2, which makes the FilterPreset1 keys active;
            // otherwise their values would be skipped and prove nothing. When the key under test
            // is filterPreset itself, the attribute appears twice, and the load is still expected
            // to succeed.
            std::string doc = std::string("<p filterPreset=\"2\" ") + key + "=\"" + value + "\"/>";
            EXPECT_EQ(load_legacy_preset(&preset, text_of(doc)), 1u) << doc;
            for (auto& s : preset.sections)
            {
                // 127 is the highest value the validation accepts for these fields, so a code
                // above it would later be replaced by a fallback.
                EXPECT_LE(s.lowShelfLead, 127) << doc;
                EXPECT_LE(s.lowShelfRight, 127) << doc;
                EXPECT_LE(s.highShelf, 127) << doc;
                EXPECT_LE(s.lowCut, 127) << doc;
                EXPECT_LE(s.subGainLead, 127) << doc;
                EXPECT_LE(s.subDelayLead, 127) << doc;
            }
            EXPECT_LE(preset.powerLed, 127) << doc;
            // 0 is not a valid display value: the validation replaces it with 2, so the loader has
            // to stay within 1 to 3.
            EXPECT_GE(preset.remoteDisplayInfo, 1) << doc;
            EXPECT_LE(preset.remoteDisplayInfo, 3) << doc;
        }
}

TEST_F(LegacyPreset, ThroughTheFileReader)
{
    h->frame();
    AppState* app = h->app();
    // The declaration, the comment and the line breaks around the root element are all passed over
    // before the attributes are read.
    const std::string good = "<?xml version=\"1.0\"?>\n<!-- saved -->\n<preset gui=\"true\" dim10=\"false\"/>\n";
    h->write_file("old.zr5", good);
    PresetDataV3 out = app->workingSettings.preset;
    // Empties the log, so that the search after the load cannot find a line from the start of the
    // application.
    h->log();
    EXPECT_EQ(load_preset_file(&out, OA_String{(u32)h->path("old.zr5").size(), (u8*)h->path("old.zr5").data()},
                               &app->transientArena),
              1u);
    EXPECT_EQ(out.controlMode, 1);
    EXPECT_EQ(out.dimAmount, 2);
    EXPECT_NE(h->log().find("Loaded a legacy preset file"), std::string::npos);
    EXPECT_EQ(h->read_file("old.zr5"), good); // never rewritten

    // A malformed one fails with the header line; the open command works on
    // a copy, so the working preset stays.
    const std::string bad = "<?xml version=\"1.0\"?><preset gui=\"true\">";
    h->write_file("bad.zr5", bad);
    PresetDataV3 working = app->workingSettings.preset;
    PresetDataV3 candidate = working;
    std::string badPath = h->path("bad.zr5");
    EXPECT_EQ(load_preset_file(&candidate, OA_String{(u32)badPath.size(), (u8*)badPath.data()}, &app->transientArena),
              0u);
    // The number is the first four bytes of the file read as a little-endian u32: the characters
    // <?xm are 3C 3F 78 6D, which gives 6D783F3C. A failed XML load is thus reported with the same
    // line as an unknown header.
    EXPECT_NE(h->log().find("Not a valid Orvik preset file header, 6D783F3C"), std::string::npos);
    EXPECT_EQ(memcmp(&app->workingSettings.preset, &working, sizeof(working)), 0);

    // Trailing text after the Misc items is not looked at; a second root is
    // not a Misc item either.
    PresetDataV3 other = working;
    // A comment and a processing instruction may follow the root element, so this document is
    // complete.
    EXPECT_EQ(load_legacy_preset(&other, text_of("<a gui=\"true\"/>  <!-- c --> <?pi x?>")), 1u);
    // Here the tag itself is cut off before its closing bracket, and the result is 0 even though
    // the attribute was whole.
    EXPECT_EQ(load_legacy_preset(&other, text_of("<a gui=\"true\"")), 0u);
    // An empty document has no root element, so it fails too and does not count as a preset that
    // sets nothing.
    EXPECT_EQ(load_legacy_preset(&other, text_of("")), 0u);
}
