// boot_sim.cpp: the simulated loudspeaker of boot_sim.h.
#include "boot_sim.h"

#ifndef BOOT_SIM_NO_GTEST
#include <gtest/gtest.h>
#endif
#include <string.h>
#include <zlib.h>

#include <random>

#include "ring_sim/ring_sim.h"
#include "zr5_midi_wrappers.h"

namespace
{
const u32 kFlashSize = 0x10000;
const u32 kConfigAddress = 0x200000;
// Last byte of the 1,024-byte EEPROM. 0xFF there lets a restart try the firmware; with any other
// value the loudspeaker stays in its bootloader.
const u32 kBootFlag = 0x3FF;

u32 le32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

// Every later unit is ignored in this mode. The test fails here unless it set expectBrick
// beforehand; built without gtest, the brick is only recorded in the sim.
void fail_brick(BootSim* sim, const std::string& reason)
{
    sim->brick = reason;
    sim->mode = BootSimMode_Bricked;
#ifndef BOOT_SIM_NO_GTEST
    if (!sim->expectBrick) ADD_FAILURE() << "loudspeaker bricked: " << reason;
#endif
}

bool row0_erased(BootSim* sim)
{
    for (u32 i = 0; i < 64; ++i)
        if (sim->flash[i] != 0xFF) return false;
    return true;
}

// Row 0 (the first 64 bytes) is left out of the comparison, so a changed row 0 still counts as
// intact; a restart only asks that it is not erased. An empty fix-up is never intact.
bool new_bootloader_intact(BootSim* sim)
{
    if (sim->fixup.size() <= 64) return !sim->fixup.empty();
    return memcmp(sim->flash + 64, sim->fixup.data() + 64, sim->fixup.size() - 64) == 0;
}

// The descriptor at 0x800 holds "ZR5F", then little-endian version, length and CRC-32, and the
// checked bytes start at 0x810. The length is bounded first, so that the CRC never reads past the
// end of flash.
bool descriptor_matches(BootSim* sim)
{
    const u8* d = sim->flash + 0x800;
    if (memcmp(d, "ZR5F", 4) != 0) return false;
    u32 length = le32(d + 8);
    if (length > kFlashSize - 0x810) return false;
    return (u32)crc32(0, d + 16, length) == le32(d + 12);
}

// Where the loudspeaker goes on a reset or a power-up.
void boot_sim_restart(BootSim* sim, bool powerUp)
{
    // A restart loses the EEPROM unlock and a half-received old-style block, but keeps flash,
    // EEPROM and the fault settings.
    ++sim->resets;
    sim->eeUnlocked = false;
    sim->oldBlock.clear();
    sim->oldSum = 0;
    bool newInFlash = !sim->fixup.empty() && new_bootloader_intact(sim);
    if (newInFlash) sim->hasOldBootloader = false; // the fix-up replaced it
    if (!sim->hasOldBootloader)
    {
        // With the old bootloader gone, the new one must be able to start, so these checks come
        // before the boot flag is looked at: a valid firmware does not save a loudspeaker without
        // a bootloader.
        if (row0_erased(sim)) return fail_brick(sim, "row 0 erased");
        if (!newInFlash) return fail_brick(sim, "new bootloader changed");
    }
    if (sim->eeprom[kBootFlag] == 0xFF)
    {
        if (!descriptor_matches(sim)) return fail_brick(sim, "firmware descriptor does not match");
        sim->mode = BootSimMode_Firmware;
        ++sim->firmwareStarts;
        // handle_unit drops whatever arrives before this time, so a host that speaks too early
        // gets no answer.
        sim->listenFrom = sim->now + sim->faults.returnLate;
        return;
    }
    if (sim->hasOldBootloader)
    {
        sim->mode = BootSimMode_OldBootloader;
        // A power-up opens the old bootloader for blocks by itself. A plain reset keeps the
        // earlier state, so after an entry from the firmware the host must still send the 0x57
        // message.
        sim->oldTransfer = powerUp || sim->oldTransfer;
    }
    else
    {
        sim->mode = BootSimMode_NewBootloader;
    }
}

// Replies are numbered from 1, so a fault number of 0 matches none. Dropped replies still use up a
// number; those suppressed by silent do not.
void queue_reply(BootSim* sim, std::vector<u8> bytes, f64 extra)
{
    if (sim->faults.silent) return;
    u32 n = ++sim->replies;
    if (n == sim->faults.dropReply) return;
    if (sim->faults.dropEvery && n % sim->faults.dropEvery == 0) return;
    if (n == sim->faults.strayBeforeReply)
    {
        // The stray message takes three byte times of its own and moves lastOut, so the real reply
        // queues up behind it.
        f64 at = std::max(sim->now, sim->lastOut) + (sim->bytesPerSecond > 0 ? 3 / sim->bytesPerSecond : 0);
        sim->lastOut = at;
        sim->outgoing.push_back({at, {0xB0, 0x07, 0x40}});
    }
    // The flip is made in the finished bytes, after any checksum was formed, so the host has to
    // notice the damage itself.
    if (n == sim->faults.flipReply && sim->faults.flipByte < bytes.size()) bytes[sim->faults.flipByte] ^= 1;
    f64 ready = sim->now + extra + (n == sim->faults.delayReply ? sim->faults.delaySeconds : 0);
    // A reply starts when it is ready and the line is free. At 1,000 bytes per second, with the
    // line busy until 2.005 s, an 8-byte reply ready at 2.000 s is done at 2.013 s. Times in
    // outgoing therefore never decrease, and readers need only look at its front.
    f64 start = std::max(ready, sim->lastOut);
    f64 done = start + (sim->bytesPerSecond > 0 ? bytes.size() / sim->bytesPerSecond : 0);
    sim->lastOut = done;
    sim->outgoing.push_back({done, std::move(bytes)});
}

// A range must lie wholly in flash or wholly in the 64 configuration bytes. At 0xFFC0 a length of
// 64 fits exactly and 128 is refused.
bool in_program(u32 address, u32 length)
{
    return (address < kFlashSize && length <= kFlashSize - address) ||
           (address >= kConfigAddress && address - kConfigAddress + length <= 64);
}

// The address must already have passed in_program, or be known to lie in one of the two areas;
// nothing is checked here.
u8* program_at(BootSim* sim, u32 address)
{
    return address < kFlashSize ? &sim->flash[address] : &sim->config[address - kConfigAddress];
}

// Payload layout: command, length, three address bytes with the lowest first, then data. The unit
// of length depends on the command: bytes for reads and EEPROM, 8-byte groups for writes, 64-byte
// rows for erases. Replies use the framing of the request.
void handle_packet(BootSim* sim, const BootSimPacket& packet)
{
    const std::vector<u8>& p = packet.payload;
    u32 command = p[0];
    u32 length = p.size() > 1 ? p[1] : 0;
    u32 address = p.size() >= 5 ? (u32)p[2] | ((u32)p[3] << 8) | ((u32)p[4] << 16) : 0;
    std::vector<u8> error = boot_sim_encode({0xFF}, packet.sysex);
    if (command == 0 && p.size() == 2)
    {
        sim->trace.push_back({0, 0, length, packet.sysex, sim->now});
        queue_reply(sim, boot_sim_encode({0, 2, sim->bootMinor, sim->bootMajor}, packet.sysex), 0);
        return;
    }
    if (p.size() < 5) return queue_reply(sim, error, 0);
    const u8* data = p.data() + 5;
    u32 dataSize = (u32)p.size() - 5;
    switch (command)
    {
    case 1:
        // A program read of length 0 is the reset command. It is traced as 0xF0 to tell it from a
        // real read, and it gets no reply.
        if (length == 0)
        {
            sim->trace.push_back({0xF0, address, 0, packet.sysex, sim->now});
            boot_sim_restart(sim, false);
            return;
        }
        sim->trace.push_back({1, address, length, packet.sysex, sim->now});
        if (dataSize || !in_program(address, length)) return queue_reply(sim, error, 0);
        {
            std::vector<u8> reply = {1, (u8)length, p[2], p[3], p[4]};
            for (u32 i = 0; i < length; ++i) reply.push_back(*program_at(sim, address + i));
            // Only the copy sent back is changed, in its last byte, and the checksum is formed
            // afterwards. The host receives a valid packet whose data differs from flash.
            if (++sim->programReads == sim->faults.changeReadback) reply[5 + length - 1] ^= 0x40;
            queue_reply(sim, boot_sim_encode(reply, packet.sysex), 0);
        }
        return;
    case 2:
        sim->trace.push_back({2, address, length * 8, packet.sysex, sim->now});
        if (dataSize != length * 8 || address % 8 || !in_program(address, length * 8))
            return queue_reply(sim, error, 0);
        {
            // From the chosen write on, each write loses one bit, in its first nonzero data byte.
            bool loseBit = sim->faults.bitLostFromWrite && sim->programWrites + 1 >= sim->faults.bitLostFromWrite;
            for (u32 i = 0; i < dataSize; ++i)
            {
                // Programming can only clear bits, as in real flash: writing 0x3C over 0xF0 leaves
                // 0x30. A row must be erased before new data reads back unchanged.
                u8* cell = program_at(sim, address + i);
                *cell &= data[i];
                // The stuck bits read as set whatever was written. A negative stuckAddress matches
                // no cell.
                if ((s32)(address + i) == sim->faults.stuckAddress) *cell |= sim->faults.stuckMask;
                if (loseBit && data[i])
                {
                    *cell &= (u8)(data[i] - 1); // the lowest bit set
                    loseBit = false;
                }
            }
        }
        queue_reply(sim, boot_sim_encode({2}, packet.sysex), 0);
        // The reply is queued before either fault takes hold, so the host sees this write
        // acknowledged and meets the silence or the reset afterwards.
        if (++sim->programWrites == sim->faults.silentAfterWrite) sim->faults.silent = true;
        if (sim->programWrites == sim->faults.resetAfterChunk) boot_sim_restart(sim, false);
        return;
    case 3:
        sim->trace.push_back({3, address, length * 64, packet.sysex, sim->now});
        if (dataSize || address % 64 || !length || !in_program(address, length * 64)) return queue_reply(sim, error, 0);
        for (u32 i = 0; i < length * 64; ++i)
        {
            u8* cell = program_at(sim, address + i);
            *cell = 0xFF;
        }
        // Unlike the write case, silence starts before the reply: the rows are erased but the host
        // never hears so.
        if (++sim->erases == sim->faults.silentAfterErase) sim->faults.silent = true;
        // Flash is already erased at this point; only the reply waits for the erase time, for
        // example four rows for four times eraseSecondsPerRow.
        queue_reply(sim, boot_sim_encode({3}, packet.sysex), length * sim->eraseSecondsPerRow);
        return;
    case 4:
        sim->trace.push_back({4, address, length, packet.sysex, sim->now});
        if (dataSize || address + length > 1024) return queue_reply(sim, error, 0);
        {
            std::vector<u8> reply = {4, (u8)length, p[2], p[3], p[4]};
            for (u32 i = 0; i < length; ++i) reply.push_back(sim->eeprom[address + i]);
            queue_reply(sim, boot_sim_encode(reply, packet.sysex), 0);
        }
        return;
    case 5:
        sim->trace.push_back({5, address, length, packet.sysex, sim->now});
        if (dataSize != length || address + length > 1024) return queue_reply(sim, error, 0);
        // An ignored write is acknowledged like any other, so only reading the EEPROM back reveals
        // it. The fault counts down by one per write.
        if (sim->faults.ignoreEepromWrites) --sim->faults.ignoreEepromWrites;
        else memcpy(sim->eeprom + address, data, length);
        queue_reply(sim, boot_sim_encode({5}, packet.sysex), 0);
        return;
    default:
        sim->trace.push_back({command, address, length, packet.sysex, sim->now});
        return queue_reply(sim, error, 0);
    }
}

// Answers go out on the sixteenth channel with the value cut to 7 bits, and pass through
// queue_reply, so the reply faults apply to them too.
void cc_reply(BootSim* sim, u8 controller, u8 value) { queue_reply(sim, {0xBF, controller, (u8)(value & 0x7F)}, 0); }

// The EEPROM is reached through a position that 0x33 rewinds and each read or write moves on by
// one, wrapping from 1,023 to 0. The host never names an address.
void handle_firmware_cc(BootSim* sim, u8 controller, u8 value)
{
    switch (controller)
    {
    case Zr5Controller_EEUnlock: sim->eeUnlocked = value == Zr5EEUnlock_Guard; break;
    case 0x33: sim->eePosition = 0; break;
    case 0x36:
    {
        u8 b = sim->eeprom[sim->eePosition];
        sim->eePosition = (sim->eePosition + 1) & 0x3FF;
        // The controller number carries the top bit that a 7-bit value cannot: 0xC5 is sent as
        // controller 0x37 with value 0x45.
        cc_reply(sim, b < 0x80 ? 0x36 : 0x37, b);
        break;
    }
    case 0x34:
    case 0x35:
    {
        // Taken before the position moves on, since the reply fault below concerns only the boot
        // flag's own write.
        bool flag = sim->eePosition == kBootFlag;
        // While locked, nothing is stored, yet the position advances and the reply is sent as
        // usual.
        if (sim->eeUnlocked) sim->eeprom[sim->eePosition] = (u8)(value | (controller == 0x35 ? 0x80 : 0));
        sim->eePosition = (sim->eePosition + 1) & 0x3FF;
        if (flag && sim->faults.dropFlagWriteReply)
        {
            --sim->faults.dropFlagWriteReply;
            break;
        }
        // The reply returns the value with its seven bits inverted: 0x12 is answered with 0x6D.
        cc_reply(sim, controller, (u8)(value ^ 0x7F));
        break;
    }
    case 0x5F:
    {
        u32 v = boot_sim_firmware_version(sim);
        // Two version nibbles share one byte: version 0x01020000 gives 0x12.
        cc_reply(sim, 0x5F, (u8)((((v >> 24) & 0xF) << 4) | ((v >> 16) & 0xF)));
        break;
    }
    case Zr5Controller_Upload:
        if (value != Zr5Upload_Entry) break;
        // The flag is cleared without the unlock and no restart is counted. Later resets therefore
        // stay in a bootloader until the flag is 0xFF again.
        sim->eeprom[kBootFlag] = 0;
        sim->mode = sim->hasOldBootloader ? BootSimMode_OldBootloader : BootSimMode_NewBootloader;
        sim->oldTransfer = false;
        sim->listenFrom = sim->now + sim->faults.enterLate;
        break;
    default: break;
    }
}

// One 64-byte block goes low address, high address, data bytes, then checksum. Entry and reboot
// are obeyed at any time and get no direct reply; the rest is ignored until a transfer is open.
void handle_old_cc(BootSim* sim, u8 controller, u8 value)
{
    if (controller == 0x57)
    {
        if (value == Zr5LegacyBoot_Entry) sim->oldTransfer = true;
        return;
    }
    if (controller == Zr5Controller_Reboot)
    {
        if (value == Zr5Reboot_Value) boot_sim_restart(sim, false);
        return;
    }
    if (!sim->oldTransfer) return;
    switch (controller)
    {
    case 0x58:
        sim->oldLow = value;
        // The low address opens a block, so a host can abandon a spoilt one by sending it again.
        sim->oldBlock.clear();
        sim->oldSum = 0;
        cc_reply(sim, 0x58, value);
        break;
    case 0x59:
        sim->oldHigh = value;
        cc_reply(sim, 0x59, value);
        break;
    case 0x5A:
    case 0x5B:
    {
        u8 b = (u8)(value | (controller == 0x5B ? 0x80 : 0));
        // Bytes past the 64th are not stored but still enter the sum and are answered.
        if (sim->oldBlock.size() < 64) sim->oldBlock.push_back(b);
        sim->oldSum += b;
        cc_reply(sim, controller, (u8)(value ^ 0x7F));
        break;
    }
    case 0x5C:
    case 0x5D:
    {
        u8 c = (u8)(value | (controller == 0x5D ? 0x80 : 0));
        // The low part counts 64-byte rows and the high part steps of 8 KiB: high 1 and low 2 give
        // 0x2080.
        u32 address = (sim->oldHigh << 13) | (sim->oldLow << 6);
        // The checksum is the inverted low byte of the sum: a sum of 0x1234 needs 0xCB.
        bool ok = c == (u8)((sim->oldSum & 0xFF) ^ 0xFF) && address + 64 <= kFlashSize;
        if (ok)
        {
            // The row is erased with the write, so no separate erase is needed and a short block
            // leaves 0xFF behind it.
            memset(sim->flash + address, 0xFF, 64);
            memcpy(sim->flash + address, sim->oldBlock.data(), sim->oldBlock.size());
        }
        sim->trace.push_back({0x5C, address, (u32)sim->oldBlock.size(), 0, sim->now});
        sim->oldBlock.clear();
        sim->oldSum = 0;
        cc_reply(sim, controller, ok ? 1 : 0);
        break;
    }
    default: break;
    }
}

void handle_unit(BootSim* sim, const std::vector<u8>& unit)
{
    // Recorded before any filtering, so tests also see units that the loudspeaker ignored.
    sim->received.push_back(unit);
    if (sim->mode == BootSimMode_Bricked || sim->now < sim->listenFrom) return;
    if (unit[0] == 0xF0 || unit[0] == 0x0F)
    {
        if (sim->mode != BootSimMode_NewBootloader) return;
        BootSimPacket packet = boot_sim_decode(unit);
        // A packet with bad framing or a bad checksum is dropped without a reply; the host can
        // only time out.
        if (packet.ok) handle_packet(sim, packet);
        return;
    }
    // Alone (no ring around it), the firmware passes the counting query on
    // as the ring's loudspeakers do, one channel lower.
    if (unit.size() == 3 && unit[0] == 0xBD && sim->mode == BootSimMode_Firmware)
    {
        // This goes straight to outgoing, so it is not numbered as a reply and the drop, flip and
        // delay faults do not touch it.
        if (!sim->faults.silent) sim->outgoing.push_back({std::max(sim->now, sim->lastOut), {0xBC, unit[1], unit[2]}});
        return;
    }
    if (unit.size() != 3 || unit[0] != 0xB1) return;
    if (sim->mode == BootSimMode_Firmware) handle_firmware_cc(sim, unit[1], unit[2]);
    else if (sim->mode == BootSimMode_OldBootloader) handle_old_cc(sim, unit[1], unit[2]);
}

// Frames the program's bytes: SysEx to 0xF7, raw packets from 0x0F 0x0F to
// an unescaped 0x04, channel messages of three bytes.
void frame_byte(BootSim* sim, u8 b, f64 time)
{
    // parseKind is 0 between units, 1 in SysEx, 2 in a raw packet and 3 in a channel message. Each
    // finished unit carries the time of its last byte.
    std::vector<u8>& u = sim->parse;
    if (sim->parseKind == 1)
    {
        u.push_back(b);
        if (b == 0xF7)
        {
            sim->incoming.push_back({time, u});
            sim->parseKind = 0;
        }
        return;
    }
    if (sim->parseKind == 2)
    {
        u.push_back(b);
        bool escaped = false;
        // Rescans from behind the two 0x0F bytes to learn whether the last byte is escaped. In 05
        // 04 the 0x04 is data; in 05 05 04 the second 0x05 is the data and the 0x04 ends the
        // packet.
        for (size_t i = 2; i + 1 < u.size(); ++i) escaped = u[i] == 0x05 && !escaped;
        if (b == 0x04 && !escaped)
        {
            sim->incoming.push_back({time, u});
            sim->parseKind = 0;
        }
        return;
    }
    if (sim->parseKind == 3)
    {
        if (b >= 0x80)
        {
            // A new status byte drops the unfinished message and falls through, so that it can
            // start a unit of its own.
            sim->parseKind = 0;
        }
        else
        {
            u.push_back(b);
            if (u.size() == 3)
            {
                sim->incoming.push_back({time, u});
                sim->parseKind = 0;
            }
            return;
        }
    }
    if (b == 0xF0)
    {
        u = {b};
        sim->parseKind = 1;
    }
    else if (b >= 0x80 && b < 0xF0)
    {
        u = {b};
        sim->parseKind = 3;
    }
    else if (b == 0x0F)
    {
        // The first 0x0F waits in the buffer with parseKind still 0. Only one directly after it
        // opens a packet, because any other stray byte clears the buffer.
        if (u.size() == 1 && u[0] == 0x0F && sim->parseKind == 0)
        {
            u.push_back(b);
            sim->parseKind = 2;
        }
        else
        {
            u = {b};
        }
    }
    else
    {
        u.clear();
    }
}
} // namespace

