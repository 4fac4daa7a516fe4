// The three update flows end to end through the application harness, the
// simulated loudspeaker stepped at dt = 1/30 behind the services table's
// midiSend and the MIDI input ring.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "app_harness.h"
#include "boot_sim/boot_sim.h"
#include "firmware_util.h"
#include "hex_text.h"
#include "linux_orvik.h"
#include "orvik_intelhex.h"
#include "ring_sim/ring_sim.h"
#include "zr5_midi_wrappers.h"

namespace
{
typedef std::vector<u8> Bytes;
const f32 kDt = 1.0f / 30;

struct FlowTest;
FlowTest* gFlow;

struct FlowTest : AppTest
{
    BootSim sim;
    MidiPort port = {};
    u32 refuseSends = 0;
    bool portGone = false; // every send fails, as after an unplug
    bool cableOut = false; // sends are taken but reach no loudspeaker, and none answers
    u32 countAnswer = 0;   // not 0: the ring's count query is answered with this many loudspeakers
    // Three-byte messages the platform takes only in part: the first try of
    // each takes this many bytes (1 or 2), its rest goes on the next.
    u32 partialTake = 0;
    bool partialPending = false;
    u32 partials = 0;
    s32 stuckAt = -1; // where the update's bit stuck
    size_t traceFrom = 0; // the run's first request in sim.trace
    u32 sends = 0;
    u32 uploads = 0; // bootloader entry requests sent
    std::vector<MidiPort*> sendPorts;
    Bytes fixup;    // the shipped fix-up's block at 0
    HexFile image = {}; // the shipped built-in image
    OA_MemoryArena arena = {};
    AppState* app = nullptr;

    // Where the program's output goes: the simulated loudspeaker, straight
    // back to the input, or a simulated ring of loudspeakers in firmware.
    enum Link : u32
    {
        Link_BootSim,
        Link_Loopback,
        Link_Ring,
    };
    u32 link = Link_BootSim;
    RingSim ring;

    static u32 send(MidiPort* port, u32 size, void* data)
    {
        FlowTest* t = gFlow;
        if (t->portGone) return 0;
        if (t->sendPorts.empty() || t->sendPorts.back() != port) t->sendPorts.push_back(port);
        if (t->refuseSends)
        {
            --t->refuseSends;
            return 0;
        }
        if (t->partialTake && size == 3 && !t->partialPending)
        {
            // Only the head of the message goes out now.
            t->partialPending = true;
            ++t->partials;
            size = t->partialTake;
        }
        else if (t->partialPending)
        {
            t->partialPending = false;
        }
        ++t->sends;
        if (size == 3 && ((u8*)data)[0] == 0xB1 && ((u8*)data)[1] == Zr5Controller_Upload) ++t->uploads;
        if (t->cableOut) return size;
        if (t->countAnswer && size == 3 && ((u8*)data)[0] == 0xBD && ((u8*)data)[1] == 0x5F)
        {
            u8 answer[3] = {(u8)(0xB0 | (13 - t->countAnswer)), 0x5F, ((u8*)data)[2]};
            t->input(answer, 3);
            return size;
        }
        if (t->link == Link_Ring) ring_sim_host_send(&t->ring, data, size);
        else if (t->link == Link_Loopback) t->input((u8*)data, size);
        else boot_sim_host_send(&t->sim, (u8*)data, size);
        return size;
    }
    void input(const u8* bytes, u32 n)
    {
        CircularBuffer* ring = &h->memory.midiInput;
        for (u32 i = 0; i < n; ++i) ring->base[(ring->writeIndex + i) & ring->mask] = bytes[i];
        __atomic_store_n(&ring->writeIndex, ring->writeIndex + n, __ATOMIC_RELEASE);
    }

    void SetUp() override
    {
        AppTest::SetUp();
        gFlow = this;
        linux_circular_buffer_allocate(&h->memory.midiInput, 64 * 1024);
        h->memory.platform.midiSend = send;
        h->onSleep = [this](u32) {
            // The stand-in speaker thread reports its stop at once.
            if (app && app->midiHandler.threadState.load() == Zr5Thread_StopRequested)
                app->midiHandler.threadState.store(Zr5Thread_Stopped);
        };
        h->frame();
        app = h->app();
        ASSERT_NE(app, nullptr);
        app->midiHandler.outputPort.store(&port);
        app->midiHandler.manager.speakerCount = 1;
        h->frame();
        ASSERT_EQ(app->speakerCount, 1u);
        HexFile fix = hex_parse_file(&arena, OA_String{(u32)app->bootloaderFixup.size, app->bootloaderFixup.data}, 0);
        fixup.assign(fix.blocks[0].data, fix.blocks[0].data + fix.blocks[0].size);
        image = hex_parse_file(&arena,
                               OA_String{(u32)app->builtInFirmware.data.size, app->builtInFirmware.data.data}, 0);
        h->log();
    }
    void TearDown() override
    {
        free_arena(&arena);
        linux_circular_buffer_deallocate(&h->memory.midiInput);
        AppTest::TearDown();
    }

    // A loudspeaker with the new bootloader running firmware `version`.
    void new_speaker(u32 version)
    {
        boot_sim_init(&sim, BootSimMode_NewBootloader, fixup);
        boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(version, 6000, 5));
        sim.eeprom[0x3FF] = 0xFF;
        boot_sim_power_cycle(&sim);
        ASSERT_EQ(sim.mode, (u32)BootSimMode_Firmware);
    }
    // One with the old bootloader and firmware `version`.
    void old_speaker(u32 version)
    {
        boot_sim_init(&sim, BootSimMode_Firmware, fixup, true);
        boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(version, 6000, 6));
        for (u32 i = 0; i < 0x3F0; ++i) sim.eeprom[i] = (u8)(i * 13 + 1);
    }

    void deliver()
    {
        u8 buffer[4096];
        for (u32 n; (n = boot_sim_take(&sim, buffer, sizeof(buffer)));)
            if (!cableOut) input(buffer, n);
    }
    // Frames until the update ends (or the limit); returns the frames run.
    u32 run(u32 limit = 30 * 600, std::function<void(u32)> each = nullptr)
    {
        u32 frames = 0;
        while (app->update.active && frames < limit)
        {
            h->frame(kDt);
            if (link == Link_Ring)
            {
                ring_sim_advance(&ring, 33);
            }
            else
            {
                boot_sim_advance(&sim, kDt);
                deliver();
            }
            if (each) each(frames);
            ++frames;
        }
        return frames;
    }
    u32 version_of(u32 major, u32 minor) { return (major << 24) | (minor << 16); }
    bool flash_holds(u32 address, const u8* bytes, u32 size) { return memcmp(sim.flash + address, bytes, size) == 0; }
    bool has_box(const std::string& text)
    {
        for (const AppHarnessMessage& m : h->messages)
            if (m.text == text && m.type == PlatformErrorType_Warning) return true;
        return false;
    }
    // Any give-up's box.
    bool has_failed_box()
    {
        for (const AppHarnessMessage& m : h->messages)
            if (m.text.rfind("Firmware update failed: ", 0) == 0 && m.type == PlatformErrorType_Warning) return true;
        return false;
    }
    u32 threads_started() { return (u32)h->threads.size(); }
    // A flash bit at or after `from` that the image needs cleared, stuck at 1.
    void stick_a_bit(BootSim& s, u32 from)
    {
        HexBlock* b = &image.blocks[1];
        for (u32 a = from; a < b->address + b->size; ++a)
        {
            u8 v = b->data[a - b->address];
            if (v != 0xFF)
            {
                s.faults.stuckAddress = (s32)a;
                s.faults.stuckMask = (u8)(~v & -(~v) & 0xFF); // the lowest bit the image clears
                return;
            }
        }
    }
};

// The built-in image's text with more records before its end record.
std::string with_records(const u8* data, u64 size, const std::string& more)
{
    std::string text((const char*)data, size);
    const std::string end = ":00000001FF\n";
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        text.resize(text.size() - end.size());
    return text + more + end;
}

// A give-up's box: its cause, then the loudspeaker's state.
const char* kSilenceCause = "the ZR5 no longer answers: the connection to it was lost\n"
                            "(check the MIDI cables, the MIDI interface and the power of the ZR5).";
const char* kWrongCause = "the ZR5 answered, but not as asked.";
const char* kRefusedCause = "the bootloader of the ZR5 cannot take this update.";
const char* kRowZeroState = "The ZR5 will not start again until \"Attempt Recovery\" has finished it:\n"
                            "do not switch it off before that.";
const char* kPreparedState = "The ZR5 still runs its firmware, but once switched off and on it waits in its bootloader:\n"
                             "start the update again, or use \"Attempt Recovery\" if it is no longer found.";
std::string failed_box(const char* cause, const char* state)
{
    return std::string("Firmware update failed: ") + cause + "\n" + state;
}
const char* kRingSilentBox =
    "The update was stopped: no ZR5 answered before it was to enter its bootloader,\n"
    "so nothing was sent to it.\nNothing was changed on the ZR5: it runs its firmware as before,\n"
    "and the update can be started again.";
const char* kStoppedRowZeroBox = "The update was stopped.\nThe ZR5 will not start again until \"Attempt Recovery\" has "
                                 "finished it:\ndo not switch it off before that.";
