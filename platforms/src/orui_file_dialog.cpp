// orui_file_dialog.cpp: the file dialogs (see orui_file_dialog.h).
//
// [SECTION] Paths
// [SECTION] Preparation and listing
// [SECTION] Filters and display
// [SECTION] The browser window
// [SECTION] The dialogs
#include "orui_file_dialog.h"

#include <float.h>
#include <string.h>

#include <algorithm>

#include "orui_textbox.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// The application unit's copy of the services table.
extern PlatformApi gPlatform;

// The toolkit's group, taken from the state by every entry point.
static u32 gFileDialogLog;

// [SECTION] Paths
static u8 separator() { return gPlatform.pathSeparator.size ? gPlatform.pathSeparator.data[0] : '/'; }

static b32 ends_with_separator(OA_String path) { return path.size && path.data[path.size - 1] == separator(); }

// Index just after the last separator, 0 without one.
static u32 after_last_separator(OA_String path)
{
    for (u32 i = path.size; i > 0; i--)
        if (path.data[i - 1] == separator()) return i;
    return 0;
}

// "/home/a.txt" has its last separator at index 5, so the cut is 6 and "/home/" is left. A path
// already ending in a separator keeps its length, and so does one without any. The terminator goes
// to data[size], so the buffer needs a byte beyond the text.
static void strip_to_directory(OA_String* path)
{
    u32 cut = after_last_separator(*path);
    if (cut) path->size = cut;
    path->data[path->size] = 0;
}

// Sets the path (1024-byte buffer) to the pieces joined; refused, logged and
// left as it was when they would pass 1023 bytes.
static b32 path_set(OA_String* path, OA_String a, OA_String b = {}, OA_String c = {})
{
    // Summed in 64 bits, since three u32 sizes could wrap and pass the check.
    u64 size = (u64)a.size + b.size + c.size;
    if (size > ORUI_FILE_PATH_SIZE - 1)
    {
        OA_LOG(gFileDialogLog, OA_LogLevel_Warning, "Path of %u bytes refused: %S%S%S", (u32)size, a, b, c);
        return 0;
    }
    // Joined aside: a piece may be the path itself.
    u8 joined[ORUI_FILE_PATH_SIZE];
    u32 at = 0;
    for (OA_String piece : {a, b, c})
    {
        if (piece.size) memcpy(joined + at, piece.data, piece.size);
        at += piece.size;
    }
    if (size) memcpy(path->data, joined, size);
    path->size = (u32)size;
    path->data[size] = 0;
    return 1;
}

static OA_String separator_string() { return gPlatform.pathSeparator.size ? gPlatform.pathSeparator : OA_STR("/"); }

static b32 ensure_trailing_separator(OA_String* path)
{
    if (ends_with_separator(*path)) return 1;
    return path_set(path, *path, separator_string());
}

// The path becomes the directory with its trailing separator, or keeps its
// value when that does not fit.
static b32 set_directory(OA_String* path, OA_String directory)
{
    OA_String sep = ends_with_separator(directory) ? OA_String{} : separator_string();
    return path_set(path, directory, sep);
}

// The path of a name in the listed directory: base path, separator, name;
// none without a base path, for a name holding a separator or one that does
// not fit.
static b32 compose_in_listing(OruiFileDialog* dialog, OA_String name, OA_String* out)
{
    // The base comes from the listing, not from file->path, which may at that moment name a chosen
    // file.
    OA_String base = dialog->listing ? dialog->listing->basePath : OA_String{};
    if (!base.size || !name.size) return 0;
    // A name with a separator would reach another directory than the one listed.
    for (u32 i = 0; i < name.size; i++)
        if (name.data[i] == separator()) return 0;
    OA_String sep = ends_with_separator(base) ? OA_String{} : separator_string();
    return path_set(out, base, sep, name);
}

// The extension a name typed into the save window is given when it has
// none: the filter's first pattern, as desktop save dialogs do; empty when
// the name has an extension of its own (kept as typed) or every file passes.
static OA_String extension_to_append(OruiFileFilters* filters, OA_String name)
{
    if (!filters || filters->allFiles || filters->count == 0 || !filters->patterns[0].size || !name.size) return {};
    // Looks for a dot anywhere but in last place: "a.b" and ".rc" keep their names, while "a."
    // still gets the pattern, and compose_save_name then adds no second dot.
    for (u32 i = 0; i + 1 < name.size; i++)
        if (name.data[i] == '.') return {};
    if (name.size == 1 && name.data[0] == '.') return {};
    return filters->patterns[0];
}

// The save window's path: the name in the listed directory, with the
// filter's extension added to a name that has none.
static b32 compose_save_name(OruiFileDialog* dialog, OA_String name, OA_String* out)
{
    // With a first pattern of txt, both "report" and "report." become "report.txt"; "report.png"
    // goes through unchanged, and whether the filter takes it is decided by the caller.
    OA_String extension = extension_to_append(dialog->filters, name);
    if (!extension.size) return compose_in_listing(dialog, name, out);
    u8 named[ORUI_FILE_PATH_SIZE];
    OA_String dot = name.data[name.size - 1] == '.' ? OA_String{} : OA_STR(".");
    OA_String full = {0, named};
    if (!path_set(&full, name, dot, extension)) return 0;
    return compose_in_listing(dialog, full, out);
}

