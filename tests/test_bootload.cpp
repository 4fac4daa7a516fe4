// The bootloader write machine and the legacy protocol against the
// simulated loudspeaker, frame by frame on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_legacy.h"
#include "firmware_recovery.h"
#include "update_rig.h"
#include "zr5_midi_wrappers.h"

namespace
{
typedef std::vector<u8> Bytes;
// Each pair is a start address and the bytes that lie there.
typedef std::vector<std::pair<u32, Bytes>> Blocks;

// Thirty frames make one second of fake time, so a limit of 20000 frames is about 667 seconds.
const f32 kDt = 1.0f / 30;
// The bootloader contents the simulator starts with: 0x5B7 = 1463 bytes, which end below the
// program start at 0x800. Finding them unchanged after a run shows that the boot area was left
// alone.
Bytes gFixup = rig_bytes(0x5B7, 77);

// One row of the table. setup changes the simulator before the run and check looks at the rig and
// the log after it; both may be null. standard selects the driver in run_machine.
struct MachineCase
{
    const char* name;
    bool standard;
    Blocks blocks;
    std::function<void(UpdateRig&)> setup;
    u32 state; // BootloaderState at the end
    std::function<void(UpdateRig&, const std::string& log)> check;
};

// The requests of the run as (command, address, length) in order.
std::vector<std::tuple<u32, u32, u32>> trace_of(BootSim& sim, u32 command)
{
    std::vector<std::tuple<u32, u32, u32>> out;
    for (const BootSimRequest& r : sim.trace)
        if (r.command == command) out.push_back({r.command, r.address, r.length});
    return out;
}

// Resends are counted too, which is how the cases tell a repeated request from a single one.
u32 count_of(BootSim& sim, u32 command, u32 address)
{
    u32 n = 0;
    for (const BootSimRequest& r : sim.trace) n += r.command == command && r.address == address;
    return n;
}

// Runs the machine to its end (or the frame limit) and returns the state.
u32 run_machine(UpdateRig& rig, bool standard, HexFile image, u32 frames = 20000)
{
    if (standard)
    {
        rig.update.firmware = image;
        rig.update.step = 0;
        for (u32 i = 0; i < frames && rig.update.step < 2; ++i)
        {
            // The machine runs before the pump, so the answer to a request sent in this frame is
            // seen in the next one at the earliest.
            standard_write_firmware(&rig.update, kDt);
            rig.pump(kDt);
        }
    }
    else
    {
        bootloader_start(rig.boot, image, BootloaderState_RequestVersion, 1);
        // This variant is driven without the update's step, so the loop watches the machine's own
        // end states.
        for (u32 i = 0; i < frames && rig.boot->state != BootloaderState_Done && rig.boot->state != BootloaderState_Failed; ++i)
        {
            bootloader_handle_frame_with_boot(rig.boot, kDt);
            rig.pump(kDt);
        }
    }
    // Half a second more lets requests still under way arrive before the checks read the
    // simulator's mode and trace.
    rig.pump(0.5);
    return rig.boot->state;
}

Bytes body(u32 size, u32 seed = 1) { return boot_sim_firmware_body(0x01080000, size, seed); }

// Compares just as many bytes as are given and does no bounds check, so the caller keeps address
// plus size inside the flash.
bool flash_holds(UpdateRig& rig, u32 address, const Bytes& bytes)
{
    return memcmp(rig.sim.flash + address, bytes.data(), bytes.size()) == 0;
}

TEST(BootMachine, Table)
{
    Bytes body600 = body(600);
    Bytes row0 = rig_bytes(64, 3);
    Bytes ffBody = body(16);
    // Sixteen real bytes and then 0xFF up to 512 bytes, cut into 248, 248 and 16: the last two
    // chunks are 0xFF throughout. Erased flash reads 0xFF as well, so the result is the same
    // whether such chunks are sent or skipped.
    ffBody.resize(16 + 248 * 2, 0xFF);
    // The lower half counts upwards and the upper half is a firmware body, so a write that takes
    // its data from the wrong offset shows up.
    Bytes big(0x1000);
    for (u32 i = 0; i < 0x800; ++i) big[i] = (u8)i;
    Bytes big2 = body(0x800, 4);
    std::copy(big2.begin(), big2.end(), big.begin() + 0x800);
    Bytes withBoot = gFixup;
    // Pads the 1463 boot bytes with 585 bytes of 0xFF, so that the body appended next starts
    // exactly at 0x800.
    withBoot.resize(0x800, 0xFF);
    withBoot.insert(withBoot.end(), body600.begin(), body600.end());
    // Builds the expected write requests. The length is rounded up to a multiple of 8 while the
    // address advances by the real size: 600 bytes from 0x800 become 248, 248 and 104, at 0x800,
    // 0x8F8 and 0x9F0.
    auto chunks = [](u32 start, std::vector<u32> sizes) {
        std::vector<std::tuple<u32, u32, u32>> out;
        for (u32 s : sizes) out.push_back({2, start, (s + 7) / 8 * 8}), start += s;
        return out;
    };
    typedef std::vector<std::tuple<u32, u32, u32>> Trace;
    // The largest piece is 0x3FC0 bytes, or 255 rows of 64. From 0x800 three such pieces reach
    // 0xC740 and the last 0x38C0 end at 0x10000; the 64 bytes at 0x200000 are erased separately.
    const Trace standardErase = {{3, 0x800, 0x3FC0}, {3, 0x47C0, 0x3FC0}, {3, 0x8780, 0x3FC0}, {3, 0xC740, 0x38C0},
                                 {3, 0x200000, 64}};
    // Starting from 0, four full pieces reach 0xFF00, which leaves 0x100 bytes up to 0x10000.
    const Trace bootErase = {{3, 0, 0x3FC0},      {3, 0x3FC0, 0x3FC0}, {3, 0x7F80, 0x3FC0},
                             {3, 0xBF40, 0x3FC0}, {3, 0xFF00, 0x100},  {3, 0x200000, 64}};

    // The checks capture the byte vectors and traces above by reference, so those have to stay
    // alive until the loop has run.
    const MachineCase cases[] = {
        {"row 0 skipped, 600 bytes from 0x800", true, {{0, row0}, {0x800, body600}}, nullptr, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) {
             EXPECT_EQ(trace_of(rig.sim, 3), standardErase);
             EXPECT_EQ(trace_of(rig.sim, 2), chunks(0x800, {248, 248, 104}));
             // Each chunk is read back with the address and length it was written with.
             Trace reads = {{1, 0x800, 248}, {1, 0x8F8, 248}, {1, 0x9F0, 104}};
             EXPECT_EQ(trace_of(rig.sim, 1), reads);
             EXPECT_TRUE(flash_holds(rig, 0x800, body600));
             EXPECT_TRUE(flash_holds(rig, 0, gFixup));
             // The flag is 0 before each run, so 0xFF here was written by the machine.
             EXPECT_EQ(rig.sim.eeprom[0x3FF], 0xFF);
             EXPECT_EQ(rig.sim.mode, (u32)BootSimMode_Firmware);
             EXPECT_EQ(rig.boot->timeoutCount + rig.boot->invalidReplyCount, 0u);
         }},
        {"the other variant writes both", false, {{0, withBoot}}, nullptr, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) {
             EXPECT_EQ(trace_of(rig.sim, 3), bootErase);
             EXPECT_EQ(std::get<1>(trace_of(rig.sim, 2).front()), 0u);
             EXPECT_TRUE(flash_holds(rig, 0, withBoot));
         }},
        {"one block 0-0x1000 written from 0x800", true, {{0, big}}, nullptr, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) {
             // The block starts at 0, so its first 0x800 bytes have to be passed over in the data
             // as well as in the address.
             EXPECT_EQ(std::get<1>(trace_of(rig.sim, 2).front()), 0x800u);
             EXPECT_TRUE(flash_holds(rig, 0x800, Bytes(big.begin() + 0x800, big.end())));
             EXPECT_TRUE(flash_holds(rig, 0, gFixup));
         }},
        {"a block ending at 0x800 is skipped", true, {{0x700, rig_bytes(0x100, 5)}, {0x800, body600}}, nullptr,
         BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) {
             // The block covers 0x700 to 0x7FF. Its end address is exclusive, so nothing of it is
             // left to write.
             EXPECT_EQ(std::get<1>(trace_of(rig.sim, 2).front()), 0x800u);
             EXPECT_TRUE(flash_holds(rig, 0x800, body600));
         }},
        {"all blocks below 0x800", true, {{0, row0}, {0x100, rig_bytes(16, 1)}},
         [](UpdateRig& rig) { rig.sim.expectBrick = true; }, BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string& log) {
             EXPECT_NE(log.find("No block behind the bootloader itself!"), std::string::npos);
             EXPECT_TRUE(trace_of(rig.sim, 2).empty());
             EXPECT_EQ(count_of(rig.sim, 0xF0, 0x800), 0u); // no reset
         }},
        {"block starting above 0x800", true, {{0, row0}, {0x900, body600}}, nullptr, BootloaderState_Failed,
         [&](UpdateRig&, const std::string& log) {
             EXPECT_NE(log.find("Can't find the start of the program"), std::string::npos);
         }},
        {"0x200000 written, 0x300000 never", true,
         {{0, row0}, {0x800, body600}, {0x200000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {0x300000, Bytes(8, 0)}},
         nullptr, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) {
             EXPECT_EQ(count_of(rig.sim, 2, 0x200000), 1u);
             // Twelve bytes end at offset 11. Offset 12 has to keep the erased value 0xFF, also
             // when the write is rounded up to a multiple of 8.
             EXPECT_EQ(rig.sim.config[11], 12);
             EXPECT_EQ(rig.sim.config[12], 0xFF);
             // Requests other than writes are mapped to 0, so the limit applies to write addresses
             // alone.
             for (const BootSimRequest& r : rig.sim.trace) EXPECT_LT(r.command == 2 ? r.address : 0, 0x300000u);
         }},
        // The update start refuses such images; the machine itself never
        // sends a write the bootloader can only refuse either.
        {"a block beyond the program flash", true, {{0x800, body600}, {0x10000, Bytes(16, 1)}}, nullptr,
         BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string& log) {
             EXPECT_NE(log.find("Address 0x010000 is outside the flash"), std::string::npos) << log;
             // The valid block before the bad one has been written by then. The failure stops the
             // run there and no reset follows.
             EXPECT_EQ(trace_of(rig.sim, 2), chunks(0x800, {248, 248, 104}));
             EXPECT_EQ(count_of(rig.sim, 0xF0, 0x800), 0u);
         }},
        {"a configuration row of 72 bytes", true, {{0x800, body600}, {0x200000, Bytes(72, 1)}}, nullptr,
         BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string& log) {
             // The row has 64 bytes, so 0x200040 is the first address outside it. The block is
             // refused before any part of it is written.
             EXPECT_NE(log.find("Address 0x200040 is outside the flash"), std::string::npos) << log;
             EXPECT_EQ(count_of(rig.sim, 2, 0x200000), 0u);
         }},
        {"read-back wrong in its last byte", true, {{0x800, body600}},
         [](UpdateRig& rig) { rig.sim.faults.changeReadback = 2; }, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string& log) {
             // The second read-back is the spoiled one, and that belongs to the second chunk, at
             // 0x800 + 248 = 0x8F8. Only this chunk is written and read again.
             EXPECT_EQ(count_of(rig.sim, 2, 0x8F8), 2u);
             EXPECT_EQ(count_of(rig.sim, 1, 0x8F8), 2u);
             EXPECT_EQ(trace_of(rig.sim, 3).size(), 5u); // no erase again
             EXPECT_NE(log.find("Read back not the same as data to write"), std::string::npos);
             EXPECT_EQ(rig.boot->invalidReplyCount, 1u);
         }},
        {"all-0xFF chunks", true, {{0x800, ffBody}}, nullptr, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) { EXPECT_TRUE(flash_holds(rig, 0x800, ffBody)); }},
        {"version 0.9 accepted", true, {{0x800, body600}}, [](UpdateRig& rig) { rig.sim.bootMajor = 0, rig.sim.bootMinor = 9; },
         BootloaderState_Done, nullptr},
        {"version 1.1 refused", true, {{0x800, body600}}, [](UpdateRig& rig) { rig.sim.bootMinor = 1; },
         BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string& log) {
             EXPECT_NE(log.find("Unsupported bootloader version: 1.1"), std::string::npos);
             // The version is judged before anything is erased, so a refusal leaves the flash as
             // it was.
             EXPECT_TRUE(trace_of(rig.sim, 3).empty());
         }},
        {"version 2.0 refused", true, {{0x800, body600}}, [](UpdateRig& rig) { rig.sim.bootMajor = 2; },
         BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string&) { EXPECT_TRUE(trace_of(rig.sim, 3).empty()); }},
        {"silent loudspeaker", true, {{0x800, body600}}, [](UpdateRig& rig) { rig.sim.faults.silent = true; },
         BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string& log) {
             // One attempt and ten retries make 11. This is an assert because the loop below
             // indexes the trace up to 10.
             ASSERT_EQ(rig.sim.trace.size(), 11u);
             // Sysex is switched after each failed attempt: on for 0, 2, 4 and so on, off for the
             // odd ones.
             for (u32 i = 0; i < 11; ++i) EXPECT_EQ(rig.sim.trace[i].sysex, (i % 2) ? 0u : 1u) << i;
             EXPECT_EQ(rig.boot->timeoutCount, 11u);
             EXPECT_NE(log.find("Turning off sysex mode"), std::string::npos);
             EXPECT_NE(log.find("Giving up after 11 failed attempts"), std::string::npos);
         }},
        {"a stuck bit", true, {{0x800, body600}},
         [&](UpdateRig& rig) {
             // 0x900 is byte 0x100 of the body and lies in the chunk from 0x8F8 to 0x9EF. The mask
             // picks the bits that are 0 in that byte, so the fault hits bits the data needs
             // clear.
             rig.sim.faults.stuckAddress = 0x900;
             rig.sim.faults.stuckMask = (u8)~body600[0x100];
             rig.sim.expectBrick = true;
         },
         BootloaderState_Failed,
         [&](UpdateRig& rig, const std::string&) {
             // The chunk is written once and repeated ten times before the machine gives up, again
             // without a reset.
             EXPECT_EQ(count_of(rig.sim, 2, 0x8F8), 11u);
             EXPECT_EQ(count_of(rig.sim, 0xF0, 0x800), 0u);
         }},
        {"boot flag read back wrong", true, {{0x800, body600}},
         [](UpdateRig& rig) { rig.sim.faults.ignoreEepromWrites = 1; }, BootloaderState_Done,
         [&](UpdateRig& rig, const std::string& log) {
             // The first EEPROM write is ignored, the read-back exposes it and the second write
             // takes effect.
             EXPECT_EQ(count_of(rig.sim, 5, 0x3FF), 2u);
             EXPECT_NE(log.find("The read back bootflag is not the boot-mode-disable value"), std::string::npos);
             EXPECT_EQ(rig.sim.mode, (u32)BootSimMode_Firmware);
         }},
        {"a reset refused once still goes out", true, {{0x800, body600}},
         [](UpdateRig& rig) {
             // The predicate outlives this setup function, so its counter can't be an automatic
             // local. It is static and set back to 0 here.
             static int refused;
             refused = 0;
             rig.refuseIf = [](const u8* d, u32 n) {
                 BootSimPacket p = boot_sim_decode(Bytes(d, d + n));
                 // The order matters: the payload is looked at only after a good decode, and the
                 // counter moves only for matching packets, so exactly the first match is refused.
                 return p.ok && p.payload[0] == 1 && p.payload[1] == 0 && refused++ == 0;
             };
         },
         BootloaderState_Done,
         [&](UpdateRig& rig, const std::string&) {
             // The refused send did not reach the simulator, so just the repeated one is in the
             // trace.
             EXPECT_EQ(count_of(rig.sim, 0xF0, 0x800), 1u);
             EXPECT_EQ(rig.sim.mode, (u32)BootSimMode_Firmware);
         }},
    };
    for (const MachineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        // The case's setup comes after this and after the boot flag, so it has the last word on
        // the simulator's state.
        boot_sim_init(&rig.sim, BootSimMode_NewBootloader, gFixup);
        rig.sim.eeprom[0x3FF] = 0;
        if (c.setup) c.setup(rig);
        HexFile image = rig_image(&rig, c.blocks);
        EXPECT_EQ(run_machine(rig, c.standard, image), c.state);
        std::string log = rig.log();
        if (c.check) c.check(rig, log);
        // Applies to failing cases too; those that leave the loudspeaker without a program say so
        // beforehand through expectBrick.
        EXPECT_EQ(rig.sim.brick, "");
    }
}

