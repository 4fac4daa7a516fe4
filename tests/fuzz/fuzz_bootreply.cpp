// libFuzzer target for the bootloader reply decoder: the input is split
// into pieces (each led by its length byte) handed to the transport as one
// reply after a request, in SysEx or raw mode by the first byte. Nothing is
// read or written outside the context, and a ready reply fits its buffer.
#include <stdlib.h>
#include <string.h>

#include "orvik_bootload.h"
#include "test_support.h"

namespace
{
const u8* gData;
size_t gSize, gAt;

u32 fuzz_write(u32 count, void*, void*) { return count; }

u32 fuzz_read(u32 count, void* buffer, void*)
{
    if (gAt >= gSize) return 0;
    u32 piece = (u32)gData[gAt++] * 5 + 1;
    if (piece > gSize - gAt) piece = (u32)(gSize - gAt);
    if (piece > count)
    {
        gAt += piece;
        return 0;
    }
    memcpy(buffer, gData + gAt, piece);
    gAt += piece;
    return piece;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (!size) return 0;
    static Bootloader boot;
    boot = {};
    BootloaderContext* c = &boot.context;
    c->write = fuzz_write;
    c->read = fuzz_read;
    c->sysexMode = data[0] & 1;
    gData = data;
    gSize = size;
    gAt = 1;
    BootloaderCommand command = (BootloaderCommand)((data[0] >> 1) % 6);
    u8 request[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bootloader_make_request(c, command, 0x800, command == BootloaderCommand_EraseProgram ? 64 : 8, request);
    for (u32 frame = 0; frame < 4096; ++frame)
    {
        BootloaderFrameResult r = bootloader_handle_frame(c, 0.01f);
        if (r == BootloaderFrameResult_ReplyReady)
        {
            if (c->replyRun.size >= BOOTLOADER_REPLY_BUFFER_SIZE) abort();
            bootloader_check_reply(&boot, command, 8);
            c->replyRun.size = 0;
            break;
        }
        if (r != BootloaderFrameResult_Busy) break;
    }
    return 0;
}
