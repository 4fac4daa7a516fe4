// The connection popup, the preset files and the firmware file on the real
// window: the program on a private Xvfb display against the simulated ring,
// driven by xdotool at the points the headless screen driver finds, with
// pictures held against references and a zenity stand-in where a dialog
// program is wanted.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "linux_files.h"
#include "program_window.h"
#include "reference_image.h"
#include "screen_dialogs.h"
#include "zr5_preset_file.h"

namespace
{
std::string reference(const char* name) { return std::string(ZR5_FIXTURES_DIR) + "/screens/" + name; }

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A rect in window pixels.
struct PixelRect
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    u32 width() const { return (u32)(x1 - x0); }
    u32 height() const { return (u32)(y1 - y0); }
};

PixelRect pixels_of(ScreenHarness& s, OA_Rectangle2 r, int inset)
{
    ScreenPoint a = s.point_at(r.min), b = s.point_at(r.max);
    return PixelRect{a.x + inset, a.y + inset, b.x - inset, b.y - inset};
}

// The popup's inner rect (the filled rect that holds its title).
PixelRect popup_inner(ScreenHarness& s, const char* title, int inset)
{
    ScreenPoint p = s.find(title);
    EXPECT_TRUE(p.found) << title;
    return pixels_of(s, p.rect, inset);
}

// The border band of the popup turns with the spinner: painted over in
// the shot (and so in the reference written from it). The inner rect's
// rounded corners let the band show a little further in.
void mask_band(xwd::Shot* shot, PixelRect inner, int band)
{
    const int grow = band + 3, corner = band + 8;
    for (int y = inner.y0 - grow; y < inner.y1 + grow; ++y)
        for (int x = inner.x0 - grow; x < inner.x1 + grow; ++x)
        {
            if (x < 0 || y < 0 || x >= (int)shot->width || y >= (int)shot->height) continue;
            bool inside = x >= inner.x0 + 3 && x < inner.x1 - 3 && y >= inner.y0 + 3 && y < inner.y1 - 3;
            bool nearX = x < inner.x0 + corner || x >= inner.x1 - corner;
            bool nearY = y < inner.y0 + corner || y >= inner.y1 - corner;
            if (inside && !(nearX && nearY)) continue;
            u8* p = &shot->rgb[((size_t)y * shot->width + x) * 3];
            p[0] = 255, p[1] = 0, p[2] = 255;
        }
}