TEST(BootMachine, AtTheByteRateTheResetFollowsTheLastVerify)
{
    UpdateRig rig;
    boot_sim_init(&rig.sim, BootSimMode_NewBootloader, gFixup);
    rig.sim.eeprom[0x3FF] = 0;
    // MIDI carries 31250 bits a second at ten bits a byte, which gives 3125 bytes. A chunk of 248
    // bytes then takes at least 79 ms, more than two frames, and must still not count as a
    // timeout.
    rig.sim.bytesPerSecond = 3125;
    rig.sim.eraseSecondsPerRow = 0.001;
    Bytes b = body(2000);
    EXPECT_EQ(run_machine(rig, true, rig_image(&rig, {{0x800, b}})), (u32)BootloaderState_Done);
    EXPECT_TRUE(flash_holds(rig, 0x800, b));
    EXPECT_EQ(rig.sim.mode, (u32)BootSimMode_Firmware);
    EXPECT_EQ(rig.boot->timeoutCount, 0u);
}

TEST(BootMachine, EraseDriverMovesTheStep)
{
    UpdateRig rig;
    boot_sim_init(&rig.sim, BootSimMode_NewBootloader, gFixup);
    rig.update.step = 1;
    // The request is made before the driver's first frame; the driver waits for its answer and
    // resends it on a timeout.
    bootloader_request_erase(rig.boot, 0, 64);
    for (u32 i = 0; i < 10 && rig.update.step == 1; ++i)
    {
        bootloader_handle_erase_frame(&rig.update, kDt, BootloaderState_Write);
        rig.pump(kDt);
    }
    // Success moves the step on by one and puts the machine into the state handed to the driver.
    EXPECT_EQ(rig.update.step, 2u);
    EXPECT_EQ(rig.boot->state, (u32)BootloaderState_Write);
    EXPECT_EQ(rig.sim.flash[0], 0xFF);

    rig.sim.faults.silent = true;
    rig.update.step = 1;
    bootloader_request_erase(rig.boot, 0x40, 64);
    // Two hundred frames are about 6.7 seconds, long enough for the resends to run out, where the
    // ten frames above were enough for an answer.
    for (u32 i = 0; i < 200 && rig.update.step == 1; ++i)
    {
        bootloader_handle_erase_frame(&rig.update, kDt, BootloaderState_Write);
        rig.pump(kDt);
    }
    // Giving up returns the step to 0 and ends the machine in Done, not in the state that was
    // handed over.
    EXPECT_EQ(rig.update.step, 0u);
    EXPECT_EQ(rig.boot->state, (u32)BootloaderState_Done);
    EXPECT_NE(rig.log().find("Read/write timeout, resending erase request"), std::string::npos);
}

