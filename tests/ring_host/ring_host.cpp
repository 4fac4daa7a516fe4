// ring_host.cpp: the simulated ring inside the ALSA stand-in, so a whole
// program run against the stand-in finds loudspeakers behind its port
// without any change of its own.
//
// Built into a variant of the stand-in library (alsa_standin_ring). When
// the process starts with ZR5_RING_SIM naming a ring description, the
// library starts the ring simulator in real time behind the named port and:
// - follows the control file ZR5_RING_CONTROL (read from where it left
//   off, one command a line) so a test can change the ring while the
//   program runs;
// - keeps the record file ZR5_RING_RECORD up to date (replaced whole, at
//   most every 20 ms and only when something changed): what reached each
//   loudspeaker, so a test can check the results without asking the
//   program.
//
// Description, one setting a line ('#' starts a comment):
//   speakers <n>                 loudspeakers on the ring (0..13)
//   remote <after>               a hardware remote unit after that many
//   port <card> <device> <sub>   where the ring is plugged in (default 1 0 0)
//   firmware <n> <fw> <build>    loudspeaker n's firmware bytes
//   switch <n> left|right        loudspeaker n's channel switch
//   hopdelay <us>                delay of every hop (default 1000)
//   set <n> <register> <value>   a register of loudspeaker n (a record's name)
//   bootsim <n> <major> <minor> <build>
//                                loudspeaker n runs the simulated bootloader
//                                and firmware of that version; its flash is
//                                written whole to ZR5_RING_FLASH as it changes
//   stallsysex <ms>              a slow interface: the program's first write
//                                that starts a System Exclusive message is
//                                held that long before the ring takes it
//   holdsync                     the program's first write that carries the
//                                closing marker of a sync ([B0 77 00], sent
//                                once every loudspeaker's registers are read)
//                                is held until the control line "release"
//                                (at most a minute): the program stays
//                                mid-sync meanwhile
//   holdcount                    the first counting query ([BD 5F 7F]) the
//                                program writes from its main thread (the
//                                update's count before the bootloader entry;
//                                its speaker thread's pass) is held until the
//                                control line "release" (at most a minute)
// Control commands: the same "firmware" and "set" lines, and
//   add <n> | remove <n> | remote <after> | noremote | switch <n> left|right
//   unplug | plug   the interface pulled out of the computer and plugged in
//                   again (the ALSA_STANDIN_DEVICES file emptied and restored)
//   bootsilent <0|1>      the simulated bootloader's loudspeaker answers
//                         nothing (it still takes what it is sent), or again
//   bootsilentafter <k>   it falls silent once its k-th program write is answered
//   bootsilentaftererase <k>   it falls silent with its k-th erase: carried out, its answer lost
//   bootlossy <k>         it loses every k-th answer (0: none)
//   bootstuck <address> <mask>   the flash bits of mask at address stay 1
//   release               the write held by "holdsync" or "holdcount" goes on
//   losenext <n> <controller> [times] [after]
//                         the next message(s) of that controller (a number,
//                         e.g. 7 for Volume) addressed to loudspeaker n
//                         alone are lost on the cable into it (once unless
//                         told), once `after` more of them have reached it
//   remoteaction <controller> <value>
//                         the user of the remote unit: [B0 k v] from the
//                         unit (0x71 its knob, 0x74 its source, 0x75 mute)
// Record: "commands <k>" (control lines done so far), "speakers <n>",
// "remote <0|1> ...", one "speaker <n> <name> <value> ..." line each (its
// registers, "lost": messages "losenext" took from it, "aboveCeiling" and
// "ceiling" as ring_sim.h has them, "aboveMs" the longest time in ms it
// played above its ceiling, a "set" counting as its own panel), then
// "boot <n> mode <m> version <v> writes <k> erases <e> rowzeroerased <0|1>
// bootflag <b> starts <s> bricked <0|1>" with a
// bootloader, then "held <0|1>" (1 while the write of "holdsync" is held),
// "syncs <k>" (syncs that reached their end: each closing
// marker [B0 77 00] that came back to the program after the marker of a
// loudspeaker's requests [B0 77 n]; the program ends its sync at it), "sent <units from the
// program>" and "received <units to the program>".
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alsa_standin/alsa_standin.h"
#include "boot_sim/boot_sim.h"
#include "ring_sim/ring_sim.h"

