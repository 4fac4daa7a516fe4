// orvik_platform.h: the records the platform layer shares with the
// application: the services table, AppMemory, AppInput and their types.
// The application includes this and the base library, never a Linux, X11,
// ALSA or GL header.
#pragma once

#include <stdarg.h>

#include "orvik_memory.h"
#include "orvik_types.h"
#include "orvik_vectors.h"

struct OA_Logger;
struct OpenGL;
struct AppState;
struct OsMenuItem;

// [SECTION] Circular buffer
// A byte ring mapped twice back to back, so a span of up to the ring's size
// at any position is contiguous. One producer advances writeIndex (release),
// one consumer advances readIndex; no lock. All zero: no ring.
struct CircularBuffer
{
    u8* base;
    u64 mask;
    u64 readIndex;
    u64 writeIndex;
};

// [SECTION] MIDI ports
// The raw MIDI subdevices of both directions, at most 32 each, one open per
// direction (at the open index; 32 means none). The application changes the
// live list only through midiOpenPort and midiClosePort, on the main thread,
// and reads it there without a lock; it owns the text the preferred names
// point at and clears `changed` once it has re-read the list.
#define MIDI_MAX_PORTS 32u
#define MIDI_PORT_TEXT_CAPACITY 128u

enum MidiPortType : u32
{
    MidiPortType_Input = 1,
    MidiPortType_Output = 2,
};

enum MidiPortState : u32
{
    MidiPortState_None = 0, // no scan has filled the record yet
    MidiPortState_Open = 2,
    MidiPortState_Closed = 3,
};

// The ALSA raw MIDI handle; opaque outside the platform layer.
struct AlsaRawmidi;

// Each string refers to its own buffer for the life of the record.
struct MidiPort
{
    MidiPortType type;
    MidiPortState state;
    OA_String name; // the subdevice name, shown and matched
    AlsaRawmidi* handle; // valid only while Open
    u32 card;
    u32 device;
    u32 subdevice;
    OA_String ctlName; // "hw:<card>"
    OA_String deviceName;
    OA_String subdeviceName;
    u8 nameBuffer[MIDI_PORT_TEXT_CAPACITY];
    u8 ctlNameBuffer[MIDI_PORT_TEXT_CAPACITY];
    u8 deviceNameBuffer[MIDI_PORT_TEXT_CAPACITY];
    u8 subdeviceNameBuffer[MIDI_PORT_TEXT_CAPACITY];
    // Counts the opens of this record, under the port mutex: a reopen can
    // get a handle at the same address with other descriptors.
    u32 openGeneration;
};

// inputs[i] is storage[i], outputs[i] is storage[32 + i]. Records at or
// beyond a direction's count are stale.
struct MidiPortList
{
    u32 inputCount;
    u32 outputCount;
    u32 openInput;
    u32 openOutput;
    MidiPort* inputs[MIDI_MAX_PORTS];
    MidiPort* outputs[MIDI_MAX_PORTS];
    OA_String preferredInputName;
    OA_String preferredOutputName;
    u32 changed;
    MidiPort storage[2 * MIDI_MAX_PORTS];
};

// The services-table slots: 1 when the port is open (closed) afterwards;
// send returns the bytes accepted, 0 on failure, and may be called from any
// thread.
typedef u32 PlatformMidiOpenPort(MidiPortList* list, u32 index, MidiPortType type);
typedef u32 PlatformMidiClosePort(MidiPortList* list, u32 index, MidiPortType type);
typedef u32 PlatformMidiSend(MidiPort* port, u32 size, void* data);