// [SECTION] Legacy
struct LegacyTest : ::testing::Test
{
    UpdateRig rig;
    // Runs a stage function with the flow's wait and retry rules until step
    // `done` or the frame limit.
    void run(void (*stage)(UpdateState*, f32), u32 done, u32 frames = 20000)
    {
        for (u32 i = 0; i < frames && rig.update.step != done; ++i)
        {
            // While the timer runs the stage function is not called at all; when it runs out, the
            // step advances here. A stage therefore pauses by setting waitTimer and resumes in its
            // next step.
            if (rig.update.waitTimer > 0)
            {
                rig.update.waitTimer -= kDt;
                if (rig.update.waitTimer <= 0)
                {
                    rig.update.waitTimer = 0;
                    ++rig.update.step;
                }
            }
            else
            {
                stage(&rig.update, kDt);
            }
            // More than ten failures, or more than a second without a reply (about 31 frames),
            // begin the stage again.
            if (rig.update.failureCount > 10 || rig.update.replyWait > 1.0f) update_restart_stage(&rig.update);
            rig.pump(kDt);
        }
    }
    // Matches whole messages anywhere in the run and says nothing about their order.
    bool sent(const Bytes& m)
    {
        for (const Bytes& s : rig.sent)
            if (s == m) return true;
        return false;
    }
};

