// The file dialogs: the sort, the filter and extension tables, paths at
// their limits, the relative display, the toolkit's own open and save
// windows over temporary directories (the real listing), and the native
// dialog through the stand-in program as zenity and kdialog.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "linux_files.h"
#include "linux_process.h"
#include "orui_file_dialog.h"
#include "orui_harness.h"
#include "orui_render.h"
#include "orui_textbox.h"

extern PlatformApi gPlatform;

// A view without a copy: the string has to outlive every use of the result.
static OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }
static std::string text_of(OA_String s) { return std::string((char*)s.data, s.size); }

// [SECTION] Sort
static std::vector<std::string> sorted_names(std::vector<std::pair<u32, std::string>> entries)
{
    std::vector<PlatformFileDir> dirs;
    // By reference, because the records point into the strings of the entries; a loop copy would
    // leave them dangling.
    for (auto& e : entries) dirs.push_back(PlatformFileDir{e.first, str(e.second)});
    // The group refers to the vector's own storage, so the sort reorders the vector in place.
    PlatformFileDirGroup group = {OA_String{}, (u32)dirs.size(), dirs.data()};
    orui_sort_listing(&group);
    std::vector<std::string> names;
    for (PlatformFileDir& d : dirs) names.push_back(text_of(d.name));
    return names;
}

TEST(FileDialogSort, DirectoriesFirstThenSignedBytes)
{
    const u32 F = PlatformFileDirKind_File, D = PlatformFileDirKind_Directory;
    EXPECT_EQ(sorted_names({{D, "b"}, {F, "a.zr5"}, {D, "A"}, {F, "B.zr5"}}),
              (std::vector<std::string>{"A", "b", "B.zr5", "a.zr5"}));
    // A name that is a prefix of another comes before it.
    EXPECT_EQ(sorted_names({{F, "abc"}, {F, "ab"}, {F, "a"}}), (std::vector<std::string>{"a", "ab", "abc"}));
    // Bytes compare as signed: 0xC3 is -61 and so comes before 'A', which is 65.
    EXPECT_EQ(sorted_names({{F, "z"}, {F, "\xC3\xA9"}, {F, "A"}}), (std::vector<std::string>{"\xC3\xA9", "A", "z"}));
}

