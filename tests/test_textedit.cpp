// The text editing engine as tables: word boundaries, word and line
// selection, vertical moves, insertion and deletion at the buffer's limits,
// the two filters, and random edit scripts checked step by step.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "log_capture.h"
#include "textedit_support.h"

// The view borrows the string's bytes and copies nothing, so the std::string must outlive it and
// keep its length. An edit made through the view lands in the string's own storage, even though
// the parameter is const.
static OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }
// Takes the length from the view and not from a NUL, so it also reads text that has no terminator.
static std::string text_of(OA_String s) { return std::string((char*)s.data, s.size); }

// The two selection ends are not sorted: {3, 5, 3} is a selection made backwards, from 5 down to
// 3, with the cursor on the moving end. Equal ends mean nothing is selected.
struct EditState
{
    u32 cursor, selectStart, selectEnd;
};

// Fields not set here start at zero, so a fresh edit has no remembered x until a test sets one.
static OruiTextEdit make_edit(EditState s)
{
    OruiTextEdit edit = {};
    edit.cursor = s.cursor;
    edit.selectStart = s.selectStart;
    edit.selectEnd = s.selectEnd;
    return edit;
}

// The casts let plain int literals be compared with u32 fields without a signedness mismatch.
// EXPECT rather than ASSERT reports all three fields of a failing row, and the do/while makes the
// macro a single statement.
#define EXPECT_EDIT(edit, c, s, e, what)                                       \
    do                                                                         \
    {                                                                          \
        EXPECT_EQ((edit).cursor, (u32)(c)) << what;                            \
        EXPECT_EQ((edit).selectStart, (u32)(s)) << what;                       \
        EXPECT_EQ((edit).selectEnd, (u32)(e)) << what;                         \
    } while (0)

TEST(TextEditWords, PreviousAndNextIndex)
{
    // Two bytes for one character, so in the rows below the space sits at byte 2, the second word
    // starts at 3 and the text ends at 5.
    const std::string eAcute = "\xC3\xA9";
    struct Case
    {
        std::string text;
        // Both are byte indices. The next index lies behind the whole run of spaces: in "ab  cd"
        // it goes from 0 to 4, the start of "cd", and not to 2 or 3.
        u32 at, previous, next;
    } cases[] = {
        {"a b", 3, 2, 3},
        {"a b", 0, 0, 2},
        {"a b", 1, 0, 2},
        {"ab", 1, 0, 2},        // no boundary: the start and the end
        {"", 0, 0, 0},
        {"", 5, 5, 5},          // empty text: at unchanged
        {"ab", 5, 0, 5},        // past the end
        {"ab  cd", 0, 0, 4},
        {"ab  cd", 6, 4, 6},
        {"  a", 3, 2, 3},
        {"one two three", 13, 8, 13},
        {"one two three", 4, 0, 8},
        {eAcute + " " + eAcute, 5, 3, 5},
        {eAcute + " " + eAcute, 0, 0, 3},
        {eAcute + " " + eAcute, 3, 0, 5},
        {"a\t\nb", 4, 3, 4},
        {"a \xE2\x82", 0, 0, 2},    // a character the end cuts off ends the search
        {"a \xE2\x82", 2, 0, 2},    // and is no character to start from
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(utf8_previous_word_index(str(c.text), c.at), c.previous) << c.text << " at " << c.at;
        EXPECT_EQ(utf8_next_word_index(str(c.text), c.at), c.next) << c.text << " at " << c.at;
    }
}

