// test_files.cpp: the file services: statuses, modes, whole files, names,
// descriptors and resource limits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "file_size_limit.h"
#include "linux_files.h"
#include "linux_log.h"
#include "linux_path_trust.h"
#include "log_capture.h"
#include "orvik_strings.h"
#include "test_support.h"

namespace
{

// Exercises the Linux file functions against real files, directories, links, FIFOs, devices and
// pipes, and compares the returned status, descriptor, size and log text with the bytes found on
// disk. FilesTest supplies names inside a temporary directory and small C stdio helpers, so
// results are checked without going through the functions under test. Some tests alter
// process-wide state (the held data directory, block allocator, resource limits, signal actions,
// standard error) and put it back before they end. str() lends the bytes of a std::string without
// copying, so its result is valid while that string lives.
OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.c_str()}; }

struct FilesTest : TempDirLogTest
{
    FilesTest() : TempDirLogTest("/tmp/zr5_files_XXXXXX") {}

    // Builds the name without touching the disk, so it also serves for files that must not exist.
    // A nested name such as "full/inside" needs its directory made first.
    std::string path(const char* name) { return dir + "/" + name; }

    // Writes the bytes by their count, so contents may hold NULs. A failed assertion leaves this
    // helper and not the calling test, and gtest allows such assertions in functions returning
    // void.
    void make(const char* name, const std::string& contents)
    {
        FILE* f = fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(contents.data(), 1, contents.size(), f);
        fclose(f);
    }

    // Returns "<missing>" for a file that cannot be opened, which keeps an absent file apart from
    // an empty one, whose result is "".
    std::string contents(const std::string& file)
    {
        std::string text;
        FILE* f = fopen(file.c_str(), "rb");
        if (!f) return "<missing>";
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, got);
        fclose(f);
        return text;
    }
};

// Entries of a directory, read by its name, that do not begin with '.';
// -1 when it cannot be opened.
int entries_by_name(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    // Each name adds the result of a comparison, 0 or 1. The entries "." and ".." are skipped by
    // the same rule, so a directory fresh from mkdir counts 0.
    int entries = 0;
    while (dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
    closedir(dir);
    return entries;
}

// Builds the exact text expected for one error line, colour codes included. The counter is padded
// to four digits, so 2 gives "[0002]:". Numbers run on across groups: a GLOBAL line numbered 3 is
// followed by a FILE line numbered 4.
std::string error_line(const char* group, u32 counter, const std::string& message)
{
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "[%04u]:", counter);
    return std::string("\033[31m") + prefix + "--ERROR---::[" + group + "]: " + message + "\033[0m\n";
}

// [SECTION] Opening
TEST_F(FilesTest, StandardStreamsByName)
{
    struct Case
    {
        const char* name;
        u32 mode;
        u32 status;
        // The descriptor is expected even where the mode is refused: "stdin" with Append gives
        // InvalidStdMode and still reports 0.
        s64 fd;
    };
    const Case cases[] = {
        {"stdin", PlatformFileMode_Read, PlatformFileStatus_Ok, 0},
        {"stdin", PlatformFileMode_Read | PlatformFileMode_Write, PlatformFileStatus_InvalidStdMode, 0},
        {"stdin", PlatformFileMode_Append, PlatformFileStatus_InvalidStdMode, 0},
        {"stdout", PlatformFileMode_Write, PlatformFileStatus_Ok, 1},
        {"stdout", PlatformFileMode_Append, PlatformFileStatus_Ok, 1},
        {"stdout", PlatformFileMode_Read, PlatformFileStatus_InvalidStdMode, 1},
        {"stderr", PlatformFileMode_Append, PlatformFileStatus_Ok, 2},
        {"stderr", PlatformFileMode_Read | PlatformFileMode_Write, PlatformFileStatus_InvalidStdMode, 2},
    };
    for (const Case& c : cases)
    {
        PlatformFile file = linux_open_file(string_from_cstring(c.name), c.mode);
        EXPECT_EQ(file.status, c.status) << c.name << " " << c.mode;
        EXPECT_EQ(file.fd, c.fd) << c.name;
        EXPECT_EQ(file.size, 0u);
        // Closing a standard stream resets the descriptor in the struct but must leave the
        // process's own one open. fcntl with F_GETFD would return -1 if the number had been
        // closed.
        linux_close_file(&file);
        EXPECT_EQ(file.fd, -1);
        EXPECT_NE(fcntl((int)c.fd, F_GETFD), -1) << "the stream stays open";
    }
    // With a size of 0 the data pointer may be null.
    EXPECT_EQ(linux_write_entire_file(OA_STR("stdout"), 0, nullptr), PlatformFileStatus_Ok);
}