// [SECTION] Names that are not UTF-8
// A file name is bytes: shown, each byte that starts no valid UTF-8
// sequence becomes U+FFFD, so that drawing it never meets a malformed text.
// The text itself when it is valid; a copy cut to the buffer otherwise.
#define ORUI_SHOWN_NAME_SIZE (3 * ORUI_FILE_PATH_SIZE)

static b32 is_valid_utf8(OA_String text)
{
    while (text.size)
        if (utf8_decode(&text) == UTF8_INVALID) return 0;
    return 1;
}

// The result may point at the name itself or into the buffer, so it lasts only as long as the
// shorter-lived of the two. Three bytes of buffer for each byte of name cover the worst case,
// where every byte is replaced.
static OA_String shown_name(OA_String name, u8* buffer, u32 capacity)
{
    if (is_valid_utf8(name)) return name;
    static const u8 replacement[3] = {0xEF, 0xBF, 0xBD};
    u32 at = 0;
    OA_String rest = name;
    while (rest.size)
    {
        const u8* start = rest.data;
        b32 valid = utf8_decode(&rest) != UTF8_INVALID;
        const u8* piece = valid ? start : replacement;
        u32 n = valid ? (u32)(rest.data - start) : 3;
        if (!valid)
        {
            // A failed decode is passed one byte at a time, so one bad byte costs one replacement
            // and decoding resumes right after it: 'a', 0xFF, 'b' becomes 1 + 3 + 1 = 5 bytes.
            rest.data++;
            rest.size--;
        }
        // The + 1 is for the terminator. Stopping before a whole piece means a sequence is never
        // cut in half.
        if (at + n + 1 > capacity) break;
        memcpy(buffer + at, piece, n);
        at += n;
    }
    buffer[at] = 0;
    return OA_String{at, buffer};
}

// Each name of a new listing that is not UTF-8 is logged once, with its
// directory; the list shows it with the replacement character.
static void log_malformed_names(PlatformFileDirGroup* listing, OA_String directory)
{
    if (!listing || !listing->entries) return;
    if (listing->basePath.size) directory = listing->basePath;
    u8 shownDirectoryBuffer[ORUI_SHOWN_NAME_SIZE];
    OA_String shownDirectory = shown_name(directory, shownDirectoryBuffer, sizeof(shownDirectoryBuffer));
    for (u32 i = 0; i < listing->count; i++)
    {
        OA_String name = listing->entries[i].name;
        if (is_valid_utf8(name)) continue;
        u8 buffer[ORUI_SHOWN_NAME_SIZE];
        OA_LOG(gFileDialogLog, OA_LogLevel_Warning, "A file name in %S is not valid UTF-8; shown as \"%S\".",
               shownDirectory, shown_name(name, buffer, sizeof(buffer)));
    }
}

// [SECTION] Preparation and listing
void orui_file_dialog_end_listing(OruiFileDialog* dialog)
{
    // Gives back everything taken from the arena since begin_listing, the listing included, so no
    // pointer into it may be kept past this. The record is zeroed, which leaves a second call with
    // nothing to end.
    if (dialog->listingMemory.arena) end_temporary_memory(dialog->listingMemory);
    dialog->listingMemory = OA_TemporaryMemory{};
    dialog->listing = 0;
}

// Whatever must outlive the listing, such as the browse record and the filters, has to be
// allocated before this call.
static void begin_listing(OruiFileDialog* dialog)
{
    orui_file_dialog_end_listing(dialog);
    dialog->listingMemory = begin_temporary_memory(&dialog->arena);
}

static OA_String allocate_path_buffer(OA_MemoryArena* arena)
{
    u8* data = (u8*)allocate_size_(arena, ORUI_FILE_PATH_SIZE);
    return OA_String{0, data};
}

// Directories come first, then names byte by byte, a prefix before the longer name. Bytes are
// compared signed, so one of 0x80 or above sorts ahead of ASCII: 0xC3 is -61, 'a' is 97. Equal
// entries give 0 both ways, as std::sort requires.
static b32 file_name_less(const PlatformFileDir& a, const PlatformFileDir& b)
{
    b32 aDir = a.kind == PlatformFileDirKind_Directory, bDir = b.kind == PlatformFileDirKind_Directory;
    if (aDir != bDir) return aDir;
    u32 n = OA_MIN(a.name.size, b.name.size);
    for (u32 i = 0; i < n; i++)
    {
        s8 x = (s8)a.name.data[i], y = (s8)b.name.data[i];
        if (x != y) return x < y;
    }
    return a.name.size < b.name.size;
}

void orui_sort_listing(PlatformFileDirGroup* listing)
{
    if (listing && listing->entries && listing->count > 1)
        std::sort(listing->entries, listing->entries + listing->count, file_name_less);
}

// Expects begin_listing to have run, so that what the platform allocates in the arena goes away
// with the listing. Without a listing function the listing is null, and compose_in_listing then
// refuses each name.
void orui_browse_to_dir(OruiFileDialog* dialog, OruiFile* file)
{
    PlatformFileDirKind kind = (PlatformFileDirKind)0;
    dialog->listing = gPlatform.getAllInDir ? gPlatform.getAllInDir(&dialog->arena, file->path, &kind) : 0;
    // The flag disables the up button in orui_file_dialog_begin; it is renewed with each listing
    // because a move clears the flags.
    if (kind == PlatformFileDirKind_Root) file->flags |= OruiFile_AtRoot;
    else file->flags &= ~(u32)OruiFile_AtRoot;
    orui_sort_listing(dialog->listing);
    log_malformed_names(dialog->listing, file->path);
}