// [SECTION] Files
// An open file, returned by value and owned by the caller's thread. Every
// operation but closing does nothing unless `status` is Ok, so the first
// failure stays in the record. `name` is not copied. `fd` is 0, 1 or 2 for
// "stdin", "stdout" and "stderr", -1 after closing or a failed open.
enum PlatformFileStatus : u32
{
    PlatformFileStatus_Ok = 1,
    PlatformFileStatus_OutOfMemory = 2,
    PlatformFileStatus_NotRegularFile = 3,
    PlatformFileStatus_CannotOpenForReading = 4,
    PlatformFileStatus_CannotOpenForWriting = 5,
    PlatformFileStatus_WriteIncomplete = 6,
    PlatformFileStatus_ReadIncomplete = 8,
    PlatformFileStatus_ReadFailed = 10,
    PlatformFileStatus_WriteFailed = 11,
    PlatformFileStatus_InvalidHandle = 12,
    PlatformFileStatus_InvalidCursor = 13,
    PlatformFileStatus_InvalidStdMode = 14,
    // The file, or a symbolic link on the way to it, belongs to another user
    // where only the user's own is taken.
    PlatformFileStatus_OtherUsersFile = 15,
};

// Bits of the open mode; Read with Write opens an existing file for both.
// The values with a meaning are Read, Write, Append, Read with Write, Write
// with New and Read with Own; any other is refused (CannotOpenForReading
// with the Read bit, else CannotOpenForWriting) and opens nothing.
// Write with New creates a new file only: a name that exists (a dangling
// link too) fails. Read with Own opens only a file of the user's own,
// reached through no link of another user (OtherUsersFile otherwise).
enum PlatformFileMode : u32
{
    PlatformFileMode_Read = 1,
    PlatformFileMode_Write = 2,
    PlatformFileMode_Append = 4,
    PlatformFileMode_New = 8,
    PlatformFileMode_Own = 16,
};

enum PlatformFileCursor : u32
{
    PlatformFileCursor_Start = 0,
    PlatformFileCursor_Current = 1,
    PlatformFileCursor_End = 2,
};

struct PlatformFile
{
    u32 status;     // PlatformFileStatus
    u64 size;       // at opening, plus every byte written since
    OA_String name; // as given to open
    s64 fd;
};

// The services-table slots of the file services.
typedef PlatformFile PlatformOpenFile(OA_String name, u32 mode);
typedef void PlatformCloseFile(PlatformFile* file);
typedef u64 PlatformReadFromFile(PlatformFile* file, u64 size, void* buffer);
typedef u64 PlatformWriteToFile(PlatformFile* file, u64 size, void* data);
typedef u64 PlatformGetFilePosition(PlatformFile* file);
typedef void PlatformSetFilePosition(PlatformFile* file, u64 offset, PlatformFileCursor cursor);
typedef u64 PlatformGetFileSize(OA_String name);
typedef PlatformFileStatus PlatformReadEntireFile(OA_MemoryArena* arena, OA_String name, OA_Buffer* out);
typedef PlatformFileStatus PlatformWriteEntireFile(OA_String name, u64 size, void* data);
typedef u32 PlatformRemoveFile(OA_String name);
// The whole file replaced at once: afterwards it holds either its old bytes
// or all the new ones, never a part.
typedef PlatformFileStatus PlatformReplaceEntireFile(OA_String name, u64 size, void* data);

// [SECTION] Processor features
// Vector and crypto features of the processor, cleared where the operating
// system does not save the registers they need.
enum CpuSimdFlag : u32
{
    CpuSimd_SSE = 1u << 0,
    CpuSimd_SSE2 = 1u << 1,
    CpuSimd_SSE3 = 1u << 2,
    CpuSimd_SSSE3 = 1u << 3,
    CpuSimd_SSE41 = 1u << 4,
    CpuSimd_SSE42 = 1u << 5,
    CpuSimd_SSE4a = 1u << 6,
    CpuSimd_AVX = 1u << 7,
    CpuSimd_AVX2 = 1u << 8,
    CpuSimd_AVX512F = 1u << 9,
    CpuSimd_AVX512CD = 1u << 10,
    CpuSimd_AVX512PF = 1u << 11,
    CpuSimd_AVX512ER = 1u << 12,
    CpuSimd_AVX512VL = 1u << 13,
    CpuSimd_AVX512BW = 1u << 14,
    CpuSimd_AVX512DQ = 1u << 15,
    CpuSimd_AVX512IFMA = 1u << 16,
    CpuSimd_AVX512Prefetch = 1u << 17, // leaf 7 EBX bit 1; read by nothing
};

