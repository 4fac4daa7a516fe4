// The whole program as a user meets it: the built zr5-control on a private
// Xvfb display under openbox, its ALSA library replaced by the stand-in
// with a simulated ring of loudspeakers inside it, a fresh user data
// directory, driven by xdotool at the points of a fixed table (720 wide at
// interface scale 1.0). The table is checked against the headless screen
// driver first: a control that moved fails the test, and the step's
// screenshot shows where it went.
//
// Every step's screenshot is kept in the run directory, which a failure
// leaves in place (its path is printed), with the program's log file.
// With ZR5_SCREENSHOTS_DIR set, the pictures named for the README are
// copied there at the end of a passing run (tools/screenshots.sh).
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app_speakers_support.h"
#include "reference_image.h"
#include "remote.h"
#include "screen_dialogs.h"
#include "settings/zr5_preset_file.h"
#include "ring_program.h"
#include "screen_support.h"
#include "xvfb_fixture.h"
#include "xwd_shot.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"
#define PORT_NAME "Sim MIDI 1"
#define DEFAULT_PORT_NAME "Orvik Sim" // opens by the default preferred name
#define PRESET_NAME "listening_room"

namespace
{
// Window pixels of the controls the test clicks, for a 720 x (320 + bar)
// window at scale 1.0 with the port above and nothing chosen yet.
struct TablePoint
{
    const char* name;
    int x, y;
};
const TablePoint kPoints[] = {
    {"input list", 408, 171},
    {"input port", 408, 237}, // in the list opened below it
    {"output list", 408, 211},
    {"output port", 408, 277},
    {"save name box", 247, 249}, // Save Preset As in the toolkit's own window
    {"save button", 455, 305},
    {"volume up", 665, 132}, // the main screen in HiFi with three loudspeakers
    {"mute", 360, 279},

};
#define POINT_INPUT_LIST 0
#define POINT_INPUT_PORT 1
#define POINT_OUTPUT_LIST 2
#define POINT_OUTPUT_PORT 3
#define POINT_SAVE_NAME 4
#define POINT_SAVE_BUTTON 5
#define POINT_VOLUME_UP 6
#define POINT_MUTE 7
#define POINT_COUNT 8

struct PixelRect;
struct FoundPoints
{
    s32 bar = 0;
    ScreenPoint at[POINT_COUNT];
    s32 remotePage[4] = {}; // x, y, w, h of the remote unit's page header in the settings panel
};

// Where the headless driver finds them: the popup with one port each way,
// none open (the port's name lacks the default preferred name).
void find_save_points(FoundPoints* f);

FoundPoints find_points()
{
    FoundPoints f;
    ScreenHarness s;
    s.h.add_port(MidiPortType_Input, PORT_NAME);
    s.h.add_port(MidiPortType_Output, PORT_NAME);
    s.settle();
    s.frames(2);
    f.bar = s.app()->menuBarHeight;
    f.at[POINT_INPUT_LIST] = s.find("Not Connected", 0);
    f.at[POINT_OUTPUT_LIST] = s.find("Not Connected", 1);
    s.click(f.at[POINT_INPUT_LIST]);
    s.frames(2);
    std::vector<std::string> texts = s.texts();
    int n = (int)std::count(texts.begin(), texts.end(), std::string(PORT_NAME));
    f.at[POINT_INPUT_PORT] = s.find(PORT_NAME, n - 1);
    s.click(f.at[POINT_INPUT_PORT]);
    s.frames(2);
    s.click(s.find("Not Connected", 0));
    s.frames(2);
    texts = s.texts();
    n = (int)std::count(texts.begin(), texts.end(), std::string(PORT_NAME));
    f.at[POINT_OUTPUT_PORT] = s.find(PORT_NAME, n - 1);
    find_save_points(&f);
    {
        ScreenHarness m;
        m.settle();
        // Switched as the simulated ring's: each pair's second one right.
        u32 right = 0;
        for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
            if (u8 b = zr5_section_first(3, section)) right |= 1u << b; // bit k - 1: loudspeaker k
        set_switches(&m.app()->midiHandler, right);
        m.sync(3);
        m.settle();
        f.at[POINT_VOLUME_UP] = m.find_icon(OruiIcon_Plus);
        f.at[POINT_MUTE] = m.find("Mute");
        // The settings panel with a remote unit on the ring: its page's header.
        m.app()->midiHandler.awaitingAnnounce.store(0);
        m.key('o', KeyModifier_LeftAlt);
        m.settle();
        m.app()->midiHandler.remote.present.store(1);
        m.frames(3);
        for (const ScreenItem& item : m.items())
            if (item.type == OruiCommand_Text && item.text == "ZR5r")
            {
                ScreenPoint a = m.point_at(item.rect.min), b = m.point_at(item.rect.max);
                f.remotePage[0] = a.x - 4;
                f.remotePage[1] = a.y - 4;
                f.remotePage[2] = b.x - a.x + 8;
                f.remotePage[3] = b.y - a.y + 8;
            }
    }
    return f;
}

// The toolkit's own save window of Save Preset As (no dialog program), over
// a synced program: its name box, a row above the extensions line, and Save.
void find_save_points(FoundPoints* f)
{
    ScreenHarness s;
    s.settle();
    s.sync();
    s.key('s', KeyModifier_LeftCtrl | KeyModifier_LeftShift);
    s.frames(3);
    ScreenPoint line = s.find("Allowed extensions: zr5");
    f->at[POINT_SAVE_BUTTON] = s.find("Save");
    if (!line.found) return;
    OruiStyle* style = s.ui()->style;
    f32 row = style->size.y + 2.0f * style->padding.y + style->spacing.y;
    v2 centre = {};
    for (const ScreenItem& item : s.items())
        if (item.text == "Allowed extensions: zr5")
            centre = v2{(item.rect.min.x + item.rect.max.x) * 0.5f, (item.rect.min.y + item.rect.max.y) * 0.5f};
    ScreenPoint box = s.point_at(v2{centre.x, centre.y - row});
    s.click(box);
    s.type("living room.zr5");
    s.frame();
    // The box took the name: it is the box.
    if (s.find("living room.zr5").found) f->at[POINT_SAVE_NAME] = box;
}

struct PixelRect
{
    s32 x = 0, y = 0, w = 0, h = 0;
};

// A drawn text's bounds in window pixels, widened by `pad` on each side.
PixelRect text_rect(ScreenHarness& s, const std::string& text, s32 pad)
{
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Text || item.text != text) continue;
        ScreenPoint a = s.point_at(item.rect.min), b = s.point_at(item.rect.max);
        return PixelRect{a.x - pad, a.y - pad, b.x - a.x + 2 * pad, b.y - a.y + 2 * pad};
    }
    return PixelRect{};
}

// The step buttons (minus, then plus) right of a label, on its row or just
// below it (the value sits on the row, the slider under it); with
// no label the first pair drawn.
bool step_buttons_below(ScreenHarness& s, const std::string& label, ScreenItem* minus, ScreenItem* plus)
{
    OA_Rectangle2 row = {};
    bool any = label.empty();
    if (!any)
    {
        bool seen = false;
        for (const ScreenItem& item : s.items())
            if (item.type == OruiCommand_Text && item.text == label) row = item.rect, seen = true;
        if (!seen) return false;
    }
    auto on_row = [&](const ScreenItem& item) {
        if (any) return true;
        f32 y = 0.5f * (item.rect.min.y + item.rect.max.y);
        return item.rect.min.x > row.max.x && y > row.min.y - 8.0f && y < row.max.y + 20.0f;
    };
    bool haveMinus = false;
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Icon || !on_row(item)) continue;
        if (item.icon == OruiIcon_Minus && !haveMinus) *minus = item, haveMinus = true;
        else if (item.icon == OruiIcon_Plus && haveMinus)
        {
            *plus = item;
            return true;
        }
    }
    return false;
}

std::string read_all(const std::string& path);

// The second sequence, headless: the same steps on the same window size,
// for the points to click and for what the program must end with.
struct PresetPlan
{
    bool ok = false;
    std::string why;
    ScreenPoint sliderFrom, sliderTo; // the listening level's slider: pressed, dragged, released
    u8 draggedVolume = 0, volumeBefore = 0;
    PixelRect readout; // the level's read-out
    PixelRect name;    // the preset's name beside the settings panel, with its "*"
    ScreenPoint frontSetup, highShelfUp, advanced, vendelhofOn;
    u8 frontHighShelf = 0; // after the step up
    std::string saved;     // the preset file Save writes
};

PresetPlan plan_presets(const std::string& presetPath)
{
    PresetPlan p;
    ScreenHarness m;
    m.settle();
    u32 right = 0;
    for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
        if (u8 b = zr5_section_first(3, section)) right |= 1u << b;
    set_switches(&m.app()->midiHandler, right);
    m.sync(3);
    m.settle();
    AppState* app = m.app();
    ScreenItem minus = {}, plus = {};
    // No speaker thread here: the announce the sync waits for has come.
    app->midiHandler.awaitingAnnounce.store(0);
    m.frames(2);
    // The level's slider lies above its step buttons: pressed at a third of
    // its way, dragged to a fifth, released there.
    if (!step_buttons_below(m, "", &minus, &plus)) return p.why = "no level step buttons", p;
    {
        f32 y = minus.rect.min.y - 18.0f;
        f32 x0 = minus.rect.min.x, x1 = plus.rect.max.x;
        p.sliderFrom = m.point_at(v2{x0 + 0.33f * (x1 - x0), y});
        p.sliderTo = m.point_at(v2{x0 + 0.2f * (x1 - x0), y});
        p.volumeBefore = app->volume;
        for (const ScreenItem& item : m.items())
            if (item.type == OruiCommand_Text && item.text.size() > 3 && item.text.compare(item.text.size() - 3, 3, " dB") == 0)
                p.readout = text_rect(m, item.text, 3);
        if (!p.readout.w) return p.why = "no level read-out", p;
        m.hover(p.sliderFrom, 2);
        m.press(p.sliderFrom);
        m.hold(2);
        m.hover(p.sliderTo, 3);
        m.release();
        m.frames(2);
        p.draggedVolume = app->volume;
        if (p.draggedVolume == p.volumeBefore) return p.why = "the slider did not move headless", p;
    }
    std::string file = read_all(presetPath);
    PresetDataV3 preset;
    if (file.size() != 8 + sizeof(preset)) return p.why = "the fixture preset", p;
    memcpy(&preset, file.data() + 8, sizeof(preset));
    OA_String path = {(u32)presetPath.size(), (u8*)presetPath.data()};
    remote_set_preset_strings(app, path);
    remote_apply_preset(app, &preset, path);
    m.frames(3);
    // No speaker thread here: what the preset asked the ring for is answered.
    app->midiHandler.awaitingAnnounce.store(0);
    app->midiHandler.syncInProgress.store(0);
    m.frames(2);
    m.key('o', KeyModifier_LeftAlt);
    m.settle();
    m.frames(3);
    if (!m.shows(PRESET_NAME)) return p.why = "no preset name", p;
    p.frontSetup = m.text_point("Front Setup");
    if (!p.frontSetup.found) return p.why = "no Front Setup", p;
    m.click(p.frontSetup);
    m.frames(3);
    if (!step_buttons_below(m, "High Shelf:", &minus, &plus)) {
        for (const ScreenItem& item : m.items())
            p.why += (item.type == OruiCommand_Icon ? "icon" + std::to_string(item.icon) : item.text) + "@" +
                     std::to_string((int)item.rect.min.x) + "," + std::to_string((int)item.rect.min.y) + "-" +
                     std::to_string((int)item.rect.max.x) + "," + std::to_string((int)item.rect.max.y) + " ";
        return p.why += "no High Shelf", p;
    }
    p.highShelfUp = m.point_at(v2{0.5f * (plus.rect.min.x + plus.rect.max.x), 0.5f * (plus.rect.min.y + plus.rect.max.y)});
    m.hover(p.highShelfUp, 2);
    m.press(p.highShelfUp);
    m.release();
    m.frames(3);
    p.frontHighShelf = app->workingSettings.preset.sections[SpeakerSection_Front].highShelf;
    p.name = text_rect(m, PRESET_NAME "*", 4);
    if (!p.name.w) return p.why = "no \"*\" after the shelf change", p;
    // The hidden row, then its "On".
    m.key('c', KeyModifier_LeftCtrl | KeyModifier_LeftShift);
    m.frames(2);
    p.advanced = m.text_point("Advanced");
    if (!p.advanced.found) return p.why = "no Advanced", p;
    m.click(p.advanced);
    m.frames(3);
    if (!m.shows("Vendelhof:")) return p.why = "no Vendelhof row", p;
    ScreenPoint vendelhof = m.text_point("Vendelhof:");
    // "On" is the first one below the row's label.
    std::vector<ScreenItem> items = m.items();
    for (const ScreenItem& item : items)
        if (item.type == OruiCommand_Text && item.text == "On" && item.rect.min.y >= vendelhof.rect.min.y - 1.0f)
        {
            p.vendelhofOn = m.point_at(v2{0.5f * (item.rect.min.x + item.rect.max.x), 0.5f * (item.rect.min.y + item.rect.max.y)});
            break;
        }
    if (!p.vendelhofOn.found) return p.why = "no On in the Vendelhof row", p;
    m.click(p.vendelhofOn);
    m.frames(3);
    if (!app->workingSettings.preset.vendelhofMode) return p.why = "On did not take", p;
    p.saved = file.substr(0, 8) + std::string((const char*)&app->workingSettings.preset, sizeof(PresetDataV3));
    p.ok = true;
    return p;
}