static void open_own_window(OruiState* state, OA_String title)
{
    // The title is the link between opening and drawing: the dialog functions look the window up
    // by an id from the same string.
    u32 id = orui_get_id(state, title);
    OruiContainer* c = orui_get_container(state, id, 0);
    if (!c) return;
    if (!state->forceHoverRoot)
    {
        state->hoverRoot = c;
        state->nextHoverRoot = c;
    }
    c->flags |= OruiContainer_Open;
    if (c != state->rootWindow) c->zIndex = ++state->lastZIndex;
    c->rect = OA_Rectangle2{};
    c->body = OA_Rectangle2{};
    c->scroll = v2{};
}

// Steps shared by both preparations once the record exists.
static void prepare(OruiState* state, OruiFileDialog* dialog, OA_String filter, OA_String startDirectory,
                    OA_String title, OruiFileDialogStyle* style, b32 platformHasDialog, b32 alwaysParse)
{
    OruiFile* file = dialog->browse;
    // Filled only while empty, so a later opening resumes in the directory last visited and
    // ignores startDirectory.
    if (!file->path.size)
    {
        // A start directory that does not fit with its separator gives way
        // to the default one.
        OA_String start = startDirectory.size ? startDirectory : state->defaultDirectory;
        if (!set_directory(&file->path, start)) set_directory(&file->path, state->defaultDirectory);
    }
    // A path still naming a file is cut to its directory: the listing needs a directory, and the
    // flag has to agree with the path.
    if (file->flags & OruiFile_IsFile)
    {
        strip_to_directory(&file->path);
        file->flags &= ~(u32)OruiFile_IsFile;
    }
    ensure_trailing_separator(&file->path);

    b32 ownWindow = style->ownDialog || !platformHasDialog;
    // Allocated once and ahead of begin_listing, because the filters outlive each listing. An
    // empty filter text or a failed allocation leaves the pointer null, which
    // orui_file_passes_filter takes as every file passing.
    if (ownWindow && !dialog->filters && filter.size)
    {
        OruiFileFilters* filters = allocate_struct_(&dialog->arena, OruiFileFilters);
        u8* buffers = (u8*)allocate_size_(&dialog->arena, ORUI_FILE_FILTER_COUNT * ORUI_FILE_FILTER_SIZE);
        if (filters && buffers)
        {
            for (u32 i = 0; i < ORUI_FILE_FILTER_COUNT; i++)
                filters->patterns[i] = OA_String{0, buffers + i * ORUI_FILE_FILTER_SIZE};
            dialog->filters = filters;
        }
    }

    // From here on the arena's use is temporary, for the own window's listing as well as for the
    // result of the platform's dialog.
    begin_listing(dialog);
    dialog->open = 1;
    // The platform's dialog is not run here: with open set, the next call of the dialog function
    // runs it.
    if (!ownWindow)
    {
        if (alwaysParse) orui_parse_file_filter(dialog->filters, filter);
        return;
    }
    open_own_window(state, title);
    orui_browse_to_dir(dialog, file);
    orui_parse_file_filter(dialog->filters, filter);
}

void orui_open_file_dialog_open(OruiState* state, OruiFileDialog* dialog, OA_String filter, OA_String startDirectory,
                                OA_String title, OruiFileDialogStyle* style)
{
    gFileDialogLog = state->logGroup;
    if (!style) style = &state->fileDialogStyle;
    // Ended before the allocation below; otherwise the new record would lie in the temporary part
    // of the arena and be given back with it.
    orui_file_dialog_end_listing(dialog);
    // A record made for saving also serves for opening, as it has a path too, so only a dialog
    // without a record gets a new one.
    if (dialog->kind == 0)
    {
        OruiFile* file = allocate_struct_(&dialog->arena, OruiFile);
        if (!file) return;
        file->path = allocate_path_buffer(&dialog->arena);
        if (!file->path.data) return;
        dialog->browse = file;
        dialog->kind = 1;
    }
    prepare(state, dialog, filter, startDirectory, title, style, gPlatform.fileDialogOpen != 0, 0);
}

void orui_open_file_dialog_save(OruiState* state, OruiFileDialog* dialog, OA_String* currentPath, OA_String filter,
                                OA_String startDirectory, OA_String title, OruiFileDialogStyle* style)
{
    gFileDialogLog = state->logGroup;
    if (!style) style = &state->fileDialogStyle;
    orui_file_dialog_end_listing(dialog);
    if (dialog->kind != 2)
    {
        // A record made for opening has no fileName buffer, so the dialog starts afresh. The reset
        // invalidates browse and filters, which is why they are cleared with it; the directory
        // visited before is lost too.
        reset_arena(&dialog->arena);
        dialog->browse = 0;
        dialog->filters = 0;
        dialog->kind = 0;
        OruiFile* file = allocate_struct_(&dialog->arena, OruiFile);
        if (!file) return;
        file->path = allocate_path_buffer(&dialog->arena);
        file->fileName = allocate_path_buffer(&dialog->arena);
        if (!file->path.data || !file->fileName.data) return;
        dialog->browse = file;
        dialog->kind = 2;
    }
    OruiFile* file = dialog->browse;
    OA_String proposed = {};
    if (currentPath)
    {
        // For "/home/a.txt" the cut is 6 and the proposal is the 5 bytes "a.txt". A path without a
        // separator proposes nothing.
        u32 cut = after_last_separator(*currentPath);
        if (cut) proposed = OA_String{currentPath->size - cut, currentPath->data + cut};
    }
    if (!path_set(&file->fileName, proposed)) path_set(&file->fileName, OA_String{});
    file->hasFileName = file->fileName.size != 0;
    prepare(state, dialog, filter, startDirectory, title, style, gPlatform.fileDialogSave != 0, 1);
}