enum CpuExtensionFlag : u32
{
    CpuExtension_AES = 1u << 0,
    CpuExtension_SHA = 1u << 1,
    CpuExtension_FMA = 1u << 2,
    CpuExtension_FMA4 = 1u << 3,
    CpuExtension_CarrylessMultiply = 1u << 4, // PCLMULQDQ, for the CRC-32
};

struct CpuInfo
{
    u32 simdFlags;
    u32 extensionFlags;
};

// [SECTION] Threads, work queues and time
// A work queue has no worker thread: entries run when a thread completes it.
// One producer at a time; any number of threads may complete it at once.
#define PLATFORM_WORK_QUEUE_SIZE 256u

struct PlatformWorkQueue;
typedef void PlatformThreadFunction(OA_MemoryArena* arena, void* data);
typedef void PlatformWorkQueueCallback(PlatformWorkQueue* queue, void* data);

struct PlatformWorkQueueEntry
{
    PlatformWorkQueueCallback* callback;
    void* data;
};

struct PlatformWorkQueue
{
    u32 completionGoal;
    u32 completionCount; // atomic
    u32 nextEntryToWrite;
    u32 nextEntryToRead; // claimed by compare-and-swap
    void* semaphore;     // a sem_t of the platform, posted per entry; nothing waits on it
    PlatformWorkQueueEntry entries[PLATFORM_WORK_QUEUE_SIZE];
};

struct PlatformLocalTime
{
    u16 year;
    u8 month; // 1 to 12
    u8 day;   // 1 to 31
    u8 hour;
    u8 minute;
    u8 second; // 0 to 60
};

typedef void PlatformAddWorkEntry(PlatformWorkQueue* queue, PlatformWorkQueueCallback* callback, void* data);
typedef void PlatformCompleteAllWork(PlatformWorkQueue* queue);
// The thread is detached; `arena` (which also holds its start record) must
// outlive the thread's start.
typedef void PlatformCreateThread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data);
typedef void PlatformSleep(u32 milliseconds);
typedef PlatformLocalTime PlatformGetLocalTime();
typedef u64 PlatformGetMsecStamp();

// [SECTION] Message windows
enum PlatformErrorType : u32
{
    PlatformErrorType_Warning = 0,
    PlatformErrorType_Fatal = 1, // ends the process with status 1 once closed
};

typedef void PlatformErrorMessage(PlatformErrorType type, char* text);
typedef void PlatformErrorMessagef(PlatformErrorType type, char* format, ...);
typedef void PlatformErrorMessagefArgList(PlatformErrorType type, char* format, va_list args);

// [SECTION] Directory listings and file dialogs
// The records themselves belong to the listing and dialog services.
struct PlatformFileGroup;
struct PlatformFileDir;
struct PlatformFileDirGroup;
enum PlatformFileDirKind : u32;
enum PlatformFileDialogResult : u32;

typedef PlatformFileGroup PlatformGetAllFilesOfTypeBegin(OA_String directory, OA_String pattern);
typedef void PlatformGetAllFilesOfTypeEnd(PlatformFileGroup* group);
typedef PlatformFile PlatformOpenNextFile(PlatformFileGroup* group);
typedef PlatformFileDirGroup* PlatformGetAllInDir(OA_MemoryArena* arena, OA_String path, PlatformFileDirKind* kind);
typedef PlatformFileDialogResult PlatformFileDialogOpen(OA_MemoryArena* arena, OA_String filter,
                                                        OA_String startDirectory, PlatformFileDir** out);
typedef PlatformFileDialogResult PlatformFileDialogOpenMulti(OA_MemoryArena* arena, OA_String filter,
                                                             OA_String startDirectory, PlatformFileDirGroup** out);
typedef PlatformFileDialogResult PlatformFileDialogOpenDir(OA_MemoryArena* arena, OA_String startDirectory,
                                                           PlatformFileDir** out);
typedef PlatformFileDialogResult PlatformFileDialogSave(OA_MemoryArena* arena, OA_String filter,
                                                        OA_String startDirectory, PlatformFileDir** out);
typedef u32 PlatformOpenUrl(OA_MemoryArena* arena, OA_String url);

