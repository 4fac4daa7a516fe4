// The screens on the real window: the program on a private Xvfb display
// against the simulated ring behind the ALSA stand-in, driven by xdotool at
// the points the headless driver finds at the same size and scale. What the
// loudspeakers must hold after each action is what the same action gives
// headless over the same simulated ring in process; pictures are held
// against reference images region by region.
#include <sys/stat.h>

#include <functional>

#include "direct_files.h"
#include "linux_files.h"
#include "reference_image.h"
#include "program_window.h"
#include "screen_ring_support.h"
#include "zr5_settings_file.h"

namespace
{
// [SECTION] Helpers
OA_String path_text(const std::string& path) { return OA_String{(u32)path.size(), (u8*)path.c_str()}; }

// A settings file holding the default preset changed by `change`.
bool write_settings(const std::string& path, const std::function<void(PresetDataV3*)>& change)
{
    std::string dir = path.substr(0, path.find_last_of('/'));
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
    SettingsDataV4 settings;
    memset(&settings, 0, sizeof(settings));
    default_preset_data(&settings.preset);
    if (change) change(&settings.preset);
    DirectFiles files;
    return store_settings_data(&settings, path_text(path)) != 0;
}

// The source names a settings file holds; empty when it cannot be read.
std::vector<std::string> stored_source_names(const std::string& path)
{
    DirectFiles files;
    SettingsDataV4 settings;
    OA_MemoryArena arena = {};
    std::vector<std::string> names;
    if (load_settings_file(&settings, path_text(path), &arena))
        for (const PresetSourceEntry& source : settings.preset.sources)
            names.push_back(std::string(source.name, strnlen(source.name, ZR5_PRESET_NAME_SIZE)));
    free_arena(&arena);
    return names;
}

// A point at whole window pixels: the headless pointer stands where
// xdotool puts the real one.
ScreenPoint whole_pixel(ScreenPoint p)
{
    p.pixel = v2{(f32)p.x, (f32)p.y};
    return p;
}

std::string reference_path(const std::string& name)
{
    return std::string(ZR5_FIXTURES_DIR) + "/screens/" + name;
}

// What the loudspeakers (and a remote unit) hold that the main screen
// changes: each loudspeaker's source and level, the unit's source and
// reference level.
struct MainRegisters
{
    std::vector<u32> source, volume;
    u32 unitSource = 0, zeroCalibration = 0;
    bool operator==(const MainRegisters&) const = default;
};

std::string registers_text(const MainRegisters& r)
{
    std::string out = "source";
    for (u32 v : r.source) out += " " + std::to_string(v);
    out += " volume";
    for (u32 v : r.volume) out += " " + std::to_string(v);
    return out + " unit source " + std::to_string(r.unitSource) + " zeroCalibration " +
           std::to_string(r.zeroCalibration);
}

MainRegisters registers_in_process(RingSim* sim, u32 speakers)
{
    MainRegisters r;
    for (u32 k = 1; k <= speakers; ++k)
    {
        RingSimSpeaker s = ring_sim_copy_speaker(sim, k);
        r.source.push_back(s.source);
        r.volume.push_back(s.volume);
    }
    if (RingSimRemote* unit = ring_sim_remote(sim))
    {
        r.unitSource = unit->source;
        r.zeroCalibration = unit->zeroCalibration;
    }
    return r;
}

MainRegisters registers_of_record(const RingRecord& record)
{
    MainRegisters r;
    for (const RingRecordSpeaker& s : record.speaker)
    {
        r.source.push_back(s["source"]);
        r.volume.push_back(s["volume"]);
    }
    auto field = [&](const char* name) {
        auto it = record.remoteFields.find(name);
        return it == record.remoteFields.end() ? 0u : it->second;
    };
    r.unitSource = field("source");
    r.zeroCalibration = field("zeroCalibration");
    return r;
}

// One action on the main screen and what the loudspeakers hold after it.
enum MainActionKind
{
    MainAction_Click,     // down and up within one frame
    MainAction_HeldClick, // down, held over several frames, up
    MainAction_DoubleClick,
    MainAction_Drag,
};

struct MainAction
{
    std::string what;
    MainActionKind kind;
    ScreenPoint at, to;
    MainRegisters after;
};

// The Pro screen's preset: the second reference 10 dB below the first, so
// that choosing it changes what the remote unit shows.
void pro_preset(PresetDataV3* preset)
{
    preset->controlMode = 1;
    preset->references[1].levelDb = -10.0f;
}

// The rows of the display: a window with the settings panel open is taller.
const u32 kShownRows = 800;

// The bounds of a drawn text (a closed node's header, a checkbox's label),
// where find() would take a larger rect around it.
ScreenPoint text_point(ScreenHarness& s, const std::string& text, int nth = 0)
{
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Text || item.text != text || nth-- > 0) continue;
        ScreenPoint p =
            s.point_at(v2{0.5f * (item.rect.min.x + item.rect.max.x), 0.5f * (item.rect.min.y + item.rect.max.y)});
        p.rect = item.rect;
        return p;
    }
    return ScreenPoint{};
}