// [SECTION] Filters and display
static void end_pattern(OruiFileFilters* filters, OA_String pattern, u32* dropped)
{
    if (pattern == "*")
    {
        filters->allFiles = 1;
        return;
    }
    if (filters->count >= ORUI_FILE_FILTER_COUNT || pattern.size > ORUI_FILE_FILTER_SIZE - 1)
    {
        ++*dropped;
        return;
    }
    OA_String* slot = &filters->patterns[filters->count++];
    memcpy(slot->data, pattern.data, pattern.size);
    slot->size = pattern.size;
    slot->data[pattern.size] = 0;
}

void orui_parse_file_filter(OruiFileFilters* filters, OA_String filter)
{
    if (!filters) return;
    if (!filter.size)
    {
        filters->allFiles = 1;
        return;
    }
    filters->allFiles = 0;
    filters->count = 0;
    u32 dropped = 0;
    u32 start = 0;
    // "png;jpg" ends its first pattern at i = 3 with 3 bytes from 0; start becomes 4 and the rest,
    // 7 - 4 = 3 bytes, is taken after the loop. Patterns are bare extensions, without a dot. An
    // empty piece between two separators is stored as an empty pattern.
    for (u32 i = 0; i < filter.size; i++)
    {
        if (filter.data[i] != ';' && filter.data[i] != ',') continue;
        end_pattern(filters, OA_String{i - start, filter.data + start}, &dropped);
        start = i + 1;
    }
    if (start < filter.size) end_pattern(filters, OA_String{filter.size - start, filter.data + start}, &dropped);
    if (dropped)
        OA_LOG(gFileDialogLog, OA_LogLevel_Warning, "File filter \"%S\": %u patterns beyond 16 or 63 bytes dropped.",
               filter, dropped);
}

b32 orui_file_passes_filter(OruiFileFilters* filters, OA_String name)
{
    if (!filters || filters->allFiles) return 1;
    OA_String extension = {};
    // Only the part after the last dot counts: "a.tar.gz" is compared as "gz". A name without a
    // dot, or ending in one, has an empty extension.
    for (u32 i = name.size; i > 0; i--)
    {
        if (name.data[i - 1] != '.') continue;
        extension = OA_String{name.size - i, name.data + i};
        break;
    }
    for (u32 k = 0; k < filters->count; k++)
        if (strings_are_equal(filters->patterns[k], extension)) return 1;
    return 0;
}

OA_String orui_file_relative_display(OruiState* state, OA_String text)
{
    OA_String base = state->defaultDirectory;
    // Without the test of the next byte, "/home/media" would count as lying in "/home/me".
    if (base.size && text.size >= base.size && memory_is_equal(base.size, base.data, text.data) &&
        (text.size == base.size || text.data[base.size] == separator()))
    {
        // For the base "/home/me" and the text "/home/me/a.txt" the drop is 9 and "a.txt" is left.
        // For the base itself the minimum stops at 8, and the empty rest is shown as a dot.
        u32 drop = OA_MIN(base.size + 1, text.size);
        text = OA_String{text.size - drop, text.data + drop};
    }
    return text.size ? text : OA_STR(".");
}

// [SECTION] The browser window
void orui_label(OruiState* state, OruiIconKind icon, OruiLabelStyle* style)
{
    if (!style) style = &state->labelStyle;
    OA_Rectangle2 item = orui_layout_next(state, 0, FLT_MAX);
    OA_Rectangle2 inner = {{item.min.x + style->insetMin.x, item.min.y + style->insetMin.y},
                           {item.max.x - style->insetMax.x, item.max.y - style->insetMax.y}};
    if (style->outline > 0)
    {
        OruiCommand* outline =
            orui_draw_rect(state, inner, style->outlineColour, style->outlineFlags | OruiRect_Outline, -1);
        if (outline) orui_set_thickness(outline, orui_units(state, 0.02f));
    }
    f32 w = inner.max.x - inner.min.x, h = inner.max.y - inner.min.y;
    f32 side = OA_MIN(w, h);
    v2 centre = {0.5f * (inner.min.x + inner.max.x) + style->textOffset.x,
                 0.5f * (inner.min.y + inner.max.y) + style->textOffset.y};
    f32 half = 0.5f * side;
    OA_Rectangle2 square = {{centre.x - half + style->iconInset.x, centre.y - half + style->iconInset.y},
                            {centre.x + half - style->iconInset.x, centre.y + half - style->iconInset.y}};
    orui_draw_icon(state, icon, square, style->textColour, style->flags);
}

static void log_new_path(const char* format, OA_String path)
{
    OA_LOG(gFileDialogLog, OA_LogLevel_Info, format, path);
}