TEST_F(LegacyTest, ExchangeExamples)
{
    boot_sim_init(&rig.sim, BootSimMode_OldBootloader, gFixup);
    rig.sim.oldTransfer = true;
    u32 got = 0;
    // The exchange returns 0 until its answer is in, so it is called once a frame with the same
    // arguments.
    for (u32 i = 0; i < 5 && !got; ++i)
    {
        got = legacy_bootloader_communicate(&rig.update, kDt, 0x5B, 0xC5);
        rig.pump(kDt);
    }
    EXPECT_EQ(got, 1u);
    // A MIDI data byte has seven bits, so 0xC5 goes out as 0x45.
    EXPECT_TRUE(sent({0xB1, 0x5B, 0x45}));
    // The expected answer is the complement of the full byte: 0xC5 inverted is 0x3A.
    EXPECT_EQ(rig.update.expectedReply, 0x3A);

    // A block adding up to 0x1234 sends its checksum 0xCB as [B1 5D 4B].
    Bytes block(64, 0);
    u32 sum = 0;
    // 0x1234 is 4660 = 64 * 72 + 52, so the first 52 bytes are 73 and the other 12 are 72. The low
    // byte of the sum is 0x34, its complement 0xCB, and 0x4B is what remains in seven bits.
    for (u32 i = 0; i < 64; ++i) sum += block[i] = (u8)(0x1234 / 64 + (i < 0x1234 % 64 ? 1 : 0));
    ASSERT_EQ(sum, 0x1234u);
    rig.update.fixupBlock = rig_image(&rig, {{0, block}}).blocks[0];
    // Starting at step 1 passes over the entry request of step 0.
    rig.update.step = 1;
    run(legacy_insert_fixup_frame, 5);
    EXPECT_EQ(rig.update.step, 5u);
    EXPECT_TRUE(sent({0xB1, 0x5D, 0x4B}));
    EXPECT_TRUE(flash_holds(rig, 0, block));
}

