// orvik_platform.h: the records the platform layer shares with the
// application: the services table, AppMemory, AppInput and their types.
// The application includes this and the base library, never a Linux, X11,
// ALSA or GL header.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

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
};

// Bits of the open mode; Read with Write opens an existing file for both,
// any value but 1, 2 and 3 opens as Append.
enum PlatformFileMode : u32
{
    PlatformFileMode_Read = 1,
    PlatformFileMode_Write = 2,
    PlatformFileMode_Append = 4,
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

// [SECTION] Application entry
struct AppMemory;
struct AppInput;
struct RenderCommands;

// The application's single entry, called once per frame on the main thread.
ORVIK_EXPORT void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands);
