// orvik_boottalk.cpp: packet encoder, reply decoder and the transport step.
#include "orvik_boottalk.h"

#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_midi_wrappers.h"

// Turns bootloader commands into framed packets and carries one exchange at a time across frames.
// bootloader_make_request encodes into requestBuffer and leaves requestRun pending;
// bootloader_handle_frame then sends that run, arms replyRun for receiving, collects bytes until
// an end byte shows and has boottalk_decode unpack them in place. The sizes of the two runs are
// the whole state: a request left to send comes first, then a reply to receive, and with both at
// zero the transport is idle. The caller must empty replyRun after a ready reply, or the next step
// would read on into the decoded bytes.
const f32 gBootloaderReadTimeouts[2] = {2.0f, 3.0f};

OA_String bootloader_command_name(u32 command)
{
    switch (command)
    {
    case BootloaderCommand_ReadVersion: return OA_STR("read version");
    case BootloaderCommand_ReadProgram: return OA_STR("read program memory");
    case BootloaderCommand_WriteProgram: return OA_STR("write program memory");
    case BootloaderCommand_EraseProgram: return OA_STR("erase program memory");
    case BootloaderCommand_ReadEeprom: return OA_STR("read eeprom memory");
    case BootloaderCommand_WriteEeprom: return OA_STR("write eeprom memory");
    case BootloaderCommand_ReadConfig: return OA_STR("read config memory");
    case BootloaderCommand_WriteConfig: return OA_STR("write config memory");
    case BootloaderCommand_Reset: return OA_STR("reset");
    case BootloaderCommand_Error: return OA_STR("error");
    // Reached in normal use: bootloader_handle_frame passes the first byte of a received reply,
    // which can hold a value outside the enum.
    default: return OA_STR("unknown");
    }
}

// The bytes as "Packet: 0F 0F ..." at debug level; skipped unless GLOBAL
// would show it, since packets go out every frame during an update.
static void boottalk_log_bytes(const char* label, const u8* bytes, u64 count)
{
    if (!gLogger || !gLogger->groupCount || gLogger->groups[ORVIK_LOG_GLOBAL_ID].threshold > OA_LogLevel_Debug)
        return;
    // A byte takes two digits and a space, so a full reply of 1024 bytes needs 3071 characters and
    // fits. The loop also stops early rather than write past the end.
    u8 text[BOOTLOADER_REPLY_BUFFER_SIZE * 3 + 1];
    u32 at = 0;
    for (u64 i = 0; i < count && at + 3 < sizeof(text); ++i)
    {
        if (i) text[at++] = ' ';
        text[at++] = (u8)gUpperHexChars[bytes[i] >> 4];
        text[at++] = (u8)gUpperHexChars[bytes[i] & 0xF];
    }
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Debug, "%s%S", label, OA_String{at, text});
}

// The write position and running sum shared by the packet_put calls of one packet. There is no end
// pointer, so the room in dest must be ensured before writing starts.
struct PacketWriter
{
    u8* at;
    u32 sum;
    int sysex;
};

// Sums the byte as it was before escaping, which is what the decoder sums again after unescaping.
// A 0x05 goes out as 05 05. In SysEx mode 0xFF goes out as 0E 7F, keeping the byte below 0x80, and
// 0x0E itself becomes 05 0E because it is an escape there.
static void packet_put(PacketWriter* w, u8 b)
{
    w->sum += b;
    if (b == 0x04 || b == 0x05 || b == 0x0F || (w->sysex && b == 0x0E))
    {
        *w->at++ = 0x05;
        *w->at++ = b;
    }
    else if (w->sysex && b >= 0x80)
    {
        *w->at++ = 0x0E;
        *w->at++ = (u8)(b & 0x7F);
    }
    else
    {
        *w->at++ = b;
    }
}