TEST_F(LegacyTest, FixupTransferOfTwoBlocksAndItsPartialRow)
{
    boot_sim_init(&rig.sim, BootSimMode_Firmware, gFixup, true);
    rig.sim.mode = BootSimMode_OldBootloader;
    // One full row of 64 bytes and 36 bytes of a second one.
    Bytes fixup = rig_bytes(100, 9);
    rig.update.fixupBlock = rig_image(&rig, {{0, fixup}}).blocks[0];
    run(legacy_insert_fixup_frame, 5);
    ASSERT_EQ(rig.update.step, 5u);
    std::vector<Bytes> addresses;
    for (const Bytes& s : rig.sent)
        if (s[1] == 0x58 || s[1] == 0x59) addresses.push_back(s);
    // One address pair for each row: the first carries 0 and the second 1, for the row that starts
    // at byte 64.
    EXPECT_EQ(addresses, (std::vector<Bytes>{{0xB1, 0x58, 0}, {0xB1, 0x59, 0}, {0xB1, 0x58, 1}, {0xB1, 0x59, 0}}));
    EXPECT_TRUE(sent({0xB1, 0x57, Zr5LegacyBoot_Entry}));
    EXPECT_TRUE(flash_holds(rig, 0, fixup));
    // Byte 100 is the first after the data but still inside the second row, so the filling has to
    // be 0xFF.
    EXPECT_EQ(rig.sim.flash[100], 0xFF);

}