bool write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return (bool)out.flush();
}

// The Firmware page against one loudspeaker of an older firmware, headless.
struct FirmwarePlan
{
    bool ok = false;
    std::string why;
    ScreenPoint page, update, yes;
    ScreenPoint fromFile; // the page's "Update from file"
    v2 recovery = {}; // "Attempt Recovery" in the connection popup, from the window's centre
    ScreenPoint pageRecovery; // the page's own "Attempt Recovery", beside the folded popup, with no loudspeaker
    PixelRect status; // the page's status line ("Ready to update!", "Up-to-date!")
    OA_Version builtIn = {};
};

FirmwarePlan plan_firmware()
{
    FirmwarePlan p;
    ScreenHarness m;
    m.settle();
    m.sync(1);
    Zr5Speaker* sp = m.app()->midiHandler.manager.speakers;
    sp[0].firmware = sp[1].firmware = 0x17;
    sp[0].build = sp[1].build = 0;
    m.app()->midiHandler.awaitingAnnounce.store(0);
    m.key('o', KeyModifier_LeftAlt);
    m.settle();
    p.page = m.text_point("Firmware");
    if (!p.page.found) return p.why = "no Firmware page", p;
    m.click(p.page);
    m.frames(3);
    p.status = text_rect(m, "Ready to update!", 2);
    if (!p.status.w) return p.why = "no \"Ready to update!\"", p;
    p.builtIn = m.app()->builtInFirmware.version;
    char label[48];
    snprintf(label, sizeof(label), "Update to %u.%u.%u", p.builtIn.major, p.builtIn.minor, p.builtIn.build);
    p.update = m.find(label);
    if (!p.update.found) return p.why = std::string("no ") + label, p;
    p.fromFile = m.find("Update from file");
    if (!p.fromFile.found) return p.why = "no Update from file", p;
    m.click(p.update);
    m.frames(3);
    p.yes = m.find("Yes");
    if (!p.yes.found)
    {
        for (const std::string& t : m.texts()) p.why += "[" + t + "]";
        return p.why += " no Yes", p;
    }
    {
        // The popup once the ports came back with no loudspeaker answering:
        // it offers the recovery. It stands in the window's middle.
        ScreenHarness c;
        c.h.add_port(MidiPortType_Input, DEFAULT_PORT_NAME);
        c.h.add_port(MidiPortType_Output, DEFAULT_PORT_NAME);
        c.settle();
        c.app()->showPortSelection = 1;
        c.frames(3);
        ScreenPoint button = c.find("Attempt Recovery");
        if (!button.found) return p.why = "no Attempt Recovery", p;
        p.recovery = button.at;
    }
    {
        // The page once its loudspeaker is gone: the popup, folded with both
        // ports open, over it, and the page's own "Attempt Recovery".
        ScreenHarness q;
        q.h.add_port(MidiPortType_Input, DEFAULT_PORT_NAME);
        q.h.add_port(MidiPortType_Output, DEFAULT_PORT_NAME);
        q.settle();
        q.sync(1);
        q.app()->midiHandler.awaitingAnnounce.store(0);
        q.key('o', KeyModifier_LeftAlt);
        q.settle();
        ScreenPoint page = q.text_point("Firmware");
        if (!page.found) return p.why = "no Firmware page with the ports open", p;
        q.click(page);
        q.frames(3);
        q.app()->midiHandler.manager.speakerCount.store(0);
        q.app()->speakerCount = 0;
        q.app()->syncState = SyncState_Idle;
        q.frames(3);
        if (!q.shows("Looking for ZR5s")) return p.why = "no folded popup over the page", p;
        p.pageRecovery = q.find("Attempt Recovery");
        if (!p.pageRecovery.found) return p.why = "no Attempt Recovery on the page", p;
    }
    p.ok = true;
    return p;
}

