// test_file_groups.cpp: patterns, file groups over a directory and directory
// listings with their kinds, base paths and the root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "linux_files.h"
#include "linux_log.h"
#include "log_capture.h"
#include "orvik_strings.h"
#include "test_support.h"

// The listing reads a directory twice. These wrappers of the system's calls
// hide the entries named "gone..." from one chosen scan, as if the files had
// been removed between the passes; every other scan is the system's own.
static int gScansBeforeHiding = -1;
// The stream from which readdir leaves out the "gone" entries; null while no scan is affected.
static DIR* gHidingScan = nullptr;

extern "C" DIR* opendir(const char* name)
{
    // RTLD_NEXT finds the system's definition behind this one; calling opendir by name here would
    // recurse without end. The static keeps the address after the first call.
    static DIR* (*real)(const char*) = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
    DIR* dir = real(name);
    // Counts down once per opened scan. Starting at 1, the first scan sees 1 and leaves 0, the
    // second sees 0, is chosen and leaves -1, and from then on the negative count chooses nothing.
    if (gScansBeforeHiding >= 0 && gScansBeforeHiding-- == 0) gHidingScan = dir;
    return dir;
}

// Directories are also read from a descriptor opened first (the held data
// directory's way): the same count of scans.
extern "C" DIR* fdopendir(int fd)
{
    static DIR* (*real)(int) = (DIR * (*)(int)) dlsym(RTLD_NEXT, "fdopendir");
    DIR* dir = real(fd);
    if (gScansBeforeHiding >= 0 && gScansBeforeHiding-- == 0) gHidingScan = dir;
    return dir;
}

// Skips as many hidden entries as follow each other, so the caller sees the next visible one or
// the null at the end, just as if the files were not there.
extern "C" struct dirent* readdir(DIR* dir)
{
    static dirent* (*real)(DIR*) = (dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
    dirent* entry = real(dir);
    while (entry && dir == gHidingScan && strncmp(entry->d_name, "gone", 4) == 0) entry = real(dir);
    return entry;
}

namespace
{

// Points into the string without copying, so the string must outlive the result; a temporary lasts
// until the end of the call it is passed to. The size is taken from the string, so a NUL inside
// the name is kept.
OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.c_str()}; }
std::string text(OA_String s) { return std::string((const char*)s.data, s.size); }

// The count includes the descriptor of its own scan. That is the same in each call, so differences
// between two calls are right. It goes through the wrapped opendir and must not be called while
// gScansBeforeHiding is set, or it would use up one of the counted scans.
u32 open_descriptor_count()
{
    u32 count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Walks the circular list of platform memory blocks until it is back at the sentinel, which is not
// counted. Tests compare counts before and after to find blocks that were not given back.
u32 block_count()
{
    u32 count = 0;
    for (PlatformMemoryListNode* node = gLinuxMemory.sentinel.next; node != &gLinuxMemory.sentinel; node = node->next)
        ++count;
    return count;
}

std::string working_directory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

// Works in a temporary directory, to which the names given to path, make and make_dir are
// relative. The listing tests also use the fixture's arena, and log_text shows what was logged.
struct GroupsTest : TempDirLogTest
{
    GroupsTest() : TempDirLogTest("/tmp/zr5_groups_XXXXXX") {}

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on and
    // reports further failures.
    void make(const std::string& name, const std::string& contents = "")
    {
        FILE* f = fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        fwrite(contents.data(), 1, contents.size(), f);
        fclose(f);
    }

    void make_dir(const std::string& name) { ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0) << name; }

    // name -> kind of every entry of a listing.
    static std::map<std::string, u32> entries(const PlatformFileDirGroup* group)
    {
        std::map<std::string, u32> result;
        for (u32 i = 0; i < group->count; ++i)
        {
            // Each name must be followed by a NUL that its size does not count, so that it can
            // also be used as a C string.
            EXPECT_EQ(group->entries[i].name.data[group->entries[i].name.size], 0);
            // Equal names would merge into one map entry, so a test that cares about duplicates
            // has to check group->count too.
            result[text(group->entries[i].name)] = group->entries[i].kind;
        }
        return result;
    }
};