u32 create_bootloader_packet(BootloaderCommand command, u32 address, void* dest, int sysex, u32 length, void* data)
{
    // Reset is sent as a program read, and its length is passed on unchanged, so the caller has to
    // give length 0. At address 0 without SysEx the packet is 0F 0F 01 00 00 00 00 FF 04.
    u32 wire = command < 0xF0 ? command : BootloaderCommand_ReadProgram;
    u32 lengthByte;
    // Program writes count rows of 8 bytes and erases count blocks of 64, both rounded up: 13
    // bytes to write give 2, 65 bytes to erase give 2. Other commands send the low byte of the
    // length itself.
    if (wire == BootloaderCommand_WriteProgram) lengthByte = (length + 7) / 8;
    else if (wire == BootloaderCommand_EraseProgram) lengthByte = (length + 63) / 64;
    else lengthByte = length & 0xFF;
    // A read of length byte 0 is how the bootloader is told to reset.
    if (command == BootloaderCommand_ReadProgram)
    {
        // Tests command and not wire, so a deliberate Reset still passes. A read of 256 bytes is
        // refused too, as its low byte is 0.
        OA_ASSERT(lengthByte, !=, 0u);
        if (!lengthByte) return 0;
    }
    if (wire == BootloaderCommand_WriteProgram || wire == BootloaderCommand_WriteEeprom ||
        wire == BootloaderCommand_WriteConfig)
    {
        OA_ASSERT(length, <=, BOOTLOADER_MAX_CHUNK);
        // Refused before anything is written to dest; the request buffer is sized for a chunk of
        // this length at most.
        if (length > BOOTLOADER_MAX_CHUNK) return 0;
    }

    u8* start = (u8*)dest;
    PacketWriter w = {start, 0, sysex};
    if (sysex)
    {
        *w.at++ = 0xF0;
        // The wrapper and the two 0x0F bytes bypass packet_put: they are neither escaped nor
        // summed, and boottalk_decode starts its sum behind them.
        for (u8 b : gZr5SysexManufacturer) *w.at++ = b;
        *w.at++ = Zr5Sysex_Device;
    }
    *w.at++ = 0x0F;
    *w.at++ = 0x0F;
    packet_put(&w, (u8)wire);
    packet_put(&w, (u8)lengthByte);
    // A version request carries no address; without SysEx it is just 0F 0F 00 00 00 04.
    if (wire != BootloaderCommand_ReadVersion)
    {
        packet_put(&w, (u8)address);
        packet_put(&w, (u8)(address >> 8));
        packet_put(&w, (u8)(address >> 16));
    }
    const u8* bytes = (const u8*)data;
    if (wire == BootloaderCommand_WriteProgram)
    {
        for (u32 i = 0; i < length; ++i) packet_put(&w, bytes[i]);
        // Fills the last row so that the data matches the rounded length byte: 13 bytes get three
        // 0xFF. The padding enters the checksum like data.
        for (u32 i = length; i % 8; ++i) packet_put(&w, 0xFF);
    }
    else if (wire == BootloaderCommand_WriteEeprom || wire == BootloaderCommand_WriteConfig)
    {
        for (u32 i = 0; i < length; ++i) packet_put(&w, bytes[i]);
    }
    // Chosen so that the payload and checksum add up to 0 modulo 256. A sum of 0 gives 256, which
    // the cast turns into 0.
    u8 checksum = (u8)(256 - (w.sum & 0xFF));
    packet_put(&w, checksum);
    *w.at++ = 0x04;
    if (sysex) *w.at++ = 0xF7;
    u32 size = (u32)(w.at - start);
    boottalk_log_bytes("Packet: ", start, size);
    return size;
}

u32 bootloader_make_request(BootloaderContext* context, BootloaderCommand command, u32 address, u32 length,
                            void* data)
{
    u32 size =
        create_bootloader_packet(command, address, context->requestBuffer, (int)context->sysexMode, length, data);
    // A refusal leaves the context untouched, including lastCommand and any pending run. Otherwise
    // call this only when the transport is idle, since encoding overwrites the buffer that a
    // pending request is sent from and compared with.
    if (!size) return 0;
    context->requestRun = {size, context->requestBuffer};
    context->requestLength = size;
    context->writeTimeout = BOOTLOADER_WRITE_TIMEOUT;
    context->lastCommand = command;
    return 1;
}

void bootloader_send_write_eeprom_request(BootloaderContext* context, u32 address, u32 length, void* data)
{
    // The result is not passed on: after a refused length nothing new is pending, and no reply
    // will follow.
    bootloader_make_request(context, BootloaderCommand_WriteEeprom, address, length, data);
}

static f32 boottalk_read_timeout(BootloaderContext* context)
{
    // An erase gets 3 seconds, everything else 2.
    return gBootloaderReadTimeouts[context->lastCommand == BootloaderCommand_EraseProgram ? 1 : 0];
}