const char* kInBootloaderState = "The ZR5 waits in its bootloader and does not run its firmware until \"Attempt Recovery\"\n"
                                 "has finished the update. It may be switched off meanwhile.";
const std::string kSilentInBootloaderBox = failed_box(kSilenceCause, kInBootloaderState);
const std::string kWrongInBootloaderBox = failed_box(kWrongCause, kInBootloaderState);
const char* kUnchangedState =
    "Nothing was changed on the ZR5: it runs its firmware as before,\nand the update can be started again.";
const char* kNothingFoundBox = "Recovery: nothing found. No ZR5 answered in a bootloader.\n"
                               "A ZR5 running its firmware is found again within a few seconds; otherwise\n"
                               "check that only that ZR5 is connected and switched on, then use\n"
                               "\"Attempt Recovery\" again.";

TEST_F(FlowTest, StandardUpdate)
{
    new_speaker(version_of(1, 7));
    sim.bytesPerSecond = 3125;
    u32 threadsBefore = threads_started();
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    ASSERT_EQ(app->update.active, 1u);
    EXPECT_EQ(app->update.kind, (u32)UpdateKind_Standard);
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Stopped);
    run();
    std::string log = h->log();
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_NE(log.find("Done updating!"), std::string::npos) << log;
    ASSERT_GE(image.count, 2u);
    EXPECT_TRUE(flash_holds(0x800, image.blocks[1].data, image.blocks[1].size));
    EXPECT_TRUE(flash_holds(0, fixup.data(), (u32)fixup.size())); // row 0 and the bootloader untouched
    EXPECT_EQ(sim.eeprom[0x3FF], 0xFF);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
    EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    EXPECT_EQ(threads_started(), threadsBefore + 1);
    EXPECT_EQ(app->syncState, 0u);
    EXPECT_EQ(app->midiHandler.sendWindow, 50u);
    EXPECT_FLOAT_EQ(app->midiHandler.announceTimer, 1.6f);
    ASSERT_FALSE(sim.trace.empty());
    // The first bootloader request, about 3 s in (the ring's count, asked
    // before Upload, takes a few frames).
    EXPECT_NEAR(sim.trace[0].time, 3.0, 0.3);
    EXPECT_TRUE(h->messages.empty());
    EXPECT_EQ(sim.brick, "");
}

TEST_F(FlowTest, LegacyUpdateFrom15)
{
    old_speaker(version_of(1, 5));
    Bytes before(sim.eeprom, sim.eeprom + 0x3F0);
    start_update(app, app->builtInFirmware, OA_Version{0, 5, 1}, 0);
    ASSERT_EQ(app->update.active, 1u);
    EXPECT_EQ(app->update.kind, (u32)UpdateKind_Legacy);
    run(30 * 1200);
    std::string log = h->log();
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_NE(log.find("Done updating from legacy firmware!"), std::string::npos);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), sim.eeprom));
    EXPECT_EQ(sim.eeprom[0x3F0], 1);
    EXPECT_EQ(sim.eeprom[0x3F1], 5);
    for (u32 i = 0x3F2; i < 0x3FF; ++i) EXPECT_EQ(sim.eeprom[i], 0xFF) << i;
    EXPECT_EQ(sim.eeprom[0x3FF], 0xFF);
    // Row 0 is the firmware's, then the fix-up with its partial last row,
    // the rest below 0x800 erased, the program from 0x800.
    EXPECT_TRUE(flash_holds(0, image.blocks[0].data, 64));
    EXPECT_TRUE(flash_holds(64, fixup.data() + 64, (u32)fixup.size() - 64));
    for (u32 a = (u32)fixup.size(); a < 0x800; ++a) ASSERT_EQ(sim.flash[a], 0xFF) << a;
    EXPECT_TRUE(flash_holds(0x800, image.blocks[1].data, image.blocks[1].size));
    EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    EXPECT_EQ(sim.brick, "");
}

TEST_F(FlowTest, RecoveryFindsEachBootloader)
{
    struct Case
    {
        const char* name;
        std::function<void(FlowTest*)> speaker;
        const char* line;
        u32 kindAfter;
        bool updated;
        const char* box; // the one box at the end, or none
    };
    const Case cases[] = {
        {"old bootloader",
         [](FlowTest* t) {
             t->old_speaker(0x01050000);
             t->sim.eeprom[0x3FF] = 0;
             boot_sim_power_cycle(&t->sim);
         },
         "Done updating from legacy firmware!", UpdateKind_Legacy, true, nullptr},
        {"new bootloader 1.0",
         [](FlowTest* t) {
             t->new_speaker(0x01070000);
             t->sim.eeprom[0x3FF] = 0;
             boot_sim_power_cycle(&t->sim);
         },
         "Done updating from legacy firmware!", UpdateKind_Legacy, true, nullptr},
        // The bootloader the standard update writes behind: written as the
        // standard flow does, its own area left alone.
        {"new bootloader 0.9",
         [](FlowTest* t) {
             t->new_speaker(0x01070000);
             t->sim.bootMajor = 0;
             t->sim.bootMinor = 9;
             t->sim.eeprom[0x3FF] = 0;
             boot_sim_power_cycle(&t->sim);
         },
         "Done updating!", UpdateKind_Standard, true, nullptr},
        {"new bootloader 2.3",
         [](FlowTest* t) {
             t->new_speaker(0x01070000);
             t->sim.bootMajor = 2;
             t->sim.bootMinor = 3;
             t->sim.eeprom[0x3FF] = 0;
             boot_sim_power_cycle(&t->sim);
         },
         "Done recovery, nothing found...", UpdateKind_Recovery, false,
         "Recovery: nothing found to recover. The ZR5 answered with bootloader 2.3,\n"
         "which this program cannot update; it was left as it was.\n"
         "A newer ZR5 Control may update it."},
        {"silence", [](FlowTest* t) { t->new_speaker(0x01070000), t->sim.faults.silent = true; },
         "Done recovery, nothing found...", UpdateKind_Recovery, false, kNothingFoundBox},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.speaker(this);
        app->midiHandler.manager.speakerCount = 0; // a recovery ignores the count and the version
        h->frame();
        h->messages.clear();
        Bytes flashBefore(sim.flash, sim.flash + sizeof(sim.flash));
        start_update(app, app->builtInFirmware, OA_Version{}, 1);
        ASSERT_EQ(app->update.active, 1u);
        u32 kindSeen = UpdateKind_Recovery;
        run(30 * 1200, [&](u32) {
            if (app->update.active) kindSeen = app->update.kind;
        });
        std::string log = h->log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log.substr(0, 2000);
        EXPECT_EQ(kindSeen, c.kindAfter);
        if (c.updated) { EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8)); }
        if (c.kindAfter == UpdateKind_Standard) { EXPECT_TRUE(flash_holds(0, fixup.data(), (u32)fixup.size())); }
        if (!c.updated) { EXPECT_TRUE(flash_holds(0, flashBefore.data(), (u32)flashBefore.size())) << "left as it was"; }
        ASSERT_EQ(h->messages.size(), c.box ? 1u : 0u);
        if (c.box) { EXPECT_EQ(h->messages[0].text, c.box); }
        EXPECT_EQ(sim.brick, "");
    }
}

