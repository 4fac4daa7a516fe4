// ring_sim.h: a simulated ring of ZR5 loudspeakers for the tests.
//
// An independent peer of the protocol engine: it is written from the wire
// rules alone and shares nothing with the engine but the vocabulary header
// zr5_midi_wrappers.h. The program's output feeds node 1, each node passes
// on what it does not take, and the last node feeds the program's input.
// Nodes are loudspeakers (numbered 1..count in ring order) and at most one
// hardware remote unit, which may sit anywhere; with no node at all the
// ring is a plain loopback.
//
// Two ways to run:
// - Deterministic, in process: the test hands the program's bytes to
//   ring_sim_host_send (from its own midiSend, or from the ALSA stand-in's
//   output hook), and ring_sim_advance(sim, ms) moves the simulated clock,
//   delivering what reaches the program into the CircularBuffer given by
//   ring_sim_set_input_ring exactly as the platform's input thread does
//   (bytes first, then the write index with release order). No threads.
// - Real time: ring_sim_start_real_time installs ring_sim_alsa_output as the
//   stand-in's output hook and starts a thread that follows the wall clock
//   and injects what reaches the program into the stand-in's input port, so
//   the platform's own port code, input thread and ring are in the path.
//   ring_sim_stop ends the thread and removes the hook.
//
// Wire behaviour of a loudspeaker (a complete Control Change [Bc k v]):
//   c = 0      applied and passed on unchanged;
//   c = 1      taken: a query is answered on channel 15, anything else is
//              applied; nothing is passed on;
//   c = 2..13  passed on with the channel lowered by one;
//   c = 14, 15 passed on unchanged; so is every byte that does not form a
//              complete Control Change (other messages, System Exclusive,
//              real-time bytes, stray data bytes, broken messages).
// Queries: [B1 20 k] gives [BF k r] with r the register of controller k in
// the status-reply form (OpMode as status bits, Source with the side switch
// in bit 3); [B1 5F 00] the firmware, [B1 5D 00] the build; [B1 34|35 v]
// gives [BF 34|35 ~v&7F] and stores the byte (v, plus 0x80 for 0x35) while
// EEPROM access is unlocked; [B1 36 x] gives [BF 36|37 d&7F] with the next
// byte of the current block. The counting value [.. 5F 7F] reaching a
// loudspeaker on channel 1 is consumed without a reply, so with 13
// loudspeakers the count query does not return.
// Where the protocol leaves a loudspeaker open, this peer takes the simplest
// reading: Defaults 1 restores the registers' factory values (Analog on its
// own channel, AnaSens 40, volume 96), Defaults 2 is only counted; channel 14 is passed like channel 15; a GetStatus for a
// controller it keeps no register for stays unanswered; EEPROM writes while
// locked are answered but not stored, and reads while locked give 0.
//
// The remote unit keeps the program's channel-0 messages 0x71..0x76 (its
// display state), passes [B0 70 ..] and everything else on, sends the
// user's actions on demand, and, when asked, follows a passing Volume with
// its own HWVolume (as a unit that shows the level does).
//
// Timing: every hop (the link into a node, or into the program) adds
// hopDelayUs; with byteRate set each hop also carries one byte per 320 us
// (31,250 baud) and queues what does not fit, store-and-forward per message.
// Links are FIFO: a delayed message holds back those behind it.
//
// Hops are numbered by the node they lead into (0 = program to the first
// node); ring_sim_host_hop(sim) is the hop into the program.
//
// Faults on demand: drop the n-th message or n-th byte at a hop, delay the
// n-th message at a hop, lose the next messages of a controller addressed
// to one loudspeaker, leave chosen queries of a loudspeaker unanswered,
// inject any bytes at any hop (unsolicited messages, garbage, System
// Exclusive, real-time bytes), add or remove loudspeakers or change a
// switch while running, refuse the program's writes for a while. Partial
// and failing writes come from the stand-in's port flags (writemax,
// writefail).
//
// Extension point: a per-loudspeaker hook sees every framed unit reaching
// that loudspeaker before the rules above; returning 1 consumes it (a
// bootloader, for instance). The hook may answer with ring_sim_emit_from.
//
// Record: every unit the program sent and every unit that reached it, with
// the simulated time; each loudspeaker's registers; per-hop counters.
//
// Threads: every function takes the simulator's lock, so tests may read
// while the real-time thread runs (read through ring_sim_copy_* there; the
// pointers of ring_sim_speaker and ring_sim_remote are for deterministic
// runs and stay valid until a node is added or removed). Hooks run under
// the lock and may call the simulator again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "alsa_standin/alsa_standin.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "zr5_midi_wrappers.h"

