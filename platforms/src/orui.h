// orui.h: the program's immediate-mode GUI toolkit.
//
// Contract: main thread only; every operation takes the one OruiState first.
// The screens describe the whole interface again in every frame, in drawing
// order; the toolkit keeps only what must survive between frames (containers,
// open tree nodes, hover, focus and click state, animation amounts) and writes
// one command list per frame for the renderer. Nothing is allocated per frame:
// all state lives in OruiState, stacks and pools are fixed arrays.
//
// Failures never write outside the arrays: a push on a full stack is logged
// and refused (a later pop undoes the refused push, so pushes and pops stay
// paired), a pop of an empty stack is logged and ignored, a full command list
// drops drawing records (their calls return none, as when clipped) but keeps
// room for the jumps that link the roots, and a window, panel or popup whose
// container cannot be had counts as closed.
//
// Coordinates are pixels with the origin at the window's centre and y
// growing downwards; sizes are multiples of the current font's line height L
// (a multiple that comes out 0 is 1). Colours are linear RGBA.
//
// [SECTION] Limits and option bits
// [SECTION] Command records
// [SECTION] Containers and layout
// [SECTION] Styles
// [SECTION] Toolkit state
// [SECTION] Ids, pools, animation and the frame
// [SECTION] Command list and drawing
// [SECTION] Layout
// [SECTION] Styles
// [SECTION] Interaction
// [SECTION] Windows, panels, popups
// [SECTION] Text
// [SECTION] Controls
#pragma once

#include <string.h>

#include "orvik_font.h"
#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "orvik_vectors.h"
#include "orui_textedit.h"
#include "simple_renderer.h"

// [SECTION] Limits and option bits
#define ORUI_COMMAND_LIST_SIZE 0x40000u
#define ORUI_MAX_CONTAINER_STACK 32u
#define ORUI_MAX_CLIP_STACK 32u
#define ORUI_MAX_ID_STACK 32u
#define ORUI_MAX_LAYOUT_STACK 16u
#define ORUI_MAX_ROW_COLUMNS 32u
#define ORUI_MAX_STYLE_STACK 16u
#define ORUI_CONTAINER_POOL_SIZE 64u
#define ORUI_TREE_NODE_POOL_SIZE 64u
#define ORUI_ANIM_RECORD_COUNT 1024u
#define ORUI_ANIM_INDEX_SIZE 2048u // power of two, twice the records
#define ORUI_ICON_COUNT 25u

// FNV-1a, the hash of ids and of the command list.
#define ORUI_HASH_SEED 0x811c9dc5u
#define ORUI_HASH_PRIME 0x01000193u
// "Root Window" hashed from the empty seed.
#define ORUI_ROOT_WINDOW_ID 0xecf4069fu

// The rect that means "no clipping".
#define ORUI_UNCLIPPED (OA_Rectangle2{{-1e9f, -1e9f}, {1e9f, 1e9f}})

// Bytes at the end of the command list that only jumps may take: a head and
// a tail for every root plus the list's first jump.
#define ORUI_JUMP_RESERVE ((2u * ORUI_MAX_CONTAINER_STACK + 1u) * 16u)

// One option set shared by windows, panels, overlays, controls, the flags of
// the style records and the drawing operations; each reads its own bits.
enum OruiOptions : u32
{
    OruiOpt_Centre = 0x00000001,   // text and icons centred; a sized-to-content window keeps its centre
    OruiOpt_AlignEnd = 0x00000002, // text and icons at the end; a sized-to-content window keeps its max corner
    OruiOpt_Disabled = 0x00000004,
    OruiOpt_NoFrame = 0x00000008,
    OruiOpt_NoResize = 0x00000010,
    OruiOpt_NoScroll = 0x00000020,
    OruiOpt_NoClose = 0x00000040,
    OruiOpt_NoTitle = 0x00000080,
    OruiOpt_KeepFocus = 0x00000100,     // focus lasts until a press elsewhere
    OruiOpt_SizeToContent = 0x00000200, // windows: last frame's content; labels, buttons: at least their text
    OruiOpt_PopupClose = 0x00000400,    // a press outside closes the window
    OruiOpt_OnlyIfOpen = 0x00000800,    // the lookup neither creates nor refreshes a closed container
    OruiOpt_SetRect = 0x00002000,       // the window takes the given rect in every frame
    OruiOpt_TitleShadeA = 0x00008000,
    OruiOpt_TitleShadeB = 0x00010000,
    OruiOpt_Vertical = 0x00020000,
    OruiOpt_NoBorder = 0x00040000,
    OruiOpt_Repeat = 0x00080000,  // a held control repeats its activation
    OruiOpt_FitFlip = 0x00100000, // text that does not fit switches its alignment
    OruiOpt_Modal = 0x00200000,   // the window takes the hover root
};