// Draws the path row and opens the list's panel. A non-null result must be closed with
// orui_end_panel by the caller, and the two-column row set last is what orui_file_dialog_entries
// lays its rows out in.
OruiContainer* orui_file_dialog_begin(OruiState* state, OruiFileDialog* dialog, OruiFile* file, OA_String panelName,
                                      OA_String displayPath, OruiFileDialogState* action, int extraRow,
                                      OruiLabelStyle* pathStyle)
{
    f32 widths[3] = {orui_units(state, 1.1f), orui_units(state, 2.2f), -1};
    orui_layout_row(state, 3, widths, 0, 0);
    if (orui_button(state, OruiIcon_ArrowUp, (file->flags & OruiFile_AtRoot) != 0, 0) & OruiButton_Clicked)
    {
        *action = OruiFileDialogState_DirectoryChanged;
        // "/home/me/a.txt" goes to "/home/me/", then loses its separator and becomes "/home/" with
        // the second cut. Without dropping the separator, strip_to_directory would find it and
        // stay put. The size test keeps a lone separator from becoming empty.
        if (file->flags & OruiFile_IsFile) strip_to_directory(&file->path);
        if (file->path.size > 1 && ends_with_separator(file->path)) file->path.size--;
        strip_to_directory(&file->path);
        file->flags = 0;
        log_new_path("New path (..): %S", file->path);
    }
    orui_label(state, OA_STR("Path:"), 0);
    u8 shownBuffer[ORUI_SHOWN_NAME_SIZE];
    orui_label(state, shown_name(displayPath, shownBuffer, sizeof(shownBuffer)), pathStyle);

    OruiStyle* style = state->style;
    // The rows the caller draws under the panel: the buttons, the name box when extraRow is set,
    // and the line of allowed extensions. A row added there has to be counted here.
    u32 rows = 1 + (extraRow ? 1 : 0) + (dialog->filters && !dialog->filters->allFiles ? 1 : 0);
    // Three rows of size 10, padding 5 and spacing 4 take 3 * 20 + 2 * 4 = 68, and the panel
    // leaves 5 more than that free.
    f32 rest = rows * (style->size.y + 2 * style->padding.y) + (rows - 1) * style->spacing.y;
    orui_layout_row(state, 1, gOruiSingleColumn, -(5 + rest), 0);
    OA_Rectangle2 item = orui_layout_next(state, 0, FLT_MAX);
    OruiContainer* panel = orui_begin_panel(state, panelName, item, 0);
    if (!panel) return 0;
    f32 columns[2] = {orui_units(state, 1), -1};
    orui_layout_row(state, 2, columns, 0, 0);
    return panel;
}

// The path's last component is the name.
static b32 names_entry(OA_String path, OA_String name)
{
    // The path must hold the name and a separator before it. "/home/a.txt" with "a.txt" gives at =
    // 6 and finds the separator at 5, while "/home/ba.txt" has a 'b' in that place and fails.
    if (path.size < name.size + 1) return 0;
    u32 at = path.size - name.size;
    return path.data[at - 1] == separator() && memory_is_equal(name.size, path.data + at, name.data);
}

static void entry_clicked(OruiFileDialog* dialog, PlatformFileDir* entry, u32 clicked, OruiFileDialogState* action,
                          b32 saving)
{
    OruiFile* file = dialog->browse;
    b32 isFile = entry->kind != PlatformFileDirKind_Directory;
    // Only this view is shortened to drop an earlier chosen file; file->path keeps its length
    // until the new path is known to fit.
    OA_String directory = file->path;
    if (file->flags & OruiFile_IsFile) directory.size = after_last_separator(directory);
    // Composed aside, so that a path that does not fit changes nothing.
    u8 buffer[ORUI_FILE_PATH_SIZE];
    OA_String composed = {0, buffer};
    // The separator at the end marks a directory, so the strip in after_action leaves the new path
    // whole.
    OA_String tail = isFile ? OA_String{} : separator_string();
    if (!path_set(&composed, directory, entry->name, tail)) return;
    path_set(&file->path, composed);
    if (isFile)
    {
        file->flags |= OruiFile_IsFile;
        *action = (clicked & OruiButton_DoubleClicked) ? OruiFileDialogState_Accepted
                                                         : OruiFileDialogState_FileSelected;
        // The save window builds its result from the box, not from file->path, so a click has to
        // fill the box too.
        if (saving)
        {
            // The box edits text: a name that is not UTF-8 is taken as shown.
            u8 shownBuffer[ORUI_SHOWN_NAME_SIZE];
            path_set(&file->fileName, shown_name(entry->name, shownBuffer, sizeof(shownBuffer)));
        }
    }
    else
    {
        file->flags &= ~(u32)OruiFile_IsFile;
        *action = OruiFileDialogState_DirectoryChanged;
    }
    log_new_path("New path: %S", file->path);
}

// Moves the layout past `rows` whole rows of its current pattern, as taking
// their cells would, in constant time: the first row's cells are taken, the
// rest follow at the same pitch.
static void skip_rows(OruiState* state, u32 rows, u32 columns)
{
    if (!rows) return;
    OA_Rectangle2 cell = {};
    for (u32 k = 0; k < columns; k++) cell = orui_layout_next(state, 0, FLT_MAX);
    OruiLayout* layout = orui_get_layout(state);
    if (!layout || rows == 1) return;
    f32 pitch = (cell.max.y - cell.min.y) + state->style->spacing.y;
    // Five rows at a pitch of 22 move 4 * 22 = 88 further after the first.
    layout->nextRowY += (f32)(rows - 1) * pitch;
    // The content's extent has to grow as well, or the panel would scroll over the drawn rows
    // only.
    layout->contentMax.y = OA_MAX(layout->contentMax.y, cell.max.y + (f32)(rows - 1) * pitch);
}