TEST_F(FlowTest, Refusals)
{
    struct Case
    {
        const char* name;
        u32 speakers;
        FwUpdate firmware;
        OA_Version version;
        const char* box;
    };
    std::string noProgram = ":0400000001020304F2\n:00000001FF\n";
    const Case cases[] = {
        {"two loudspeakers", 2, app->builtInFirmware, {0, 7, 1}, "There should only be 1 ZR5 connected!"},
        {"version not known yet", 1, app->builtInFirmware, {0, 0, 0}, "The firmware version of the ZR5 is not known yet!"},
        {"empty image", 1, FwUpdate{{0, 0, 1}, {}}, {0, 7, 1}, "Failed to load firmware files!"},
        {"no block at 0x800", 1, FwUpdate{{0, 0, 2}, {noProgram.size(), (u8*)noProgram.data()}}, {0, 7, 1},
         "Failed to load firmware files!"},
        {"legacy without block 0", 1, FwUpdate{{0, 0, 2}, {noProgram.size(), (u8*)noProgram.data()}}, {0, 5, 1},
         "Failed to load firmware files!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        app->midiHandler.manager.speakerCount = c.speakers;
        h->frame();
        u32 sendsBefore = sends;
        start_update(app, c.firmware, c.version, 0);
        EXPECT_EQ(app->update.active, 0u);
        EXPECT_TRUE(has_box(c.box));
        EXPECT_EQ(sends, sendsBefore);
        EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    }
}

TEST_F(FlowTest, UploadRefusedElevenFramesRestartsTheStage)
{
    new_speaker(version_of(1, 7));
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    // Stage 0 takes 1 s; then Upload is refused 11 times.
    run(32);
    ASSERT_EQ(app->update.stage, 1u);
    ASSERT_EQ(app->update.step, 0u);
    refuseSends = 11;
    run(12);
    EXPECT_NE(h->log().find("Restarted update stage 1!"), std::string::npos);
    run();
    EXPECT_NE(h->log().find("Done updating!"), std::string::npos);
}

// Faults in the three flows: each row completes, ends in bounded time with
// the failure box (a recovery: the box saying nothing was found) and no done
// line, or is refused before anything is sent with its box; none leaves a
// bricked loudspeaker.
TEST_F(FlowTest, FaultMatrix)
{
    enum Outcome
    {
        Completes,
        FailsWithBox,
        Refused,
    };
    struct Case
    {
        const char* name;
        u32 kind; // UpdateKind
        std::function<void(BootSim&)> fault;
        bool completes;
        u32 boundSeconds;
        u32 link = Link_BootSim;
        u32 ringSpeakers = 0;
        std::string extraHex = ""; // records after the built-in image's
        const char* box = nullptr;  // the refusal's box
        bool ownImage = false;      // extraHex is the whole image
        std::string endBox = ""; // the box at the end of one that does not complete
    };
    auto none = [](BootSim&) {};
    // The built-in image with one more block: beyond the program flash, in
    // the gap before the configuration row, and a row longer than 64 bytes.
    std::string at10000 = hex_record(0, 4, {0x00, 0x01}) + hex_record(0, 0, Bytes(16, 0x5A));
    std::string at1F0000 = hex_record(0, 4, {0x00, 0x1F}) + hex_record(0x0000, 0, Bytes(8, 0x5A));
    std::string at280000 = hex_record(0, 4, {0x00, 0x28}) + hex_record(0x0000, 0, Bytes(8, 0x5A));
    std::string longConfig = hex_record(0x0800, 0, Bytes(16, 0x11)) + hex_record(0, 4, {0x00, 0x20}) +
                             hex_record(0x0000, 0, Bytes(32, 0x11)) + hex_record(0x0020, 0, Bytes(32, 0x22)) +
                             hex_record(0x0040, 0, Bytes(1, 0x33));
    std::string lastFlashRow = hex_record(0, 4, {0x00, 0x00}) + hex_record(0xFFC0, 0, Bytes(64, 0xA5));
    const u32 S = UpdateKind_Standard, L = UpdateKind_Legacy, R = UpdateKind_Recovery;
    const Case cases[] = {
        {"lost reply", S, [](BootSim& s) { s.faults.dropReply = 5; }, true, 120},
        {"bad checksum", S, [](BootSim& s) { s.faults.flipReply = 7, s.faults.flipByte = 9; }, true, 120},
        {"changed read-back", S, [](BootSim& s) { s.faults.changeReadback = 3; }, true, 120},
        {"stuck bit", S, [this](BootSim& s) { stick_a_bit(s, 0x1234); }, false, 120, Link_BootSim, 0, "", nullptr,
         false, kWrongInBootloaderBox},
        {"enters the bootloader late", S, [](BootSim& s) { s.faults.enterLate = 3.5; }, true, 120},
        {"returns late after the reset", S, [](BootSim& s) { s.faults.returnLate = 5.0; }, true, 120},
        {"reset mid-write", S, [](BootSim& s) { s.faults.resetAfterChunk = 20; }, true, 120},
        {"unsupported bootloader", S, [](BootSim& s) { s.bootMajor = 2; }, false, 120, Link_BootSim, 0, "", nullptr,
         false, failed_box(kRefusedCause, kInBootloaderState)},
        {"stray message", S, [](BootSim& s) { s.faults.strayBeforeReply = 4; }, true, 120},
        // A reply later than the 2 s time-out: the one after its repeat and
        // the one after the next request's.
        {"late reply by 2.3 s", S, [](BootSim& s) { s.faults.delayReply = 40, s.faults.delaySeconds = 2.3; }, true, 120},
        {"late reply by 3.5 s", S, [](BootSim& s) { s.faults.delayReply = 40, s.faults.delaySeconds = 3.5; }, true, 120},
        {"late erase reply by 3.5 s", S, [](BootSim& s) { s.faults.delayReply = 3, s.faults.delaySeconds = 3.5; }, true,
         120},
        {"legacy: lost reply", L, [](BootSim& s) { s.faults.dropReply = 300; }, true, 600},
        {"legacy: bad checksum", L, [](BootSim& s) { s.faults.flipReply = 1200, s.faults.flipByte = 2; }, true, 600},
        {"legacy: stray message", L, [](BootSim& s) { s.faults.strayBeforeReply = 40; }, true, 600},
        {"legacy: stuck bit", L, [this](BootSim& s) { stick_a_bit(s, 0x2000); }, false, 600, Link_BootSim, 0, "",
         nullptr, false, kWrongInBootloaderBox},
        // Nothing but the program's own requests come back.
        // No loudspeaker counts itself: nothing goes into a bootloader.
        {"loopback", S, none, false, 60, Link_Loopback, 0, "", nullptr, false, kRingSilentBox},
        {"recovery: loopback", R, none, false, 8, Link_Loopback, 0, "", nullptr, false, kNothingFoundBox},
        // Upload went out: the loudspeaker may be in its bootloader, silent.
        {"healthy ring of 1", S, none, false, 60, Link_Ring, 1, "", nullptr, false, kSilentInBootloaderBox},
        {"recovery: ring of 0", R, none, false, 8, Link_Ring, 0, "", nullptr, false, kNothingFoundBox},
        {"recovery: ring of 1", R, none, false, 8, Link_Ring, 1, "", nullptr, false, kNothingFoundBox},
        {"recovery: ring of 2", R, none, false, 8, Link_Ring, 2, "", nullptr, false, kNothingFoundBox},
        // Images with data the bootloader cannot write: refused before
        // anything is sent, the loudspeaker left in its firmware.
        {"data at 0x10000", S, none, false, 0, Link_BootSim, 0, at10000,
         "The firmware image has data outside the flash at 0x010000!"},
        {"data at 0x1F0000", S, none, false, 0, Link_BootSim, 0, at1F0000,
         "The firmware image has data outside the flash at 0x1F0000!"},
        {"data at 0x280000", S, none, false, 0, Link_BootSim, 0, at280000,
         "The firmware image has data outside the flash at 0x280000!"},
        {"configuration row of 65 bytes", S, none, false, 0, Link_BootSim, 0, longConfig,
         "The firmware image has data outside the flash at 0x200040!", true},
        {"legacy: data at 0x10000", L, none, false, 0, Link_BootSim, 0, at10000,
         "The firmware image has data outside the flash at 0x010000!"},
        // The last row of the flash is inside it.
        {"data in the last flash row", S, none, true, 120, Link_BootSim, 0, lastFlashRow},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        link = Link_BootSim;
        app->midiHandler.manager.speakerCount = c.kind == R ? 0 : 1;
        h->frame();
        if (c.kind == L) old_speaker(version_of(1, 5));
        else new_speaker(version_of(1, 7));
        c.fault(sim);
        link = c.link;
        if (link == Link_Ring)
        {
            ring_sim_reset(&ring, c.ringSpeakers);
            ring_sim_set_input_ring(&ring, &h->memory.midiInput);
        }
        std::string text = c.ownImage ? c.extraHex + ":00000001FF\n"
                                      : with_records(app->builtInFirmware.data.data, app->builtInFirmware.data.size,
                                                     c.extraHex);
        FwUpdate firmware = app->builtInFirmware;
        if (!c.extraHex.empty()) firmware.data = {text.size(), (u8*)text.data()};
        u32 sendsBefore = sends;
        start_update(app, firmware, c.kind == L ? OA_Version{0, 5, 1} : OA_Version{0, 7, 1}, c.kind == R);
        if (c.box)
        {
            EXPECT_EQ(app->update.active, 0u);
            EXPECT_TRUE(has_box(c.box));
            EXPECT_EQ(sends, sendsBefore);
            EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
            EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
            continue;
        }
        ASSERT_EQ(app->update.active, 1u);
        u32 frames = run(30 * 1500);
        std::string log = h->log();
        EXPECT_EQ(app->update.active, 0u) << frames;
        EXPECT_LE(frames, 30 * c.boundSeconds);
        bool done = log.find(c.kind == S ? "Done updating!" : "Done updating from legacy firmware!") != std::string::npos;
        EXPECT_EQ(done, c.completes) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        // A recovery that finds nothing says so, not that an update failed.
        if (!c.completes) { EXPECT_TRUE(has_box(c.endBox)) << (h->messages.empty() ? "" : h->messages[0].text); }
        else { EXPECT_TRUE(h->messages.empty()); }
        if (c.kind == R) { EXPECT_FALSE(has_failed_box()); }
        if (c.completes) { EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8)); }
        if (c.link == Link_BootSim) { EXPECT_EQ(sim.brick, ""); }
        EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
        printf("  %-34s %6.1f s\n", c.name, frames / 30.0);
    }
    link = Link_BootSim;
}