// Result bits of orui_update_control.
enum OruiResult : u32
{
    OruiResult_HoverBegin = 0x01,
    OruiResult_HoverEnd = 0x02,
    OruiResult_Activated = 0x04,
    OruiResult_FocusLost = 0x08,
    OruiResult_Hovered = 0x10,
};

// Results of buttons and the checkbox.
enum OruiButtonResult : u32
{
    OruiButton_Clicked = 2,
    OruiButton_DoubleClicked = 8, // added to Clicked
};

enum OruiRectFlags : u32
{
    OruiRect_Outline = 0x01,
    OruiRect_ShadeA = 0x02,
    OruiRect_ShadeB = 0x04,
    OruiRect_RoundTopLeft = 0x08,     // corner (min x, min y)
    OruiRect_RoundTopRight = 0x10,    // (max x, min y)
    OruiRect_RoundBottomLeft = 0x20,  // (min x, max y)
    OruiRect_RoundBottomRight = 0x40, // (max x, max y)
    OruiRect_RoundAll = 0x78,
    OruiRect_TwoColour = 0x80,
};

// Drawn as the interface font's glyph U+E000 + kind.
enum OruiIconKind : u32
{
    OruiIcon_None = 0,
    OruiIcon_Close = 1,
    OruiIcon_Check = 2,
    OruiIcon_TriangleDown = 3,
    OruiIcon_TriangleUp = 4,
    OruiIcon_ResizeGrip = 5,
    OruiIcon_Plus = 6,
    OruiIcon_Minus = 7,
    OruiIcon_Folder = 8,
    OruiIcon_File = 9,
    OruiIcon_ArrowUp = 10,
    OruiIcon_ArrowDown = 11,
    OruiIcon_ArrowLeft = 12,
    OruiIcon_ArrowRight = 13,
    OruiIcon_Gear = 14,
    OruiIcon_Lock = 15,
    OruiIcon_Unlock = 16,
    OruiIcon_Pencil = 17,
    OruiIcon_Trash = 18,
    OruiIcon_History = 19,
    OruiIcon_Undo = 20,
    OruiIcon_Redo = 21,
    OruiIcon_Info = 22,
    OruiIcon_Note = 23,
    OruiIcon_Warning = 24,
};

// [SECTION] Command records
// Records lie back to back in OruiState.commandList without padding, so a
// record may start at any byte: the structs are packed and are read and
// written whole (memcpy) or through the packed members, never through
// pointers to their fields.
enum OruiCommandType : u32
{
    OruiCommand_Jump = 1,
    OruiCommand_Clip = 2,
    OruiCommand_Line = 3,
    OruiCommand_Rect = 4,
    OruiCommand_Circle = 5,
    OruiCommand_Text = 6,
    OruiCommand_Icon = 7,
    OruiCommand_Callback = 8, // never produced by the toolkit
};

#pragma pack(push, 1)
struct OruiCommand
{
    u32 type; // OruiCommandType
    u32 size; // of the whole record; the next one starts size bytes later
};

struct OruiJumpCommand
{
    OruiCommand header;
    OruiCommand* destination; // null until linked
};

struct OruiClipCommand
{
    OruiCommand header;
    OA_Rectangle2 rect; // ORUI_UNCLIPPED: no clipping
};

struct OruiLineCommand
{
    OruiCommand header;
    v2 p0;
    v2 p1;
    v4 colour0;
    v4 colour1; // equal to colour0 in every line the toolkit makes
    f32 thickness;
};

struct OruiRectCommand
{
    OruiCommand header;
    OA_Rectangle2 rect;
    u32 flags; // OruiRectFlags
    f32 radius;
    f32 thickness; // outlines only, set by the caller
    v4 colour;
    v4 colour2; // two-colour form; never set by the toolkit
};