TEST_F(LegacyTest, WrongAnswerRestartsTheTransferFromTheEntryRequest)
{
    boot_sim_init(&rig.sim, BootSimMode_OldBootloader, gFixup);
    Bytes fixup = rig_bytes(100, 9);
    rig.update.fixupBlock = rig_image(&rig, {{0, fixup}}).blocks[0];
    u32 answers = 0;
    rig.changeReply = [&answers](Bytes& unit) {
        // Spoils the third data answer only. The counter runs on past 3, so the repeated transfer
        // gets through undisturbed.
        if (unit.size() == 3 && (unit[1] == 0x5A || unit[1] == 0x5B) && ++answers == 3) unit[2] ^= 1;
    };
    run(legacy_insert_fixup_frame, 5);
    ASSERT_EQ(rig.update.step, 5u);
    u32 entries = 0;
    for (const Bytes& m : rig.sent) entries += m == Bytes{0xB1, 0x57, Zr5LegacyBoot_Entry};
    // One request from the first try and one from the restart.
    EXPECT_EQ(entries, 2u);
    EXPECT_NE(rig.log().find("Restarted update stage 0!"), std::string::npos);
    EXPECT_TRUE(flash_holds(rig, 0, fixup));
}

TEST_F(LegacyTest, EepromPreparationFor15)
{
    boot_sim_init(&rig.sim, BootSimMode_Firmware, gFixup, true);
    Bytes before(rig.sim.eeprom, rig.sim.eeprom + 1024);
    // Neighbouring bytes differ in this pattern, so a byte written back to the wrong address would
    // be noticed.
    for (u32 i = 0; i < 1024; ++i) rig.sim.eeprom[i] = (u8)(i * 7);
    before.assign(rig.sim.eeprom, rig.sim.eeprom + 1024);
    rig.update.deviceVersion = {0, 5, 1};
    run(legacy_prepare_eeprom_frame, 5);
    ASSERT_EQ(rig.update.step, 5u);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x3F0, rig.sim.eeprom));
    // The version parts 5 and 1 are stored last part first. Then 0xFF fills offsets 2 to 14, and
    // the sixteenth byte, at 0x3FF, is the boot flag 0.
    Bytes tail = {0x01, 0x05};
    tail.resize(15, 0xFF);
    tail.push_back(0x00);
    EXPECT_EQ(Bytes(rig.sim.eeprom + 0x3F0, rig.sim.eeprom + 0x400), tail);
    // The image holds what was read from the device, and its part below 0x3F0 must match the
    // EEPROM as it was.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x3F0, rig.update.eepromImage));
    EXPECT_TRUE(sent({0xB1, 0x34, 0x01}));
    EXPECT_TRUE(sent({0xB1, 0x34, 0x05}));
    EXPECT_TRUE(sent({0xB1, 0x30, Zr5EEUnlock_Guard}));
    // The unlock is taken back by the very last message, after all writes.
    EXPECT_EQ(rig.sent.back(), (Bytes{0xB1, 0x30, 0x00}));
}