// Windows of the display with that title, at any depth.
int count_windows(Display* display, Window parent, const char* title)
{
    Window root, parentOut, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return 0;
    int found = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name)
        {
            found += std::string(name) == title;
            XFree(name);
        }
        found += count_windows(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

struct FilesWindowTest : ProgramWindowSuite
{
    std::string tools; // a PATH directory of the test's own, and the stand-in's files

    void TearDown() override
    {
        if (!tools.empty()) system(("rm -rf '" + tools + "'").c_str());
        ProgramWindowSuite::TearDown();
    }
    std::string user_dir() { return dataHome + "/orvik-audio/zr5-control"; }
    void make_user_dir() { system(("mkdir -p '" + user_dir() + "'").c_str()); }

    // Starts the program with a zenity that answers a file that is no
    // package, opens the Firmware page and clicks "Update from file".
    void pick_a_bad_package()
    {
        ScreenPoint firmware, fromFile;
        {
            ScreenHarness s;
            s.settle();
            // The simulated loudspeaker's firmware (0x18, build 3).
            Zr5Speaker* sp = s.app()->midiHandler.manager.speakers;
            sp[0].firmware = sp[1].firmware = 0x18;
            sp[0].build = sp[1].build = 3;
            s.sync();
            s.open_settings();
            ASSERT_EQ(s.app()->settingsOpen, 1u);
            firmware = s.text_point("Firmware");
            ASSERT_TRUE(firmware.found);
            s.click(firmware);
            s.frames(30);
            fromFile = s.find("Update from file");
            ASSERT_TRUE(fromFile.found);
        }
        make_user_dir();
        std::string bad = user_dir() + "/bad.dat";
        write_all(bad, "not a package");
        std::vector<std::string> env = with_zenity(bad);
        start(env);
        if (HasFatalFailure()) return;
        open_settings();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(click_drawn(firmware, fromFile)) << "the page did not open";
        click(fromFile);
    }

    // PATH holds only an empty directory: no zenity or kdialog (nor `which`)
    // is found and the toolkit's own file windows are used.
    std::vector<std::string> without_dialog_programs()
    {
        if (tools.empty()) tools = xvfb::make_temp_dir();
        std::vector<std::string> env = drawing_environment();
        xvfb::set_variable(env, "PATH", tools);
        return env;
    }
    // A zenity on PATH that answers every dialog with `answer` (a path, or
    // nothing for a cancel) and records its arguments.
    std::vector<std::string> with_zenity(const std::string& answer)
    {
        if (tools.empty()) tools = xvfb::make_temp_dir();
        const char* standin = getenv("DIALOG_STANDIN");
        EXPECT_NE(standin, nullptr) << "DIALOG_STANDIN names the stand-in program";
        mkdir((tools + "/bin").c_str(), 0700);
        mkdir((tools + "/config").c_str(), 0700);
        unlink((tools + "/bin/zenity").c_str());
        if (standin)
        {
            EXPECT_EQ(symlink(standin, (tools + "/bin/zenity").c_str()), 0);
        }
        set_answer(answer);
        std::vector<std::string> env = drawing_environment();
        xvfb::set_variable(env, "PATH", tools + "/bin:/usr/bin:/bin");
        xvfb::set_variable(env, "STANDIN_DIR", tools + "/config");
        return env;
    }
    void set_answer(const std::string& answer)
    {
        write_all(tools + "/config/zenity.out", answer.empty() ? "" : answer + "\n");
        write_all(tools + "/config/zenity.status", answer.empty() ? "1" : "0");
        unlink((tools + "/config/zenity.args").c_str());
    }
    // The stand-in's arguments of its last run, NULs as spaces; empty when
    // it did not run within the time.
    std::string zenity_args(int timeoutMs)
    {
        std::string args;
        for (s64 end = xwd::now_ms() + timeoutMs; args.empty();)
        {
            args = read_all(tools + "/config/zenity.args");
            if (!args.empty() || xwd::now_ms() > end) break;
            xvfb::nap_ms(50);
        }
        for (char& c : args)
            if (!c) c = ' ';
        return args;
    }
    bool wait_file(const std::string& path, const std::function<bool(const std::string&)>& condition, int timeoutMs)
    {
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            if (condition(read_all(path))) return true;
            if (xwd::now_ms() > end) return false;
            xvfb::nap_ms(50);
        }
    }
    // The region of the window, once it stopped changing, against the
    // reference.
    refimg::Match settled_match(const char* name, PixelRect r)
    {
        long area = (long)r.width() * r.height();
        return ProgramWindowSuite::settled_match(reference(name), (u32)r.x0, (u32)r.y0, r.width(), r.height(),
                                                 area / 1000);
    }
    // Alt+O opens the settings panel: the window grows to 800 rows.
    void open_settings() { ASSERT_TRUE(open_panel()) << size_text(); }
};

// The preset files in a directory.
u32 presets_in(const std::string& dir)
{
    u32 count = 0;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string name = e->d_name;
            count += name.size() > 4 && name.compare(name.size() - 4, 4, ".zr5") == 0;
        }
        closedir(d);
    }
    return count;
}

// A preset file for the program to open: the harness's working preset
// (the default) but for the power LED's level, which reaches every
// loudspeaker.
bool write_preset(ScreenHarness& s, const std::string& path, u8 powerLed)
{
    PresetDataV3 preset = s.app()->workingSettings.preset;
    preset.powerLed = powerLed;
    return store_preset_file(&preset, OA_String{(u32)path.size(), (u8*)path.data()}) != 0;
}
// The same without a harness of the caller's (only one runs at a time).
bool write_preset(const std::string& path, u8 powerLed)
{
    ScreenHarness s;
    s.frame();
    return write_preset(s, path, powerLed);
}
} // namespace

// [SECTION] Connection popup