// Decodes the collected len bytes in place; the result as the transport's.
static BootloaderFrameResult boottalk_decode(BootloaderContext* context, u32 len)
{
    // Decoding in place works because each output byte uses up at least one input byte and reading
    // starts behind the header, so the write index never catches up with unread input.
    u8* buf = context->replyBuffer;
    context->replyRun = {len, buf};
    boottalk_log_bytes("Reply: ", buf, len);
    u32 sysex = context->sysexMode;
    u32 start;
    if (sysex)
    {
        if (len < 8 || buf[0] != 0xF0 || buf[1] != gZr5SysexManufacturer[0] || buf[2] != gZr5SysexManufacturer[1] ||
            buf[3] != gZr5SysexManufacturer[2] || buf[4] != Zr5Sysex_Device || buf[5] != 0x0F || buf[6] != 0x0F)
        {
            context->replyRun.size = 0;
            return BootloaderFrameResult_InvalidReply;
        }
        start = 7;
    }
    else
    {
        if (len < 3 || buf[0] != 0x0F || buf[1] != 0x0F)
        {
            context->replyRun.size = 0;
            return BootloaderFrameResult_InvalidReply;
        }
        start = 2;
    }
    u32 written = 0, sum = 0, at = start, ended = 0;
    while (at < len)
    {
        u8 b = buf[at];
        // Escape pairs are taken before the end test, so an escaped 0x04 counts as data. In SysEx
        // mode 0x84 arrives as 0E 04 and must not end the packet either.
        if (b == 0x05 || (sysex && b == 0x0E))
        {
            if (at + 1 >= len) break; // an escape with nothing behind it
            u8 next = b == 0x05 ? buf[at + 1] : (u8)(buf[at + 1] | 0x80);
            buf[written++] = next;
            sum += next;
            at += 2;
        }
        else if (b == 0x04)
        {
            ended = 1;
            break;
        }
        else
        {
            buf[written++] = b;
            sum += b;
            ++at;
        }
    }
    // At least the checksum must have been decoded, and in SysEx mode 0xF7 must directly follow
    // the 0x04 that at still points to.
    u32 valid = written > 0 && ended && (!sysex || (at + 1 < len && buf[at + 1] == 0xF7));
    if (!valid)
    {
        OA_LOG(context->logGroup, OA_LogLevel_Error, "No end-of-text found! (write @ %u, read @ %u, size %u)", written,
               at, len);
        context->replyRun.size = 0;
        return BootloaderFrameResult_InvalidReply;
    }
    if (sum & 0xFF)
    {
        // The last decoded byte is the checksum, so taking it out of the sum leaves the payload.
        // For 01 FE the sum is 0xFF: got is 0xFE, calculated 0xFF.
        u8 got = buf[written - 1];
        u8 calculated = (u8)(256 - ((sum - got) & 0xFF));
        OA_LOG(context->logGroup, OA_LogLevel_Error, "Checksum invalid, got 0x%02X calculated 0x%02X", (u32)got,
               (u32)calculated);
        context->replyRun.size = 0;
        return BootloaderFrameResult_InvalidReply;
    }
    // Cuts off the checksum; the payload starts with the command byte. A packet holding nothing
    // but a zero checksum is ready with size 0.
    context->replyRun.size = written - 1;
    return BootloaderFrameResult_ReplyReady;
}

// A unit that answers nothing: receive on, with the time that was left.
static void boottalk_keep_waiting(BootloaderContext* context, f32 timeLeft)
{
    context->replyRun = {BOOTLOADER_REPLY_BUFFER_SIZE, context->replyBuffer};
    // Can already be negative, in which case the next step that reads nothing times out.
    context->readTimeout = timeLeft;
}

