// linux_midi.cpp: ALSA raw MIDI ports over the library loaded at run time,
// the MIDI input thread and the hot-plug rescan.
//
// [SECTION] ALSA entry points
// [SECTION] Loading ALSA
// [SECTION] ALSA error reports
// [SECTION] Port lists
// [SECTION] Enumeration
// [SECTION] Open, close and send
// [SECTION] Rescan transfer
// [SECTION] Input thread
// [SECTION] Rescans
// [SECTION] Start-up and shut-down
#include "linux_midi.h"

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include "linux_log.h"
#include "linux_memory.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] ALSA entry points
// Declared from ALSA's public API; the handle types stay incomplete.
struct AlsaCtl;
// The size of this record is known only at run time, from snd_rawmidi_info_sizeof, so
// linux_midi_grab_ports supplies raw storage for it.
struct AlsaRawmidiInfo;

// These match ALSA's own stream numbers. Output is 0, so a zeroed info record asks for output
// until a stream is set.
#define ALSA_RAWMIDI_STREAM_OUTPUT 0
#define ALSA_RAWMIDI_STREAM_INPUT 1
// Passed at open, so a handle starts out in non-blocking mode.
#define ALSA_RAWMIDI_NONBLOCK 0x0002

// The parameters must match ALSA's handler type exactly, since the library calls through it with
// variable arguments.
typedef void AlsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...);

// These are function types, not pointer types; the variables further down add the star.
typedef const char* AlsaStrerror(int errnum);
typedef int AlsaLibErrorSetHandler(AlsaErrorHandler* handler);
typedef int AlsaCardNext(int* card);
typedef int AlsaCardGetName(int card, char** name);
typedef int AlsaCardGetLongname(int card, char** name);
typedef int AlsaCtlOpen(AlsaCtl** ctl, const char* name, int mode);
typedef int AlsaCtlClose(AlsaCtl* ctl);
typedef int AlsaCtlRawmidiNextDevice(AlsaCtl* ctl, int* device);
typedef int AlsaCtlRawmidiInfo(AlsaCtl* ctl, AlsaRawmidiInfo* info);
typedef int AlsaRawmidiOpen(AlsaRawmidi** input, AlsaRawmidi** output, const char* name, int mode);
typedef int AlsaRawmidiClose(AlsaRawmidi* rawmidi);
typedef size_t AlsaRawmidiInfoSizeof(void);
typedef const char* AlsaRawmidiInfoGetName(const AlsaRawmidiInfo* info);
typedef unsigned int AlsaRawmidiInfoGetSubdevicesCount(const AlsaRawmidiInfo* info);
typedef const char* AlsaRawmidiInfoGetSubdeviceName(const AlsaRawmidiInfo* info);
typedef void AlsaRawmidiInfoSetDevice(AlsaRawmidiInfo* info, unsigned int device);
typedef void AlsaRawmidiInfoSetSubdevice(AlsaRawmidiInfo* info, unsigned int subdevice);
typedef void AlsaRawmidiInfoSetStream(AlsaRawmidiInfo* info, int stream);
typedef ssize_t AlsaRawmidiWrite(AlsaRawmidi* rawmidi, const void* buffer, size_t size);
typedef ssize_t AlsaRawmidiRead(AlsaRawmidi* rawmidi, void* buffer, size_t size);
typedef int AlsaRawmidiNonblock(AlsaRawmidi* rawmidi, int nonblock);
typedef int AlsaRawmidiPollDescriptors(AlsaRawmidi* rawmidi, struct pollfd* pfds, unsigned int space);
typedef int AlsaRawmidiPollDescriptorsCount(AlsaRawmidi* rawmidi);
typedef int AlsaRawmidiPollDescriptorsRevents(AlsaRawmidi* rawmidi, struct pollfd* pfds, unsigned int nfds,
                                              unsigned short* revents);

// Set only after every symbol has resolved, so a non-null value means that the whole table of
// entry points can be called.
void* gAlsaLib;
u32 gAlsaLogger;
// Guards the live list's records, handles and open indices between the input thread, the senders
// and the rescans. It is held across ALSA reads, writes and closes, so a handle cannot be closed
// while another thread is inside a call on it. The input thread releases it while it polls.
pthread_mutex_t gMidiPortMutex = PTHREAD_MUTEX_INITIALIZER;
// linux_midi_begin fills in the list and the ring, the thread sets `running` to 1 itself, and
// linux_midi_end sets it back to 0.
MidiInputThread gMidiInputThread;

// With no input open the input thread waits here, under the port mutex,
// until an input is opened or the program ends (or a second passes), rather
// than waking every few milliseconds for as long as nothing is plugged in.
static pthread_cond_t gMidiInputOpened;
// The condition needs a clock attribute, which the static initializer cannot give, so the first
// waiter or waker builds it, whichever comes first.
static pthread_once_t gMidiInputOpenedOnce = PTHREAD_ONCE_INIT;

static void linux_midi_make_input_opened()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The deadline is taken from the same clock. With the default real-time clock, a change of the
    // system time would stretch or cut the wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&gMidiInputOpened, &attr);
    pthread_condattr_destroy(&attr);
}

// Caller holds the port mutex. The input thread tests for an open port and starts waiting under
// that same mutex, so a wake-up cannot fall between its test and its wait.
static void linux_midi_wake_input_locked()
{
    pthread_once(&gMidiInputOpenedOnce, linux_midi_make_input_opened);
    pthread_cond_broadcast(&gMidiInputOpened);
}

// Caller holds the port mutex; it is held again on return.
static void linux_midi_wait_for_input_locked(u32 milliseconds)
{
    pthread_once(&gMidiInputOpenedOnce, linux_midi_make_input_opened);
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t)(milliseconds / 1000);
    until.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    // pthread_cond_timedwait refuses a nanosecond part of a whole second or more. One carry is
    // enough, as both parts are below a second: 1500 ms added to 10 s + 700,000,000 ns gives 11 s
    // + 1,200,000,000 ns, which becomes 12 s + 200,000,000 ns.
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    // The result is not needed: after a wake-up, a time-out or a spurious return the caller starts
    // a new cycle and looks at the state again.
    pthread_cond_timedwait(&gMidiInputOpened, &gMidiPortMutex, &until);
}