// No ports at all: the popup asks for the ports and says twice that there
// are none. The whole window against its reference, the border band that
// the spinner runs round painted over.
TEST_F(FilesWindowTest, WithoutDevicesThePopupLooksLikeItsReference)
{
    PixelRect inner;
    int band = 0;
    {
        ScreenHarness s;
        s.settle();
        s.frames(2);
        ASSERT_TRUE(s.shows("No devices found!"));
        inner = popup_inner(s, "Select MIDI I/O", 0);
        band = (int)(orui_units(s.ui(), 0.08f) + 0.99f);
    }
    ASSERT_TRUE(ring.prepare("Orvik Sim", 1));
    ring.plug(""); // no card, no port
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_popup_shown(PROGRAM_WAIT_MS));
    // The popup's content settled, inside the band the spinner runs round,
    // and the window behind it laid out as the reference has it: a slow
    // program may still be on its way there.
    const int keep = band + 8;
    refimg::Match m;
    m.note = "the popup does not settle";
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() <= end;)
    {
        xwd::Shot picture = settled_shot({.x = (u32)(inner.x0 + keep),
                                          .y = (u32)(inner.y0 + keep),
                                          .width = (u32)(inner.width() - 2 * keep),
                                          .height = (u32)(inner.height() - 2 * keep),
                                          .timeoutMs = (int)OA_MAX(end - xwd::now_ms(), (s64)1)});
        if (picture.rgb.empty()) break;
        mask_band(&picture, inner, band);
        m = refimg::match(reference("popup_no_devices.png"), picture, 0, 0, 720, 320 + (u32)bar);
        if (m.within(m.area / 1000) || m.differing < 0) break;
    }
    EXPECT_TRUE(m.within(m.area / 1000)) << m.note;
    quit();
}

// Three loudspeakers behind the port the default name opens: while they are
// synced the title counts them, then the popup goes.
TEST_F(FilesWindowTest, WhileThreeSyncTheTitleCountsThemThenThePopupGoes)
{
    PixelRect title;
    {
        ScreenHarness s;
        s.h.add_port(MidiPortType_Input, "Orvik Sim");
        s.h.add_port(MidiPortType_Output, "Orvik Sim");
        s.settle();
        s.frames(2);
        s.app()->midiHandler.syncInProgress.store(1);
        s.app()->midiHandler.manager.speakerCount.store(3);
        s.frames(2);
        ASSERT_EQ(s.app()->syncState, (u32)SyncState_Requested);
        title = popup_inner(s, "Syncing 3 ZR5s", 3);
    }
    // The ring holds the program mid-sync (its write of the sync's closing
    // marker waits) until the picture is taken.
    ASSERT_TRUE(ring.prepare("Orvik Sim", 3, -1, {"holdsync"}));
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ring.wait([](const RingRecord& r) { return r.held; }, PROGRAM_WAIT_MS)) << program.output();
    ASSERT_TRUE(wait_popup_shown(PROGRAM_WAIT_MS));
    refimg::Match m = settled_match("popup_syncing_three.png", title);
    EXPECT_TRUE(m.within(m.area / 1000)) << m.note;
    ASSERT_TRUE(ring.control("release", PROGRAM_WAIT_MS));
    EXPECT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS, 1, true)) << program.output();
    EXPECT_EQ(ring.record().speakers, 3u);
    quit();
}