TEST(FileDialogSort, RandomNamesAgainstAReference)
{
    // A fixed seed, so a failure repeats with the same names.
    std::mt19937 random(44);
    std::vector<std::pair<u32, std::string>> entries;
    for (int i = 0; i < 2000; i++)
    {
        std::string name(1 + random() % 6, ' ');
        // Just eight different bytes, two of them above 0x7F. Short names from so few make
        // duplicates and shared prefixes common, where a faulty comparison would show.
        for (char& c : name) c = "aAbB.\x80\xC3z"[random() % 8];
        entries.push_back({random() % 2 ? (u32)PlatformFileDirKind_File : (u32)PlatformFileDirKind_Directory, name});
    }
    std::vector<PlatformFileDir> dirs;
    for (auto& e : entries) dirs.push_back(PlatformFileDir{e.first, str(e.second)});
    PlatformFileDirGroup group = {OA_String{}, (u32)dirs.size(), dirs.data()};
    orui_sort_listing(&group);
    // The expected order as a vector: 0 for a directory or 1 for another kind, then the signed
    // bytes. Vectors compare element by element and a prefix is the smaller, the same rule as for
    // the names.
    auto key = [](const PlatformFileDir& d) {
        std::vector<int> k;
        k.push_back(d.kind == PlatformFileDirKind_Directory ? 0 : 1);
        for (u32 i = 0; i < d.name.size; i++) k.push_back((s8)d.name.data[i]);
        return k;
    };
    // Less or equal, since the random names repeat.
    for (size_t i = 1; i < dirs.size(); i++) ASSERT_LE(key(dirs[i - 1]), key(dirs[i])) << i;
    std::vector<std::string> before, after;
    for (auto& e : entries) before.push_back(e.second);
    for (auto& d : dirs) after.push_back(text_of(d.name));
    // With both sides sorted alike, equality means that no name was lost, doubled or altered by
    // the swaps.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

// [SECTION] Filters
struct FilterRecord
{
    OruiFileFilters filters = {};
    // Left uninitialised, so the terminator that the parse test looks for after each pattern must
    // have been written by the parser.
    u8 buffers[ORUI_FILE_FILTER_COUNT][ORUI_FILE_FILTER_SIZE];
    FilterRecord()
    {
        // The parser writes into storage the caller provides. The patterns point into this same
        // object, so a copied record would still refer to the buffers of the first.
        for (u32 i = 0; i < ORUI_FILE_FILTER_COUNT; i++) filters.patterns[i] = OA_String{0, buffers[i]};
    }
};

TEST(FileDialogFilter, ParseTable)
{
    OA_Logger* logger = log_capture_start();
    gLogger = logger;
    std::string twenty, hundred(100, 'x');
    // Twenty patterns, "e0;e1;" up to "e19;", more than the sixteen that a record keeps.
    for (int i = 0; i < 20; i++) twenty += "e" + std::to_string(i) + ";";
    struct Case
    {
        std::string text;
        // An empty text or a "*" sets allFiles, and "*" takes no slot. An empty pattern in the
        // middle counts, one after the last separator does not. A pattern too long for its slot is
        // dropped by itself: "zr5", 100 letters and "dat" give a count of 2, with "dat" moved up.
        u32 allFiles, count;
        std::vector<std::string> patterns;
        bool logged;
    } cases[] = {
        {"zr5;dat", 0, 2, {"zr5", "dat"}, false},
        {"zr5,*", 1, 1, {"zr5"}, false},
        {"", 1, 0, {}, false},
        {"zr5;;dat", 0, 3, {"zr5", "", "dat"}, false},
        {"zr5;", 0, 1, {"zr5"}, false},
        {twenty, 0, 16, {"e0", "e1"}, true},
        {"zr5;" + hundred + ";dat", 0, 2, {"zr5", "dat"}, true},
    };
    for (const Case& c : cases)
    {
        FilterRecord r;
        orui_parse_file_filter(&r.filters, str(c.text));
        EXPECT_EQ(r.filters.allFiles, c.allFiles) << c.text;
        EXPECT_EQ(r.filters.count, c.count) << c.text;
        // Compares just the patterns the case lists; for the twenty these are the first two, and
        // the count covers the others.
        for (size_t i = 0; i < c.patterns.size(); i++)
        {
            EXPECT_EQ(text_of(r.filters.patterns[i]), c.patterns[i]) << c.text;
            EXPECT_EQ(r.filters.patterns[i].data[r.filters.patterns[i].size], 0);
        }
        // Taking the log empties it, so each case is judged by its own messages.
        std::string log = log_capture_take(logger);
        EXPECT_EQ(log.find("dropped") != std::string::npos, c.logged) << c.text << log;
    }
    orui_parse_file_filter(nullptr, OA_STR("zr5")); // no record: nothing
    log_capture_end(logger);
}

TEST(FileDialogFilter, ExtensionTable)
{
    FilterRecord zr5;
    orui_parse_file_filter(&zr5.filters, OA_STR("zr5"));
    FilterRecord withEmpty;
    // The empty pattern in the middle lets names without an extension through.
    orui_parse_file_filter(&withEmpty.filters, OA_STR("zr5;;dat"));
    struct Case
    {
        const char* name;
        // The extension is what follows the last dot, compared with case: "a.b.zr5" passes and
        // "a.ZR5" does not. "a", "a." and "zr5" have none and pass with the empty pattern alone,
        // while ".zr5" counts as having one.
        bool zr5, withEmpty;
    } cases[] = {
        {"a.zr5", true, true}, {"a", false, true},    {"a.", false, true},     {".zr5", true, true},
        {"a.ZR5", false, false}, {"a.b.zr5", true, true}, {"x.dat", false, true}, {"zr5", false, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ((bool)orui_file_passes_filter(&zr5.filters, OA_String{(u32)strlen(c.name), (u8*)c.name}), c.zr5)
            << c.name;
        EXPECT_EQ((bool)orui_file_passes_filter(&withEmpty.filters, OA_String{(u32)strlen(c.name), (u8*)c.name}),
                  c.withEmpty)
            << c.name;
    }
    // Without a filter record every name passes.
    EXPECT_TRUE(orui_file_passes_filter(nullptr, OA_STR("a")));
    FilterRecord all;
    orui_parse_file_filter(&all.filters, OA_STR("zr5,*"));
    // The "*" admits an extension that is not among the patterns.
    EXPECT_TRUE(orui_file_passes_filter(&all.filters, OA_STR("a.txt")));
}

// [SECTION] The toolkit's windows over a temporary directory
struct FileDialogTest : ::testing::Test
{
    OruiHarness h;
    std::string root;
    OruiFileDialog dialog = {};
    std::string pathBuffer = std::string(ORUI_FILE_PATH_SIZE, '\0');
    // Starts empty but points into the buffer above, where the accepted path is written. The
    // buffer must be declared first, since this initialiser reads its address.
    OA_String path = {0, (u8*)pathBuffer.data()};
    u32 result = 0;
    OruiFileDialogStyle style = {};

    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so it has to be a writable array.
        char name[] = "/tmp/zr5_dialog_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        // The real directory listing, so the tests see actual files.
        gPlatform.getAllInDir = linux_get_all_in_dir;
        gPlatform.pathSeparator = OA_STR("/");
        // Null dialog functions select the toolkit's own windows; the native tests set them later.
        gPlatform.fileDialogOpen = nullptr;
        gPlatform.fileDialogSave = nullptr;
        style = h.ui->fileDialogStyle;
    }
    void TearDown() override
    {
        // The member dialog's arena belongs to the fixture. A test with a local dialog has to free
        // that one itself.
        free_arena(&dialog.arena);
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        gPlatform.getAllInDir = nullptr;
    }

    void make_dir(const std::string& relative) { ASSERT_EQ(mkdir((root + "/" + relative).c_str(), 0700), 0); }
    void make_file(const std::string& relative) { std::ofstream(root + "/" + relative) << "x"; }

    // One frame with the open (or save) dialog as the window's only control.
    u32 frame(bool save = false, const char* filter = "zr5")
    {
        h.frame([&](OruiState* ui) {
            if (save) result = orui_file_dialog_save(ui, &dialog, &path, OA_STR("Save"), OA_String{(u32)strlen(filter), (u8*)filter}, str(root), &style);
            else result = orui_file_dialog_open(ui, &dialog, &path, OA_STR("Load"), OA_String{(u32)strlen(filter), (u8*)filter}, str(root), 0, &style);
        });
        return result;
    }
    // The pointer comes to rest first, so that the window under it is the
    // hover root when the press comes.
    void click(v2 p)
    {
        h.move(p);
        frame(saving, filterText);
        h.press();
        frame(saving, filterText);
        h.release();
        frame(saving, filterText);
    }
    // What click() and open_window() draw on their frames. A save test sets this before the first
    // opening; otherwise those frames would show the open dialog instead.
    bool saving = false;
    const char* filterText = "zr5";

    // Where the toolkit drew a text this frame (just inside its record's
    // position; the last one drawn, the frontmost); none when not drawn.
    bool find_text(const std::string& wanted, v2* at)
    {
        bool found = false;
        for (u32 offset : orui_walk(h.ui))
        {
            OruiCommand header;
            memcpy(&header, h.ui->commandList + offset, sizeof(header));
            if (header.type != OruiCommand_Text || orui_record_text(h.ui, offset) != wanted) continue;
            // Records lie at byte offsets in the list, so they are copied out: the header first to
            // learn the type, then the full record.
            OruiTextCommand t;
            memcpy(&t, h.ui->commandList + offset, sizeof(t));
            *at = v2{t.position.x + 2, t.position.y + 2};
            found = true;
        }
        return found;
    }
    void open_window()
    {
        h.move(-390, -290);
        frame(saving, filterText); // the field button's place
        v2 field = {};
        ASSERT_TRUE(find_text(saving ? "Save" : "Load", &field));
        click(field);
        ASSERT_EQ(dialog.open, 1u);
        // One more frame with the window open, so that callers can look up its controls at once.
        frame(saving, filterText);
    }
    std::string current_path() { return text_of(dialog.browse->path); }

    bool find_icon(u32 kind, v2* at)
    {
        bool found = false;
        for (u32 offset : orui_walk(h.ui))
        {
            OruiCommand header;
            memcpy(&header, h.ui->commandList + offset, sizeof(header));
            if (header.type != OruiCommand_Icon) continue;
            OruiIconCommand icon;
            memcpy(&icon, h.ui->commandList + offset, sizeof(icon));
            if (icon.kind != kind) continue;
            *at = v2{0.5f * (icon.rect.min.x + icon.rect.max.x), 0.5f * (icon.rect.min.y + icon.rect.max.y)};
            // As with texts, a later icon of the same kind replaces an earlier one.
            found = true;
        }
        return found;
    }
    void close_window_now()
    {
        OA_String title = saving ? OA_STR("File Saver") : OA_STR("File Selection");
        h.frame([&](OruiState* ui) {
            // The window's id lies in a scope made from the path record, and the title must match
            // the one the window was opened with.
            orui_push_id(ui, orui_get_id(ui, &path, sizeof(path)));
            OruiContainer* c = orui_get_container(ui, orui_get_id(ui, title), OruiOpt_OnlyIfOpen);
            // Touches the container's flag alone; the open field of the dialog record is left to
            // the caller.
            if (c) c->flags &= ~(u32)OruiContainer_Open;
            orui_pop_id(ui);
        });
    }
    // Cancel, then open again in another directory.
    void close_and_reopen_at(const std::string& directory)
    {
        v2 cancel = {};
        ASSERT_TRUE(find_text("Cancel", &cancel));
        click(cancel);
        ASSERT_EQ(dialog.open, 0u);
        // The browse path outlives the window, and the next opening starts from it, so changing it
        // while closed moves the dialog.
        path_of_browse(directory);
        open_window();
    }
    void path_of_browse(const std::string& directory)
    {
        // The size plus one brings the terminator along. The browse record exists only after a
        // first opening, and the directory has to fit its buffer.
        memcpy(dialog.browse->path.data, directory.c_str(), directory.size() + 1);
        dialog.browse->path.size = (u32)directory.size();
    }
    // Types a name into the save window's file-name box.
    void type_name(const std::string& name)
    {
        // An empty box draws no text to search for, so it is reached from the extensions line
        // below it.
        v2 box = {};
        ASSERT_TRUE(find_text("Allowed extensions: zr5", &box));
        box.y -= h.ui->style->size.y; // the row above
        click(box);
        h.input.text = OA_String{(u32)name.size(), (u8*)name.data()};
        frame(true);
        // Cleared after its frame, so that the name is not typed twice and no view of it stays
        // behind.
        h.input.text = OA_String{};
    }
};

TEST_F(FileDialogTest, OpenWindowChoosesAFile)
{
    make_dir("sub");
    make_file("a.zr5");
    make_file("b.txt");
    make_file("sub/c.zr5");
    open_window();
    // sub, a.zr5 and b.txt. The listing does not descend into sub, and a file the filter refuses
    // is still listed.
    EXPECT_EQ(dialog.listing->count, 3u);
    EXPECT_EQ(text_of(dialog.listing->entries[0].name), "sub");
    EXPECT_EQ(current_path(), root + "/");

    // Open is disabled until a file is clicked.
    v2 open = {};
    ASSERT_TRUE(find_text("Open", &open));
    click(open);
    EXPECT_EQ(dialog.open, 1u);

    v2 entry = {};
    ASSERT_TRUE(find_text("b.txt", &entry));
    click(entry); // another extension: disabled
    EXPECT_EQ(current_path(), root + "/");
    ASSERT_TRUE(find_text("a.zr5", &entry));
    click(entry);
    // A click on a file appends its name to the browse path; the result is written only when the
    // choice is accepted.
    EXPECT_EQ(current_path(), root + "/a.zr5");
    EXPECT_EQ(dialog.browse->flags & OruiFile_IsFile, (u32)OruiFile_IsFile);

    ASSERT_TRUE(find_text("Open", &open));
    h.move(open);
    frame();
    // The steps of click() are written out because the result comes on the press frame, and
    // click() returns nothing.
    h.press();
    EXPECT_EQ(frame(), 2u);
    h.release();
    EXPECT_EQ(text_of(path), root + "/a.zr5");
    EXPECT_EQ(dialog.open, 0u);
    EXPECT_EQ(current_path(), root + "/") << "back to the directory for the next opening";
}

TEST_F(FileDialogTest, DoubleClickAcceptsAndDirectoriesRelist)
{
    make_dir("sub");
    make_file("sub/c.zr5");
    open_window();
    v2 entry = {};
    ASSERT_TRUE(find_text("sub", &entry));
    click(entry);
    // Entering a directory adds its name and a separator, then lists it anew.
    EXPECT_EQ(current_path(), root + "/sub/");
    ASSERT_EQ(dialog.listing->count, 1u);
    EXPECT_EQ(text_of(dialog.listing->entries[0].name), "c.zr5");

    ASSERT_TRUE(find_text("c.zr5", &entry));
    click(entry);
    h.move(entry);
    // The click just made was the first of the pair, so this press completes a double click.
    h.press();
    EXPECT_EQ(frame(), 2u) << "the second click within 400 ms";
    h.release();
    frame();
    EXPECT_EQ(text_of(path), root + "/sub/c.zr5");

    open_window();
    // The start directory passed in is still the root; the kept browse path takes precedence over
    // it.
    EXPECT_EQ(current_path(), root + "/sub/") << "the next opening starts where the last ended";
}

TEST_F(FileDialogTest, PressOutsideClosesWithoutAResult)
{
    make_file("a.zr5");
    open_window();
    // A corner of the screen that the window does not cover.
    click(v2{-395, 295});
    EXPECT_EQ(dialog.open, 0u);
    EXPECT_EQ(text_of(path), "");
}

TEST_F(FileDialogTest, PreparingTwiceKeepsTheArena)
{
    make_file("a.zr5");
    open_window();
    // Preparing has to reset the arena's temporary memory each time. Fifty repetitions would
    // otherwise show as another block, a higher fill or nested temporary scopes.
    PlatformMemoryBlock* block = dialog.arena.currentBlock;
    u64 used = block->used;
    for (int i = 0; i < 50; i++)
        orui_open_file_dialog_open(h.ui, &dialog, OA_STR("zr5"), str(root), OA_STR("File Selection"), &style);
    EXPECT_EQ(dialog.arena.currentBlock, block);
    EXPECT_EQ(dialog.arena.currentBlock->used, used);
    EXPECT_EQ(dialog.arena.tempCount, 1u);
}

TEST_F(FileDialogTest, SaveEnablesByNameAndExtension)
{
    // Set before opening, since it selects the save dialog in the shared helpers.
    saving = true;
    make_file("old.zr5");
    open_window();
    EXPECT_EQ(dialog.kind, 2u);
    struct Case
    {
        const char* name;
        // A bare name gets the filter's extension, and "x." gets it without a second dot. Refused
        // are another extension, a difference in case, an empty name, "." and a name with a
        // separator.
        bool enabled;
        const char* saved; // the name the path ends in
    } cases[] = {
        {"x", true, "x.zr5"},         // no extension: the filter's is added
        {"living room", true, "living room.zr5"},
        {"x.", true, "x.zr5"},
        {"x.zr5", true, "x.zr5"},
        {"x.ZR5", false, ""},         // another extension stays as typed
        {"x.txt", false, ""},
        {".", false, ""},
        {"", false, ""},
        {"a/b.zr5", false, ""},
    };
    for (const Case& c : cases)
    {
        dialog.browse->fileName.size = 0;
        // Written straight into the box's buffer, terminator included, so each case tests the rule
        // for names and not the typing.
        memcpy(dialog.browse->fileName.data, c.name, strlen(c.name) + 1);
        dialog.browse->fileName.size = (u32)strlen(c.name);
        frame(true);
        v2 save = {};
        // The field button carries the same word; the window is drawn later, so the match kept is
        // its button.
        ASSERT_TRUE(find_text("Save", &save));
        h.move(save);
        frame(true);
        h.press();
        u32 r = frame(true);
        h.release();
        EXPECT_EQ(r == 2, c.enabled) << c.name;
        if (r == 2)
        {
            EXPECT_EQ(text_of(path), root + "/" + c.saved);
            // An accepted name closes the window and the next case needs it open; after a refusal
            // it is still there.
            open_window();
        }
    }
}

TEST_F(FileDialogTest, ParentButtonAndTheRoot)
{
    make_dir("sub");
    make_file("sub/c.zr5");
    open_window();
    v2 entry = {};
    ASSERT_TRUE(find_text("sub", &entry));
    click(entry);
    ASSERT_EQ(current_path(), root + "/sub/");
    ASSERT_TRUE(find_text("c.zr5", &entry));
    click(entry);
    ASSERT_EQ(current_path(), root + "/sub/c.zr5");
    v2 up = {};
    ASSERT_TRUE(find_icon(OruiIcon_ArrowUp, &up));
    click(up);
    EXPECT_EQ(current_path(), root + "/") << "a chosen file is stripped, then one level up";
    // Just sub is left in the parent's listing, so the directory was listed again and not only the
    // path changed.
    EXPECT_EQ(dialog.listing->count, 1u);

    // At the root the parent button does nothing.
    close_and_reopen_at("/");
    // The flag marks that there is no parent to go to.
    EXPECT_EQ(dialog.browse->flags & OruiFile_AtRoot, (u32)OruiFile_AtRoot);
    ASSERT_TRUE(find_icon(OruiIcon_ArrowUp, &up));
    click(up);
    EXPECT_EQ(current_path(), "/");
}

TEST_F(FileDialogTest, ADirectoryRemovedAfterListing)
{
    saving = true;
    make_dir("gone");
    open_window();
    // Removed on disk while the window still shows the old listing, so its entry can be clicked.
    ASSERT_EQ(rmdir((root + "/gone").c_str()), 0);
    v2 entry = {};
    ASSERT_TRUE(find_text("gone", &entry));
    click(entry);
    EXPECT_EQ(current_path(), root + "/gone/");
    // A failed listing is an empty one without a base path, not a null pointer, and the browse
    // path has moved all the same.
    ASSERT_NE(dialog.listing, nullptr);
    EXPECT_EQ(dialog.listing->count, 0u);
    EXPECT_EQ(dialog.listing->basePath.size, 0u);
    // No base path: Save stays disabled whatever the name.
    type_name("x.zr5");
    v2 save = {};
    ASSERT_TRUE(find_text("Save", &save));
    h.move(save);
    frame(true);
    h.press();
    EXPECT_EQ(frame(true), 0u);
    h.release();
    frame(true);
    EXPECT_EQ(dialog.open, 1u);
    EXPECT_EQ(text_of(path), "");
}

TEST_F(FileDialogTest, StartDirectoriesAtThePathLimit)
{
    // The default directory that a start path too long to keep gives way to.
    gPlatform.exeDirectory = OA_STR("/opt/zr5");
    struct Case
    {
        // Length in bytes. The path and its closing separator may take 1023: 1022 + 1 fits and
        // 1023 + 1 does not, wherever the last character begins.
        u32 length;
        bool twoByteEnd;
        bool kept;
    } cases[] = {{1021, false, true}, {1022, false, true}, {1023, false, false}, {1024, false, false},
                 {1025, false, false}, {1022, true, true},  {1023, true, false}};
    for (const Case& c : cases)
    {
        // A slash, then filler up to the length, with two bytes left for the last character if
        // asked for. For 1022 that is 1 + 1019 + 2.
        std::string start = "/" + std::string(c.length - 1 - (c.twoByteEnd ? 2 : 0), 'd');
        if (c.twoByteEnd) start += "\xC3\xA9";
        ASSERT_EQ(start.size(), c.length);
        // A fresh record for each case; a kept browse path would hide the start directory under
        // test.
        OruiFileDialog d = {};
        h.frame([&](OruiState* ui) {
            orui_open_file_dialog_open(ui, &d, OA_STR("zr5"), str(start), OA_STR("File Selection"), &style);
        });
        std::string got = text_of(d.browse->path);
        if (c.kept) EXPECT_EQ(got, start + "/") << c.length;
        else EXPECT_EQ(got, "/opt/zr5/") << c.length << " gives way to the default directory";
        EXPECT_LE(got.size(), 1023u);
        d.open = 0;
        // The local dialog goes away with the loop pass, so its window is closed and its arena
        // freed before the next case.
        close_window_now();
        free_arena(&d.arena);
    }
    // Takes the messages about the refused start paths and discards them.
    h.log();
}

TEST_F(FileDialogTest, ALongNameAfterAShortOneIsCopiedWhole)
{
    // 24 bytes against 5 for the short name. The second choice must not be cut to the length of
    // the first.
    std::string longName = std::string(20, 'n') + ".zr5";
    make_file("a.zr5");
    make_file(longName);
    for (const std::string& name : {std::string("a.zr5"), longName})
    {
        open_window();
        v2 entry = {};
        ASSERT_TRUE(find_text(name, &entry));
        click(entry);
        h.move(entry);
        frame();
        // The click above was the first of a double click; this press accepts.
        h.press();
        EXPECT_EQ(frame(), 2u) << name;
        h.release();
        frame();
        EXPECT_EQ(text_of(path), root + "/" + name);
    }
}

TEST_F(FileDialogTest, EntryClickThatWouldPassTheLimitChangesNothing)
{
    // A directory whose path with a long entry name passes 1023 bytes.
    std::string deep = root;
    // The root has 22 bytes and each pass adds 201, so the loop ends after four passes at 826.
    // With a separator and the name of 254 bytes that makes 1081. The parts stay at 200 because a
    // single file name may have at most 255 bytes.
    while (deep.size() < 1023 - 260)
    {
        deep += "/" + std::string(200, 'q');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string name = std::string(250, 'z') + ".zr5";
    std::ofstream(deep + "/" + name) << "x";
    open_window();
    close_and_reopen_at(deep + "/");
    ASSERT_EQ(dialog.listing->count, 1u);
    // The name is wider than the window: the button is right of its icon.
    v2 icon = {};
    ASSERT_TRUE(find_icon(OruiIcon_File, &icon));
    click(v2{icon.x + 20, icon.y});
    EXPECT_EQ(current_path(), deep + "/") << "refused, the path kept";
    // The refusal is logged, so the unchanged path is not merely a click that missed.
    EXPECT_NE(h.log().find("refused"), std::string::npos);
}

TEST(FileDialogDisplay, RelativeToTheDefaultDirectory)
{
    // A zeroed state without a window is enough: the display needs nothing here beyond the default
    // directory.
    OruiState* state = (OruiState*)calloc(1, sizeof(OruiState));
    state->defaultDirectory = OA_STR("/opt/app");
    gPlatform.pathSeparator = OA_STR("/");
    struct Case
    {
        const char* text;
        // The directory itself becomes ".", and so does an empty text. "/opt/application/x" begins
        // with the same bytes but not at a separator, so it stays whole, as do paths above the
        // directory and plain labels.
        const char* shown;
    } cases[] = {{"/opt/app/x/y.zr5", "x/y.zr5"}, {"/opt/app/", "."},        {"/opt/app", "."},
                 {"/opt/application/x", "/opt/application/x"}, {"/opt", "/opt"}, {"Load", "Load"},
                 {"", "."}};
    for (const Case& c : cases)
        EXPECT_EQ(text_of(orui_file_relative_display(state, OA_String{(u32)strlen(c.text), (u8*)c.text})), c.shown)
            << c.text;
    free(state);
}

// [SECTION] The platform's dialog through the stand-in program
struct NativeDialogTest : FileDialogTest
{
    std::string savedPath;

    void SetUp() override
    {
        // Goes first, because it creates the root that the links and the configuration are put in.
        FileDialogTest::SetUp();
        const char* standin = getenv("DIALOG_STANDIN");
        ASSERT_NE(standin, nullptr) << "DIALOG_STANDIN names the stand-in program";
        make_dir("bin");
        make_dir("config");
        // One program under both names, so the same scripts serve both kinds of dialog.
        for (const char* program : {"zenity", "kdialog"})
            ASSERT_EQ(symlink(standin, (root + "/bin/" + program).c_str()), 0);
        savedPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        // The test's directory comes first in the search, ahead of any dialog program installed on
        // the machine.
        setenv("PATH", (root + "/bin:" + savedPath).c_str(), 1);
        setenv("STANDIN_DIR", (root + "/config").c_str(), 1);
        logger_set_all_flags(h.logger, 0); // every error line, none collapsed into a repeat
    }
    void TearDown() override
    {
        // Restored before the base class cleans up, since its shell command must find rm and a
        // test may have reduced the search path to the test's own directory.
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("STANDIN_DIR");
        gPlatform.fileDialogOpen = nullptr;
        gPlatform.fileDialogSave = nullptr;
        FileDialogTest::TearDown();
    }
    void answer(const char* program, const std::string& output, int status)
    {
        std::ofstream(root + "/config/" + program + ".out") << output;
        std::ofstream(root + "/config/" + program + ".status") << status;
    }
    // The field pressed, then the frame that runs the program.
    u32 run(bool save)
    {
        saving = save;
        h.move(-390, -290);
        frame(save, "zr5");
        v2 field = {};
        EXPECT_TRUE(find_text(save ? "Save" : "Load", &field));
        h.move(field);
        frame(save, "zr5");
        h.press();
        // The press only marks the dialog as open; the program runs on the next frame, whose
        // result is returned.
        frame(save, "zr5");
        h.release();
        EXPECT_EQ(dialog.open, 1u);
        return frame(save, "zr5");
    }
};

TEST_F(NativeDialogTest, ChoiceCancelAndFailure)
{
    struct Program
    {
        const char* name;
        PlatformFileDialogOpen* open;
        PlatformFileDialogSave* save;
    } programs[] = {{"zenity", linux_zenity_file_dialog_open, linux_zenity_file_dialog_save},
                    {"kdialog", linux_kdialog_file_dialog_open, linux_kdialog_file_dialog_save}};
    for (const Program& p : programs)
    {
        for (bool save : {false, true})
        {
            gPlatform.fileDialogOpen = p.open;
            gPlatform.fileDialogSave = p.save;
            // Freed before the record is overwritten, which would otherwise lose the arena's
            // blocks. Each combination starts without a browse path, so the root is its start
            // directory.
            free_arena(&dialog.arena);
            dialog = OruiFileDialog{};
            path.size = 0;
            std::string what = std::string(p.name) + (save ? " save" : " open");

            answer(p.name, "/srv/presets/a.zr5\n", 0);
            EXPECT_EQ(run(save), 2u) << what;
            // The line end after the program's answer is not part of the path.
            EXPECT_EQ(text_of(path), "/srv/presets/a.zr5") << what;
            EXPECT_EQ(dialog.open, 0u);
            EXPECT_EQ(current_path(), "/srv/presets/") << what << ": the next start";
            std::string cwd;
            std::getline(std::ifstream(root + "/config/" + p.name + ".cwd"), cwd);
            EXPECT_EQ(cwd, root) << what << ": started in the start directory";

            // Status 1 without output is a cancel: no result, no error, and the earlier path
            // stays.
            answer(p.name, "", 1);
            EXPECT_EQ(run(save), 0u) << what << ": cancelled";
            EXPECT_EQ(text_of(path), "/srv/presets/a.zr5");
            EXPECT_EQ(h.log().find("File dialog error!"), std::string::npos);

            // Success without a path is an error, unlike the cancel before it.
            answer(p.name, "", 0);
            EXPECT_EQ(run(save), 0u) << what << ": failed";
            EXPECT_NE(h.log().find("File dialog error!"), std::string::npos);

            // 1100 bytes with the slash, more than a path may have, so it is refused as a whole
            // and not shortened.
            answer(p.name, "/" + std::string(1099, 'a') + "\n", 0);
            EXPECT_EQ(run(save), 0u) << what << ": an answer that does not fit";
            EXPECT_EQ(text_of(path), "/srv/presets/a.zr5");
            // The log was emptied by the check before, so this error belongs to the long answer.
            EXPECT_NE(h.log().find("File dialog error!"), std::string::npos);
        }
    }
}

TEST_F(NativeDialogTest, AProgramThatCannotRunGivesWayToTheOwnWindowForTheRun)
{
    struct Program
    {
        const char* name;
        PlatformFileDialogOpen* open;
        PlatformFileDialogSave* save;
    } programs[] = {{"zenity", linux_zenity_file_dialog_open, linux_zenity_file_dialog_save},
                    {"kdialog", linux_kdialog_file_dialog_open, linux_kdialog_file_dialog_save}};
    struct Breakage
    {
        const char* name;
        // Three ways to fail: an exit with 127, a death by signal, and a program that is not
        // found, where error 2 is ENOENT. Each leaves its own text in the log.
        int status;
        int signal;
        bool missing;
        const char* logged;
    } breakages[] = {{"a library missing", 127, 0, false, "could not run (exit status 127)"},
                     {"a crash", 0, SIGSEGV, false, "ended by signal 11"},
                     {"not there after all", 0, 0, true, "could not be started (error 2)"}};
    // Counts the occurrences, so that a repeated message fails the test as surely as one that is
    // absent.
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    for (const Program& p : programs)
    {
        std::string link = root + "/bin/" + p.name, config = root + "/config/" + p.name;
        for (const Breakage& b : breakages)
        {
            for (bool save : {false, true})
            {
                std::string what = std::string(p.name) + (save ? " save, " : " open, ") + b.name;
                gPlatform.fileDialogOpen = p.open;
                gPlatform.fileDialogSave = p.save;
                // After a failure the own window is used from then on, and this setting would
                // carry over. It is reset in the test's copy and in the state, or later
                // combinations would not start the program at all.
                style.ownDialog = 0;
                h.ui->fileDialogStyle.ownDialog = 0;
                free_arena(&dialog.arena);
                dialog = OruiFileDialog{};
                path.size = 0;
                // A valid path is printed even by a run that fails. With the crash the status is 0
                // too, so the signal alone has to make the answer void.
                answer(p.name, "/srv/presets/a.zr5\n", b.status);
                if (b.signal) std::ofstream(config + ".signal") << b.signal;
                if (b.missing)
                {
                    // Nor the system's own further along the path.
                    ASSERT_EQ(unlink(link.c_str()), 0);
                    // With the link gone and just this directory searched, no program of that name
                    // can be found.
                    setenv("PATH", (root + "/bin").c_str(), 1);
                }
                h.log();

                // The press that asks for the dialog: the program fails, the
                // own window opens in its place.
                EXPECT_EQ(run(save), 0u) << what;
                // The dialog stays open across the failure, so the user gets a window from the
                // same press.
                EXPECT_EQ(dialog.open, 1u) << what;
                frame(save, "zr5"); // its first frame, then one laid out
                frame(save, "zr5");
                v2 at = {};
                EXPECT_TRUE(find_text("Cancel", &at)) << what;
                EXPECT_TRUE(find_text(save ? "Allowed extensions: zr5" : "Open", &at)) << what;
                std::string logged = h.log();
                EXPECT_EQ(count(logged, std::string("The dialog program ") + p.name + " " + b.logged), 1u)
                    << what << ": " << logged;
                EXPECT_EQ(logged.find("File dialog error!"), std::string::npos) << what << ": " << logged;
                // The path the failing program printed has not been taken over.
                EXPECT_EQ(text_of(path), "") << what;

                // From then on the own window, as without a dialog program:
                // the program is not started again, and nothing more is said.
                v2 cancel = {};
                ASSERT_TRUE(find_text("Cancel", &cancel)) << what;
                click(cancel);
                EXPECT_EQ(dialog.open, 0u) << what;
                std::remove((config + ".args").c_str());
                EXPECT_EQ(run(save), 0u) << what;
                EXPECT_EQ(dialog.open, 1u) << what;
                frame(save, "zr5");
                EXPECT_TRUE(find_text("Cancel", &at)) << what;
                EXPECT_FALSE(std::ifstream(config + ".args").good()) << what << ": started again";
                EXPECT_EQ(h.log().find("The dialog program"), std::string::npos) << what;

                std::remove((config + ".signal").c_str());
                if (b.missing)
                {
                    // The link and the search path are put back for the combinations that follow.
                    ASSERT_EQ(symlink(getenv("DIALOG_STANDIN"), link.c_str()), 0);
                    setenv("PATH", (root + "/bin:" + savedPath).c_str(), 1);
                }
            }
        }
    }
}

TEST_F(FileDialogTest, ALongListDrawsOnlyItsVisibleRows)
{
    char name[16];
    make_dir("sub");
    for (int i = 0; i < 300; i++)
    {
        // "sub/f000.zr5" takes 12 bytes and a terminator, within the 16 of the buffer. Three
        // digits throughout make the order of the bytes the order of the numbers.
        snprintf(name, sizeof(name), "sub/f%03d.zr5", i);
        make_file(name);
    }
    open_window();
    v2 sub = {};
    ASSERT_TRUE(find_text("sub", &sub));
    click(sub);
    ASSERT_EQ(current_path(), root + "/sub/");
    auto drawn = [&]() {
        std::vector<std::string> names;
        // The names of the files have eight characters and begin with f, which sets them apart
        // from the window's other texts.
        for (const std::string& t : orui_walk_texts(h.ui))
            if (t.size() == 8 && t[0] == 'f') names.push_back(t);
        return names;
    };
    std::vector<std::string> top = drawn();
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), "f000.zr5");
    // A small part of the 300 rows; drawing them all would fail here.
    EXPECT_LT(top.size(), 40u);

    // The whole list counts as content from the first frame: 50 wheel steps
    // in one frame (one line height each) scroll by 50 L, not only as far as
    // the rows drawn so far reach.
    v2 a = {}, b = {};
    ASSERT_TRUE(find_text("f000.zr5", &a));
    ASSERT_TRUE(find_text("f001.zr5", &b));
    // The row distance is measured, so the expected row below follows the style in use.
    f32 pitch = b.y - a.y;
    ASSERT_GT(pitch, 0.0f);
    h.move(0, 0);
    frame();
    h.input.wheel = -50;
    frame();
    frame();
    std::vector<std::string> middle = drawn();
    ASSERT_FALSE(middle.empty());
    // Skips the f and reads the digits up to the dot: "f032.zr5" gives 32.
    int firstShown = atoi(middle.front().c_str() + 1);
    // 50 steps of 13 units are 650 units, and divided by the row distance they give the first row
    // shown. The tolerance allows for a row partly scrolled out.
    EXPECT_NEAR(firstShown, 50 * 13 / pitch, 1.5) << middle.front();

    // The wheel over the list scrolls it; the rows drawn follow.
    for (int i = 0; i < 1000; i++)
    {
        // Set anew for each frame, one step at a time, far enough to reach the end of the list.
        h.input.wheel = -1;
        frame();
    }
    std::vector<std::string> bottom = drawn();
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(bottom.back(), "f299.zr5") << "the content covers every row";
    EXPECT_LT(bottom.size(), 40u);
    // Strictly rising, so no row is drawn twice or out of order.
    for (size_t i = 1; i < bottom.size(); i++) EXPECT_LT(bottom[i - 1], bottom[i]);

    v2 entry = {};
    // A row from the middle, since those at the edges may be partly cut off. The click must hit
    // the scrolled entry, not the one that was there before.
    ASSERT_TRUE(find_text(bottom[bottom.size() / 2], &entry));
    click(entry);
    EXPECT_EQ(current_path(), root + "/sub/" + bottom[bottom.size() / 2]);

    // A directory change lists from the top again.
    v2 up = {};
    ASSERT_TRUE(find_icon(OruiIcon_ArrowUp, &up));
    click(up);
    ASSERT_TRUE(find_text("sub", &sub));
    click(sub);
    std::vector<std::string> again = drawn();
    ASSERT_FALSE(again.empty());
    // The same directory was left scrolled to its end, so the position is not carried over into
    // the new listing.
    EXPECT_EQ(again.front(), "f000.zr5");
}