// [SECTION] Directory entries, listings and dialog results
// A listing's records live in the caller's arena, in the order in which the
// directory yields them. A dialog's single choice is one PlatformFileDir
// whose name is the full path; a multiple choice is a group with an empty
// basePath. Every name is followed by a NUL.
enum PlatformFileDirKind : u32
{
    PlatformFileDirKind_File = 1,      // a regular file
    PlatformFileDirKind_Directory = 2,
    PlatformFileDirKind_Root = 3,      // only the out-value of a listing of "/"
};

struct PlatformFileDir
{
    u32 kind; // PlatformFileDirKind
    OA_String name;
};

#define PLATFORM_FILE_DIR_BASE_PATH_CAPACITY 1024u

struct PlatformFileDirGroup
{
    OA_String basePath; // absolute, links resolved; empty when not had
    u32 count;
    PlatformFileDir* entries;
};

// The files of a directory whose names match a pattern, opened one after
// another; platformData is the walk's state, null once the group has ended.
struct LinuxFileGroup;
struct PlatformFileGroup
{
    u32 fileCount; // matches counted when the group began
    LinuxFileGroup* platformData;
};

enum PlatformFileDialogResult : u32
{
    PlatformFileDialogResult_Selected = 2,  // the out-parameter is set
    PlatformFileDialogResult_Cancelled = 3, // non-zero exit status; out untouched
    PlatformFileDialogResult_Failed = 4,    // not started, or no usable answer
    // The program cannot show dialogs (it could not be executed, ended with
    // status 126 or 127, or by a signal): the caller draws its own dialog.
    PlatformFileDialogResult_Unavailable = 5,
};

// [SECTION] Services table
typedef void PlatformCircularBufferAllocate(CircularBuffer* buffer, u64 size);
typedef void PlatformCircularBufferDeallocate(CircularBuffer* buffer);
typedef void PlatformRequestClipboard();
typedef void PlatformSetClipboard(OA_String text);

struct FontBlob
{
    OA_String name;
    OA_Buffer data;
};

// Filled once during start-up and read-only afterwards. The texts stay valid
// for the whole run; all but exeDirectory (a prefix of the executable's path)
// are followed by a NUL. A dialog slot is null when no dialog program exists.
struct PlatformApi
{
    CpuInfo cpuInfo;
    PlatformMemoryAllocate* memoryAllocate;
    PlatformMemoryDeallocate* memoryDeallocate;
    PlatformCircularBufferAllocate* circularBufferAllocate;
    PlatformCircularBufferDeallocate* circularBufferDeallocate;
    PlatformGetFilePosition* getFilePosition;
    PlatformSetFilePosition* setFilePosition;
    PlatformGetFileSize* getFileSize;
    PlatformReadEntireFile* readEntireFile;
    PlatformWriteEntireFile* writeEntireFile;
    PlatformGetAllFilesOfTypeBegin* getAllFilesOfTypeBegin;
    PlatformGetAllFilesOfTypeEnd* getAllFilesOfTypeEnd;
    PlatformOpenNextFile* openNextFile;
    PlatformGetAllInDir* getAllInDir;
    PlatformOpenFile* openFile;
    PlatformCloseFile* closeFile;
    PlatformReadFromFile* readFromFile;
    PlatformWriteToFile* writeToFile;
    PlatformRemoveFile* removeFile;
    PlatformAddWorkEntry* addWorkEntry;
    PlatformCompleteAllWork* completeAllWork;
    PlatformCreateThread* createThread;
    PlatformSleep* sleep;
    PlatformErrorMessage* errorMessage;
    PlatformErrorMessagef* errorMessagef;
    PlatformErrorMessagefArgList* errorMessagefArgList;
    PlatformGetLocalTime* getLocalTime;
    PlatformGetMsecStamp* getMsecStamp;
    PlatformRequestClipboard* requestClipboard;
    PlatformSetClipboard* setClipboard;
    PlatformFileDialogOpen* fileDialogOpen;
    PlatformFileDialogOpenMulti* fileDialogOpenMulti;
    PlatformFileDialogOpenDir* fileDialogOpenDir;
    PlatformFileDialogSave* fileDialogSave;
    PlatformOpenUrl* openUrl;
    u32 fontBlobCount;
    FontBlob* fontBlobs;
    OA_String pathSeparator;
    OA_String exeDirectory;
    OA_String exeName;
    OA_String resourcesPath;
    OA_String userPath;
    PlatformMidiOpenPort* midiOpenPort;
    PlatformMidiClosePort* midiClosePort;
    PlatformMidiSend* midiSend;
    PlatformReplaceEntireFile* replaceEntireFile;
    // The replace for the program's own files (settings and their backup):
    // an existing target of another user's is replaced by a new file of the
    // user's, never written through or given back its owner.
    PlatformReplaceEntireFile* replaceOwnFile;
    // Why the user data directory is not trusted to store in (another
    // user's, or writable by others), NUL-terminated; empty when it is.
    OA_String userPathDistrust;
};

