// test_process.cpp: the program runner, the search for the dialog program,
// the dialogs of zenity and kdialog and the web opener, each against a
// stand-in program placed first on PATH that records what it was given and
// answers as told.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "linux_log.h"
#include "linux_orvik_threads.h"
#include "linux_process.h"
#include "log_capture.h"
#include "orvik_strings.h"
#include "test_support.h"
#include "test_tools.h"

namespace
{

// The result points into the string and copies nothing, so it holds only while the std::string
// lives. A call such as str(url) needs url to outlast the use.
OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.c_str()}; }
// Copies by size and not up to a zero byte, so newlines and bytes that are not UTF-8 arrive as
// they are and the copy outlives the arena.
std::string text(OA_String s) { return std::string((const char*)s.data, s.size); }
typedef std::vector<std::string> Args;

// Two of these sets, taken before and after a call, show whether the call left a descriptor open.
// The descriptor of the listing itself is left out, as it is gone by the time the set is compared.
std::set<int> open_descriptors()
{
    std::set<int> result;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir)) result.insert(atoi(entry->d_name));
    closedir(dir);
    return result;
}

// A file that cannot be opened gives a text of its own and not an empty string, so a program that
// did not run is not mistaken for one that recorded nothing.
std::string read_all(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string result;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) result.append(buffer, got);
    fclose(f);
    return result;
}

// Mode "wb" cuts the file first, so each call replaces what an earlier case wrote. A failed ASSERT
// here leaves only this helper: the calling test goes on with the failure recorded.
void write_all(const std::string& path, const std::string& contents)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
}

// Links in the path are followed, because a working directory read back in the child has none.
// Without this a linked /tmp would make equal directories compare as different. A path that does
// not exist gives an empty string.
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

// Names the four kinds of dialog for the case tables; failure messages print the value as its
// number. OpenMulti goes through multi(), since its result has another type; the other three go
// through single().
enum Dialog
{
    Open,
    OpenMulti,
    OpenDir,
    Save,
};

