// The program installed the way a user installs it: `cmake --install` from
// the test build into a prefix of the test's own (with a space in its path),
// the desktop entry checked and the program started from its Exec line on
// Xvfb against the simulated ring, from a directory outside the clone and
// with the build folder and the source tree hidden (a mount namespace of its
// own); then the uninstall, which leaves the prefix as it was.
//
// The test installs the build's one component by name, through a copy of
// the build's install script whose records (the manifest, the directories
// it made, the staged desktop entry) go to a folder of the test's own: an
// install of the build run by anyone else at the same time writes the
// build folder's records and cannot race the test's, and the test touches
// none of them.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"
#include "dir_snapshot.h"
#include "program_window.h"

namespace
{
const char* const kComponent = "zr5-control";

// The build's install script with its records moved to `records`; false
// when the script cannot be read or does not write them where expected.
bool copy_install_script(const std::string& records)
{
    std::string script = read_all(std::string(ZR5_BUILD_DIR) + "/cmake_install.cmake");
    const std::string folder = std::string("[==[") + ZR5_BUILD_DIR + "]==]";
    const std::string manifest = std::string("file(WRITE \"") + ZR5_BUILD_DIR + "/";
    size_t moved = 0;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{folder, "[==[" + records + "]==]"},
                                   std::pair<std::string, std::string>{manifest, "file(WRITE \"" + records + "/"}})
        for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
        {
            script.replace(at, from.size(), to);
            ++moved;
        }
    std::ofstream out(records + "/cmake_install.cmake");
    out << script;
    return moved >= 3 && out.good();
}

// What `cmake --install <build> --prefix <prefix> --component <name>` runs,
// through the copy in `records` (copy_install_script).
CommandRun install_into(const std::string& prefix, const std::string& records)
{
    return run_command(shell_word(ZR5_CMAKE) + " -DCMAKE_INSTALL_PREFIX=" + shell_word(prefix) +
                       " -DCMAKE_INSTALL_COMPONENT=" + kComponent + " -P " +
                       shell_word(records + "/cmake_install.cmake"));
}

CommandRun uninstall(const std::string& records)
{
    return run_command(shell_word(ZR5_CMAKE) + " -DZR5_BINARY_DIR=" + shell_word(records) +
                       " -DZR5_INSTALL_COMPONENT=" + kComponent + " -P " +
                       shell_word(std::string(ZR5_SOURCE_DIR) + "/cmake/uninstall.cmake"));
}

std::vector<std::string> installed_files(const std::string& records)
{
    std::vector<std::string> files;
    std::istringstream lines(read_all(records + "/install_manifest_" + kComponent + ".txt"));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) files.push_back(line);
    return files;
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line[0] == '[') inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return keys;
}

// The arguments of an Exec value as a launcher reads them: the escapes of
// every string value first, then double quotes (with \" \` \$ \\ inside)
// and "%%" for a "%".
std::vector<std::string> exec_arguments(const std::string& value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] != '\\' || i + 1 == value.size())
        {
            text += value[i];
            continue;
        }
        char c = value[++i];
        text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::vector<std::string> args;
    std::string arg;
    bool quotedArg = false, have = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] == '%')
        {
            arg += text[++i];
            have = true;
        }
        else if (quotedArg)
        {
            if (c == '\\' && i + 1 < text.size() && strchr("\"`$\\", text[i + 1])) arg += text[++i];
            else if (c == '"') quotedArg = false;
            else arg += c;
        }
        else if (c == '"') quotedArg = have = true;
        else if (c == ' ')
        {
            if (have) args.push_back(arg);
            arg.clear();
            have = false;
        }
        else
        {
            arg += c;
            have = true;
        }
    }
    if (have) args.push_back(arg);
    return args;
}

struct Rgba
{
    u32 width = 0, height = 0;
    std::vector<u8> pixels;
};