// The flash bytes an Intel HEX text puts below 64 KiB, by address.
std::map<u32, u8> hex_flash(const std::string& text)
{
    std::map<u32, u8> bytes;
    u32 upper = 0;
    std::istringstream lines(text);
    std::string line;
    auto byte_at = [&](size_t i) { return (u32)strtoul(line.substr(i, 2).c_str(), nullptr, 16); };
    while (std::getline(lines, line))
    {
        if (line.size() < 11 || line[0] != ':') continue;
        u32 count = byte_at(1), address = byte_at(3) << 8 | byte_at(5), type = byte_at(7);
        if (type == 4 && count == 2) upper = (byte_at(9) << 8 | byte_at(11)) << 16;
        if (type != 0 || line.size() < 11 + 2 * count) continue;
        for (u32 i = 0; i < count; ++i)
            if (upper + address + i < 0x10000) bytes[upper + address + i] = (u8)byte_at(9 + 2 * i);
    }
    return bytes;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct AcceptanceTest : XvfbSuite
{
    // Room for the settings panel's whole 800 rows with the bar and the
    // window manager's frame; the program on a small screen is tested apart.
    static void SetUpTestSuite() { start_server("1600x1024x24"); }

    xvfb::Child manager;
    xvfb::Child program;
    RingProgram ring;
    Window window = 0;
    FoundPoints found;
    ScreenPoint table[POINT_COUNT];
    std::string shots; // every step's screenshot
    bool noDialogProgram = false;
    std::string dialogPath; // a directory put before PATH (the dialog stand-in)
    u32 shotIndex = 0;

    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        for (const char* tool : {"xdotool", "openbox", "import", "xwd", "xwininfo", "xprop"}) TEST_NEED_PROGRAM(tool);
        const char dpi[] = "Xft.dpi: 96\n";
        XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        (const unsigned char*)dpi, (int)sizeof(dpi) - 1);
        XSync(display, False);
        found = find_points();
        ASSERT_GT(found.remotePage[2], 0) << "no remote unit page headless";
        for (u32 i = 0; i < POINT_COUNT; ++i)
        {
            ASSERT_TRUE(found.at[i].found) << kPoints[i].name;
            table[i] = found.at[i];
            table[i].x = kPoints[i].x;
            table[i].y = kPoints[i].y;
            EXPECT_LE(abs(found.at[i].x - kPoints[i].x), 2) << kPoints[i].name << " moved to " << found.at[i].x << ", "
                                                            << found.at[i].y;
            EXPECT_LE(abs(found.at[i].y - kPoints[i].y), 2) << kPoints[i].name << " moved to " << found.at[i].x << ", "
                                                            << found.at[i].y;
        }
        ASSERT_TRUE(manager.start("/usr/bin/openbox", program_environment()));
        ASSERT_TRUE(ring.prepare(PORT_NAME, 3));
        shots = ring.dir + "/shots";
        mkdir(shots.c_str(), 0700);
    }
    void TearDown() override
    {
        // Over every setting the loudspeakers took during the runs, not only
        // the last: none left one playing above its ceiling.
        EXPECT_EQ(ring.above_ceiling_in_every_run(), 0u) << "settings that left a loudspeaker above its ceiling";
        // And at the end each loudspeaker plays within the ceiling of what
        // it plays.
        RingRecord last = ring.record();
        if (last.valid) { EXPECT_EQ(RingProgram::above_own_ceiling(last), "") << "at the end"; }
        if (HasFailure())
        {
            // Kept for the one who looks into it: the pictures, the log, the record.
            system(("cp -r '" + dataHome + "' '" + ring.dir + "/data' 2>/dev/null").c_str());
            printf("acceptance run kept in %s\n", ring.dir.c_str());
            ring.dir.clear();
        }
        XvfbSuite::TearDown();
    }

    std::vector<std::string> environment()
    {
        // As test_screen_window: the drawing program unwinds fast under the
        // address sanitizer, its leak check left to the tests that do not draw.
        std::vector<std::string> env = program_environment();
        for (std::string& entry : env)
        {
            if (entry.rfind("ASAN_OPTIONS=", 0) != 0) continue;
            size_t at = entry.find("fast_unwind_on_malloc=0");
            if (at != std::string::npos) entry.replace(at, strlen("fast_unwind_on_malloc=0"), "fast_unwind_on_malloc=1");
            entry += ":detect_leaks=0";
        }
        ring.apply(env);
        // An empty directory for PATH: no zenity or kdialog to be found.
        if (noDialogProgram) xvfb::set_variable(env, "PATH", ring.dir + "/shots");
        if (!dialogPath.empty())
        {
            const char* path = getenv("PATH");
            xvfb::set_variable(env, "PATH", dialogPath + ":" + (path ? path : "/usr/bin:/bin"));
            xvfb::set_variable(env, "STANDIN_DIR", dialogPath);
        }
        return env;
    }
    void start(u32 height = 0)
    {
        if (!height) height = 320 + (u32)found.bar;
        ASSERT_TRUE(program.start(program_path(), environment()));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_size(720, height, PROGRAM_WAIT_MS)) << size_text();
        // Drawn at least once: the first frame differs from the empty window.
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS;
             xwd::now_ms() < end && xwd::brightest(xwd::grab(server->name, window), 0, 320) == 0;)
            xvfb::nap_ms(50);
        syncsBefore = 0;
    }
    void quit()
    {
        xvfb::send_delete_window(display, window);
        EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
        window = 0;
    }
    // The window's picture once it stopped changing with a frame of the
    // window's own size shown (see xwd::settled_frame).
    xwd::Shot settled(const xwd::Settle& settle = {})
    {
        return xwd::settled_frame(server->name, window, (u32)found.bar, settle);
    }
    bool wait_drawn_at(const ScreenPoint& p, const xwd::Shot& before)
    {
        return xwd::wait_drawn_at(server->name, window, p.x, p.y, before, (u32)found.bar, PROGRAM_WAIT_MS);
    }
    // Clicks `p` and waits until the program drew something new at `at`
    // and the window stopped changing.
    bool click_drawn(const ScreenPoint& p, const ScreenPoint& at)
    {
        xwd::Shot before = xwd::grab(server->name, window);
        click(p);
        return wait_drawn_at(at, before);
    }
    // "Attempt Recovery" in the connection popup at the window's size now.
    ScreenPoint recovery_point(const FirmwarePlan& plan)
    {
        XWindowAttributes a = attributes();
        ScreenPoint p;
        p.found = true;
        p.x = (int)(plan.recovery.x + 0.5f * (f32)a.width);
        p.y = (int)(plan.recovery.y + 0.5f * (f32)a.height);
        return p;
    }
    // The popup (its overlay darkens the bar) offers the recovery: its
    // button's light text drawn and still.
    bool recovery_drawn(const FirmwarePlan& plan)
    {
        ScreenPoint p = recovery_point(plan);
        u32 x = p.x > 30 ? (u32)p.x - 30 : 0, y = p.y > 8 ? (u32)p.y - 8 : 0;
        auto offered = [&](const xwd::Shot& now) {
            if (xwd::brightest(now, 0, (u32)found.bar) >= 0x80) return false;
            refimg::Image button = refimg::region(now, x, y, 60, 16);
            return !button.rgb.empty() && *std::max_element(button.rgb.begin(), button.rgb.end()) > 0xC0;
        };
        return !settled({.x = x, .y = y, .width = 60, .height = 16, .ready = offered}).rgb.empty();
    }
    // The program on a ring of one loudspeaker of firmware 1.7 over the
    // simulated bootloader (`more` adds lines to the ring's description),
    // synced, its Firmware page drawn; false (with the failure) otherwise.
    bool firmware_page_of_one(const FirmwarePlan& plan, const std::string& more = "")
    {
        EXPECT_TRUE(write_all(ring.dir + "/ring", "speakers 1\nport 1 0 0\nbootsim 1 1 7 0\n" + more));
        ring.plug(DEFAULT_PORT_NAME);
        start();
        if (HasFatalFailure()) return false;
        if (!popup_gone(PROGRAM_WAIT_MS)) return ADD_FAILURE() << "not synced", false;
        EXPECT_TRUE(open_panel()) << size_text();
        if (!click_drawn(plan.page, plan.update)) return ADD_FAILURE() << "the Firmware page is not drawn", false;
        return true;
    }
    // The program synced to one loudspeaker without a bootloader, its
    // Firmware page open, then the loudspeaker taken away: the popup stands
    // over the page; false (with the failure) otherwise.
    bool firmware_page_of_a_silent_ring(const FirmwarePlan& plan)
    {
        EXPECT_TRUE(write_all(ring.dir + "/ring", "speakers 1\nport 1 0 0\n"));
        ring.plug(DEFAULT_PORT_NAME);
        start();
        if (HasFatalFailure()) return false;
        if (!popup_gone(PROGRAM_WAIT_MS)) return ADD_FAILURE() << "not synced", false;
        EXPECT_TRUE(open_panel()) << size_text();
        click(plan.page);
        if (!ring.control("remove 1")) return ADD_FAILURE() << "the ring did not take the loudspeaker away", false;
        if (!popup_shown(PROGRAM_WAIT_MS)) return ADD_FAILURE() << "no popup once the loudspeaker is gone", false;
        return true;
    }
    // "Update to" and its "Yes".
    bool confirm_update(const FirmwarePlan& plan)
    {
        if (!click_drawn(plan.update, plan.yes)) return ADD_FAILURE() << "no confirmation", false;
        click(plan.yes);
        return true;
    }
    // The update panel's retry line (and its Stop) drawn over what `before`
    // held there.
    bool retry_line_drawn(const PixelRect& line, const refimg::Image& before)
    {
        refimg::Image told = wait_region(
            line,
            [&](const refimg::Image& now) {
                return *std::max_element(now.rgb.begin(), now.rgb.end()) > 0xC0 && now.rgb != before.rgb;
            },
            PROGRAM_WAIT_MS);
        return !told.rgb.empty() && told.rgb != before.rgb;
    }
    // The Firmware page's own "Attempt Recovery" beside the folded popup
    // (the ports stayed open, no loudspeaker answers): its light text drawn.
    bool page_recovery_drawn(const FirmwarePlan& plan)
    {
        if (!wait_size(720, 800 + (u32)found.bar, PROGRAM_WAIT_MS)) return false;
        ScreenPoint p = plan.pageRecovery;
        u32 x = p.x > 30 ? (u32)p.x - 30 : 0, y = p.y > 8 ? (u32)p.y - 8 : 0;
        auto offered = [&](const xwd::Shot& now) {
            refimg::Image button = refimg::region(now, x, y, 60, 16);
            return !button.rgb.empty() && *std::max_element(button.rgb.begin(), button.rgb.end()) > 0x50;
        };
        return !settled({.x = x, .y = y, .width = 60, .height = 16, .ready = offered}).rgb.empty();
    }
    // Alt+O: the settings panel opens, the window grows and is drawn.
    bool open_panel()
    {
        keys("alt", "o");
        return wait_size(720, 800 + (u32)found.bar, PROGRAM_WAIT_MS) && !settled().rgb.empty();
    }

    XWindowAttributes attributes()
    {
        XWindowAttributes a = {};
        XGetWindowAttributes(display, window, &a);
        return a;
    }
    std::string size_text()
    {
        XWindowAttributes a = attributes();
        return std::to_string(a.width) + " x " + std::to_string(a.height);
    }
    bool wait_size(u32 width, u32 height, int timeoutMs)
    {
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            XWindowAttributes a = attributes();
            if ((u32)a.width == width && (u32)a.height == height) return true;
            if (xwd::now_ms() > end) return false;
            xvfb::nap_ms(20);
        }
    }
    std::string output_of(const std::string& command)
    {
        FILE* pipe = popen((test_tool_shell(server->name) + command + " 2>/dev/null").c_str(), "r");
        if (!pipe) return "";
        std::string text;
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
        pclose(pipe);
        return text;
    }
    int xdo(const std::string& arguments)
    {
        return system((test_tool_shell(server->name) + "xdotool " + arguments + " >/dev/null 2>&1").c_str());
    }
    void move(const ScreenPoint& p)
    {
        ASSERT_EQ(xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(p.x) + " " +
                      std::to_string(p.y)),
                  0);
    }
    void click(const ScreenPoint& p)
    {
        move(p);
        xvfb::nap_ms(250);
        ASSERT_EQ(xdo("click 1"), 0);
        xvfb::nap_ms(250);
    }
    unsigned long pixel(const ScreenPoint& p)
    {
        XImage* image = XGetImage(display, window, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return value;
    }
    void keys(const char* modifier, const char* key)
    {
        ScreenPoint inside;
        inside.x = 360;
        inside.y = 200;
        move(inside);
        xvfb::nap_ms(150);
        ASSERT_EQ(xdo(std::string("keydown ") + modifier), 0);
        xvfb::nap_ms(150);
        ASSERT_EQ(xdo(std::string("key ") + key), 0);
        xvfb::nap_ms(150);
        ASSERT_EQ(xdo(std::string("keyup ") + modifier), 0);
    }
    // A picture of the window, numbered in the order of the steps.
    std::string shot(const std::string& name)
    {
        char prefix[8];
        snprintf(prefix, sizeof(prefix), "%02u_", ++shotIndex);
        std::string path = shots + "/" + prefix + name + ".png";
        EXPECT_EQ(system((test_tool_shell(server->name) + "import -window " + std::to_string(window) + " '" + path +
                          "' 2>/dev/null")
                             .c_str()),
                  0)
            << name;
        return path;
    }
    // The popup's overlay darkens the menu bar (its light text comes out
    // near 0x67 through the blend in linear light, 0xF4 without it).
    bool popup_shown(int timeoutMs)
    {
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            if (xwd::brightest(xwd::grab(server->name, window), 0, (u32)found.bar) < 0x80) return true;
            if (xwd::now_ms() > end) return false;
            xvfb::nap_ms(50);
        }
    }
    // Gone once a sync of this run reached its end after the last
    // popup_gone (the ring counts them) and the bar stays light; the first
    // of a run waits for the popup to be shown too (the program's first
    // frame is light). `anew` false: the sync already counted will do.
    bool popup_gone(int timeoutMs, bool anew = true)
    {
        u32 after = syncsBefore;
        bool gone = xwd::wait_light_bar(
            server->name, window, (u32)found.bar, timeoutMs,
            [&] {
                RingRecord r = ring.record();
                return r.valid && (anew ? r.syncs > after : r.syncs > 0);
            },
            anew && after == 0);
        if (gone) syncsBefore = ring.record().syncs;
        return gone;
    }
    u32 syncsBefore = 0; // syncs of this run already waited for
    std::string user_dir() { return dataHome + "/orvik-audio/zr5-control"; }
    std::string settings_file() { return read_all(user_dir() + "/remote_data"); }
    // A box's size once it stands and is drawn: it is found by its title
    // before it takes its size and is mapped, and on a busy machine the
    // size read then is the one it was made with.
    XWindowAttributes box_standing(Window box)
    {
        XWindowAttributes b = {};
        EXPECT_TRUE(xvfb::wait_viewable(display, box, PROGRAM_WAIT_MS)) << "the box is not shown";
        EXPECT_FALSE(xwd::settled_shot(server->name, box, {}).rgb.empty());
        XGetWindowAttributes(display, box, &b);
        return b;
    }
    // The warning box's OK (centred in its bottom line) clicked, once it was
    // drawn; true once the box is gone.
    bool close_box(Window box)
    {
        XWindowAttributes b = box_standing(box);
        EXPECT_EQ(xdo("mousemove --window " + std::to_string(box) + " " + std::to_string(b.width / 2) + " " +
                      std::to_string(b.height - 18)),
                  0);
        xvfb::nap_ms(300);
        EXPECT_EQ(xdo("click 1"), 0);
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS;
             xwd::now_ms() < end && xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning");)
            xvfb::nap_ms(50);
        return !xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning");
    }
    // The newest log file of the run, as it stands.
    std::string last_log()
    {
        std::vector<std::string> names = logs();
        return names.empty() ? std::string() : read_all(user_dir() + "/" + names.back());
    }
    std::vector<std::string> logs()
    {
        std::string list = output_of("ls '" + user_dir() + "'");
        std::vector<std::string> names;
        std::istringstream lines(list);
        std::string name;
        while (std::getline(lines, name))
            if (name.rfind("log_", 0) == 0) names.push_back(name);
        return names;
    }
    // Every loudspeaker of the record got units from the program since `before`.
    static bool all_reached(const RingRecord& now, const RingRecord& before, u32 count)
    {
        if (now.speakers != count || now.speaker.size() != count) return false;
        for (u32 k = 0; k < count; ++k)
        {
            u32 was = k < before.speaker.size() ? before.speaker[k]["received"] : 0;
            if (now.speaker[k]["received"] <= was) return false;
        }
        return true;
    }
    // The window's pixels over a rect.
    refimg::Image region(const PixelRect& r)
    {
        return refimg::region(xwd::grab(server->name, window), (u32)r.x, (u32)r.y, (u32)r.w, (u32)r.h);
    }
    // The region's picture once `ready` holds for it, or the last one taken
    // when it did not within the time: the program draws when its frame
    // comes, which a loaded machine delays.
    refimg::Image wait_region(const PixelRect& r, const std::function<bool(const refimg::Image&)>& ready,
                              int timeoutMs)
    {
        refimg::Image picture;
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            picture = region(r);
            if ((!picture.rgb.empty() && ready(picture)) || xwd::now_ms() > end) return picture;
            xvfb::nap_ms(50);
        }
    }
    void keep_screenshots(const std::vector<std::pair<std::string, std::string>>& chosen)
    {
        const char* dir = getenv("ZR5_SCREENSHOTS_DIR");
        if (!dir || !*dir || HasFailure()) return;
        for (const auto& [from, to] : chosen)
            EXPECT_EQ(system(("cp '" + from + "' '" + std::string(dir) + "/" + to + "'").c_str()), 0) << to;
    }
};
} // namespace