TEST(TextEditWords, SelectWord)
{
    struct Case
    {
        std::string text;
        // The end leaves off one byte of the gap before the next word: in "ab cd" the next word
        // starts at 3 and the selection ends at 2, while in "ab  cd" it starts at 4 and the
        // selection ends at 3.
        EditState before, after;
        const char* what;
    } cases[] = {
        {"ab cd", {1, 1, 1}, {2, 0, 2}, "inside the first word: the word without the space"},
        {"ab cd", {4, 4, 4}, {5, 3, 5}, "inside the last word: up to the end"},
        {"ab  cd", {1, 1, 1}, {3, 0, 3}, "two spaces: the word and the first space"},
        {"ab cd", {2, 2, 2}, {0, 2, 0}, "on the space: back to the word's start"},
        {"ab cd", {3, 3, 3}, {5, 3, 5}, "at a word's start"},
        {"ab cd", {5, 5, 5}, {5, 3, 5}, "at the end of the text"},
        {"ab cd", {0, 0, 0}, {2, 0, 2}, "at the start of the text"},
        {"ab cd ef", {1, 4, 1}, {2, 1, 2}, "a selection collapses first"},
        {"\xC3\xA9 \xC3\xA9", {1, 1, 1}, {2, 0, 2}, "inside a two-byte character"},
        {"", {0, 0, 0}, {0, 0, 0}, "empty text"},
        {"ab", {9, 9, 9}, {2, 0, 2}, "a stale cursor is clamped"},
    };
    for (const Case& c : cases)
    {
        OruiTextEdit edit = make_edit(c.before);
        edit.hasPreferredX = 1;
        orui_textedit_select_word(&edit, str(c.text));
        EXPECT_EDIT(edit, c.after.cursor, c.after.selectStart, c.after.selectEnd, c.what);
    }
}

TEST(TextEditLines, SelectLineAndLineStart)
{
    std::string text = "ab\ncd\nef";
    OA_String t = str(text);
    // The line must point into the text's own bytes, since its offset comes from the two pointers:
    // here it covers bytes 3 up to 5. An equal "cd" stored elsewhere would not do.
    OA_String line = {2, t.data + 3}; // "cd"
    struct Case
    {
        EditState before, after;
        const char* what;
    } cases[] = {
        {{4, 4, 4}, {5, 3, 5}, "inside the line"},
        {{5, 5, 5}, {3, 5, 3}, "at the line's end: back to its start"},
        {{3, 3, 3}, {5, 3, 5}, "at the line's start: on to its end"},
        {{4, 0, 1}, {5, 3, 5}, "a selection elsewhere is replaced"},
    };
    for (const Case& c : cases)
    {
        OruiTextEdit edit = make_edit(c.before);
        // Set beforehand so that the check below proves line selection clears it; from zero that
        // check would pass without any work done.
        edit.hasPreferredX = 1;
        orui_textedit_select_line(&edit, t, line);
        EXPECT_EDIT(edit, c.after.cursor, c.after.selectStart, c.after.selectEnd, c.what);
        EXPECT_EQ(edit.hasPreferredX, 0) << c.what;
    }

    OruiTextEdit edit = make_edit({4, 4, 4});
    // Extending moves the cursor and selectEnd to the line start at 3, and selectStart stays at 4
    // as the anchor.
    orui_textedit_move_to_begin_line(&edit, t, line, 1);
    EXPECT_EDIT(edit, 3, 4, 3, "Home extending");
    edit = make_edit({4, 1, 4});
    // Both ends collapse onto selectStart, 1, while the cursor goes to 3. An empty selection
    // therefore need not sit at the cursor.
    orui_textedit_move_to_begin_line(&edit, t, line, 0);
    EXPECT_EDIT(edit, 3, 1, 1, "Home collapses, then moves");
    EXPECT_FALSE(orui_textedit_has_selection(&edit));
}