Rgba read_rgba_png(const std::string& path)
{
    Rgba out;
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
    png.format = PNG_FORMAT_RGBA;
    std::vector<u8> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return out;
    out.width = png.width;
    out.height = png.height;
    out.pixels = pixels;
    return out;
}

// Where an absolute path stands in the bytes as a path of its own: at the
// start or behind a byte that cannot be part of a path ("/src" inside
// "platforms/src/..." is no hit).
bool holds_path(const std::string& bytes, const std::string& path)
{
    for (size_t at = bytes.find(path); at != std::string::npos; at = bytes.find(path, at + 1))
    {
        if (at == 0) return true;
        unsigned char before = (unsigned char)bytes[at - 1];
        if (!isalnum(before) && (before == 0 || !strchr("._-/", before))) return true;
    }
    return false;
}

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// A program's path by PATH, as a shell finds it; the name when not found.
std::string on_path(const std::string& name)
{
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return name;
}

std::string make_prefix()
{
    // A space in the prefix: the desktop entry's Exec must quote it.
    char pattern[] = "/tmp/zr5 install XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// How to enter a mount namespace of one's own: as root directly, as anyone
// else inside a user namespace; empty when neither is allowed here.
std::vector<std::string> mount_namespace_arguments()
{
    std::vector<std::string> args = {"--mount", "--propagation", "private"};
    if (geteuid() != 0) args = {"--map-root-user", "--mount"};
    std::string probe = "unshare";
    for (const std::string& a : args) probe += " " + a;
    return run_command(probe + " /bin/true").status == 0 ? args : std::vector<std::string>{};
}
} // namespace

struct InstalledProgram : ProgramWindowSuite
{
    std::string prefix, work, records;
    ScreenPoint help, about, aboutInside;
    int aboutX0 = 0, aboutY0 = 0, aboutX1 = 0, aboutY1 = 0; // the About window's pixels

    void TearDown() override
    {
        for (const std::string& dir : {prefix, work, records})
            if (!dir.empty()) system(("rm -rf " + shell_word(dir)).c_str());
        ProgramWindowSuite::TearDown();
    }

    // Where the menus and the About window lie at scale 1 with one synced
    // loudspeaker, as the program shows them.
    void find_about()
    {
        ScreenHarness s;
        s.settle();
        s.sync();
        help = s.find("Help");
        s.click(help);
        s.frames(2);
        about = s.find("About ZR5 Control");
        s.click(about);
        s.frames(2);
        u32 aboutId = orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "About", 5);
        s32 index = orui_pool_get(s.ui(), aboutId, s.ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        ASSERT_TRUE(help.found && about.found);
        ASSERT_GE(index, 0);
        OA_Rectangle2 rect = s.ui()->containers[index].rect;
        ScreenPoint min = s.point_at(rect.min);
        ScreenPoint max = s.point_at(rect.max);
        aboutInside = s.point_at(v2{0.5f * (rect.min.x + rect.max.x), 0.5f * (rect.min.y + rect.max.y)});
        aboutX0 = min.x, aboutY0 = min.y, aboutX1 = max.x, aboutY1 = max.y;
        ASSERT_GT(aboutX1 - aboutX0, 20);
        ASSERT_GT(aboutY1 - aboutY0, 20);
    }

    std::vector<u8> about_pixels(const xwd::Shot& s)
    {
        std::vector<u8> out;
        if ((u32)aboutX1 > s.width || (u32)aboutY1 > s.height) return out;
        for (int y = aboutY0; y < aboutY1; ++y)
            out.insert(out.end(), &s.rgb[((size_t)y * s.width + aboutX0) * 3],
                       &s.rgb[((size_t)y * s.width + aboutX1) * 3]);
        return out;
    }

