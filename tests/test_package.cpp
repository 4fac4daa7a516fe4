// The Debian package, made by tools/package.sh from the test build (once for
// every test here): its files and control fields, the program started from
// the package's tree on Xvfb against the simulated ring, and, as root, the
// package installed into a scratch root by dpkg, started there by another
// user and removed again without a trace.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"
#include "dir_snapshot.h"
#include "other_user.h"
#include "program_window.h"

namespace
{
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The package of the test build, made once; `made` holds package.sh's run.
struct BuiltPackage
{
    CommandRun made;
    std::string dir, deb;
};

const BuiltPackage& built_package()
{
    static BuiltPackage package = [] {
        BuiltPackage p;
        p.dir = xvfb::make_temp_dir();
        p.made = run_command("sh " + shell_word(std::string(ZR5_SOURCE_DIR) + "/tools/package.sh") + " --build " +
                             shell_word(ZR5_BUILD_DIR) + " --output " + shell_word(p.dir));
        std::string arch = trimmed(run_command("dpkg --print-architecture").output);
        p.deb = p.dir + "/zr5-control_" + ZR5_VERSION + "_" + arch + ".deb";
        return p;
    }();
    return package;
}

// Skips without dpkg's tools, or in a sanitizer build (not for installing);
// fails when the package was not made.
#define NEED_PACKAGE()                                                                                            \
    do                                                                                                            \
    {                                                                                                             \
        if (ZR5_SANITIZED) GTEST_SKIP() << "a sanitizer build is not for installing: no package is made of it"; \
        TEST_NEED_PROGRAM("dpkg-deb");                                                                            \
        TEST_NEED_PROGRAM("lintian");                                                                             \
        ASSERT_EQ(built_package().made.status, 0) << built_package().made.output;                                 \
        ASSERT_EQ(access(built_package().deb.c_str(), R_OK), 0) << built_package().made.output;                   \
    } while (0)

// What the package holds: each file with its mode, owner and group.
struct PackedFile
{
    std::string mode, owner;
};

std::map<std::string, PackedFile> packed_files(const std::string& deb, std::set<std::string>* dirs)
{
    std::map<std::string, PackedFile> files;
    std::istringstream lines(run_command("dpkg-deb --contents " + shell_word(deb)).output);
    std::string mode, owner, size, day, time, path;
    while (lines >> mode >> owner >> size >> day >> time >> path)
    {
        if (path.rfind("./", 0) == 0) path = path.substr(1);
        if (mode[0] == 'd') dirs->insert(path);
        else files[path] = {mode, owner};
    }
    return files;
}

std::string control_field(const std::string& deb, const std::string& field)
{
    return trimmed(run_command("dpkg-deb --field " + shell_word(deb) + " " + field).output);
}

// The comma-separated alternatives of a relation field, each without its
// version ("libc6 (>= 2.34)" is "libc6").
std::set<std::string> relation_names(const std::string& field)
{
    std::set<std::string> names;
    std::istringstream items(field);
    std::string item;
    while (std::getline(items, item, ','))
    {
        size_t start = item.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        item = item.substr(start);
        names.insert(item.substr(0, item.find(' ')));
    }
    return names;
}

const char* const kProgram = "/usr/bin/zr5-control";
const char* const kFiles[] = {
    "/usr/bin/zr5-control",
    "/usr/lib/zr5-control/libzr5-app.so",
    "/usr/lib/zr5-control/libzr5-gl.so",
    "/usr/share/zr5-control/zr5-firmware-built-in.dat",
    "/usr/share/zr5-control/zr5-bootloader-fixup.dat",
    "/usr/share/applications/zr5-control.desktop",
    "/usr/share/icons/hicolor/16x16/apps/zr5-control.png",
    "/usr/share/icons/hicolor/32x32/apps/zr5-control.png",
    "/usr/share/icons/hicolor/64x64/apps/zr5-control.png",
    "/usr/share/icons/hicolor/128x128/apps/zr5-control.png",
    "/usr/share/icons/hicolor/256x256/apps/zr5-control.png",
    "/usr/share/doc/zr5-control/copyright",
    "/usr/share/doc/zr5-control/changelog.gz",
};

// The Exec value of a desktop entry's [Desktop Entry] group.
std::string desktop_exec(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line[0] == '[') inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    return "";
}
} // namespace