// These stay null until linux_midi_load_alsa fills them, and all go back to null when one symbol
// is missing.
AlsaStrerror* alsa_snd_strerror;
AlsaLibErrorSetHandler* alsa_snd_lib_error_set_handler;
AlsaCardNext* alsa_snd_card_next;
AlsaCardGetName* alsa_snd_card_get_name;
AlsaCardGetLongname* alsa_snd_card_get_longname;
AlsaCtlOpen* alsa_snd_ctl_open;
AlsaCtlClose* alsa_snd_ctl_close;
AlsaCtlRawmidiNextDevice* alsa_snd_ctl_rawmidi_next_device;
AlsaCtlRawmidiInfo* alsa_snd_ctl_rawmidi_info;
AlsaRawmidiOpen* alsa_snd_rawmidi_open;
AlsaRawmidiClose* alsa_snd_rawmidi_close;
AlsaRawmidiInfoSizeof* alsa_snd_rawmidi_info_sizeof;
AlsaRawmidiInfoGetName* alsa_snd_rawmidi_info_get_name;
AlsaRawmidiInfoGetSubdevicesCount* alsa_snd_rawmidi_info_get_subdevices_count;
AlsaRawmidiInfoGetSubdeviceName* alsa_snd_rawmidi_info_get_subdevice_name;
AlsaRawmidiInfoSetDevice* alsa_snd_rawmidi_info_set_device;
AlsaRawmidiInfoSetSubdevice* alsa_snd_rawmidi_info_set_subdevice;
AlsaRawmidiInfoSetStream* alsa_snd_rawmidi_info_set_stream;
AlsaRawmidiWrite* alsa_snd_rawmidi_write;
AlsaRawmidiRead* alsa_snd_rawmidi_read;
AlsaRawmidiNonblock* alsa_snd_rawmidi_nonblock;
AlsaRawmidiPollDescriptors* alsa_snd_rawmidi_poll_descriptors;
AlsaRawmidiPollDescriptorsCount* alsa_snd_rawmidi_poll_descriptors_count;
AlsaRawmidiPollDescriptorsRevents* alsa_snd_rawmidi_poll_descriptors_revents;

// Pairs an exported name with the address of the pointer that receives it, so one loop can load
// the table and also undo it.
struct AlsaSymbol
{
    const char* name;
    void** slot;
};

// The load order; the two card-name functions are required but unused.
static const AlsaSymbol gAlsaSymbols[] = {
    {"snd_strerror", (void**)&alsa_snd_strerror},
    {"snd_lib_error_set_handler", (void**)&alsa_snd_lib_error_set_handler},
    {"snd_card_next", (void**)&alsa_snd_card_next},
    {"snd_card_get_name", (void**)&alsa_snd_card_get_name},
    {"snd_card_get_longname", (void**)&alsa_snd_card_get_longname},
    {"snd_ctl_open", (void**)&alsa_snd_ctl_open},
    {"snd_ctl_close", (void**)&alsa_snd_ctl_close},
    {"snd_ctl_rawmidi_next_device", (void**)&alsa_snd_ctl_rawmidi_next_device},
    {"snd_ctl_rawmidi_info", (void**)&alsa_snd_ctl_rawmidi_info},
    {"snd_rawmidi_open", (void**)&alsa_snd_rawmidi_open},
    {"snd_rawmidi_close", (void**)&alsa_snd_rawmidi_close},
    {"snd_rawmidi_info_sizeof", (void**)&alsa_snd_rawmidi_info_sizeof},
    {"snd_rawmidi_info_get_name", (void**)&alsa_snd_rawmidi_info_get_name},
    {"snd_rawmidi_info_get_subdevices_count", (void**)&alsa_snd_rawmidi_info_get_subdevices_count},
    {"snd_rawmidi_info_get_subdevice_name", (void**)&alsa_snd_rawmidi_info_get_subdevice_name},
    {"snd_rawmidi_info_set_device", (void**)&alsa_snd_rawmidi_info_set_device},
    {"snd_rawmidi_info_set_subdevice", (void**)&alsa_snd_rawmidi_info_set_subdevice},
    {"snd_rawmidi_info_set_stream", (void**)&alsa_snd_rawmidi_info_set_stream},
    {"snd_rawmidi_write", (void**)&alsa_snd_rawmidi_write},
    {"snd_rawmidi_read", (void**)&alsa_snd_rawmidi_read},
    {"snd_rawmidi_nonblock", (void**)&alsa_snd_rawmidi_nonblock},
    {"snd_rawmidi_poll_descriptors", (void**)&alsa_snd_rawmidi_poll_descriptors},
    {"snd_rawmidi_poll_descriptors_count", (void**)&alsa_snd_rawmidi_poll_descriptors_count},
    {"snd_rawmidi_poll_descriptors_revents", (void**)&alsa_snd_rawmidi_poll_descriptors_revents},
};

// [SECTION] Loading ALSA
// Threshold 0 takes GLOBAL's; the flags are the logger's default.
static u32 linux_midi_log_group(OA_String name)
{
    return get_or_create_log_group(gLogger, name, OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);
}