void boot_sim_init(BootSim* sim, u32 mode, const std::vector<u8>& fixup, bool oldBootloader)
{
    *sim = BootSim();
    // This points into the structure itself, so a BootSim must not be copied or moved after this
    // call.
    sim->eeprom = sim->ownEeprom;
    memset(sim->flash, 0xFF, sizeof(sim->flash));
    memset(sim->config, 0xFF, sizeof(sim->config));
    // The boot flag becomes 0xFF as well, so a restart tries the firmware whatever mode was given
    // here.
    memset(sim->ownEeprom, 0xFF, sizeof(sim->ownEeprom));
    sim->fixup = fixup;
    sim->mode = mode;
    sim->hasOldBootloader = oldBootloader || mode == BootSimMode_OldBootloader;
    // Without the old bootloader the fix-up is placed at address 0 and must fit in flash.
    // Otherwise flash stays erased and the fix-up is only kept for later comparison.
    if (!sim->hasOldBootloader) memcpy(sim->flash, fixup.data(), fixup.size());
}

// Sets the bytes outright, without the bit-clearing rule, trace or faults of a packet write. Every
// address must lie in flash or the configuration bytes.
void boot_sim_write_flash(BootSim* sim, u32 address, const std::vector<u8>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) *program_at(sim, address + (u32)i) = bytes[i];
}