    // Starts the program (command and arguments) against the ring, waits
    // until it synced, opens Help > About and returns the About window's
    // pixels once they stay the same.
    std::vector<u8> start_sync_and_show_about(const std::string& command, const std::vector<std::string>& args,
                                              std::vector<std::string> env)
    {
        std::vector<u8> none;
        EXPECT_TRUE(program.start(command, env, args));
        window = xvfb::wait_for_window(display, PROGRAM_WINDOW_TITLE, PROGRAM_WAIT_MS);
        EXPECT_NE(window, 0u) << program.output();
        if (!window) return none;
        EXPECT_TRUE(wait_size(720, 320 + (u32)bar, PROGRAM_WAIT_MS)) << size_text() << "\n" << program.output();
        EXPECT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();
        EXPECT_TRUE(hover_click_drawn(help, about)) << "no Help menu";
        EXPECT_TRUE(hover_click_drawn(about, aboutInside)) << "no About window";
        // The About window's pixels once the window stopped changing.
        xwd::Shot shown = settled_shot({.x = (u32)aboutX0,
                                         .y = (u32)aboutY0,
                                         .width = (u32)(aboutX1 - aboutX0),
                                         .height = (u32)(aboutY1 - aboutY0)});
        if (shown.rgb.empty()) ADD_FAILURE() << "the About window did not settle";
        return shown.rgb.empty() ? none : about_pixels(shown);
    }
};