struct ProcessTest : ::testing::Test
{
    std::string root;     // everything of the test
    std::string bin;      // stand-ins, first on PATH
    std::string config;   // STANDIN_DIR
    std::string start;    // a start directory
    std::string savedPath;
    OA_Logger* logger = nullptr;
    // Every dialog and the web opener are given this arena. It is freed in TearDown, so a result
    // must not be kept beyond its test.
    OA_MemoryArena arena = {};

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be an array of its
        // own and not a pointer to a literal.
        char name[] = "/tmp/zr5_process_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        bin = root + "/bin";
        config = root + "/config";
        // The space and the two-byte UTF-8 character show that a start directory reaches the child
        // unsplit and unchanged.
        start = root + "/start dir \xc3\xa9";
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(start.c_str(), 0700), 0);
        const char* standin = getenv("DIALOG_STANDIN");
        ASSERT_NE(standin, nullptr) << "DIALOG_STANDIN names the stand-in program";
        // One executable serves under four names by links, so a program started by its bare name
        // is found here.
        for (const char* program : {"zenity", "kdialog", "xdg-open", "which"})
            ASSERT_EQ(symlink(standin, (bin + "/" + program).c_str()), 0);
        // A std::string must not be built from a null pointer, so an unset PATH needs a value
        // here. TearDown then sets that value.
        savedPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        set_path(bin + ":" + savedPath);
        setenv("STANDIN_DIR", config.c_str(), 1);

        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
    }

    void TearDown() override
    {
        // PATH comes back before the system() call: a test may end with a path that holds no
        // programs at all, and then the shell would not find rm.
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("STANDIN_DIR");
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        free_arena(&arena);
        log_capture_end(logger);
    }

    static void set_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }

    // What the named stand-in is to do on its next run.
    void answer(const char* program, const std::string& output, int status = 0)
    {
        // Output and status are written together, so neither lingers from the case before. Files
        // written by setting() are not touched here and stay in force until they are removed.
        write_all(config + "/" + program + ".out", output);
        write_all(config + "/" + program + ".status", std::to_string(status));
    }
    // Writes one more instruction, such as a signal to end by or a time to sleep. It outlives
    // later calls of answer(), so a test that goes on to other cases has to delete the file
    // itself.
    void setting(const char* program, const char* what, const std::string& value)
    {
        write_all(config + "/" + program + "." + what, value);
    }
    // To be read after the program has ended. The dialog calls see to that by themselves, as their
    // result depends on the exit status.
    std::string record(const char* program, const char* what) { return read_all(config + "/" + program + "." + what); }

    // A NUL ends each entry, the last one too: "a\0b\0" gives "a" and "b". Spaces, newlines and
    // empty arguments therefore survive, which a split at white space would lose.
    static Args nul_separated(const std::string& all)
    {
        Args result;
        size_t at = 0;
        while (at < all.size())
        {
            size_t end = all.find('\0', at);
            result.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return result;
    }
    Args args(const char* program) { return nul_separated(record(program, "args")); }

    // The environment the stand-in ran with, by name.
    std::map<std::string, std::string> environment(const char* program)
    {
        std::map<std::string, std::string> result;
        for (const std::string& entry : nul_separated(record(program, "env")))
        {
            // Only the first equals sign divides, as a value may hold more of them: "A=b=c" gives
            // the name "A" and the value "b=c".
            size_t equals = entry.find('=');
            result[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        return result;
    }

    // Cases that expect no message rely on a take holding only what was logged since the take
    // before. A test with several cases therefore takes the log once in each.
    std::string log_text() { return log_capture_take(logger); }

    // One single-choice dialog of either program.
    PlatformFileDialogResult single(const char* program, Dialog dialog, const std::string& filter,
                                    const std::string& directory, PlatformFileDir** out)
    {
        // The functions of both programs have the same signatures, so one conditional picks the
        // function and the call is written once. Any name other than "zenity" means kdialog.
        bool zenity = std::string(program) == "zenity";
        switch (dialog)
        {
        case Open:
            return (zenity ? linux_zenity_file_dialog_open : linux_kdialog_file_dialog_open)(&arena, str(filter),
                                                                                              str(directory), out);
        case Save:
            return (zenity ? linux_zenity_file_dialog_save : linux_kdialog_file_dialog_save)(&arena, str(filter),
                                                                                              str(directory), out);
        case OpenDir:
            return (zenity ? linux_zenity_file_dialog_open_dir : linux_kdialog_file_dialog_open_dir)(
                &arena, str(directory), out);
        // OpenMulti ends here, since its group does not fit the out parameter. The test is marked
        // as failed and gets an ordinary result back, so it does not stop.
        default:
            ADD_FAILURE();
            return PlatformFileDialogResult_Failed;
        }
    }

    // Runs in the fixture's start directory in every case; only the program and the filter vary.
    PlatformFileDialogResult multi(const char* program, const std::string& filter, PlatformFileDirGroup** out)
    {
        bool zenity = std::string(program) == "zenity";
        return (zenity ? linux_zenity_file_dialog_open_multi : linux_kdialog_file_dialog_open_multi)(
            &arena, str(filter), str(start), out);
    }
};

// [SECTION] Argument vectors
TEST_F(ProcessTest, EveryDialogGetsItsArgumentsAndRunsInTheStartDirectory)
{
    struct Case
    {
        const char* program;
        Dialog dialog;
        Args expected;
    };
    // The lists begin after the program's own name. For kdialog the "." names the start directory,
    // because the child already runs in it. The multiple dialogs differ in their separator: zenity
    // is told to use a semicolon, kdialog to print one name per line.
    const Case cases[] = {
        {"zenity", Open,
         {"--file-selection", "--title=Orvik Audio File Selection", "--file-filter=*.zr5", "--file-filter=*"}},
        {"zenity", OpenMulti,
         {"--file-selection", "--title=Orvik Audio Files Selection", "--multiple", "--separator=;",
          "--file-filter=*.zr5", "--file-filter=*"}},
        {"zenity", OpenDir, {"--file-selection", "--title=Orvik Audio Directory Selection", "--directory"}},
        {"zenity", Save,
         {"--file-selection", "--title=Orvik Audio File Selection", "--save", "--confirm-overwrite",
          "--file-filter=*.zr5", "--file-filter=*"}},
        {"kdialog", Open, {"--getopenfilename", "--title=Orvik Audio File Selection", ".", "zr5 (*.zr5)"}},
        {"kdialog", OpenMulti,
         {"--getopenfilename", "--multiple", "--separate-output", "--title=Orvik Audio Files Selection", ".",
          "zr5 (*.zr5)"}},
        {"kdialog", OpenDir, {"--getexistingdirectory", "--title=Orvik Audio Directory Selection"}},
        {"kdialog", Save, {"--getsavefilename", "--title=Orvik Audio File Selection", ".", "zr5 (*.zr5)"}},
    };
    for (const Case& c : cases)
    {
        answer(c.program, "/chosen/path\n");
        PlatformFileDialogResult result;
        if (c.dialog == OpenMulti)
        {
            PlatformFileDirGroup* group = nullptr;
            result = multi(c.program, "zr5", &group);
        }
        else
        {
            PlatformFileDir* dir = nullptr;
            result = single(c.program, c.dialog, "zr5", start, &dir);
        }
        EXPECT_EQ(result, PlatformFileDialogResult_Selected) << c.program << " " << c.dialog;
        EXPECT_EQ(args(c.program), c.expected) << c.program << " " << c.dialog;
        // The directory does not appear among the arguments, so the working directory is the only
        // proof that it was used.
        EXPECT_EQ(record(c.program, "cwd"), resolved(start)) << c.program << " " << c.dialog;
    }
}

TEST_F(ProcessTest, FiltersTranslateForBothPrograms)
{
    struct Case
    {
        const char* filter;
        Args zenity;
        Args kdialog;
    };
    // A comma joins extensions in one group and a semicolon begins the next. From "zr5,xml;dat"
    // zenity gets one argument for "*.zr5 *.xml", one for "*.dat" and a last one for all files,
    // while kdialog gets a single argument with a label and all patterns. An empty filter adds no
    // argument, not even the one for all files. An empty group is kept: "zr5;" gives zenity a "*."
    // of its own.
    const Case cases[] = {
        {"zr5", {"--file-filter=*.zr5", "--file-filter=*"}, {"zr5 (*.zr5)"}},
        {"zr5,xml", {"--file-filter=*.zr5 *.xml", "--file-filter=*"}, {"zr5, xml (*.zr5 *.xml)"}},
        {"zr5,xml;dat",
         {"--file-filter=*.zr5 *.xml", "--file-filter=*.dat", "--file-filter=*"},
         {"zr5, xml, dat (*.zr5 *.xml *.dat)"}},
        {"zr5;", {"--file-filter=*.zr5", "--file-filter=*.", "--file-filter=*"}, {"zr5,  (*.zr5 )"}},
        {"", {}, {}},
        {";", {"--file-filter=*.", "--file-filter=*.", "--file-filter=*"}, {",  (*. )"}},
        {"\xc3\xa9t\xc3\xa9 x", {"--file-filter=*.\xc3\xa9t\xc3\xa9 x", "--file-filter=*"},
         {"\xc3\xa9t\xc3\xa9 x (*.\xc3\xa9t\xc3\xa9 x)"}},
    };
    for (const Case& c : cases)
    {
        for (const char* program : {"zenity", "kdialog"})
        {
            answer(program, "/x\n");
            PlatformFileDir* dir = nullptr;
            EXPECT_EQ(single(program, Open, c.filter, start, &dir), PlatformFileDialogResult_Selected);
            Args got = args(program);
            Args expected = std::string(program) == "zenity" ? c.zenity : c.kdialog;
            // The arguments before the filters are skipped: for zenity the mode and the title, for
            // kdialog also the ".". The check below keeps the iterator within the vector if fewer
            // arrived.
            size_t fixed = std::string(program) == "zenity" ? 2 : 3;
            ASSERT_GE(got.size(), fixed);
            EXPECT_EQ(Args(got.begin() + fixed, got.end()), expected) << program << " '" << c.filter << "'";
        }
    }
}

// Only zenity is tried, as it gets one argument for each group, whereas kdialog puts all groups
// into one.
TEST_F(ProcessTest, FilterGroupsStopWhereTheVectorIsFull)
{
    std::string filter;
    // Builds "e0;e1;" and so on up to "e39", forty groups, which is more than the argument vector
    // holds.
    for (int i = 0; i < 40; ++i) filter += (i ? ";e" : "e") + std::to_string(i);
    struct Case
    {
        Dialog dialog;
        size_t groups;
    };
    // The total is 31 arguments in each case. Open has 2 fixed ones, 28 groups and the filter for
    // all files; Save and OpenMulti have 4 fixed ones, which leaves 26 groups. A new fixed
    // argument in a dialog lowers its number here by one.
    for (const Case& c : {Case{Open, 28}, Case{Save, 26}, Case{OpenMulti, 26}})
    {
        answer("zenity", "/x\n");
        PlatformFileDirGroup* group = nullptr;
        PlatformFileDir* dir = nullptr;
        PlatformFileDialogResult result = c.dialog == OpenMulti ? multi("zenity", filter, &group)
                                                                : single("zenity", c.dialog, filter, start, &dir);
        EXPECT_EQ(result, PlatformFileDialogResult_Selected);
        Args got = args("zenity");
        EXPECT_EQ(got.size(), 31u) << c.dialog;
        // The filter for all files keeps its place even when groups are dropped, so the user can
        // still reach every file.
        EXPECT_EQ(got.back(), "--file-filter=*");
        // Groups count from zero, so with 28 kept the last one is "e27".
        EXPECT_EQ(got[got.size() - 2], "--file-filter=*.e" + std::to_string(c.groups - 1)) << c.dialog;
    }
}

TEST_F(ProcessTest, AStartDirectoryThatCannotBeHandedOverIsNotUsed)
{
    // The child inherits this directory when it is given no usable one. The dialog must still
    // open: a bad start directory costs the user the starting place and not the choice.
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    // Empty, too long, not there, and with a NUL inside. The last needs its length of 7 spelled
    // out: built from the bare literal it would end at the NUL and name /tmp, a directory that
    // exists.
    const std::string directories[] = {std::string(""), std::string(1100, 'x'), root + "/missing",
                                       std::string("/tmp\0/x", 7)};
    for (const std::string& directory : directories)
    {
        for (const char* program : {"zenity", "kdialog"})
        {
            answer(program, "/x\n");
            PlatformFileDir* dir = nullptr;
            EXPECT_EQ(single(program, Open, "zr5", directory, &dir), PlatformFileDialogResult_Selected);
            EXPECT_EQ(record(program, "cwd"), here) << program << " " << directory.size();
        }
    }
}

// [SECTION] Answers
TEST_F(ProcessTest, SingleChoicesAndTheirFailures)
{
    // 2047 bytes, so 2048 with the newline the program adds. One more byte in the name must fail,
    // as a shortened path would name another file.
    const std::string longest = "/" + std::string(2046, 'p');
    struct Case
    {
        const char* name;
        std::string output;
        int status;
        PlatformFileDialogResult result;
        std::string path;
    };
    // Three rules decide. A status other than 0 is a cancel, whatever was printed. With status 0
    // the output must end in a newline, otherwise it counts as cut off and fails. Only that last
    // newline is removed, so "/tmp/a\nb\n" gives the name "/tmp/a\nb". The row of 100000 bytes is
    // larger than a pipe's usual 64 KiB, so the program can finish only if the reader goes on past
    // its own buffer.
    const Case cases[] = {
        {"a plain path", "/home/u/a.zr5\n", 0, PlatformFileDialogResult_Selected, "/home/u/a.zr5"},
        {"spaces and non-ASCII", "/tmp/my file \xc3\xa9\xff.zr5\n", 0, PlatformFileDialogResult_Selected,
         "/tmp/my file \xc3\xa9\xff.zr5"},
        {"a newline inside the name", "/tmp/a\nb\n", 0, PlatformFileDialogResult_Selected, "/tmp/a\nb"},
        {"the longest path kept", longest + "\n", 0, PlatformFileDialogResult_Selected, longest},
        {"one byte too long", longest + "q\n", 0, PlatformFileDialogResult_Failed, ""},
        {"far too long", std::string(100000, 'z') + "\n", 0, PlatformFileDialogResult_Failed, ""},
        {"cancelled", "", 1, PlatformFileDialogResult_Cancelled, ""},
        {"cancelled with output", "/tmp/x\n", 5, PlatformFileDialogResult_Cancelled, ""},
        {"no output", "", 0, PlatformFileDialogResult_Failed, ""},
        {"only the newline", "\n", 0, PlatformFileDialogResult_Failed, ""},
        {"no newline at the end", "/tmp/cut", 0, PlatformFileDialogResult_Failed, ""},
    };
    for (const char* program : {"zenity", "kdialog"})
    {
        for (Dialog dialog : {Open, Save, OpenDir})
        {
            for (const Case& c : cases)
            {
                answer(program, c.output, c.status);
                // Its address marks the out pointer: after a cancel or a failure the pointer must
                // still lead here, which shows that nothing was written to it.
                PlatformFileDir untouched = {};
                PlatformFileDir* out = &untouched;
                PlatformFileDialogResult result = single(program, dialog, "zr5", start, &out);
                EXPECT_EQ(result, c.result) << program << " " << dialog << " " << c.name;
                // The second condition keeps a wrong result from being read as a chosen path; the
                // mismatch itself is already reported above.
                if (c.result == PlatformFileDialogResult_Selected && result == c.result)
                {
                    EXPECT_EQ(text(out->name), c.path) << program << " " << c.name;
                    // A zero byte follows the name without being counted in its size, so the name
                    // can go to functions that take C strings.
                    EXPECT_EQ(out->name.data[out->name.size], 0);
                    EXPECT_EQ(out->kind, dialog == OpenDir ? (u32)PlatformFileDirKind_Directory
                                                           : (u32)PlatformFileDirKind_File);
                }
                else
                {
                    EXPECT_EQ(out, &untouched) << program << " " << c.name;
                }
            }
        }
    }
}

TEST_F(ProcessTest, ADialogProgramThatCannotRunIsUnavailableAndSaysWhy)
{
    logger->groups[gSystemLog].flags &= ~(u32)OA_LogFlag_CollapseRepeats; // every case logs its own line
    // Only the stand-ins' directory on the path, so that no program of the
    // system stands in for a missing one.
    std::string nowhere = root + "/nowhere", locked = root + "/locked";
    // The two directories give two errors of exec. The one named nowhere is not created, so the
    // search ends with error 2, ENOENT. Here the files exist without any execute bit, which gives
    // error 13, EACCES, even when root runs the tests.
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    for (const char* program : {"zenity", "kdialog"})
    {
        write_all(locked + "/" + program, "#!/bin/sh\necho /tmp/x\n");
        ASSERT_EQ(chmod((locked + "/" + program).c_str(), 0600), 0);
    }
    struct Case
    {
        const char* name;
        int status;         // the stand-in's exit status
        int signal;         // else the signal it ends by
        std::string path;   // PATH for the case
        PlatformFileDialogResult result;
        const char* logged; // after "The dialog program <name> "; null: nothing
    };
    // 126 and 127 are the statuses by which shells and the loader report a program that could not
    // run, so they are kept apart from a cancel, unlike other non-zero statuses. An end by signal
    // is no choice of the user either. Unavailable tells the caller that another dialog is needed,
    // whereas after Cancelled none should appear.
    const Case cases[] = {
        {"a library missing", 127, 0, bin, PlatformFileDialogResult_Unavailable,
         "could not run (exit status 127): the own file dialog is used"},
        {"not runnable", 126, 0, bin, PlatformFileDialogResult_Unavailable, "could not run (exit status 126)"},
        {"crashed", 0, SIGSEGV, bin, PlatformFileDialogResult_Unavailable, "ended by signal 11"},
        {"killed from outside", 0, SIGTERM, bin, PlatformFileDialogResult_Unavailable, "ended by signal 15"},
        {"missing", 0, 0, nowhere, PlatformFileDialogResult_Unavailable, "could not be started (error 2)"},
        {"not executable", 0, 0, locked, PlatformFileDialogResult_Unavailable, "could not be started (error 13)"},
        // Its own status, though the number is that of a missing program.
        {"status 2 of its own", 2, 0, bin, PlatformFileDialogResult_Cancelled, nullptr},
        {"cancelled", 1, 0, bin, PlatformFileDialogResult_Cancelled, nullptr},
    };
    for (const char* program : {"zenity", "kdialog"})
    {
        for (const Case& c : cases)
        {
            for (bool multiple : {false, true})
            {
                // A path is printed in the failing cases as well, so output alone cannot turn a
                // failure into a choice.
                answer(program, "/tmp/x\n", c.status);
                std::string signalFile = config + "/" + program + ".signal";
                // answer() leaves the signal file alone, so it is deleted for cases without a
                // signal; otherwise the rows after a crash would crash too.
                if (c.signal) setting(program, "signal", std::to_string(c.signal));
                else std::remove(signalFile.c_str());
                // The narrow path holds for the one call only. It is put back before the checks,
                // so a failed check cannot leave it to the next case.
                set_path(c.path);
                PlatformFileDir untouched = {};
                PlatformFileDir* out = &untouched;
                PlatformFileDirGroup* group = nullptr;
                PlatformFileDialogResult result =
                    multiple ? multi(program, "zr5", &group) : single(program, Save, "zr5", start, &out);
                set_path(bin + ":" + savedPath);
                std::string what = std::string(program) + " " + c.name + (multiple ? " (multiple)" : "");
                EXPECT_EQ(result, c.result) << what;
                EXPECT_EQ(out, &untouched) << what;
                EXPECT_EQ(group, nullptr) << what;
                std::string logged = log_text();
                if (c.logged)
                {
                    std::string line = std::string("The dialog program ") + program + " " + c.logged;
                    EXPECT_NE(logged.find(line), std::string::npos) << what << ": " << logged;
                    // The line must come as a warning of the system group, as the program goes on
                    // with its own dialog.
                    EXPECT_NE(logged.find("--WARNING-::[SYSTEM]"), std::string::npos) << logged;
                }
                else
                {
                    EXPECT_EQ(logged.find("The dialog program"), std::string::npos) << what << ": " << logged;
                }
            }
        }
        std::remove((config + "/" + program + ".signal").c_str());
    }
}

TEST_F(ProcessTest, MultipleChoicesSplitAtTheProgramsSeparator)
{
    // The same bytes split differently: a semicolon is part of a name for kdialog and a separator
    // for zenity.
    struct Case
    {
        const char* program;
        std::string output;
        std::vector<std::string> names; // "<zero>" for a zeroed record
    };
    // The final newline goes first, then the rest is split. "/a/one.zr5;\n" becomes "/a/one.zr5;",
    // which counts as two entries, the second all zero because nothing follows the separator. An
    // empty name between two separators is different: "/a;;/c" has a middle entry of kind File
    // with size 0.
    const Case cases[] = {
        {"zenity", "/a/one.zr5;/b/two \xc3\xa9.zr5\n", {"/a/one.zr5", "/b/two \xc3\xa9.zr5"}},
        {"zenity", "/a/one.zr5;\n", {"/a/one.zr5", "<zero>"}},
        {"zenity", "/a/one.zr5\n", {"/a/one.zr5"}},
        {"zenity", "/a;;/c\n", {"/a", "", "/c"}},
        {"kdialog", "/a/one.zr5\n/b/two.zr5\n", {"/a/one.zr5", "/b/two.zr5"}},
        {"kdialog", "/a/x;y.zr5\n", {"/a/x;y.zr5"}},
        {"kdialog", "/a\n\n", {"/a", "<zero>"}},
    };
    for (const Case& c : cases)
    {
        answer(c.program, c.output);
        PlatformFileDirGroup* group = nullptr;
        ASSERT_EQ(multi(c.program, "zr5", &group), PlatformFileDialogResult_Selected) << c.output;
        ASSERT_NE(group, nullptr);
        // The entries hold whole paths, so there is no common base to put before them.
        EXPECT_EQ(group->basePath.size, 0u);
        // The loop indexes the expected names by the group's count, so unequal counts have to end
        // the test here.
        ASSERT_EQ(group->count, c.names.size()) << c.output;
        for (u32 i = 0; i < group->count; ++i)
        {
            const PlatformFileDir& entry = group->entries[i];
            if (c.names[i] == "<zero>")
            {
                EXPECT_EQ(entry.kind, 0u);
                EXPECT_EQ(entry.name.size, 0u);
                // A zeroed record has no text at all, not even a terminator, so a reader has to
                // look at kind or size before it uses the data.
                EXPECT_EQ(entry.name.data, nullptr);
                continue;
            }
            EXPECT_EQ(entry.kind, (u32)PlatformFileDirKind_File);
            EXPECT_EQ(text(entry.name), c.names[i]) << c.output << " " << i;
            EXPECT_EQ(entry.name.data[entry.name.size], 0);
        }
    }
}

TEST_F(ProcessTest, MultipleChoicesThatFillTheirBufferOrAreCutFail)
{
    const u64 capacity = LINUX_DIALOG_MULTI_CAPACITY;
    struct Case
    {
        std::string output;
        int status;
        PlatformFileDialogResult result;
    };
    // A full buffer cannot be told from a cut one, so it counts as a failure. With capacity - 2
    // letters and the newline one byte stays free and the choice stands; one letter more fills the
    // buffer exactly and fails.
    const Case cases[] = {
        {std::string(capacity - 2, 'a') + "\n", 0, PlatformFileDialogResult_Selected},
        {std::string(capacity - 1, 'a') + "\n", 0, PlatformFileDialogResult_Failed},
        {std::string(capacity + 5000, 'a') + "\n", 0, PlatformFileDialogResult_Failed},
        {"/a;/b", 0, PlatformFileDialogResult_Failed},
        {"", 0, PlatformFileDialogResult_Failed},
        {"", 1, PlatformFileDialogResult_Cancelled},
    };
    for (const Case& c : cases)
    {
        answer("zenity", c.output, c.status);
        PlatformFileDirGroup* group = nullptr;
        EXPECT_EQ(multi("zenity", "zr5", &group), c.result) << c.output.size();
        if (c.result != PlatformFileDialogResult_Selected)
        {
            EXPECT_EQ(group, nullptr);
        }
    }
}

// [SECTION] The child's descriptors
TEST_F(ProcessTest, AChildHasOnlyItsStandardDescriptorsAndReadsNothing)
{
    // Left open on purpose without close-on-exec: the child must not get it.
    int leaked[2];
    ASSERT_EQ(pipe(leaked), 0);
    int file = open("/dev/zero", O_RDONLY);
    ASSERT_GE(file, 0);
    // Taken after the pipe and the file were opened, so these count as present before and after,
    // and only what the calls themselves leave behind would show.
    std::set<int> before = open_descriptors();

    for (const char* program : {"zenity", "kdialog"})
    {
        answer(program, "/x\n");
        setting(program, "listfds", "");
        PlatformFileDir* out = nullptr;
        EXPECT_EQ(single(program, Open, "zr5", start, &out), PlatformFileDialogResult_Selected);
        EXPECT_EQ(record(program, "fds"), "0\n1\n2\n") << program;
        // One line for each standard descriptor. "/dev/null" with its newline is 10 bytes, so
        // input is the first 10, the pipe of the output starts at position 10 and the error output
        // is the last 10.
        std::string std = record(program, "std");
        EXPECT_EQ(std.substr(0, 10), "/dev/null\n") << std;
        EXPECT_EQ(std.substr(std.size() - 10), "/dev/null\n") << std;
        EXPECT_EQ(std.find("pipe:"), 10u) << std;
        // Input from /dev/null ends at once, so a program that tries to read cannot wait for a
        // terminal or take its input.
        EXPECT_EQ(record(program, "stdin"), "eof");
    }
    EXPECT_EQ(open_descriptors(), before) << "the parent closed what it made";
    close(leaked[0]);
    close(leaked[1]);
    close(file);
}

TEST_F(ProcessTest, AChildThatWritesMuchToStandardErrorDoesNotBlock)
{
    for (const char* program : {"zenity", "kdialog"})
    {
        answer(program, "/chosen\n");
        // 8 MiB is far more than a pipe holds. Were the error output a pipe that nobody reads, the
        // program would stop in its write while the parent waits for its standard output, and
        // neither would go on.
        setting(program, "stderr", std::to_string(8 * 1024 * 1024));
        PlatformFileDir* out = nullptr;
        ASSERT_EQ(single(program, Open, "zr5", start, &out), PlatformFileDialogResult_Selected) << program;
        EXPECT_EQ(text(out->name), "/chosen");
    }
}

// [SECTION] Starting programs
TEST_F(ProcessTest, AChildGetsTheDefaultActionForABrokenPipe)
{
    // An ignored signal stays ignored across exec, unlike one with a handler, which falls back to
    // the default. The parent's choice would therefore reach the child unless the runner resets
    // it.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved); // as the program runs
    // Whichever process opens /proc/self/status reads about itself, here a descendant of the
    // started shell, which has inherited the shell's ignored signals.
    char* args[2] = {(char*)"-c", (char*)"grep SigIgn /proc/self/status"};
    LinuxProcess process = linux_execute_process((char*)".", (char*)"/bin/sh", 2, args, 0);
    // Restored as soon as the child exists; the child has its own copy of the signal actions by
    // then.
    sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_GT(process.pid, 0);
    char buffer[128] = {};
    // One byte less than the buffer, which leaves a zero at its end.
    LinuxProcessOutput output = linux_read_process_output(&process, (u8*)buffer, sizeof(buffer) - 1);
    EXPECT_EQ(linux_finish_process(&process), 0);
    std::string line(buffer, output.kept);
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    // Skips the 7 characters of "SigIgn:"; strtoull passes over the tab and reads the mask as
    // hexadecimal.
    unsigned long long mask = strtoull(line.c_str() + 7, nullptr, 16);
    // Signal n is bit n - 1 of the mask. SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be
    // clear.
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}


TEST_F(ProcessTest, AProgramThatIsMissingEndsTheChildWithTheErrorNumber)
{
    set_path(root + "/nowhere");
    char* none[1] = {nullptr};
    LinuxProcess process = linux_execute_process((char*)".", (char*)"zenity", 0, none, 0);
    // The start counts as a success, since the child was made. That the program is missing shows
    // only later, in the child's end.
    ASSERT_GT(process.pid, 0);
    // -1 stands for a stream without a pipe to the parent. The output's descriptor must be 3 or
    // higher, so that it does not take the place of a standard one.
    EXPECT_EQ(process.stdinFd, -1);
    EXPECT_EQ(process.stderrFd, -1);
    EXPECT_GE(process.stdoutFd, 3);
    u8 buffer[16];
    LinuxProcessOutput output = linux_read_process_output(&process, buffer, sizeof(buffer));
    EXPECT_EQ(output.total, 0u);
    // The child ends with the errno of its failed exec, and the caller gets it as the exit status.
    EXPECT_EQ(linux_finish_process(&process), ENOENT);

    // A dialog tells the missing program apart from a cancel.
    std::set<int> before = open_descriptors();
    for (const char* program : {"zenity", "kdialog"})
    {
        PlatformFileDir* out = nullptr;
        EXPECT_EQ(single(program, Open, "zr5", start, &out), PlatformFileDialogResult_Unavailable) << program;
        PlatformFileDirGroup* group = nullptr;
        EXPECT_EQ(multi(program, "zr5", &group), PlatformFileDialogResult_Unavailable) << program;
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAFailedDialogAndLogged)
{
    std::set<int> before = open_descriptors();
    // A new descriptor gets the lowest free number and the limit is one above the highest number
    // allowed. With 0 to 5 open this is 6: a limit of 6 lets nothing open, and a limit of 7 lets
    // one descriptor in.
    int lowestFree = 0;
    while (before.count(lowestFree)) ++lowestFree;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Case
    {
        rlim_t limit;
        const char* message;
    };
    // With the lowest free number as the limit nothing opens; one above it
    // /dev/null opens and the pipe does not.
    const Case cases[] = {{(rlim_t)lowestFree, "Couldn't open /dev/null for the child"},
                          {(rlim_t)lowestFree + 1, "Couldn't open pipe for child output"}};
    for (const Case& c : cases)
    {
        answer("zenity", "/x\n");
        struct rlimit lowered = saved;
        // Only the soft limit goes down. The hard one stays, so the process may raise the soft
        // limit again without privileges.
        lowered.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        PlatformFileDir* out = nullptr;
        PlatformFileDialogResult result = single("zenity", Open, "zr5", start, &out);
        char* one[1] = {(char*)"x"};
        // The runner is called directly too, as the dialog's result does not show the state of the
        // process record.
        LinuxProcess process = linux_execute_process((char*)".", (char*)"zenity", 1, one, 0);
        // Comes before the checks, because listing the descriptors needs one itself.
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(result, PlatformFileDialogResult_Failed);
        EXPECT_EQ(out, nullptr);
        // 0 means that no child was made; -1 for the descriptor says that there is nothing to read
        // or to close.
        EXPECT_EQ(process.pid, 0);
        EXPECT_EQ(process.stdoutFd, -1);
        std::string logged = log_text();
        EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
        EXPECT_NE(logged.find("--ERROR---::[GLOBAL]"), std::string::npos) << logged;
        // In the second case /dev/null was open when the pipe failed, so this also covers the
        // cleanup halfway through a start.
        EXPECT_EQ(open_descriptors(), before);
    }
}

TEST_F(ProcessTest, TheRunnerPassesItsArgumentsAsTheyAreAndRefusesTooMany)
{
    std::vector<std::string> store;
    // The fourth argument is full of characters that a shell would act on. It has to arrive as one
    // argument with the same bytes.
    for (int i = 0; i < 32; ++i) store.push_back(i == 3 ? std::string("a b;$(touch /tmp/no)*") : "arg" + std::to_string(i));
    std::vector<char*> pointers;
    // Taken in a second loop, when the vector has its final size: growing it moves the strings and
    // would leave earlier pointers dangling.
    for (std::string& s : store) pointers.push_back(s.data());

    // 31 is the largest count accepted, the same at which the filter groups stop. The vector has
    // no null at its end, so the count alone bounds it.
    LinuxProcess process = linux_execute_process((char*)start.c_str(), (char*)"zenity", 31, pointers.data(), 0);
    ASSERT_GT(process.pid, 0);
    EXPECT_EQ(linux_finish_process(&process), 0);
    EXPECT_EQ(args("zenity"), Args(store.begin(), store.begin() + 31)) << "no shell between";
    EXPECT_EQ(record("zenity", "cwd"), resolved(start));

    // One argument more is refused as a whole and not shortened. The assertion is logged and the
    // call returns, so the caller has to look at the pid.
    LinuxProcess refused = linux_execute_process((char*)".", (char*)"zenity", 32, pointers.data(), 0);
    EXPECT_EQ(refused.pid, 0);
    EXPECT_EQ(refused.stdoutFd, -1);
    EXPECT_NE(log_text().find("Assertion"), std::string::npos);
}

// [SECTION] The dialog program
TEST_F(ProcessTest, WhichDecidesTheDialogProgram)
{
    write_all(root + "/not-executable", "");
    ASSERT_EQ(chmod((root + "/not-executable").c_str(), 0644), 0);
    // The lines that name the program found are below the group's usual threshold, so it is
    // lowered for the checks on them.
    logger->groups[gSystemLog].threshold = OA_LogLevel_Info;
    logger->groups[gSystemLog].flags &= ~(u32)OA_LogFlag_CollapseRepeats; // every case logs its own line
    struct Case
    {
        const char* name;
        std::string zenityOutput;
        int zenityStatus;
        std::string kdialogOutput;
        int kdialogStatus;
        LinuxDialogProgram found;
        const char* logged;
    };
    // Zenity comes first, and kdialog counts only when zenity does not qualify. An answer of which
    // qualifies only with status 0, a complete line and a path that may be executed. In the third
    // row which names a file of mode 0644, so the search goes on to kdialog. The directory row is
    // logged as found and still gives no program.
    const Case cases[] = {
        {"zenity", bin + "/zenity\n", 0, bin + "/kdialog\n", 0, LinuxDialogProgram_Zenity, "Zenity found at "},
        {"only kdialog", bin + "/zenity\n", 1, bin + "/kdialog\n", 0, LinuxDialogProgram_KDialog, "KDialog found at "},
        {"zenity not executable", root + "/not-executable\n", 0, bin + "/kdialog\n", 0, LinuxDialogProgram_KDialog,
         "KDialog found at "},
        {"zenity printed nothing", "", 0, bin + "/kdialog\n", 0, LinuxDialogProgram_KDialog, "KDialog found at "},
        {"zenity without a newline", bin + "/zenity", 0, bin + "/kdialog\n", 0, LinuxDialogProgram_KDialog,
         "KDialog found at "},
        {"a directory", bin + "\n", 0, "", 1, LinuxDialogProgram_None, "Zenity found at "},
        {"neither", "", 1, "", 1, LinuxDialogProgram_None, nullptr},
        {"a path too long", "/" + std::string(1100, 'x') + "\n", 0, "", 1, LinuxDialogProgram_None, nullptr},
    };
    for (const Case& c : cases)
    {
        write_all(config + "/which.zenity.out", c.zenityOutput);
        write_all(config + "/which.kdialog.out", c.kdialogOutput);
        write_all(config + "/which.zenity.status", std::to_string(c.zenityStatus));
        write_all(config + "/which.kdialog.status", std::to_string(c.kdialogStatus));
        PlatformApi api = {};
        // These values are not called. They are not null, so the checks below show that a search
        // without a result clears the pointers and does not merely leave them.
        api.fileDialogOpen = (PlatformFileDialogOpen*)1;
        api.fileDialogOpenMulti = (PlatformFileDialogOpenMulti*)1;
        api.fileDialogOpenDir = (PlatformFileDialogOpenDir*)1;
        api.fileDialogSave = (PlatformFileDialogSave*)1;
        LinuxDialogProgram found = linux_find_dialog_program(&api);
        EXPECT_EQ(found, c.found) << c.name;
        // Goes by the program returned and not by the one expected, so the check is whether the
        // functions and the return value agree.
        if (found == LinuxDialogProgram_Zenity)
        {
            EXPECT_EQ(api.fileDialogOpen, linux_zenity_file_dialog_open);
            EXPECT_EQ(api.fileDialogOpenMulti, linux_zenity_file_dialog_open_multi);
            EXPECT_EQ(api.fileDialogOpenDir, linux_zenity_file_dialog_open_dir);
            EXPECT_EQ(api.fileDialogSave, linux_zenity_file_dialog_save);
        }
        else if (found == LinuxDialogProgram_KDialog)
        {
            EXPECT_EQ(api.fileDialogOpen, linux_kdialog_file_dialog_open);
            EXPECT_EQ(api.fileDialogOpenMulti, linux_kdialog_file_dialog_open_multi);
            EXPECT_EQ(api.fileDialogOpenDir, linux_kdialog_file_dialog_open_dir);
            EXPECT_EQ(api.fileDialogSave, linux_kdialog_file_dialog_save);
        }
        else
        {
            EXPECT_EQ(api.fileDialogOpen, nullptr) << c.name;
            EXPECT_EQ(api.fileDialogOpenMulti, nullptr);
            EXPECT_EQ(api.fileDialogOpenDir, nullptr);
            EXPECT_EQ(api.fileDialogSave, nullptr);
        }
        std::string logged = log_text();
        if (c.logged)
        {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << c.name << ": " << logged;
        }
        else
        {
            EXPECT_EQ(logged.find("found at"), std::string::npos) << c.name << ": " << logged;
        }
    }
}

TEST_F(ProcessTest, TheRealWhichFindsTheProgramOnThePath)
{
    // A directory with only a zenity, before the system's directories that
    // hold `which` itself.
    std::string only = root + "/only";
    ASSERT_EQ(mkdir(only.c_str(), 0700), 0);
    ASSERT_EQ(symlink(getenv("DIALOG_STANDIN"), (only + "/zenity").c_str()), 0);
    set_path(only + ":/usr/bin:/bin");
    logger->groups[gSystemLog].threshold = OA_LogLevel_Info;
    PlatformApi api = {};
    EXPECT_EQ(linux_find_dialog_program(&api), LinuxDialogProgram_Zenity);
    EXPECT_EQ(api.fileDialogOpen, linux_zenity_file_dialog_open);
    EXPECT_NE(log_text().find("Zenity found at " + only + "/zenity"), std::string::npos);
}

// [SECTION] The child's environment
namespace
{
// Environment variables of the test process, put back as they were.
struct SavedVariables
{
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    explicit SavedVariables(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
        {
            // The value is copied, since a later setenv may replace the text getenv points to. A
            // variable that is not set is noted apart from an empty one, because the tests treat
            // the two differently.
            if (const char* value = getenv(name)) saved.push_back({name, value});
            else unset.push_back(name);
        }
    }
    ~SavedVariables()
    {
        for (auto& entry : saved) setenv(entry.first.c_str(), entry.second.c_str(), 1);
        for (auto& name : unset) unsetenv(name.c_str());
    }
};

const char* const kUnset = "<unset>";

// The comparison is by address: the tables have to use kUnset itself, and another string with the
// same text would be set as a value.
void set_or_unset(const char* name, const char* value)
{
    if (value == kUnset) unsetenv(name);
    else setenv(name, value, 1);
}
} // namespace

TEST_F(ProcessTest, ChildrenGetTheLibraryPathNamedForThem)
{
    SavedVariables keep({"LD_LIBRARY_PATH", "ZR5_CHILD_LD_LIBRARY_PATH"});
    struct Case
    {
        const char* name;
        const char* own;      // this program's LD_LIBRARY_PATH
        const char* children; // ZR5_CHILD_LD_LIBRARY_PATH
        const char* expected; // the child's LD_LIBRARY_PATH
    };
    // ZR5_CHILD_LD_LIBRARY_PATH decides in three ways. With a text, the child gets that text; when
    // it is empty, the child's LD_LIBRARY_PATH is removed; when it is not set, the child inherits
    // this program's own.
    const Case cases[] = {
        {"the user's path restored", "/standin:/user/lib", "/user/lib", "/user/lib"},
        {"none for the children", "/standin", "", kUnset},
        {"nothing named: this program's own", "/standin:/user/lib", kUnset, "/standin:/user/lib"},
        {"none at all", kUnset, kUnset, kUnset},
    };
    for (const Case& c : cases)
    {
        set_or_unset("LD_LIBRARY_PATH", c.own);
        set_or_unset("ZR5_CHILD_LD_LIBRARY_PATH", c.children);
        answer("zenity", "/x\n");
        PlatformFileDir* out = nullptr;
        EXPECT_EQ(single("zenity", Open, "zr5", start, &out), PlatformFileDialogResult_Selected);
        answer("xdg-open", "", 0);
        EXPECT_EQ(linux_open_url(&arena, OA_STR("https://example.com")), 1u);
        answer("which", "", 1);
        PlatformApi api = {};
        // The result does not matter here; the call is made so that which runs and records its
        // environment.
        linux_find_dialog_program(&api);
        char* one[1] = {(char*)"x"};
        LinuxProcess process = linux_execute_process((char*)".", (char*)"kdialog", 1, one, 0);
        EXPECT_EQ(linux_finish_process(&process), 0);
        // The four programs stand for the four ways to a child: a dialog, the web opener, the
        // search and the bare runner. All have to follow the same rule.
        for (const char* program : {"zenity", "xdg-open", "which", "kdialog"})
        {
            std::map<std::string, std::string> env = environment(program);
            if (c.expected == kUnset) EXPECT_EQ(env.count("LD_LIBRARY_PATH"), 0u) << program << ": " << c.name;
            else EXPECT_EQ(env["LD_LIBRARY_PATH"], c.expected) << program << ": " << c.name;
            // The variable is meant for this program alone, so it must not travel on to the
            // children's children.
            EXPECT_EQ(env.count("ZR5_CHILD_LD_LIBRARY_PATH"), 0u) << program << ": " << c.name;
            EXPECT_EQ(env["PATH"], bin + ":" + savedPath) << program << ": the rest as it was";
            EXPECT_EQ(env["STANDIN_DIR"], config) << program;
        }
    }
}

TEST_F(ProcessTest, ADialogProgramGetsAUtf8LocaleKeepingTheLanguage)
{
    SavedVariables keep({"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"});
    // Two French locales and C.UTF-8 of the test's own, so that the cases do
    // not depend on the locales the machine has.
    TEST_NEED_PROGRAM("localedef");
    std::string locales = root + "/locales";
    ASSERT_EQ(mkdir(locales.c_str(), 0700), 0);
    struct Made
    {
        const char* source;
        const char* charmap;
        const char* name;
    };
    // fr_FR exists in two encodings, so that its name alone means ISO-8859-1 and the UTF-8 form is
    // there to be found. The C library looks for the codeset "UTF-8" as "utf8" too, hence these
    // directory names.
    for (const Made& made : {Made{"fr_FR", "UTF-8", "fr_FR.utf8"}, Made{"fr_FR", "ISO-8859-1", "fr_FR"},
                             Made{"C", "UTF-8", "C.utf8"}})
    {
        // A path, never a bare name: that would go into the system's locales.
        std::string target = locales + "/" + made.name;
        std::string command = std::string("localedef -i ") + made.source + " -f " + made.charmap + " '" + target +
                              "' >/dev/null 2>&1";
        int status = system(command.c_str());
        struct stat info;
        // The directory is what counts and not the status, as localedef may report warnings
        // although it wrote the locale.
        if (stat(target.c_str(), &info) != 0)
            GTEST_SKIP() << "localedef could not make " << made.name << " (no locale sources?), status " << status;
    }
    // Children inherit this, so both the choice made here and the program's own setlocale look at
    // the same three locales.
    setenv("LOCPATH", locales.c_str(), 1);

    struct Case
    {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        // What the dialog program gets.
        const char* childLcAll;
        const char* childLcCtype;
    };
    // A name longer than a locale name plausibly is; it has to give C.UTF-8. The table keeps a
    // pointer into this string, so it must outlive the loop.
    const std::string tooLong(300, 'x');
    // LC_ALL beats LC_CTYPE, which beats LANG, and an empty value counts as not set. LANG=fr_FR
    // means ISO-8859-1, so LC_CTYPE=fr_FR.UTF-8 is added. With LC_ALL=fr_FR an LC_CTYPE would have
    // no effect, so LC_ALL itself changes. If LANG names a locale that is not installed, LC_ALL is
    // set, as one missing category makes setlocale refuse them all; in the last row it takes its
    // language from LC_CTYPE.
    const Case cases[] = {
        {kUnset, kUnset, kUnset, kUnset, "C.UTF-8"},
        {"", "", "", "", "C.UTF-8"},
        {kUnset, kUnset, "C", kUnset, "C.UTF-8"},
        {kUnset, kUnset, "POSIX", kUnset, "C.UTF-8"},
        {kUnset, kUnset, "C.UTF-8", kUnset, kUnset},
        {kUnset, kUnset, "fr_FR.UTF-8", kUnset, kUnset},
        {kUnset, kUnset, "fr_FR", kUnset, "fr_FR.UTF-8"},
        {kUnset, kUnset, "fr_FR.ISO-8859-1", kUnset, "fr_FR.UTF-8"},
        {kUnset, "fr_FR", "C.UTF-8", kUnset, "fr_FR.UTF-8"},
        {kUnset, "fr_FR.UTF-8", "C", kUnset, "fr_FR.UTF-8"},
        {"C", kUnset, "fr_FR.UTF-8", "C.UTF-8", kUnset},
        {"fr_FR", "C", kUnset, "fr_FR.UTF-8", "C"},
        // Not installed, or no language of its own: the UTF-8 form is C's,
        // for every category, as the program would take none of them.
        {kUnset, kUnset, "de_DE.UTF-8", "C.UTF-8", kUnset},
        {kUnset, kUnset, "de_DE", "C.UTF-8", kUnset},
        {kUnset, kUnset, ".ISO-8859-1", "C.UTF-8", kUnset},
        {kUnset, kUnset, tooLong.c_str(), "C.UTF-8", kUnset},
        {kUnset, "de_DE", "fr_FR", kUnset, "C.UTF-8"},
        {kUnset, "fr_FR", "de_DE", "fr_FR.UTF-8", "fr_FR"},
    };
    // Looks before it indexes, as indexing a map would add the missing name. The result is a
    // std::string, so here kUnset is compared by its text and not by its address.
    auto value = [](std::map<std::string, std::string>& env, const char* name) {
        return env.count(name) ? env[name] : std::string(kUnset);
    };
    for (const Case& c : cases)
    {
        set_or_unset("LC_ALL", c.lcAll);
        set_or_unset("LC_CTYPE", c.lcCtype);
        set_or_unset("LANG", c.lang);
        std::string what = std::string("LC_ALL=") + c.lcAll + " LC_CTYPE=" + c.lcCtype + " LANG=" + c.lang;
        for (const char* program : {"zenity", "kdialog"})
        {
            answer(program, "/x\n");
            PlatformFileDir* out = nullptr;
            EXPECT_EQ(single(program, Open, "zr5", start, &out), PlatformFileDialogResult_Selected);
            std::map<std::string, std::string> env = environment(program);
            EXPECT_EQ(value(env, "LC_ALL"), c.childLcAll) << program << " " << what;
            EXPECT_EQ(value(env, "LC_CTYPE"), c.childLcCtype) << program << " " << what;
            EXPECT_EQ(value(env, "LANG"), c.lang) << program << " " << what << ": the language of the messages stays";
            // What the program itself found in effect. This would catch a variable that looks
            // right but names a locale that cannot be loaded.
            EXPECT_EQ(record(program, "codeset"), "UTF-8") << program << " " << what;
        }
        // Other programs get the locale as it is.
        answer("xdg-open", "", 0);
        EXPECT_EQ(linux_open_url(&arena, OA_STR("https://example.com")), 1u);
        std::map<std::string, std::string> env = environment("xdg-open");
        EXPECT_EQ(value(env, "LC_ALL"), c.lcAll) << what;
        EXPECT_EQ(value(env, "LC_CTYPE"), c.lcCtype) << what;
    }
}

// [SECTION] Web pages
TEST_F(ProcessTest, AWebPageOpensThroughTheDesktopsOpener)
{
    // The ampersand, the question mark and the space would each mean something to a shell; the
    // address has to arrive as one argument.
    const std::string url = "https://example.com/manual?a=1&b=2 x";
    std::set<int> before = open_descriptors();
    setting("xdg-open", "listfds", "");
    answer("xdg-open", "chatter that nobody reads\n", 0);
    EXPECT_EQ(linux_open_url(&arena, str(url)), 1u);
    EXPECT_EQ(args("xdg-open"), Args{url});
    EXPECT_EQ(record("xdg-open", "fds"), "0\n1\n2\n");
    // Unlike a dialog, the opener has no pipe for its output: nobody needs what it prints, and so
    // it cannot block on it.
    EXPECT_EQ(record("xdg-open", "std"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(open_descriptors(), before);

    // Success is status 0 only. Another status, an end by signal and a missing program all give 0,
    // so the caller can tell that no page was opened.
    answer("xdg-open", "", 4);
    EXPECT_EQ(linux_open_url(&arena, str(url)), 0u);
    setting("xdg-open", "signal", std::to_string(SIGTERM));
    answer("xdg-open", "", 0);
    EXPECT_EQ(linux_open_url(&arena, str(url)), 0u);

    set_path(root + "/nowhere");
    EXPECT_EQ(linux_open_url(&arena, str(url)), 0u);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ProcessTest, AWebPageLeavesTheArenaAsItWas)
{
    (void)allocate_size_(&arena, 16);
    // The small allocation above gives the arena a block, which an empty arena does not have;
    // without it there would be no fill level to compare.
    u64 used = arena.currentBlock->used;
    answer("xdg-open", "", 0);
    EXPECT_EQ(linux_open_url(&arena, OA_STR("https://example.com")), 1u);
    EXPECT_EQ(arena.currentBlock->used, used);
}

} // namespace

// [SECTION] Waiting while the window is served
// A wait with a serving hook: the hook's descriptor and a timer wake it
// while the dialog program runs, and a close it reports ends the program at
// once, as a cancelled dialog.
namespace
{
// Counts the calls of the two hooks and tells them what to do. It is global because the hooks are
// plain functions without an argument through which a test could hand them its state.
struct ServeRecord
{
    int ended = 0, served = 0;
    u32 closeAfter = 0; // served calls before a close is reported; 0 never
    int wakeFd = -1;    // drained at each call
};
ServeRecord gServe;
void serve_end() { ++gServe.ended; }
u32 serve_window()
{
    ++gServe.served;
    char drain[64];
    // Empties the descriptor, as one that still holds bytes would wake the wait again at once. It
    // must be non-blocking: the read that finds nothing then returns -1 and ends the loop.
    while (gServe.wakeFd >= 0 && read(gServe.wakeFd, drain, sizeof(drain)) > 0)
    {
    }
    // A result other than 0 reports that the window was closed. With closeAfter at 2, the first
    // call gives 0 and every later one gives 1.
    return gServe.closeAfter && (u32)gServe.served >= gServe.closeAfter;
}
} // namespace

TEST_F(ProcessTest, ADialogsWaitServesTheWindowAndACloseEndsTheProgram)
{
    int wake[2];
    // Non-blocking for the draining in serve_window, and closed on exec so that the dialog program
    // does not hold the pipe.
    ASSERT_EQ(pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
    for (const char* program : {"zenity", "kdialog"})
    {
        // Reset before the hooks are installed, so the counts belong to this one dialog.
        gServe = ServeRecord{};
        gServe.wakeFd = wake[0];
        gLinuxChildWait = LinuxChildWait{wake[0], serve_window, serve_end};
        answer(program, "/tmp/chosen.zr5\n");
        setting(program, "sleep", "600");
        // The window's events arrive while the program runs.
        std::thread events([&] {
            // Five events 50 ms apart are over after about 250 ms, well within the 600 ms that the
            // program sleeps, so they arrive during the wait.
            for (int i = 0; i < 5; ++i)
            {
                usleep(50000);
                EXPECT_EQ(write(wake[1], "x", 1), 1);
            }
        });
        PlatformFileDir* out = nullptr;
        u64 startedAt = linux_get_msec_stamp();
        EXPECT_EQ(single(program, Open, "zr5", start, &out), PlatformFileDialogResult_Selected) << program;
        u64 took = linux_get_msec_stamp() - startedAt;
        // The thread uses the pipe and refers to locals of this test, so it has to be done before
        // the next step.
        events.join();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string((char*)out->name.data, out->name.size), "/tmp/chosen.zr5");
        // The closing hook runs once for a wait, both after a choice and, as checked further down,
        // after a close.
        EXPECT_EQ(gServe.ended, 1) << program;
        // At least every 100 ms over 600 ms, and at the five events.
        EXPECT_GE(gServe.served, 5) << program;
        EXPECT_GE(took, 550u);

        // The window closed while the program runs: it ends at once.
        gServe = ServeRecord{};
        // No events are sent this time, so the timer has to bring about the second call, which
        // reports the close.
        gServe.closeAfter = 2;
        // The sleep of 20 s is far above the 5 s allowed below, so the call can return in time
        // only if the program is ended and not waited for.
        setting(program, "sleep", "20000");
        out = nullptr;
        startedAt = linux_get_msec_stamp();
        // The close wins over the answer: the program has a path to print, yet the dialog counts
        // as cancelled and out stays null.
        EXPECT_EQ(single(program, Save, "zr5", start, &out), PlatformFileDialogResult_Cancelled) << program;
        EXPECT_LT(linux_get_msec_stamp() - startedAt, 5000u) << program;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(gServe.ended, 1) << program;
        // The setting would otherwise hold for any later run of this program in the test.
        std::remove((config + "/" + program + ".sleep").c_str());
    }
    // The hooks are global and outlive the test. They go before the pipe is closed, so that no
    // later wait polls a number that is closed or already belongs to something else.
    gLinuxChildWait = LinuxChildWait{-1, nullptr, nullptr};
    close(wake[0]);
    close(wake[1]);
}
