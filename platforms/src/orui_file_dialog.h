// orui_file_dialog.h: the toolkit's file dialogs: the records that persist
// between frames, preparation, directory listing and sorting, filters, the
// top of the toolkit's own browser window and its entry list, and the open
// and save dialogs built on them.
//
// Contract: the caller owns each OruiFileDialog for the whole run; all its
// memory comes from its own arena (path record and filters for the run, the
// listing inside `listingMemory`, given back at every close and directory
// change). Paths live in 1024-byte buffers and are never cut: a copy, append
// or composition that would pass 1023 bytes is refused and logged, and the
// path keeps its value. The platform's dialog program, where there is one,
// runs inside the frame and blocks it. Main thread only.
//
// [SECTION] Records
// [SECTION] Preparation and listing
// [SECTION] Filters and display
// [SECTION] The browser window
// [SECTION] The dialogs
#pragma once

#include "orui.h"
#include "orvik_memory.h"
#include "orvik_platform.h"

// [SECTION] Records
#define ORUI_FILE_PATH_SIZE 1024u
#define ORUI_FILE_FILTER_COUNT 16u
#define ORUI_FILE_FILTER_SIZE 64u

enum OruiFileFlags : u32
{
    OruiFile_IsFile = 1, // the path ends with a chosen file name
    OruiFile_AtRoot = 2, // the listed directory is the root
};

struct OruiFile
{
    u32 flags;          // OruiFileFlags
    OA_String path;     // over ORUI_FILE_PATH_SIZE bytes: the directory with its separator, then the file name
    u32 hasFileName;    // save dialogs: the preparation found a proposed name
    OA_String fileName; // save dialogs: over ORUI_FILE_PATH_SIZE bytes, the name being edited
};

// Extensions without their dot, compared byte for byte.
struct OruiFileFilters
{
    u32 allFiles;
    u32 count;
    OA_String patterns[ORUI_FILE_FILTER_COUNT]; // each over its own ORUI_FILE_FILTER_SIZE bytes
};

struct OruiFileDialog
{
    OA_MemoryArena arena;
    OA_TemporaryMemory listingMemory; // holds `listing`; arena null while none is begun
    u32 open;
    u32 kind; // 0 not prepared, 1 for opening, 2 for saving
    OruiFile* browse;
    PlatformFileDirGroup* listing;
    OruiFileFilters* filters;
};

// The action of one frame of the browser window.
enum OruiFileDialogState : u32
{
    OruiFileDialogState_None = 0,
    OruiFileDialogState_FileSelected = 1,
    OruiFileDialogState_DirectoryChanged = 2,
    OruiFileDialogState_Accepted = 3,
    OruiFileDialogState_Cancelled = 4,
};

// [SECTION] Preparation and listing
// Called when the user asks for a dialog; a null style is the default one.
void orui_open_file_dialog_open(OruiState* state, OruiFileDialog* dialog, OA_String filter, OA_String startDirectory,
                                OA_String title, OruiFileDialogStyle* style);
// currentPath's last component becomes the proposed file name.
void orui_open_file_dialog_save(OruiState* state, OruiFileDialog* dialog, OA_String* currentPath, OA_String filter,
                                OA_String startDirectory, OA_String title, OruiFileDialogStyle* style);
// Lists the path's directory into the current listing scope, sorted:
// directories first, then by name as signed bytes, shorter first on ties.
void orui_browse_to_dir(OruiFileDialog* dialog, OruiFile* file);
void orui_sort_listing(PlatformFileDirGroup* listing);
// Ends the listing scope, if one is begun.
void orui_file_dialog_end_listing(OruiFileDialog* dialog);

// [SECTION] Filters and display
// "zr5;dat", "zr5,*", "" (every file). Patterns past the 16th or longer
// than 63 bytes are dropped (logged once). Null does nothing.
void orui_parse_file_filter(OruiFileFilters* filters, OA_String filter);
// No record, or allFiles, passes every name.
b32 orui_file_passes_filter(OruiFileFilters* filters, OA_String name);
// The text without the default directory and its separator; "." when
// nothing is left.
OA_String orui_file_relative_display(OruiState* state, OA_String text);

// [SECTION] The browser window
// The parent button, "Path:" and the display path, then the list panel
// (begun; the caller ends it). Null when the panel could not be had.
OruiContainer* orui_file_dialog_begin(OruiState* state, OruiFileDialog* dialog, OruiFile* file, OA_String panelName,
                                      OA_String displayPath, OruiFileDialogState* action, int extraRow,
                                      OruiLabelStyle* pathStyle);
// The entries of the listing inside the list panel; saving also copies a
// clicked file's name into fileName.
void orui_file_dialog_entries(OruiState* state, OruiFileDialog* dialog, OruiFileDialogStyle* style,
                              OruiFileDialogState* action, b32 saving);
// An icon in the next layout cell; a null style is OruiState.labelStyle.
void orui_label(OruiState* state, OruiIconKind icon, OruiLabelStyle* style);

// [SECTION] The dialogs
// 2 in the frame a path was chosen (written into *path, whose buffer holds
// 1024 bytes), else 0. The id is that of the path pointer's value.
u32 orui_file_dialog_open(OruiState* state, OruiFileDialog* dialog, OA_String* path, OA_String label,
                          OA_String filter, OA_String startDirectory, int disabled, OruiFileDialogStyle* style);
u32 orui_file_dialog_save(OruiState* state, OruiFileDialog* dialog, OA_String* path, OA_String label,
                          OA_String filter, OA_String startDirectory, OruiFileDialogStyle* style);