// Two loudspeakers synced on Digital 1, the settings panel open on the
// Sources page: where the page's tab and its "Digital 1" name box are.
void open_sources_page(ScreenHarness& s, ScreenPoint& page, ScreenPoint& box)
{
    s.settle();
    Zr5Speaker* records = s.app()->midiHandler.manager.speakers;
    for (u32 k = 1; k <= 2; ++k) records[k].source = k == 2 ? 0x48 : 0x40;
    s.sync(2);
    s.open_settings();
    ASSERT_EQ(s.app()->settingsOpen, 1u);
    page = text_point(s, "Sources");
    ASSERT_TRUE(page.found);
    s.click(page);
    s.frames(3);
    // The main screen's button comes first, the page's text box second.
    box = text_point(s, "Digital 1", 1);
    ASSERT_TRUE(box.found);
}

struct PagesWindowTest : ProgramWindowSuite
{
    struct StartOptions
    {
        u32 speakers = 1;
        int remoteAfter = -1;          // a remote unit after that many loudspeakers
        u32 height = 320;              // the window's height below the bar once synced
        u32 startHeight = 320;         // and before (a stored Pro mode starts taller)
        bool synced = true;            // wait until the connection popup is gone
        std::vector<std::string> ring; // more lines of the ring's description
    };
    void start_with(const StartOptions& options)
    {
        ASSERT_TRUE(ring.prepare("Orvik Sim", options.speakers, options.remoteAfter, options.ring));
        launch({}, options.startHeight);
        if (HasFatalFailure()) return;
        if (options.synced)
        {
            ASSERT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();
        }
        ASSERT_TRUE(wait_size(720, options.height + (u32)bar, PROGRAM_WAIT_MS)) << size_text();
    }
    // Pro mode stored, on n loudspeakers (and a remote unit after them when
    // asked), in its 500-row window.
    void start_pro(u32 n, bool remote = false)
    {
        ASSERT_TRUE(write_settings(settings_path(), pro_preset));
        StartOptions options;
        options.speakers = n;
        if (remote) options.remoteAfter = (int)n;
        options.height = options.startHeight = 500;
        start_with(options);
    }
    // The window's bottom left corner (its padding, inside the display's
    // rows), where nothing is drawn hovered.
    ScreenPoint corner()
    {
        XWindowAttributes a = attributes();
        ScreenPoint p;
        p.x = 2;
        p.y = OA_MIN(a.height, HeightOfScreen(DefaultScreenOfDisplay(display)) - a.y) - 3;
        return p;
    }
    // The pointer parked in the corner, a pointer that left the window would
    // keep its last control hovered; then the window drawn without it.
    void park_pointer()
    {
        move(corner());
        ASSERT_FALSE(settled_window().rgb.empty()) << "the window does not settle";
    }
    void open_settings(bool settle = true)
    {
        ScreenPoint inside = corner();
        ASSERT_TRUE(open_panel(800, &inside, settle)) << size_text();
    }
    // The settings file the program keeps in the test's home.
    std::string settings_path() const { return dataHome + "/orvik-audio/zr5-control/remote_data"; }