// Builds an image that descriptor_matches accepts when placed at 0x800. The size includes the
// 16-byte header and must be at least 16; the same seed gives the same bytes.
std::vector<u8> boot_sim_firmware_body(u32 version, u32 size, u32 seed)
{
    std::mt19937 rng(seed);
    std::vector<u8> rest(size - 16);
    for (u8& b : rest) b = (u8)rng();
    u32 crc = (u32)crc32(0, rest.data(), (uInt)rest.size());
    std::vector<u8> body = {'Z', 'R', '5', 'F'};
    for (u32 v : {version, (u32)rest.size(), crc})
        for (u32 i = 0; i < 4; ++i) body.push_back((u8)(v >> (8 * i)));
    body.insert(body.end(), rest.begin(), rest.end());
    return body;
}

// Returns 0 unless the firmware is running and its descriptor still matches.
u32 boot_sim_firmware_version(BootSim* sim)
{
    if (sim->mode != BootSimMode_Firmware || !descriptor_matches(sim)) return 0;
    return le32(sim->flash + 0x804);
}

void boot_sim_host_send(BootSim* sim, const u8* bytes, u32 count)
{
    for (u32 i = 0; i < count; ++i)
    {
        // Each byte follows the one before it: at 1,000 bytes per second, three bytes sent on an
        // idle line arrive 1, 2 and 3 ms from now. Nothing is handled until the clock is advanced.
        f64 t = std::max(sim->now, sim->lastIn) + (sim->bytesPerSecond > 0 ? 1.0 / sim->bytesPerSecond : 0);
        sim->lastIn = t;
        frame_byte(sim, bytes[i], t);
    }
    // Without a line speed the units are due at once, so they are handled here, and replies with
    // no delay are delivered before the call returns.
    if (sim->bytesPerSecond <= 0) boot_sim_advance(sim, 0);
}