// The gear held for a second (both ports open, nobody answering) unfolds
// the port selection once and it stays unfolded.
TEST_F(FilesWindowTest, TheGearHeldForASecondUnfoldsOnce)
{
    ScreenPoint gear;
    PixelRect unfolded;
    {
        ScreenHarness s;
        s.h.add_port(MidiPortType_Input, "Orvik Sim");
        s.h.add_port(MidiPortType_Output, "Orvik Sim");
        s.settle();
        s.frames(2);
        ASSERT_TRUE(s.shows("Looking for ZR5s"));
        gear = s.find_icon(OruiIcon_Gear);
        ASSERT_TRUE(gear.found);
        s.click(gear);
        s.frames(2);
        ASSERT_TRUE(s.shows("Attempt Recovery"));
        unfolded = popup_inner(s, "Looking for ZR5s", 3);
    }
    ASSERT_TRUE(ring.prepare("Orvik Sim", 0));
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_popup_shown(PROGRAM_WAIT_MS));
    // The gear drawn where it is pressed.
    ASSERT_FALSE(
        settled_shot({.x = (u32)(gear.x - 12), .y = (u32)(gear.y - 12), .width = 24, .height = 24}).rgb.empty());
    move(gear);
    xvfb::nap_ms(300);
    // Held for a second, as a user would.
    ASSERT_EQ(xdo("mousedown 1"), 0);
    xvfb::nap_ms(1000);
    ASSERT_EQ(xdo("mouseup 1"), 0);
    // Away from every control, so that nothing is drawn hovered.
    ScreenPoint aside;
    aside.x = 5;
    aside.y = 315;
    move(aside);
    refimg::Match m = settled_match("popup_unfolded.png", unfolded);
    EXPECT_TRUE(m.within(m.area / 1000)) << m.note;
    // A second later it is still unfolded.
    xvfb::nap_ms(1000);
    m = settled_match("popup_unfolded.png", unfolded);
    EXPECT_TRUE(m.within(m.area / 1000)) << "a second later: " << m.note;
    quit();
}

// [SECTION] Preset files

// Ctrl+O through zenity: the chosen preset reaches the loudspeaker and its
// path is the one the settings keep.
TEST_F(FilesWindowTest, CtrlOOpensThePresetZenityChose)
{
    make_user_dir();
    std::string path = user_dir() + "/evening.zr5";
    ASSERT_TRUE(write_preset(path, 20));
    std::string bytes = read_all(path);
    std::vector<std::string> env = with_zenity(path);
    start(env);
    if (HasFatalFailure()) return;
    ASSERT_NE(ring.record().speaker[0]["led"], 20u);
    keys("ctrl", "o");
    std::string args = zenity_args(PROGRAM_WAIT_MS);
    EXPECT_NE(args.find("--file-selection"), std::string::npos) << args;
    EXPECT_EQ(args.find("--save"), std::string::npos) << args;
    RingRecord r;
    EXPECT_TRUE(ring.wait([](const RingRecord& x) { return !x.speaker.empty() && x.speaker[0]["led"] == 20; }, PROGRAM_WAIT_MS,
                          &r))
        << "led " << (r.speaker.empty() ? 0 : r.speaker[0]["led"]);
    EXPECT_TRUE(wait_file(user_dir() + "/remote_data",
                          [&](const std::string& s) { return s.find(path) != std::string::npos; }, PROGRAM_WAIT_MS))
        << "the settings keep the last preset's path";
    EXPECT_EQ(read_all(path), bytes) << "opening never writes";
    quit();
}

// Without a dialog program: Ctrl+O opens the toolkit's own window, and a
// double click on the preset opens it.
TEST_F(FilesWindowTest, CtrlOAndADoubleClickInTheOwnWindowOpenThePreset)
{
    make_user_dir();
    std::string path = user_dir() + "/evening.zr5";
    ASSERT_TRUE(write_preset(path, 20));
    ScreenPoint entry;
    {
        ScreenHarness s;
        s.h.memory.platform.getAllInDir = linux_get_all_in_dir;
        s.settle();
        s.sync();
        ASSERT_TRUE(write_preset(s, s.h.path("evening.zr5"), 20));
        s.key('o', KeyModifier_LeftCtrl);
        s.frames(3);
        entry = s.find("evening.zr5");
        ASSERT_TRUE(entry.found);
    }
    start(without_dialog_programs());
    if (HasFatalFailure()) return;
    xwd::Shot closed = shot();
    keys("ctrl", "o");
    ASSERT_TRUE(wait_drawn_at(entry, closed)) << "no file window";
    move(entry);
    xvfb::nap_ms(250);
    ASSERT_EQ(xdo("click --repeat 2 --delay 80 1"), 0);
    RingRecord r;
    EXPECT_TRUE(ring.wait([](const RingRecord& x) { return !x.speaker.empty() && x.speaker[0]["led"] == 20; }, PROGRAM_WAIT_MS,
                          &r))
        << "led " << (r.speaker.empty() ? 0 : r.speaker[0]["led"]);
    quit();
}