static void entry_row(OruiState* state, OruiFileDialog* dialog, OruiFileDialogStyle* style,
                      OruiFileDialogState* action, b32 saving, u32 i)
{
    PlatformFileDir* entry = &dialog->listing->entries[i];
    b32 isFile = entry->kind != PlatformFileDirKind_Directory;
    orui_push_id(state, orui_get_id(state, &i, sizeof(i)));
    orui_label(state, isFile ? OruiIcon_File : OruiIcon_Folder, &style->iconLabel);
    OruiButtonStyle button = style->entryButton;
    // Marks the chosen entry in a copy of the style. A path that ends in a separator matches no
    // name.
    if (names_entry(dialog->browse->path, entry->name)) button.frame.background[0] = button.frame.background[1];
    // Directories stay enabled whatever the filter, or one could not browse through them.
    b32 disabled = isFile && !orui_file_passes_filter(dialog->filters, entry->name);
    u8 shownBuffer[ORUI_SHOWN_NAME_SIZE];
    u32 clicked = orui_button(state, shown_name(entry->name, shownBuffer, sizeof(shownBuffer)), disabled, &button);
    if (clicked & OruiButton_Clicked) entry_clicked(dialog, entry, clicked, action, saving);
    orui_pop_id(state);
}

void orui_file_dialog_entries(OruiState* state, OruiFileDialog* dialog, OruiFileDialogStyle* style,
                              OruiFileDialogState* action, b32 saving)
{
    PlatformFileDirGroup* listing = dialog->listing;
    if (!listing || !listing->entries || !listing->count) return;
    // Only rows that meet the panel's visible part are drawn; the others
    // only advance the layout, so thousands of entries cost what a screenful
    // does and stay within the command list.
    const u32 columns = 2;
    OA_Rectangle2 clip = orui_current_clip(state);
    OA_Rectangle2 first = orui_peek_layout(state, 0, FLT_MAX);
    f32 pitch = (first.max.y - first.min.y) + state->style->spacing.y;
    u32 count = listing->count;
    u32 i = 0;
    if (pitch > 0 && first.max.y <= clip.min.y)
    {
        // With a pitch of 20, a clip starting at 100 and the first row ending at -80, above is 9
        // and i becomes 10, then 9 after the step back. Row 9 ends at exactly 100 and is skipped
        // in the loop; row 10 is the first drawn. The minimum is taken before the cast, so a far
        // scroll cannot carry i past the listing.
        f32 above = (clip.min.y - first.max.y) / pitch;
        i = (u32)OA_MIN((f32)count, above + 1);
        if (i) i--; // one row early: a rounding never hides a visible row
        skip_rows(state, i, columns);
    }
    for (; i < count; i++)
    {
        OA_Rectangle2 row = orui_peek_layout(state, 0, FLT_MAX);
        if (row.min.y >= clip.max.y && pitch > 0)
        {
            // The rows left are passed in one step and still count towards the panel's height.
            skip_rows(state, count - i, columns);
            break;
        }
        if (row.max.y <= clip.min.y)
        {
            skip_rows(state, 1, columns);
            continue;
        }
        entry_row(state, dialog, style, action, saving, i);
    }
}

// [SECTION] The dialogs
static OA_Rectangle2 window_rect(OruiState* state, OruiFileDialogStyle* style)
{
    // Centred on the origin, so 640 by 400 runs from (-320, -200) to (320, 200). A size that
    // reaches the screen's is cut to one unit less than the screen.
    v2 size = style->windowSize;
    f32 w = state->screenRect.max.x - state->screenRect.min.x, h = state->screenRect.max.y - state->screenRect.min.y;
    if (size.x >= w) size.x = w - orui_units(state, 1);
    if (size.y >= h) size.y = h - orui_units(state, 1);
    return OA_Rectangle2{{-0.5f * size.x, -0.5f * size.y}, {0.5f * size.x, 0.5f * size.y}};
}

static void close_window(OruiState* state, OA_String title)
{
    OruiContainer* c = orui_get_container(state, orui_get_id(state, title), OruiOpt_OnlyIfOpen);
    if (c) c->flags &= ~(u32)OruiContainer_Open;
}

static void close_dialog(OruiFileDialog* dialog)
{
    dialog->open = 0;
    orui_file_dialog_end_listing(dialog);
}

// Copies a chosen path into the caller's 1024-byte buffer.
static b32 give_path(OA_String* path, OA_String chosen)
{
    if (chosen.size > ORUI_FILE_PATH_SIZE - 1) return 0;
    // The capacity goes in as the size of the destination; the refusal above leaves room for a
    // terminator.
    path->size = ORUI_FILE_PATH_SIZE;
    copy_string_(chosen, path);
    return 1;
}