    // Carries out an action on the real window and waits until the
    // loudspeakers hold what it gave headless.
    void act(const MainAction& a, u32 speakers)
    {
        RingRecord last;
        bool reached = false;
        {
            if (a.kind == MainAction_Click) click(a.at);
            else if (a.kind == MainAction_HeldClick)
            {
                move(a.at);
                xvfb::nap_ms(250);
                ASSERT_EQ(xdo("mousedown 1"), 0);
                xvfb::nap_ms(200);
                ASSERT_EQ(xdo("mouseup 1"), 0);
                xvfb::nap_ms(250);
            }
            else if (a.kind == MainAction_DoubleClick)
            {
                move(a.at);
                xvfb::nap_ms(250);
                ASSERT_EQ(xdo("click --repeat 2 --delay 120 1"), 0);
                xvfb::nap_ms(250);
            }
            else
                ASSERT_TRUE(drag(a.at, a.to)) << a.what << ": the drag did not go through";
            reached = ring.wait(
                [&](const RingRecord& r) {
                    return r.speaker.size() == speakers && registers_of_record(r) == a.after;
                },
                PROGRAM_WAIT_MS, &last);
        }
        EXPECT_TRUE(reached) << a.what << ": want " << registers_text(a.after) << "\n  got "
                             << registers_text(registers_of_record(last));
    }
    // The window's region against its reference: at most `allowed` pixels
    // may differ by more than 16 in a channel.
    void expect_looks_like(const std::string& name, u32 x, u32 y, u32 width, u32 height, long allowed)
    {
        refimg::Match m = settled_match(reference_path(name), x, y, width, height, allowed, 16);
        EXPECT_TRUE(m.within(allowed)) << name << ": " << m.note;
    }
    // The whole window for the README, when ZR5_SCREENSHOTS_DIR names a
    // folder (tools/screenshots.sh).
    void keep_for_readme(const std::string& name)
    {
        const char* dir = getenv("ZR5_SCREENSHOTS_DIR");
        if (!dir) return;
        xwd::Shot picture = shot();
        refimg::Image image;
        image.width = picture.width;
        image.height = picture.height;
        image.rgb = picture.rgb;
        EXPECT_TRUE(picture.width && refimg::write_png(std::string(dir) + "/" + name, image)) << name;
    }
};

struct MainSpeakersTest : PagesWindowTest, ::testing::WithParamInterface<u32>
{
};
} // namespace