namespace
{
// The points of Save Preset As in the toolkit's own window and of the
// replace confirmation over it, for a name typed in the user directory
// (the own window takes only names with the extension).
struct SavePoints
{
    ScreenPoint nameBox, save, yes, no;
};

SavePoints find_save_points(const std::string& userDir, const std::string& name)
{
    SavePoints p;
    ScreenHarness s;
    s.h.memory.platform.getAllInDir = linux_get_all_in_dir;
    s.settle();
    s.sync();
    // The program's user directory, so that the confirmation's text (and
    // its width) is the program's.
    std::string dir = userDir;
    reallocate_string_(&s.app()->stringAllocator, &s.app()->userDataDir, OA_String{(u32)dir.size(), (u8*)dir.data()});
    std::string target = userDir + "/" + name;
    write_all(target, "old");
    s.key('s', KeyModifier_LeftCtrl | KeyModifier_LeftShift);
    s.frames(3);
    ScreenPoint line = s.find("Allowed extensions: zr5");
    p.save = s.find("Save");
    EXPECT_TRUE(line.found && p.save.found);
    OruiStyle* style = s.ui()->style;
    f32 row = style->size.y + 2.0f * style->padding.y + style->spacing.y;
    v2 centre = {};
    for (const ScreenItem& item : s.items())
        if (item.text == "Allowed extensions: zr5")
            centre = v2{(item.rect.min.x + item.rect.max.x) * 0.5f, (item.rect.min.y + item.rect.max.y) * 0.5f};
    p.nameBox = s.point_at(v2{centre.x, centre.y - row});
    s.click(p.nameBox);
    s.type(name);
    s.frame();
    EXPECT_TRUE(s.find(name).found) << "the name box";
    s.click(p.save);
    s.frames(3);
    p.yes = s.find("Yes");
    p.no = s.find("No");
    EXPECT_TRUE(p.yes.found && p.no.found) << "no confirmation";
    unlink(target.c_str());
    return p;
}
} // namespace

// Save Preset As in the own window twice under the same name: the second
// time it asks; "No" keeps the file as it was, "Yes" replaces it.
TEST_F(FilesWindowTest, SavingAsAnExistingNameInTheOwnWindowAsksFirst)
{
    make_user_dir();
    SavePoints p = find_save_points(user_dir(), "living room.zr5");
    ASSERT_TRUE(p.yes.found && p.no.found);
    std::string path = user_dir() + "/living room.zr5";
    start(without_dialog_programs());
    if (HasFatalFailure()) return;

    // The name is typed the first time; then the box proposes the name
    // last saved.
    xwd::Shot unconfirmed;
    auto save_as = [&](bool typed) {
        xwd::Shot unopened = shot();
        keys("ctrl+shift", "s");
        ASSERT_TRUE(wait_drawn_at(p.save, unopened)) << "no save window";
        if (typed)
        {
            click(p.nameBox);
            ASSERT_EQ(xdo("type --delay 30 'living room.zr5'"), 0);
            // The name drawn in its box before Save is clicked.
            xvfb::nap_ms(200);
            ASSERT_FALSE(settled_window().rgb.empty());
        }
        unconfirmed = shot();
        click(p.save);
    };
    save_as(true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_file(path, [](const std::string& s) { return s.size() == 400; }, PROGRAM_WAIT_MS)) << "the first save";
    std::string saved = read_all(path);
    write_all(path, "older bytes");

    // Asked (the confirmation drawn), and "No": the file stays as it is
    // once the confirmation is gone.
    save_as(false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_drawn_at(p.no, unconfirmed)) << "no confirmation";
    EXPECT_EQ(read_all(path), "older bytes") << "replaced without asking";
    ASSERT_TRUE(click_drawn(p.no, p.yes)) << "the confirmation stays";
    EXPECT_EQ(read_all(path), "older bytes");

    // Asked, and "Yes": replaced.
    save_as(false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_drawn_at(p.no, unconfirmed)) << "no confirmation";
    EXPECT_EQ(read_all(path), "older bytes") << "replaced without asking";
    click(p.yes);
    EXPECT_TRUE(wait_file(path, [&](const std::string& s) { return s == saved; }, PROGRAM_WAIT_MS));
    EXPECT_EQ(presets_in(user_dir()), 1u) << "a name typed into another";
    quit();
}