// The platform's dialog: 2 with the chosen path, else 0; the dialog closes.
// A dialog program that cannot run makes the own window the dialog, now and
// for the rest of the run, as if there were none.
static u32 run_platform_dialog(OruiState* state, OruiFileDialog* dialog, OA_String* path, OA_String filter,
                               OA_String startDirectory, OA_String title, OruiFileDialogStyle* style, b32 saving,
                               PlatformFileDialogOpen* run)
{
    OruiFile* file = dialog->browse;
    PlatformFileDir* chosen = 0;
    // What the platform allocates lies in the temporary part of the arena that prepare began, so
    // the chosen path has to be copied before close_dialog gives it back.
    PlatformFileDialogResult answer = run(&dialog->arena, filter, file->path, &chosen);
    u32 result = 0;
    if (answer == PlatformFileDialogResult_Unavailable)
    {
        // Set in both places, as the style may be the caller's own; the state's covers calls that
        // pass none.
        state->fileDialogStyle.ownDialog = 1;
        style->ownDialog = 1;
        orui_file_dialog_end_listing(dialog);
        // Prepares again with no platform dialog, which opens the own window. The open mark stays
        // set, so the next call draws it.
        prepare(state, dialog, filter, startDirectory, title, style, 0, saving);
        return 0;
    }
    if (answer == PlatformFileDialogResult_Selected && chosen && give_path(path, chosen->name))
    {
        path_set(&file->path, chosen->name);
        strip_to_directory(&file->path);
        file->flags = 0;
        log_new_path("New path: %S", file->path);
        result = 2;
    }
    else if (answer != PlatformFileDialogResult_Cancelled)
        OA_LOG(gFileDialogLog, OA_LogLevel_Error, "File dialog error!");
    close_dialog(dialog);
    return result;
}

// After a directory change, a cancel or an accept: back to the directory,
// the listing renewed for a directory change.
static void after_action(OruiFileDialog* dialog, OruiFileDialogState action)
{
    if (action != OruiFileDialogState_DirectoryChanged && action != OruiFileDialogState_Cancelled &&
        action != OruiFileDialogState_Accepted)
        return;
    OruiFile* file = dialog->browse;
    strip_to_directory(&file->path);
    file->flags = 0;
    // After this the entries are gone, so the callers finish drawing and copy the path first.
    orui_file_dialog_end_listing(dialog);
    if (action == OruiFileDialogState_DirectoryChanged)
    {
        begin_listing(dialog);
        orui_browse_to_dir(dialog, file);
    }
}

// Has to agree with the choice in prepare: there it decides whether a window is opened, here
// whether one is drawn.
static b32 own_window(OruiFileDialogStyle* style, void* platformDialog) { return style->ownDialog || !platformDialog; }

// Meant to be called each frame. A closed dialog is a button that opens it; an open one runs the
// platform's dialog, draws a frame of the own window, or tidies up when that window is no longer
// open. The result is 2 only in the call that wrote the chosen path.
u32 orui_file_dialog_open(OruiState* state, OruiFileDialog* dialog, OA_String* path, OA_String label,
                          OA_String filter, OA_String startDirectory, int disabled, OruiFileDialogStyle* style)
{
    gFileDialogLog = state->logGroup;
    if (!style) style = &state->fileDialogStyle;
    const OA_String title = OA_STR("File Selection");
    // The id comes from the pointer's value, so several dialogs stay apart although their windows
    // share a title.
    orui_push_id(state, orui_get_id(state, &path, sizeof(path)));
    OA_String display = orui_file_relative_display(state, label);
    u32 result = 0;

    if (!dialog->open || !dialog->browse)
    {
        if (orui_button(state, display, disabled, &style->fieldButton) & OruiButton_Clicked)
            orui_open_file_dialog_open(state, dialog, filter, startDirectory, title, style);
    }
    else if (!own_window(style, (void*)gPlatform.fileDialogOpen))
    {
        orui_label(state, display, &style->fieldLabel);
        result = run_platform_dialog(state, dialog, path, filter, startDirectory, title, style, 0,
                                     gPlatform.fileDialogOpen);
    }
    else if (!orui_begin_window(state, orui_get_id(state, title), title, window_rect(state, style), style->windowFlags,
                                OruiRect_RoundAll))
    {
        close_dialog(dialog);
        orui_label(state, display, &style->fieldLabel);
    }
    else
    {
        OruiFileDialogState action = OruiFileDialogState_None;
        OruiFile* file = dialog->browse;
        OruiContainer* panel = orui_file_dialog_begin(state, dialog, file, OA_STR("!file-panel"),
                                                      orui_file_relative_display(state, file->path), &action, 0, 0);
        if (panel)
        {
            OruiStyle* tight = orui_push_style(state);
            // Rows touch each other. orui_file_dialog_entries reads this spacing for its pitch, so
            // the style must be pushed before it and popped after.
            tight->spacing = v2{};
            orui_file_dialog_entries(state, dialog, style, &action, 0);
            orui_pop_style(state);
            orui_end_panel(state);
        }
        const f32 halves[2] = {0.5f, -1};
        orui_layout_row(state, 2, halves, 0, OruiLayout_Relative);
        if (orui_button(state, OA_STR("Cancel"), 0, &style->actionButton) & OruiButton_Clicked)
            action = OruiFileDialogState_Cancelled;
        if (orui_button(state, OA_STR("Open"), !(file->flags & OruiFile_IsFile), &style->actionButton) &
            OruiButton_Clicked)
            action = OruiFileDialogState_Accepted;
        // The window is ended before the action is carried out, so a close or a new listing never
        // happens halfway through the drawing.
        orui_end_window(state);

        if (action == OruiFileDialogState_Cancelled)
        {
            close_window(state, title);
            dialog->open = 0;
        }
        else if (action == OruiFileDialogState_Accepted && (file->flags & OruiFile_IsFile))
        {
            // The result needs no test: path_set holds file->path to the same limit. The copy must
            // come before after_action, which cuts the path to its directory.
            give_path(path, file->path);
            close_window(state, title);
            dialog->open = 0;
            result = 2;
        }
        else if (action == OruiFileDialogState_DirectoryChanged && panel)
            panel->scroll = v2{};
        after_action(dialog, action);
        orui_label(state, display, &style->fieldLabel);
    }
    orui_pop_id(state);
    return result;
}