TEST_F(InstalledProgram, StartsFromItsDesktopEntryWithTheBuildHiddenAndUninstallsWithoutATrace)
{
    TEST_NEED_PROGRAM("unshare");
    std::vector<std::string> hide = mount_namespace_arguments();
    if (hide.empty()) GTEST_SKIP() << "no mount namespace can be made here (unshare --mount, unshare -rm)";
    find_about();
    if (HasFatalFailure()) return;

    // A prefix that holds things of its own: another program, the empty
    // directory of the desktop's entries, and the user's data (with a user
    // install the data directory lies under the same share).
    prefix = make_prefix();
    ASSERT_FALSE(prefix.empty());
    const std::string share = prefix + "/" + ZR5_INSTALL_DATADIR;
    const std::string userData = share + "/orvik-audio/zr5-control";
    ASSERT_EQ(system(("mkdir -p " + shell_word(prefix + "/" + ZR5_INSTALL_BINDIR) + " " +
                      shell_word(share + "/applications") + " " + shell_word(userData))
                         .c_str()),
              0);
    std::ofstream(prefix + "/" + ZR5_INSTALL_BINDIR + "/other-program") << "#!/bin/sh\n";
    std::ofstream(userData + "/notes.txt") << "the user's own";
    std::map<std::string, std::string> before;
    dir_snapshot(prefix, "", &before, true);

    records = xvfb::make_temp_dir();
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(copy_install_script(records)) << "the build's install script";
    CommandRun installed = install_into(prefix, records);
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string installedPath = prefix + "/" + ZR5_INSTALL_BINDIR + "/zr5-control";
    const std::string libs = prefix + "/" + ZR5_INSTALL_LIBDIR;
    for (const std::string& file :
         {installedPath, libs + "/libzr5-app.so", libs + "/libzr5-gl.so",
          prefix + "/" + ZR5_INSTALL_RESOURCES + "/zr5-firmware-built-in.dat",
          prefix + "/" + ZR5_INSTALL_RESOURCES + "/zr5-bootloader-fixup.dat"})
        EXPECT_EQ(access(file.c_str(), R_OK), 0) << file;
    EXPECT_EQ(access(installedPath.c_str(), X_OK), 0);

    // The desktop entry: valid, naming the program, its icon and its class.
    const std::string entryPath = prefix + "/" + ZR5_INSTALL_APPLICATIONS + "/zr5-control.desktop";
    std::string entryText = read_all(entryPath);
    ASSERT_FALSE(entryText.empty()) << entryPath;
    if (test_want_program("desktop-file-validate"))
    {
        CommandRun valid = run_command("desktop-file-validate " + shell_word(entryPath));
        EXPECT_EQ(valid.status, 0) << valid.output;
        EXPECT_EQ(valid.output.find("error"), std::string::npos) << valid.output;
        EXPECT_EQ(valid.output.find("warning"), std::string::npos) << valid.output;
    }
    std::map<std::string, std::string> entry = desktop_entry(entryText);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "ZR5 Control");
    EXPECT_FALSE(entry["Comment"].empty());
    EXPECT_EQ(entry["Categories"], "AudioVideo;Audio;");
    EXPECT_EQ(entry["StartupWMClass"], "zr5-control");
    EXPECT_EQ(entry["Icon"], "zr5-control");
    std::vector<std::string> exec = exec_arguments(entry["Exec"]);
    ASSERT_EQ(exec.size(), 1u) << entry["Exec"];
    EXPECT_EQ(exec[0], installedPath) << entry["Exec"];

    // The icon at every size the window carries, under the entry's name.
    std::map<u32, Rgba> icons;
    for (u32 side : {16u, 32u, 64u, 128u, 256u})
    {
        std::string path = prefix + "/" + ZR5_INSTALL_HICOLOR + "/" + std::to_string(side) + "x" +
                           std::to_string(side) + "/apps/" + entry["Icon"] + ".png";
        icons[side] = read_rgba_png(path);
        EXPECT_EQ(icons[side].width, side) << path;
        EXPECT_EQ(icons[side].height, side) << path;
    }

    // The program started by the entry's command, in a directory outside the
    // clone, the build folder and the source tree hidden under empty file
    // systems; the ALSA stand-in comes from a copy of its own.
    work = xvfb::make_temp_dir();
    ASSERT_FALSE(work.empty());
    ASSERT_EQ(system(("cp -L " + shell_word(std::string(getenv("ZR5_ALSA_RING_DIR")) + "/libasound.so.2") + " " +
                      shell_word(work))
                         .c_str()),
              0);
    ASSERT_TRUE(ring.prepare("Orvik Sim", 1));
    std::vector<std::string> env = drawing_environment();
    ring.apply(env);
    xvfb::set_variable(env, "LD_LIBRARY_PATH", work);
    xvfb::set_variable(env, "XDG_DATA_HOME", share);
    std::vector<std::string> args = hide;
    const char* script = "for d in \"$1\" \"$2\"; do [ -d \"$d\" ] || continue;"
                         " mount -t tmpfs -o size=64k zr5-hidden \"$d\" || exit 97; done;"
                         " cd \"$3\" || exit 97; shift 3; exec \"$@\"";
    for (const std::string& a : {std::string("/bin/sh"), std::string("-c"), std::string(script), std::string("sh"),
                                 real_path(ZR5_BUILD_DIR), real_path(ZR5_SOURCE_DIR), work})
        args.push_back(a);
    args.insert(args.end(), exec.begin(), exec.end());
    // The icon property is set only where the display knows its atom, as
    // under a window manager; here the test makes it known.
    Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", False);
    XSync(display, False);
    std::vector<u8> installedAbout = start_sync_and_show_about(on_path("unshare"), args, env);
    ASSERT_TRUE(window) << program.output();

    // It is the installed program with its installed units, in its own
    // directory, and the build folder is out of its sight.
    std::string proc = "/proc/" + std::to_string(program.pid);
    char link[PATH_MAX] = {};
    EXPECT_GT(readlink((proc + "/exe").c_str(), link, sizeof(link) - 1), 0);
    EXPECT_EQ(std::string(link), installedPath);
    memset(link, 0, sizeof(link));
    EXPECT_GT(readlink((proc + "/cwd").c_str(), link, sizeof(link) - 1), 0);
    EXPECT_EQ(std::string(link), real_path(work));
    std::string maps = read_all(proc + "/maps");
    for (const char* unit : {"/libzr5-app.so", "/libzr5-gl.so"})
    {
        EXPECT_NE(maps.find(libs + unit), std::string::npos) << unit << "\n" << maps;
        EXPECT_EQ(maps.find(std::string(ZR5_BUILD_DIR) + "/bin" + unit), std::string::npos) << maps;
    }
    // As the program sees them, the sources are an empty file system and the
    // build folder one too, or not there at all beneath the sources.
    for (const std::string& hiddenDir : {real_path(ZR5_SOURCE_DIR), real_path(ZR5_BUILD_DIR)})
    {
        std::string seen = proc + "/root" + hiddenDir;
        struct statfs fs = {};
        if (statfs(seen.c_str(), &fs) != 0)
        {
            EXPECT_EQ(errno, ENOENT) << hiddenDir << ": " << strerror(errno);
            EXPECT_NE(hiddenDir, real_path(ZR5_SOURCE_DIR));
            continue;
        }
        EXPECT_EQ(fs.f_type, 0x01021994) << hiddenDir << " is not hidden from the program";
        std::map<std::string, std::string> inside;
        dir_snapshot(seen, "", &inside, true);
        EXPECT_TRUE(inside.empty()) << hiddenDir << " holds " << (inside.empty() ? "" : inside.begin()->first);
    }

    // The window's class is the entry's, and its icons are the installed ones.
    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(display, window, &hint));
    EXPECT_EQ(std::string(hint.res_name), entry["StartupWMClass"]);
    EXPECT_EQ(std::string(hint.res_class), entry["StartupWMClass"]);
    XFree(hint.res_name);
    XFree(hint.res_class);
    Atom type;
    int format;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, iconAtom, 0, 200000, False,
                                 XA_CARDINAL, &type, &format, &count, &remaining, &data),
              Success);
    std::map<u32, bool> matched;
    for (unsigned long at = 0; data && at + 2 <= count;)
    {
        const long* items = (const long*)data;
        u32 width = (u32)items[at], height = (u32)items[at + 1];
        at += 2;
        if ((u64)width * height > count - at) break;
        const Rgba& icon = icons[width];
        bool same = icon.width == width && icon.height == height;
        for (u64 k = 0; same && k < (u64)width * height; ++k)
        {
            const u8* p = &icon.pixels[k * 4];
            same = ((unsigned long)items[at + k] & 0xFFFFFFFFul) ==
                   ((u32)p[3] << 24 | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2]);
            if (!same) ADD_FAILURE() << "icon " << width << ", pixel " << k << ": " << std::hex << items[at + k];
        }
        matched[width] = same;
        at += (u64)width * height;
    }
    if (data) XFree(data);
    for (u32 side : {16u, 32u, 64u, 128u, 256u}) EXPECT_TRUE(matched[side]) << side;
    quit();

    // Its About shows what the program of the build folder shows.
    ring.fresh_run();
    std::vector<std::string> buildEnv = drawing_environment();
    ring.apply(buildEnv);
    std::vector<u8> buildAbout = start_sync_and_show_about(program_path(), {}, buildEnv);
    if (window) quit();
    ASSERT_FALSE(installedAbout.empty());
    ASSERT_EQ(installedAbout.size(), buildAbout.size());
    size_t differing = 0;
    for (size_t k = 0; k < installedAbout.size(); k += 3)
        for (int c = 0; c < 3; ++c)
            if (abs((int)installedAbout[k + c] - (int)buildAbout[k + c]) > 24)
            {
                ++differing;
                break;
            }
    // The same program draws the same pixels; a version of another number
    // differs in a hundred.
    EXPECT_LE(differing, installedAbout.size() / 3 / 1000) << differing << " pixels differ";

    // Uninstalled, the prefix is as it was; the user's data stays (with what
    // the run added to it).
    CommandRun removed = uninstall(records);
    ASSERT_EQ(removed.status, 0) << removed.output;
    std::map<std::string, std::string> after;
    dir_snapshot(prefix, "", &after, true);
    std::string dataKey = std::string(ZR5_INSTALL_DATADIR) + "/orvik-audio/zr5-control/";
    for (auto it = after.begin(); it != after.end();)
    {
        bool runsOwn = it->first.rfind(dataKey, 0) == 0 && it->first != dataKey + "notes.txt";
        it = runsOwn ? after.erase(it) : std::next(it);
    }
    for (auto it = before.begin(); it != before.end();)
    {
        bool runsOwn = it->first.rfind(dataKey, 0) == 0 && it->first != dataKey + "notes.txt";
        it = runsOwn ? before.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_all(userData + "/notes.txt"), "the user's own");
}