TEST_F(FilesTest, ReadModesNeedARegularFile)
{
    make("empty", "");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    // Nothing holds the other end of this FIFO, so an ordinary blocking open for reading or for
    // writing would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case
    {
        std::string name;
        u32 mode;
        u32 status;
    };
    const Case cases[] = {
        {path("missing"), PlatformFileMode_Read, PlatformFileStatus_NotRegularFile},
        {path("missing"), PlatformFileMode_Read | PlatformFileMode_Write, PlatformFileStatus_NotRegularFile},
        {path("sub"), PlatformFileMode_Read, PlatformFileStatus_NotRegularFile},
        {path("fifo"), PlatformFileMode_Read, PlatformFileStatus_NotRegularFile}, // and does not block
        {"/dev/null", PlatformFileMode_Read, PlatformFileStatus_NotRegularFile},
        {path("sub"), PlatformFileMode_Append, PlatformFileStatus_NotRegularFile},
        {path("fifo"), PlatformFileMode_Append, PlatformFileStatus_NotRegularFile},
        {"/dev/full", PlatformFileMode_Append, PlatformFileStatus_NotRegularFile},
        {path("empty"), PlatformFileMode_Read, PlatformFileStatus_Ok},
        {path("empty"), PlatformFileMode_Read | PlatformFileMode_Write, PlatformFileStatus_Ok},
    };
    for (const Case& c : cases)
    {
        PlatformFile file = linux_open_file(str(c.name), c.mode);
        EXPECT_EQ(file.status, c.status) << c.name << " " << c.mode;
        if (c.status != PlatformFileStatus_Ok)
        {
            EXPECT_EQ(file.fd, -1);
        }
        EXPECT_EQ(file.size, 0u);
        // The close also runs after refused opens, so it has to accept a struct whose descriptor
        // is -1.
        linux_close_file(&file);
    }
}