struct OruiCircleCommand
{
    OruiCommand header;
    v2 centre;
    f32 radius;
    f32 thickness; // outlines only, set by the caller
    u32 flags;     // OruiRect_Outline
    v4 colour;
    v4 colour2;
};

// Followed by length bytes of UTF-8, a NUL and 3 reserved bytes.
struct OruiTextCommand
{
    OruiCommand header;
    PackedFont* font;
    v2 position; // where text_op lays the text out from
    v4 colour;
    v2 xAxis; // (1, 0), or (0, -1) for vertical text
    v2 yAxis; // (0, 1), or (1, 0) for vertical text
    u32 length;
};

struct OruiIconCommand
{
    OruiCommand header;
    OA_Rectangle2 rect;
    u32 kind; // OruiIconKind
    v4 colour;
};

// Calls function(group, user, a, b, z, data) at the record's depth.
typedef void OruiCallbackFunction(RenderGroup* group, void* user, v2 a, v2 b, f32 z, void* data);
struct OruiCallbackCommand
{
    OruiCommand header;
    void* user;
    v2 a;
    v2 b;
    OruiCallbackFunction* function;
    void* data;
};
#pragma pack(pop)

static_assert(sizeof(OruiJumpCommand) == 16, "jump record size");
static_assert(sizeof(OruiClipCommand) == 24, "clip record size");
static_assert(sizeof(OruiLineCommand) == 60, "line record size");
static_assert(sizeof(OruiRectCommand) == 68, "rect record size");
static_assert(sizeof(OruiCircleCommand) == 60, "circle record size");
static_assert(sizeof(OruiTextCommand) == 60, "text record header size");
static_assert(sizeof(OruiIconCommand) == 44, "icon record size");
static_assert(offsetof(OruiRectCommand, thickness) == 32, "rect thickness offset");
static_assert(offsetof(OruiCircleCommand, thickness) == 20, "circle thickness offset");
#define ORUI_TEXT_COMMAND_SIZE(n) (64u + (u32)(n))

// Copies N bytes of a record in 16-byte pieces: gcc moves a record of an odd
// number of words with a string instruction, whose start costs more than
// the whole record.
template <u32 N> inline void orui_copy_record(void* to, const void* from)
{
    static_assert(N % 4 == 0 && N <= 80, "records are whole words, at most 80 bytes");
    u8* d = (u8*)to;
    const u8* s = (const u8*)from;
    // Written out: a loop would be turned back into the one block copy.
    if constexpr (N >= 16) memcpy(d, s, 16);
    if constexpr (N >= 32) memcpy(d + 16, s + 16, 16);
    if constexpr (N >= 48) memcpy(d + 32, s + 32, 16);
    if constexpr (N >= 64) memcpy(d + 48, s + 48, 16);
    if constexpr (N >= 80) memcpy(d + 64, s + 64, 16);
    if constexpr ((N & 8) != 0) memcpy(d + (N & ~15u), s + (N & ~15u), 8);
    if constexpr ((N & 4) != 0) memcpy(d + (N & ~7u), s + (N & ~7u), 4);
}
// One field of a record written straight into the list: a record built on
// the stack and copied whole would be read back in pieces wider than the
// stores that made it, and each such read waits for them.
#define ORUI_PUT(at, Type, field, value)                                                                           \
    do                                                                                                             \
    {                                                                                                              \
        decltype(Type::field) orui_put_value_ = (value);                                                           \
        memcpy((u8*)(at) + offsetof(Type, field), &orui_put_value_, sizeof(orui_put_value_));                      \
    } while (0)
template <typename T> inline void orui_load_record(T* record, const void* from)
{
    orui_copy_record<sizeof(T)>(record, from);
}

// [SECTION] Containers and layout
enum OruiContainerFlags : u32
{
    OruiContainer_Open = 0x01,
    OruiContainer_HScroll = 0x02,
    OruiContainer_VScroll = 0x04,
    OruiContainer_NoRaise = 0x08,
    OruiContainer_Root = 0x100, // begun as a root container (window, overlay) at least once
};

struct OruiContainer
{
    OruiCommand* head; // the jump that opens a root's commands (none for panels)
    OruiCommand* tail; // the jump that closes them
    OA_Rectangle2 rect;
    OA_Rectangle2 body; // inside title bar and scrollbars, as of the last frame
    v2 contentSize;     // last frame's content, from the layout's origin
    v2 scroll;
    s32 zIndex;
    u32 flags; // OruiContainerFlags
};