struct RingSim;

// Returns 1 when it consumed the unit; `speaker` is the loudspeaker's number.
typedef int RingSimHook(void* user, RingSim* sim, u32 speaker, const u8* bytes, u32 size);

#define RING_SIM_EEPROM_BLOCKS 4
#define RING_SIM_EEPROM_MAX 1024
#define RING_SIM_US_PER_BYTE 320u // 31,250 baud, ten bits a byte
#define RING_SIM_IDLE_WAKE_US 20000u // the real-time thread's longest sleep
#define RING_SIM_WITHIN (~0ull)

struct RingSimSpeaker
{
    // Registers, as the commands set them (SubState as its wire value).
    u8 volume, source, opMode, special, subState, highPass, subHighPass, subDelay, subGain, balance, led, anaSens,
        lowShelf, highShelf, subInv;
    u8 firmware, build;
    u8 rightSide; // the side switch: 1 right
    u8 eeUnlocked, eeBlock; // eeBlock 4: none chosen
    u32 eeOffset;
    u8 eeprom[RING_SIM_EEPROM_BLOCKS][RING_SIM_EEPROM_MAX];
    u32 defaultsCount[3]; // Defaults values 0..2 seen (others in [0])
    u32 uploadCount, rebootCount;
    u32 received; // units that reached this loudspeaker
    // Settings after which it played above its ceiling (ring_sim_ceiling:
    // a Volume too high, or the input, gain or Balance changed under a level
    // that was fine before).
    u32 aboveCeiling;
    // How long it played above its ceiling, whatever put it there (a
    // setting, or its own panel through ring_sim_set_by_hand): since when
    // now (RING_SIM_WITHIN when it does not), and the longest stretch that
    // ended.
    u64 aboveSinceUs;
    u64 longestAboveUs;
    bool silentStatus[128]; // GetStatus k left unanswered
    bool silentQuery[128]; // FW, Build, EEWrite, EERead left unanswered
    u32 loseNext[128]; // messages of controller k for this loudspeaker alone still to be lost on its cable
    u32 loseAfter[128]; // messages of controller k that still reach it before those are lost
    u32 lost;          // messages lost so far by loseNext
    RingSimHook* hook;
    void* hookUser;
};

struct RingSimRemote
{
    u8 slave, volume, zeroCalibration, displayType, source, muteDim, brightness;
    bool reflectVolume;
    u32 kept; // host messages it kept
};

struct RingSimTraffic
{
    u64 timeUs;
    bool fromHost; // true: the program sent it; false: it reached the program
    std::vector<u8> bytes;
};

// Splits a byte stream into units as a MIDI receiver would: complete
// messages, System Exclusive runs, real-time bytes (which may fall inside a
// message without breaking it), stray data bytes and broken messages.
struct RingSimFramer
{
    std::vector<u8> pending;
    u32 expected; // length of the message being collected, 0 for none
    bool sysex;
};

enum RingSimFaultKind
{
    RingSimFault_DropMessage,
    RingSimFault_DropByte,
    RingSimFault_DelayMessage,
};

struct RingSimFault
{
    RingSimFaultKind kind;
    u64 at; // the link's running message or byte count that it hits
    u64 extraUs;
};