u32 orui_file_dialog_save(OruiState* state, OruiFileDialog* dialog, OA_String* path, OA_String label,
                          OA_String filter, OA_String startDirectory, OruiFileDialogStyle* style)
{
    gFileDialogLog = state->logGroup;
    if (!style) style = &state->fileDialogStyle;
    const OA_String title = OA_STR("File Saver");
    orui_push_id(state, orui_get_id(state, &path, sizeof(path)));
    OA_String display = orui_file_relative_display(state, label);
    u32 result = 0;

    // A dialog open in the other kind has no fileName buffer, so it shows the button here rather
    // than the window.
    if (!dialog->open || dialog->kind != 2)
    {
        if (orui_button(state, display, 0, &style->fieldButton) & OruiButton_Clicked)
            orui_open_file_dialog_save(state, dialog, path, filter, startDirectory, title, style);
    }
    else if (!own_window(style, (void*)gPlatform.fileDialogSave))
    {
        orui_label(state, display, &style->fieldLabel);
        result = run_platform_dialog(state, dialog, path, filter, startDirectory, title, style, 1,
                                     gPlatform.fileDialogSave);
    }
    else if (!orui_begin_window(state, orui_get_id(state, title), title, window_rect(state, style), style->windowFlags,
                                OruiRect_RoundAll))
    {
        close_dialog(dialog);
        orui_label(state, display, &style->fieldLabel);
    }
    else
    {
        OruiFileDialogState action = OruiFileDialogState_None;
        OruiFile* file = dialog->browse;
        OruiContainer* panel = orui_file_dialog_begin(state, dialog, file, OA_STR("!save-panel"),
                                                      orui_file_relative_display(state, file->path), &action, 1,
                                                      &style->pathLabel);
        if (panel)
        {
            OruiStyle* tight = orui_push_style(state);
            tight->spacing = v2{};
            orui_file_dialog_entries(state, dialog, style, &action, 1);
            orui_pop_style(state);
            orui_end_panel(state);
        }

        orui_layout_row(state, 1, gOruiSingleColumn, 0, 0);
        OA_Rectangle2 box = orui_layout_next(state, 0, FLT_MAX);
        // Made from the buffer's address, which stays the same while the text and its size change.
        u32 boxId = orui_get_id(state, &file->fileName.data, sizeof(file->fileName.data));
        u32 edited = orui_textbox_(state, ORUI_FILE_PATH_SIZE, &file->fileName, boxId, box, 0, &style->fileNameBox, 0, 0);
        u8 composedBuffer[ORUI_FILE_PATH_SIZE];
        OA_String composed = {0, composedBuffer};
        b32 composable = compose_save_name(dialog, file->fileName, &composed);
        if ((edited & OruiTextBox_Changed) && composable)
        {
            // The path follows the typing, so the list marks an entry of the same name from the
            // next frame on.
            path_set(&file->path, composed);
            file->flags |= OruiFile_IsFile;
            action = OruiFileDialogState_FileSelected;
        }
        b32 allowed = composable;
        if (dialog->filters && !dialog->filters->allFiles)
        {
            orui_labelf(state, "Allowed extensions: %S", filter);
            // With the filter "txt", "report" is allowed because it will get the extension,
            // "report.txt" because it passes, and "report.png" is not.
            allowed = allowed && (orui_file_passes_filter(dialog->filters, file->fileName) ||
                                  extension_to_append(dialog->filters, file->fileName).size);
        }

        const f32 halves[2] = {0.5f, -1};
        orui_layout_row(state, 2, halves, 0, OruiLayout_Relative);
        if (orui_button(state, OA_STR("Cancel"), 0, &style->actionButton) & OruiButton_Clicked)
            action = OruiFileDialogState_Cancelled;
        if (orui_button(state, OA_STR("Save"), !allowed, &style->actionButton) & OruiButton_Clicked)
            action = OruiFileDialogState_Accepted;
        orui_end_window(state);

        if (action == OruiFileDialogState_Cancelled)
        {
            close_window(state, title);
            dialog->open = 0;
        }
        else if (action == OruiFileDialogState_Accepted)
        {
            // A double click may have chosen another name in this frame.
            if (compose_save_name(dialog, file->fileName, &composed) && give_path(path, composed))
            {
                // Reached only when the path was copied; a refused one turns the action into None,
                // so the window and its listing stay.
                close_window(state, title);
                dialog->open = 0;
                result = 2;
            }
            else action = OruiFileDialogState_None;
        }
        else if (action == OruiFileDialogState_DirectoryChanged && panel)
            panel->scroll = v2{};
        // Comes last, because ending the listing takes away the base path that compose_save_name
        // needs.
        after_action(dialog, action);
        orui_label(state, display, &style->fieldLabel);
    }
    orui_pop_id(state);
    return result;
}