// A package file around a payload (version 1.9.0, the ZR5).
std::string package_of(const std::string& payload)
{
    auto u32le = [](u32 v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    std::string body = u32le(0x01090000) + payload;
    u32 crc = (u32)crc32(0, (const Bytef*)body.data(), (uInt)body.size());
    return "oafw" + u32le(0x01000000) + u32le(3) + u32le(crc) + body + u32le(crc);
}

u64 arena_bytes(const OA_MemoryArena& arena)
{
    u64 total = 0;
    for (PlatformMemoryBlock* b = arena.currentBlock; b; b = b->prev) total += b->size;
    return total;
}

// "Update from file": the image is checked as it is picked, and only the
// package in use is kept, however often a file is picked.
TEST_F(FlowTest, PickedPackagesAreCheckedAndOnlyTheOneInUseIsKept)
{
    std::string image((char*)app->builtInFirmware.data.data, app->builtInFirmware.data.size);
    // About 3 MiB: the line ends after the end record are read past.
    std::string big = image + std::string(OA_MEGABYTES(3) - image.size(), '\n');
    h->write_file("big.dat", package_of(big));
    h->write_file("small.dat", package_of(image));
    h->write_file("outside.dat", package_of(with_records(app->builtInFirmware.data.data, app->builtInFirmware.data.size,
                                                         hex_record(0, 4, {0x00, 0x01}) + hex_record(0, 0, Bytes(8, 1)))));
    h->write_file("nohex.dat", package_of("no records here"));
    h->write_file("broken.dat", package_of(image.substr(0, image.size() / 2) + ":0400000001"));
    auto pick = [&](const char* name) {
        std::string path = h->path(name);
        return update_pick_file_package(app, OA_String{(u32)path.size(), (u8*)path.data()});
    };
    u64 permanent = arena_bytes(app->permanentArena);
    for (u32 i = 0; i < 10; ++i) ASSERT_EQ(pick("big.dat"), 1u) << i;
    EXPECT_EQ(arena_bytes(app->permanentArena), permanent);
    EXPECT_EQ(app->fileFirmware.data.size, big.size());
    EXPECT_LE(arena_bytes(app->fileFirmwareArena), big.size() + OA_MEGABYTES(1));
    EXPECT_EQ(app->fileFirmware.version.major, 1u);
    EXPECT_EQ(app->fileFirmware.version.minor, 9u);
    EXPECT_TRUE(h->messages.empty());

    // A refused file leaves the package in use as it was.
    struct Case
    {
        const char* file;
        const char* box;
    };
    const Case refused[] = {
        {"outside.dat", "The firmware image has data outside the flash at 0x010000!"},
        {"nohex.dat", "Invalid firmware package!"},
        {"broken.dat", "Invalid firmware package!"},
        {"missing.dat", "Invalid firmware package!"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.file);
        h->messages.clear();
        EXPECT_EQ(pick(c.file), 0u);
        EXPECT_EQ(h->messages.size(), 1u);
        if (!h->messages.empty()) { EXPECT_EQ(h->messages.back().text, c.box); }
        EXPECT_EQ(app->fileFirmware.data.size, big.size());
        EXPECT_EQ(std::string((char*)app->fileFirmware.data.data, 64), big.substr(0, 64));
    }
    EXPECT_EQ(arena_bytes(app->permanentArena), permanent);
    ASSERT_EQ(pick("small.dat"), 1u);
    EXPECT_LE(arena_bytes(app->fileFirmwareArena), (u64)OA_MEGABYTES(1));
    // The picked package updates the loudspeaker.
    h->messages.clear();
    new_speaker(version_of(1, 7));
    start_update(app, app->fileFirmware, OA_Version{0, 7, 1}, 0);
    ASSERT_EQ(app->update.active, 1u);
    run();
    EXPECT_NE(h->log().find("Done updating!"), std::string::npos);
    EXPECT_TRUE(h->messages.empty());
}

TEST_F(FlowTest, FailedUpdateThenRecoveryCompletes)
{
    new_speaker(version_of(1, 7));
    sim.faults.resetAfterChunk = 30;
    sim.faults.silent = false;
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    // The loudspeaker goes silent mid-write: the machine gives up.
    run(30 * 40, [&](u32) {
        if (sim.programWrites >= 30) sim.faults.silent = true;
    });
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_TRUE(has_failed_box());
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
    sim.faults.silent = false;
    start_update(app, app->builtInFirmware, OA_Version{}, 1);
    run(30 * 600);
    EXPECT_NE(h->log().find("Done updating from legacy firmware!"), std::string::npos);
    EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    EXPECT_EQ(sim.brick, "");
}
// A write path that loses a bit from the fourth write on, for good: the
// standard update gives up with its box. The recovery finds bootloader 1.0
// and goes on with the repair of row 0, which reads back wrong however often
// it is written, and erased between: the flow gives up after a bounded count
// of erases and writes of row 0, names the stage and the address in the log,
// and its box says the loudspeaker, waiting in its bootloader, must stay on.
TEST_F(FlowTest, LostBitEndsTheRowZeroRepairInBoundedWrites)
{
    new_speaker(version_of(1, 7));
    sim.faults.bitLostFromWrite = 4;
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    run(30 * 120);
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_TRUE(has_failed_box());
    EXPECT_LE(sim.programWrites, 3u + BOOTLOADER_RETRY_CAP + 1u) << "the fourth chunk tried 11 times";
    ASSERT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);

    h->messages.clear();
    h->log();
    u32 threadsBefore = threads_started();
    size_t traceBefore = sim.trace.size();
    start_update(app, app->builtInFirmware, OA_Version{}, 1);
    ASSERT_EQ(app->update.active, 1u);
    bool repairSeen = false;
    u32 frames = run(30 * 1200, [&](u32) {
        UpdateState* u = &app->update;
        if (u->active && u->kind == UpdateKind_Legacy && u->stage == 5 && u->step == 2) repairSeen = true;
    });
    std::string log = h->log();
    EXPECT_TRUE(repairSeen);
    EXPECT_EQ(app->update.active, 0u) << frames;
    u32 rowWrites = 0, rowErases = 0;
    for (size_t i = traceBefore; i < sim.trace.size(); ++i)
    {
        rowWrites += sim.trace[i].command == 2 && sim.trace[i].address == 0;
        rowErases += sim.trace[i].command == 3 && sim.trace[i].address == 0;
    }
    // Six tries, each an erase and at most 12 writes (11 read back wrong,
    // the last one already sent).
    EXPECT_GE(rowErases, 2u) << "erased again between the writes";
    EXPECT_LE(rowErases, 6u);
    EXPECT_LE(rowWrites, 6u * 12u);
    printf("  row 0: %u erases, %u writes\n", rowErases, rowWrites);
    EXPECT_NE(log.find("Firmware update failed in stage 5 at 0x000000"), std::string::npos)
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_EQ(log.find("Done updating"), std::string::npos);
    ASSERT_EQ(h->messages.size(), 1u);
    EXPECT_EQ(h->messages[0].text, failed_box(kWrongCause, kRowZeroState));
    // The program goes on; the loudspeaker waits in its bootloader.
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    EXPECT_EQ(threads_started(), threadsBefore + 1);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
    EXPECT_EQ(sim.eeprom[0x3FF], 0);
    EXPECT_EQ(sim.brick, "");
}