// An entry may be given to a new id once its lastFrame is below the frame.
struct OruiPoolItem
{
    u32 id;
    u32 lastFrame;
};

enum OruiLayoutFlags : u32
{
    OruiLayout_Relative = 0x01, // widths in 0..1 are fractions of the row
};

struct OruiLayout
{
    OA_Rectangle2 rect; // its min is the origin of the relative values
    v2 cursor;          // where the next cell starts
    f32 rowHeight;      // 0: the style's default height, < 0: the rest of the area
    v2 contentMax;      // largest cell maximum so far (absolute); -FLT_MAX while none
    u32 flags;          // OruiLayoutFlags
    u32 itemIndex;
    u32 columnCount; // 1..ORUI_MAX_ROW_COLUMNS
    f32 widths[ORUI_MAX_ROW_COLUMNS]; // > 1 units (any positive without Relative), 0 default, < 0 the rest
    f32 nextRowY;
    f32 rowStartX; // indent of rows
};

// One column taking the whole row.
extern const f32 gOruiSingleColumn[1];

// [SECTION] Styles
enum OruiColourKind : u32
{
    OruiColour_Text = 0,
    OruiColour_Selection = 1,
    OruiColour_Border = 2,
    OruiColour_WindowBackground = 3,
    OruiColour_TitleBar = 4,
    OruiColour_TitleText = 5,
    OruiColour_PanelBackground = 6,
    OruiColour_Button = 7,
    OruiColour_ButtonHover = 8,
    OruiColour_ButtonActive = 9,
    OruiColour_Spare10 = 10,
    OruiColour_Spare11 = 11,
    OruiColour_Spare12 = 12,
    OruiColour_ScrollTrack = 13,
    OruiColour_ScrollTrackHover = 14,
    OruiColour_ScrollTrackActive = 15,
    OruiColour_ScrollThumb = 16,
    OruiColour_ScrollThumbHover = 17,
    OruiColour_ScrollThumbActive = 18,
    OruiColour_RootBackground = 19,
    OruiColour_Screen20 = 20,
    OruiColour_Screen21 = 21,
    OruiColour_Screen22 = 22,
    OruiColour_Screen23 = 23,
    OruiColour_Screen24 = 24,
    OruiColour_Count = 25,
};

struct OruiStyle
{
    v2 size;    // default cell size without padding
    v2 padding; // inset of container bodies and default cells
    v2 spacing; // gap between cells and rows
    f32 indent; // of an open tree node; 0, and stays 0
    f32 titleHeight;
    f32 gripSize;
    f32 scrollbarWidth;
    f32 thumbMinLength;
    v4 colours[OruiColour_Count];
};

// The look of one animated frame: the arguments of orui_draw_control_frame.
struct OruiFrameStyle
{
    v4 background[3]; // normal, hover, active
    v4 borderColour;
    f32 borderWidth;
    u32 frameFlags; // OruiRectFlags
    f32 cornerRadius;
};

struct OruiLabelStyle
{
    u32 flags; // OruiOptions
    f32 maxWidth;
    v2 insetMin;
    v2 insetMax;
    u32 outlineFlags;
    f32 outline; // an outline is drawn when above 0
    v4 outlineColour;
    v2 iconInset;
    PackedFont* font;
    v4 textColour;
    v2 textOffset;
};

struct OruiButtonStyle
{
    u32 flags;
    f32 maxWidth;
    v2 insetMin;
    v2 insetMax;
    OruiFrameStyle frame;
    v4 iconColour;
    v2 iconSize;
    v2 iconOffset;
    PackedFont* font;
    v4 textColour;
    v2 textOffset;
    v2 pressedOffset;
};

struct OruiCheckboxStyle
{
    u32 flags;
    v2 insetMin;
    v2 insetMax;
    OruiFrameStyle box;
    OruiFrameStyle check;
    v2 boxInset;
    v2 checkInset;
    v2 checkOffset;
    u32 icon; // OruiIconKind; 0 for none
    v4 iconColour;
    v2 iconInset;
    v2 iconOffset;
    PackedFont* font;
    v4 textColour;
    v2 textOffset;
};

struct OruiSliderStyle
{
    u32 flags;
    v2 insetMin;
    v2 insetMax;
    OruiFrameStyle track;
    OruiFrameStyle thumb;
    f32 trackThickness;
    f32 trackEndInset;
    v2 thumbSize;
};