// Save Preset As through zenity: a path it confirmed itself is written at
// once; a name the extension is added to asks first, "No" keeps the file.
TEST_F(FilesWindowTest, SavingAsThroughZenity)
{
    make_user_dir();
    SavePoints p = find_save_points(user_dir(), "living room.zr5");
    ASSERT_TRUE(p.yes.found && p.no.found);
    std::string path = user_dir() + "/living room.zr5";
    write_all(path, "older bytes");
    std::vector<std::string> env = with_zenity(path);
    start(env);
    if (HasFatalFailure()) return;

    keys("ctrl+shift", "s");
    std::string args = zenity_args(PROGRAM_WAIT_MS);
    EXPECT_NE(args.find("--save"), std::string::npos) << args;
    EXPECT_TRUE(wait_file(path, [](const std::string& s) { return s.size() == 400; }, PROGRAM_WAIT_MS))
        << "the path zenity confirmed was not written";
    std::string saved = read_all(path);
    write_all(path, "older bytes");

    set_answer(user_dir() + "/living room");
    xwd::Shot unconfirmed = shot();
    keys("ctrl+shift", "s");
    EXPECT_FALSE(zenity_args(PROGRAM_WAIT_MS).empty());
    ASSERT_TRUE(wait_drawn_at(p.no, unconfirmed)) << "no confirmation";
    EXPECT_EQ(read_all(path), "older bytes") << "replaced without asking";
    ASSERT_TRUE(click_drawn(p.no, p.yes)) << "the confirmation stays";
    EXPECT_EQ(read_all(path), "older bytes");

    // Asked again, and "Yes": replaced.
    set_answer(user_dir() + "/living room");
    unconfirmed = shot();
    keys("ctrl+shift", "s");
    EXPECT_FALSE(zenity_args(PROGRAM_WAIT_MS).empty());
    ASSERT_TRUE(wait_drawn_at(p.no, unconfirmed)) << "no confirmation";
    EXPECT_EQ(read_all(path), "older bytes") << "replaced without asking";
    click(p.yes);
    EXPECT_TRUE(wait_file(path, [&](const std::string& s) { return s == saved; }, PROGRAM_WAIT_MS));
    EXPECT_EQ(presets_in(user_dir()), 1u);
    quit();
}

// [SECTION] Firmware file

// "Update from file" on the Firmware page with a file that is no package:
// one warning window, and the program goes on.
TEST_F(FilesWindowTest, UpdateFromFileWithABadPackageWarnsOnce)
{
    pick_a_bad_package();
    if (HasFatalFailure()) return;
    std::string args = zenity_args(PROGRAM_WAIT_MS);
    EXPECT_NE(args.find("*.dat"), std::string::npos) << args;
    int shown = 0;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; shown == 0 && xwd::now_ms() < end;)
    {
        shown = count_windows(display, DefaultRootWindow(display), "Orvik Audio | Warning");
        if (!shown) xvfb::nap_ms(50);
    }
    // "Once": a second box would come within the second that follows.
    xvfb::nap_ms(1000);
    EXPECT_EQ(count_windows(display, DefaultRootWindow(display), "Orvik Audio | Warning"), 1);
    Window warning = xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning");
    if (warning) xvfb::send_delete_window(display, warning);
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS;
         xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning") && xwd::now_ms() < end;)
        xvfb::nap_ms(50);
    EXPECT_TRUE(program.running());
    quit();
}