// [SECTION] Names that are not UTF-8
static u32 gNameWarningBoxes;
// Stands in for the platform's message box and only counts, so a test can require that none was
// shown.
static void count_name_warning_box(PlatformErrorType, char*, ...) { ++gNameWarningBoxes; }

// A name with the byte 0xFF: listed with the replacement character, logged
// once with its directory, drawn through the renderer in every frame without
// a message box; opening it keeps its real bytes.
TEST_F(FileDialogTest, ANameThatIsNotUtf8ShowsTheReplacementCharacter)
{
    make_file("bad\xFF.zr5");
    make_file("good.zr5");
    gNameWarningBoxes = 0;
    gPlatform.errorMessagef = count_name_warning_box;
    open_window();
    // EF BF BD is the UTF-8 form of U+FFFD, here in place of the single byte 0xFF.
    const std::string shown = "bad\xEF\xBF\xBD.zr5";
    v2 entry = {};
    for (int i = 0; i < 5; i++)
    {
        frame();
        // Each frame is rendered too, since the renderer also reads the text and could complain
        // about invalid bytes.
        TestCommands render(800, 600);
        RenderGroup group = begin_render_group(&render.commands);
        orui_render_command_list(h.ui, &group);
    }
    EXPECT_TRUE(find_text(shown, &entry));
    EXPECT_FALSE(find_text("bad\xFF.zr5", &entry)) << "the raw bytes are never drawn";
    std::string log = h.log();
    size_t first = log.find("A file name in " + root + "/ is not valid UTF-8; shown as \"" + shown + "\".");
    // The directory is accepted with or without its closing separator.
    if (first == std::string::npos) first = log.find("A file name in " + root + " is not valid UTF-8");
    ASSERT_NE(first, std::string::npos) << log;
    size_t lineEnd = log.find('\n', first);
    ASSERT_NE(lineEnd, std::string::npos);
    // Searched from the end of the first message on, so a second one from any of the frames would
    // be found.
    EXPECT_EQ(log.find("not valid UTF-8", lineEnd), std::string::npos) << "logged once";
    EXPECT_EQ(gNameWarningBoxes, 0u);

    ASSERT_TRUE(find_text(shown, &entry));
    click(entry);
    // The replacement is for display alone: the path keeps the byte 0xFF and so still names the
    // file on disk.
    EXPECT_EQ(current_path(), root + "/bad\xFF.zr5");
    gPlatform.errorMessagef = nullptr;
}
