// boot_sim.h: a simulated ZR5 loudspeaker as a firmware update sees it:
// its firmware's EEPROM controllers and Upload, the new packet bootloader,
// the old Control Change bootloader, flash and EEPROM, and faults.
//
// An independent peer of the update code: written from the wire rules
// alone, it shares only the vocabulary header zr5_midi_wrappers.h (the
// guard values and the SysEx identifier) with the program. Its packet
// decoder and encoder are its own.
//
// Units in: the program's bytes (boot_sim_host_send) are framed here into
// Control Changes, System Exclusive messages and raw packets (0x0F 0x0F up
// to an unescaped 0x04). Units out: replies queued with the time they are
// complete at the program's input; boot_sim_take takes the next delivered
// one, as the program's framing would. boot_sim_advance moves the clock.
// With a byte rate set, both directions carry one byte per 1/rate seconds,
// store-and-forward per unit; an erase adds its time per row.
//
// The memory model: program flash 0..0xFFFF and 64 bytes of configuration
// at 0x200000; erases of whole 64-byte rows; program writes of whole
// 8-byte units that only clear bits; any other access is answered with the
// error command 0xFF. EEPROM: 1024 bytes, the boot flag at 0x3FF, shared
// by the firmware and both bootloaders.
//
// Where the wire rules leave the loudspeaker open, this peer takes the
// simplest reading: the old bootloader erases a 64-byte row and writes the
// bytes it was sent when a block's checksum matches (answer 1, else 0);
// after Upload the old bootloader waits for its entry request, after a
// power-up with boot flag 0 it is in transfer mode at once; once the
// fix-up is in flash and the loudspeaker restarts, the new bootloader has
// replaced the old one. A bootloader request it cannot decode, or whose
// checksum is wrong, gets no answer.
//
// Brick check: a reset or power-up with row 0 erased, or with the new
// bootloader's bytes beyond row 0 changed, or a start of firmware whose
// descriptor ("ZR5F", version, length, CRC-32 at 0x800) does not match,
// records a reason and fails the running test (unless expectBrick is set).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "orvik_types.h"

enum BootSimMode : u32
{
    BootSimMode_Firmware = 0,
    BootSimMode_NewBootloader = 1,
    BootSimMode_OldBootloader = 2,
    BootSimMode_Bricked = 3,
};

struct BootSimFaults
{
    u32 dropReply;        // the n-th reply (1-based) is never sent
    u32 dropEvery;        // every k-th reply is never sent (2: half of them lost)
    u32 delayReply;       // the n-th reply is held back delaySeconds
    f64 delaySeconds;
    u32 flipReply;        // the n-th reply has bit 0 of byte flipByte flipped
    u32 flipByte;
    u32 changeReadback;   // the n-th program read-back has its last data byte changed, checksum good
    u32 ignoreEepromWrites; // so many bootloader EEPROM writes are acknowledged but not stored
    s32 stuckAddress = -1; // flash byte whose stuckMask bits cannot be cleared
    u8 stuckMask;
    u32 resetAfterChunk;  // the loudspeaker restarts by itself after its k-th program write
    u32 bitLostFromWrite; // from the n-th program write on, each write also clears the lowest bit its data leaves set
                          // (a fault of the write path: an erase cannot help, rewriting neither)
    f64 enterLate;        // seconds after Upload before the bootloader listens
    f64 returnLate;       // seconds after a reset into firmware before it listens
    bool silent;          // answers nothing at all
    u32 silentAfterWrite; // silent from the n-th program write on, once it is answered
    u32 silentAfterErase; // silent from the n-th erase on: carried out, its answer lost
    u32 strayBeforeReply; // a stray [B0 07 40] goes out just before the n-th reply
    u32 dropFlagWriteReply; // so many answers to the firmware's EEPROM write of the boot flag 0x3FF are lost
                            // (the byte is written all the same)
};

struct BootSimRequest
{
    u32 command; // 0xF0 for the reset
    u32 address;
    u32 length;  // bytes (program writes: with padding)
    u32 sysex;
    f64 time; // when the loudspeaker took it
};

struct BootSimUnit
{
    f64 time;
    std::vector<u8> bytes;
};