// [SECTION] Main screen
// Pro mode on 3 and 5 loudspeakers and a remote unit: each source button as
// a one-frame click (down and up within one of the program's frames), two
// as clicks held over several frames, a
// drag of the level slider, a click on the second reference and a double
// click on the first; after each the loudspeakers hold what the same
// actions gave headless on the same ring.
TEST_P(MainSpeakersTest, SourcesSliderAndReferencesReachTheLoudspeakers)
{
    const u32 n = GetParam();
    std::vector<MainAction> actions;
    {
        ScreenHarness s;
        ASSERT_TRUE(write_settings(s.h.path("remote_data"), pro_preset));
        ScreenRing r(&s);
        ring_sim_reset(&r.sim, n, (int)n);
        r.sync(n);
        if (HasFatalFailure()) return;
        ASSERT_EQ(s.app()->workingSettings.preset.controlMode, 1u);
        auto add = [&](const std::string& what, MainActionKind kind, ScreenPoint at, ScreenPoint to = {}) {
            ASSERT_TRUE(at.found) << what;
            at = whole_pixel(at);
            to = whole_pixel(to);
            if (kind == MainAction_Click) r.click(at);
            else if (kind == MainAction_HeldClick) r.held_click(at, 6);
            else if (kind == MainAction_DoubleClick) r.double_click(at);
            else r.drag(at, to, 8);
            r.run_ms(1000);
            actions.push_back(MainAction{what, kind, at, to, registers_in_process(&r.sim, n)});
        };
        for (const char* source : {"Digital 1", "Digital 2", "Digital 3", "USB", "Analog", "Digital 2"})
            add(source, MainAction_Click, s.find(source));
        for (const char* source : {"Digital 1", "USB"})
            add(std::string(source) + " held", MainAction_HeldClick, s.find(source));
        // The slider's row lies above the step buttons, between their outer edges.
        ScreenPoint minus = s.find_icon(OruiIcon_Minus), plus = s.find_icon(OruiIcon_Plus);
        ASSERT_TRUE(minus.found && plus.found);
        f32 y = minus.rect.min.y - 0.5f * s.app()->styles.rowHeight;
        f32 left = minus.rect.min.x, width = plus.rect.max.x - minus.rect.min.x;
        ScreenPoint from = s.point_at(v2{left + width * (f32)s.app()->volume / 127.0f, y});
        ScreenPoint to = s.point_at(v2{left + width * 0.3f, y});
        from.found = to.found = true;
        add("level slider", MainAction_Drag, from, to);
        add("Reference 2", MainAction_Click, s.find("Reference 2"));
        add("Reference 1 twice", MainAction_DoubleClick, s.find("Reference 1"));
    }
    // Every action changed something.
    for (size_t i = 1; i < actions.size(); ++i)
        EXPECT_FALSE(actions[i].after == actions[i - 1].after) << actions[i].what;

    start_pro(n, true);
    if (HasFatalFailure()) return;
    for (const MainAction& a : actions)
    {
        act(a, n);
        if (HasFatalFailure()) return;
    }
    quit();
}

INSTANTIATE_TEST_SUITE_P(Rings, MainSpeakersTest, ::testing::Values(3u, 5u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::to_string(info.param) + "Loudspeakers";
                         });

// HiFi on one loudspeaker: the screen below the menu bar against its
// reference.
TEST_F(PagesWindowTest, HiFiScreenLooksLikeItsReference)
{
    TEST_NEED_PROGRAM("xwd");
    start();
    if (HasFatalFailure()) return;
    park_pointer();
    expect_looks_like("main_hifi.png", 0, (u32)bar, 720, 320, 20);
    quit();
}

// Pro on three loudspeakers (the solo row shows), then beside the settings
// panel: the main screen's column with the level controls beside it.
TEST_F(PagesWindowTest, ProScreenAndBesideThePanelLookLikeTheirReferences)
{
    TEST_NEED_PROGRAM("xwd");
    start_pro(3);
    if (HasFatalFailure()) return;
    park_pointer();
    expect_looks_like("main_pro.png", 0, (u32)bar, 720, 500, 20);
    open_settings();
    if (HasFatalFailure()) return;
    park_pointer();
    // The main screen keeps the left 0.3 of the width; the window reaches
    // below the display's 800 rows.
    expect_looks_like("main_beside_panel.png", 0, (u32)bar, 212, kShownRows - (u32)bar, 20);
    quit();
}

// Seven loudspeakers in Pro: the main screen scrolled to its end shows the
// Solo row whole, the surround pair under its short names.
TEST_F(PagesWindowTest, ProScreenOfSevenShowsItsSoloRowWhole)
{
    TEST_NEED_PROGRAM("xwd");
    start_pro(7);
    if (HasFatalFailure()) return;
    park_pointer();
    // Wheel steps at a hand's pace.
    for (int i = 0; i < 15; ++i)
    {
        ASSERT_EQ(xdo("click 5"), 0);
        xvfb::nap_ms(60);
    }
    park_pointer();
    expect_looks_like("main_pro_seven.png", 0, (u32)bar, 720, 500, 20);
    quit();
}

