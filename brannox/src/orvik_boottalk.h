// orvik_boottalk.h: the bootloader's packets and their per-frame transport.
//
// A request is one framed packet (0x0F 0x0F, escaped command, length,
// address, data and checksum, 0x04), optionally wrapped in a System
// Exclusive message; the bootloader answers each with one packet of the
// same framing. bootloader_handle_frame moves at most one request and its
// reply per call and never blocks: the caller drives it once per frame.
//
// Contract: main thread only. The context owns its two buffers; the two
// callbacks move the bytes. A reply, once ready, is decoded in place in the
// reply buffer and stays there until the caller empties replyRun. The
// transport never resends: time-outs and invalid replies are results.
#pragma once

#include "orvik_types.h"

enum BootloaderCommand : u32
{
    BootloaderCommand_ReadVersion = 0,
    BootloaderCommand_ReadProgram = 1,
    BootloaderCommand_WriteProgram = 2,
    BootloaderCommand_EraseProgram = 3,
    BootloaderCommand_ReadEeprom = 4,
    BootloaderCommand_WriteEeprom = 5,
    BootloaderCommand_ReadConfig = 6,
    BootloaderCommand_WriteConfig = 7,
    BootloaderCommand_Reset = 0xF0, // goes out as command 1 with length 0
    BootloaderCommand_Error = 0xFF, // never sent
};

// The name the logs use; "unknown" for any other value.
OA_String bootloader_command_name(u32 command);

enum BootloaderFrameResult : u32
{
    BootloaderFrameResult_Busy = 0,
    BootloaderFrameResult_ReplyReady = 1,
    BootloaderFrameResult_InvalidReply = 2,
    BootloaderFrameResult_WriteTimeout = 3,
    BootloaderFrameResult_ReadTimeout = 4,
};

// Sends or receives up to count bytes; returns the count moved, 0 for none.
typedef u32 BootloaderIoFunc(u32 count, void* bytes, void* user);

struct BootloaderRun
{
    u64 size;
    u8* data;
};

// The worst request: a 248-byte program write in SysEx mode with every
// address, data and checksum byte escaped is 515 bytes.
#define BOOTLOADER_REQUEST_BUFFER_SIZE 520u
// A 248-byte read-back of 0xFF bytes in SysEx mode is 513 bytes.
#define BOOTLOADER_REPLY_BUFFER_SIZE 1024u
#define BOOTLOADER_WRITE_TIMEOUT 2.0f
#define BOOTLOADER_MAX_CHUNK 248u
// Messages dropped at most before a resend (the input thread may go on).
#define BOOTLOADER_DRAIN_LIMIT 4096u

// Read time-outs, indexed by whether the request in flight is an erase.
extern const f32 gBootloaderReadTimeouts[2];

struct BootloaderContext
{
    u32 logGroup; // "Bootloader"
    u32 lastCommand; // BootloaderCommand of the request in flight
    void* user;
    BootloaderIoFunc* write;
    BootloaderIoFunc* read;
    u32 sysexMode;
    f32 writeTimeout;
    f32 readTimeout;
    BootloaderRun requestRun; // still to send
    BootloaderRun replyRun;   // room and position while receiving; the payload once ready
    u32 requestLength;        // the encoded request's bytes, to tell its echo
    // Set by a time-out: whatever waits in the input before the next request
    // goes out answers an older one and is dropped.
    u32 drainBeforeSend;
    u8 requestBuffer[BOOTLOADER_REQUEST_BUFFER_SIZE];
    u8 replyBuffer[BOOTLOADER_REPLY_BUFFER_SIZE];
};

// Encodes one request into dest (room for BOOTLOADER_REQUEST_BUFFER_SIZE)
// and returns its length. length: data bytes (writes), bytes wanted (reads)
// or bytes to erase. A "read program memory" whose length byte would be 0
// is the bootloader's reset: it is refused (0, an assertion line).
u32 create_bootloader_packet(BootloaderCommand command, u32 address, void* dest, int sysex, u32 length, void* data);

// Encodes the request into the context's buffer and makes it pending: the
// write time-out starts, lastCommand is set. 0 when nothing was encoded.
u32 bootloader_make_request(BootloaderContext* context, BootloaderCommand command, u32 address, u32 length,
                            void* data);
void bootloader_send_write_eeprom_request(BootloaderContext* context, u32 address, u32 length, void* data);

// One step of the transport. While receiving, two kinds of units are
// dropped without ending the exchange (and without restarting its time-out):
// the own request coming back (a ring that passes the request on) and a
// reply whose command is neither the request's nor the error command (a
// late answer to an earlier request).
BootloaderFrameResult bootloader_handle_frame(BootloaderContext* context, f32 dt);

inline u32 bootloader_is_idle(BootloaderContext* context)
{
    return context->requestRun.size == 0 && context->replyRun.size == 0;
}