TEST_F(AcceptanceTest, ConnectCountAndRestart)
{
    if (HasFatalFailure()) return;
    // [Start] The window opens with its title and size; the run's log file
    // is in the user data directory.
    start();
    if (HasFatalFailure()) return;
    std::string id = std::to_string(window);
    EXPECT_NE(output_of("xprop -id " + id + " WM_NAME").find(PROGRAM_TITLE), std::string::npos);
    std::string info = output_of("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 720"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(320 + found.bar)), std::string::npos) << info;
    EXPECT_EQ(logs().size(), 1u) << output_of("ls -la '" + user_dir() + "'");

    // [Connect] Nothing opens by the default preferred name: the popup asks
    // for the ports, and the ring hears nothing.
    shot("started");
    ASSERT_TRUE(popup_shown(10000));
    std::string popupShot = shot("select_ports");
    EXPECT_EQ(ring.record().sent, 0u);
    ASSERT_TRUE(click_drawn(table[POINT_INPUT_LIST], table[POINT_INPUT_PORT])) << "the input list did not open";
    click(table[POINT_INPUT_PORT]);
    shot("input_chosen");
    ASSERT_TRUE(click_drawn(table[POINT_OUTPUT_LIST], table[POINT_OUTPUT_PORT])) << "the output list did not open";
    shot("output_list");
    click(table[POINT_OUTPUT_PORT]);
    // The three loudspeakers are counted and synced: the popup goes.
    RingRecord r;
    EXPECT_TRUE(ring.wait([](const RingRecord& x) { return x.sent > 0 && x.received > 0; }, PROGRAM_WAIT_MS, &r));
    ASSERT_TRUE(popup_gone(PROGRAM_WAIT_MS)) << "still not synced; record sent " << ring.record().sent;
    std::string mainShot = shot("main_hifi");
    r = ring.record();
    ASSERT_EQ(r.speakers, 3u);
    for (u32 k = 0; k < 3; ++k) EXPECT_GT(r.speaker[k]["received"], 0u) << "loudspeaker " << k + 1;
    // The chosen names are the working preset's preferred names, stored.
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS;
         xwd::now_ms() < end && settings_file().find(PORT_NAME) == std::string::npos;)
        xvfb::nap_ms(50);
    std::string settings = settings_file();
    EXPECT_EQ(settings.size(), 1424u);
    size_t first = settings.find(PORT_NAME);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(settings.find(PORT_NAME, first + 1), std::string::npos) << "input and output names";

    // [Listening level] The step button raises the volume of every
    // loudspeaker, mute toggles them all; neither rewrites the settings file.
    {
        RingRecord was = ring.record();
        std::string stored = settings_file();
        u32 volume = was.speaker[0]["volume"];
        click(table[POINT_VOLUME_UP]);
        EXPECT_TRUE(ring.wait(
            [&](const RingRecord& x) {
                if (x.speaker.size() != 3) return false;
                for (const RingRecordSpeaker& k : x.speaker)
                    if (k["volume"] == volume || k["volume"] != x.speaker[0]["volume"]) return false;
                return true;
            },
            PROGRAM_WAIT_MS, &r))
            << "volume " << volume << " -> " << r.speaker[0]["volume"];
        shot("volume_up");
        // Mute goes to every loudspeaker, and back.
        u32 opMode = r.speaker[0]["opMode"];
        click(table[POINT_MUTE]);
        EXPECT_TRUE(ring.wait(
            [&](const RingRecord& x) {
                if (x.speaker.size() != 3) return false;
                for (const RingRecordSpeaker& k : x.speaker)
                    if (k["opMode"] == opMode) return false;
                return true;
            },
            PROGRAM_WAIT_MS, &r));
        shot("muted");
        click(table[POINT_MUTE]);
        EXPECT_TRUE(ring.wait(
            [&](const RingRecord& x) {
                if (x.speaker.size() != 3) return false;
                for (const RingRecordSpeaker& k : x.speaker)
                    if (k["opMode"] != opMode) return false;
                return true;
            },
            PROGRAM_WAIT_MS, &r));
        // The unmute drawn: a settings store would have come with the frame.
        EXPECT_FALSE(settled().rgb.empty());
        EXPECT_EQ(settings_file(), stored) << "the level is not part of the preset";
    }

    // [Count] Preferences (Alt+O) opens the settings panel: the window grows.
    EXPECT_TRUE(open_panel()) << size_text();
    std::string settingsShot = shot("settings_panel");
    RingRecord r2;
    // A hardware remote unit on the ring: its page is listed; gone again
    // with the unit.
    {
        PixelRect header = {found.remotePage[0], found.remotePage[1], found.remotePage[2], found.remotePage[3]};
        refimg::Image without = region(header);
        ASSERT_FALSE(without.rgb.empty());
        ASSERT_TRUE(ring.control("remote 3"));
        EXPECT_TRUE(ring.wait([](const RingRecord& x) { return x.remote && x.remoteFields.at("kept") > 0; }, 20000, &r2))
            << "the unit heard nothing";
        refimg::Image with =
            wait_region(header, [&](const refimg::Image& now) { return now.rgb != without.rgb; }, PROGRAM_WAIT_MS);
        EXPECT_NE(with.rgb, without.rgb) << "no remote unit page";
        EXPECT_FALSE(settled().rgb.empty());
        shot("settings_with_remote");
        ASSERT_TRUE(ring.control("noremote"));
        refimg::Image after =
            wait_region(header, [&](const refimg::Image& now) { return now.rgb == without.rgb; }, PROGRAM_WAIT_MS);
        EXPECT_EQ(after.rgb, without.rgb) << "the remote unit page stays";
    }
    // One added and one removed while running: counted and synced anew.
    RingRecord before = ring.record();
    ASSERT_TRUE(ring.control("add 4"));
    EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return all_reached(x, before, 4); }, PROGRAM_WAIT_MS, &r))
        << "speakers " << r.speakers;
    before = ring.record();
    ASSERT_TRUE(ring.control("remove 2"));
    // The ones behind it move up a number: compare each with its own count.
    if (before.speaker.size() >= 2) before.speaker.erase(before.speaker.begin() + 1);
    EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return all_reached(x, before, 3); }, PROGRAM_WAIT_MS, &r))
        << "speakers " << r.speakers;
    // Every loudspeaker heard from the program since the changes.
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS, false));
    shot("settings_after_changes");

    keys("alt", "o");
    EXPECT_TRUE(wait_size(720, 320 + (u32)found.bar, PROGRAM_WAIT_MS)) << size_text();

    // [Close] With loudspeakers connected the window closes with status 0.
    quit();

    // [Restart] The same ports open by their preferred names, unasked.
    ring.fresh_run();
    start();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS)) << "the preferred ports did not open";
    shot("restarted");
    EXPECT_GT(ring.record().sent, 0u);
    quit();

    // [Presets] Save Preset As in the toolkit's own window (no dialog
    // program on PATH) writes "living room.zr5" into the user directory.
    ring.fresh_run();
    noDialogProgram = true;
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    xwd::Shot unopened = xwd::grab(server->name, window);
    keys("ctrl+shift", "s");
    ASSERT_TRUE(wait_drawn_at(table[POINT_SAVE_BUTTON], unopened)) << "no save window";
    shot("save_as");
    click(table[POINT_SAVE_NAME]);
    ASSERT_EQ(xdo("type --delay 30 'living room.zr5'"), 0);
    // The name drawn in its box before Save is clicked.
    xvfb::nap_ms(200);
    EXPECT_FALSE(settled().rgb.empty());
    shot("save_as_named");
    click(table[POINT_SAVE_BUTTON]);
    std::string saved = user_dir() + "/living room.zr5";
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end && read_all(saved).size() != 400;)
        xvfb::nap_ms(50);
    EXPECT_EQ(read_all(saved).size(), 400u) << "the preset file";
    // Byte for byte the working preset, which the settings file holds after
    // its remembered path (the settings store follows every change).
    {
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS;
             xwd::now_ms() < end && settings_file().find("living room.zr5") == std::string::npos;)
            xvfb::nap_ms(50);
        std::string stored = settings_file(), file = read_all(saved);
        ASSERT_EQ(stored.size(), 8u + 1024u + sizeof(PresetDataV3));
        EXPECT_NE(stored.find("living room.zr5"), std::string::npos) << "the path is not remembered";
        EXPECT_EQ(file.substr(0, 8), std::string("zr5p\x03\0\0\0", 8));
        EXPECT_TRUE(file.substr(8) == stored.substr(8 + 1024)) << "the saved preset is not the working one";
    }
    quit();

    keep_screenshots({{popupShot, "connection_popup.png"},
                      {mainShot, "main_hifi.png"},
                      {settingsShot, "settings_panel.png"}});
}