// [SECTION] Settings panel
namespace
{
struct PanelCase
{
    const char* name;
    u32 speakers;
    const char* ring;    // a line of the ring's description, or null
    bool synced;         // false: no loudspeakers, the connection popup stays
    bool opensItself;    // the channel warning opens the panel at the sync
};

struct PanelPictureTest : PagesWindowTest, ::testing::WithParamInterface<PanelCase>
{
};

// The slider of a labelled row: its track runs between the row's minus and
// plus buttons, below the label.
bool row_slider(ScreenHarness& s, const std::string& label, ScreenPoint* from, ScreenPoint* to, f32 toFraction)
{
    ScreenPoint text = text_point(s, label);
    if (!text.found) return false;
    ScreenItem minus = {}, plus = {};
    bool haveMinus = false, havePlus = false;
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Icon || item.rect.max.y <= text.rect.min.y) continue;
        if (item.icon == OruiIcon_Minus && !haveMinus) minus = item, haveMinus = true;
        else if (item.icon == OruiIcon_Plus && haveMinus && !havePlus) plus = item, havePlus = true;
    }
    if (!haveMinus || !havePlus) return false;
    f32 y = (minus.rect.min.y + minus.rect.max.y) * 0.5f;
    f32 left = minus.rect.max.x, right = plus.rect.min.x;
    *from = whole_pixel(s.point_at(v2{(left + right) * 0.5f, y}));
    *to = whole_pixel(s.point_at(v2{left + (right - left) * toFraction, y}));
    from->found = to->found = true;
    return true;
}
} // namespace

// The panel's column (right of the main screen's 0.3) for no loudspeakers
// (under the connection popup), 1, 4 and 7, and with both front
// loudspeakers switched left (the channel warning, which opens the panel
// at the sync).
TEST_P(PanelPictureTest, PanelLooksLikeItsReference)
{
    TEST_NEED_PROGRAM("xwd");
    const PanelCase& c = GetParam();
    // Without loudspeakers the connection popup stands over the panel, a
    // light running round its border: the panel is compared above it. The
    // popup of one row is centred on the window (the harness has no ports
    // open and draws the larger popup of the port selection instead).
    u32 rows = kShownRows - (u32)bar;
    if (!c.synced)
    {
        ScreenHarness s;
        s.settle();
        s.open_settings();
        f32 half = 0.5f * s.app()->styles.tallRowHeight + orui_units(&s.app()->orui, 0.6f);
        s32 top = (s32)(0.5f * (f32)s.height - half) - 8;
        ASSERT_GT(top, bar + 200) << s.height;
        rows = (u32)(top - bar);
    }
    StartOptions options;
    options.speakers = c.speakers;
    options.synced = c.synced;
    options.height = c.opensItself ? 800 : 320;
    if (c.ring) options.ring.push_back(c.ring);
    start_with(options);
    if (HasFatalFailure()) return;
    if (!c.opensItself) open_settings(c.synced);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_size(720, 800 + (u32)bar, PROGRAM_WAIT_MS)) << size_text();
    // Under the popup the spinner never stops: only the compared region
    // settles (expect_looks_like waits for it).
    if (c.synced) park_pointer();
    else move(corner());
    if (HasFatalFailure()) return;
    expect_looks_like(std::string("panel_") + c.name + ".png", 218, (u32)bar, 720 - 218, rows, 20);
    if (c.speakers == 7) keep_for_readme("settings_panel_seven.png");
    quit();
}