TEST(DebianPackage, HoldsTheProgramUnderUsrWithItsDependenciesAndNoMaintainerScripts)
{
    NEED_PACKAGE();
    const BuiltPackage& package = built_package();
    // lintian ran on it and found no error.
    EXPECT_NE(package.made.output.find("lintian "), std::string::npos) << package.made.output;
    EXPECT_EQ(package.made.output.find("\nE: "), std::string::npos) << package.made.output;

    // Exactly these files, owned by root, the program alone executable; no
    // directory that holds none of them.
    std::set<std::string> dirs;
    std::map<std::string, PackedFile> files = packed_files(package.deb, &dirs);
    std::set<std::string> expected(std::begin(kFiles), std::end(kFiles));
    std::set<std::string> found;
    for (const auto& [path, file] : files)
    {
        found.insert(path);
        EXPECT_EQ(file.owner, "root/root") << path;
        EXPECT_EQ(file.mode, path == kProgram ? "-rwxr-xr-x" : "-rw-r--r--") << path;
    }
    EXPECT_EQ(found, expected);
    for (const std::string& dir : dirs)
    {
        bool holds = dir == "/";
        for (const std::string& path : expected) holds = holds || path.rfind(dir, 0) == 0;
        EXPECT_TRUE(holds) << dir << " holds no file of the package";
    }

    // The control fields: the project's version, the dependencies found
    // from the binaries, the ALSA library loaded by name and the programs
    // it runs recommended.
    EXPECT_EQ(control_field(package.deb, "Package"), "zr5-control");
    EXPECT_EQ(control_field(package.deb, "Version"), ZR5_VERSION);
    EXPECT_EQ(control_field(package.deb, "Architecture"), trimmed(run_command("dpkg --print-architecture").output));
    EXPECT_EQ(control_field(package.deb, "Section"), "sound");
    EXPECT_NE(control_field(package.deb, "Maintainer").find('<'), std::string::npos);
    std::string depends = control_field(package.deb, "Depends");
    std::set<std::string> names = relation_names(depends);
    for (const char* library : {"libc6", "libstdc++6", "libx11-6", "libgl1", "libasound2"})
        EXPECT_EQ(names.count(library), 1u) << library << " missing from " << depends;
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    EXPECT_EQ(control_field(package.deb, "Recommends"), "zenity | kdialog, xdg-utils");

    // The control part: no maintainer script, and the sums of every file.
    std::string control = run_command("dpkg-deb --ctrl-tarfile " + shell_word(package.deb) + " | tar -t").output;
    std::set<std::string> members;
    std::istringstream lines(control);
    std::string line;
    while (std::getline(lines, line))
        if (line != "./") members.insert(line);
    EXPECT_EQ(members, (std::set<std::string>{"./control", "./md5sums"})) << control;

    // The copyright file is machine-readable and names every licence of
    // what the package ships.
    std::string tree = xvfb::make_temp_dir();
    ASSERT_EQ(run_command("dpkg-deb -x " + shell_word(package.deb) + " " + shell_word(tree)).status, 0);
    std::string copyright = read_all(tree + "/usr/share/doc/zr5-control/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    for (const char* license : {"\nLicense: bitstream-vera\n", "\nLicense: OFL-1.1\n"})
        EXPECT_NE(copyright.find(license), std::string::npos) << license;
    CommandRun sums = run_command("cd " + shell_word(tree) + " && dpkg-deb --info " + shell_word(package.deb) +
                                  " md5sums | md5sum --check --quiet");
    EXPECT_EQ(sums.status, 0) << sums.output;
    EXPECT_EQ(desktop_exec(read_all(tree + "/usr/share/applications/zr5-control.desktop")), kProgram);
    system(("rm -rf " + shell_word(tree)).c_str());
}

struct PackagedProgram : ProgramWindowSuite
{
    std::vector<std::string> scratch;

    void TearDown() override
    {
        for (const std::string& dir : scratch) system(("rm -rf " + shell_word(dir)).c_str());
        ProgramWindowSuite::TearDown();
    }

    std::string scratch_dir()
    {
        scratch.push_back(xvfb::make_temp_dir());
        return scratch.back();
    }

    // Starts the program of the package's tree under `root` by its desktop
    // entry's command (through `wrapper`, if any), its user data in
    // `dataHome`, and waits until it synced with the prepared ring; then it
    // quits.
    // It runs the packaged units and writes nothing into the tree.
    void run_from(const std::string& root, const std::string& dataHome, const std::vector<std::string>& wrapper)
    {
        std::string exec = desktop_exec(read_all(root + "/usr/share/applications/zr5-control.desktop"));
        ASSERT_EQ(exec, kProgram);
        std::map<std::string, std::string> before;
        dir_snapshot(root + "/usr", "", &before, true);

        std::vector<std::string> env = drawing_environment();
        ring.apply(env);
        xvfb::set_variable(env, "XDG_DATA_HOME", dataHome);
        std::vector<std::string> args(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
        if (!wrapper.empty()) args.push_back(root + exec);
        ASSERT_TRUE(program.start(wrapper.empty() ? root + exec : wrapper[0], env, args));
        window = xvfb::wait_for_window(display, PROGRAM_WINDOW_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_size(720, 320 + (u32)bar, PROGRAM_WAIT_MS)) << size_text() << "\n" << program.output();
        ASSERT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();

        std::string maps = read_all("/proc/" + std::to_string(program.pid) + "/maps");
        for (const char* unit : {"libzr5-app.so", "libzr5-gl.so"})
            EXPECT_NE(maps.find(root + "/usr/lib/zr5-control/" + unit), std::string::npos) << unit << "\n" << maps;
        quit();

        std::string data = dataHome + "/orvik-audio/zr5-control";
        EXPECT_EQ(access((data + "/remote_data").c_str(), R_OK), 0) << data << "\n" << program.output();
        std::map<std::string, std::string> after;
        dir_snapshot(root + "/usr", "", &after, true);
        EXPECT_TRUE(after == before) << "the run changed the package's tree";
    }
};

TEST_F(PackagedProgram, StartsFromThePackagesTreeAndSyncsWithTheRing)
{
    NEED_PACKAGE();
    std::string root = scratch_dir();
    ASSERT_EQ(run_command("dpkg-deb -x " + shell_word(built_package().deb) + " " + shell_word(root)).status, 0);
    ASSERT_TRUE(ring.prepare("Orvik Sim", 1));
    run_from(root, scratch_dir(), {});
}

// dpkg installs it into a root of its own (with a database of its own), as
// apt does on a machine; another user runs it there; removed, it leaves the
// root as it was and the user's data where it was.
TEST_F(PackagedProgram, InstallsWithDpkgRunsAsAnotherUserAndIsRemovedWithoutATrace)
{
    if (geteuid() != 0) GTEST_SKIP() << "dpkg installs into a root of its own only as root";
    NEED_PACKAGE();
    TEST_NEED_PROGRAM("setpriv");
    std::string root = scratch_dir();
    for (const char* dir : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"})
        ASSERT_EQ(run_command("mkdir -p " + shell_word(root + dir)).status, 0);
    std::ofstream(root + "/var/lib/dpkg/status").flush();
    // The user's data directory, hers, with a file of her own in it.
    const std::string dataHome = root + "/home/her/.local/share";
    const std::string data = dataHome + "/orvik-audio/zr5-control";
    ASSERT_EQ(run_command("mkdir -p " + shell_word(data)).status, 0);
    std::ofstream(data + "/notes.txt") << "her own";
    ASSERT_EQ(run_command("chown -R " + std::to_string(OTHER_USER_ID) + ":" + std::to_string(OTHER_USER_ID) + " " +
                          shell_word(root + "/home/her"))
                  .status,
              0);
    chmod(root.c_str(), 0755);
    std::map<std::string, std::string> before;
    dir_snapshot(root, "", &before, true);

    // Its dependencies are the machine's, not the scratch root's.
    const std::string query = "dpkg --root=" + shell_word(root) + " ";
    const std::string dpkg = query + "--log=/dev/null --force-depends ";
    CommandRun installed = run_command(dpkg + "--install " + shell_word(built_package().deb));
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(trimmed(run_command(query + "--status zr5-control | grep '^Status:'").output),
              "Status: install ok installed");
    std::set<std::string> listed;
    std::istringstream lines(run_command(query + "--listfiles zr5-control").output);
    std::string line;
    while (std::getline(lines, line))
    {
        struct stat info;
        if (stat((root + line).c_str(), &info) == 0 && S_ISREG(info.st_mode)) listed.insert(line);
    }
    EXPECT_EQ(listed, std::set<std::string>(std::begin(kFiles), std::end(kFiles)));

    // The ring's files are the test's: open to her for this run. The ALSA
    // stand-in is copied out of the build, which may lie in a folder only
    // its owner may enter.
    ASSERT_TRUE(ring.prepare("Orvik Sim", 1));
    ASSERT_EQ(run_command("chmod -R a+rwX " + shell_word(ring.dir)).status, 0);
    const char* builtStandIn = getenv("ZR5_ALSA_RING_DIR");
    ASSERT_NE(builtStandIn, nullptr);
    const std::string savedStandIn = builtStandIn;
    const std::string standInBase = scratch_dir();
    chmod(standInBase.c_str(), 0755);
    const std::string standIn = standInBase + "/alsa";
    ASSERT_EQ(run_command("cp -rp " + shell_word(savedStandIn) + " " + shell_word(standIn) + " && chmod -R a+rX " +
                          shell_word(standIn))
                  .status,
              0);
    setenv("ZR5_ALSA_RING_DIR", standIn.c_str(), 1);
    std::string id = std::to_string(OTHER_USER_ID);
    std::string setpriv = trimmed(run_command("command -v setpriv").output);
    run_from(root, dataHome, {setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    setenv("ZR5_ALSA_RING_DIR", savedStandIn.c_str(), 1);
    if (HasFatalFailure()) return;

    CommandRun removed = run_command(dpkg + "--remove zr5-control");
    ASSERT_EQ(removed.status, 0) << removed.output;
    std::map<std::string, std::string> after;
    dir_snapshot(root, "", &after, true);
    // What stays besides dpkg's own records: her data, with what the run
    // added to it.
    for (std::map<std::string, std::string>* entries : {&before, &after})
        for (auto it = entries->begin(); it != entries->end();)
        {
            bool dpkgs = it->first.rfind("var/lib/dpkg/", 0) == 0 && it->first != "var/lib/dpkg/";
            bool runs = it->first.rfind("home/her/.local/share/orvik-audio/zr5-control/", 0) == 0 &&
                        it->first != "home/her/.local/share/orvik-audio/zr5-control/notes.txt";
            it = dpkgs || runs ? entries->erase(it) : std::next(it);
        }
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_all(data + "/notes.txt"), "her own");
}