// The second sequence, beside the first: a preset opened through the dialog
// program, Pro mode, a shelf step, the hidden row, Save and a restart.
TEST_F(AcceptanceTest, LevelPresetAndSave)
{
    if (HasFatalFailure()) return;
    std::string preset = ring.dir + "/" PRESET_NAME ".zr5";
    std::string fixture = read_all(ZR5_FIXTURES_DIR "/presets/" PRESET_NAME ".zr5");
    ASSERT_EQ(fixture.size(), 400u);
    ASSERT_TRUE(write_all(preset, fixture));
    PresetPlan plan = plan_presets(preset);
    ASSERT_TRUE(plan.ok) << plan.why;

    // zenity is the dialog stand-in: it answers with the preset's path.
    const char* standin = getenv("DIALOG_STANDIN");
    ASSERT_TRUE(standin && *standin);
    std::string dialogs = ring.dir + "/dialogs";
    mkdir(dialogs.c_str(), 0700);
    ASSERT_EQ(symlink(standin, (dialogs + "/zenity").c_str()), 0);
    ASSERT_TRUE(write_all(dialogs + "/zenity.out", preset + "\n"));
    dialogPath = dialogs;

    ring.plug(DEFAULT_PORT_NAME);
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(popup_gone(PROGRAM_WAIT_MS)) << "not synced";
    RingRecord r = ring.record();
    ASSERT_EQ(r.speakers, 3u);

    // [Listening level] The slider dragged: every loudspeaker at the level
    // the headless run ends at, the read-out drawn anew, the settings file
    // as it was.
    {
        std::string stored = settings_file();
        refimg::Image readout = region(plan.readout);
        move(plan.sliderFrom);
        xvfb::nap_ms(250);
        ASSERT_EQ(xdo("mousedown 1"), 0);
        xvfb::nap_ms(250);
        move(plan.sliderTo);
        xvfb::nap_ms(250);
        ASSERT_EQ(xdo("mouseup 1"), 0);
        EXPECT_TRUE(ring.wait(
            [&](const RingRecord& x) {
                if (x.speaker.size() != 3) return false;
                for (const RingRecordSpeaker& k : x.speaker)
                    if (k["volume"] != plan.draggedVolume) return false;
                return true;
            },
            5000, &r))
            << "volume " << r.speaker[0]["volume"] << ", headless " << (u32)plan.draggedVolume << " from "
            << (u32)plan.volumeBefore;
        EXPECT_NE(wait_region(plan.readout, [&](const refimg::Image& now) { return now.rgb != readout.rgb; },
                              PROGRAM_WAIT_MS)
                      .rgb,
                  readout.rgb)
            << "the read-out did not change";
        // The drag's end drawn: a settings store would have come with it.
        EXPECT_FALSE(settled().rgb.empty());
        shot("level_dragged");
        EXPECT_EQ(settings_file(), stored) << "the level is not part of the preset";
    }

    // [Presets] Ctrl+O: the dialog program's answer is opened and applied,
    // section by section, and the screen turns to Pro.
    keys("ctrl", "o");
    // Front left and right, then the centre: each with its section's shelves.
    const PresetDataV3* want = (const PresetDataV3*)(fixture.data() + 8);
    const SpeakerSection sectionOf[3] = {SpeakerSection_Front, SpeakerSection_Front, SpeakerSection_Center};
    auto preset_reached = [&](const RingRecord& x) {
        if (x.speaker.size() != 3) return false;
        for (u32 k = 0; k < 3; ++k)
        {
            const PresetSectionRecord& section = want->sections[sectionOf[k]];
            if (x.speaker[k]["highShelf"] != section.highShelf || x.speaker[k]["lowShelf"] != section.lowShelfLead)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(ring.wait(preset_reached, PROGRAM_WAIT_MS, &r)) << "the preset's shelves did not reach every loudspeaker";
    for (u32 k = 0; k < r.speaker.size(); ++k)
        EXPECT_NE(r.speaker[k]["highShelf"], 64u) << "loudspeaker " << k + 1 << " kept the factory's high shelf";
    // Pro's taller screen drawn.
    auto grown = [&](const xwd::Shot& now) { return now.height > 320 + (u32)found.bar; };
    EXPECT_FALSE(settled({.ready = grown}).rgb.empty())
        << size_text();
    std::string proShot = shot("main_pro");
    u32 proHeight = (u32)attributes().height; // Pro's main screen is taller
    EXPECT_NE(output_of("cat '" + dialogs + "/zenity.args'").find("--file-selection"), std::string::npos);

    // The settings panel beside it.
    EXPECT_TRUE(open_panel()) << size_text();
    shot("preset_opened");

    refimg::Image marked; // the preset's name with its "*"
    std::string changedShot;
    // [Listening level] A shelf step rewrites the settings file and marks
    // the name with "*".
    {
        std::string stored = settings_file();
        EXPECT_TRUE(click_drawn(plan.frontSetup, plan.highShelfUp)) << "the Front Setup page is not drawn";
        click(plan.highShelfUp);
        EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return x.speaker.size() == 3 && x.speaker[0]["highShelf"] == plan.frontHighShelf; },
                              PROGRAM_WAIT_MS, &r))
            << "front high shelf " << r.speaker[0]["highShelf"] << ", headless " << (u32)plan.frontHighShelf;
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end && settings_file() == stored;)
            xvfb::nap_ms(50);
        EXPECT_NE(settings_file(), stored) << "the shelf is part of the preset";
        // The name's mark drawn.
        EXPECT_FALSE(settled().rgb.empty());
        marked = region(plan.name);
        changedShot = shot("preset_changed");
    }

    // [Ctrl+Shift+C] The Advanced page gains the Vendelhof row; its On is
    // clicked where the headless run found it (the saved file shows it took).
    keys("ctrl+shift", "c");
    xvfb::nap_ms(300);
    EXPECT_TRUE(click_drawn(plan.advanced, plan.vendelhofOn)) << "no Vendelhof row";
    shot("advanced_vendelhof");
    // On, hovered first as a hand would, then clicked: the row drawn anew
    // with its choice before the save.
    move(plan.vendelhofOn);
    xwd::Shot hovered = settled();
    click(plan.vendelhofOn);
    EXPECT_FALSE(settled({.ready = [&](const xwd::Shot& now) { return !xwd::same_region(hovered, now, 0, 0, 0, 0); }})
                     .rgb.empty())
        << "its On did not take";

    // [Save] Ctrl+S writes the file the headless run ends with; the mark goes.
    keys("ctrl", "s");
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end && read_all(preset) == fixture;)
        xvfb::nap_ms(50);
    std::string saved = read_all(preset);
    EXPECT_EQ(saved.size(), 400u);
    // The special options are the ones the loudspeakers confirmed at the
    // sync after the open, not the file's.
    r = ring.record();
    ASSERT_EQ(r.speaker.size(), 3u);
    plan.saved[8 + offsetof(PresetDataV3, specialOptions)] = (char)r.speaker[0]["special"];
    EXPECT_EQ(saved[8 + offsetof(PresetDataV3, vendelhofShown)], 1) << "the row was not shown";
    EXPECT_EQ(saved[8 + offsetof(PresetDataV3, vendelhofMode)], 1) << "its On did not take";
    std::string differ;
    for (size_t i = 0; i < saved.size() && i < plan.saved.size(); ++i)
        if (saved[i] != plan.saved[i])
            differ += " " + std::to_string(i) + ":" + std::to_string((u8)saved[i]) + "/" + std::to_string((u8)plan.saved[i]);
    EXPECT_TRUE(saved == plan.saved) << "the saved preset differs at (offset:saved/expected)" << differ;
    // Saved: the "*" has gone.
    refimg::Image unmarked =
        wait_region(plan.name, [&](const refimg::Image& now) { return now.rgb != marked.rgb; }, PROGRAM_WAIT_MS);
    EXPECT_FALSE(unmarked.rgb.empty());
    EXPECT_NE(unmarked.rgb, marked.rgb) << "still marked after Save";
    shot("preset_saved");
    quit();

    // [Restart] The loudspeakers keep what they hold; the saved preset is the
    // one in use, unchanged ("*" is not drawn).
    ring.keep_registers();
    ring.fresh_run();
    start(proHeight);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    EXPECT_TRUE(open_panel()) << size_text();
    EXPECT_EQ(wait_region(plan.name, [&](const refimg::Image& now) { return now.rgb == unmarked.rgb; }, PROGRAM_WAIT_MS)
                  .rgb,
              unmarked.rgb)
        << "the name is marked after the restart";
    shot("restarted_with_preset");
    EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return x.speaker.size() == 3 && x.speaker[0]["highShelf"] == plan.frontHighShelf; },
                          PROGRAM_WAIT_MS, &r));
    quit();
    keep_screenshots({{proShot, "main_pro.png"}, {changedShot, "preset_changed.png"}});
}

// The third sequence: one loudspeaker of an older firmware behind the
// simulated bootloader. The Firmware page offers the built-in update, the
// update panel shows it through, and the loudspeaker comes back with the
// new version and the image in its flash.
TEST_F(AcceptanceTest, FirmwareUpdate)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    std::string package = read_all(ZR5_RESOURCES_DIR "/zr5-firmware-built-in.dat");
    ASSERT_GT(package.size(), 24u);
    // The package's HEX text lies between its 20-byte header and its CRC.
    std::map<u32, u8> image = hex_flash(package.substr(20, package.size() - 24));
    ASSERT_FALSE(image.empty());

    ASSERT_TRUE(write_all(ring.dir + "/ring", "speakers 1\nport 1 0 0\nbootsim 1 1 7 0\n"));
    ring.plug(DEFAULT_PORT_NAME);
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(popup_gone(PROGRAM_WAIT_MS)) << "not synced";
    RingRecord r = ring.record();
    ASSERT_EQ(r.speakers, 1u);
    ASSERT_EQ(r.boot["version"], 0x01070000u) << "the simulated bootloader is not there";

    EXPECT_TRUE(open_panel()) << size_text();
    EXPECT_TRUE(click_drawn(plan.page, plan.update)) << "the Firmware page is not drawn";
    refimg::Image ready = region(plan.status);
    ASSERT_FALSE(ready.rgb.empty());
    EXPECT_GT(*std::max_element(ready.rgb.begin(), ready.rgb.end()), 0xC0) << "no text where the status line was found";
    std::string pageShot = shot("firmware_ready");

    // "Update to" and "Yes": the update panel stays until the loudspeaker
    // runs the new firmware.
    EXPECT_TRUE(click_drawn(plan.update, plan.yes)) << "no confirmation";
    shot("update_confirm");
    click(plan.yes);
    // Upload takes the loudspeaker into its bootloader, which then writes.
    EXPECT_TRUE(ring.wait([](const RingRecord& x) { return x.boot["mode"] == 1; }, 30000, &r))
        << "not in the bootloader: mode " << r.boot["mode"];
    shot("update_started");
    EXPECT_TRUE(ring.wait([](const RingRecord& x) { return x.boot["writes"] > 20; }, 30000, &r))
        << "no program writes: mode " << r.boot["mode"];
    std::string panelShot = shot("update_panel");
    u32 want = (u32)plan.builtIn.major << 24 | (u32)plan.builtIn.minor << 16 | plan.builtIn.build;
    EXPECT_TRUE(ring.wait(
        [&](const RingRecord& x) { return x.boot["version"] == want && x.boot["mode"] == 0; }, 120000, &r))
        << "version " << std::hex << r.boot["version"] << " mode " << r.boot["mode"] << " writes " << std::dec
        << r.boot["writes"];
    EXPECT_EQ(r.boot["bricked"], 0u);

    // Counted again with the new version; the flash holds the image.
    EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return x.speakers == 1 && x.speaker[0]["firmware"] == (u32)(plan.builtIn.major << 4 | plan.builtIn.minor); }, 30000, &r));
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    std::string flash = read_all(ring.dir + "/flash");
    ASSERT_EQ(flash.size(), 0x10000u);
    u32 differing = 0, checked = 0;
    for (const auto& [address, value] : image)
    {
        if (address < 0x800) continue; // the bootloader's own rows
        ++checked;
        if ((u8)flash[address] != value) ++differing;
    }
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(differing, 0u) << "of " << checked << " image bytes";

    // The page reads "Up-to-date!" now: its status line is drawn anew.
    EXPECT_NE(wait_region(plan.status, [&](const refimg::Image& now) { return now.rgb != ready.rgb; }, PROGRAM_WAIT_MS).rgb,
              ready.rgb)
        << "the status line did not change";
    shot("firmware_up_to_date");
    quit();
    keep_screenshots({{pageShot, "firmware_page.png"}, {panelShot, "update_panel.png"}});
}

// The fourth sequence: the same update cut off by unplugging the interface
// ends with the failure box; plugged in again, the ports open by their names
// and the connection popup offers the recovery.
struct CutOff
{
    bool ok = false;
    u32 writes = 0; // the loudspeaker's program writes when the box came
};