// Works through arrivals and replies in order of time. The next event is looked up afresh each
// round, because handling a unit may queue a reply that falls due within the same span.
void boot_sim_advance(BootSim* sim, f64 seconds)
{
    f64 end = sim->now + seconds;
    for (;;)
    {
        f64 nextIn = sim->incoming.empty() ? 1e300 : sim->incoming.front().time;
        f64 nextOut = sim->outgoing.empty() ? 1e300 : sim->outgoing.front().time;
        f64 next = std::min(nextIn, nextOut);
        if (next > end) break;
        sim->now = std::max(sim->now, next);
        // On equal times the reply goes first, so it is delivered before the next unit can change
        // the state.
        if (nextOut <= nextIn)
        {
            sim->delivered.push_back(std::move(sim->outgoing.front().bytes));
            sim->outgoing.pop_front();
        }
        else
        {
            std::vector<u8> unit = std::move(sim->incoming.front().bytes);
            sim->incoming.pop_front();
            handle_unit(sim, unit);
        }
    }
    sim->now = end;
}

// Hands over one unit per call and returns its full size, even when only capacity bytes were
// copied; a result above capacity means the unit was cut.
u32 boot_sim_take(BootSim* sim, u8* dest, u32 capacity)
{
    if (sim->delivered.empty()) return 0;
    std::vector<u8> unit = std::move(sim->delivered.front());
    sim->delivered.pop_front();
    memcpy(dest, unit.data(), std::min<size_t>(capacity, unit.size()));
    return (u32)unit.size();
}