extern "C" {
void alsa_standin_set_output_hook(AlsaStandinOutputHook* hook, void* user);
long alsa_standin_inject(int card, int device, int subdevice, const void* data, size_t size);
}

namespace
{
struct RingHost
{
    RingSim* sim = nullptr;
    std::string controlPath, recordPath;
    long controlOffset = 0;
    std::string partial; // a control line not yet ended
    u32 commands = 0;
    std::string lastRecord;
    BootSim* boot = nullptr; // the loudspeaker that runs the simulated bootloader
    BootSimRing bootLink = {};
    std::string flashPath;
    u32 flashWrites = ~0u;
    std::thread thread;
    std::atomic<bool> running{false};
    std::string unpluggedDevices; // the devices file while the interface is pulled out
    u32 sysexStallMs = 0;
    std::atomic<bool> sysexStalled{false};
    bool holdSync = false;
    bool holdCount = false;
    std::atomic<bool> countHeld{false};
    std::atomic<bool> syncHeld{false};    // the held write came (it is held once)
    std::atomic<bool> syncReleased{false};
    std::atomic<bool> syncHolding{false}; // the write waits now
};
RingHost* gHost;

// In front of the ring's own output hook when a write is to be held: the
// program's thread waits in its write as on a slow interface.
// A write holding the closing marker of a sync: [B0 77 00]. The program's
// own thread sends it after the last answer, when nothing else of the
// program waits on that thread.
bool host_carries_sync_marker(const unsigned char* data, size_t size)
{
    for (size_t i = 0; i + 2 < size; ++i)
        if (data[i] == 0xB0 && data[i + 1] == 0x77 && data[i + 2] == 0x00) return true;
    return false;
}

size_t host_output(void* user, int card, int device, int subdevice, const unsigned char* data, size_t size)
{
    RingHost* host = gHost;
    if (host->sysexStallMs && size && data[0] == 0xF0 && !host->sysexStalled.exchange(true))
    {
        timespec nap = {(time_t)(host->sysexStallMs / 1000), (long)(host->sysexStallMs % 1000) * 1000000L};
        while (nanosleep(&nap, &nap) != 0) {}
    }
    bool count = size == 3 && data[0] == 0xBD && data[1] == 0x5F && data[2] == 0x7F;
    bool mainThread = (pid_t)syscall(SYS_gettid) == getpid();
    if ((host->holdSync && host_carries_sync_marker(data, size) && !host->syncHeld.exchange(true)) ||
        (host->holdCount && count && mainThread && !host->countHeld.exchange(true)))
    {
        // A test that never releases would hang the program's end.
        host->syncHolding.store(true);
        for (int waited = 0; waited < 60000 && !host->syncReleased.load(); waited += 5)
        {
            timespec nap = {0, 5 * 1000 * 1000};
            nanosleep(&nap, nullptr);
        }
        host->syncHolding.store(false);
    }
    return ring_sim_alsa_output(user, card, device, subdevice, data, size);
}

void host_set_output_hook(AlsaStandinOutputHook* hook, void* user)
{
    alsa_standin_set_output_hook(hook ? host_output : nullptr, user);
}

std::vector<std::string> host_words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

u32 host_number(const std::string& word) { return (u32)strtoul(word.c_str(), nullptr, 0); }

void host_command(RingSim* sim, const std::vector<std::string>& w)
{
    if (w.empty()) return;
    if (w[0] == "add" && w.size() >= 2) ring_sim_add_speaker(sim, host_number(w[1]));
    else if (w[0] == "remove" && w.size() >= 2) ring_sim_remove_speaker(sim, host_number(w[1]));
    else if (w[0] == "remote" && w.size() >= 2) ring_sim_add_remote(sim, host_number(w[1]));
    else if (w[0] == "noremote") ring_sim_remove_remote(sim);
    else if (w[0] == "switch" && w.size() >= 3) ring_sim_set_switch(sim, host_number(w[1]), w[2] == "right");
    else if (w[0] == "losenext" && w.size() >= 3)
        ring_sim_lose_next(sim, host_number(w[1]), (u8)host_number(w[2]), w.size() >= 4 ? host_number(w[3]) : 1,
                           w.size() >= 5 ? host_number(w[4]) : 0);
    else if (w[0] == "remoteaction" && w.size() >= 3)
        ring_sim_remote_action(sim, (u8)host_number(w[1]), (u8)host_number(w[2]));
    else if (w[0] == "firmware" && w.size() >= 4)
        ring_sim_set_firmware(sim, host_number(w[1]), (u8)host_number(w[2]), (u8)host_number(w[3]));
    else if (w[0] == "set" && w.size() >= 4)
    {
        // A register as the loudspeaker holds it, e.g. kept from a run before.
        std::lock_guard<std::recursive_mutex> guard(sim->lock);
        RingSimSpeaker* s = ring_sim_speaker(sim, host_number(w[1]));
        u8* field = nullptr;
        if (s)
        {
            struct
            {
                const char* name;
                u8* at;
            } fields[] = {
                {"volume", &s->volume},     {"source", &s->source},       {"opMode", &s->opMode},
                {"special", &s->special},   {"subState", &s->subState},   {"highPass", &s->highPass},
                {"subHighPass", &s->subHighPass}, {"subDelay", &s->subDelay}, {"subGain", &s->subGain},
                {"balance", &s->balance},   {"led", &s->led},             {"anaSens", &s->anaSens},
                {"lowShelf", &s->lowShelf}, {"highShelf", &s->highShelf}, {"subInv", &s->subInv},
            };
            for (auto& f : fields)
                if (w[2] == f.name) field = f.at;
        }
        if (field)
        {
            *field = (u8)host_number(w[3]);
            // As on its own panel: its time above the ceiling starts now.
            ring_sim_follow_above(sim, host_number(w[1]));
        }
        else fprintf(stderr, "ring host: no register %s of loudspeaker %s\n", w[2].c_str(), w[1].c_str());
    }
    else fprintf(stderr, "ring host: unknown command '%s'\n", w[0].c_str());
}

// The interface pulled out and plugged in again: the stand-in's devices
// file loses its lines and gets them back (it is read again at every
// enumeration of the cards, and a port gone from it hangs up).
void host_plug(RingHost* host, bool in)
{
    const char* path = getenv(ALSA_STANDIN_DEVICES_ENV);
    if (!path || !*path) return;
    if (!in)
    {
        FILE* file = fopen(path, "r");
        if (!file) return;
        std::string text;
        char chunk[512];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
        fclose(file);
        if (text.empty()) return; // pulled out already
        host->unpluggedDevices = text;
        file = fopen(path, "w");
        if (file) fclose(file);
    }
    else if (!host->unpluggedDevices.empty())
    {
        FILE* file = fopen(path, "w");
        if (!file) return;
        fwrite(host->unpluggedDevices.data(), 1, host->unpluggedDevices.size(), file);
        fclose(file);
        host->unpluggedDevices.clear();
    }
}

void host_control_line(RingHost* host, const std::vector<std::string>& w)
{
    if (!w.empty() && (w[0] == "plug" || w[0] == "unplug")) host_plug(host, w[0] == "plug");
    else if (!w.empty() && w[0] == "release") host->syncReleased.store(true);
    else if (w.size() >= 2 && (w[0] == "bootsilent" || w[0] == "bootsilentafter" || w[0] == "bootsilentaftererase"))
    {
        if (!host->boot)
        {
            fprintf(stderr, "ring host: no simulated bootloader for '%s'\n", w[0].c_str());
            return;
        }
        std::lock_guard<std::recursive_mutex> guard(host->sim->lock);
        if (w[0] == "bootsilent") host->boot->faults.silent = host_number(w[1]) != 0;
        else if (w[0] == "bootsilentaftererase") host->boot->faults.silentAfterErase = host_number(w[1]);
        else host->boot->faults.silentAfterWrite = host_number(w[1]);
    }
    else if (w.size() >= 2 && w[0] == "bootlossy" && host->boot)
    {
        std::lock_guard<std::recursive_mutex> guard(host->sim->lock);
        host->boot->faults.dropEvery = host_number(w[1]);
    }
    else if (w.size() >= 3 && w[0] == "bootstuck" && host->boot)
    {
        std::lock_guard<std::recursive_mutex> guard(host->sim->lock);
        host->boot->faults.stuckAddress = (s32)host_number(w[1]);
        host->boot->faults.stuckMask = (u8)host_number(w[2]);
    }
    else host_command(host->sim, w);
}

void host_read_control(RingHost* host)
{
    FILE* file = fopen(host->controlPath.c_str(), "r");
    if (!file) return;
    if (fseek(file, host->controlOffset, SEEK_SET) == 0)
    {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        {
            host->controlOffset += (long)got;
            host->partial.append(buffer, got);
        }
    }
    fclose(file);
    size_t end;
    while ((end = host->partial.find('\n')) != std::string::npos)
    {
        std::string line = host->partial.substr(0, end);
        host->partial.erase(0, end + 1);
        if (!line.empty() && line[0] != '#') host_control_line(host, host_words(line));
        ++host->commands;
    }
}

void host_append(std::string* out, const char* name, u32 value)
{
    char text[48];
    snprintf(text, sizeof(text), " %s %u", name, value);
    *out += text;
}

std::string host_record(RingHost* host)
{
    RingSim* sim = host->sim;
    std::string out;
    char line[128];
    snprintf(line, sizeof(line), "commands %u\n", host->commands);
    out += line;
    u32 count;
    bool remote;
    RingSimRemote r = {};
    {
        std::lock_guard<std::recursive_mutex> guard(sim->lock);
        count = ring_sim_speaker_count(sim);
        RingSimRemote* unit = ring_sim_remote(sim);
        remote = unit != nullptr;
        if (unit) r = *unit;
    }
    snprintf(line, sizeof(line), "speakers %u\n", count);
    out += line;
    out += "remote";
    host_append(&out, "present", remote);
    if (remote)
    {
        host_append(&out, "volume", r.volume);
        host_append(&out, "zeroCalibration", r.zeroCalibration);
        host_append(&out, "displayType", r.displayType);
        host_append(&out, "source", r.source);
        host_append(&out, "muteDim", r.muteDim);
        host_append(&out, "brightness", r.brightness);
        host_append(&out, "kept", r.kept);
    }
    out += "\n";
    for (u32 n = 1; n <= count; ++n)
    {
        RingSimSpeaker s = ring_sim_copy_speaker(sim, n);
        snprintf(line, sizeof(line), "speaker %u", n);
        out += line;
        struct
        {
            const char* name;
            u32 value;
        } fields[] = {
            {"volume", s.volume},       {"source", s.source},         {"opMode", s.opMode},
            {"special", s.special},     {"subState", s.subState},     {"highPass", s.highPass},
            {"subHighPass", s.subHighPass}, {"subDelay", s.subDelay}, {"subGain", s.subGain},
            {"balance", s.balance},     {"led", s.led},               {"anaSens", s.anaSens},
            {"lowShelf", s.lowShelf},   {"highShelf", s.highShelf},   {"subInv", s.subInv},
            {"firmware", s.firmware},   {"build", s.build},           {"right", s.rightSide},
            {"defaults1", s.defaultsCount[1]}, {"defaults2", s.defaultsCount[2]}, {"received", s.received},
            {"aboveCeiling", s.aboveCeiling}, {"ceiling", ring_sim_ceiling(&s)}, {"lost", s.lost},
            {"aboveMs", (u32)(ring_sim_longest_above_us(sim, n) / 1000)},
        };
        for (auto& f : fields) host_append(&out, f.name, f.value);
        out += "\n";
    }
    if (BootSim* boot = host->boot)
    {
        std::lock_guard<std::recursive_mutex> guard(sim->lock);
        snprintf(line, sizeof(line), "boot %u", host->bootLink.speaker);
        out += line;
        host_append(&out, "mode", boot->mode);
        host_append(&out, "version", boot_sim_firmware_version(boot));
        host_append(&out, "writes", boot->programWrites);
        host_append(&out, "erases", boot->erases);
        bool rowZeroErased = true;
        for (u32 i = 0; i < 64; ++i) rowZeroErased = rowZeroErased && boot->flash[i] == 0xFF;
        host_append(&out, "rowzeroerased", rowZeroErased);
        host_append(&out, "bootflag", boot->eeprom[0x3FF]);
        host_append(&out, "starts", boot->firmwareStarts);
        host_append(&out, "bricked", !boot->brick.empty());
        out += "\n";
        if (!boot->brick.empty() && host->lastRecord.find("bricked 1") == std::string::npos)
            fprintf(stderr, "ring host: loudspeaker bricked: %s\n", boot->brick.c_str());
    }
    u32 sent = 0, received = 0, syncs = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(sim->lock);
        bool requested = false; // a loudspeaker's marker came back since the last end
        for (const RingSimTraffic& t : sim->traffic)
        {
            (t.fromHost ? sent : received)++;
            const std::vector<u8>& b = t.bytes;
            if (t.fromHost || b.size() != 3 || b[0] != 0xB0 || b[1] != Zr5Controller_SyncCmd) continue;
            if (b[2] != Zr5SyncCmd_Close) requested = true;
            else if (requested)
            {
                ++syncs;
                requested = false;
            }
        }
    }
    snprintf(line, sizeof(line), "held %u\nsyncs %u\nsent %u\nreceived %u\n", host->syncHolding.load() ? 1u : 0u,
             syncs, sent, received);
    out += line;
    return out;
}