// Bootloader 0.9, which the update takes, loses its power for 40 s during
// the fifth write, after the erase: the update gives up within a bounded
// count of requests, with its box. Powered again, the loudspeaker waits in
// its bootloader without firmware; "Attempt Recovery" writes it as the
// standard flow does, in a bounded count of requests, the bootloader's own
// area untouched, and no box.
TEST_F(FlowTest, Bootloader09AfterALongPowerLossIsRecovered)
{
    new_speaker(version_of(1, 7));
    sim.bootMajor = 0;
    sim.bootMinor = 9;
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    u32 cutAt = 0, sendsAtCut = 0;
    u32 frames = run(30 * 120, [&](u32 f) {
        if (!cutAt && sim.programWrites >= 4)
        {
            cutAt = f + 1;
            cableOut = true; // nothing reaches it, nothing comes back
            sendsAtCut = sends;
        }
    });
    ASSERT_GT(cutAt, 0u);
    EXPECT_EQ(app->update.active, 0u);
    u32 sendsAtBox = sends;
    EXPECT_LE(sendsAtBox - sendsAtCut, BOOTLOADER_RETRY_CAP + 2u) << "one request and its repeats";
    EXPECT_TRUE(has_box(kSilentInBootloaderBox));
    EXPECT_EQ(h->log().find("Done updating!"), std::string::npos);
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    // The rest of the 40 s without power, then switched on again.
    for (u32 f = frames; f < cutAt + 30 * 40; ++f)
    {
        h->frame(kDt);
        boot_sim_advance(&sim, kDt);
        deliver();
    }
    cableOut = false;
    boot_sim_power_cycle(&sim);
    ASSERT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
    EXPECT_EQ(boot_sim_firmware_version(&sim), 0u);

    h->messages.clear();
    h->log();
    u32 sendsBefore = sends;
    start_update(app, app->builtInFirmware, OA_Version{}, 1);
    ASSERT_EQ(app->update.active, 1u);
    run(30 * 600);
    std::string log = h->log();
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_NE(log.find("Done updating!"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
    EXPECT_TRUE(flash_holds(0, fixup.data(), (u32)fixup.size())) << "the bootloader's own area untouched";
    EXPECT_TRUE(h->messages.empty());
    // Each chunk written and read back, five erases, the probe, two version
    // requests, the boot flag written and read, the reset; a little room.
    u32 chunks = 0;
    for (u32 i = 0; i < image.count; ++i)
        if (image.blocks[i].address >= 0x800) chunks += (image.blocks[i].size + 247) / 248;
    EXPECT_LE(sends - sendsBefore, 2 * chunks + 16) << chunks << " chunks";
    printf("  %u requests in the outage, %u in the recovery of %u chunks\n", sendsAtBox - sendsAtCut,
           sends - sendsBefore, chunks);
    EXPECT_EQ(sim.brick, "");
}

// A port that goes away: outside the brick window the update gives up in
// bounded time; inside it (legacy stage 5 from the erase of row 0 until row
// 0 is verified) the flow keeps trying, says so, and completes once the port
// is back.
TEST_F(FlowTest, PortGoesAwayInAndOutsideTheBrickWindow)
{
    new_speaker(version_of(1, 7));
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    run(30 * 120, [&](u32) {
        if (app->update.stage == 2 && sim.programWrites == 10) portGone = true;
    });
    portGone = false;
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_TRUE(has_box(kSilentInBootloaderBox));
    EXPECT_EQ(h->log().find("Done updating!"), std::string::npos);
    EXPECT_EQ(sim.brick, "");
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);

    h->messages.clear();
    h->frame(); // the loudspeaker counted again
    old_speaker(version_of(1, 5));
    start_update(app, app->builtInFirmware, OA_Version{0, 5, 1}, 0);
    ASSERT_EQ(app->update.active, 1u);
    u32 goneAt = 0, offeredAt = 0, offeredAfterReturn = 0;
    run(30 * 1500, [&](u32 frame) {
        if (!goneAt && app->update.stage == 5 && app->update.step == 2)
        {
            goneAt = frame;
            portGone = true;
        }
        if (goneAt && !offeredAt && update_stop_offered(&app->update)) offeredAt = frame;
        if (goneAt && frame == goneAt + 30 * 20) portGone = false;
        if (goneAt && frame > goneAt + 30 * 30 && update_stop_offered(&app->update)) ++offeredAfterReturn;
    });
    EXPECT_GT(goneAt, 0u);
    EXPECT_GT(offeredAt, goneAt);
    EXPECT_LE(offeredAt, goneAt + 30 * 4);
    EXPECT_EQ(offeredAfterReturn, 0u);
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_NE(h->log().find("Done updating from legacy firmware!"), std::string::npos);
    EXPECT_FALSE(has_failed_box());
    EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    EXPECT_EQ(sim.brick, "");
}

// The legacy loudspeaker falls silent in the last stage before the
// firmware, where row 0 (the reset vector) is erased and written again.
// Before the erase is sent the update ends like any other stage, with the
// box and the speaker thread running again; once the erase is out (its
// answer may be what was lost) the flow keeps trying, says so within a few
// seconds and offers Stop, whose box says row 0 is open. Either way
// "Attempt Recovery" then finds the loudspeaker, still switched on, and
// finishes the update.
TEST_F(FlowTest, LegacyLoudspeakerFallingSilentInTheLastStage)
{
    struct Case
    {
        const char* name;
        u32 step;        // the stage 5 step the silence begins in
        bool afterWrite; // once row 0's bytes have been written
        u32 cut;         // Cut_*
        bool endsByItself;
        bool rowZeroKept; // row 0 as the new bootloader has it when the update ends
    };
    enum Cut : u32
    {
        Cut_Deaf,     // sends taken, nothing reaches it, nothing comes back (the cable)
        Cut_Silent,   // it takes what it is sent and answers nothing
        Cut_PortGone, // every send refused (the interface unplugged)
    };
    const Case cases[] = {
        {"step 0: the port gone before the erase is sent", 0, false, Cut_PortGone, true, true},
        // The flow cannot tell an erase carried out from one never received:
        // once it is out, row 0 counts as open.
        {"step 0: the erase sent, the cable out", 0, false, Cut_Deaf, false, true},
        {"step 0: the erase carried out, its answer lost", 0, false, Cut_Silent, false, false},
        {"step 1: cable out once the erase is answered", 2, false, Cut_Deaf, false, false},
        {"step 2: cable out once row 0 is written", 2, true, Cut_Deaf, false, false},
        {"step 2: written, then answers nothing", 2, true, Cut_Silent, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        h->log();
        cableOut = false;
        app->midiHandler.manager.speakerCount = 1;
        h->frame();
        old_speaker(version_of(1, 5));
        u32 threadsBefore = threads_started();
        start_update(app, app->builtInFirmware, OA_Version{0, 5, 1}, 0);
        ASSERT_EQ(app->update.active, 1u);
        u32 frame = 0, cutAt = 0, offeredAt = 0, writesAtStage5 = 0;
        bool seenStage5 = false, offeredBeforeCut = false;
        run(30 * 1500, [&](u32 f) {
            frame = f;
            UpdateState* u = &app->update;
            if (!seenStage5 && u->stage == 5)
            {
                seenStage5 = true;
                writesAtStage5 = sim.programWrites;
            }
            if (!cutAt && seenStage5 && u->stage == 5 && u->step == c.step &&
                (!c.afterWrite || sim.programWrites > writesAtStage5))
            {
                cutAt = f + 1;
                if (c.cut == Cut_Deaf) cableOut = true;
                else if (c.cut == Cut_PortGone) portGone = true;
                else sim.faults.silent = true;
            }
            bool offered = update_stop_offered(u);
            if (!cutAt && offered) offeredBeforeCut = true;
            if (cutAt && offered && !offeredAt) offeredAt = f;
            // A minute of retrying is enough to see the flow would not stop.
            if (cutAt && !c.endsByItself && f >= cutAt + 30 * 60) u->stopRequested = 1; // the panel's confirmed Stop
        });
        std::string log = h->log();
        ASSERT_GT(cutAt, 0u) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_FALSE(offeredBeforeCut);
        EXPECT_EQ(app->update.active, 0u);
        EXPECT_EQ(log.find("Done updating from legacy firmware!"), std::string::npos);
        if (c.endsByItself)
        {
            EXPECT_LE(frame, cutAt + 30 * 40) << "ends in bounded time";
            EXPECT_TRUE(has_box(kSilentInBootloaderBox));
            // Waiting on a silent loudspeaker offers Stop in every stage.
            EXPECT_GT(offeredAt, 0u);
            EXPECT_LE(offeredAt, cutAt + 30 * 4);
        }
        else
        {
            EXPECT_GE(frame, cutAt + 30 * 60) << "kept trying";
            EXPECT_GT(offeredAt, 0u) << "the retry line and Stop";
            EXPECT_LE(offeredAt, cutAt + 30 * 4) << "within a few seconds";
            EXPECT_NE(log.find("Firmware update stopped in stage 5"), std::string::npos);
            EXPECT_FALSE(has_failed_box());
            EXPECT_TRUE(has_box(kStoppedRowZeroBox));
        }
        EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
        EXPECT_EQ(threads_started(), threadsBefore + 1);
        EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
        bool rowZeroKept = flash_holds(0, fixup.data(), 64);
        EXPECT_EQ(rowZeroKept, c.rowZeroKept);

        // Cable and answers back, the loudspeaker still on: the recovery.
        cableOut = false;
        portGone = false;
        sim.faults.silent = false;
        h->messages.clear();
        start_update(app, app->builtInFirmware, OA_Version{}, 1);
        ASSERT_EQ(app->update.active, 1u);
        run(30 * 600);
        log = h->log();
        EXPECT_NE(log.find("Done updating from legacy firmware!"), std::string::npos)
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
        EXPECT_TRUE(h->messages.empty());
        EXPECT_EQ(sim.brick, "");
    }
}

// A HEX text cut after a whole record parses into a shorter, valid image;
// one with anything after its end record is not the image it claims. Both
// are refused where the other broken images are, before anything is sent,
// in every flow and when picked by file; the shipped images pass.
TEST_F(FlowTest, ImagesWithoutTheirEndRecordAreRefusedBeforeAnythingIsSent)
{
    const std::string end = ":00000001FF\n";
    std::string image((char*)app->builtInFirmware.data.data, app->builtInFirmware.data.size);
    std::string fix((char*)app->bootloaderFixup.data, app->bootloaderFixup.size);
    ASSERT_EQ(image.substr(image.size() - end.size()), end);
    ASSERT_EQ(fix.substr(fix.size() - end.size()), end);
    std::string cut = image.substr(0, image.size() - end.size());
    std::string after = image + hex_record(0x0800, 0, Bytes(8, 0x11));
    std::string fixCut = fix.substr(0, fix.size() - end.size());
    const u32 S = UpdateKind_Standard, L = UpdateKind_Legacy, R = UpdateKind_Recovery;
    struct Case
    {
        const char* name;
        u32 kind;
        std::string firmware; // empty: the built-in image
        std::string fixup;    // empty: the shipped fix-up
        bool refused;
    };
    const Case cases[] = {
        {"standard: the shipped image", S, "", "", false},
        {"standard: no end record", S, cut, "", true},
        {"standard: a record after the end record", S, after, "", true},
        {"standard: CRLF and blank lines after the end record", S, image.substr(0, image.size() - 1) + "\r\n\r\n", "",
         false},
        {"legacy: no end record", L, cut, "", true},
        {"legacy: the fix-up without its end record", L, "", fixCut, true},
        {"recovery: no end record", R, cut, "", true},
        {"recovery: the fix-up without its end record", R, "", fixCut, true},
    };
    OA_Buffer shippedFixup = app->bootloaderFixup;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        app->midiHandler.manager.speakerCount = c.kind == R ? 0 : 1;
        h->frame();
        if (c.kind == L) old_speaker(version_of(1, 5));
        else new_speaker(version_of(1, 7));
        FwUpdate firmware = app->builtInFirmware;
        if (!c.firmware.empty()) firmware.data = {c.firmware.size(), (u8*)c.firmware.data()};
        if (!c.fixup.empty()) app->bootloaderFixup = {c.fixup.size(), (u8*)c.fixup.data()};
        u32 sendsBefore = sends;
        start_update(app, firmware, c.kind == L ? OA_Version{0, 5, 1} : OA_Version{0, 7, 1}, c.kind == R);
        app->bootloaderFixup = shippedFixup;
        if (c.refused)
        {
            EXPECT_EQ(app->update.active, 0u);
            EXPECT_TRUE(has_box("Failed to load firmware files!"));
            EXPECT_EQ(sends, sendsBefore);
            EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
            EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
            continue;
        }
        ASSERT_EQ(app->update.active, 1u);
        run();
        EXPECT_NE(h->log().find("Done updating!"), std::string::npos);
        EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    }
    // Picked by file: refused as it is picked.
    h->write_file("cut.dat", package_of(cut));
    std::string path = h->path("cut.dat");
    h->messages.clear();
    EXPECT_EQ(update_pick_file_package(app, OA_String{(u32)path.size(), (u8*)path.data()}), 0u);
    EXPECT_TRUE(has_box("Invalid firmware package!"));
}

// A loudspeaker that loses every other answer: the update crawls on, and
// Stop is offered within the bound and stays offered while it goes on so;
// its box says the loudspeaker waits in its bootloader, as it does, and
// "Attempt Recovery" then finishes the update.
TEST_F(FlowTest, LossyLoudspeakerOffersStopWhoseBoxSaysWhereItIs)
{
    new_speaker(version_of(1, 7));
    sim.faults.dropEvery = 2;
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    ASSERT_EQ(app->update.active, 1u);
    u32 writingFrom = 0, offeredAt = 0, notOffered = 0, stopAt = 0;
    run(30 * 600, [&](u32 f) {
        UpdateState* u = &app->update;
        if (!writingFrom && u->stage == 2) writingFrom = f;
        bool offered = update_stop_offered(u);
        if (writingFrom && !offeredAt && offered) offeredAt = f;
        if (offeredAt && !stopAt && !offered) ++notOffered;
        // Twenty seconds of it, then the user's confirmed Stop.
        if (offeredAt && f == offeredAt + 30 * 20)
        {
            stopAt = f;
            u->stopRequested = 1;
        }
    });
    EXPECT_GT(writingFrom, 0u);
    ASSERT_GT(offeredAt, 0u);
    EXPECT_LE(offeredAt, writingFrom + 30 * 10) << "Stop within the bound";
    EXPECT_EQ(notOffered, 0u) << "Stop withdrawn while the answers keep getting lost";
    EXPECT_GT(stopAt, 0u) << "the update ended by itself";
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_TRUE(has_box(std::string("The update was stopped.\n") + kInBootloaderState));
    EXPECT_NE(h->log().find("Firmware update stopped in stage 2"), std::string::npos);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    EXPECT_EQ(sim.brick, "");

    sim.faults.dropEvery = 0;
    h->messages.clear();
    start_update(app, app->builtInFirmware, OA_Version{}, 1);
    run(30 * 600);
    EXPECT_NE(h->log().find("Done updating"), std::string::npos);
    EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
    EXPECT_TRUE(h->messages.empty());
    EXPECT_EQ(sim.brick, "");
}

// A flash bit stuck at 0x800 or above: the update fails at its chunk, and
// the recovery, which writes the same image, fails at the same address:
// its box says the memory seems faulty instead of sending the user back to
// the recovery. A recovery failing elsewhere gets the ordinary box.
TEST_F(FlowTest, AStuckBitFailingTheRecoveryAtTheSameAddressIsAFaultyMemory)
{
    struct Case
    {
        const char* name;
        u32 firstAt;  // where the update's bit sticks
        u32 secondAt; // where the recovery's does
        bool faulty;
    };
    const Case cases[] = {
        {"the same address", 0x1234, 0x1234, true},
        {"another address", 0x1234, 0x3000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        app->midiHandler.manager.speakerCount = 1;
        h->frame();
        new_speaker(version_of(1, 7));
        stick_a_bit(sim, c.firstAt);
        start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
        run();
        EXPECT_TRUE(has_failed_box());
        std::string log = h->log();
        size_t at = log.find("Firmware update failed in stage 2 at 0x");
        ASSERT_NE(at, std::string::npos) << log;
        std::string address = log.substr(at + 37, 8);
        EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);

        h->messages.clear();
        stick_a_bit(sim, c.secondAt);
        start_update(app, app->builtInFirmware, OA_Version{}, 1);
        run();
        EXPECT_EQ(app->update.active, 0u);
        log = h->log();
        EXPECT_EQ(log.find("Done updating"), std::string::npos);
        std::string faulty = "Firmware update failed again at address " + address +
                             ", where the update before failed:\nthe ZR5 answered with other bytes than were written, "
                             "twice. Its memory seems faulty;\n\"Attempt Recovery\" will not mend that: have the ZR5 "
                             "serviced.\n" +
                             kInBootloaderState;
        EXPECT_EQ(has_box(faulty), c.faulty) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        EXPECT_EQ(has_failed_box(), !c.faulty);
        // As the box says: in its bootloader, and the program goes on.
        EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
        EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
        EXPECT_EQ(sim.brick, "");
        sim.faults.stuckAddress = -1;
    }
}

// Legacy stage 1 writes the boot flag (EEPROM 0x3FF = 00) last: from the
// moment that write is out the loudspeaker counts as prepared, whatever
// becomes of its answer. Its answer lost once, the stage starts again and
// the quit question says prepared; after that a ring of two ends the update
// with the ring's box and the prepared sentence; every answer of it lost,
// the flow gives up with the box that says so. Each time the loudspeaker
// holds 00 there and, switched off and on, waits in its bootloader.
TEST_F(FlowTest, TheBootFlagCountsAsWrittenOnceItsWriteIsOut)
{
    struct Case
    {
        const char* name;
        u32 lostAnswers;   // answers to the flag's write lost
        u32 ringAfter;     // loudspeakers the count finds once the stage started again (0: one)
        std::string box;   // the box at the end; empty: the update completes
    };
    const Case cases[] = {
        {"its answer lost once", 1, 0, ""},
        {"its answer lost, then a ring of two", 1, 2,
         std::string("The update was stopped: 2 ZR5s are connected now, where the update found 1.\n"
                     "None was sent into its bootloader. Connect only the ZR5 to update.\n") +
             kPreparedState},
        {"every answer lost", 100, 0, failed_box(kSilenceCause, kPreparedState)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        h->log();
        countAnswer = 0;
        app->midiHandler.manager.speakerCount = 1;
        h->frame();
        old_speaker(version_of(1, 5));
        sim.faults.dropFlagWriteReply = c.lostAnswers;
        start_update(app, app->builtInFirmware, OA_Version{0, 5, 1}, 0);
        ASSERT_EQ(app->update.active, 1u);
        std::string question;
        run(30 * 1200, [&](u32) {
            UpdateState* u = &app->update;
            // Back at the stage's start with the flag 00 in the loudspeaker.
            if (question.empty() && u->kind == UpdateKind_Legacy && u->stage == LegacyStage_PrepareSpeaker &&
                u->step == PrepareSpeakerStep_Unlock && sim.eeprom[0x3FF] == 0)
            {
                OA_String q = update_stop_question(&app->transientArena, u, 1);
                question.assign((const char*)q.data, q.size);
                if (c.ringAfter) countAnswer = c.ringAfter;
            }
        });
        countAnswer = 0;
        EXPECT_EQ(app->update.active, 0u);
        std::string prepared = kPreparedState;
        for (char& ch : prepared) ch = ch == '\n' ? ' ' : ch;
        EXPECT_NE(question.find(prepared), std::string::npos) << question;
        std::string log = h->log();
        if (c.box.empty())
        {
            EXPECT_NE(log.find("Done updating from legacy firmware!"), std::string::npos);
            EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
            EXPECT_TRUE(h->messages.empty());
            continue;
        }
        EXPECT_TRUE(has_box(c.box)) << (h->messages.empty() ? "no box" : h->messages[0].text);
        // What the box says: it runs its firmware, and after a power cycle
        // waits in its bootloader.
        EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
        EXPECT_EQ(sim.eeprom[0x3FF], 0);
        boot_sim_power_cycle(&sim);
        EXPECT_EQ(sim.mode, (u32)BootSimMode_OldBootloader);
        EXPECT_EQ(sim.brick, "");
    }
}

// A faulty memory is told only where the loudspeaker answered with other
// bytes than written at one address, in the update and again in the
// recovery, of the same loudspeaker with the same image. Silence (the port
// gone, the cable out) is a lost connection, and its box says so.
TEST_F(FlowTest, OnlyAWrongReadBackTwiceAtOneAddressIsAFaultyMemory)
{
    struct Case
    {
        const char* name;
        bool bootloader09;
        std::function<void(FlowTest*, u32 frame)> update;   // the fault during the update
        std::function<void(FlowTest*, u32 frame)> recovery; // and during the recovery
        bool otherImage;  // the recovery writes another image
        std::string box;  // the recovery's box
    };
    // The port goes at the first erase; it is back for the next run.
    auto goneAtErase = [](FlowTest* t, u32) {
        for (size_t i = t->traceFrom; i < t->sim.trace.size(); ++i)
            if (t->sim.trace[i].command == 3) t->portGone = true;
    };
    auto stuck = [](FlowTest* t, u32) {
        if (t->sim.faults.stuckAddress < 0) t->stick_a_bit(t->sim, 0x1234);
    };
    // The cable out at the chunk the update failed at.
    auto cableAtStuck = [](FlowTest* t, u32) {
        for (size_t i = t->traceFrom; i < t->sim.trace.size(); ++i)
        {
            const BootSimRequest& r = t->sim.trace[i];
            if (r.command == 2 && r.address + r.length > (u32)t->stuckAt && r.address <= (u32)t->stuckAt)
                t->cableOut = true;
        }
    };
    const Case cases[] = {
        {"bootloader 0.9: the port gone at the first erase, twice", true, goneAtErase, goneAtErase, false,
         kSilentInBootloaderBox},
        {"read back wrong, then silent there", false, stuck, cableAtStuck, false, kSilentInBootloaderBox},
        {"read back wrong, then wrong there with another image", false, stuck, stuck, true, kWrongInBootloaderBox},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        portGone = cableOut = false;
        app->midiHandler.manager.speakerCount = 1;
        h->frame();
        new_speaker(version_of(1, 7));
        if (c.bootloader09) sim.bootMajor = 0, sim.bootMinor = 9;
        sim.faults.stuckAddress = -1;
        traceFrom = sim.trace.size();
        start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
        ASSERT_EQ(app->update.active, 1u);
        run(30 * 300, [&](u32 f) { c.update(this, f); });
        stuckAt = sim.faults.stuckAddress;
        EXPECT_EQ(app->update.active, 0u);
        EXPECT_TRUE(has_failed_box());
        EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
        portGone = cableOut = false;

        h->messages.clear();
        std::string other;
        FwUpdate firmware = app->builtInFirmware;
        if (c.otherImage)
        {
            // One more record before the end: the same bytes where the bit sticks.
            other = with_records(firmware.data.data, firmware.data.size, hex_record(0xF000, 0, Bytes(8, 0x11)));
            firmware.data = {other.size(), (u8*)other.data()};
        }
        traceFrom = sim.trace.size();
        start_update(app, firmware, OA_Version{}, 1);
        ASSERT_EQ(app->update.active, 1u);
        run(30 * 300, [&](u32 f) { c.recovery(this, f); });
        EXPECT_EQ(app->update.active, 0u);
        std::string log = h->log();
        EXPECT_EQ(log.find("memory of the ZR5 seems faulty"), std::string::npos);
        ASSERT_EQ(h->messages.size(), 1u) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_EQ(h->messages[0].text, c.box);
        EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
        EXPECT_EQ(sim.brick, "");
        portGone = cableOut = false;
        sim.faults.stuckAddress = -1;
    }
}

// Messages on the ring that are not the bootloader's (a remote unit's, a
// count query passing, [BC 5F 7F] twice a second) are set aside in every
// flow: each update completes as without them.
TEST_F(FlowTest, MessagesThatAreNotTheBootloadersAreSetAside)
{
    struct Case
    {
        const char* name;
        u32 kind;
    };
    const Case cases[] = {
        {"standard", UpdateKind_Standard},
        {"legacy", UpdateKind_Legacy},
        {"recovery of an old bootloader", UpdateKind_Recovery},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        h->log();
        app->midiHandler.manager.speakerCount = c.kind == UpdateKind_Recovery ? 0 : 1;
        h->frame();
        if (c.kind == UpdateKind_Standard) new_speaker(version_of(1, 7));
        else old_speaker(version_of(1, 5));
        if (c.kind == UpdateKind_Recovery)
        {
            // Left in its old bootloader by an update cut off after its entry.
            sim.eeprom[0x3FF] = 0;
            boot_sim_power_cycle(&sim);
            ASSERT_EQ(sim.mode, (u32)BootSimMode_OldBootloader);
        }
        start_update(app, app->builtInFirmware, c.kind == UpdateKind_Legacy ? OA_Version{0, 5, 1} : OA_Version{0, 7, 1},
                     c.kind == UpdateKind_Recovery);
        ASSERT_EQ(app->update.active, 1u);
        u32 strays = 0;
        run(30 * 1200, [&](u32 f) {
            if (f % 15 == 7)
            {
                const u8 stray[3] = {0xBC, 0x5F, 0x7F};
                input(stray, 3);
                ++strays;
            }
        });
        std::string log = h->log();
        EXPECT_EQ(app->update.active, 0u);
        EXPECT_GT(strays, 20u);
        EXPECT_NE(log.find(c.kind == UpdateKind_Standard ? "Done updating!" : "Done updating from legacy firmware!"),
                  std::string::npos)
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_EQ(log.find("Restarted update stage"), std::string::npos);
        EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
        EXPECT_TRUE(h->messages.empty());
        EXPECT_EQ(sim.brick, "");
    }
}

// A three-byte request the platform takes in part (1 or 2 bytes) is not
// sent: its rest goes next, and the flows go on once it is whole: the count
// query, Upload, the EEPROM and old bootloader exchanges.
TEST_F(FlowTest, OnlyAWholeMessageCountsAsSent)
{
    struct Case
    {
        const char* name;
        u32 kind;
        u32 take;
    };
    const Case cases[] = {
        {"standard, one byte of three", UpdateKind_Standard, 1},
        {"standard, two bytes of three", UpdateKind_Standard, 2},
        {"legacy, one byte of three", UpdateKind_Legacy, 1},
        {"legacy, two bytes of three", UpdateKind_Legacy, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        h->messages.clear();
        h->log();
        partialTake = 0;
        partialPending = false;
        app->midiHandler.manager.speakerCount = 1;
        h->frame();
        if (c.kind == UpdateKind_Standard) new_speaker(version_of(1, 7));
        else old_speaker(version_of(1, 5));
        partialTake = c.take;
        partials = 0;
        start_update(app, app->builtInFirmware, c.kind == UpdateKind_Legacy ? OA_Version{0, 5, 1} : OA_Version{0, 7, 1},
                     0);
        ASSERT_EQ(app->update.active, 1u);
        run(30 * 1200);
        partialTake = 0;
        std::string log = h->log();
        EXPECT_GE(partials, 2u);
        EXPECT_NE(log.find(c.kind == UpdateKind_Standard ? "Done updating!" : "Done updating from legacy firmware!"),
                  std::string::npos)
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_EQ(boot_sim_firmware_version(&sim), version_of(1, 8));
        EXPECT_TRUE(h->messages.empty()) << h->messages[0].text;
        EXPECT_EQ(sim.brick, "");
    }
}

// A rescan may move the handler's output to another record: the update
// follows it.
TEST_F(FlowTest, OutputFollowsTheHandlersPort)
{
    new_speaker(version_of(1, 7));
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    MidiPort replugged = {};
    run(30 * 120, [&](u32 frame) {
        if (frame == 30 * 5) app->midiHandler.outputPort.store(&replugged);
    });
    EXPECT_NE(h->log().find("Done updating!"), std::string::npos);
    EXPECT_EQ(sendPorts, (std::vector<MidiPort*>{&port, &replugged}));
}
// A speaker thread that never reports its stop: no update shares the ports
// with it.
TEST_F(FlowTest, ThreadThatDoesNotStopKeepsTheUpdateOff)
{
    new_speaker(version_of(1, 7));
    h->onSleep = nullptr;
    u32 sendsBefore = sends;
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    EXPECT_EQ(sends, sendsBefore);
    EXPECT_NE(h->log().find("The speaker thread did not stop: the update was not started"), std::string::npos);
}
// The thread takes the stop request just as the wait for it runs out: it
// has stopped, so the update goes on rather than marking a thread that has
// ended as running.
TEST_F(FlowTest, AThreadThatStopsAsTheWaitRunsOutLetsTheUpdateStart)
{
    new_speaker(version_of(1, 7));
    h->onSleep = nullptr;
    std::atomic<u32>* state = &app->midiHandler.threadState;
    u64 requestedAt = 0;
    h->onStamp = [&](u64 now) {
        if (state->load() != Zr5Thread_StopRequested) return;
        if (!requestedAt) requestedAt = now;
        else if (now - requestedAt >= 500) state->store(Zr5Thread_Stopped);
    };
    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    h->onStamp = nullptr;
    EXPECT_EQ(app->update.active, 1u);
    EXPECT_EQ(state->load(), (u32)Zr5Thread_Stopped);
    EXPECT_EQ(h->log().find("the update was not started"), std::string::npos);
}
// The program on a simulated ring of loudspeakers, its handler stepped by
// the test every 50 ms while its thread would run.
struct RingRun
{
    AppHarness h;
    RingSim ring;
    MidiPort out = {};
    AppState* app = nullptr;
    f32 handlerTime = 0;

    // The program's first frame, its output going to `send`; null when it did
    // not start.
    AppState* start(u32 speakers, PlatformMidiSend* send)
    {
        ring_sim_reset(&ring, speakers);
        linux_circular_buffer_allocate(&h.memory.midiInput, 64 * 1024);
        ring_sim_set_input_ring(&ring, &h.memory.midiInput);
        gRingSimSend = &ring;
        h.memory.platform.midiSend = send;
        h.onSleep = [this](u32) {
            if (app && app->midiHandler.threadState.load() == Zr5Thread_StopRequested)
                app->midiHandler.threadState.store(Zr5Thread_Stopped);
        };
        h.frame();
        app = h.app();
        if (app) app->midiHandler.outputPort.store(&out);
        return app;
    }
    BootSim sim;
    BootSimRing link = {};
    // Loudspeaker 1 of the ring runs firmware 1.7 over the new bootloader.
    void attach_boot_sim()
    {
        HexFile fix = hex_parse_file(&app->permanentArena,
                                     OA_String{(u32)app->bootloaderFixup.size, app->bootloaderFixup.data}, 0);
        boot_sim_init(&sim, BootSimMode_NewBootloader,
                      Bytes(fix.blocks[0].data, fix.blocks[0].data + fix.blocks[0].size));
        boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(0x01070000, 3000, 4));
        sim.eeprom[0x3FF] = 0xFF;
        boot_sim_power_cycle(&sim);
        boot_sim_attach(&link, &sim, &ring, 1);
    }
    // Frames with the loudspeaker's time going by.
    void step(u32 frames)
    {
        for (u32 i = 0; i < frames; ++i)
        {
            frame();
            boot_sim_ring_advance(&link, 33);
        }
    }
    // One frame, and the handler's run once 50 ms have gone by.
    void frame()
    {
        h.frame(kDt);
        handlerTime += kDt;
        if (handlerTime >= 0.05f && app->midiHandler.threadState.load() == Zr5Thread_Run)
        {
            zr5_midi_handle(&app->midiHandler, handlerTime);
            handlerTime = 0;
        }
    }
    ~RingRun()
    {
        gRingSimSend = nullptr;
        linux_circular_buffer_deallocate(&h.memory.midiInput);
    }
};

// The whole road on the simulated ring: the handler counts the loudspeaker
// and reads its firmware, the update runs with the handler stopped, and
// afterwards the handler, started again, counts anew and finds the new
// version. The handler is stepped here every 50 ms while its thread would run.
TEST(UpdateOnTheRing, RecountFindsTheNewVersion)
{
    RingRun run;
    AppHarness& h = run.h;
    AppState* app = run.start(1, ring_sim_platform_midi_send);
    ASSERT_NE(app, nullptr);
    run.attach_boot_sim();
    BootSim& sim = run.sim;
    auto step = [&](u32 frames) { run.step(frames); };
    auto firmware = [&] { return (u32)app->midiHandler.manager.speakers[1].firmware.load(); };
    for (u32 i = 0; i < 30 * 10 && !(app->speakerCount == 1 && firmware() == 0x17); ++i) step(1);
    ASSERT_EQ(app->speakerCount, 1u);
    ASSERT_EQ(firmware(), 0x17u);

    start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
    ASSERT_EQ(app->update.active, 1u);
    for (u32 i = 0; i < 30 * 600 && app->update.active; ++i) step(1);
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_NE(h.log().find("Done updating!"), std::string::npos);
    EXPECT_EQ(app->speakerCount, 0u);
    EXPECT_EQ(boot_sim_firmware_version(&sim), 0x01080000u);
    for (u32 i = 0; i < 30 * 10 && !(app->speakerCount == 1 && firmware() == 0x18); ++i) step(1);
    EXPECT_EQ(app->speakerCount, 1u);
    EXPECT_EQ(firmware(), 0x18u);
    EXPECT_EQ(sim.brick, "");
}

// What the program sends to the simulated ring, counting the bootloader
// entry requests among it.
u32 gUploadsSent = 0;
u32 counting_ring_send(MidiPort* port, u32 size, void* data)
{
    if (size == 3 && ((u8*)data)[0] == 0xB1 && ((u8*)data)[1] == Zr5Controller_Upload) ++gUploadsSent;
    return ring_sim_platform_midi_send(port, size, data);
}

// A loudspeaker plugged in ahead of the one being updated while the update
// begins: the ring is counted again before the bootloader entry, which then
// goes to no one; the box says so, the updated loudspeaker still runs its
// firmware, and the handler counts the two afterwards. With the ring as it
// was, the update goes through.
TEST(UpdateOnTheRing, ALoudspeakerPluggedInAheadGetsNoBootloaderEntry)
{
    for (bool plugged : {true, false})
    {
        SCOPED_TRACE(plugged ? "plugged in ahead" : "the ring as counted");
        RingRun run;
        AppHarness& h = run.h;
        gUploadsSent = 0;
        AppState* app = run.start(1, counting_ring_send);
        ASSERT_NE(app, nullptr);
        run.attach_boot_sim();
        BootSim& sim = run.sim;
        auto step = [&](u32 frames) { run.step(frames); };
        for (u32 i = 0; i < 30 * 10 && !(app->speakerCount == 1 && app->midiHandler.manager.speakers[1].firmware.load() == 0x17); ++i)
            step(1);
        ASSERT_EQ(app->speakerCount, 1u);
        start_update(app, app->builtInFirmware, OA_Version{0, 7, 1}, 0);
        ASSERT_EQ(app->update.active, 1u);
        step(5); // buffering MIDI
        if (plugged) ring_sim_add_speaker(&run.ring, 1);
        for (u32 i = 0; i < 30 * 600 && app->update.active; ++i) step(1);
        EXPECT_EQ(app->update.active, 0u);
        std::string box = std::string("The update was stopped: 2 ZR5s are connected now, where the update found 1.\n"
                                      "None was sent into its bootloader. Connect only the ZR5 to update.\n") +
                          kUnchangedState;
        bool told = false;
        for (const AppHarnessMessage& m : h.messages) told |= m.text == box;
        if (plugged)
        {
            EXPECT_TRUE(told);
            EXPECT_EQ(gUploadsSent, 0u);
            EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
            EXPECT_EQ(boot_sim_firmware_version(&sim), 0x01070000u);
            for (u32 i = 0; i < 30 * 10 && app->speakerCount != 2; ++i) step(1);
            EXPECT_EQ(app->speakerCount, 2u);
        }
        else
        {
            EXPECT_FALSE(told);
            EXPECT_EQ(gUploadsSent, 1u);
            EXPECT_EQ(boot_sim_firmware_version(&sim), 0x01080000u);
        }
        EXPECT_EQ(sim.brick, "");
    }
}
} // namespace

namespace
{
// The program's output wired straight back to its input.
CircularBuffer* gLoopbackRing;
u32 loopback_send(MidiPort*, u32 size, void* data)
{
    CircularBuffer* ring = gLoopbackRing;
    for (u32 i = 0; i < size; ++i) ring->base[(ring->writeIndex + i) & ring->mask] = ((u8*)data)[i];
    __atomic_store_n(&ring->writeIndex, ring->writeIndex + size, __ATOMIC_RELEASE);
    return size;
}
// A bootloader that answers every System Exclusive request with a version
// reply of the wrong size (three data bytes).
u32 wrong_size_send(MidiPort* port, u32 size, void* data)
{
    if (size && ((u8*)data)[0] == 0xF0)
    {
        Bytes reply = boot_sim_encode({0, 3, 0, 1, 0}, 1);
        loopback_send(port, (u32)reply.size(), reply.data());
    }
    return size;
}
} // namespace

// "Attempt Recovery" is offered before any loudspeaker is counted. Where no
// loudspeaker waits in a bootloader, the program reads its own requests
// back (a loopback, or a ring of loudspeakers in their firmware, which pass
// System Exclusive on unchanged): every run ends in bounded time with the
// box that says nothing was found, and the handler, running again, counts
// the ring.
TEST(RecoveryWithoutABootloader, EndsOnALoopbackAndOnHealthyRings)
{
    struct Case
    {
        const char* name;
        PlatformMidiSend* send; // null: the simulated ring
        u32 speakers;
    };
    const Case cases[] = {{"loopback", loopback_send, 0},
                          {"ring of 0", nullptr, 0},
                          {"ring of 1", nullptr, 1},
                          {"ring of 2", nullptr, 2},
                          {"version replies of the wrong size", wrong_size_send, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        RingRun run;
        AppHarness& h = run.h;
        gLoopbackRing = &h.memory.midiInput;
        AppState* app = run.start(k.speakers, k.send ? k.send : ring_sim_platform_midi_send);
        ASSERT_NE(app, nullptr);
        auto step = [&] {
            run.frame();
            if (!k.send) ring_sim_advance(&run.ring, 33);
        };
        step();
        start_update(app, app->builtInFirmware, OA_Version{}, 1);
        ASSERT_EQ(app->update.active, 1u);
        u32 frames = 0;
        for (; frames < 30 * 60 && app->update.active; ++frames) step();
        std::string log = h.log();
        EXPECT_EQ(app->update.active, 0u);
        EXPECT_LE(frames, 30u * 8) << "1 s of flushing, 1 s per probe, 2 s for the version";
        EXPECT_NE(log.find("Done recovery, nothing found..."), std::string::npos) << log.substr(0, 3000);
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0].text, kNothingFoundBox);
        EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
        for (u32 i = 0; i < 30 * 10 && app->speakerCount != k.speakers; ++i) step();
        if (k.speakers) { EXPECT_EQ(app->speakerCount, k.speakers); }
        EXPECT_EQ(app->update.active, 0u);
    }
}