BootloaderFrameResult bootloader_handle_frame(BootloaderContext* context, f32 dt)
{
    if (context->requestRun.size)
    {
        // The data pointer still at the buffer's start means that no byte of this request has gone
        // out yet.
        if (context->drainBeforeSend && context->requestRun.data == context->requestBuffer)
        {
            // A reply later than the time-out would answer this request, and
            // every later reply the one before it.
            context->drainBeforeSend = 0;
            u32 dropped = 0;
            // The reply buffer serves as scratch space here, as no reply is being collected while
            // a request is pending. The limit keeps a steady input from holding up the frame.
            while (dropped < BOOTLOADER_DRAIN_LIMIT &&
                   context->read(BOOTLOADER_REPLY_BUFFER_SIZE, context->replyBuffer, context->user))
                ++dropped;
            if (dropped)
                OA_LOG(context->logGroup, OA_LogLevel_Warning, "Dropped %u late messages before resending", dropped);
        }
        u32 sent = context->write((u32)context->requestRun.size, context->requestRun.data, context->user);
        if (!sent)
        {
            // Only steps that send nothing use up time, as any progress restarts the 2 seconds.
            // With dt 0.5 the fourth such step reaches 0 and is still busy; the fifth times out.
            context->writeTimeout -= dt;
            if (context->writeTimeout >= 0.0f) return BootloaderFrameResult_Busy;
            OA_LOG(context->logGroup, OA_LogLevel_Error, "Write timed out! Resetting");
            context->drainBeforeSend = 1;
            context->requestRun.size = 0;
            context->replyRun.size = 0;
            return BootloaderFrameResult_WriteTimeout;
        }
        // Clamped so that a callback reporting more than was asked for can't wrap the unsigned
        // size.
        u64 moved = OA_MIN((u64)sent, context->requestRun.size);
        context->requestRun.size -= moved;
        context->requestRun.data += moved;
        context->writeTimeout = BOOTLOADER_WRITE_TIMEOUT;
        if (context->requestRun.size) return BootloaderFrameResult_Busy;
        context->replyRun = {BOOTLOADER_REPLY_BUFFER_SIZE, context->replyBuffer};
        context->readTimeout = boottalk_read_timeout(context);
        return BootloaderFrameResult_Busy;
    }
    if (!context->replyRun.size) return BootloaderFrameResult_Busy;

    u32 got = context->read((u32)context->replyRun.size, context->replyRun.data, context->user);
    if (!got)
    {
        context->readTimeout -= dt;
        if (context->readTimeout >= 0.0f) return BootloaderFrameResult_Busy;
        OA_LOG(context->logGroup, OA_LogLevel_Error, "Read timed out! Resetting");
        context->drainBeforeSend = 1;
        context->requestRun.size = 0;
        context->replyRun.size = 0;
        return BootloaderFrameResult_ReadTimeout;
    }
    // Taken before the restart below, so that a dropped unit can hand the exchange its old
    // remaining time: an echo 0.5 seconds into a 2 second wait leaves about 1.5.
    f32 timeLeft = context->readTimeout - dt;
    u64 moved = OA_MIN((u64)got, context->replyRun.size);
    context->replyRun.size -= moved;
    context->replyRun.data += moved;
    context->readTimeout = boottalk_read_timeout(context);
    u32 len = (u32)(context->replyRun.data - context->replyBuffer);

    u8 endByte = context->sysexMode ? 0xF7 : 0x04;
    u32 found = 0;
    // Scans from the start each time, as a 0x05 and the byte it escapes may arrive in separate
    // reads.
    for (u32 i = 0; i < len; ++i)
    {
        if (context->replyBuffer[i] == 0x05) ++i;
        else if (context->replyBuffer[i] == endByte)
        {
            found = 1;
            break;
        }
    }
    // A full buffer without an end byte goes on to the decoder, since there is no room left to
    // read more.
    if (!found && context->replyRun.size) return BootloaderFrameResult_Busy;
    // Must come before boottalk_decode, which rewrites replyBuffer. requestBuffer still holds the
    // encoded packet, as sending moves only requestRun.
    if (len == context->requestLength && memory_is_equal(len, context->replyBuffer, context->requestBuffer))
    {
        OA_LOG(context->logGroup, OA_LogLevel_Warning, "Received the own %S request back: not an answer",
               bootloader_command_name(context->lastCommand));
        boottalk_keep_waiting(context, timeLeft);
        return BootloaderFrameResult_Busy;
    }
    BootloaderFrameResult result = boottalk_decode(context, len);
    u8 wire = (u8)(context->lastCommand < 0xF0 ? context->lastCommand : BootloaderCommand_ReadProgram);
    // An empty payload has no command byte to compare. Error replies pass as ready, so the caller
    // has to look at the first byte. A late program read (1) arriving during an erase (3) is
    // dropped.
    if (result == BootloaderFrameResult_ReplyReady && context->replyRun.size &&
        context->replyRun.data[0] != wire && context->replyRun.data[0] != BootloaderCommand_Error)
    {
        OA_LOG(context->logGroup, OA_LogLevel_Warning, "Dropped a %S reply while awaiting %S",
               bootloader_command_name(context->replyRun.data[0]), bootloader_command_name(wire));
        boottalk_keep_waiting(context, timeLeft);
        return BootloaderFrameResult_Busy;
    }
    return result;
}