TEST(TextEditLines, MoveUpKeepsItsX)
{
    std::string text = "abcd\nefgh\nAVi";
    OA_String t = str(text);
    // Each line leaves out its newline, so the starts are 0, 5 and 10.
    OA_String first = {4, t.data}, second = {4, t.data + 5}, third = {3, t.data + 10};

    struct Case
    {
        f32 x;
        u32 index;
    } positions[] = {{-5, 0}, {0, 0}, {10, 0}, {10.5f, 1}, {15, 1}, {39, 3}, {40, 4}, {99, 4}};
    for (const Case& c : positions)
        EXPECT_EQ(orui_textedit_index_at_x(0, first, 0, 40, c.x), c.index) << "x " << c.x;
    // Kerning is carried across the characters of the line: "AV" is 18 wide.
    EXPECT_EQ(orui_textedit_index_at_x(0, third, 0, 22, 18), 1u);
    // The index counts from the line's start and not the text's: this line begins at byte 10 and
    // the result is 2.
    EXPECT_EQ(orui_textedit_index_at_x(0, third, 0, 22, 18.5f), 2u);

    // Up from the second line, then Down again: the first x is kept.
    OruiTextEdit edit = make_edit({7, 7, 7});
    // An x of 25 falls in the third character, 20 to 30, so the cursor lands on 2. Without
    // extending, the selection ends stay behind at 7.
    orui_textedit_move_up(&edit, 0, t, first, 0, 40, 25, 0, 0);
    EXPECT_EDIT(edit, 2, 7, 7, "up");
    EXPECT_EQ(edit.hasPreferredX, 1);
    EXPECT_EQ(edit.preferredX, 25.0f);
    // The 999 must be ignored: the remembered 25 gives index 2 in the line that starts at 5, hence
    // 7. Using 999 would give the line's end, 9.
    orui_textedit_move_up(&edit, 0, t, second, 0, 40, 999, 0, 0);
    EXPECT_EQ(edit.cursor, 7u) << "down with the remembered x";

    // No line above: the caret stays, but the x is remembered.
    edit = make_edit({2, 2, 2});
    orui_textedit_move_up(&edit, 0, t, OA_String{}, 0, 40, 17, 0, 1);
    EXPECT_EQ(edit.cursor, 2u);
    EXPECT_EQ(edit.hasPreferredX, 1);
    EXPECT_EQ(edit.preferredX, 17.0f);
    // The remembered 17 gives 5 + 1 = 6; the 99 passed here would give 9.
    orui_textedit_move_up(&edit, 0, t, second, 0, 40, 99, 0, 0);
    EXPECT_EQ(edit.cursor, 6u);

    // Extending from the caret; collapsing a selection first without.
    edit = make_edit({7, 7, 7});
    orui_textedit_move_up(&edit, 0, t, first, 0, 40, 25, 1, 0);
    EXPECT_EDIT(edit, 2, 7, 2, "extend");
    edit = make_edit({8, 8, 6});
    orui_textedit_move_up(&edit, 0, t, first, 0, 40, 25, 0, 0);
    EXPECT_EQ(edit.cursor, 2u);
    EXPECT_FALSE(orui_textedit_has_selection(&edit));
}