CutOff cut_off_update(AcceptanceTest* t, const FirmwarePlan& plan)
{
    CutOff c;
    u32 want = (u32)plan.builtIn.major << 24 | (u32)plan.builtIn.minor << 16 | plan.builtIn.build;
    EXPECT_TRUE(write_all(t->ring.dir + "/ring", "speakers 1\nport 1 0 0\nbootsim 1 1 7 0\n"));
    t->ring.plug(DEFAULT_PORT_NAME);
    t->start();
    if (t->HasFatalFailure() || !t->popup_gone(PROGRAM_WAIT_MS)) return c;
    EXPECT_TRUE(t->open_panel()) << t->size_text();
    EXPECT_TRUE(t->click_drawn(plan.page, plan.update)) << "the Firmware page is not drawn";
    EXPECT_TRUE(t->click_drawn(plan.update, plan.yes)) << "no confirmation";
    t->click(plan.yes);
    RingRecord r;
    if (!t->ring.wait([](const RingRecord& x) { return x.boot["mode"] == 1 && x.boot["writes"] > 10; }, 30000, &r))
    {
        ADD_FAILURE() << "the update did not start writing: mode " << r.boot["mode"];
        return c;
    }

    // Unplugged while it writes: the failure box, closed with its OK.
    t->ring.plug("");
    Window box = xvfb::wait_for_window(t->display, "Orvik Audio | Warning", 60000);
    if (!box)
    {
        ADD_FAILURE() << "no failure box";
        return c;
    }
    t->shot("update_failed");
    // The failure is in the log file while its box is shown.
    std::vector<std::string> names = t->logs();
    std::string log = names.empty() ? std::string() : read_all(t->user_dir() + "/" + names.back());
    EXPECT_NE(log.find("Firmware update failed in stage 2"), std::string::npos) << "not in the log file with the box up";
    r = t->ring.record();
    c.writes = r.boot["writes"];
    EXPECT_NE(r.boot["version"], want) << "the update was not cut off";
    // The box's OK sits centred in its bottom line, clicked once the box stands.
    XWindowAttributes b = t->box_standing(box);
    EXPECT_EQ(t->xdo("mousemove --window " + std::to_string(box) + " " + std::to_string(b.width / 2) + " " +
                     std::to_string(b.height - 18)),
              0);
    xvfb::nap_ms(300);
    EXPECT_EQ(t->xdo("click 1"), 0);
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS;
         xwd::now_ms() < end && xvfb::find_window(t->display, DefaultRootWindow(t->display), "Orvik Audio | Warning");)
        xvfb::nap_ms(50);
    if (xvfb::find_window(t->display, DefaultRootWindow(t->display), "Orvik Audio | Warning"))
    {
        ADD_FAILURE() << "the box stays";
        return c;
    }

    // Plugged in again: the program speaks to the ring once more.
    u32 sent = t->ring.record().sent;
    t->ring.plug(DEFAULT_PORT_NAME);
    if (!t->ring.wait([&](const RingRecord& x) { return x.sent > sent; }, PROGRAM_WAIT_MS))
    {
        ADD_FAILURE() << "the ports did not open again";
        return c;
    }
    // The popup offers the recovery: its button's light text drawn.
    if (!t->recovery_drawn(plan))
    {
        ADD_FAILURE() << "no Attempt Recovery";
        return c;
    }
    t->shot("recovery_offered");
    c.ok = true;
    return c;
}

TEST_F(AcceptanceTest, FirmwareUpdateCutOffEndsWithTheFailureBox)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    CutOff c = cut_off_update(this, plan);
    EXPECT_TRUE(c.ok);
    quit();
}

// "Attempt Recovery" after the failure box finishes the update. The popup
// comes back after the update's confirmation had raised the overlay they
// share: it must lie above it again to take the click.
TEST_F(AcceptanceTest, FirmwareRecoveryAfterTheFailureBox)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    u32 want = (u32)plan.builtIn.major << 24 | (u32)plan.builtIn.minor << 16 | plan.builtIn.build;
    CutOff c = cut_off_update(this, plan);
    ASSERT_TRUE(c.ok);
    click(recovery_point(plan));
    ASSERT_TRUE(ring.wait([&](const RingRecord& x) { return x.boot["writes"] > c.writes; }, PROGRAM_WAIT_MS))
        << "Attempt Recovery did not start writing";
    shot("recovering");
    RingRecord r;
    EXPECT_TRUE(ring.wait(
        [&](const RingRecord& x) { return x.boot["version"] == want && x.boot["mode"] == 0; }, 120000, &r))
        << "version " << std::hex << r.boot["version"] << " mode " << r.boot["mode"];
    EXPECT_EQ(r.boot["bricked"], 0u);
    EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return x.speakers == 1 && x.speaker[0]["firmware"] == (u32)(plan.builtIn.major << 4 | plan.builtIn.minor); }, 30000, &r));
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    shot("recovered");
    quit();
}

// The Firmware page over a ring that has fallen silent: the connection
// popup, folded, stands over the window, and the page offers "Attempt
// Recovery" beside it. Clicked there, the recovery runs: nothing answers,
// and after a bounded count of units sent the box says nothing was found,
// which the log file holds already while the box is shown. Closed, the
// program goes on with its popup and counts the loudspeaker once it is back.
TEST_F(AcceptanceTest, FirmwarePageRecoveryOverASilentRing)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    ASSERT_TRUE(firmware_page_of_a_silent_ring(plan));
    // The page's button drawn beside the popup, and still.
    {
        u32 x = plan.pageRecovery.x > 30 ? (u32)plan.pageRecovery.x - 30 : 0;
        u32 y = plan.pageRecovery.y > 8 ? (u32)plan.pageRecovery.y - 8 : 0;
        EXPECT_FALSE(settled({.x = x, .y = y, .width = 60, .height = 16}).rgb.empty());
    }
    shot("recovery_on_the_page");
    u32 sentBefore = ring.record().sent;
    click(plan.pageRecovery);
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", 30000);
    ASSERT_NE(box, 0u) << "no box: the page's button did not start the recovery";
    shot("recovery_nothing_found");
    RingRecord r = ring.record();
    // The probe and the version request, the speaker thread's polls before
    // and after: a handful, however long the box stays.
    EXPECT_LE(r.sent - sentBefore, 12u);
    printf("  units sent from the click to the box: %u\n", r.sent - sentBefore);
    std::vector<std::string> names = logs();
    ASSERT_FALSE(names.empty());
    std::string log = read_all(user_dir() + "/" + names.back());
    EXPECT_NE(log.find("Done recovery, nothing found..."), std::string::npos) << "not in the log file while the box is up";
    EXPECT_EQ(log.find("Firmware update failed"), std::string::npos);
    EXPECT_TRUE(close_box(box)) << "the box stays";
    EXPECT_TRUE(popup_shown(PROGRAM_WAIT_MS));
    // As the box says: the loudspeaker, back in its firmware, is counted.
    ASSERT_TRUE(ring.control("add 1"));
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    shot("counted_again");
    quit();
}

// The update panel over a loudspeaker that answers nothing where it cannot
// start without the update (row 0 being repaired), headless: the retry
// line, its Stop, and the Stop question's "Yes" (from the window's centre).
struct StopPlan
{
    bool ok = false;
    std::string why;
    PixelRect retry;
    ScreenPoint stop;
    v2 yes = {};                 // the Stop question's, from the window's centre
    v2 quitYes = {}, quitNo = {}; // the quit question's "Quit" and "Continue"
};

// One toolkit frame with the panel and the confirmations alone (the
// application frame would run the update flow on the state set here).
void draw_update_panel(ScreenHarness& m)
{
    AppState* app = m.app();
    orui_begin_frame(&app->orui, &m.h.input, &m.h.commands);
    ui_firmware_panel(app);
    ui_confirmation_dialogs(app);
    orui_end_window(&app->orui);
    orui_end_frame(&app->orui);
}

// The update in the state given (by default a recovery repairing row 0).
StopPlan plan_stop(s32 bar, u32 kind = UpdateKind_Legacy, u32 stage = 5, u32 step = 2, u32 recovery = 1)
{
    StopPlan p;
    ScreenHarness m;
    m.settle(); // HiFi: the update's window size
    UpdateState* u = &m.app()->update;
    u->active = 1;
    u->kind = kind;
    u->stage = stage;
    u->step = step;
    u->recovery = recovery;
    u->sinceAnswer = 2.0f; // a loudspeaker that has answered nothing for 2 s
    u->bootloader = nullptr;
    draw_update_panel(m);
    // Drawn alone, the panel starts at the top; the application frame puts
    // it under the menu bar.
    p.retry = text_rect(m, "The loudspeaker does not answer: check its cable and power. Retrying.", 2);
    if (!p.retry.w) return p.why = "no retry line", p;
    p.retry.y += bar;
    p.stop = m.find("Stop");
    if (!p.stop.found) return p.why = "no Stop", p;
    p.stop.y += bar;
    ui_update_stop_action(m.app());
    draw_update_panel(m);
    draw_update_panel(m);
    ScreenPoint yes = m.find("Yes");
    if (!yes.found) return p.why = "no Yes", p;
    p.yes = yes.at;
    // The quit question, asked in the same state.
    m.app()->orui.containers[orui_pool_get(&m.app()->orui, UI_UPDATE_STOP_DIALOG, m.app()->orui.containerPool,
                                           ORUI_CONTAINER_POOL_SIZE)]
        .flags &= ~(u32)OruiContainer_Open;
    m.h.input.quitRequested = AppQuit_Asked;
    orui_begin_frame(&m.app()->orui, &m.h.input, &m.h.commands);
    ui_update_quit_question(m.app(), &m.h.input, AppQuit_Asked);
    orui_end_window(&m.app()->orui);
    orui_end_frame(&m.app()->orui);
    m.h.input.quitRequested = 0;
    draw_update_panel(m);
    draw_update_panel(m);
    ScreenPoint quitYes = m.find("Quit"), quitNo = m.find("Continue");
    if (!quitYes.found || !quitNo.found) return p.why = "no quit question", p;
    p.quitYes = quitYes.at;
    p.quitNo = quitNo.at;
    u->active = 0;
    p.ok = true;
    return p;
}

// The quit question asked during a recovery that has ended meanwhile,
// finding nothing: its "Quit" and "Continue", from the window's centre.
StopPlan plan_ended_question()
{
    StopPlan p;
    ScreenHarness m;
    m.settle();
    UpdateState* u = &m.app()->update;
    u->active = 1;
    u->kind = UpdateKind_Recovery;
    u->recovery = 1;
    u->bootloader = nullptr;
    m.h.input.quitRequested = AppQuit_Asked;
    orui_begin_frame(&m.app()->orui, &m.h.input, &m.h.commands);
    ui_update_quit_question(m.app(), &m.h.input, AppQuit_Asked);
    orui_end_window(&m.app()->orui);
    orui_end_frame(&m.app()->orui);
    m.h.input.quitRequested = 0;
    u->active = 0;
    u->lastEnding = UpdateEnding_NothingFound;
    u->endState = UpdateSpeaker_Untouched;
    draw_update_panel(m);
    draw_update_panel(m);
    ScreenPoint quit = m.find("Quit"), go = m.find("Continue");
    if (!quit.found || !go.found) return p.why = "no ended quit question", p;
    p.quitYes = quit.at;
    p.quitNo = go.at;
    p.ok = true;
    return p;
}