#define OruiTextInput_MultiLine 0x4000u

struct OruiTextInputStyle
{
    u32 flags; // OruiOptions plus OruiTextInput_MultiLine
    v2 insetMin;
    v2 insetMax;
    v4 background[3];
    v4 borderColour;
    f32 borderWidth;
    u32 frameFlags;
    f32 cornerRadius;
    PackedFont* font;
    v4 textColour;
    v4 selectionColour;
    v2 textPadding;
    f32 lineSpacing;
};

struct OruiDropdownStyle
{
    u32 popupFlags;
    v2 insetMin;
    v2 insetMax;
    OruiButtonStyle button;
    OruiButtonStyle item;
    OruiButtonStyle selectedItem;
    u32 maxVisibleItems;
    v2 popupPadding;
    v2 popupSpacing;
    OA_String placeholder;
};

struct OruiFileDialogStyle
{
    u32 flags;
    OruiButtonStyle fieldButton;
    OruiLabelStyle fieldLabel;
    u32 ownDialog;
    v2 windowSize;
    u32 windowFlags;
    OruiLabelStyle pathLabel;
    OruiLabelStyle iconLabel;
    OruiButtonStyle entryButton;
    OruiButtonStyle actionButton;
    OruiTextInputStyle fileNameBox;
};

// [SECTION] Toolkit state
// One per recently hovered or focused control; amounts within 0..1, rates
// per second.
struct OruiAnimRecord
{
    OruiAnimRecord* next;
    OruiAnimRecord* prev;
    u32 id;
    f32 hover;
    f32 focus;
    f32 hoverRiseRate;
    f32 hoverFallRate;
    f32 focusRate;
    f32 age;
    f32 ageRate;
};

struct OruiState
{
    OA_MemoryArena arena;
    u32 logGroup; // "Orui"
    AppInput* input;
    PackedFont* defaultFont;
    PackedFont* font; // current; its lineHeight is the unit L
    OA_Rectangle2 screenRect;

    // The defaults used for a null style, rebuilt from the templates.
    OruiLabelStyle labelStyle;
    OruiButtonStyle buttonStyle;
    OruiCheckboxStyle checkboxStyle;
    OruiSliderStyle sliderStyle;
    OruiTextInputStyle textInputStyle;
    OruiDropdownStyle dropdownStyle;
    OruiFileDialogStyle fileDialogStyle;
    OruiLabelStyle labelTemplate;
    OruiButtonStyle buttonTemplate;
    OruiCheckboxStyle checkboxTemplate;
    OruiSliderStyle sliderTemplate;
    OruiTextInputStyle textInputTemplate;
    OruiDropdownStyle dropdownTemplate;

    OruiStyle* style; // the current style

    u32 hoverId;
    u32 focusId;
    u32 lastActivatedId; // sliders and dropdowns take keys and wheel while they are this
    u32 lastId;
    u32 pressedId; // took this frame's left press
    v2 dragOffset;
    u32 clickId; // of the last press, for double clicks
    u32 clickTime;
    u32 repeatTime;
    OA_Rectangle2 lastRect;
    s32 lastZIndex;
    u32 forceHoverRoot;
    u32 focusTouched;
    u32 frame;
    f32 msFraction;
    u32 msClock; // wraps; compare by unsigned differences
    u32 wheelHorizontal;
    v2 mousePosition;
    v2 lastMousePosition;
    v2 mouseDelta;
    OruiContainer* scrollContainer;
    u32 scrollTime;
    OruiContainer* rootWindow;
    OruiContainer* hoverRoot;
    OruiContainer* nextHoverRoot;
    // The root the pointer alone picked this frame: when it is also the
    // hover root, a press at another place finds the root there instead.
    OruiContainer* pointerRoot;
    OruiContainer* scrollTarget;
    OruiTextEdit textEdit;
    u32 keyListFrame; // the last frame an open dropdown list took the arrow keys; 0 never
    OA_String defaultDirectory;