// The update panel on the real window, in the recovery started from the
// popup ("Attempt Recovery") on a ring without loudspeakers. The whole
// window against a reference at each of three points: flushing (its bar,
// which fills with time, painted over), and the two steps of the standard
// bootloader check. Asking for the version lasts one frame: the ring holds
// the program's write of that request (its first System Exclusive
// message) for a while, and the picture of the step before stays up. The
// own request coming back is no answer, so reading waits for its time-out
// and the recovery ends with the failure box; the program goes on.
TEST_F(FilesWindowTest, TheUpdatePanelInThreeStepsOfARecovery)
{
    ScreenPoint gear, recovery;
    int barTop = 0, barBottom = 0;
    {
        ScreenHarness s;
        s.h.add_port(MidiPortType_Input, "Orvik Sim");
        s.h.add_port(MidiPortType_Output, "Orvik Sim");
        s.settle();
        s.frames(2);
        gear = s.find_icon(OruiIcon_Gear);
        s.click(gear);
        s.frames(2);
        recovery = s.find("Attempt Recovery");
        ASSERT_TRUE(recovery.found);
        // The panel alone in its first stage (the frame would run the
        // update itself).
        AppState* app = s.app();
        app->update.active = 1;
        app->update.kind = UpdateKind_Recovery;
        app->update.stage = 0;
        app->update.step = 0;
        app->update.waitTimer = 0.5f;
        orui_begin_frame(&app->orui, &s.h.input, &s.h.commands);
        ui_firmware_panel(app);
        orui_end_window(&app->orui);
        orui_end_frame(&app->orui);
        app->update.active = 0;
        // The bar stands between the title and the step's text.
        for (const ScreenItem& item : s.items())
        {
            if (item.text == "Flushing MIDI (1/3)") barTop = s.point_at(item.rect.max).y + 4;
            if (item.text == "Buffering MIDI") barBottom = s.point_at(item.rect.min).y - 1;
        }
        ASSERT_GT(barBottom, barTop);
        // Drawn alone, the panel starts at the top; the application frame
        // puts it under the menu bar.
        barTop += bar;
        barBottom += bar;
    }
    ASSERT_TRUE(ring.prepare("Orvik Sim", 0, -1, {"stallsysex 1500"}));
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_popup_shown(PROGRAM_WAIT_MS));
    // The gear drawn where it is clicked, then the unfolded selection.
    ASSERT_FALSE(
        settled_shot({.x = (u32)(gear.x - 12), .y = (u32)(gear.y - 12), .width = 24, .height = 24}).rgb.empty());
    {
        xwd::Shot before = shot();
        click(gear);
        u32 x = (u32)(recovery.x - 40), y = (u32)(recovery.y - 10);
        bool unfolded = false;
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; !unfolded && xwd::now_ms() < end; xvfb::nap_ms(50))
            unfolded = !xwd::same_region(before, shot(), x, y, 80, 20);
        ASSERT_TRUE(unfolded) << "the selection did not unfold";
        ASSERT_FALSE(settled_shot({.x = x, .y = y, .width = 80, .height = 20}).rgb.empty());
    }
    click(recovery);
    const u32 height = 320 + (u32)bar;
    auto wait_panel = [&](const char* name, bool maskBar, int timeoutMs) {
        refimg::Match m;
        for (s64 end = xwd::now_ms() + timeoutMs; xwd::now_ms() <= end;)
        {
            xwd::Shot picture = shot();
            if (maskBar)
                for (int y = barTop; y < barBottom && y < (int)picture.height; ++y)
                    for (u32 x = 0; x < picture.width; ++x)
                    {
                        u8* p = &picture.rgb[((size_t)y * picture.width + x) * 3];
                        p[0] = 255, p[1] = 0, p[2] = 255;
                    }
            m = refimg::match(reference(name), picture, 0, 0, 720, height);
            if (m.within(m.area / 1000)) return m;
            xvfb::nap_ms(50);
        }
        return m;
    };
    refimg::Match m = wait_panel("panel_flushing.png", true, PROGRAM_WAIT_MS);
    EXPECT_TRUE(m.within(m.area / 1000)) << "flushing: " << m.note;
    m = wait_panel("panel_requesting_bootloader.png", false, PROGRAM_WAIT_MS);
    EXPECT_TRUE(m.within(m.area / 1000)) << "requesting: " << m.note;
    m = wait_panel("panel_reading_bootloader.png", false, PROGRAM_WAIT_MS);
    EXPECT_TRUE(m.within(m.area / 1000)) << "reading: " << m.note;
    // Nothing was found: the failure box, and after it the program back at
    // its connection popup.
    Window root = DefaultRootWindow(display), warning = 0;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; !warning && xwd::now_ms() <= end; xvfb::nap_ms(50))
        warning = xvfb::find_window(display, root, "Orvik Audio | Warning");
    ASSERT_NE(warning, 0u) << "no failure box";
    xvfb::send_delete_window(display, warning);
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xvfb::find_window(display, root, "Orvik Audio | Warning") &&
                                          xwd::now_ms() <= end;)
        xvfb::nap_ms(50);
    EXPECT_EQ(xvfb::find_window(display, root, "Orvik Audio | Warning"), 0u);
    EXPECT_TRUE(wait_popup_shown(PROGRAM_WAIT_MS)) << "the popup did not come back";
    EXPECT_TRUE(program.running());
    quit();
}

