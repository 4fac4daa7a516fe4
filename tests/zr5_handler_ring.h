// zr5_handler_ring.h: the protocol handler set up as the application sets it
// up, over a real input ring, with a services-table send the tests control:
// recorded, cut to a few bytes a call, refused, or carried into the
// simulated ring of loudspeakers. Time moves only when a test steps it.
#pragma once

#include <string>
#include <vector>

#include "midi_ring_support.h"
#include "ring_sim/ring_sim.h"
#include "zr5_handler_support.h"

struct TestSend
{
    std::vector<u8> bytes; // everything the port took
    u32 calls = 0;
    u32 writeMax = 0; // 0: whole writes
    bool refuse = false;
    RingSim* sim = nullptr; // carries what the port took into the ring
};
inline TestSend gTestSend;

inline u32 test_midi_send(MidiPort*, u32 size, void* data)
{
    gTestSend.calls++;
    if (gTestSend.refuse) return 0;
    u32 n = gTestSend.writeMax && size > gTestSend.writeMax ? gTestSend.writeMax : size;
    if (gTestSend.sim && ring_sim_host_send(gTestSend.sim, data, n) == 0) return 0;
    gTestSend.bytes.insert(gTestSend.bytes.end(), (u8*)data, (u8*)data + n);
    return n;
}

struct HandlerRingTest : ::testing::Test
{
    std::unique_ptr<Zr5MidiHandler> handler;
    OA_Logger* logger = nullptr;
    TestMidiRing ring;
    MidiPort port = {};
    RingSim sim;
    bool onRing = false;

    void SetUp() override
    {
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        gLogger = logger;
        ASSERT_NE(ring.ring.base, nullptr);
        gTestSend = TestSend();
        gPlatform.midiSend = test_midi_send;
        fresh_handler();
    }

    // A handler set up as the application does, its info lines let through.
    void fresh_handler()
    {
        handler = std::make_unique<Zr5MidiHandler>();
        zr5_midi_handler_setup(handler.get(), &ring.ring);
        get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
        handler->outputPort = &port;
        ring.start_at(ring.ring.writeIndex);
    }
    void TearDown() override
    {
        gPlatform.midiSend = nullptr;
        gTestSend = TestSend();
        log_capture_end(logger);
    }

    // The handler's bytes go into a ring of `speakers` loudspeakers.
    void use_ring(u32 speakers, int remoteAfter = -1)
    {
        ring_sim_reset(&sim, speakers, remoteAfter);
        ring_sim_set_input_ring(&sim, &ring.ring);
        gTestSend.sim = &sim;
        onRing = true;
    }

    // No announce and no counting unless a test asks for them.
    void quiet()
    {
        handler->announceTimer = 1e9f;
        handler->awaitingAnnounce = 0;
        handler->pollTimer = 1e9f;
    }

    // Steps of 50 ms, the ring moving between them.
    void run_ms(u32 ms)
    {
        for (u32 t = 0; t < ms; t += 50)
        {
            zr5_midi_handle(handler.get(), 0.05f);
            if (onRing) ring_sim_advance(&sim, 50);
        }
    }
    void step(f32 dt = 0.05f) { zr5_midi_handle(handler.get(), dt); }

    // Bytes arriving at the input, as from the ring.
    void arrive(const std::vector<u8>& bytes) { ring.write(bytes); }

    // What the port took, as messages, and forget it.
    std::vector<OA_MidiMessage> sent()
    {
        std::vector<OA_MidiMessage> out;
        for (size_t i = 0; i + 2 < gTestSend.bytes.size(); i += 3)
            out.push_back(cc(gTestSend.bytes[i], gTestSend.bytes[i + 1], gTestSend.bytes[i + 2]));
        gTestSend.bytes.clear();
        return out;
    }
    // Everything sent to all loudspeakers comes back, as a ring would echo it.
    void echo_sent()
    {
        for (OA_MidiMessage m : sent())
            if (oa_midi_status(m) == 0xB0) arrive({0xB0, oa_midi_controller(m), oa_midi_value(m)});
    }
    std::string log() { return log_capture_take(logger); }
    u32 count() { return handler->manager.speakerCount; }
};
