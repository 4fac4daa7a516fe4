// libFuzzer target for the protocol handler's input: the bytes arrive in
// chunks between steps while the queue holds a mix of in-flight messages;
// whatever arrives, the handler keeps its positions inside the queue, its
// count at most 12, and never touches a record past 12 (ASan and UBSan
// watch the rest).
#include <stdlib.h>
#include <string.h>

#include <new>

#include "orvik_platform.h"
#include "zr5_midi_handler.h"

PlatformApi gPlatform;

static const u64 kRingSize = 4096;
static u8 gMemory[2 * kRingSize];
static u32 gSendBudget;

static u32 fuzz_send(MidiPort*, u32 size, void*)
{
    // Now and then the port takes part of a message, or none.
    gSendBudget = gSendBudget * 1103515245u + 12345u;
    u32 mode = (gSendBudget >> 16) % 8;
    if (mode == 0) return 0;
    if (mode == 1) return 1 < size ? 1 : size;
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static Zr5MidiHandler* handler = (Zr5MidiHandler*)aligned_alloc(64, (sizeof(Zr5MidiHandler) + 63) & ~(size_t)63);
    gPlatform.midiSend = fuzz_send;
    gSendBudget = data[0];
    CircularBuffer ring = {gMemory, kRingSize - 1, 0, 0};
    zr5_midi_handler_setup(handler, &ring);
    static MidiPort port;
    handler->outputPort = &port;
    handler->manager.speakerCount = data[1] % 13;
    handler->awaitingAnnounce = 0;
    const OA_MidiMessage seeds[] = {
        oa_midi_message(0xB0, 0x07, 0x40), oa_midi_message(0xB3, 0x20, 0x03), oa_midi_message(0xBD, 0x5F, 0x7F),
        oa_midi_message(0xB2, 0x5F, 0x00), oa_midi_message(0xB0, 0x77, 0x03), oa_midi_message(0xB1, 0x36, 0x00),
        oa_midi_message(0xB1, 0x33, 0x01), oa_midi_message(0xB0, 0x71, 0x20), oa_midi_message(0xB4, 0x05, 0x02),
        oa_midi_message(0xB0, 0x03, 0x02), oa_midi_message(0xB2, 0x5D, 0x00), oa_midi_message(0xB1, 0x34, 0x11),
    };
    for (OA_MidiMessage m : seeds) zr5_midi_add_to_queue(handler, m, 0.0f, 0);
    data += 2;
    size -= 2;

    size_t done = 0;
    while (done < size)
    {
        size_t chunk = 1 + data[done] % 16;
        done++;
        if (chunk > size - done) chunk = size - done;
        for (size_t i = 0; i < chunk; i++)
        {
            u64 at = (ring.writeIndex + i) & ring.mask;
            gMemory[at] = gMemory[at + kRingSize] = data[done + i];
        }
        ring.writeIndex += chunk;
        done += chunk;
        zr5_midi_handle(handler, 0.03f);
        if (handler->readIndex >= ZR5_QUEUE_SIZE || handler->sendIndex >= ZR5_QUEUE_SIZE ||
            handler->writeIndex >= ZR5_QUEUE_SIZE)
            abort();
        if (handler->manager.speakerCount > 12) abort();
        if (ring.readIndex > ring.writeIndex) abort();
    }
    return 0;
}