// [SECTION] Application memory
// Kept by the platform for the whole run and handed to every frame. The
// platform never reads `state`.
struct AppMemory
{
    PlatformApi platform;
    OA_Logger* logger;
    AppState* state;
    PlatformWorkQueue* highPriorityQueue; // completed by the platform at shut-down
    PlatformWorkQueue* lowPriorityQueue;  // never completed
    OpenGL* renderer;
    u32 argc;
    char** argv;
    MidiPortList* midiPorts;
    CircularBuffer midiInput;
};

// [SECTION] Application input
// One key or button in one frame. pressed, released and transitions are 0
// at the start of every frame; isDown is carried.
struct ButtonState
{
    u8 isDown;
    u8 pressed;
    u8 released;
    u8 transitions; // wraps at 256; an auto-repeat adds 2
};

enum MouseButton : u32
{
    MouseButton_None = 0,
    MouseButton_Left = 1,
    MouseButton_Middle = 2,
    MouseButton_Right = 3,
    MouseButton_Back = 4,
    MouseButton_Forward = 5,
    MouseButton_Count = 6,
};

// One bit per side; a test for either side takes the pair's mask.
enum KeyModifiers : u32
{
    KeyModifier_LeftCtrl = 0x01,
    KeyModifier_RightCtrl = 0x02,
    KeyModifier_LeftShift = 0x04,
    KeyModifier_RightShift = 0x08,
    KeyModifier_LeftAlt = 0x10,
    KeyModifier_RightAlt = 0x20,
    KeyModifier_Ctrl = 0x03,
    KeyModifier_Shift = 0x0c,
    KeyModifier_Alt = 0x30,
};

// Printable keys are their unshifted US character; 0 is no key.
enum AppKey : u32
{
    AppKey_None = 0,
    AppKey_Backspace = 8,
    AppKey_Tab = 9,
    AppKey_Enter = 10,
    AppKey_Escape = 27,
    AppKey_Space = 32,
    AppKey_Delete = 127,
    AppKey_Home = 128,
    AppKey_End = 129,
    AppKey_PageUp = 130,
    AppKey_PageDown = 131,
    AppKey_Insert = 132,
    AppKey_CapsLock = 133,
    AppKey_ScrollLock = 135,
    AppKey_PrintScreen = 136,
    AppKey_Pause = 137,
    AppKey_Super = 138,
    AppKey_Up = 140,
    AppKey_Down = 141,
    AppKey_Left = 142,
    AppKey_Right = 143,
    AppKey_F1 = 150,
    AppKey_F2 = 151,
    AppKey_F3 = 152,
    AppKey_F4 = 153,
    AppKey_F5 = 154,
    AppKey_F6 = 155,
    AppKey_F7 = 156,
    AppKey_F8 = 157,
    AppKey_F9 = 158,
    AppKey_F10 = 159,
    AppKey_F11 = 160,
    AppKey_F12 = 161,
    AppKey_Keypad0 = 162,
    AppKey_Keypad1 = 163,
    AppKey_Keypad2 = 164,
    AppKey_Keypad3 = 165,
    AppKey_Keypad4 = 166,
    AppKey_Keypad5 = 167,
    AppKey_Keypad6 = 168,
    AppKey_Keypad7 = 169,
    AppKey_Keypad8 = 170,
    AppKey_Keypad9 = 171,
    AppKey_KeypadDivide = 172,
    AppKey_KeypadMultiply = 173,
    AppKey_KeypadAdd = 174,
    AppKey_KeypadSubtract = 175,
    AppKey_KeypadDecimal = 176,
    AppKey_KeypadEnter = 177,
    AppKey_LeftCtrl = 178,
    AppKey_RightCtrl = 179,
    AppKey_LeftShift = 180,
    AppKey_RightShift = 181,
    AppKey_LeftAlt = 182,
    AppKey_RightAlt = 183,
    AppKey_Count = 256,
};