// Replaced whole, so a reader never sees half a record.
// The flash replaced whole as well, after each change.
void host_write_flash(RingHost* host)
{
    if (!host->boot || host->flashPath.empty()) return;
    std::vector<u8> flash;
    {
        std::lock_guard<std::recursive_mutex> guard(host->sim->lock);
        if (host->boot->programWrites == host->flashWrites) return;
        host->flashWrites = host->boot->programWrites;
        flash.assign(host->boot->flash, host->boot->flash + sizeof(host->boot->flash));
    }
    std::string temporary = host->flashPath + ".part";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (!file) return;
    bool ok = fwrite(flash.data(), 1, flash.size(), file) == flash.size();
    ok = fclose(file) == 0 && ok;
    if (ok) rename(temporary.c_str(), host->flashPath.c_str());
}

void host_write_record(RingHost* host)
{
    host_write_flash(host);
    std::string record = host_record(host);
    if (record == host->lastRecord) return;
    std::string temporary = host->recordPath + ".part";
    FILE* file = fopen(temporary.c_str(), "w");
    if (!file) return;
    bool ok = fwrite(record.data(), 1, record.size(), file) == record.size();
    ok = fclose(file) == 0 && ok;
    if (ok && rename(temporary.c_str(), host->recordPath.c_str()) == 0) host->lastRecord = record;
}