// All or nothing: either every entry point is set and gAlsaLib with them, or all are null and the
// MIDI functions behave as on a machine without ports. gLogger must exist already.
void linux_midi_load_alsa()
{
    gAlsaLogger = create_log_group(gLogger, OA_STR("Alsa"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);

    // The unversioned name comes only with the development files; ordinary
    // installs have the versioned one.
    void* lib = dlopen("libasound.so", RTLD_NOW);
    if (!lib) lib = dlopen("libasound.so.2", RTLD_NOW);
    if (!lib)
    {
        // dlerror describes the latest failure, so the message is about the versioned name.
        OA_LOG(gSystemLog, OA_LogLevel_Error, "dlopen failed: %s", dlerror());
        return;
    }
    for (u32 i = 0; i < OA_ARRAY_COUNT(gAlsaSymbols); ++i)
    {
        // Clears an older error, so that the text read after a failed dlsym belongs to this
        // symbol.
        dlerror();
        void* symbol = dlsym(lib, gAlsaSymbols[i].name);
        if (!symbol)
        {
            const char* error = dlerror();
            OA_LOG(gSystemLog, OA_LogLevel_Error, "Dynamic library failed to open: %s.",
                   error ? error : gAlsaSymbols[i].name);
            dlclose(lib);
            // Slots filled before the failure would point into the unloaded library. Closing,
            // sending and the error handler test their own pointer instead of gAlsaLib, so each
            // slot has to be null.
            for (u32 j = 0; j < OA_ARRAY_COUNT(gAlsaSymbols); ++j) *gAlsaSymbols[j].slot = nullptr;
            return;
        }
        *gAlsaSymbols[i].slot = symbol;
    }
    gAlsaLib = lib;
    // Without a handler of the program's own, ALSA prints its errors on standard error.
    alsa_snd_lib_error_set_handler(linux_alsa_error_handler);
}

// [SECTION] ALSA error reports
void linux_alsa_error_handler(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    (void)function;
    // ALSA's formats are C printf formats: the program's own dialect would
    // read its own conversions (%m, %S, %q) from other arguments.
    char message[4096];
    // Keeps the message a valid empty string when ALSA passes no format.
    message[0] = 0;
    if (fmt)
    {
        va_list args;
        va_start(args, fmt);
        // Longer messages are cut to 4095 characters and a terminator.
        vsnprintf(message, sizeof(message), fmt, args);
        va_end(args);
    }
    const char* errorText = alsa_snd_strerror ? alsa_snd_strerror(err) : nullptr;
    // The finished message goes in as an argument, not as the format, so a percent sign inside it
    // is not read as a conversion. A negative line number is logged as 0.
    logger_logf_(gLogger, gAlsaLogger, OA_LogLevel_Error, file ? file : "", line > 0 ? (u32)line : 0, "%s, %s",
                 message, errorText ? errorText : "");
}

// [SECTION] Port lists
static void linux_midi_copy_text(OA_String* text, u8* buffer, OA_String source)
{
    // The size is put back to the full capacity before each copy, so the length of the text held
    // earlier has no bearing on the new one.
    text->data = buffer;
    text->size = MIDI_PORT_TEXT_CAPACITY;
    copy_string_(source, text);
}

static void linux_midi_set_text(OA_String* text, u8* buffer, const char* source)
{
    linux_midi_copy_text(text, buffer, string_from_cstring(source));
}

// Points each record's texts at its own buffers and the two port tables at the two halves of the
// storage: inputs first, then outputs from MIDI_MAX_PORTS on. Since these pointers lead into the
// list itself, a list must not be copied or moved as plain memory; linux_midi_transfer_locked
// copies field by field for that reason.
static void linux_midi_wire_list(MidiPortList* list)
{
    for (u32 i = 0; i < 2 * MIDI_MAX_PORTS; ++i)
    {
        MidiPort* port = &list->storage[i];
        port->name = OA_String{MIDI_PORT_TEXT_CAPACITY, port->nameBuffer};
        port->ctlName = OA_String{MIDI_PORT_TEXT_CAPACITY, port->ctlNameBuffer};
        port->deviceName = OA_String{MIDI_PORT_TEXT_CAPACITY, port->deviceNameBuffer};
        port->subdeviceName = OA_String{MIDI_PORT_TEXT_CAPACITY, port->subdeviceNameBuffer};
    }
    for (u32 i = 0; i < MIDI_MAX_PORTS; ++i)
    {
        list->inputs[i] = &list->storage[i];
        list->outputs[i] = &list->storage[MIDI_MAX_PORTS + i];
    }
    list->inputCount = 0;
    list->outputCount = 0;
    // MIDI_MAX_PORTS is one past the last valid index and stands for "no port open".
    list->openInput = MIDI_MAX_PORTS;
    list->openOutput = MIDI_MAX_PORTS;
    list->preferredInputName = OA_String{};
    list->preferredOutputName = OA_String{};
    list->changed = 0;
}

// The list sits at the base of a memory block of its own. Null when that block cannot be had.
MidiPortList* linux_midi_initialize_port_list()
{
    PlatformMemoryBlock* block = linux_memory_allocate(sizeof(MidiPortList), 0);
    if (!block) return nullptr;
    MidiPortList* list = (MidiPortList*)block->base;
    linux_midi_wire_list(list);
    return list;
}

// Anything that is not Input is taken as output by this and the next two helpers, so a type from
// outside goes through linux_midi_valid_type first.
static u32* linux_midi_count_of(MidiPortList* list, MidiPortType type)
{
    return type == MidiPortType_Input ? &list->inputCount : &list->outputCount;
}

static u32* linux_midi_open_index_of(MidiPortList* list, MidiPortType type)
{
    return type == MidiPortType_Input ? &list->openInput : &list->openOutput;
}

static MidiPort** linux_midi_ports_of(MidiPortList* list, MidiPortType type)
{
    return type == MidiPortType_Input ? list->inputs : list->outputs;
}

// Keeps a stray enum value from being treated as an output.
static bool linux_midi_valid_type(MidiPortType type)
{
    return type == MidiPortType_Input || type == MidiPortType_Output;
}

// [SECTION] Enumeration
static void linux_midi_grab_direction(MidiPortList* list, AlsaCtl* ctl, AlsaRawmidiInfo* info, u64 infoSize,
                                      int card, const char* ctlName, int device, MidiPortType type)
{
    int stream = type == MidiPortType_Input ? ALSA_RAWMIDI_STREAM_INPUT : ALSA_RAWMIDI_STREAM_OUTPUT;
    u32* count = linux_midi_count_of(list, type);
    MidiPort** ports = linux_midi_ports_of(list, type);

    // The same record serves every device and both directions, so what the previous query left has
    // to go before this one.
    clear_memory(info, infoSize);
    alsa_snd_rawmidi_info_set_device(info, (unsigned)device);
    alsa_snd_rawmidi_info_set_stream(info, stream);
    alsa_snd_ctl_rawmidi_info(ctl, info); // the record was zeroed: a failure reads as no subdevices
    u32 subdeviceCount = alsa_snd_rawmidi_info_get_subdevices_count(info);
    // The device name is kept in our own buffer: the info record is queried
    // again per subdevice.
    char deviceName[MIDI_PORT_TEXT_CAPACITY];
    OA_String deviceText = {MIDI_PORT_TEXT_CAPACITY, (u8*)deviceName};
    copy_string_(string_from_cstring(alsa_snd_rawmidi_info_get_name(info)), &deviceText);

    // Stops quietly once the direction's table is full; further subdevices are not listed.
    for (u32 subdevice = 0; subdevice < subdeviceCount && *count < MIDI_MAX_PORTS; ++subdevice)
    {
        alsa_snd_rawmidi_info_set_subdevice(info, subdevice);
        alsa_snd_rawmidi_info_set_stream(info, stream);
        // A subdevice that cannot be queried takes no slot, while the loop counter stays ALSA's
        // own number. If subdevice 1 of 0, 1 and 2 fails, two neighbouring slots hold subdevices 0
        // and 2.
        if (alsa_snd_ctl_rawmidi_info(ctl, info) < 0) continue;
        // This text belongs to the info record, so it is copied into the port before the next
        // query overwrites it.
        const char* subdeviceName = alsa_snd_rawmidi_info_get_subdevice_name(info);
        MidiPort* port = ports[*count];
        port->type = type;
        port->state = MidiPortState_Closed;
        port->card = (u32)card;
        port->device = (u32)device;
        port->subdevice = subdevice;
        linux_midi_set_text(&port->ctlName, port->ctlNameBuffer, ctlName);
        linux_midi_copy_text(&port->deviceName, port->deviceNameBuffer, deviceText);
        linux_midi_set_text(&port->subdeviceName, port->subdeviceNameBuffer, subdeviceName);
        // The name that identifies a port in comparisons, and that a preferred name is searched
        // in, is the subdevice's.
        linux_midi_set_text(&port->name, port->nameBuffer, subdeviceName);
        *count += 1;
    }
}

// Scans every card into `list` without taking the port mutex. It resets the open indices and marks
// the records closed without closing a handle, so it is meant for a scratch list, whose contents
// linux_midi_transfer_locked then merges into the live one.
void linux_midi_grab_ports(MidiPortList* list)
{
    list->inputCount = 0;
    list->outputCount = 0;
    list->openInput = MIDI_MAX_PORTS;
    list->openOutput = MIDI_MAX_PORTS;
    // Without ALSA the result is a valid list with no ports.
    if (!gAlsaLib) return;

    u64 infoSize = alsa_snd_rawmidi_info_sizeof();
    alignas(64) u8 infoStorage[4096];
    PlatformMemoryBlock* infoBlock = nullptr;
    AlsaRawmidiInfo* info = (AlsaRawmidiInfo*)infoStorage;
    // The stack buffer serves unless the loaded library reports a larger record; then a memory
    // block takes its place until the scan ends.
    if (infoSize > sizeof(infoStorage))
    {
        infoBlock = linux_memory_allocate(infoSize, 0);
        if (!infoBlock) return;
        info = (AlsaRawmidiInfo*)infoBlock->base;
    }

    // ALSA's iteration starts from -1 and gives -1 again after the last card, so the loop tests
    // both the result and the number.
    int card = -1;
    while (alsa_snd_card_next(&card) >= 0 && card >= 0)
    {
        char ctlName[32];
        stringf(sizeof(ctlName), (u8*)ctlName, "hw:%d", card);
        AlsaCtl* ctl = nullptr;
        // A card that cannot be opened is passed over. `card` keeps its number, so the iteration
        // carries on behind it.
        if (alsa_snd_ctl_open(&ctl, ctlName, 0) < 0) continue;
        // Devices are walked by the same -1 rule as cards.
        int device = -1;
        while (alsa_snd_ctl_rawmidi_next_device(ctl, &device) >= 0 && device >= 0)
        {
            // One device can have both directions. For one that it lacks, the query leaves the
            // subdevice count at zero and adds nothing.
            linux_midi_grab_direction(list, ctl, info, infoSize, card, ctlName, device, MidiPortType_Input);
            linux_midi_grab_direction(list, ctl, info, infoSize, card, ctlName, device, MidiPortType_Output);
        }
        alsa_snd_ctl_close(ctl);
    }
    if (infoBlock) linux_memory_deallocate(infoBlock);
}

// [SECTION] Open, close and send
// The *_locked functions expect the port mutex held.

// 1 when the port is closed afterwards; a failed close leaves it open.
static u32 linux_midi_close_locked(MidiPortList* list, u32 index, MidiPortType type)
{
    MidiPort* port = linux_midi_ports_of(list, type)[index];
    if (port->state != MidiPortState_Open) return 1;
    if (!alsa_snd_rawmidi_close || alsa_snd_rawmidi_close(port->handle) < 0) return 0;
    // The handle keeps its stale value; the state says it is gone.
    port->state = MidiPortState_Closed;
    u32* openIndex = linux_midi_open_index_of(list, type);
    // The index is cleared only when it names this port, so closing one record does not make the
    // list forget another.
    if (*openIndex == index) *openIndex = MIDI_MAX_PORTS;
    return 1;
}

// Goes on after a failed close, so one stuck port does not keep the others open; the failure shows
// only in the result.
static u32 linux_midi_close_all_locked(MidiPortList* list, MidiPortType type)
{
    u32 allClosed = 1;
    u32 count = OA_MIN(*linux_midi_count_of(list, type), MIDI_MAX_PORTS);
    for (u32 i = 0; i < count; ++i)
    {
        if (!linux_midi_close_locked(list, i, type)) allClosed = 0;
    }
    return allClosed;
}

// Closing where a failure is ignored (rescans, shut-down): the record is
// given up as closed either way, so the list never claims a port it has
// let go of.
static void linux_midi_let_go_locked(MidiPort* port)
{
    if (port->state == MidiPortState_Open && alsa_snd_rawmidi_close) alsa_snd_rawmidi_close(port->handle);
    // The list's open index is left alone here, so the caller has to reset or replace it.
    port->state = MidiPortState_Closed;
}

// Opens a port while keeping at most one open per direction: the others are closed first, and if
// one of them will not close, nothing is opened. The state, handle and open index change only
// after ALSA has succeeded, so a failed open leaves the direction with no port open.
static u32 linux_midi_open_locked(MidiPortList* list, u32 index, MidiPortType type)
{
    if (index >= MIDI_MAX_PORTS || !linux_midi_valid_type(type)) return 0;
    MidiPort* port = linux_midi_ports_of(list, type)[index];
    // Asking for the open port again succeeds without a new handle or generation, so the input
    // thread carries on undisturbed.
    if (port->state == MidiPortState_Open) return 1;
    if (!linux_midi_close_all_locked(list, type)) return 0;
    if (!gAlsaLib) return 0;

    char deviceName[32];
    // Card 1, device 0, subdevice 2 gives "hw:1,0,2".
    stringf(sizeof(deviceName), (u8*)deviceName, "hw:%u,%u,%u", port->card, port->device, port->subdevice);
    AlsaRawmidi* handle = nullptr;
    // snd_rawmidi_open opens just the directions that it is given a handle pointer for.
    int result = type == MidiPortType_Input
                     ? alsa_snd_rawmidi_open(&handle, nullptr, deviceName, ALSA_RAWMIDI_NONBLOCK)
                     : alsa_snd_rawmidi_open(nullptr, &handle, deviceName, ALSA_RAWMIDI_NONBLOCK);
    if (result < 0 || !handle) return 0;
    port->handle = handle;
    port->state = MidiPortState_Open;
    // Tells the input thread that the descriptors it holds are out of date, even when the record
    // and the handle's address are the same as before.
    port->openGeneration++;
    *linux_midi_open_index_of(list, type) = index;
    // Only the input side has a thread that may be asleep for want of a port.
    if (type == MidiPortType_Input) linux_midi_wake_input_locked();
    return 1;
}

u32 linux_midi_open_port(MidiPortList* list, u32 index, MidiPortType type)
{
    if (!list) return 0;
    pthread_mutex_lock(&gMidiPortMutex);
    u32 result = linux_midi_open_locked(list, index, type);
    pthread_mutex_unlock(&gMidiPortMutex);
    return result;
}

// The index and type are checked here because linux_midi_close_locked uses them at once;
// linux_midi_open_locked does its own checks.
u32 linux_midi_close_port(MidiPortList* list, u32 index, MidiPortType type)
{
    if (!list || index >= MIDI_MAX_PORTS || !linux_midi_valid_type(type)) return 0;
    pthread_mutex_lock(&gMidiPortMutex);
    u32 result = linux_midi_close_locked(list, index, type);
    pthread_mutex_unlock(&gMidiPortMutex);
    return result;
}

u32 linux_midi_close_all_ports(MidiPortList* list, MidiPortType type)
{
    if (!list || !linux_midi_valid_type(type)) return 0;
    pthread_mutex_lock(&gMidiPortMutex);
    u32 result = linux_midi_close_all_locked(list, type);
    pthread_mutex_unlock(&gMidiPortMutex);
    return result;
}

// Returns the number of bytes that ALSA took. It can be less than `size`, as the port is opened
// non-blocking, and it is 0 for a failed write, a closed port or an input port. The state is
// tested under the mutex, so a port closed by a rescan just before is simply not written to.
u32 linux_midi_send(MidiPort* port, u32 size, void* data)
{
    if (!port) return 0;
    u32 sent = 0;
    pthread_mutex_lock(&gMidiPortMutex);
    if (port->type == MidiPortType_Output && port->state == MidiPortState_Open && alsa_snd_rawmidi_write)
    {
        ssize_t written = alsa_snd_rawmidi_write(port->handle, data, size);
        if (written > 0) sent = (u32)OA_MIN((u64)written, (u64)size);
    }
    pthread_mutex_unlock(&gMidiPortMutex);
    return sent;
}

// [SECTION] Rescan transfer
static bool linux_midi_same_port(const MidiPort* a, const MidiPort* b)
{
    // Both address and name must agree: another device that takes over the same card number is a
    // different port, and so is the same device under a new number.
    return a->card == b->card && a->device == b->device && a->subdevice == b->subdevice &&
           strings_are_equal(a->name, b->name);
}

// A name contains the preferred name as a run of bytes (case-sensitive).
static bool linux_midi_name_contains(OA_String name, OA_String part)
{
    // An empty part is found in every name; a part longer than the name never is.
    if (part.size == 0 || name.size < part.size) return part.size == 0;
    // A name of 5 bytes and a part of 3 are compared at offsets 0, 1 and 2.
    for (u32 i = 0; i + part.size <= name.size; ++i)
    {
        if (memory_is_equal(part.size, name.data + i, part.data)) return true;
    }
    return false;
}

// An open handle whose device went away reports an error or hang-up; a
// zero-time poll asks without waiting.
static bool linux_midi_handle_is_dead_locked(MidiPort* port)
{
    // A port that is not open, or one that cannot be asked, counts as alive, so only a reported
    // error leads to a forced close.
    if (port->state != MidiPortState_Open || !gAlsaLib) return false;
    int count = alsa_snd_rawmidi_poll_descriptors_count(port->handle);
    if (count <= 0) return false;
    struct pollfd fds[8];
    // At most eight descriptors are looked at.
    unsigned space = (unsigned)OA_MIN(count, (int)OA_ARRAY_COUNT(fds));
    int filled = alsa_snd_rawmidi_poll_descriptors(port->handle, fds, space);
    if (filled <= 0) return false;
    if (poll(fds, (nfds_t)filled, 0) <= 0) return false;
    unsigned short revents = 0;
    // The raw events of the descriptors are not judged directly; ALSA translates them into the
    // port's events.
    if (alsa_snd_rawmidi_poll_descriptors_revents(port->handle, fds, (unsigned)filled, &revents) < 0) return false;
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Brings one direction of the live list up to date in place, with the port mutex held. The order
// matters: the open handle is first moved to its new place in the fresh list or let go, then the
// fresh records are copied over the live ones, and only then are ports opened, since opening works
// on live records. The live records keep their addresses, which the input thread relies on between
// cycles.
static void linux_midi_transfer_locked(MidiPortList* fresh, MidiPortList* live, MidiPortType type, bool liveOpenIsDead)
{
    if (!linux_midi_valid_type(type)) return;
    u32 freshCount = OA_MIN(*linux_midi_count_of(fresh, type), MIDI_MAX_PORTS);
    u32 liveCount = OA_MIN(*linux_midi_count_of(live, type), MIDI_MAX_PORTS);
    u32* liveOpen = linux_midi_open_index_of(live, type);
    u32* freshOpen = linux_midi_open_index_of(fresh, type);
    MidiPort** freshPorts = linux_midi_ports_of(fresh, type);
    MidiPort** livePorts = linux_midi_ports_of(live, type);
    OA_String preferred = type == MidiPortType_Input ? live->preferredInputName : live->preferredOutputName;

    if (freshCount == 0)
    {
        for (u32 i = 0; i < liveCount; ++i) linux_midi_let_go_locked(livePorts[i]);
        // The open index may lie beyond the count, so that port is let go separately.
        if (*liveOpen < MIDI_MAX_PORTS) linux_midi_let_go_locked(livePorts[*liveOpen]);
        *liveOpen = MIDI_MAX_PORTS;
        *linux_midi_count_of(live, type) = 0;
        return;
    }

    *freshOpen = MIDI_MAX_PORTS;
    u32 reopenIndex = MIDI_MAX_PORTS;
    if (*liveOpen < MIDI_MAX_PORTS)
    {
        MidiPort* open = livePorts[*liveOpen];
        u32 match = MIDI_MAX_PORTS;
        // Unplugging another device can shift the open port to a new index, so it is looked up by
        // identity.
        for (u32 i = 0; i < freshCount; ++i)
        {
            if (linux_midi_same_port(freshPorts[i], open))
            {
                match = i;
                break;
            }
        }
        if (match < MIDI_MAX_PORTS && !liveOpenIsDead)
        {
            // If the open port was live index 2 and is now fresh index 1, its handle moves to
            // fresh 1, live 2 is marked closed, the copy below brings the handle to live 1, and
            // the open index becomes 1. The device is not closed at any point.
            freshPorts[match]->handle = open->handle;
            freshPorts[match]->state = open->state;
            if (open->state == MidiPortState_Open) *freshOpen = match;
        }
        else
        {
            // Gone, or back under the same name with a dead handle.
            linux_midi_let_go_locked(open);
            // Only noted for now: the live records still hold the old ports until the copy below
            // is done.
            if (match < MIDI_MAX_PORTS) reopenIndex = match;
        }
        // The handle now lives (at most) at the fresh index.
        open->state = MidiPortState_Closed;
    }

    // openGeneration is left out on purpose: it counts the opens of the live record. When a handle
    // moves to another record, the input thread notices by the changed index and record instead.
    for (u32 i = 0; i < freshCount; ++i)
    {
        MidiPort* from = freshPorts[i];
        MidiPort* to = livePorts[i];
        linux_midi_copy_text(&to->name, to->nameBuffer, from->name);
        linux_midi_copy_text(&to->ctlName, to->ctlNameBuffer, from->ctlName);
        linux_midi_copy_text(&to->deviceName, to->deviceNameBuffer, from->deviceName);
        linux_midi_copy_text(&to->subdeviceName, to->subdeviceNameBuffer, from->subdeviceName);
        to->type = from->type;
        to->state = from->state;
        to->handle = from->handle;
        to->card = from->card;
        to->device = from->device;
        to->subdevice = from->subdevice;
    }
    *liveOpen = *freshOpen;
    // The input may now be open at another index, so a waiting thread is told to look again.
    if (type == MidiPortType_Input && *liveOpen < MIDI_MAX_PORTS) linux_midi_wake_input_locked();
    *linux_midi_count_of(live, type) = freshCount;
    // The fresh list never holds a handle of its own past the transfer.
    if (*freshOpen < MIDI_MAX_PORTS) freshPorts[*freshOpen]->state = MidiPortState_Closed;
    *freshOpen = MIDI_MAX_PORTS;

    // If the device cannot be opened again, the open index stays empty and the preferred name gets
    // its turn below.
    if (reopenIndex < MIDI_MAX_PORTS) linux_midi_open_locked(live, reopenIndex, type);
    // A preferred name never displaces a port that is already open. The first port that both
    // contains the name and opens is taken; one that matches but fails to open is passed over for
    // the next.
    if (*liveOpen == MIDI_MAX_PORTS && preferred.size > 0)
    {
        for (u32 i = 0; i < freshCount; ++i)
        {
            if (!linux_midi_name_contains(livePorts[i]->name, preferred)) continue;
            if (linux_midi_open_locked(live, i, type)) break;
        }
    }
}

// For callers that do not hold the mutex. The check for a dead handle is made under the same lock
// as the transfer, so it speaks of the port that is then kept or closed.
void linux_midi_transfer_port_list(MidiPortList* fresh, MidiPortList* live, MidiPortType type)
{
    if (!fresh || !live || !linux_midi_valid_type(type)) return;
    pthread_mutex_lock(&gMidiPortMutex);
    u32 openIndex = *linux_midi_open_index_of(live, type);
    bool dead = openIndex < MIDI_MAX_PORTS &&
                linux_midi_handle_is_dead_locked(linux_midi_ports_of(live, type)[openIndex]);
    linux_midi_transfer_locked(fresh, live, type, dead);
    pthread_mutex_unlock(&gMidiPortMutex);
}

// [SECTION] Input thread
static void linux_midi_nap(u32 milliseconds)
{
    struct timespec wait = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into `wait`,
    // and the loop sleeps just that.
    while (nanosleep(&wait, &wait) != 0)
    {
    }
}

// Reads whatever ALSA has straight into the ring at the write position; the
// second view of the ring takes a read that runs past its end.
static ssize_t linux_midi_read_into_ring(AlsaRawmidi* handle, CircularBuffer* ring)
{
    // A relaxed load is enough, because this thread is the one that advances the index.
    u64 writeIndex = __atomic_load_n(&ring->writeIndex, __ATOMIC_RELAXED);
    // The index only counts up and the mask turns it into a position: with a mask of 4095, index
    // 5000 lands at byte 904.
    u8* at = ring->base + (writeIndex & ring->mask);
    ssize_t result = alsa_snd_rawmidi_read(handle, at, (size_t)(ring->mask + 1));
    // Release order makes the new bytes visible before the index that announces them, for a reader
    // that loads it with acquire. On an error or an empty read the index stays put.
    if (result > 0) __atomic_fetch_add(&ring->writeIndex, (u64)result, __ATOMIC_RELEASE);
    return result;
}

// What the input thread remembers from one cycle to the next. It belongs to that thread alone, so
// the descriptors can be polled without the mutex.
struct LinuxMidiInputState
{
    MidiPort* setUpPort; // the record set up last
    u32 setUpGeneration; // and its open then
    // Lies in the thread's arena, so a reset of that arena ends its life.
    struct pollfd* fds;
    u32 fdCount; // 0: no descriptors
    bool blocking; // the mode last given a handle
    // The open whose set-up failure was logged: a port without descriptors
    // is set up again every cycle, and its failure lines would alternate
    // with the failed reads, which then never collapse as repeats.
    MidiPort* failedPort;
    u32 failedGeneration;
};

static void linux_midi_set_up_port(MidiInputThread* thread, LinuxMidiInputState* state, MidiPort* port,
                                   u32 logGroup)
{
    // Frees the previous port's descriptors, which is why the pointer and count are cleared right
    // after.
    reset_arena(&thread->arena);
    state->fds = nullptr;
    state->fdCount = 0;
    state->setUpPort = port;
    state->setUpGeneration = port->openGeneration;
    // Each failure is logged once per open of the port.
    bool quiet = state->failedPort == port && state->failedGeneration == port->openGeneration;
    // The failure is recorded in advance and taken back at the end on success, so each early
    // return counts as one.
    state->failedPort = port;
    state->failedGeneration = port->openGeneration;
    int count = alsa_snd_rawmidi_poll_descriptors_count(port->handle);
    if (count <= 0)
    {
        if (!quiet) OA_LOG(logGroup, OA_LogLevel_Error, "Invalid poll descriptor count for MIDI input");
        return;
    }
    struct pollfd* fds = (struct pollfd*)allocate_size_(&thread->arena, sizeof(struct pollfd) * (u64)count,
                                                        align_alloc_info(4));
    if (!fds)
    {
        if (!quiet)
            OA_LOG(logGroup, OA_LogLevel_Error, "Could not allocate memory for poll descriptors for MIDI input");
        return;
    }
    // ALSA may fill in fewer descriptors than it announced; only those filled are polled later.
    int filled = alsa_snd_rawmidi_poll_descriptors(port->handle, fds, (unsigned)count);
    if (filled <= 0)
    {
        if (!quiet)
            OA_LOG(logGroup, OA_LogLevel_Error, "Could not get poll descriptors for MIDI input: %s",
                   alsa_snd_strerror(filled));
        reset_arena(&thread->arena);
        return;
    }
    state->fds = fds;
    state->fdCount = (u32)filled;
    state->failedPort = nullptr;
}

static void linux_midi_log_failed_read(u32 logGroup, ssize_t result)
{
    OA_LOG(logGroup, OA_LogLevel_Error, "No bytes read: %ld: %s", (long)result,
           alsa_snd_strerror((int)result));
}

// One cycle; returns the milliseconds to nap before the next one.
static u32 linux_midi_input_cycle(MidiInputThread* thread, LinuxMidiInputState* state, u32 logGroup)
{
    MidiPortList* list = thread->ports;
    // Without a list or a mapped ring there is nowhere to put data, so the thread just naps and
    // looks again.
    if (!list || !thread->buffer || !thread->buffer->base) return MIDI_INPUT_NAP_MS;
    pthread_mutex_lock(&gMidiPortMutex);
    u32 openIndex = list->openInput;
    if (openIndex >= MIDI_MAX_PORTS || !gAlsaLib)
    {
        // Forgetting the port makes the next open go through the set-up again.
        state->setUpPort = nullptr;
        state->setUpGeneration = 0;
        state->fds = nullptr;
        state->fdCount = 0;
        // Woken by the open; the time-out keeps `running` looked at.
        if (__atomic_load_n(&thread->running, __ATOMIC_ACQUIRE) == 1)
            linux_midi_wait_for_input_locked(MIDI_INPUT_POLL_TIMEOUT_MS);
        pthread_mutex_unlock(&gMidiPortMutex);
        // No further nap is needed, since the wait has already taken the time.
        return 0;
    }
    MidiPort* port = list->inputs[openIndex];
    if (port->state != MidiPortState_Open)
    {
        pthread_mutex_unlock(&gMidiPortMutex);
        return MIDI_INPUT_NAP_MS;
    }
    // A reopened port may sit in the same record, even with a handle at the
    // same address: its descriptors are new.
    if (port != state->setUpPort || port->openGeneration != state->setUpGeneration || state->fdCount == 0)
    {
        linux_midi_set_up_port(thread, state, port, logGroup);
    }

    if (state->fdCount == 0)
    {
        // This read happens with the mutex held, so it must not block: a silent device would
        // otherwise hold up every open, close and send.
        if (state->blocking)
        {
            alsa_snd_rawmidi_nonblock(port->handle, 1);
            state->blocking = false;
        }
        ssize_t result = linux_midi_read_into_ring(port->handle, thread->buffer);
        pthread_mutex_unlock(&gMidiPortMutex);
        // After data the next read follows at once; after none, the nap keeps the loop from
        // spinning.
        if (result > 0) return 0;
        linux_midi_log_failed_read(logGroup, result);
        return MIDI_INPUT_NAP_MS;
    }

    // With descriptors the handle is read only after poll has announced input, so it can be in
    // blocking mode.
    if (!state->blocking)
    {
        alsa_snd_rawmidi_nonblock(port->handle, 0);
        state->blocking = true;
    }
    // Copied while the lock is held, to recognise after the poll whether this is still the same
    // open of the same port.
    AlsaRawmidi* handle = port->handle;
    u32 generation = port->openGeneration;
    // Polling without the mutex lets ports be opened, closed and rescanned during the time-out.
    pthread_mutex_unlock(&gMidiPortMutex);

    for (;;)
    {
        // If a signal ends the poll, the events stay zero, so the code below finds neither an
        // error nor input and polls again.
        for (u32 i = 0; i < state->fdCount; ++i) state->fds[i].revents = 0;
        int ready = poll(state->fds, state->fdCount, MIDI_INPUT_POLL_TIMEOUT_MS);
        if (ready == 0) return 0; // timed out: look at `running`
        if (ready < 0 && errno != EINTR)
        {
            // A wait that cannot be made would fail again at once.
            state->fdCount = 0;
            return MIDI_INPUT_NAP_MS;
        }

        pthread_mutex_lock(&gMidiPortMutex);
        // The port may have been closed, moved or reopened during the poll, and then the handle
        // copied above must not be used. Setting the descriptor count to 0 makes the next cycle
        // set up whichever port is open by then.
        if (list->openInput != openIndex || list->inputs[openIndex] != port || port->state != MidiPortState_Open ||
            port->openGeneration != generation)
        {
            state->fdCount = 0;
            pthread_mutex_unlock(&gMidiPortMutex);
            return 0;
        }
        unsigned short revents = 0;
        alsa_snd_rawmidi_poll_descriptors_revents(handle, state->fds, state->fdCount, &revents);
        if (revents & (POLLERR | POLLHUP | POLLNVAL))
        {
            // A dead device keeps reporting at once: wait before trying again.
            state->fdCount = 0;
            pthread_mutex_unlock(&gMidiPortMutex);
            return MIDI_INPUT_NAP_MS;
        }
        // ALSA can find nothing to read in what woke the poll; the same descriptors are still good
        // for another wait.
        if (!(revents & POLLIN))
        {
            pthread_mutex_unlock(&gMidiPortMutex);
            continue;
        }
        ssize_t result = linux_midi_read_into_ring(handle, thread->buffer);
        if (result > 0)
        {
            pthread_mutex_unlock(&gMidiPortMutex);
            return 0;
        }
        // Input was announced but none came, so the descriptors are dropped and built again after
        // a nap.
        linux_midi_log_failed_read(logGroup, result);
        state->fdCount = 0;
        pthread_mutex_unlock(&gMidiPortMutex);
        return MIDI_INPUT_NAP_MS;
    }
}

// Thread entry; `data` is the MidiInputThread that linux_midi_begin filled in. It runs cycles
// until `running` is no longer 1, sleeping between them only when a cycle asks for it.
void linux_midi_handle_input(OA_MemoryArena* arena, void* data)
{
    (void)arena;
    MidiInputThread* thread = (MidiInputThread*)data;
    __atomic_store_n(&thread->running, 1u, __ATOMIC_RELEASE);
    u32 logGroup = linux_midi_log_group(OA_STR("MIDI_INPUT"));
    OA_LOG(logGroup, OA_LogLevel_Info, "Thread started");

    LinuxMidiInputState state = {};
    while (__atomic_load_n(&thread->running, __ATOMIC_ACQUIRE) == 1)
    {
        u32 nap = linux_midi_input_cycle(thread, &state, logGroup);
        if (nap) linux_midi_nap(nap);
    }
    OA_LOG(logGroup, OA_LogLevel_Info, "Thread stopped");
}

// [SECTION] Rescans
static bool linux_midi_lists_differ(MidiPortList* a, MidiPortList* b)
{
    // With equal counts, one index is valid in both lists below. Ports are compared position by
    // position, so a mere change of order counts as a difference too.
    if (a->inputCount != b->inputCount || a->outputCount != b->outputCount) return true;
    for (u32 i = 0; i < OA_MIN(a->inputCount, MIDI_MAX_PORTS); ++i)
    {
        if (!linux_midi_same_port(a->inputs[i], b->inputs[i])) return true;
    }
    for (u32 i = 0; i < OA_MIN(a->outputCount, MIDI_MAX_PORTS); ++i)
    {
        if (!linux_midi_same_port(a->outputs[i], b->outputs[i])) return true;
    }
    return false;
}

// Called once per frame with the time passed. When a period is full it scans into the scratch list
// and merges that into the live one if anything changed.
void linux_midi_update_devices(LinuxMidiDeviceCheck* check, f32 seconds)
{
    if (!check || !check->scratchPorts || !check->inputThread || !check->inputThread->ports) return;
    // A frame time that is not a number would stop the rescans for good.
    if (!isnan(seconds)) check->timer += seconds;
    // Written as a negated comparison so that a timer that is not a number also returns here.
    if (!(check->timer >= MIDI_RESCAN_PERIOD)) return;

    MidiPortList* scratch = check->scratchPorts;
    MidiPortList* live = check->inputThread->ports;
    // The scan opens every card, so it runs before the mutex is taken; the scratch list is not
    // shared with the input thread.
    linux_midi_grab_ports(scratch);

    // The frame never waits for a send that holds the ports (a slow
    // interface's write): this rescan comes again on the next frame.
    if (pthread_mutex_trylock(&gMidiPortMutex) != 0) return;
    // A device unplugged and put back between two scans gives an identical list, and only its dead
    // handle shows that it has to be opened again.
    bool deadInput = live->openInput < MIDI_MAX_PORTS &&
                     linux_midi_handle_is_dead_locked(live->inputs[live->openInput]);
    bool deadOutput = live->openOutput < MIDI_MAX_PORTS &&
                      linux_midi_handle_is_dead_locked(live->outputs[live->openOutput]);
    if (deadInput || deadOutput || linux_midi_lists_differ(scratch, live))
    {
        OA_LOG(check->logGroup, OA_LogLevel_Info, "Devices changed");
        linux_midi_transfer_locked(scratch, live, MidiPortType_Input, deadInput);
        linux_midi_transfer_locked(scratch, live, MidiPortType_Output, deadOutput);
        // Set under the mutex; nothing in the rescan itself clears it again.
        live->changed = 1;
    }
    pthread_mutex_unlock(&gMidiPortMutex);
    // Subtracting keeps the surplus: a timer at one and a quarter periods goes on from a quarter.
    // The early return above skips this line, which is what makes the rescan come again on the
    // next frame.
    check->timer -= MIDI_RESCAN_PERIOD;
}

// [SECTION] Start-up and shut-down
u32 linux_midi_begin(MidiPortList** livePorts, CircularBuffer* ring, LinuxMidiDeviceCheck* check)
{
    MidiPortList* live = linux_midi_initialize_port_list();
    *livePorts = live;
    linux_circular_buffer_allocate(ring, MIDI_INPUT_RING_SIZE);
    // The list and the ring have to be in place before the input thread runs; this function does
    // not start it.
    gMidiInputThread.ports = live;
    gMidiInputThread.buffer = ring;

    check->inputThread = &gMidiInputThread;
    check->scratchPorts = linux_midi_initialize_port_list();
    check->logGroup = linux_midi_log_group(OA_STR("MIDI_DEVICES"));
    check->timer = 0;
    if (!live || !check->scratchPorts)
    {
        // A null scratch list turns linux_midi_update_devices into a no-op, so later frames need
        // no check of their own.
        check->scratchPorts = nullptr;
        return 0;
    }
    // Passing a whole period makes the first scan happen now. The preferred names are still empty
    // at this point, so the scan lists ports but opens none.
    linux_midi_update_devices(check, MIDI_RESCAN_PERIOD);
    return 1;
}

// Closes the ports, then tells the input thread to stop. It does not join the thread or release
// the list and the ring, so both must stay valid until the thread has returned.
void linux_midi_end(MidiPortList* livePorts, MidiInputThread* inputThread)
{
    if (livePorts)
    {
        // These calls take the port mutex themselves, so they have to come before it is locked
        // below.
        linux_midi_close_all_ports(livePorts, MidiPortType_Input);
        linux_midi_close_all_ports(livePorts, MidiPortType_Output);
    }
    if (inputThread)
    {
        pthread_mutex_lock(&gMidiPortMutex);
        // Stored under the mutex because the input thread tests `running` and begins its wait
        // under it; otherwise the stop could slip in between and go unnoticed until the time-out.
        __atomic_store_n(&inputThread->running, 0u, __ATOMIC_RELEASE);
        linux_midi_wake_input_locked();
        pthread_mutex_unlock(&gMidiPortMutex);
    }
}