struct BootSim
{
    u8 flash[0x10000];
    u8 config[64];
    u8 ownEeprom[1024];
    u8* eeprom = ownEeprom;
    u32 mode = BootSimMode_Firmware;
    u8 bootMajor = 1, bootMinor = 0; // the new bootloader's version
    bool hasOldBootloader = false;
    std::vector<u8> fixup; // the new bootloader's code, for the brick check
    f64 bytesPerSecond = 0;   // 0: no wire time
    f64 eraseSecondsPerRow = 0;
    BootSimFaults faults;
    bool expectBrick = false;
    std::string brick;

    // Firmware EEPROM access.
    bool eeUnlocked = false;
    u32 eePosition = 0;
    // Old bootloader transfer.
    bool oldTransfer = false;
    u32 oldLow = 0, oldHigh = 0;
    std::vector<u8> oldBlock;
    u32 oldSum = 0;

    f64 now = 0;
    f64 listenFrom = 0; // late entry and late return
    f64 lastIn = 0, lastOut = 0;
    std::deque<BootSimUnit> incoming; // framed, with arrival time
    std::vector<u8> parse;            // the unit being framed
    u32 parseKind = 0;                // 0 none, 1 SysEx, 2 raw packet, 3 channel message
    std::deque<BootSimUnit> outgoing; // with the time they are complete
    std::deque<std::vector<u8>> delivered;

    u32 replies = 0, programWrites = 0, programReads = 0, erases = 0, resets = 0, powerUps = 0, firmwareStarts = 0;
    std::vector<BootSimRequest> trace;
    std::vector<std::vector<u8>> received; // every unit that reached the loudspeaker
};

// A fresh loudspeaker (clock, faults and rates cleared). With the new
// bootloader the fix-up is in flash from 0; with the old one (its code
// outside the flash model) flash starts erased. Row 0 and the firmware
// descriptor are what the brick check looks at.
void boot_sim_init(BootSim* sim, u32 mode, const std::vector<u8>& fixup, bool oldBootloader = false);
void boot_sim_write_flash(BootSim* sim, u32 address, const std::vector<u8>& bytes);
// A firmware body for 0x800 with a matching descriptor.
std::vector<u8> boot_sim_firmware_body(u32 version, u32 size, u32 seed);
// The running firmware's version from its descriptor, 0 when none runs.
u32 boot_sim_firmware_version(BootSim* sim);

void boot_sim_host_send(BootSim* sim, const u8* bytes, u32 count);
// One framed unit reaching the loudspeaker now.
void boot_sim_receive_unit(BootSim* sim, const u8* bytes, u32 size);
void boot_sim_advance(BootSim* sim, f64 seconds);
// The next delivered unit: copies at most capacity bytes, returns its full
// length (0 when none); the unit is gone either way.
u32 boot_sim_take(BootSim* sim, u8* dest, u32 capacity);
void boot_sim_power_cycle(BootSim* sim);

// [SECTION] Behind the simulated ring
// The loudspeaker n of a RingSim runs this BootSim: its hook sees every
// unit first. In firmware the ring's own loudspeaker answers the EEPROM
// controllers and the firmware query (on the ring's EEPROM block 0, which
// the BootSim shares, and with the firmware byte of the flash descriptor)
// and the hook takes only Upload; in a bootloader the hook takes every
// unit. Replies leave through ring_sim_emit_from once due: at once when
// nothing delays them, else at the next boot_sim_ring_pump (the stepping
// below calls it every millisecond; in real time, at the next unit).
// The wire time is the ring's, so the BootSim's own byte rate stays 0.
struct RingSim;
struct BootSimRing
{
    BootSim* sim;
    RingSim* ring;
    u32 speaker;
    u32 firmwareStarts;
};
void boot_sim_attach(BootSimRing* link, BootSim* sim, RingSim* ring, u32 speaker);
void boot_sim_ring_pump(BootSimRing* link);
void boot_sim_ring_advance(BootSimRing* link, u64 ms);

// The sim's own packet codec, also used by the tests to check the program's.
struct BootSimPacket
{
    bool ok;
    u32 sysex;
    std::vector<u8> payload; // command, length, address, data (no checksum)
};
BootSimPacket boot_sim_decode(const std::vector<u8>& unit);
std::vector<u8> boot_sim_encode(const std::vector<u8>& payload, u32 sysex);