struct RingSimLink
{
    u64 delayUs;
    u64 busyUntilUs;
    u64 lastArrivalUs;
    u64 messages, bytes; // entered so far
    u64 droppedMessages, droppedBytes;
    std::vector<RingSimFault> faults;
};

struct RingSimNode
{
    bool isRemote;
    RingSimSpeaker speaker;
    RingSimRemote remote;
    RingSimFramer framer;
    RingSimLink in; // the hop into this node
};

struct RingSimDelivery
{
    u64 timeUs;
    u64 seq;
    RingSimNode* target; // null: the program
    std::vector<u8> bytes;
};

struct RingSim
{
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<RingSimNode>> nodes;
    RingSimLink hostIn = {}; // the last hop, into the program
    RingSimFramer hostFramer = {}; // frames what the program sends
    std::vector<RingSimDelivery> inFlight; // kept sorted by time, then seq
    u64 seq = 0;
    u64 nowUs = 0;
    u64 hopDelayUs = 1000; // for hops created from now on
    bool byteRate = false;
    bool advancing = false; // hooks run inside a step: no catching up then
    u64 refuseUntilUs = 0;
    CircularBuffer* inputRing = nullptr;
    std::vector<RingSimTraffic> traffic;

    // Real-time mode.
    std::thread thread;
    std::atomic<bool> running = false;
    u64 startNs = 0;
    AlsaStandinSetOutputHook* setHook = nullptr;
    AlsaStandinInject* inject = nullptr;
    int card = 0, device = 0, subdevice = 0;
    std::vector<u8> outbox; // bytes for the program not yet injected
    std::condition_variable_any wake; // a delivery was scheduled, or the stop
};

// [SECTION] Set-up
// A ring of `speakers` loudspeakers (0..13) with factory registers, the
// remote unit after `remoteAfter` loudspeakers (-1: none); clears the clock,
// the traffic and everything in flight. Side switches alternate: odd
// numbers left, even right. Firmware 0x18, build 3 unless changed.
void ring_sim_reset(RingSim* sim, u32 speakers, int remoteAfter = -1, u64 hopDelayUs = 1000);
void ring_sim_set_input_ring(RingSim* sim, CircularBuffer* ring);
void ring_sim_set_hop_delay(RingSim* sim, u64 us); // every hop
void ring_sim_set_byte_rate(RingSim* sim, bool on);
u32 ring_sim_speaker_count(RingSim* sim);
u32 ring_sim_host_hop(RingSim* sim);
// Factory values of the registers (keeps switch, firmware, build, EEPROM).
void ring_sim_factory_registers(RingSimSpeaker* speaker);
// The highest volume code a loudspeaker may play on Analog at an input gain
// (AnaSens): 23.5 dB less the gain of 2..17 dB.
u8 ring_sim_analog_ceiling(u8 anaSens);
// The highest volume code the loudspeaker may play with its settings: the
// analog ceiling on Analog; 115 while it mixes the LFE in (a digital input
// on the mono routing with the +6 dB Balance of that mix, 112 or more),
// since the mix adds 6 dB; else 127.
u8 ring_sim_ceiling(const RingSimSpeaker* speaker);

// [SECTION] Changing the ring while it runs
// A register of loudspeaker n changed on its own panel (no message): the
// clock of its time above the ceiling follows it.
void ring_sim_set_by_hand(RingSim* sim, u32 n, u8 controller, u8 value);
// The longest time loudspeaker n played above its ceiling, the stretch
// still going included; and that record started anew.
u64 ring_sim_longest_above_us(RingSim* sim, u32 n);
void ring_sim_reset_above(RingSim* sim, u32 n);
// Its registers were written straight (a test's set-up, the ring host's
// "set"): the clock follows them as after ring_sim_set_by_hand.
void ring_sim_follow_above(RingSim* sim, u32 n);
// A new loudspeaker that becomes number n (1..count + 1).
RingSimSpeaker* ring_sim_add_speaker(RingSim* sim, u32 n);
// Removes loudspeaker n; what was on its way into it is lost.
void ring_sim_remove_speaker(RingSim* sim, u32 n);
void ring_sim_set_switch(RingSim* sim, u32 n, bool right);
void ring_sim_set_firmware(RingSim* sim, u32 n, u8 firmware, u8 build);
void ring_sim_add_remote(RingSim* sim, u32 after);
void ring_sim_remove_remote(RingSim* sim);
void ring_sim_set_hook(RingSim* sim, u32 n, RingSimHook* hook, void* user);

