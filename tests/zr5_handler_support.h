// zr5_handler_support.h: a protocol handler for tests, its log captured,
// and helpers that lay out the send queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "zr5_midi_handler.h"

// The logger's start flags without the collapse of repeated lines, so each
// line a test causes can be seen.
inline const u32 kTestLogFlags = ORVIK_LOG_FLAGS_START & ~(u32)OA_LogFlag_CollapseRepeats;

inline OA_MidiMessage cc(u32 status, u32 controller, u32 value) { return oa_midi_message(status, controller, value); }

// A zeroed handler with set-up records and positions 0.
inline std::unique_ptr<Zr5MidiHandler> make_test_handler()
{
    auto handler = std::make_unique<Zr5MidiHandler>();
    for (Zr5Speaker& s : handler->manager.speakers) zr5_speaker_set_defaults(&s);
    handler->sendWindow = 50;
    handler->maxVolume = 127;
    handler->remote.source = 11;
    for (u32& start : handler->eeprom.blockStart) start = ZR5_EEPROM_UNSET;
    handler->eeprom.block = ZR5_EEPROM_NO_BLOCK;
    return handler;
}

// Puts `inFlight` sent and then the remaining messages into the queue from
// position `read` on, without the queue's own operations.
inline void lay_out_queue(Zr5MidiHandler* h, u32 read, u32 inFlight, const std::vector<OA_MidiMessage>& messages,
                          f32 wait = 0.0f)
{
    u32 at = read & ZR5_QUEUE_MASK;
    for (OA_MidiMessage m : messages)
    {
        h->queue[at] = MidiInteraction{m, (u32)oa_midi_status(m) - 0xB0u, wait};
        at = (at + 1) & ZR5_QUEUE_MASK;
    }
    h->readIndex = read & ZR5_QUEUE_MASK;
    h->sendIndex = (read + inFlight) & ZR5_QUEUE_MASK;
    h->writeIndex = at;
}

// The messages from readIndex up to writeIndex.
inline std::vector<OA_MidiMessage> queued_messages(Zr5MidiHandler* h)
{
    std::vector<OA_MidiMessage> out;
    for (u32 at = h->readIndex; at != h->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK) out.push_back(h->queue[at].message);
    return out;
}

// What the records hold (as a test sets them) stands for the loudspeakers'
// reports: nothing unreported, no Source written since.
inline void mark_reported(Zr5MidiHandler* h)
{
    for (u32 k = 0; k < ZR5_SPEAKER_RECORDS; k++)
    {
        h->guard[k] = Zr5SpeakerGuard{};
        h->guard[k].loggedLower = ZR5_GUARD_NOTHING_SAID;
    }
}

// A Source written to loudspeaker n alone, as the handler's take notes it.
inline void write_source(Zr5MidiHandler* h, u32 n, u8 source)
{
    MidiInteraction entry = {oa_midi_message(zr5_status_for_channel(n), Zr5Controller_Source, source), n, 0.0f};
    zr5_midi_note_written(h, &entry);
}

// The newest Source written to loudspeaker n and not confirmed; -1 none.
inline int newest_source(Zr5MidiHandler* h, u32 n)
{
    const Zr5SpeakerGuard& g = h->guard[n];
    return g.sourceCount ? g.sources[g.sourceCount - 1] : -1;
}

// Counted, the records standing for the reports.
inline void set_count(Zr5MidiHandler* h, u32 count)
{
    h->manager.speakerCount = count;
    for (u32 k = 0; k <= count && k < ZR5_SPEAKER_RECORDS; k++) h->manager.speakers[k].present = 1;
    mark_reported(h);
}

// Switches: bit k set means loudspeaker k + 1 is switched right.
inline void set_switches(Zr5MidiHandler* h, u32 rightBits)
{
    for (u32 k = 1; k <= 12; k++)
    {
        u8 source = h->manager.speakers[k].source;
        source = (u8)((source & ~0x08) | (((rightBits >> (k - 1)) & 1) ? 0x08 : 0));
        h->manager.speakers[k].source = source;
    }
}

// A handler and a logger whose "Zr5-Midi" group lets info lines through.
struct HandlerTest : ::testing::Test
{
    std::unique_ptr<Zr5MidiHandler> handler;
    OA_Logger* logger = nullptr;

    void SetUp() override
    {
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        gLogger = logger;
        handler = make_test_handler();
        handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
    }
    void TearDown() override { log_capture_end(logger); }
    std::string log() { return log_capture_take(logger); }
};