    u32 commandListIndex;
    u8 commandList[ORUI_COMMAND_LIST_SIZE];
    u32 rootListIndex;
    OruiContainer* rootList[ORUI_MAX_CONTAINER_STACK];
    u32 containerStackIndex;
    OruiContainer* containerStack[ORUI_MAX_CONTAINER_STACK];
    u32 clipStackIndex;
    OA_Rectangle2 clipStack[ORUI_MAX_CLIP_STACK];
    u32 idStackIndex;
    u32 idStack[ORUI_MAX_ID_STACK];
    u32 layoutStackIndex;
    OruiLayout layoutStack[ORUI_MAX_LAYOUT_STACK];
    u32 styleStackIndex; // the current entry; 0 is the base style
    OruiStyle styleStack[ORUI_MAX_STYLE_STACK];

    OruiPoolItem containerPool[ORUI_CONTAINER_POOL_SIZE];
    OruiContainer containers[ORUI_CONTAINER_POOL_SIZE]; // item i of the pool owns container i
    OruiPoolItem treeNodePool[ORUI_TREE_NODE_POOL_SIZE];
    OruiAnimRecord animRecords[ORUI_ANIM_RECORD_COUNT];
    OruiAnimRecord animLru; // sentinel: next is the most recently taken, prev the next to take
    // Open addressing from id to record (index + 1, 0 empty), so that the
    // per-control lookup does not scan all records every frame.
    u16 animIndex[ORUI_ANIM_INDEX_SIZE];
    u32 debugLayout;        // layout outlines (F7)
    RendererTexture iconTextures[ORUI_ICON_COUNT]; // 0: none

    // Refused pushes not yet undone by a pop, per stack.
    u32 clipOverflow;
    u32 idOverflow;
    u32 layoutOverflow;
    u32 styleOverflow;
    u32 droppedCommands; // drawing records refused this frame for want of room
    OruiStyle scratchStyle; // handed out by a refused style push
};

// [SECTION] Ids, pools, animation and the frame
// "Went down this frame": pressed, or a press and release that both fell
// into this frame. Every toolkit read of a press goes through these.
inline b32 orui_mouse_went_down(ButtonState button) { return button.pressed || button.transitions >= 2; }
// For keys an auto-repeat adds two transitions while the key stays down.
inline b32 orui_key_went_down(ButtonState key)
{
    return key.pressed || (key.released && key.transitions >= 2 && (key.transitions & 1) == 0);
}
b32 orui_left_went_down(OruiState* state);
// The activations of a key this frame in order, each with the modifiers
// held at it: the key's queued presses and, with `repeats`, its
// auto-repeats. An input given without a queue (eventCount 0) counts as one
// activation with the frame's modifiers when the key went down (or, with
// `repeats`, repeated). Returns the count; at most `capacity` are written.
u32 orui_key_presses(AppInput* input, u32 key, b32 repeats, u32* modifiers, u32 capacity);
// The modifiers held at the frame's first press of a mouse button; the
// frame's modifiers without one in the queue.
u32 orui_press_modifiers(AppInput* input, u32 button);
b32 orui_left_is_down(OruiState* state);
// A key goes to one control only: a control takes keys merely for being
// under the pointer only while no control holds the keyboard, that is no
// control holds the focus (a text box keeps it while it is edited) and no
// dropdown list was open in this frame or the last.
b32 orui_keys_free_for_hover(OruiState* state);

// FNV-1a of the bytes seeded with the top of the id stack (or the offset
// basis); 0xffffffff becomes 0; stored in lastId.
u32 orui_get_id(OruiState* state, const void* data, u32 size);
inline u32 orui_get_id(OruiState* state, OA_String name) { return orui_get_id(state, name.data, name.size); }
u32 orui_hash_bytes(u32 seed, const void* data, u32 size);
void orui_push_id(OruiState* state, u32 id);
void orui_pop_id(OruiState* state);

// Index of the first entry with the id, or -1.
s32 orui_pool_get(OruiState* state, u32 id, OruiPoolItem* pool, u32 count);
// The entry with the smallest lastFrame below the frame (first among
// equals), given the id and the frame; -1 (logged) when all were used.
s32 orui_pool_take(OruiState* state, u32 id, OruiPoolItem* pool, u32 count);

OruiAnimRecord* orui_find_anim_record(OruiState* state, u32 id);
OruiAnimRecord* orui_take_anim_record(OruiState* state, u32 id);
// Links the records into the list in index order (0 at the head).
void orui_init_anim_records(OruiState* state);