// [SECTION] Traffic
// The program's bytes enter the ring now. Returns the bytes taken: all, or
// 0 while writes are refused.
u32 ring_sim_host_send(RingSim* sim, const void* data, u32 size);
// A PlatformMidiSend for a services table in deterministic tests: every
// port leads into gRingSimSend.
extern RingSim* gRingSimSend;
u32 ring_sim_platform_midi_send(MidiPort* port, u32 size, void* data);
// Processes everything due within the next `ms` (deterministic mode).
void ring_sim_advance(RingSim* sim, u64 ms);
void ring_sim_advance_us(RingSim* sim, u64 us);
u64 ring_sim_now_us(RingSim* sim);
// Bytes put on hop `hop` now, as if its source node had sent them.
void ring_sim_inject(RingSim* sim, u32 hop, const void* data, u32 size);
// Bytes sent by loudspeaker n (or its hook) towards the program.
void ring_sim_emit_from(RingSim* sim, u32 n, const void* data, u32 size);
// The user of the remote unit: [B0 k v] (k 0x71, 0x74 or 0x75) goes out
// from the unit and its own state follows.
void ring_sim_remote_action(RingSim* sim, u8 controller, u8 value);

// [SECTION] Faults
void ring_sim_drop_message(RingSim* sim, u32 hop, u32 nth); // nth from now, 1 = the next
void ring_sim_drop_byte(RingSim* sim, u32 hop, u32 nth);
void ring_sim_delay_message(RingSim* sim, u32 hop, u32 nth, u64 extraMs);
// controller: GetStatus (with `asked` the controller asked for), FW, Build,
// EEWrite or EERead.
void ring_sim_silence(RingSim* sim, u32 n, u8 controller, u8 asked = 0, bool silent = true);
void ring_sim_refuse_writes(RingSim* sim, u64 ms);
// The next `times` messages of `controller` addressed to loudspeaker n
// alone (it would take them) are lost on the cable into it, once `after`
// more of them have reached it; nothing else on that cable is.
void ring_sim_lose_next(RingSim* sim, u32 n, u8 controller, u32 times = 1, u32 after = 0);

// [SECTION] Reading
RingSimSpeaker* ring_sim_speaker(RingSim* sim, u32 n); // null when absent
RingSimRemote* ring_sim_remote(RingSim* sim); // null when absent
RingSimSpeaker ring_sim_copy_speaker(RingSim* sim, u32 n);
std::vector<RingSimTraffic> ring_sim_copy_traffic(RingSim* sim);
RingSimLink ring_sim_copy_link(RingSim* sim, u32 hop);
// The register of controller k as a status reply reports it; -1 when the
// loudspeaker keeps none for k.
int ring_sim_register(const RingSimSpeaker* speaker, u8 controller);
// Units that reached the program, oldest first (from the record).
std::vector<std::vector<u8>> ring_sim_received(RingSim* sim);
void ring_sim_clear_traffic(RingSim* sim);

// [SECTION] Real time
// Installs the output hook and starts the clock thread; what reaches the
// program is injected into the input (card, device, subdevice).
void ring_sim_start_real_time(RingSim* sim, AlsaStandinSetOutputHook* setHook, AlsaStandinInject* inject, int card,
                              int device, int subdevice);
void ring_sim_stop(RingSim* sim);
// The stand-in's output hook; `user` is the RingSim.
size_t ring_sim_alsa_output(void* user, int card, int device, int subdevice, const unsigned char* data, size_t size);