enum AppRequestFlags : u32
{
    AppRequest_Quit = 0x01,
    AppRequest_FrameUnchanged = 0x02,
    AppRequest_ToggleFullscreen = 0x04,
    AppRequest_ToggleAlwaysOnTop = 0x08,
    AppRequest_UiScaleChanged = 0x10, // the new scale is in RenderCommands.uiScale
    AppRequest_KeepFrameRate = 0x20,  // work paced by the frames runs: the focused rate without the focus too
};

// AppInput.quitRequested: what the platform saw this frame. A close the
// window manager asks for may be declined: the application sets the field
// to 0 and the window stays. The others end the program after the frame.
enum AppQuitKind : u32
{
    AppQuit_None = 0,
    AppQuit_Now = 1,   // a quit signal (logout, kill) or the window gone
    AppQuit_Asked = 2, // the window manager's close button
};

enum ClipboardState : u32
{
    ClipboardState_Idle = 0,
    ClipboardState_Requested = 1,
    ClipboardState_Received = 2, // for one frame
    ClipboardState_Owned = 3,
};

#define APP_INPUT_TEXT_CAPACITY 128u
#define APP_INPUT_TEXT_MAX 126u

// The frame's presses and releases in the order they happened, so that
// several inside one frame do not collapse into the frame's end state: each
// with the modifiers held once it was taken and the pointer where it was.
// A full queue leaves the window's further events for the next frame.
#define APP_INPUT_EVENT_CAPACITY 64u

enum AppInputEventKind : u8
{
    AppInputEvent_KeyPress = 1,
    AppInputEvent_KeyRelease = 2,
    AppInputEvent_KeyRepeat = 3, // the press of an auto-repeat pair
    AppInputEvent_ButtonPress = 4,
    AppInputEvent_ButtonRelease = 5,
};

struct AppInputEvent
{
    u8 kind;      // AppInputEventKind
    u8 code;      // AppKey (0 for a key of no AppKey that typed text) or MouseButton
    u8 textStart; // the bytes of AppInput.text this key typed
    u8 textSize;
    u32 modifiers;        // KeyModifiers held once the event was taken
    v2 mousePosition;     // window pixels when it happened
    v2 mouseClipPosition; // the same over the draw region, as mouseClipPosition
};

// One frame of input in, the application's requests out. The platform
// alternates two records and carries the held states across.
struct AppInput
{
    v2 mousePosition;     // window pixels, origin top left
    v2 mouseClipPosition; // over the draw region, -1 to 1, y downwards
    s32 wheel;
    ButtonState mouseButtons[MouseButton_Count];
    u8 textBuffer[APP_INPUT_TEXT_CAPACITY];
    ButtonState keys[AppKey_Count];
    u32 modifiers; // KeyModifiers
    OA_String text; // at most 126 bytes, NUL-terminated
    u32 clipboardState; // ClipboardState
    OA_String clipboard;
    u32 quitRequested; // AppQuitKind
    u32 requests; // AppRequestFlags
    f32 targetFrameRate;
    f32 dt;
    u32 menuItemCount;
    OsMenuItem* menuItems;
    // Appended after the fields above, which keep their places and meaning.
    u32 eventCount;
    AppInputEvent events[APP_INPUT_EVENT_CAPACITY];
};

// [SECTION] Application entry
struct AppMemory;
struct AppInput;
struct RenderCommands;

// The application's single entry, called once per frame on the main thread.
ORVIK_EXPORT void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands);