TEST(TextEditBuffer, InsertAtTheLimits)
{
    struct Case
    {
        // Counts the terminating NUL, so "abc" already fills a capacity of 4.
        u32 capacity;
        std::string text;
        u32 at;
        std::string insertion, result;
        // Counts bytes, not characters. With capacity 6 and "ab", 6 - 2 - 1 = 3 bytes are free:
        // the first three-byte character goes in whole and the second is left out.
        u32 inserted;
    } cases[] = {
        {24, "abc", 3, "de", "abcde", 2},
        {24, "ac", 1, "b", "abc", 1},
        {24, "abc", 0, "\xE2\x82\xAC", "\xE2\x82\xAC" "abc", 3},
        {4, "abc", 3, "d", "abc", 0},         // full
        {5, "abc", 3, "\xC3\xA9", "abc", 0},  // a two-byte character into one free byte
        {5, "abc", 3, "xy", "abcx", 1},       // two letters into one free byte
        {6, "ab", 1, "\xE2\x82\xAC\xE2\x82\xAC", "a\xE2\x82\xAC" "b", 3},
        {0, "", 0, "a", "", 0},
        {1, "", 0, "a", "", 0},
        {2, "", 0, "ab", "a", 1},
        {4, "abcdef", 2, "x", "abcdef", 0},   // a text over the capacity has no room
        {4, "abcd", 2, "x", "abcd", 0},       // size == capacity: no wrap
        {24, "abc", 4, "x", "abc", 0},        // beyond the text: asserted
    };
    for (const Case& c : cases)
    {
        u8 buffer[64];
        // The fill pattern makes stray writes visible. The buffer is larger than the largest
        // capacity in the table, so a small overrun stays inside it and is caught below.
        memset(buffer, 0xA5, sizeof(buffer));
        memcpy(buffer, c.text.data(), c.text.size());
        OA_String t = {(u32)c.text.size(), buffer};
        u32 n = orui_textedit_insert_chars(c.capacity, &t, c.at, str(c.insertion));
        EXPECT_EQ(n, c.inserted) << c.text << " + " << c.insertion << " cap " << c.capacity;
        EXPECT_EQ(text_of(t), c.result) << c.text << " + " << c.insertion;
        // The text was copied in without a NUL, so a terminator can be expected only after an
        // insertion that wrote something.
        if (n) { EXPECT_EQ(buffer[t.size], 0); }
        // From here on the fill must be intact. For "abcdef" with capacity 4 the check starts at
        // 6, behind the text itself; for capacity 0 it starts at 0, so not even a NUL may be
        // written.
        u32 end = OA_MAX(c.capacity, (u32)c.text.size() + (n ? 1 : 0));
        for (u32 i = end; i < sizeof(buffer); i++) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    }
}

TEST(TextEditBuffer, DeleteCharacters)
{
    struct Case
    {
        std::string text;
        // The position is in bytes but the count is in characters: one deletion at 1 removes all
        // three bytes of the euro sign. A count beyond the end stops there.
        u32 at, count;
        std::string result;
    } cases[] = {
        {"a\xE2\x82\xAC" "b", 1, 1, "ab"}, // one character of three bytes
        {"abc", 0, 2, "c"},
        {"abc", 3, 1, "abc"},
        {"abc", 4, 1, "abc"}, // beyond the text: asserted
        {"\xC3\xA9", 0, 5, ""},
        {"ab\xE2\x82", 2, 1, "ab\x82"}, // a cut lead byte goes alone
        {"ab\x82", 2, 1, "ab"},
        {"a\x80\x80" "b", 1, 1, "a\x80" "b"},
    };
    for (const Case& c : cases)
    {
        // Deletion works in place and the table is const, so it gets its own copy.
        std::string copy = c.text;
        OA_String t = str(copy);
        orui_textedit_delete_chars(&t, c.at, c.count);
        EXPECT_EQ(text_of(t), c.result) << c.text << " at " << c.at;
        EXPECT_EQ(t.data[t.size], 0);
    }
}

TEST(TextEditBuffer, ReplaceSelection)
{
    // The literal is split because "b" and "c" are hex digits and would otherwise be read as part
    // of the \xA9 escape.
    u8 buffer[16] = "a\xC3\xA9" "bc";
    OA_String t = {5, buffer};
    OruiTextEdit edit = make_edit({4, 1, 4}); // the two-byte character and "b"
    edit.hasPreferredX = 1;
    // The result counts the bytes that came in, not the change in size: 5 - 3 + 2 leaves 4 bytes,
    // and the cursor stands at 1 + 2 = 3.
    EXPECT_EQ(orui_textedit_paste_internal(&edit, sizeof(buffer), &t, OA_STR("XY")), 2u);
    EXPECT_EQ(text_of(t), "aXYc");
    EXPECT_EDIT(edit, 3, 1, 1, "after the insertion");
    EXPECT_EQ(edit.hasPreferredX, 0);

    // A full buffer: the selection goes, nothing comes in.
    u8 small[4] = "abc";
    t = {3, small};
    edit = make_edit({1, 0, 1});
    // After the deletion "bc" leaves 4 - 2 - 1 = 1 byte free, too little for a three-byte
    // character. The deletion is kept even though the insertion fails.
    EXPECT_EQ(orui_textedit_paste_internal(&edit, 4, &t, OA_STR("\xE2\x82\xAC")), 0u);
    EXPECT_EQ(text_of(t), "bc");
    EXPECT_EDIT(edit, 0, 0, 0, "deleted");
}

