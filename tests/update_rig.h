// update_rig.h: the update's pieces wired to one simulated loudspeaker in
// process: the services table's midiSend feeds the BootSim, and what the
// loudspeaker sends is written into a real input ring as the platform's
// input thread would, so read_func and the legacy exchange frame it with
// orvik_midi. The clock is the frames': pump(dt) after every frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "app.h"
#include "boot_sim/boot_sim.h"
#include "firmware_util.h"
#include "linux_orvik.h"
#include "log_capture.h"
#include "orvik_bootload.h"
#include "test_support.h"

struct UpdateRig;
inline UpdateRig* gRig;

struct UpdateRig
{
    BootSim sim;
    CircularBuffer ring = {};
    MidiPort port = {};
    UpdateState update = {};
    Bootloader* boot = nullptr;
    OA_Logger* logger = nullptr;
    std::vector<std::vector<u8>> sent; // every message the platform took
    u32 refuseSends = 0;               // the next so many sends are refused
    std::function<bool(const u8*, u32)> refuseIf; // refuse a send it returns true for (once per call)
    std::function<void(std::vector<u8>&)> changeReply; // edits what reaches the ring

    UpdateRig()
    {
        gRig = this;
        logger = log_capture_start();
        gLogger = logger;
        logger_set_all_flags(logger, ORVIK_LOG_FLAGS_START & ~OA_LogFlag_CollapseRepeats);
        linux_circular_buffer_allocate(&ring, 64 * 1024);
        gPlatform = {};
        gPlatform.midiSend = rig_send;
        update.logGroup = get_or_create_log_group(logger, OA_STR("FW-Update"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_DEFAULT);
        update.midiInput = &ring;
        update.midiOutput = &port;
        boot = allocate_struct_(&update.arena, Bootloader, align_alloc_info(alignof(Bootloader)));
        boot->context.logGroup =
            get_or_create_log_group(logger, OA_STR("Bootloader"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_DEFAULT);
        boot->context.user = &update.midiInput;
        boot->context.write = write_func;
        boot->context.read = read_func;
        boot->context.sysexMode = 1;
        update.bootloader = boot;
    }
    ~UpdateRig()
    {
        free_arena(&update.arena);
        linux_circular_buffer_deallocate(&ring);
        log_capture_end(logger);
        gRig = nullptr;
    }

    static u32 rig_send(MidiPort*, u32 size, void* data)
    {
        UpdateRig* rig = gRig;
        if (rig->refuseSends)
        {
            --rig->refuseSends;
            return 0;
        }
        if (rig->refuseIf && rig->refuseIf((u8*)data, size)) return 0;
        rig->sent.push_back(std::vector<u8>((u8*)data, (u8*)data + size));
        boot_sim_host_send(&rig->sim, (u8*)data, size);
        return size;
    }

    void inject(std::vector<u8> bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) ring.base[(ring.writeIndex + i) & ring.mask] = bytes[i];
        __atomic_store_n(&ring.writeIndex, ring.writeIndex + bytes.size(), __ATOMIC_RELEASE);
    }

    void pump(f64 dt)
    {
        boot_sim_advance(&sim, dt);
        u8 buffer[4096];
        for (u32 n; (n = boot_sim_take(&sim, buffer, sizeof(buffer)));)
        {
            std::vector<u8> unit(buffer, buffer + n);
            if (changeReply) changeReply(unit);
            inject(unit);
        }
    }

    std::string log() { return log_capture_take(logger); }
};

// A firmware image of the given blocks, in the rig's arena.
inline HexFile rig_image(UpdateRig* rig, const std::vector<std::pair<u32, std::vector<u8>>>& blocks)
{
    HexFile file = {(u32)blocks.size(),
                    allocate_array_(&rig->update.arena, HexBlock, blocks.size(), align_alloc_info(alignof(HexBlock)))};
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        u8* data = (u8*)allocate_copy_(&rig->update.arena, blocks[i].second.size(), blocks[i].second.data());
        file.blocks[i] = {blocks[i].first, (u32)blocks[i].second.size(), data};
    }
    return file;
}

inline std::vector<u8> rig_bytes(u32 count, u32 seed)
{
    std::mt19937 rng(seed);
    std::vector<u8> out(count);
    for (u8& b : out) b = (u8)rng();
    return out;
}