// A mode with no meaning is refused, not taken for Append: nothing is made.
// Read with Write opens as every other open for writing does, so a link it
// cannot resolve (a loop) is refused rather than followed by the system.
TEST_F(FilesTest, ModesWithoutAMeaningAndUnresolvedLinksAreRefused)
{
    // In this table the status follows the Read bit: Read with Append is refused as a failed open
    // for reading, and the combinations without Read as failed opens for writing.
    struct Case
    {
        u32 mode;
        u32 status;
    } cases[] = {
        {0, PlatformFileStatus_CannotOpenForWriting},
        {PlatformFileMode_Read | PlatformFileMode_Append, PlatformFileStatus_CannotOpenForReading},
        {PlatformFileMode_Write | PlatformFileMode_Append, PlatformFileStatus_CannotOpenForWriting},
        {PlatformFileMode_New, PlatformFileStatus_CannotOpenForWriting},
        {PlatformFileMode_Own, PlatformFileStatus_CannotOpenForWriting},
        {PlatformFileMode_Append | PlatformFileMode_Own, PlatformFileStatus_CannotOpenForWriting},
        {32, PlatformFileStatus_CannotOpenForWriting},
    };
    for (const Case& c : cases)
    {
        PlatformFile file = linux_open_file(str(path("made")), c.mode);
        EXPECT_EQ(file.status, c.status) << c.mode;
        EXPECT_EQ(file.fd, -1) << c.mode;
        struct stat info;
        // lstat does not follow links, so its failure shows that the name itself was never
        // created, not even as a dangling link.
        EXPECT_NE(lstat(path("made").c_str(), &info), 0) << c.mode;
    }
    // The link targets are relative and resolve in the links' own directory, so the loop closes
    // whatever the working directory is.
    ASSERT_EQ(symlink("loop-b", path("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", path("loop-b").c_str()), 0);
    PlatformFile file = linux_open_file(str(path("loop-a")), PlatformFileMode_Read | PlatformFileMode_Write);
    EXPECT_NE(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(file.fd, -1);
}

// Names inside the held data directory go through its descriptor: with the
// directory moved away and another put under its name, every service still
// reaches the directory that was held, and the new one gets nothing.
TEST_F(FilesTest, NamesInTheHeldDirectoryReachTheDirectoryThatWasOpened)
{
    std::string held = path("data"), aside = path("aside");
    ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
    // The descriptor refers to the directory itself and not to its name. It has to be opened and
    // held before the rename, since afterwards the name leads to the replacement.
    int fd = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    linux_hold_data_directory(fd, str(held));
    ASSERT_EQ(rename(held.c_str(), aside.c_str()), 0);
    ASSERT_EQ(mkdir(held.c_str(), 0700), 0);

    // This name still spells the old location, which now belongs to the replacement directory. The
    // file itself has to land under "aside".
    std::string settings = held + "/remote_data";
    EXPECT_EQ(linux_replace_own_file(str(settings), 3, (void*)"new"), PlatformFileStatus_Ok);
    EXPECT_EQ(linux_write_entire_file(str(held + "/whole"), 2, (void*)"ab"), PlatformFileStatus_Ok);
    PlatformFile log = linux_open_file(str(held + "/log.txt"), PlatformFileMode_Append);
    EXPECT_EQ(linux_write_to_file(&log, 4, (void*)"line"), 4u);
    linux_close_file(&log);
    PlatformFile made = linux_open_file(str(held + "/new.txt"), PlatformFileMode_Write | PlatformFileMode_New);
    linux_close_file(&made);
    // The status is read after the close, which must leave it as it was.
    EXPECT_EQ(made.status, PlatformFileStatus_Ok);
    EXPECT_EQ(linux_get_file_size(str(settings)), 3u);
    OA_MemoryArena arena = {};
    OA_Buffer read = {};
    EXPECT_EQ(linux_read_entire_file(&arena, str(settings), &read), PlatformFileStatus_Ok);
    EXPECT_EQ(std::string((const char*)read.data, read.size), "new");
    // The bytes read live in this arena, so they are compared before it is freed. The same arena
    // then serves the listing.
    free_arena(&arena);
    PlatformFileDirGroup* listing = linux_get_all_in_dir(&arena, str(held), nullptr);
    ASSERT_NE(listing, nullptr);
    // The four entries are remote_data, whole, log.txt and new.txt. The base path stays the name
    // that was asked for, although the directory now sits under another one.
    EXPECT_EQ(listing->count, 4u);
    EXPECT_EQ(std::string((const char*)listing->basePath.data, listing->basePath.size), held);
    free_arena(&arena);
    // Removal goes through the descriptor as well: afterwards "whole" must be gone from the moved
    // directory while the other three files are still there.
    EXPECT_EQ(linux_remove_file(str(held + "/whole")), 1u);

    struct stat info;
    for (const char* name : {"remote_data", "log.txt", "new.txt"})
        EXPECT_EQ(lstat((aside + "/" + name).c_str(), &info), 0) << name;
    EXPECT_NE(lstat((aside + "/whole").c_str(), &info), 0);
    EXPECT_EQ(entries_by_name(held), 0) << "written into the directory put under the name";
    // A ".." leads out of the held directory: such a name is not its own.
    EXPECT_EQ(linux_at((held + "/../x").c_str()).dirFd, AT_FDCWD);
    // "datax" merely shares its first letters with "data". The match has to end at a separator, or
    // a sibling directory would be taken for the held one.
    EXPECT_EQ(linux_at((held + "x").c_str()).dirFd, AT_FDCWD);
    // A doubled slash still names something inside the directory, so the held descriptor is used.
    EXPECT_EQ(linux_at((held + "//x").c_str()).dirFd, fd);
    // The held directory is state outside the fixture, so it is replaced here to keep later tests
    // from resolving their names through it.
    linux_hold_data_directory(-1, OA_String{0, nullptr});
}

// A data directory whose walk failed is held as not to be used: no service
// reaches a name inside it, by the name or otherwise, though a directory
// another user put there is open to everyone; names elsewhere work as ever.
TEST_F(FilesTest, NamesInADataDirectoryNotToBeUsedReachNothing)
{
    std::string held = path("vdata"), elsewhere = path("elsewhere");
    ASSERT_EQ(mkdir(held.c_str(), 0777), 0);
    // mkdir cuts its mode by the umask, for example 0777 to 0755 under umask 022. The chmod sets
    // the wide permissions exactly, so a refusal below cannot come from the directory's mode.
    ASSERT_EQ(chmod(held.c_str(), 0777), 0);
    // A descriptor of -1 together with a name marks that directory as unusable, whereas a valid
    // descriptor redirects the names inside it.
    linux_hold_data_directory(-1, str(held));
    std::string settings = held + "/remote_data";
    EXPECT_NE(linux_replace_own_file(str(settings), 3, (void*)"new"), PlatformFileStatus_Ok);
    EXPECT_NE(linux_write_entire_file(str(held + "/whole"), 2, (void*)"ab"), PlatformFileStatus_Ok);
    PlatformFile log = linux_open_file(str(held + "/log.txt"), PlatformFileMode_Write | PlatformFileMode_New);
    EXPECT_NE(log.status, PlatformFileStatus_Ok);
    linux_close_file(&log);
    log = linux_open_file(str(held + "/log.txt"), PlatformFileMode_Append);
    EXPECT_NE(log.status, PlatformFileStatus_Ok);
    linux_close_file(&log);
    OA_MemoryArena arena = {};
    PlatformFileDirGroup* listing = linux_get_all_in_dir(&arena, str(held), nullptr);
    // A refused listing is still a group, with a count of 0 and not a null pointer.
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing->count, 0u);
    free_arena(&arena);
    // The answer is -1 and not AT_FDCWD, the value given for names outside a held directory, so
    // the refusal cannot be mistaken for an ordinary lookup by name.
    EXPECT_EQ(linux_at(settings.c_str()).dirFd, -1);
    // A result of 0 also shows that the directory is still there and readable, because
    // entries_by_name returns -1 when it cannot open it.
    EXPECT_EQ(entries_by_name(held), 0) << "written into the directory by its name";
    EXPECT_EQ(linux_write_entire_file(str(elsewhere), 2, (void*)"ab"), PlatformFileStatus_Ok);
    linux_hold_data_directory(-1, OA_String{0, nullptr});
}

TEST_F(FilesTest, AZeroByteFileOpensAndReadsToItsEnd)
{
    make("empty", "");
    PlatformFile file = linux_open_file(str(path("empty")), PlatformFileMode_Read);
    ASSERT_EQ(file.status, PlatformFileStatus_Ok);
    char byte;
    EXPECT_EQ(linux_read_from_file(&file, 0, &byte), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_Ok); // a request of nothing changes nothing
    // Asking for one byte at the end of the file delivers none, and that counts as a failure,
    // unlike the request for zero bytes before it.
    EXPECT_EQ(linux_read_from_file(&file, 1, &byte), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_ReadFailed);
    // The first failure stays; every later call returns 0.
    EXPECT_EQ(linux_get_file_position(&file), 0u);
    // The struct already carries ReadFailed, so the write is turned away and the status stays that
    // of the first failure and does not become WriteFailed.
    EXPECT_EQ(linux_write_to_file(&file, 1, &byte), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_ReadFailed);
    linux_close_file(&file);
    EXPECT_EQ(file.status, PlatformFileStatus_ReadFailed);

    OA_Buffer out = {};
    // The whole-file read takes the size into account, so an empty file is a success with 0 bytes
    // and not a failed read at the end.
    EXPECT_EQ(linux_read_entire_file(&arena, str(path("empty")), &out), PlatformFileStatus_Ok);
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(FilesTest, WriteCreatesOrTruncatesAndAppendGrows)
{
    std::string name = path("data");
    PlatformFile file = linux_open_file(str(name), PlatformFileMode_Append);
    ASSERT_EQ(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(linux_write_to_file(&file, 3, (void*)"abc"), 3u);
    // The size field follows the writes without a new open: 0 after creating, then 3. After
    // reopening it starts at 3 and two more bytes make it 5.
    EXPECT_EQ(file.size, 3u);
    linux_close_file(&file);
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions. A new file is open to its
    // owner alone, and the usual umasks 022 and 077 do not change 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    file = linux_open_file(str(name), PlatformFileMode_Append);
    EXPECT_EQ(file.size, 3u);
    linux_set_file_position(&file, 0, PlatformFileCursor_Start); // appending writes at the end all the same
    EXPECT_EQ(linux_write_to_file(&file, 2, (void*)"de"), 2u);
    EXPECT_EQ(file.size, 5u);
    linux_close_file(&file);
    EXPECT_EQ(contents(name), "abcde");
    EXPECT_EQ(linux_get_file_size(str(name)), 5u);

    // Read with Write keeps the old bytes and starts at offset 0, so "XY" replaces "ab" and "cde"
    // remains. Write alone, further down, empties the file on opening.
    file = linux_open_file(str(name), PlatformFileMode_Read | PlatformFileMode_Write);
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(linux_write_to_file(&file, 2, (void*)"XY"), 2u);
    linux_close_file(&file);
    EXPECT_EQ(contents(name), "XYcde");

    file = linux_open_file(str(name), PlatformFileMode_Write);
    EXPECT_EQ(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(file.size, 0u);
    linux_close_file(&file);
    EXPECT_EQ(contents(name), "");

    file = linux_open_file(str(path("new")), PlatformFileMode_Write);
    EXPECT_EQ(file.status, PlatformFileStatus_Ok);
    linux_close_file(&file);
    ASSERT_EQ(stat(path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, PositionsAndCursors)
{
    make("digits", "0123456789");
    PlatformFile file = linux_open_file(str(path("digits")), PlatformFileMode_Read);
    ASSERT_EQ(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(file.size, 10u);
    char buffer[16] = {};
    // The offsets trace through ten digits: start at 4, read 3 and stand at 7, then move by 1 to
    // 8. Two bytes are left there, so a request for 16 returns 2.
    linux_set_file_position(&file, 4, PlatformFileCursor_Start);
    EXPECT_EQ(linux_read_from_file(&file, 3, buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_EQ(linux_get_file_position(&file), 7u);
    linux_set_file_position(&file, 1, PlatformFileCursor_Current);
    EXPECT_EQ(linux_get_file_position(&file), 8u);
    // A short read returns what there is.
    EXPECT_EQ(linux_read_from_file(&file, 16, buffer), 2u);
    linux_set_file_position(&file, 0, PlatformFileCursor_End);
    EXPECT_EQ(linux_get_file_position(&file), 10u);
    // The value 3 is not a known cursor. The failure sticks to the struct, so the position asked
    // for next is 0, although it was 10 just before.
    linux_set_file_position(&file, 0, (PlatformFileCursor)3);
    EXPECT_EQ(file.status, PlatformFileStatus_InvalidCursor);
    EXPECT_EQ(linux_get_file_position(&file), 0u);
    linux_close_file(&file);

    PlatformFile pipeEnd = {PlatformFileStatus_Ok, 0, OA_STR("pipe"), -1};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pipeEnd.fd = fds[0];
    // U64_MAX marks a descriptor that cannot seek. A plain 0 would look like the start of a file,
    // or like the answer given for a struct that has already failed.
    EXPECT_EQ(linux_get_file_position(&pipeEnd), U64_MAX); // cannot seek
    close(fds[0]);
    close(fds[1]);
}

TEST_F(FilesTest, ANegativeDescriptorIsAnInvalidHandle)
{
    char byte = 0;
    PlatformFile file = {PlatformFileStatus_Ok, 0, OA_STR("x"), -1};
    EXPECT_EQ(linux_read_from_file(&file, 1, &byte), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_InvalidHandle);
    // The first failure sticks, so the status is set back to Ok before each call. Otherwise a
    // later check would pass on the status left by the earlier call.
    file.status = PlatformFileStatus_Ok;
    EXPECT_EQ(linux_write_to_file(&file, 1, &byte), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_InvalidHandle);
    file.status = PlatformFileStatus_Ok;
    EXPECT_EQ(linux_get_file_position(&file), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_InvalidHandle);
    file.status = PlatformFileStatus_Ok;
    linux_set_file_position(&file, 0, PlatformFileCursor_Start);
    EXPECT_EQ(file.status, PlatformFileStatus_InvalidHandle);
}

TEST_F(FilesTest, DescriptorsAreClosedOnExec)
{
    make("x", "x");
    const u32 modes[] = {PlatformFileMode_Read, PlatformFileMode_Read | PlatformFileMode_Write, PlatformFileMode_Write,
                         PlatformFileMode_Append};
    for (u32 mode : modes)
    {
        PlatformFile file = linux_open_file(str(path("x")), mode);
        ASSERT_EQ(file.status, PlatformFileStatus_Ok) << mode;
        // Close-on-exec belongs to the descriptor and is read with F_GETFD, while O_NONBLOCK is a
        // status flag of the open file and needs F_GETFL.
        int flags = fcntl((int)file.fd, F_GETFD);
        EXPECT_TRUE(flags & FD_CLOEXEC) << mode;
        // The read modes open non-blocking only to check the file: reads block as usual.
        EXPECT_FALSE(fcntl((int)file.fd, F_GETFL) & O_NONBLOCK) << mode;
        linux_close_file(&file);
    }
}

// [SECTION] Names
TEST_F(FilesTest, NamesAreExactlyTheirBytes)
{
    // Two files whose names differ by one last byte. If the length were ignored and the buffer
    // handed on as a C string, "fX" would be opened and give the 4 bytes of "long" instead of the
    // 5 of "short".
    make("f", "short");
    make("fX", "long");
    std::string full = path("fX");
    OA_String cut = {(u32)full.size() - 1, (u8*)full.c_str()}; // "…/f", followed by 'X', not a NUL
    OA_Buffer out = {};
    EXPECT_EQ(linux_read_entire_file(&arena, cut, &out), PlatformFileStatus_Ok);
    EXPECT_EQ(std::string((char*)out.data, out.size), "short");
    EXPECT_EQ(linux_get_file_size(cut), 5u);

    // A C call would stop at the embedded NUL and act on "ab". The services have to refuse the
    // name as a whole, or they would create, read or delete a different file.
    std::string withNul = path("ab") + std::string(1, '\0') + "cd";
    OA_String inner = {(u32)withNul.size(), (u8*)withNul.data()};
    PlatformFile file = linux_open_file(inner, PlatformFileMode_Write);
    EXPECT_EQ(file.status, PlatformFileStatus_CannotOpenForWriting);
    EXPECT_EQ(file.fd, -1);
    linux_close_file(&file);
    file = linux_open_file(inner, PlatformFileMode_Append);
    EXPECT_EQ(file.status, PlatformFileStatus_CannotOpenForWriting);
    file = linux_open_file(inner, PlatformFileMode_Read);
    EXPECT_EQ(file.status, PlatformFileStatus_CannotOpenForReading);
    EXPECT_EQ(linux_write_entire_file(inner, 1, (void*)"x"), PlatformFileStatus_CannotOpenForWriting);
    EXPECT_EQ(linux_read_entire_file(&arena, inner, &out), PlatformFileStatus_CannotOpenForReading);
    EXPECT_EQ(linux_get_file_size(inner), 0u);
    EXPECT_EQ(linux_remove_file(inner), 0u);
    EXPECT_EQ(access(path("ab").c_str(), F_OK), -1) << "the shorter path was not created";

    // Linux limits a path to 4096 bytes including its NUL, so 5000 letters cannot be a valid name.
    std::string tooLong(5000, 'a');
    EXPECT_EQ(linux_open_file(str(tooLong), PlatformFileMode_Write).status, PlatformFileStatus_CannotOpenForWriting);
    EXPECT_EQ(linux_get_file_size(OA_String{}), 0u);
    // Takes the log text without comparing it, since this test is about statuses and sizes.
    log_text();
}

// [SECTION] Whole files
TEST_F(FilesTest, WholeFilesRoundTrip)
{
    std::string name = path("whole");
    std::string data(300000, '\0');
    // Multiplying by 7, an odd number, runs through all 256 byte values before repeating. The data
    // therefore contains NULs and line ends, which must come back unchanged.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + 3);
    EXPECT_EQ(linux_write_entire_file(str(name), data.size(), data.data()), PlatformFileStatus_Ok);
    EXPECT_EQ(linux_get_file_size(str(name)), data.size());
    OA_Buffer out = {};
    EXPECT_EQ(linux_read_entire_file(&arena, str(name), &out), PlatformFileStatus_Ok);
    EXPECT_EQ(std::string((char*)out.data, out.size), data);

    // Writing nothing over an existing file still empties it, so the 300000 earlier bytes must be
    // gone.
    EXPECT_EQ(linux_write_entire_file(str(name), 0, nullptr), PlatformFileStatus_Ok);
    EXPECT_EQ(contents(name), "");
    EXPECT_EQ(log_text(), "");
}

TEST_F(FilesTest, WholeFileFailuresAndTheirMessages)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The size of 7 is a marker: it shows that a failed read leaves the caller's buffer
    // description alone.
    OA_Buffer out = {7, nullptr};
    EXPECT_EQ(linux_read_entire_file(&arena, str(path("missing")), &out), PlatformFileStatus_CannotOpenForReading);
    EXPECT_EQ(out.size, 7u); // untouched
    // A missing file is reported by status alone, while a directory or FIFO also logs a line. Each
    // log_text() call yields what was logged since the previous one, so the numbering goes on but
    // old lines do not return.
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(linux_read_entire_file(&arena, str(path("sub")), &out), PlatformFileStatus_NotRegularFile);
    EXPECT_EQ(linux_read_entire_file(&arena, str(path("fifo")), &out), PlatformFileStatus_NotRegularFile);
    EXPECT_EQ(log_text(), error_line("FILE", 0, "'" + path("sub") + "' is not a regular file.") +
                              error_line("FILE", 1, "'" + path("fifo") + "' is not a regular file."));

    EXPECT_EQ(linux_write_entire_file(str(path("sub")), 1, (void*)"x"), PlatformFileStatus_CannotOpenForWriting);
    EXPECT_EQ(log_text(), error_line("FILE", 2, "Could not open or create file '" + path("sub") + "' for writing."));

    // /dev/full accepts the open and refuses the bytes with "no space left". Two lines result: the
    // write itself logs to GLOBAL, then the whole-file function adds its own to FILE.
    EXPECT_EQ(linux_write_entire_file(OA_STR("/dev/full"), 3, (void*)"abc"), PlatformFileStatus_WriteIncomplete);
    EXPECT_EQ(log_text(),
              error_line("GLOBAL", 3, "Writing to file '/dev/full' was interrupted\nCould not recover writing.") +
                  error_line("FILE", 4, "Did not write the whole file '/dev/full'."));
}

// Stands in for the block allocator's allocate function and makes each request fail.
static PlatformMemoryBlock* refuse_block(u64, u32) { return nullptr; }

TEST_F(FilesTest, AWholeReadWithoutMemory)
{
    make("data", "payload");
    OA_BlockAllocator saved = gBlockAllocator;
    gBlockAllocator.allocate = refuse_block;
    OA_Buffer out = {};
    PlatformFileStatus status = linux_read_entire_file(&arena, str(path("data")), &out);
    // The allocator is global, so it is put back before the checks, which may allocate themselves.
    // The status waits in a local variable for that reason.
    gBlockAllocator = saved;
    EXPECT_EQ(status, PlatformFileStatus_OutOfMemory);
    EXPECT_EQ(log_text(), error_line("FILE", 0, "Could not allocate memory for file '" + path("data") + "'."));
}

// [SECTION] Writes that fail or stop
TEST_F(FilesTest, AFullDeviceFailsTheWrite)
{
    // Write mode accepts this character device, whereas Append refuses it as not a regular file.
    PlatformFile file = linux_open_file(OA_STR("/dev/full"), PlatformFileMode_Write);
    ASSERT_EQ(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(linux_write_to_file(&file, 4, (void*)"abcd"), 0u);
    EXPECT_EQ(file.status, PlatformFileStatus_WriteFailed);
    // The size counts bytes the device has accepted, so a refused write leaves it at 0.
    EXPECT_EQ(file.size, 0u);
    linux_close_file(&file);
}

// Lowers a soft resource limit for one scope; root is refused nothing by
// permissions, but a limit binds it all the same.
struct ScopedLimit
{
    int resource;
    rlimit saved;
    // The old values are read first, and only the soft limit is lowered. With the hard limit
    // unchanged, the destructor can raise the soft one again without privileges.
    ScopedLimit(int which, rlim_t soft) : resource(which)
    {
        getrlimit(resource, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(resource, &lowered), 0);
    }
    ~ScopedLimit() { setrlimit(resource, &saved); }
};

TEST_F(FilesTest, RefusedOpensGiveTheModesStatus)
{
    make("exists", "data");
    // With no descriptor left the system refuses every open.
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    // open returns the lowest free number, and closing frees it again. RLIMIT_NOFILE is one above
    // the highest number allowed, so if this was 3, a limit of 3 leaves 0 to 2 usable and refuses
    // any new descriptor.
    close(lowest);
    // The results are declared outside the limited scope and checked after it, when descriptors
    // can be opened again.
    PlatformFile read, readWrite, write, append;
    PlatformFileStatus wholeRead, wholeWrite;
    OA_Buffer out = {};
    {
        ScopedLimit limit(RLIMIT_NOFILE, (rlim_t)lowest);
        read = linux_open_file(str(path("exists")), PlatformFileMode_Read);
        readWrite = linux_open_file(str(path("exists")), PlatformFileMode_Read | PlatformFileMode_Write);
        write = linux_open_file(str(path("exists")), PlatformFileMode_Write);
        append = linux_open_file(str(path("exists")), PlatformFileMode_Append);
        wholeRead = linux_read_entire_file(&arena, str(path("exists")), &out);
        wholeWrite = linux_write_entire_file(str(path("other")), 1, (void*)"x");
    }
    EXPECT_EQ(read.status, PlatformFileStatus_CannotOpenForReading);
    EXPECT_EQ(read.fd, -1);
    EXPECT_EQ(read.size, 0u);
    EXPECT_EQ(readWrite.status, PlatformFileStatus_CannotOpenForReading);
    EXPECT_EQ(write.status, PlatformFileStatus_CannotOpenForWriting);
    EXPECT_EQ(append.status, PlatformFileStatus_CannotOpenForWriting);
    EXPECT_EQ(wholeRead, PlatformFileStatus_CannotOpenForReading);
    EXPECT_EQ(wholeWrite, PlatformFileStatus_CannotOpenForWriting);
    // Six opens failed but one line is expected: of these calls, the whole-file write is the one
    // that logs a refused open.
    EXPECT_EQ(log_text(), error_line("FILE", 0, "Could not open or create file '" + path("other") + "' for writing."));
}

TEST_F(FilesTest, AFileSizeLimitStopsTheWriteAfterWhatFits)
{
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. When it
    // is ignored, the write returns an error that the code under test can report.
    sigaction(SIGXFSZ, &ignore, &saved);
    std::string data(100, 'z');
    PlatformFile file = {};
    u64 written = 0;
    PlatformFileStatus whole;
    {
        ScopedLimit limit(RLIMIT_FSIZE, 10);
        file = linux_open_file(str(path("limited")), PlatformFileMode_Write);
        written = linux_write_to_file(&file, data.size(), data.data());
        whole = linux_write_entire_file(str(path("whole")), data.size(), data.data());
    }
    sigaction(SIGXFSZ, &saved, nullptr);
    // The system takes the 10 bytes that fit and refuses the rest. The return value and the size
    // both say 10, and the status tells that the other 90 were not written.
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(file.status, PlatformFileStatus_WriteFailed);
    EXPECT_EQ(file.size, 10u);
    linux_close_file(&file);
    EXPECT_EQ(contents(path("limited")), std::string(10, 'z'));
    EXPECT_EQ(whole, PlatformFileStatus_WriteIncomplete);
    std::string name = "'" + path("whole") + "'";
    std::string interrupted = "Writing to file " + name + " was interrupted\nCould not recover writing.";
    // These lines concern the whole-file write. The failed write through the open file struct
    // shows in its status and logs nothing.
    EXPECT_EQ(log_text(), error_line("GLOBAL", 0, interrupted) +
                              error_line("FILE", 1, "Did not write the whole file " + name + "."));
}

// Atomic because the handler counts in the writer thread while the test thread reads the value.
std::atomic<u32> gSignals{0};
void count_signal(int) { gSignals++; }

TEST_F(FilesTest, WritesGoOnAfterInterruptions)
{
    struct sigaction action = {}, saved = {};
    action.sa_handler = count_signal; // no SA_RESTART: blocked writes return early
    sigaction(SIGUSR1, &action, &saved);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 4 MiB is far more than a pipe holds by default, 64 KiB on Linux, so the writer keeps
    // blocking and the signals can arrive in the middle of a write.
    std::vector<u8> data(4u << 20);
    // The first term repeats after 256 bytes, so alone it would hide a lost or doubled 4096-byte
    // block. The shifted index adds 1 per block and makes neighbouring blocks differ.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 31 + (i >> 12));

    PlatformFile file = {PlatformFileStatus_Ok, 0, OA_STR("pipe"), fds[1]};
    u64 written = 0;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        written = linux_write_to_file(&file, data.size(), data.data());
        done = true;
    });
    std::vector<u8> received;
    received.reserve(data.size());
    u8 buffer[8192];
    u32 reads = 0;
    while (received.size() < data.size())
    {
        ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        ASSERT_GT(got, 0);
        received.insert(received.end(), buffer, buffer + got);
        // Signals go out after each sixteenth read, at most 128 KiB of data apart. The thread is
        // not joined until the loop ends, so its handle is still valid here.
        if (++reads % 16 == 0 && !done) pthread_kill(writer.native_handle(), SIGUSR1);
    }
    // The join comes before written and file are read, as the writer thread sets them. It also
    // precedes restoring the signal action: the default action of SIGUSR1 would end the process if
    // one arrived late.
    writer.join();
    sigaction(SIGUSR1, &saved, nullptr);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(file.size, data.size());
    EXPECT_TRUE(received == data);
    // Without at least one delivered signal the test would pass and prove nothing about
    // interruptions.
    EXPECT_GT(gSignals.load(), 0u);
}

// [SECTION] Removal and sizes
TEST_F(FilesTest, RemovalAndSizes)
{
    make("gone", "abc");
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("full").c_str(), 0700), 0);
    make("full/inside", "x");
    EXPECT_EQ(linux_get_file_size(str(path("gone"))), 3u);
    // A directory reports 0, the same answer as a missing name, so a size of 0 does not prove that
    // a file exists.
    EXPECT_EQ(linux_get_file_size(str(path("empty"))), 0u);
    EXPECT_EQ(linux_get_file_size(str(path("missing"))), 0u);
    EXPECT_EQ(linux_remove_file(str(path("gone"))), 1u);
    EXPECT_EQ(linux_remove_file(str(path("gone"))), 0u);
    EXPECT_EQ(access(path("gone").c_str(), F_OK), -1);
    // Removal also takes an empty directory. One with an entry in it is refused with 0 and stays.
    EXPECT_EQ(linux_remove_file(str(path("empty"))), 1u);
    EXPECT_EQ(linux_remove_file(str(path("full"))), 0u);
    EXPECT_EQ(linux_remove_file(OA_STR("stdout")), 0u); // an ordinary name here
}

// [SECTION] Log sink
namespace
{
// Standard error into a pipe while it lives (a pipe: no file size limit
// of the test applies); restore() gives back the stream and reads the text.
struct StderrCapture
{
    std::string text;
    // While saved is -1 there is no stream to give back. This holds before the redirection, after
    // a failed pipe2 and after restore().
    int saved = -1, readEnd = -1;
    StderrCapture()
    {
        // Flushed before the switch, so that text buffered earlier goes to the real stream and not
        // into the capture.
        fflush(stderr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        readEnd = fds[0];
        saved = dup(2);
        dup2(fds[1], 2);
        // Descriptor 2 is now the one write end left. Were this copy kept open, the read loop in
        // restore() would never see the end of the pipe.
        close(fds[1]);
    }
    ~StderrCapture() { restore(); }
    // Nothing reads the pipe until this runs, so the captured text must fit into the pipe or the
    // writer would block. A second call returns the same text, which lets the destructor call it
    // again after a test has.
    const std::string& restore()
    {
        if (saved < 0) return text;
        fflush(stderr);
        // Putting the saved stream over descriptor 2 closes the last write end. It has to happen
        // before the loop, which ends when read reports the end of the pipe.
        dup2(saved, 2);
        close(saved);
        saved = -1;
        char chunk[4096];
        for (ssize_t n; (n = read(readEnd, chunk, sizeof(chunk))) > 0;) text.append(chunk, (size_t)n);
        close(readEnd);
        return text;
    }
};
} // namespace

TEST_F(FilesTest, TheLogSinkAppendsAndWhatDoesNotOpenGoesToStandardError)
{
    std::string name = path("log.txt");
    linux_log_sink_write(str(name), OA_Buffer{4, (u8*)"one\n"});
    linux_log_sink_write(str(name), OA_Buffer{4, (u8*)"two\n"});
    EXPECT_EQ(contents(name), "one\ntwo\n");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    {
        // Not a regular file: the text goes to standard error instead.
        StderrCapture err;
        linux_log_sink_write(str(path("sub")), OA_Buffer{4, (u8*)"lost"});
        EXPECT_EQ(err.restore(), "lost");
    }

    // The platform's logger writes its drains through it.
    logger->sinkWrite = linux_log_sink_write;
    // Both sinks name the same file, and yet the drained line is expected in it once. Its number
    // is 0000 because the direct sink writes above did not pass through the logger.
    logger_set_sinks(logger, str(name), str(name));
    OA_LOG(gSystemLog, OA_LogLevel_Warning, "drained");
    flush_log_to_file(logger, 0);
    EXPECT_EQ(contents(name), "one\ntwo\n\033[33m[0000]:--WARNING-::[SYSTEM]: drained\033[0m\n");
}

// A log file that does not take the text (a full disk, a name that is no
// longer a file) does not lose it: what the file did not take goes to
// standard error, once; the standard streams are not doubled.
TEST_F(FilesTest, LogTextTheFileDoesNotTakeGoesToStandardError)
{
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    struct Case
    {
        // inFile and onStderr split the text between the two destinations; in each row one of them
        // holds the whole line and the other is empty.
        std::string sink, text, inFile, onStderr;
    };
    const std::string line = "--ERROR---::app.cpp:1: a line\033[0m\n";
    const Case cases[] = {
        {path("dir"), line, "", line},
        {"/dev/full", line, "", line},
        {path("missing/log.txt"), line, "", line},
        {path("fine.txt"), line, line, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sink);
        StderrCapture err;
        linux_log_sink_write(str(c.sink), OA_Buffer{(u32)c.text.size(), (u8*)c.text.data()});
        EXPECT_EQ(err.restore(), c.onStderr);
        // Rows with nothing expected in a file are not read back. For /dev/full this matters:
        // reading it yields NUL bytes without end, so contents() would never return.
        if (!c.inFile.empty())
        {
            EXPECT_EQ(contents(c.sink), c.inFile);
        }
    }

    // A disk that fills during the write (a file size limit here): the
    // first bytes are in the file, the rest on standard error.
    std::string name = path("filling.txt");
    std::string text(3000, 'x');
    StderrCapture filling;
    // Of the 3000 bytes, 1000 fit under the limit and 2000 go to standard error. The capture is a
    // pipe, which the file size limit does not affect.
    with_file_size_limit(1000, [&] { linux_log_sink_write(str(name), OA_Buffer{(u32)text.size(), (u8*)text.data()}); });
    std::string kept = contents(name);
    EXPECT_EQ(kept.size(), 1000u);
    // Joining both parts must give the original text, which rules out bytes that are lost, written
    // twice or out of order. restore() also hands the stream back before the next capture begins.
    EXPECT_EQ(kept + filling.restore(), text);

    // Through the logger's drain: a log file on a full disk.
    logger->sinkWrite = linux_log_sink_write;
    logger_set_sinks(logger, OA_STR("/dev/full"), OA_STR("/dev/full"));
    OA_LOG(gSystemLog, OA_LogLevel_Error, "not lost");
    // The capture begins after the message is logged and just before the drain, so the text it
    // holds was written by the flush.
    StderrCapture err;
    flush_log_to_file(logger, 0);
    std::string shown = err.restore();
    EXPECT_NE(shown.find("[0000]:--ERROR---::[SYSTEM]: not lost\033[0m\n"), std::string::npos) << shown;
}

TEST_F(FilesTest, ThePlatformLoggerStartsWithItsGroups)
{
    EXPECT_EQ(gLogger, logger);
    EXPECT_EQ(logger->groupCount, 3u);
    EXPECT_TRUE(strings_are_equal(logger->groups[0].name, OA_STR("GLOBAL")));
    // GLOBAL sits at index 0, while the other two groups are found through the indices kept in
    // gSystemLog and gFileLog.
    EXPECT_TRUE(strings_are_equal(logger->groups[gSystemLog].name, OA_STR("SYSTEM")));
    EXPECT_TRUE(strings_are_equal(logger->groups[gFileLog].name, OA_STR("FILE")));
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(logger->groups[i].threshold, OA_LogLevel_Danger);
        EXPECT_EQ(logger->groups[i].flags, 0x31u);
    }
}

} // namespace

namespace
{

// Turns a variable argument list into the va_list that the function takes. For type 1 the call
// ends the process, so va_end is reached for a warning but not for a fatal error.
void error_message(u32 type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    linux_error_message_to_stderr(type, format, args);
    va_end(args);
}

TEST(ErrorMessageWithoutDisplay, TitleAndTextGoToStandardError)
{
    ::testing::internal::CaptureStderr();
    error_message(0, "careful: %u", 3u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Orvik Audio | Warning: careful: 3\n");
    // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
    // program. The pattern is a regular expression matched against the child's standard error,
    // hence the escaped bar. Here %S takes an OA_String, not the wide string of the standard
    // printf.
    EXPECT_EXIT(error_message(1, "Could not load embedded font! %S", OA_STR("file compression")),
                ::testing::ExitedWithCode(1),
                "^Orvik Audio \\| Fatal Error: Could not load embedded font! file compression\n$");
}

} // namespace