void boot_sim_power_cycle(BootSim* sim)
{
    ++sim->powerUps;
    // Bytes under way in both directions are lost, while replies already delivered can still be
    // taken.
    sim->outgoing.clear();
    sim->incoming.clear();
    sim->parse.clear();
    sim->parseKind = 0;
    // Must come before the restart, which may set a later time of its own through returnLate.
    sim->listenFrom = sim->now;
    boot_sim_restart(sim, true);
}

// The result stays not ok, with an empty payload, unless the header fits, an unescaped 0x04 ends
// the data and the checksum holds.
BootSimPacket boot_sim_decode(const std::vector<u8>& unit)
{
    BootSimPacket packet = {false, 0, {}};
    size_t at;
    if (unit.size() >= 8 && unit[0] == 0xF0)
    {
        if (unit[1] != gZr5SysexManufacturer[0] || unit[2] != gZr5SysexManufacturer[1] ||
            unit[3] != gZr5SysexManufacturer[2] || unit[4] != Zr5Sysex_Device || unit[5] != 0x0F || unit[6] != 0x0F ||
            unit.back() != 0xF7)
            return packet;
        packet.sysex = 1;
        at = 7;
    }
    else if (unit.size() >= 3 && unit[0] == 0x0F && unit[1] == 0x0F)
    {
        at = 2;
    }
    else
    {
        return packet;
    }
    std::vector<u8> out;
    bool ended = false;
    while (at < unit.size())
    {
        u8 b = unit[at];
        if (b == 0x05 && at + 1 < unit.size())
        {
            out.push_back(unit[at + 1]);
            at += 2;
        }
        else if (packet.sysex && b == 0x0E && at + 1 < unit.size())
        {
            // SysEx data has only seven bits, so 0x0E marks a byte whose top bit was removed: 0E
            // 7E stands for 0xFE.
            out.push_back((u8)(unit[at + 1] | 0x80));
            at += 2;
        }
        else if (b == 0x04)
        {
            ended = true;
            break;
        }
        else
        {
            out.push_back(b);
            ++at;
        }
    }
    if (!ended || out.size() < 2) return packet;
    u32 sum = 0;
    for (u8 b : out) sum += b;
    // The checksum byte brings the whole sum to a multiple of 256: payload 00 02 carries 0xFE.
    if (sum & 0xFF) return packet;
    out.pop_back();
    packet.payload = out;
    packet.ok = true;
    return packet;
}