// [SECTION] Patterns
TEST(FilePatterns, StarsStandForRunsAndTheWholeNameMustMatch)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        // Compared with the returned number itself, so a match has to be 1 and not just non-zero.
        u32 matches;
    };
    // Some rows need the star to back up: for "*aab" on "aaab" the star must take one "a", not
    // none. "a*b*c" fails on "abcb" because the last "b" is left over. An empty pattern matches
    // any name that is not empty, while an empty name matches nothing, not even "*".
    const Case cases[] = {
        {"*.txt", "a.txt", 1},      {"*.txt", "a.b.txt", 1}, {"*.txt", ".txt", 1},
        {"*.txt", "a.txt.bak", 0},  {"*.txt", "atxt", 0},    {"*.txt", "a.TXT", 0},
        {"a*", "a", 1},             {"a*", "ab", 1},         {"a*", "ba", 0},
        {"ab", "ab", 1},            {"ab", "aab", 0},        {"ab", "abc", 0},
        {"*", "anything", 1},       {"*", ".", 1},           {"**", "x", 1},
        {"a*b*c", "axxbyyc", 1},    {"a*b*c", "abcb", 0},    {"a*a", "aaa", 1},
        {"*ab", "aaab", 1},         {"*aab", "aaab", 1},     {"", "a", 1},          {"", ".", 1},
        {"*", "", 0},               {"", "", 0},             {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linux_name_matches_pattern(string_from_cstring(c.name), string_from_cstring(c.pattern)), c.matches)
            << "'" << c.pattern << "' on '" << c.name << "'";
}

// [SECTION] File groups
TEST_F(GroupsTest, AGroupOpensEveryMatchInTurnAndClosesWhatItOpened)
{
    make("a.txt", "abc");
    make("b.txt", "hello");
    make("c.dat", "x");
    make("other");
    make_dir("sub.txt");
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(mkfifo(path("pipe.txt").c_str(), 0600), 0);
    std::string before = working_directory();
    // Both baselines are taken after the files are made and before the group begins, so later
    // differences come from the group alone.
    u32 descriptors = open_descriptor_count();
    u32 blocks = block_count();

    PlatformFileGroup group = linux_get_all_files_of_type_begin(str(dir), OA_STR("*.txt"));
    ASSERT_NE(group.platformData, nullptr);
    EXPECT_EQ(block_count(), blocks + 1);
    // a.txt, b.txt, sub.txt and pipe.txt: the name alone decides, so the directory and the FIFO
    // count as well.
    EXPECT_EQ(group.fileCount, 4u);

    std::map<std::string, u64> seen;
    for (u32 i = 0; i < group.fileCount; ++i)
    {
        PlatformFile file = linux_open_next_file(&group);
        ASSERT_EQ(file.status, PlatformFileStatus_Ok) << i;
        EXPECT_GE(file.fd, 3);
        EXPECT_EQ(file.name.data[file.name.size], 0);
        // Keyed by name because a directory is read in no particular order.
        seen[text(file.name)] = file.size;
        if (text(file.name) == "b.txt")
        {
            char buffer[16] = {};
            // Asks for 16 bytes and gets the 5 there are; the zeroed buffer ends the text for the
            // comparison.
            EXPECT_EQ(linux_read_from_file(&file, sizeof(buffer), buffer), 5u);
            EXPECT_STREQ(buffer, "hello");
        }
        // The file opened before is closed when the next one opens.
        EXPECT_EQ(open_descriptor_count(), descriptors + 2) << "scan and one file";
        EXPECT_EQ(working_directory(), before);
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["a.txt"], 3u);
    EXPECT_EQ(seen["b.txt"], 5u);
    EXPECT_EQ(seen.count("sub.txt"), 1u);
    EXPECT_EQ(seen.count("pipe.txt"), 1u) << "a FIFO opens without waiting for a writer";

    // One call past the last match gives status 0 and still closes the file opened before it.
    PlatformFile after = linux_open_next_file(&group);
    EXPECT_EQ(after.status, 0u);
    EXPECT_EQ(open_descriptor_count(), descriptors + 1) << "the last file is closed, the scan stays";

    linux_get_all_files_of_type_end(&group);
    EXPECT_EQ(group.platformData, nullptr);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(block_count(), blocks);
    // A second end, and an open after the end, must do no harm: the null platformData marks the
    // group as finished.
    linux_get_all_files_of_type_end(&group);
    EXPECT_EQ(linux_open_next_file(&group).status, 0u);
    EXPECT_EQ(working_directory(), before);
    EXPECT_EQ(log_text(), "") << "file groups log nothing";
}