INSTANTIATE_TEST_SUITE_P(Counts, PanelPictureTest,
                         ::testing::Values(PanelCase{"none", 0, nullptr, false, false},
                                           PanelCase{"one", 1, nullptr, true, false},
                                           PanelCase{"four", 4, nullptr, true, false},
                                           PanelCase{"seven", 7, nullptr, true, false},
                                           PanelCase{"warning", 2, "switch 2 left", true, true}),
                         [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

// Front Setup on three loudspeakers: a drag of the High Shelf slider
// (button down, moves, button up) reaches both front loudspeakers with the
// value the same drag gives headless.
TEST_F(PagesWindowTest, HighShelfDragReachesBothFrontLoudspeakers)
{
    ScreenPoint page, from, to;
    u8 before = 0, expected = 0;
    {
        ScreenHarness s;
        ScreenRing r(&s);
        ring_sim_reset(&r.sim, 3);
        r.sync(3);
        if (HasFatalFailure()) return;
        s.open_settings();
        ASSERT_EQ(s.app()->settingsOpen, 1u);
        r.run_ms(300);
        page = whole_pixel(text_point(s, "Front Setup"));
        ASSERT_TRUE(page.found);
        r.click(page);
        r.run_ms(500);
        ASSERT_TRUE(row_slider(s, "High Shelf:", &from, &to, 0.9f));
        before = ring_sim_copy_speaker(&r.sim, 1).highShelf;
        r.drag(from, to, 8);
        r.run_ms(1000);
        expected = ring_sim_copy_speaker(&r.sim, 1).highShelf;
        ASSERT_EQ(ring_sim_copy_speaker(&r.sim, 2).highShelf, expected);
        ASSERT_GT(expected, before);
    }
    start({}, 3);
    if (HasFatalFailure()) return;
    open_settings();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_drawn(page, from)) << "the page is not drawn";
    RingRecord last;
    ASSERT_TRUE(drag(from, to)) << "the drag did not go through";
    bool reached = ring.wait(
        [&](const RingRecord& r) {
            return r.speaker.size() == 3 && r.speaker[0]["highShelf"] == expected &&
                   r.speaker[1]["highShelf"] == expected;
        },
        PROGRAM_WAIT_MS, &last);
    EXPECT_TRUE(reached) << "want " << (u32)expected << " from " << (u32)before << ", got "
                         << (last.speaker.size() == 3 ? last.speaker[0]["highShelf"] : 999) << " and "
                         << (last.speaker.size() == 3 ? last.speaker[1]["highShelf"] : 999);
    quit();
}

// Seven loudspeakers: a click on the overview's "SR" tile lights that
// loudspeaker's LED (the index its switches give, as headless) while the
// six others dim.
TEST_F(PagesWindowTest, IdentifyOnSevenLoudspeakersLightsTheTilesLoudspeaker)
{
    ScreenPoint tile;
    u32 k = 0;
    {
        ScreenHarness s;
        s.settle();
        Zr5Speaker* records = s.app()->midiHandler.manager.speakers;
        for (u32 n = 1; n <= 7; ++n) records[n].source = n % 2 == 0 ? 0x48 : 0x40;
        s.sync(7);
        s.open_settings();
        ASSERT_EQ(s.app()->settingsOpen, 1u);
        tile = s.find("SR");
        ASSERT_TRUE(tile.found);
        k = zr5_index_from_speaker_pos(s.app(), SpeakerPosition{SpeakerSection_Surround, SpeakerSide_Right});
        ASSERT_GE(k, 1u);
        ASSERT_LE(k, 7u);
    }
    start({}, 7);
    if (HasFatalFailure()) return;
    open_settings();
    if (HasFatalFailure()) return;
    RingRecord last;
    click(tile);
    bool lit = ring.wait(
        [&](const RingRecord& r) {
            if (r.speaker.size() != 7) return false;
            for (u32 n = 1; n <= 7; ++n)
                if (r.speaker[n - 1]["led"] != (n == k ? 127u : 1u)) return false;
            return true;
        },
        PROGRAM_WAIT_MS, &last);
    std::string leds;
    for (const RingRecordSpeaker& sp : last.speaker) leds += " " + std::to_string(sp["led"]);
    EXPECT_TRUE(lit) << "loudspeaker " << k << ", LEDs" << leds;
    quit();
}

// [SECTION] Global settings, sources and remote unit pages
// A source name typed on the Sources page (End, the old name rubbed out,
// the new one typed) shows on the main screen's button beside the panel
// and is in the settings file once it is stored.
TEST_F(PagesWindowTest, TypedSourceNameShowsOnItsButtonAndInTheSettingsFile)
{
    ScreenPoint page, box;
    OA_Rectangle2 button = {};
    {
        ScreenHarness s;
        open_sources_page(s, page, box);
        if (HasFatalFailure()) return;
        s.click(box);
        s.key(AppKey_End);
        for (int i = 0; i < 9; ++i) s.key(AppKey_Backspace);
        s.type("Studio");
        s.frames(2);
        ASSERT_STREQ(s.app()->workingSettings.preset.sources[1].name, "Studio");
        ScreenPoint shown = s.find("Studio");
        ASSERT_TRUE(shown.found);
        ScreenPoint min = s.point_at(shown.rect.min), max = s.point_at(shown.rect.max);
        button = OA_Rectangle2{{(f32)min.x - 3.0f, (f32)min.y - 3.0f}, {(f32)max.x + 3.0f, (f32)max.y + 3.0f}};
        ASSERT_LT(max.x, 216) << "the button stands in the main screen's column";
    }
    start({}, 2);
    if (HasFatalFailure()) return;
    open_settings();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_drawn(page, box)) << "the Sources page is not drawn";
    click(box);
    ASSERT_EQ(xdo("key End"), 0);
    xvfb::nap_ms(100);
    for (int i = 0; i < 9; ++i)
    {
        ASSERT_EQ(xdo("key BackSpace"), 0);
        xvfb::nap_ms(60);
    }
    ASSERT_EQ(xdo("type --delay 80 Studio"), 0);
    std::vector<std::string> names;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end;)
    {
        names = stored_source_names(settings_path());
        if (names.size() > 1 && names[1] == "Studio") break;
        xvfb::nap_ms(100);
    }
    ASSERT_EQ(names.size(), (size_t)ZR5_PRESET_SOURCE_COUNT);
    EXPECT_EQ(names[1], "Studio");
    EXPECT_EQ(names[2], "Digital 2");
    park_pointer();
    expect_looks_like("source_typed_button.png", (u32)button.min.x, (u32)button.min.y,
                      (u32)(button.max.x - button.min.x), (u32)(button.max.y - button.min.y), 4);
    quit();
    // The program's last store keeps it.
    names = stored_source_names(settings_path());
    ASSERT_EQ(names.size(), (size_t)ZR5_PRESET_SOURCE_COUNT);
    EXPECT_EQ(names[1], "Studio");
}