TEST(TextEditState, EmptyTextKeepsEverythingAtZero)
{
    // Points at a string literal, which must not be written to, so deleting the empty selection
    // may not store even a terminator.
    OA_String empty = {0, (u8*)""};
    OruiTextEdit edit = {};
    orui_textedit_select_word(&edit, empty);
    orui_textedit_select_line(&edit, empty, empty);
    orui_textedit_move_to_begin_line(&edit, empty, empty, 1);
    orui_textedit_move_up(&edit, 0, empty, empty, 0, 0, 10, 1, 0);
    orui_textedit_move_up(&edit, 0, empty, empty, 0, 0, 10, 0, 1);
    orui_textedit_delete_selection(&edit, &empty);
    EXPECT_EDIT(edit, 0, 0, 0, "empty");
}

TEST(TextEditState, AssertionsChangeNothing)
{
    OA_Logger* logger = log_capture_start();
    ASSERT_NE(logger, nullptr);
    gLogger = logger;
    logger_set_all_flags(logger, OA_LogFlag_FileBaseName); // every line, with its file
    std::string text = "abc", other = "xyz";
    OA_String t = str(text);
    OruiTextEdit edit = make_edit({1, 1, 1});
    // The line lies in another string's storage, so it is no part of the text and the call must
    // refuse it.
    orui_textedit_select_line(&edit, t, str(other));
    orui_textedit_move_to_begin_line(&edit, t, OA_String{2, t.data + 2}, 0); // runs past the end
    orui_textedit_move_up(&edit, 0, t, str(other), 0, 30, 5, 0, 0);
    EXPECT_EDIT(edit, 1, 1, 1, "unchanged");
    orui_textedit_delete_chars(&t, 9, 1);
    EXPECT_EQ(orui_textedit_insert_chars(24, &t, 9, OA_STR("q")), 0u);
    EXPECT_EQ(text_of(t), "abc");
    std::string log = log_capture_take(logger);
    // One line is expected from each of the five refused calls: line selection, line start, move
    // up, deletion and insertion.
    u32 lines = 0;
    for (size_t at = 0; (at = log.find("Assertion", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 5u) << log;
    EXPECT_NE(log.find("orui_textedit"), std::string::npos) << log;
    log_capture_end(logger);
}

TEST(TextEditFilters, Table)
{
    struct Case
    {
        std::string input;
        u32 capacity;
        std::string single, multi;
        // Tells whether a character was accepted, as 4 or 0, and is no length. A two-byte
        // character with capacity 2 gives 4 with empty output, because it passed the filter but
        // did not fit beside the NUL.
        u32 singleResult, multiResult;
    } cases[] = {
        {"a\r\nb", 64, "ab", "a\nb", 4, 4},
        {"a\n\rb", 64, "ab", "a\nb", 4, 4},
        {"a\r\rb", 64, "ab", "a\n\nb", 4, 4},
        {"a\n\nb", 64, "ab", "a\n\nb", 4, 4},
        {"a\tb", 64, "ab", "ab", 4, 4},
        {"\t", 64, "", "", 0, 0},
        {"\r", 64, "", "\n", 0, 4},
        {"\xFF" "a", 64, "a", "a", 4, 4},
        {"\xFF", 64, "", "", 0, 0},
        {"\xEE\x80\x8D", 64, "\xEE\x80\x8D", "\xEE\x80\x8D", 4, 4},    // U+E00D, an icon
        {"\xF0\x9F\x98\x80", 64, "", "", 0, 0},                         // outside the font
        {"\x7F\xC2\x9F\xC2\xA0\xD7\xBF\xD8\x80", 64, "\xC2\xA0\xD7\xBF", "\xC2\xA0\xD7\xBF", 4, 4},
        {"a\xE2\x82", 64, "a", "a", 4, 4},                              // cut at the end
        {"a\xC3\xA9", 3, "a", "a", 4, 4},                               // two bytes at the limit
        {"\xC3\xA9", 2, "", "", 4, 4},                                  // accepted, did not fit
        {"\xEE\x80\x8D" "a", 3, "a", "a", 4, 4},                        // three bytes dropped, then a letter
        {"\xEE\x80\x8D", 4, "\xEE\x80\x8D", "\xEE\x80\x8D", 4, 4},
        {"\xE2\x82\xAC", 64, "", "", 0, 0},                              // U+20AC is not in the font
        {"\r\n", 2, "", "\n", 0, 4},
        {"ab", 1, "", "", 0, 0},
    };
    for (const Case& c : cases)
    {
        for (int multi = 0; multi < 2; multi++)
        {
            u8 buffer[80];
            memset(buffer, 0xA5, sizeof(buffer));
            OA_String out = {0, buffer};
            u32 result = multi ? orui_multi_line_text_filter(str(c.input), c.capacity, &out)
                               : orui_single_line_text_filter(str(c.input), c.capacity, &out);
            EXPECT_EQ(text_of(out), multi ? c.multi : c.single) << c.input << " multi " << multi;
            EXPECT_EQ(result, multi ? c.multiResult : c.singleResult) << c.input << " multi " << multi;
            // Checked for empty output too, since the capacities in this table leave room for at
            // least the NUL.
            EXPECT_EQ(buffer[out.size], 0);
            // A character that was dropped for lack of room must leave no partial bytes behind the
            // NUL.
            for (u32 i = out.size + 1; i < sizeof(buffer); i++) ASSERT_EQ(buffer[i], 0xA5);
        }
    }

    // Capacity 0 writes nothing, not even the NUL.
    u8 untouched = 0xA5;
    OA_String out = {0, &untouched};
    EXPECT_EQ(orui_single_line_text_filter(OA_STR("abc"), 0, &out), 0u);
    EXPECT_EQ(orui_multi_line_text_filter(OA_STR("\n"), 0, &out), 0u);
    EXPECT_EQ(untouched, 0xA5);
    EXPECT_EQ(out.size, 0u);
}

TEST(TextEditScripts, RandomScriptsKeepThePromises)
{
    // The fixed seed yields the same scripts on each execution, so the run number in a failure
    // message is enough to reproduce it.
    std::mt19937 random(41);
    // Bytes biased towards UTF-8 lead and continuation bytes, breaks and spaces.
    const u8 alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0xFF, 0x80};
    std::vector<u8> script;
    for (int run = 0; run < 20000; run++)
    {
        // Lengths run from 2 to 201; the minimum of 2 keeps the writes to the first two bytes in
        // range.
        script.resize(2 + random() % 200);
        // About two bytes in three come from the alphabet and the rest are arbitrary, so values
        // outside the list turn up as well.
        for (u8& b : script) b = random() % 3 ? alphabet[random() % sizeof(alphabet)] : (u8)random();
        // The first two bytes are limited to 0..63 and 0..79. This has to follow the fill loop,
        // which would overwrite them.
        script[0] = (u8)(random() % 64);
        script[1] = (u8)(random() % 80);
        const char* broken = textedit_run_script(script.data(), script.size());
        // Null means the script passed. The message is streamed only on failure, so the null
        // pointer is never printed, and the first broken script ends the test.
        ASSERT_EQ(broken, nullptr) << "run " << run << ": " << broken;
    }
}