TEST_F(GroupsTest, AStarTakesTheDotEntriesToo)
{
    make("one");
    PlatformFileGroup group = linux_get_all_files_of_type_begin(str(dir), OA_STR("*"));
    EXPECT_EQ(group.fileCount, 3u);
    std::vector<std::string> names;
    // Status 0 ends the walk, so no count is needed; the sort below makes the result independent
    // of the directory's order.
    for (PlatformFile file = linux_open_next_file(&group); file.status; file = linux_open_next_file(&group))
        names.push_back(text(file.name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one"}));
    linux_get_all_files_of_type_end(&group);
}

TEST_F(GroupsTest, AMatchThatDoesNotOpenIsAnInvalidHandleAndTheWalkGoesOn)
{
    // The link matches by its name and is therefore counted, but opening it follows it to a target
    // that does not exist.
    ASSERT_EQ(symlink("/nonexistent/target", path("dangling.zr5").c_str()), 0);
    make("real.zr5", "1234");
    PlatformFileGroup group = linux_get_all_files_of_type_begin(str(dir), OA_STR("*.zr5"));
    ASSERT_EQ(group.fileCount, 2u);
    std::map<std::string, u32> statuses;
    for (u32 i = 0; i < 2; ++i)
    {
        PlatformFile file = linux_open_next_file(&group);
        // The name is filled in even when the open fails, so a caller can tell which file it was.
        statuses[text(file.name)] = file.status;
        if (file.status != PlatformFileStatus_Ok)
        {
            EXPECT_EQ(file.fd, -1);
        }
    }
    EXPECT_EQ(statuses["dangling.zr5"], PlatformFileStatus_InvalidHandle);
    EXPECT_EQ(statuses["real.zr5"], PlatformFileStatus_Ok);
    EXPECT_EQ(linux_open_next_file(&group).status, 0u);
    linux_get_all_files_of_type_end(&group);
}

TEST_F(GroupsTest, AGroupOverADirectoryThatDoesNotOpenIsEmpty)
{
    // Three names that cannot be opened: a missing path, an empty one, and three bytes with a NUL
    // in the middle, for which std::string needs the explicit length.
    const std::string missing[] = {path("missing"), std::string(""), std::string("a\0b", 3)};
    u32 blocks = block_count();
    u32 descriptors = open_descriptor_count();
    for (const std::string& name : missing)
    {
        PlatformFileGroup group = linux_get_all_files_of_type_begin(str(name), OA_STR("*"));
        EXPECT_EQ(group.fileCount, 0u);
        // An empty group may still be walked and ended like any other; the walk gives status 0 and
        // descriptor -1 at once.
        PlatformFile file = linux_open_next_file(&group);
        EXPECT_EQ(file.status, 0u);
        EXPECT_EQ(file.fd, -1);
        linux_get_all_files_of_type_end(&group);
        EXPECT_EQ(group.platformData, nullptr);
    }
    EXPECT_EQ(block_count(), blocks);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// Here the directory does open but nothing in it matches, so the group is ended as usual after a
// walk of no files.
TEST_F(GroupsTest, AGroupWithNoMatchEndsAtOnce)
{
    make("a.txt");
    PlatformFileGroup group = linux_get_all_files_of_type_begin(str(dir), OA_STR("*.zr5"));
    EXPECT_EQ(group.fileCount, 0u);
    EXPECT_EQ(linux_open_next_file(&group).status, 0u);
    linux_get_all_files_of_type_end(&group);
}

// [SECTION] Directory listings
TEST_F(GroupsTest, AListingHasTheFilesAndDirectoriesOnly)
{
    make("plain.zr5", "x");
    make(".hidden");
    // The last byte, 0xFF, is not valid UTF-8: names must come through as raw bytes, neither
    // checked nor converted.
    make("with space \xc3\xa9\xff");
    make_dir("folder");
    make_dir(".config");
    // Links are left out even when their target is a file or directory that would be listed
    // itself.
    ASSERT_EQ(symlink("plain.zr5", path("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", path("link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::string before = working_directory();
    u32 descriptors = open_descriptor_count();

    PlatformFileDirKind kind = PlatformFileDirKind_File;
    PlatformFileDirGroup* group = linux_get_all_in_dir(&arena, str(dir), &kind);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ((u32)kind, 0u);
    std::map<std::string, u32> expected = {
        {"plain.zr5", PlatformFileDirKind_File},   {".hidden", PlatformFileDirKind_File},
        {"with space \xc3\xa9\xff", PlatformFileDirKind_File}, {"folder", PlatformFileDirKind_Directory},
        {".config", PlatformFileDirKind_Directory},
    };
    EXPECT_EQ(entries(group), expected);
    // Checked besides the map, which would hide an entry listed twice.
    EXPECT_EQ(group->count, 5u);

    char resolved[PATH_MAX];
    // The expected path is resolved too, since the temporary directory may itself lie behind a
    // link.
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    EXPECT_EQ(text(group->basePath), resolved);
    EXPECT_EQ(group->basePath.data[group->basePath.size], 0);
    EXPECT_EQ(working_directory(), before);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(log_text(), "");
}

TEST_F(GroupsTest, TheBasePathIsAbsoluteWithLinksResolved)
{
    make_dir("real");
    make("real/inside");
    ASSERT_EQ(symlink(path("real").c_str(), path("alias").c_str()), 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(path("real").c_str(), resolved), nullptr);

    PlatformFileDirGroup* viaLink = linux_get_all_in_dir(&arena, str(path("alias")), nullptr);
    ASSERT_NE(viaLink, nullptr);
    EXPECT_EQ(text(viaLink->basePath), resolved);
    // The one entry is the file inside the target, so the link was followed for the listing and
    // not only for the path.
    EXPECT_EQ(viaLink->count, 1u);

    std::string before = working_directory();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string inside = working_directory();
    PlatformFileDirGroup* relative = linux_get_all_in_dir(&arena, OA_STR("real/../real"), nullptr);
    // Checked before the test changes back, to show that the listing itself left the working
    // directory alone.
    EXPECT_EQ(working_directory(), inside);
    // Restored before the result is asserted: the working directory belongs to the whole process,
    // and a failed ASSERT would otherwise leave it changed for later tests.
    ASSERT_EQ(chdir(before.c_str()), 0);
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(text(relative->basePath), resolved);
}

TEST_F(GroupsTest, TheRootIsReportedOnlyForExactlyOneSlash)
{
    struct Case
    {
        const char* path;
        u32 kind;
    };
    // All four resolve to the base path "/", yet only the exact text "/" is reported as the root,
    // so the decision depends on the path as given.
    const Case cases[] = {{"/", PlatformFileDirKind_Root}, {"//", 0}, {"/.", 0}, {"/tmp/..", 0}};
    for (const Case& c : cases)
    {
        PlatformFileDirKind kind = PlatformFileDirKind_File;
        PlatformFileDirGroup* group = linux_get_all_in_dir(&arena, string_from_cstring(c.path), &kind);
        ASSERT_NE(group, nullptr) << c.path;
        EXPECT_EQ((u32)kind, c.kind) << c.path;
        EXPECT_EQ(text(group->basePath), "/") << c.path;
        std::map<std::string, u32> listed = entries(group);
        EXPECT_EQ(listed["tmp"], (u32)PlatformFileDirKind_Directory) << c.path;
        EXPECT_EQ(listed.count("."), 0u);
        EXPECT_EQ(listed.count(".."), 0u);
    }
}

TEST_F(GroupsTest, ADirectoryThatDoesNotOpenGivesAnEmptyListing)
{
    make("file");
    // The last path is six bytes with a NUL after "/tmp". Cut at the NUL it would name an existing
    // directory, so an empty listing shows that it was refused and not shortened.
    const std::string paths[] = {path("missing"), path("file"), std::string(""), std::string("/tmp\0x", 6)};
    for (const std::string& name : paths)
    {
        // Starts as Root so that a call that failed without writing the kind would be noticed.
        PlatformFileDirKind kind = PlatformFileDirKind_Root;
        PlatformFileDirGroup* group = linux_get_all_in_dir(&arena, str(name), &kind);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ((u32)kind, 0u);
        EXPECT_EQ(group->count, 0u);
        EXPECT_EQ(group->basePath.size, 0u);
        // Even an empty base path points to a NUL, so callers can read it as a C string without a
        // null check.
        ASSERT_NE(group->basePath.data, nullptr);
        EXPECT_EQ(group->basePath.data[0], 0);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(GroupsTest, AnEmptyDirectoryListsNothingButItsPath)
{
    make_dir("empty");
    PlatformFileDirGroup* group = linux_get_all_in_dir(&arena, str(path("empty")), nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->count, 0u);
    EXPECT_GT(group->basePath.size, 0u);
}

TEST_F(GroupsTest, ABasePathThatDoesNotFitIsLeftEmpty)
{
    // The components are chosen so that the resolved path lands on both
    // sides of the limit: 1022 bytes fit with the NUL, 1023 do not.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    std::string base = resolved;
    ASSERT_LT(base.size() + 2, 900u);
    std::string deep = base;
    std::string relative;
    // Each round adds a slash and 200 letters while that leaves room for one more slash and
    // letter. From a base of 30 bytes four rounds give 834, and a fifth would reach 1035.
    while (deep.size() + 201 < 1022 - 1)
    {
        std::string part(200, 'd');
        deep += "/" + part;
        relative += (relative.empty() ? "" : "/") + part;
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    // What is left after the final slash: with 834 bytes so far it is 187, and 834 + 1 + 187 =
    // 1022. It is at least 1 and at most 201, so even the longer name stays below the usual limit
    // of 255 bytes for one component.
    size_t lastLength = 1022 - deep.size() - 1;
    std::string fits = deep + "/" + std::string(lastLength, 'f');
    std::string tooLong = deep + "/" + std::string(lastLength + 1, 'g');
    ASSERT_EQ(fits.size(), 1022u);
    ASSERT_EQ(tooLong.size(), 1023u);
    ASSERT_EQ(mkdir(fits.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tooLong.c_str(), 0700), 0);
    // Gives the directory with the too long path something to list, so an empty base path can be
    // told from a listing that failed altogether.
    ASSERT_EQ(mkdir((tooLong + "/child").c_str(), 0700), 0);

    PlatformFileDirGroup* fitting = linux_get_all_in_dir(&arena, str(fits), nullptr);
    ASSERT_NE(fitting, nullptr);
    EXPECT_EQ(text(fitting->basePath), fits);

    PlatformFileDirGroup* cut = linux_get_all_in_dir(&arena, str(tooLong), nullptr);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->basePath.size, 0u);
    EXPECT_EQ(cut->basePath.data[0], 0);
    EXPECT_EQ(entries(cut), (std::map<std::string, u32>{{"child", PlatformFileDirKind_Directory}}))
        << "the entries are listed all the same";
}

TEST_F(GroupsTest, EntriesGoneBeforeTheSecondPassAreDroppedAndLogged)
{
    make("kept");
    make("gone-one");
    make_dir("gone-two");
    logger->groups[ORVIK_LOG_GLOBAL_ID].flags &= ~(u32)OA_LogFlag_CollapseRepeats; // each line on its own
    // Lets the first pass see all three entries and hides two of them from the second.
    gScansBeforeHiding = 1;
    PlatformFileDirGroup* group = linux_get_all_in_dir(&arena, str(dir), nullptr);
    gScansBeforeHiding = -1;
    // Cleared along with the count, because a later directory stream may be given the same address
    // and would then lose its entries too.
    gHidingScan = nullptr;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(entries(group), (std::map<std::string, u32>{{"kept", PlatformFileDirKind_File}}));
    std::string logged = log_text();
    size_t first = logged.find("Missing file.");
    ASSERT_NE(first, std::string::npos) << logged;
    // Searching on from just behind the first hit finds the second line, as two entries were
    // hidden.
    EXPECT_NE(logged.find("Missing file.", first + 1), std::string::npos) << "once for each entry: " << logged;
    EXPECT_NE(logged.find("-WARNING-::[GLOBAL]"), std::string::npos) << logged;
}

TEST_F(GroupsTest, AnUnreportedTypeIsAskedOfTheFileSystem)
{
    make("file");
    make_dir("folder");
    ASSERT_EQ(symlink("file", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The names in the table are looked up relative to this descriptor, so the working directory
    // plays no part.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case
    {
        const char* name;
        u8 type;
        u32 kind;
    };
    // File systems may report DT_UNKNOWN, and then the entry itself is examined: the link gives 0
    // although it points to a regular file, so it is not followed. The last rows pair an existing
    // file with a false type to show that the reported type wins.
    const Case cases[] = {
        {"file", DT_UNKNOWN, PlatformFileDirKind_File},
        {"folder", DT_UNKNOWN, PlatformFileDirKind_Directory},
        {"link", DT_UNKNOWN, 0},
        {"fifo", DT_UNKNOWN, 0},
        {"missing", DT_UNKNOWN, 0},
        // A reported type is taken as it stands, without asking.
        {"missing", DT_REG, PlatformFileDirKind_File},
        {"missing", DT_DIR, PlatformFileDirKind_Directory},
        {"file", DT_LNK, 0},
        {"file", DT_FIFO, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linux_dir_entry_kind(fd, c.name, c.type), c.kind) << c.name << " " << (int)c.type;
    close(fd);
}

} // namespace