// The frame's life cycle; begin also opens the full-window "Root Window",
// which the frame ends with orui_end_window before orui_end_frame, and
// ends with the F7 switch of the layout outlines.
void orui_begin_frame(OruiState* state, AppInput* input, RenderCommands* commands);
void orui_debug_layout_switch(OruiState* state);
void orui_end_frame(OruiState* state);

// k L, 1 when that is 0.
f32 orui_units(OruiState* state, f32 k);
f32 orui_font_units(PackedFont* font, f32 k);

// [SECTION] Command list and drawing
// Reserves a record and writes its header; null (logged) when the list is full.
OruiCommand* orui_push_command(OruiState* state, u32 type, u32 size);
// The outline width of a rect or circle record (the callers' "thickness").
void orui_set_thickness(OruiCommand* command, f32 thickness);
// A jump's destination.
void orui_set_jump(OruiCommand* jump, OruiCommand* destination);
OruiCommand* orui_get_jump(OruiCommand* jump);

// Intersected with the clip on top; an empty intersection keeps its min
// beyond its max.
void orui_push_clip(OruiState* state, OA_Rectangle2 rect);
// Pushed as given (root containers push ORUI_UNCLIPPED).
void orui_push_clip_unintersected(OruiState* state, OA_Rectangle2 rect);
void orui_pop_clip(OruiState* state);
OA_Rectangle2 orui_current_clip(OruiState* state);

// Each returns none when the item is clipped away (or the list is full).
// Radius -1 is the default radius, 0.25 L.
OruiCommand* orui_draw_rect(OruiState* state, OA_Rectangle2 rect, v4 colour, u32 flags, f32 radius);
OruiCommand* orui_draw_circle(OruiState* state, v2 centre, f32 radius, v4 colour, u32 flags);
OruiCommand* orui_draw_line(OruiState* state, v2 p0, v2 p1, v4 colour, f32 thickness);
// The text's bounds at the position, drawn or not.
OA_Rectangle2 orui_draw_text(OruiState* state, PackedFont* font, OA_String text, v2 position, v4 colour, v2 xAxis,
                             v2 yAxis);
OruiCommand* orui_draw_icon(OruiState* state, u32 kind, OA_Rectangle2 rect, v4 colour, u32 options);
// The disabled look: a grey of the colour's brightest component times
// keep, alpha kept. A disabled control keeps its normal fill (greyed, never
// lighter, no hover; a bright one such as a check mark or a slider's thumb
// no brighter than ORUI_DISABLED_FILL_MAX), and dims its border, text and
// icons.
#define ORUI_DISABLED_TEXT_KEEP 0.45f
#define ORUI_DISABLED_BORDER_KEEP 0.3f
#define ORUI_DISABLED_FILL_MAX 0.45f
v4 orui_dimmed(v4 colour, f32 keep);
// Background and border of a control, coloured by its hover and focus.
void orui_draw_control_frame(OruiState* state, u32 id, OA_Rectangle2 rect, v4 normal, v4 hover, v4 active,
                             f32 borderThickness, v4 borderColour, u32 options, u32 rectFlags, f32 radius);
void orui_draw_frame_style(OruiState* state, u32 id, OA_Rectangle2 rect, OruiFrameStyle* frame, u32 options);
// Text aligned inside a rect, one Text record per line. A line longer than
// the rect less the offset on both sides is shortened to whole characters
// with "...": at its end, or at its start with OruiOpt_FitFlip.
void orui_draw_control_text(OruiState* state, PackedFont* font, OA_String text, OA_Rectangle2 rect, v4 colour,
                            v2 offset, u32 options);
// The three colours blended by the control's animation record (or by the
// hover and focus ids without one).
v4 orui_blend_colours(OruiState* state, u32 id, v4 normal, v4 hover, v4 active);

// [SECTION] Layout
void orui_push_layout(OruiState* state, OA_Rectangle2 rect);
void orui_pop_layout(OruiState* state);
// The top layout, or null.
OruiLayout* orui_get_layout(OruiState* state);
void orui_layout_row(OruiState* state, u32 columnCount, const f32* widths, f32 height, u32 flags);
OA_Rectangle2 orui_peek_layout(OruiState* state, f32 minWidth, f32 maxWidth);
OA_Rectangle2 orui_layout_next(OruiState* state, f32 minWidth, f32 maxWidth);
OA_Rectangle2 orui_fill(OruiState* state, f32 bottomMargin);
void orui_layout_begin_center(OruiState* state, f32 width, f32 height);
void orui_layout_end_center(OruiState* state);
// The parent grows to cover an inner layout just popped (centred columns,
// paragraphs).
void orui_layout_merge(OruiLayout* parent, OruiLayout* inner);
// contentMax - rect.min, 0 on an axis that took no cell.
v2 orui_layout_content_size(OruiLayout* layout);