// [SECTION] Never frozen
// A window of another program laid over the program's window and taken
// away again: the program must draw the uncovered part itself. The cover
// is black, so a window left undrawn shows a black menu bar.
static void cover_and_uncover(Display* display, Window window)
{
    XWindowAttributes a = {};
    XGetWindowAttributes(display, window, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XSetWindowAttributes set = {};
    set.override_redirect = True;
    set.background_pixel = BlackPixel(display, DefaultScreen(display));
    Window cover = XCreateWindow(display, DefaultRootWindow(display), x, y, (unsigned)a.width, (unsigned)a.height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
    XMapRaised(display, cover);
    XSync(display, False);
    xvfb::nap_ms(400);
    XDestroyWindow(display, cover);
    XSync(display, False);
}

// Covers and uncovers the window, then waits for its menu bar to be drawn
// again: the bar's brightest channel.
template <typename TakeShot> static u32 bar_after_uncovering(Display* display, Window window, TakeShot shot, u32 bar)
{
    xvfb::nap_ms(300);
    cover_and_uncover(display, window);
    u32 brightest = 0;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end;)
    {
        brightest = xwd::brightest(shot(), 0, bar);
        if (brightest >= 0x80) break;
        xvfb::nap_ms(100);
    }
    return brightest;
}

// While zenity is open (the stand-in stays 30 s), the window is drawn again
// when uncovered, and closing it ends the dialog and then the program.
TEST_F(FilesWindowTest, WhileZenityIsOpenTheWindowIsDrawnAndACloseEndsIt)
{
    make_user_dir();
    std::string path = user_dir() + "/evening.zr5";
    ASSERT_TRUE(write_preset(path, 20));
    std::vector<std::string> env = with_zenity(path);
    write_all(tools + "/config/zenity.sleep", "30000");
    start(env);
    if (HasFatalFailure()) return;
    keys("ctrl", "o");
    ASSERT_FALSE(zenity_args(PROGRAM_WAIT_MS).empty()) << "the dialog program runs";
    u32 brightest = bar_after_uncovering(display, window, [&] { return shot(); }, (u32)bar);
    EXPECT_GE(brightest, 0x80u) << "the uncovered menu bar is drawn while the dialog is open: brightest " << brightest;
    EXPECT_TRUE(program.running());
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << "a close ends the dialog and the program";
    if (program.running()) quit();
    window = 0;
}

// The warning box of a bad package: the window behind it is drawn again
// when uncovered, and closing the window closes the box and ends the
// program.
TEST_F(FilesWindowTest, WhileTheWarningIsOpenTheWindowIsDrawnAndACloseEndsIt)
{
    pick_a_bad_package();
    if (HasFatalFailure()) return;
    Window warning = 0;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; !warning && xwd::now_ms() < end;)
    {
        warning = xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning");
        if (!warning) xvfb::nap_ms(50);
    }
    ASSERT_NE(warning, 0u);
    u32 brightest = bar_after_uncovering(display, window, [&] { return shot(); }, (u32)bar);
    EXPECT_GE(brightest, 0x80u) << "the uncovered menu bar is drawn while the warning is open: brightest " << brightest;
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << "a close ends the box and the program";
    if (program.running()) quit();
    window = 0;
}