// [SECTION] Quit signals
// SIGTERM (a logout, a shutdown, kill) is a close of the window: the
// closing frame switches Pro's magnify off on the loudspeakers, the settings
// file keeps the last change, and the program ends with status 0.
TEST_F(PagesWindowTest, ATerminateSignalRunsTheClosingFrame)
{
    const u32 n = 3;
    ScreenPoint magnify, source;
    u8 sourceIndex = 0;
    {
        ScreenHarness s;
        ASSERT_TRUE(write_settings(s.h.path("remote_data"), pro_preset));
        ScreenRing r(&s);
        ring_sim_reset(&r.sim, n, (int)n);
        r.sync(n);
        if (HasFatalFailure()) return;
        magnify = s.find("Magnify");
        source = s.find("Digital 2");
        ASSERT_TRUE(magnify.found && source.found);
        magnify = whole_pixel(magnify);
        source = whole_pixel(source);
        r.click(source);
        r.run_ms(1000);
        sourceIndex = s.app()->workingSettings.preset.selectedSource;
        ASSERT_NE(sourceIndex, 0u);
    }

    start_pro(n, true);
    if (HasFatalFailure()) return;
    auto magnified = [&](const RingRecord& r) {
        if (r.speaker.size() != n) return false;
        for (const RingRecordSpeaker& k : r.speaker)
            if (!(k["opMode"] & Zr5OpModeBit_Magnify)) return false;
        return true;
    };
    RingRecord last;
    click(magnify);
    ASSERT_TRUE(ring.wait(magnified, PROGRAM_WAIT_MS, &last)) << "magnify did not reach the loudspeakers";
    u32 before = last.speaker[0]["source"];
    click(source);
    ASSERT_TRUE(ring.wait([&](const RingRecord& r) { return r.speaker.size() == n && r.speaker[0]["source"] != before; },
                          PROGRAM_WAIT_MS, &last))
        << "the source did not reach the loudspeakers";
    // The choice drawn: the program has taken it in before the signal.
    ASSERT_FALSE(settled_window().rgb.empty());

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    window = 0;
    last = ring.record();
    ASSERT_EQ(last.speaker.size(), n);
    for (u32 k = 0; k < n; ++k)
        EXPECT_EQ(last.speaker[k]["opMode"] & Zr5OpModeBit_Magnify, 0u) << "loudspeaker " << k + 1 << " still magnified";
    DirectFiles files;
    SettingsDataV4 settings;
    OA_MemoryArena arena = {};
    ASSERT_TRUE(load_settings_file(&settings, path_text(settings_path()), &arena));
    free_arena(&arena);
    EXPECT_EQ(settings.preset.selectedSource, sourceIndex);
    EXPECT_EQ(settings.preset.controlMode, 1u);
}