std::vector<u8> boot_sim_encode(const std::vector<u8>& payload, u32 sysex)
{
    std::vector<u8> out;
    out.reserve(2 * payload.size() + 12);
    if (sysex)
    {
        out.push_back(0xF0);
        for (u8 b : gZr5SysexManufacturer) out.push_back(b);
        out.push_back(Zr5Sysex_Device);
    }
    out.push_back(0x0F);
    out.push_back(0x0F);
    u32 sum = 0;
    std::vector<u8> all = payload;
    for (u8 b : payload) sum += b;
    all.push_back((u8)(256 - (sum & 0xFF)));
    // The checksum is escaped like the payload. In SysEx 0x85 becomes 0E 05, which decodes
    // correctly because the 0x0E is read first and claims the byte after it.
    for (u8 b : all)
    {
        if (b == 0x04 || b == 0x05 || b == 0x0F || (sysex && b == 0x0E))
        {
            out.push_back(0x05);
            out.push_back(b);
        }
        else if (sysex && b >= 0x80)
        {
            out.push_back(0x0E);
            out.push_back((u8)(b & 0x7F));
        }
        else
        {
            out.push_back(b);
        }
    }
    out.push_back(0x04);
    if (sysex) out.push_back(0xF7);
    return out;
}

// Takes one whole unit at the current time, past the line timing and the byte framing.
void boot_sim_receive_unit(BootSim* sim, const u8* bytes, u32 size)
{
    if (size) handle_unit(sim, std::vector<u8>(bytes, bytes + size));
}