// A recovery that falls silent while it repairs row 0: the panel says so
// and offers Stop, whose question's "Yes" ends the update without a box;
// once the loudspeaker answers again "Attempt Recovery" finishes it.
TEST_F(AcceptanceTest, FirmwareRecoveryFallingSilentIsStoppedOnRequest)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    StopPlan stop = plan_stop(found.bar);
    ASSERT_TRUE(stop.ok) << stop.why;
    u32 want = (u32)plan.builtIn.major << 24 | (u32)plan.builtIn.minor << 16 | plan.builtIn.build;
    CutOff c = cut_off_update(this, plan);
    ASSERT_TRUE(c.ok);
    // The recovery resumes with row 0: silent once its first write is answered.
    ASSERT_TRUE(ring.control("bootsilentafter " + std::to_string(c.writes + 1)));
    auto attempt_recovery = [&](u32 writesBefore) {
        if (!recovery_drawn(plan)) return false;
        click(recovery_point(plan));
        return ring.wait([&](const RingRecord& x) { return x.boot["writes"] > writesBefore; }, PROGRAM_WAIT_MS);
    };
    ASSERT_TRUE(attempt_recovery(c.writes)) << "Attempt Recovery did not start writing";
    refimg::Image before = region(stop.retry);
    ASSERT_TRUE(retry_line_drawn(stop.retry, before)) << "no retry line";
    // The line and its Stop drawn before Stop is clicked.
    const PixelRect& line = stop.retry;
    EXPECT_FALSE(
        settled({.x = (u32)line.x, .y = (u32)line.y, .width = (u32)line.w, .height = (u32)line.h}).rgb.empty());
    shot("update_silent");
    XWindowAttributes a = attributes();
    ScreenPoint yes;
    yes.found = true;
    yes.x = (int)(stop.yes.x + 0.5f * (f32)a.width);
    yes.y = (int)(stop.yes.y + 0.5f * (f32)a.height);
    ASSERT_TRUE(click_drawn(stop.stop, yes)) << "no Stop question";
    shot("update_stop_question");
    u32 writes = ring.record().boot["writes"];
    click(yes);
    // Ended with the box that says the loudspeaker must stay on until the
    // recovery finished it, which the log holds while the box is up; the
    // loudspeaker is in its bootloader, as said.
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", PROGRAM_WAIT_MS);
    ASSERT_NE(box, 0u) << "no box after Stop";
    shot("update_stopped");
    EXPECT_NE(last_log().find("Firmware update stopped in stage 5: The ZR5 will not start again until"),
              std::string::npos);
    RingRecord r = ring.record();
    EXPECT_EQ(r.boot["mode"], 1u);
    EXPECT_EQ(r.boot["bricked"], 0u);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    EXPECT_TRUE(popup_shown(PROGRAM_WAIT_MS)) << "the popup did not come back";
    EXPECT_TRUE(recovery_drawn(plan));

    ASSERT_TRUE(ring.control("bootsilent 0"));
    ASSERT_TRUE(attempt_recovery(writes)) << "Attempt Recovery did not start writing again";
    EXPECT_TRUE(ring.wait(
        [&](const RingRecord& x) { return x.boot["version"] == want && x.boot["mode"] == 0; }, 120000, &r))
        << "version " << std::hex << r.boot["version"] << " mode " << r.boot["mode"];
    EXPECT_EQ(r.boot["bricked"], 0u);
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    shot("recovered");
    quit();
}

namespace
{
ScreenPoint from_centre(const XWindowAttributes& a, v2 at)
{
    ScreenPoint p;
    p.found = true;
    p.x = (int)(at.x + 0.5f * (f32)a.width);
    p.y = (int)(at.y + 0.5f * (f32)a.height);
    return p;
}
} // namespace

// A quit while the recovery repairs row 0 (the loudspeaker cannot start
// without it), by Ctrl+Q and by the window manager's close: the program asks
// what Stop asks there, and "No" leaves it repairing; "Yes" ends the program
// with where the loudspeaker was left in the log file, although no
// loudspeaker is counted in a recovery.
TEST_F(AcceptanceTest, FirmwareRecoveryQuitDuringTheRowZeroRepairAsksFirst)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    StopPlan stop = plan_stop(found.bar);
    ASSERT_TRUE(stop.ok) << stop.why;
    CutOff c = cut_off_update(this, plan);
    ASSERT_TRUE(c.ok);
    // The recovery holds in the repair of row 0: silent once its first write is answered.
    ASSERT_TRUE(ring.control("bootsilentafter " + std::to_string(c.writes + 1)));
    click(recovery_point(plan));
    ASSERT_TRUE(ring.wait([&](const RingRecord& x) { return x.boot["writes"] > c.writes; }, PROGRAM_WAIT_MS))
        << "Attempt Recovery did not start writing";
    refimg::Image before = region(stop.retry);
    ASSERT_TRUE(retry_line_drawn(stop.retry, before)) << "not in the row 0 repair";
    XWindowAttributes a = attributes();
    ScreenPoint yes = from_centre(a, stop.quitYes), no = from_centre(a, stop.quitNo);

    // Ctrl+Q: the question, drawn; "No" and the repair goes on.
    xwd::Shot shown = settled();
    keys("ctrl", "q");
    ASSERT_TRUE(wait_drawn_at(no, shown)) << "no quit question";
    shot("quit_question");
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the program ended without asking";
    click(no);
    EXPECT_TRUE(settled().rgb.size());
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the program ended on No";
    EXPECT_EQ(last_log().find("Exiting application"), std::string::npos);

    // The window manager's close: asked again; "Yes" ends the program.
    shown = settled();
    xvfb::send_delete_window(display, window);
    ASSERT_TRUE(wait_drawn_at(no, shown)) << "no quit question on the window's close";
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the window's close ended the program without asking";
    shot("quit_question_on_close");
    click(yes);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    window = 0;
    std::string log = last_log();
    EXPECT_NE(log.find("Quit confirmed during the update in stage 5"), std::string::npos) << log;
    EXPECT_NE(log.find("Left in stage 5 of the recovery: The ZR5 will not start again until"), std::string::npos);
    RingRecord r = ring.record();
    EXPECT_EQ(r.boot["mode"], 1u);
    EXPECT_EQ(r.boot["bricked"], 0u);

    // The simulated loudspeaker lives in the program's process: what it
    // was left as is its last record (in its bootloader, row 0 not
    // started from), which the question and the log said.
}

namespace
{
// A package file around a payload, version 1.9.0 for the ZR5.
std::string package_around(const std::string& payload)
{
    auto u32le = [](u32 v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    std::string body = u32le(0x01090000) + payload;
    u32 crc = (u32)crc32(0, (const Bytef*)body.data(), (uInt)body.size());
    return "oafw" + u32le(0x01000000) + u32le(3) + u32le(crc) + body + u32le(crc);
}
} // namespace

// "Update from file" with a package whose HEX text stops after a whole data
// record, its end record cut off (checksums all good): refused as it is
// picked, with the box of the other broken packages; nothing reaches the
// loudspeaker, which runs its firmware, and the page goes on offering the
// built-in update.
TEST_F(AcceptanceTest, FirmwareUpdateFromAFileWithoutItsEndRecordIsRefused)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    std::string package = read_all(ZR5_RESOURCES_DIR "/zr5-firmware-built-in.dat");
    ASSERT_GT(package.size(), 24u);
    std::string text = package.substr(20, package.size() - 24);
    size_t end = text.rfind(":00000001FF");
    ASSERT_NE(end, std::string::npos);
    std::string cut = ring.dir + "/cut.dat";
    ASSERT_TRUE(write_all(cut, package_around(text.substr(0, end))));

    const char* standin = getenv("DIALOG_STANDIN");
    ASSERT_TRUE(standin && *standin);
    std::string dialogs = ring.dir + "/dialogs";
    mkdir(dialogs.c_str(), 0700);
    ASSERT_EQ(symlink(standin, (dialogs + "/zenity").c_str()), 0);
    ASSERT_TRUE(write_all(dialogs + "/zenity.out", cut + "\n"));
    dialogPath = dialogs;

    ASSERT_TRUE(firmware_page_of_one(plan));
    u32 sentBefore = ring.record().sent;
    click(plan.fromFile);
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", PROGRAM_WAIT_MS);
    ASSERT_NE(box, 0u) << "no box: the cut package was not refused";
    shot("cut_package_refused");
    EXPECT_NE(last_log().find("Invalid firmware package!"), std::string::npos);
    RingRecord r = ring.record();
    EXPECT_EQ(r.boot["mode"], 0u);
    EXPECT_EQ(r.boot["writes"], 0u);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    // No confirmation came, nothing went into a bootloader, and the page
    // still offers the built-in update.
    EXPECT_TRUE(click_drawn(plan.update, plan.yes)) << "the page does not take its Update button";
    shot("cut_package_then_update_offered");
    r = ring.record();
    EXPECT_EQ(r.boot["mode"], 0u);
    EXPECT_EQ(r.boot["writes"], 0u);
    EXPECT_GE(r.sent, sentBefore);
    quit();
}

// A loudspeaker that loses every other answer mid-update: within seconds
// the panel says it does not answer and offers Stop; its "Yes" ends the
// update with the box that says the loudspeaker waits in its bootloader,
// which it does, and the popup offers "Attempt Recovery".
TEST_F(AcceptanceTest, FirmwareUpdateOverALossyLoudspeakerOffersStop)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    StopPlan stop = plan_stop(found.bar, UpdateKind_Standard, 2, 1, 0);
    ASSERT_TRUE(stop.ok) << stop.why;
    ASSERT_TRUE(firmware_page_of_one(plan));
    ASSERT_TRUE(confirm_update(plan));
    RingRecord r;
    ASSERT_TRUE(ring.wait([](const RingRecord& x) { return x.boot["mode"] == 1 && x.boot["writes"] > 5; }, 30000, &r))
        << "the update did not start writing: mode " << r.boot["mode"];
    refimg::Image before = region(stop.retry);
    ASSERT_TRUE(ring.control("bootlossy 2"));
    ASSERT_TRUE(retry_line_drawn(stop.retry, before)) << "no retry line over the lossy loudspeaker";
    shot("update_lossy");
    XWindowAttributes a = attributes();
    ScreenPoint yes = from_centre(a, stop.yes);
    ASSERT_TRUE(click_drawn(stop.stop, yes)) << "no Stop question";
    shot("update_lossy_stop_question");
    click(yes);
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", PROGRAM_WAIT_MS);
    ASSERT_NE(box, 0u) << "no box after Stop";
    shot("update_lossy_stopped");
    EXPECT_NE(last_log().find("Firmware update stopped in stage 2: The ZR5 waits in its bootloader"),
              std::string::npos);
    r = ring.record();
    EXPECT_EQ(r.boot["mode"], 1u);
    EXPECT_EQ(r.boot["bricked"], 0u);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    EXPECT_TRUE(popup_shown(PROGRAM_WAIT_MS)) << "the popup did not come";
    EXPECT_TRUE(page_recovery_drawn(plan)) << "no Attempt Recovery on the page";
    shot("update_lossy_recovery_offered");
    quit();
}