// [SECTION] Bursts of input inside one frame
// What xdotool sends with no delay lands in one frame of the program; each
// burst does what a slow user's would: alt+o opens the panel, Right Right
// Right moves the caret three characters, shift+Left selects, and a move
// onto a menu entry followed at once by a click takes the entry.
TEST_F(PagesWindowTest, BurstsInsideOneFrameActAsSlowInput)
{
    ScreenPoint page, box, file, quitEntry;
    {
        ScreenHarness s;
        open_sources_page(s, page, box);
        if (HasFatalFailure()) return;
        file = s.find("File");
        s.click(file);
        s.frames(2);
        quitEntry = s.find("Quit");
        ASSERT_TRUE(quitEntry.found);
    }
    start({}, 2);
    if (HasFatalFailure()) return;
    ScreenPoint inside = corner();
    move(inside);
    xvfb::nap_ms(300);
    ASSERT_EQ(xdo("key alt+o"), 0);
    EXPECT_TRUE(wait_size(720, 800 + (u32)bar, PROGRAM_WAIT_MS)) << "alt+o in one frame: " << size_text();
    if (!wait_size(720, 800 + (u32)bar, 0)) open_settings(); // the rest still looked at
    ASSERT_TRUE(wait_size(720, 800 + (u32)bar, PROGRAM_WAIT_MS)) << size_text();
    ASSERT_FALSE(settled_window().rgb.empty());
    ASSERT_TRUE(click_drawn(page, box)) << "the Sources page is not drawn";
    click(box);
    xvfb::nap_ms(300);
    auto stored_name = [&](const std::string& wanted) {
        std::vector<std::string> names;
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end;)
        {
            names = stored_source_names(settings_path());
            if (names.size() > 1 && names[1] == wanted) break;
            xvfb::nap_ms(100);
        }
        return names.size() > 1 ? names[1] : std::string();
    };
    ASSERT_EQ(xdo("key Home"), 0);
    xvfb::nap_ms(200);
    ASSERT_EQ(xdo("key --delay 0 Right Right Right"), 0);
    xvfb::nap_ms(200);
    ASSERT_EQ(xdo("type X"), 0);
    EXPECT_EQ(stored_name("DigXital 1"), "DigXital 1") << "three Rights in one burst";
    ASSERT_EQ(xdo("key End"), 0);
    xvfb::nap_ms(200);
    ASSERT_EQ(xdo("key --delay 0 shift+Left"), 0);
    xvfb::nap_ms(200);
    ASSERT_EQ(xdo("type Y"), 0);
    EXPECT_EQ(stored_name("DigXital Y"), "DigXital Y") << "Shift held within one burst";

    // File opened slowly; then the move onto Quit and the click at once.
    ASSERT_TRUE(click_drawn(file, quitEntry));
    move(file);
    xvfb::nap_ms(300);
    ASSERT_EQ(xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(quitEntry.x) + " " +
                  std::to_string(quitEntry.y) + " click 1"),
              0);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << "the click after the move took Quit";
    if (program.running()) quit();
    window = 0;
}