// Nothing installed names the build folder or the source tree: the program
// runs where they never were.
TEST(InstalledFiles, HoldNoPathOfTheBuildFolderOrTheSourceTree)
{
#ifdef ZR5_SANITIZED
    GTEST_SKIP() << "the sanitizers' instrumentation names each source by the absolute path it was compiled from, "
                    "whatever the prefix maps say; a sanitizer build is not for installing";
#endif
    std::string prefix = make_prefix();
    ASSERT_FALSE(prefix.empty());
    std::string records = xvfb::make_temp_dir();
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(copy_install_script(records)) << "the build's install script";
    CommandRun installed = install_into(prefix, records);
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::vector<std::string> files = installed_files(records);
    EXPECT_GE(files.size(), 11u);
    std::vector<std::string> paths = {ZR5_BUILD_DIR, ZR5_SOURCE_DIR, real_path(ZR5_BUILD_DIR),
                                      real_path(ZR5_SOURCE_DIR)};
    for (const std::string& file : files)
    {
        std::string bytes = read_all(file);
        EXPECT_FALSE(bytes.empty()) << file;
        for (const std::string& path : paths) EXPECT_FALSE(holds_path(bytes, path)) << file << " holds " << path;
    }
    CommandRun removed = uninstall(records);
    EXPECT_EQ(removed.status, 0) << removed.output;
    std::map<std::string, std::string> left;
    dir_snapshot(prefix, "", &left, true);
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.begin()->first);
    system(("rm -rf " + shell_word(prefix) + " " + shell_word(records)).c_str());
}