void host_run(RingHost* host)
{
    while (host->running.load())
    {
        if (!host->controlPath.empty()) host_read_control(host);
        if (!host->recordPath.empty()) host_write_record(host);
        struct timespec nap = {0, 20 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
}

void host_stop(void)
{
    RingHost* host = gHost;
    if (!host) return;
    host->running.store(false);
    if (host->thread.joinable()) host->thread.join();
    ring_sim_stop(host->sim);
    if (!host->recordPath.empty()) host_write_record(host);
}

__attribute__((constructor)) void host_start(void)
{
    const char* description = getenv("ZR5_RING_SIM");
    if (!description || !*description) return;
    FILE* file = fopen(description, "r");
    if (!file)
    {
        fprintf(stderr, "ring host: cannot read %s\n", description);
        return;
    }
    u32 speakers = 0;
    int remoteAfter = -1;
    int card = 1, device = 0, subdevice = 0;
    u64 hopDelay = 1000;
    std::vector<std::vector<std::string>> commands; // carried out on the fresh ring
    std::vector<std::string> boot;
    u32 sysexStallMs = 0;
    bool holdSync = false;
    bool holdCount = false;
    char line[512];
    while (fgets(line, sizeof(line), file))
    {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> w = host_words(text);
        if (w.empty()) continue;
        if (w[0] == "speakers" && w.size() >= 2) speakers = host_number(w[1]);
        else if (w[0] == "remote" && w.size() >= 2) remoteAfter = (int)host_number(w[1]);
        else if (w[0] == "port" && w.size() >= 4)
        {
            card = (int)host_number(w[1]);
            device = (int)host_number(w[2]);
            subdevice = (int)host_number(w[3]);
        }
        else if (w[0] == "hopdelay" && w.size() >= 2) hopDelay = host_number(w[1]);
        else if ((w[0] == "firmware" && w.size() >= 4) || w[0] == "set") commands.push_back(w);
        else if (w[0] == "switch" && w.size() >= 3) commands.push_back(w);
        else if (w[0] == "bootsim" && w.size() >= 5) boot = w;
        else if (w[0] == "stallsysex" && w.size() >= 2) sysexStallMs = host_number(w[1]);
        else if (w[0] == "holdsync") holdSync = true;
        else if (w[0] == "holdcount") holdCount = true;
    }
    fclose(file);

    RingHost* host = new RingHost();
    host->sim = new RingSim();
    const char* control = getenv("ZR5_RING_CONTROL");
    const char* record = getenv("ZR5_RING_RECORD");
    if (control) host->controlPath = control;
    if (record) host->recordPath = record;
    ring_sim_reset(host->sim, speakers, remoteAfter, hopDelay);
    for (const auto& w : commands) host_command(host->sim, w);
    if (!boot.empty() && ring_sim_speaker(host->sim, host_number(boot[1])))
    {
        // The new bootloader (its own code from 0) under a firmware of the
        // version asked for, started as after a power-up.
        host->boot = new BootSim();
        boot_sim_init(host->boot, BootSimMode_NewBootloader, std::vector<u8>(0x5B7, 0x3C));
        u32 version = host_number(boot[2]) << 24 | host_number(boot[3]) << 16 | host_number(boot[4]);
        boot_sim_write_flash(host->boot, 0x800, boot_sim_firmware_body(version, 3000, 2));
        host->boot->eeprom[0x3FF] = 0xFF;
        boot_sim_power_cycle(host->boot);
        boot_sim_attach(&host->bootLink, host->boot, host->sim, host_number(boot[1]));
        if (const char* flash = getenv("ZR5_RING_FLASH")) host->flashPath = flash;
    }
    host->sysexStallMs = sysexStallMs;
    host->holdSync = holdSync;
    host->holdCount = holdCount;
    gHost = host;
    ring_sim_start_real_time(host->sim,
                             sysexStallMs || holdSync || holdCount ? host_set_output_hook
                                                                   : alsa_standin_set_output_hook,
                             alsa_standin_inject, card, device, subdevice);
    host->running.store(true);
    host->thread = std::thread(host_run, host);
    pthread_setname_np(host->thread.native_handle(), "ring host");
    // Registered after the stand-in's own globals: stopped before they go.
    atexit(host_stop);
}
} // namespace