// [SECTION] Styles
void orui_initialize_style(OruiStyle* style, PackedFont* font, int withColours);
void orui_initialize_default_styles(OruiState* state);
// The toolkit's part of the set-up. first = 1: the arena back to its first
// block, the base style current and filled from the font with its colours,
// the "Orui" log group, the fonts, the animation list and the default
// styles. first = 0 (a scale change): the current style's metrics follow
// the font (colours stay), the defaults are rebuilt and every container
// measures its content anew.
void orui_setup(OruiState* state, PackedFont* font, int first);
// The edited copy; a refused push (full stack) hands out a scratch copy.
OruiStyle* orui_push_style(OruiState* state);
void orui_pop_style(OruiState* state);

// [SECTION] Interaction
u32 orui_update_control(OruiState* state, u32 id, OA_Rectangle2 rect, u32 options);
// The pointer over the rect, inside the clip, and the innermost root on the
// container stack is the hover root.
b32 orui_is_reachable(OruiState* state, OA_Rectangle2 rect);

// [SECTION] Windows, panels, popups
OruiContainer* orui_get_container(OruiState* state, u32 id, u32 options);
void orui_begin_root_container(OruiState* state, OruiContainer* container);
// 1 when open and begun (end it with orui_end_window), 0 when closed.
int orui_begin_window(OruiState* state, u32 id, OA_String title, OA_Rectangle2 rect, u32 options, u32 rectFlags);
void orui_end_window(OruiState* state);
void orui_push_container_body(OruiState* state, OruiContainer* container, OA_Rectangle2 body, u32 options);
// Null when no container could be had: the panel is closed and must not be
// ended.
OruiContainer* orui_begin_panel(OruiState* state, OA_String name, OA_Rectangle2 rect, u32 options);
void orui_end_panel(OruiState* state);
OruiContainer* orui_overlay(OruiState* state, v4 colour);
void orui_open_overlayed_popup(OruiState* state, u32 popupId, int atMouse);
// The innermost root container being filled, or null.
OruiContainer* orui_current_root(OruiState* state);
OruiContainer* orui_current_container(OruiState* state);

// [SECTION] Text
// Malformed UTF-8 met while measuring is logged once per run; set once that
// happened.
extern u32 gOruiMalformedReported;
// Width of the widest line; previousCodepoint (may be null) carries the
// kerning state across pieces of one line.
f32 get_text_width(PackedFont* font, OA_String text, u32* previousCodepoint);
// The first n bytes of the text that fit maxWidth (the first unit always
// does); width receives the width of those bytes. The line ends before the
// white space it broke at and before a line break.
OA_String orui_get_line(OruiState* state, PackedFont* font, OA_String text, f32 maxWidth, f32* width);
// The wrapped size in the current font, at least maxWidth wide; later lines
// wrap at the widest width found so far.
v2 orui_get_text_dim(OruiState* state, OA_String text, f32 maxWidth);
// A wrapped paragraph in the next layout cell, one row per line.
void orui_text(OruiState* state, OA_String text);

// [SECTION] Controls
// Labels and text buttons take the next cell, at least as wide as their
// text with SizeToContent and never wider than the style's maxWidth (when
// above 0). Buttons report at the press: OruiButton_Clicked, plus
// OruiButton_DoubleClicked when the press before it (within 400 ms) was
// theirs. A text button's id is its text under the id stack's seed, an icon
// button's the kind's four bytes. The checkbox returns OruiButton_Clicked
// when it was toggled; the caller keeps and flips the state.
void orui_label(OruiState* state, OA_String text, OruiLabelStyle* style);
void orui_labelf(OruiState* state, OruiLabelStyle* style, const char* format, ...);
void orui_labelf(OruiState* state, const char* format, ...);
u32 orui_button(OruiState* state, OA_String text, int disabled, OruiButtonStyle* style);
u32 orui_button(OruiState* state, OruiIconKind icon, int disabled, OruiButtonStyle* style);
u32 orui_checkbox(OruiState* state, u32 id, int checked, OA_String label, int disabled);