// What tools/install.sh says at its end: the desktop's menu only for a
// prefix whose share the desktop reads (~/.local, /usr/local, /usr, or one
// named by XDG_DATA_HOME or XDG_DATA_DIRS), and in every case the installed
// program's path, which is how to start it from anywhere else.
TEST(InstallNote, NamesTheMenuOnlyWhereTheDesktopReadsThePrefix)
{
    struct Case
    {
        const char* prefix;
        const char* environment; // besides HOME=/home/user
        bool menu;
    };
    const Case cases[] = {
        {"/home/user/.local", "", true},
        {"/usr/local", "", true},
        {"/usr", "", true},
        {"/tmp/x", "", false},
        {"/opt/zr5", "", false},
        {"/home/user", "", false}, // its share is not ~/.local/share
        {"/opt/zr5", "XDG_DATA_DIRS=/usr/local/share:/opt/zr5/share/:/usr/share", true},
        {"/opt/zr5", "XDG_DATA_DIRS=/opt/zr5/share2:/opt:/usr/share", false},
        {"/data/user", "XDG_DATA_HOME=/data/user/share", true},
        {"/tmp/x", "XDG_DATA_HOME=/data/user/share XDG_DATA_DIRS=/usr/share", false},
    };
    const std::string note = std::string(ZR5_SOURCE_DIR) + "/tools/install_note.sh";
    for (const Case& c : cases)
    {
        CommandRun run = run_command(std::string("env -i PATH=/usr/bin:/bin HOME=/home/user ") + c.environment +
                                     " sh " + shell_word(note) + " " + shell_word(c.prefix));
        std::string where = std::string(c.prefix) + " with '" + c.environment + "': " + run.output;
        EXPECT_EQ(run.status, 0) << where;
        EXPECT_EQ(run.output.find("it is in the desktop's menu") != std::string::npos, c.menu) << where;
        EXPECT_EQ(run.output.find("It is not in the desktop's menu") != std::string::npos, !c.menu) << where;
        EXPECT_NE(run.output.find(std::string(c.prefix) + "/bin/zr5-control"), std::string::npos) << where;
    }
}