static void boot_sim_ring_firmware_byte(BootSimRing* link)
{
    // Remembering the start count keeps the pump from repeating this until the firmware starts
    // again. If no valid firmware runs, the ring keeps the version it had.
    link->firmwareStarts = link->sim->firmwareStarts;
    u32 v = boot_sim_firmware_version(link->sim);
    if (v) ring_sim_set_firmware(link->ring, link->speaker, (u8)((((v >> 24) & 0xF) << 4) | ((v >> 16) & 0xF)), (u8)v);
}

static int boot_sim_ring_hook(void* user, RingSim* ring, u32 speaker, const u8* bytes, u32 size)
{
    BootSimRing* link = (BootSimRing*)user;
    (void)speaker;
    link->sim->now = std::max(link->sim->now, ring_sim_now_us(ring) / 1e6);
    // In firmware mode only the upload entry is taken, and 0 is returned for the rest. In any
    // other mode every unit comes here, even if the simulator then ignores it.
    bool take = link->sim->mode != BootSimMode_Firmware ||
                (size == 3 && bytes[0] == 0xB1 && bytes[1] == Zr5Controller_Upload);
    if (!take) return 0;
    boot_sim_receive_unit(link->sim, bytes, size);
    boot_sim_ring_pump(link);
    return 1;
}