// A loudspeaker plugged in ahead of the one being updated after the update
// started: the ring is counted again before the bootloader entry (the ring
// holds that count while the loudspeaker is added), the update stops with
// its box, nothing went into a bootloader, and the program counts the two.
TEST_F(AcceptanceTest, FirmwareUpdateWithALoudspeakerPluggedInAheadSendsNoBootloaderEntry)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    ASSERT_TRUE(firmware_page_of_one(plan, "holdcount\n"));
    ASSERT_TRUE(confirm_update(plan));
    RingRecord r;
    ASSERT_TRUE(ring.wait([](const RingRecord& x) { return x.held; }, 30000, &r)) << "no count before the entry";
    ASSERT_TRUE(ring.control("add 1"));
    ASSERT_TRUE(ring.control("release"));
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", PROGRAM_WAIT_MS);
    ASSERT_NE(box, 0u) << "no box: the update went on";
    shot("update_ring_changed");
    EXPECT_NE(last_log().find("2 loudspeakers answer where the update counted 1"), std::string::npos);
    r = ring.record();
    EXPECT_EQ(r.boot["mode"], 0u);
    EXPECT_EQ(r.boot["writes"], 0u);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS)) << "the two are not synced";
    EXPECT_TRUE(ring.wait([](const RingRecord& x) { return x.speakers == 2; }, PROGRAM_WAIT_MS));
    quit();
}

// A flash bit stuck at 0 x 800 or above: the update fails at its chunk with
// the failure box; "Attempt Recovery" fails at the same address, and its box
// says the memory seems faulty instead of sending the user back to the
// recovery. The loudspeaker waits in its bootloader, and the popup stays.
TEST_F(AcceptanceTest, FirmwareStuckBitEndsTheRecoveryWithTheFaultyMemoryBox)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    std::string package = read_all(ZR5_RESOURCES_DIR "/zr5-firmware-built-in.dat");
    std::map<u32, u8> image = hex_flash(package.substr(20, package.size() - 24));
    u32 stuckAt = 0;
    u8 mask = 0;
    for (const auto& [address, value] : image)
        if (address >= 0x1000 && value != 0xFF)
        {
            stuckAt = address;
            mask = (u8)(~value & -(~value) & 0xFF);
            break;
        }
    ASSERT_NE(mask, 0u);
    ASSERT_TRUE(firmware_page_of_one(plan));
    ASSERT_TRUE(ring.control("bootstuck " + std::to_string(stuckAt) + " " + std::to_string(mask)));
    ASSERT_TRUE(confirm_update(plan));
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", 120000);
    ASSERT_NE(box, 0u) << "no failure box";
    std::string log = last_log();
    size_t at = log.find("Firmware update failed in stage 2 at 0x");
    ASSERT_NE(at, std::string::npos) << "not failed at an address";
    std::string address = log.substr(at + 37, 8);
    EXPECT_EQ(log.find("seems faulty"), std::string::npos);
    XWindowAttributes failedBox = box_standing(box);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    ASSERT_TRUE(page_recovery_drawn(plan)) << "no Attempt Recovery on the page";
    click(plan.pageRecovery);
    box = xvfb::wait_for_window(display, "Orvik Audio | Warning", 120000);
    ASSERT_NE(box, 0u) << "no box after the recovery";
    shot("recovery_faulty_memory");
    log = last_log();
    EXPECT_NE(log.find("Read back wrong again at " + address + ", as in the update before: the memory of the ZR5 seems "
                       "faulty"),
              std::string::npos)
        << address;
    // Its box is not the failure box of one line: three lines of its own.
    XWindowAttributes faultyBox = box_standing(box);
    EXPECT_GT(faultyBox.height, failedBox.height) << "the recovery's box is the failure box again";
    RingRecord r = ring.record();
    EXPECT_EQ(r.boot["mode"], 1u);
    EXPECT_EQ(r.boot["bricked"], 0u);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    EXPECT_TRUE(page_recovery_drawn(plan));
    quit();
}

// The program's connection to the X server killed mid-update (as the
// window killed, or the server gone at a logout), and SIGTERM: both log
// where the update left the loudspeaker, which the ring's record shows it
// is (in its bootloader), before the program ends: status 1 for the lost
// display, 0 for the signal.
TEST_F(AcceptanceTest, FirmwareUpdateEndedByALostDisplayOrASignalLogsWhereItLeftTheLoudspeaker)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    struct Case
    {
        const char* name;
        bool killConnection; // else SIGTERM
        int status;
    };
    const Case cases[] = {{"the X connection killed", true, 1}, {"SIGTERM", false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(firmware_page_of_one(plan));
        ASSERT_TRUE(confirm_update(plan));
        RingRecord r;
        ASSERT_TRUE(ring.wait([](const RingRecord& x) { return x.boot["mode"] == 1 && x.boot["writes"] > 5; }, 30000, &r))
            << "the update did not start writing: mode " << r.boot["mode"];
        if (c.killConnection)
        {
            XKillClient(display, window);
            XSync(display, False);
        }
        else
        {
            ASSERT_GT(program.pid, 0);
            kill(program.pid, SIGTERM);
        }
        EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), c.status) << program.output();
        window = 0;
        std::string log = last_log();
        EXPECT_NE(log.find("Exiting application mid update!"), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        EXPECT_NE(log.find("Left in stage 2 of the update: The ZR5 waits in its bootloader"), std::string::npos);
        EXPECT_EQ(log.find("The connection to the X display was lost") != std::string::npos, c.killConnection);
        r = ring.record();
        EXPECT_EQ(r.boot["mode"], 1u) << "not in its bootloader, as the log says";
        EXPECT_EQ(r.boot["bricked"], 0u);
    }
}

// Ctrl+Q during a recovery over a silent ring: the question stays while the
// recovery ends (its box comes and is closed), then says the recovery found
// nothing; its "Continue" closes it and presses nothing behind it (the page
// and popup under it stay, no second recovery goes out); the program runs on.
TEST_F(AcceptanceTest, FirmwareQuitQuestionOutlastsTheRecoveryAndItsContinueDoesNothingElse)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    StopPlan asked = plan_stop(found.bar, UpdateKind_Recovery, 1, 0, 1);
    ASSERT_TRUE(asked.ok) << asked.why;
    StopPlan ended = plan_ended_question();
    ASSERT_TRUE(ended.ok) << ended.why;
    ASSERT_TRUE(firmware_page_of_a_silent_ring(plan));
    ASSERT_TRUE(page_recovery_drawn(plan)) << "no Attempt Recovery on the page";
    click(plan.pageRecovery);
    // The question, drawn over the recovery's panel.
    xwd::Shot shown = settled();
    keys("ctrl", "q");
    ASSERT_TRUE(wait_drawn_at(from_centre(attributes(), asked.quitNo), shown)) << "no quit question";
    shot("quit_question_in_the_recovery");
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", 30000);
    ASSERT_NE(box, 0u) << "the recovery did not end";
    EXPECT_NE(last_log().find("Done recovery, nothing found..."), std::string::npos);
    ASSERT_TRUE(close_box(box)) << "the box stays";
    // Still asked, now of the ended recovery, in the window's new size,
    // with nothing drawn over it.
    shown = settled();
    EXPECT_FALSE(shown.rgb.empty()) << "the window does not settle under the question";
    shot("quit_question_after_the_recovery");
    ScreenPoint go = from_centre(attributes(), ended.quitNo);
    refimg::Image button = region(PixelRect{go.x - 30, go.y - 6, 60, 12});
    EXPECT_GT(*std::max_element(button.rgb.begin(), button.rgb.end()), 0xC0) << "no Continue drawn: the question went";
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0);
    click(go);
    // Closed by that click, and nothing else: the popup, which waited for
    // the answer, comes (it is never shown while an update runs), no box,
    // and no second recovery has run by then.
    EXPECT_TRUE(popup_shown(PROGRAM_WAIT_MS)) << "no popup: an update runs";
    shot("quit_question_continued");
    EXPECT_EQ(xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning"), 0u);
    std::string log = last_log();
    EXPECT_NE(log.find("Quit declined: the program goes on"), std::string::npos) << "the click missed the question";
    size_t recoveries = 0;
    for (size_t at = 0; (at = log.find("Done recovery, nothing found...", at)) != std::string::npos; ++at) ++recoveries;
    EXPECT_EQ(recoveries, 1u);
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the program ended";
    quit();
}

// A recovery's repair of row 0 whose erase is carried out and its answer
// lost (the loudspeaker silent from then on): row 0 counts as open from the
// moment the erase went out, so the flow keeps trying and offers Stop, and
// the Stop question, its box and the log say the loudspeaker will not start
// again, as the ring's record shows (row 0 erased). Once it answers again,
// "Attempt Recovery" finishes it.
TEST_F(AcceptanceTest, FirmwareRecoveryWhoseRowZeroEraseGoesUnansweredSaysRowZeroIsOpen)
{
    if (HasFatalFailure()) return;
    FirmwarePlan plan = plan_firmware();
    ASSERT_TRUE(plan.ok) << plan.why;
    StopPlan stop = plan_stop(found.bar);
    ASSERT_TRUE(stop.ok) << stop.why;
    u32 want = (u32)plan.builtIn.major << 24 | (u32)plan.builtIn.minor << 16 | plan.builtIn.build;
    CutOff c = cut_off_update(this, plan);
    ASSERT_TRUE(c.ok);
    RingRecord r = ring.record();
    ASSERT_EQ(r.boot["rowzeroerased"], 0u);
    // The recovery's first erase is row 0's.
    ASSERT_TRUE(ring.control("bootsilentaftererase " + std::to_string(r.boot["erases"] + 1)));
    click(recovery_point(plan));
    ASSERT_TRUE(ring.wait([](const RingRecord& x) { return x.boot["rowzeroerased"] == 1; }, PROGRAM_WAIT_MS, &r))
        << "the recovery did not erase row 0";
    refimg::Image before = region(stop.retry);
    ASSERT_TRUE(retry_line_drawn(stop.retry, before)) << "no retry line";
    XWindowAttributes a = attributes();
    ScreenPoint yes = from_centre(a, stop.yes);
    ASSERT_TRUE(click_drawn(stop.stop, yes)) << "no Stop question";
    shot("row_zero_erase_unanswered_stop_question");
    click(yes);
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", PROGRAM_WAIT_MS);
    ASSERT_NE(box, 0u) << "no box after Stop";
    shot("row_zero_erase_unanswered_stopped");
    std::string log = last_log();
    EXPECT_NE(log.find("Firmware update stopped in stage 5: The ZR5 will not start again until"), std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_EQ(log.find("Firmware update failed in stage 5"), std::string::npos);
    r = ring.record();
    EXPECT_EQ(r.boot["rowzeroerased"], 1u) << "the words say row 0 is open";
    EXPECT_EQ(r.boot["mode"], 1u);
    EXPECT_EQ(r.boot["bricked"], 0u);
    ASSERT_TRUE(close_box(box)) << "the box stays";

    // Answering again, still switched on: the recovery finishes it.
    EXPECT_TRUE(popup_shown(PROGRAM_WAIT_MS)) << "the popup did not come back";
    ASSERT_TRUE(ring.control("bootsilent 0"));
    ASSERT_TRUE(recovery_drawn(plan)) << "no Attempt Recovery in the popup";
    click(recovery_point(plan));
    EXPECT_TRUE(ring.wait([&](const RingRecord& x) { return x.boot["version"] == want && x.boot["mode"] == 0; }, 120000,
                          &r))
        << "mode " << r.boot["mode"] << " version " << r.boot["version"];
    EXPECT_EQ(r.boot["rowzeroerased"], 0u);
    EXPECT_EQ(r.boot["bricked"], 0u);
    // The update over and the loudspeaker synced: a close now is no question.
    EXPECT_TRUE(popup_gone(PROGRAM_WAIT_MS));
    quit();
}