TEST_F(LegacyTest, StrayReplyDuringTheReadRestartsFromTheUnlock)
{
    boot_sim_init(&rig.sim, BootSimMode_Firmware, gFixup, true);
    rig.update.deviceVersion = {0, 5, 1};
    // The stage is called directly and not through run, so a restart seen below is the stage's own
    // doing.
    for (u32 i = 0; i < 300; ++i)
    {
        legacy_prepare_eeprom_frame(&rig.update, kDt);
        rig.pump(kDt);
    }
    ASSERT_EQ(rig.update.step, 2u);
    // Makes sure that the stray reply arrives in the middle of the read and not at its start.
    ASSERT_GT(rig.update.index, 100u);
    rig.inject({0xBF, 0x20, 0x00});
    for (u32 i = 0; i < 3 && rig.update.step == 2; ++i)
    {
        legacy_prepare_eeprom_frame(&rig.update, kDt);
        rig.pump(kDt);
    }
    EXPECT_EQ(rig.update.step, 0u);
    EXPECT_EQ(rig.update.index, 0u);
    EXPECT_NE(rig.log().find("Received incorrect reply on EE read, starting over! { 0xBF:20:00 }"), std::string::npos);
    // Emptied so that the last message can only come from the next frame.
    rig.sent.clear();
    legacy_prepare_eeprom_frame(&rig.update, kDt);
    EXPECT_EQ(rig.sent.back(), (Bytes{0xB1, 0x30, Zr5EEUnlock_Guard}));
}

TEST_F(LegacyTest, RefusedSendsAndAWrongStatusByte)
{
    boot_sim_init(&rig.sim, BootSimMode_Firmware, gFixup, true);
    rig.update.deviceVersion = {0, 5, 1};
    rig.changeReply = [](Bytes& unit) {
        // Only the status byte is changed; the replies must still be accepted by their other two
        // bytes.
        if (unit.size() == 3 && (unit[1] == 0x34 || unit[1] == 0x35)) unit[0] = 0xB5;
    };
    u32 refusals = 0;
    rig.refuseIf = [&](const u8* d, u32) {
        // Every tenth EEPROM read is refused once.
        static u32 n;
        // Refused sends are counted as well, so the retry after number 10 is number 11 and goes
        // through.
        if (d[1] == 0x36 && ++n % 10 == 0 && refusals < 50)
        {
            ++refusals;
            return true;
        }
        return false;
    };
    run(legacy_prepare_eeprom_frame, 5);
    EXPECT_EQ(rig.update.step, 5u);
    EXPECT_GT(refusals, 0u);
    EXPECT_EQ(rig.sim.eeprom[0x3FF], 0x00);
    // A refused send is simply tried again; it must not throw away what has been read so far.
    EXPECT_EQ(rig.log().find("starting over"), std::string::npos);
}

TEST_F(LegacyTest, RecoveryProbe)
{
    // The old bootloader after a power-up with boot flag 0 answers both.
    boot_sim_init(&rig.sim, BootSimMode_OldBootloader, gFixup);
    rig.sim.oldTransfer = true;
    rig.update.stage = 1;
    for (u32 i = 0; i < 20 && rig.update.stage == 1; ++i)
    {
        recovery_probe_legacy_frame(&rig.update, kDt);
        rig.pump(kDt);
    }
    EXPECT_EQ(rig.update.stage, 3u);
    EXPECT_EQ(rig.update.kind, (u32)UpdateKind_Legacy);

    // A wrong answer is "not found", without a restart.
    UpdateState fresh = {};
    fresh.midiInput = rig.update.midiInput;
    fresh.midiOutput = rig.update.midiOutput;
    fresh.stage = 1;
    rig.changeReply = [](Bytes& unit) { unit[2] ^= 1; };
    for (u32 i = 0; i < 20 && fresh.step < 2; ++i)
    {
        recovery_probe_legacy_frame(&fresh, kDt);
        rig.pump(kDt);
    }
    // "Not found" shows as step 2 with the stage still at 1, where a find moves the stage to 3.
    EXPECT_EQ(fresh.step, 2u);
    EXPECT_EQ(fresh.stage, 1u);
    EXPECT_EQ(rig.log().find("Restarted"), std::string::npos);
}