void boot_sim_attach(BootSimRing* link, BootSim* sim, RingSim* ring, u32 speaker)
{
    link->sim = sim;
    link->ring = ring;
    link->speaker = speaker;
    RingSimSpeaker* s = ring_sim_speaker(ring, speaker);
    // Copied before the pointer is switched, so the prepared contents carry over. From then on
    // both simulators work on the same bytes and a boot flag written by one is seen by the other.
    memcpy(s->eeprom[0], sim->ownEeprom, sizeof(sim->ownEeprom));
    sim->eeprom = s->eeprom[0];
    // The ring does the line timing, so replies here are held back only by erase times and delay
    // faults.
    sim->bytesPerSecond = 0;
    boot_sim_ring_firmware_byte(link);
    // The ring keeps the link as the hook's user pointer, so the link and its sim must stay alive
    // while the hook can be called.
    ring_sim_set_hook(ring, speaker, boot_sim_ring_hook, link);
}

void boot_sim_ring_pump(BootSimRing* link)
{
    BootSim* sim = link->sim;
    sim->now = std::max(sim->now, ring_sim_now_us(link->ring) / 1e6);
    // The small margin lets a reply due at this very moment through when rounding has put its time
    // a hair above the clock.
    while (!sim->outgoing.empty() && sim->outgoing.front().time <= sim->now + 1e-9)
    {
        std::vector<u8> unit = std::move(sim->outgoing.front().bytes);
        sim->outgoing.pop_front();
        ring_sim_emit_from(link->ring, link->speaker, unit.data(), (u32)unit.size());
    }
    if (sim->firmwareStarts != link->firmwareStarts) boot_sim_ring_firmware_byte(link);
}

void boot_sim_ring_advance(BootSimRing* link, u64 ms)
{
    // Going one millisecond at a time lets each reply enter the ring close to when it falls due,
    // instead of all of them at the end.
    for (u64 i = 0; i < ms; ++i)
    {
        ring_sim_advance(link->ring, 1);
        boot_sim_ring_pump(link);
    }
}