// Writes the blocks as Intel HEX text. The upper address half is written once for each block, so a
// block must not cross a 64 KB boundary.
std::string hex_text(const Blocks& blocks)
{
    std::string text;
    char line[600];
    for (const auto& b : blocks)
    {
        u32 page = b.first >> 16;
        // The checksum is the two's complement of the byte sum. For page 0 the sum is 2 + 4 = 6
        // and the checksum 0xFA; the outer mask turns 0x100 into 0 when the sum's low byte is 0.
        u32 sum = 2 + 4 + (page >> 8) + (page & 0xFF);
        snprintf(line, sizeof(line), ":02000004%04X%02X\n", page, (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
        for (size_t at = 0; at < b.second.size(); at += 16)
        {
            // The last record may be shorter: 300 bytes give 18 records of 16 and one of 12.
            u32 n = (u32)std::min<size_t>(16, b.second.size() - at);
            u32 address = (b.first + (u32)at) & 0xFFFF;
            u32 s = n + (address >> 8) + (address & 0xFF);
            std::string data;
            for (u32 i = 0; i < n; ++i)
            {
                char pair[3];
                snprintf(pair, sizeof(pair), "%02X", b.second[at + i]);
                data += pair;
                s += b.second[at + i];
            }
            snprintf(line, sizeof(line), ":%02X%04X00%s%02X\n", n, address, data.c_str(), (0x100 - (s & 0xFF)) & 0xFF);
            text += line;
        }
    }
    return text + ":00000001FF\n";
}

TEST(LegacyImages, LoadLegacyFirmware)
{
    struct Case
    {
        const char* name;
        Blocks fixup, firmware;
        u32 ok;
    };
    Bytes row = rig_bytes(64, 1), prog = rig_bytes(300, 2);
    // The firmware needs a first block at 0 with at least 64 bytes, so 63 are refused. The fix-up
    // has to start at 0 and end below 0x800, while the firmware's own first block may run past
    // that address.
    const Case cases[] = {
        {"both fine", {{0, rig_bytes(0x5B7, 3)}}, {{0, row}, {0x800, prog}}, 1},
        {"no block at 0", {{0, rig_bytes(100, 3)}}, {{0x800, prog}}, 0},
        {"a 63-byte block 0", {{0, rig_bytes(100, 3)}}, {{0, rig_bytes(63, 4)}, {0x800, prog}}, 0},
        {"an empty fix-up", {}, {{0, row}, {0x800, prog}}, 0},
        {"a fix-up only at 0x500", {{0x500, rig_bytes(100, 3)}}, {{0, row}, {0x800, prog}}, 0},
        {"a fix-up ending at 0x800", {{0, rig_bytes(0x800, 3)}}, {{0, row}, {0x800, prog}}, 0},
        {"firmware block 0 past 0x800", {{0, rig_bytes(100, 3)}}, {{0, rig_bytes(0x1000, 5)}}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        // No blocks means a truly empty buffer here, not a file holding just the end record.
        std::string fixupText = c.fixup.empty() ? "" : hex_text(c.fixup);
        std::string firmwareText = hex_text(c.firmware);
        EXPECT_EQ(load_legacy_firmware(&rig.update, OA_Buffer{fixupText.size(), (u8*)fixupText.data()},
                                       OA_Buffer{firmwareText.size(), (u8*)firmwareText.data()}),
                  c.ok);
        if (c.ok)
        {
            // The legacy program is the first 64 bytes of the firmware as an image of its own; the
            // firmware's block keeps its full size.
            ASSERT_EQ(rig.update.legacyProgram.count, 1u);
            EXPECT_EQ(rig.update.legacyProgram.blocks[0].size, 64u);
            EXPECT_EQ(rig.update.firmware.blocks[0].size, (u32)c.firmware[0].second.size());
            // The 64 bytes are a copy in separate memory, so changing one image can't alter the
            // other.
            EXPECT_NE(rig.update.legacyProgram.blocks[0].data, rig.update.firmware.blocks[0].data);
            EXPECT_EQ(memcmp(rig.update.legacyProgram.blocks[0].data, c.firmware[0].second.data(), 64), 0);
        }
    }
}
} // namespace
