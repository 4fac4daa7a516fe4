// A standard update of a synthetic 62 KiB image on the simulated
// loudspeaker (DIN byte rate both ways, no erase time, the frames' fake
// clock), at 30 and at 5 frames per second. Counters: B, the bytes of all
// requests and replies; wire_s, B at 3,125 bytes per second; run_s, the
// simulated time from the first bootloader request to the reset; ratio,
// run_s over wire_s (the goal is at most 1.2 at 30 frames per second). The
// wall time is what simulating one update costs.
#include <benchmark/benchmark.h>

#include "update_rig.h"

namespace
{
struct UpdateRun
{
    f64 bytes, wire, run;
};

UpdateRun run_update(f32 fps)
{
    UpdateRig rig;
    boot_sim_init(&rig.sim, BootSimMode_NewBootloader, rig_bytes(0x5B7, 1));
    rig.sim.eeprom[0x3FF] = 0;
    rig.sim.bytesPerSecond = 3125;
    std::vector<u8> body = boot_sim_firmware_body(0x01080000, 62 * 1024, 2);
    rig.update.firmware = rig_image(&rig, {{0x800, body}});
    u64 replyBytes = 0;
    rig.changeReply = [&](std::vector<u8>& unit) { replyBytes += unit.size(); };
    f32 dt = 1.0f / fps;
    for (u32 i = 0; i < 200000 && rig.update.step < 2; ++i)
    {
        standard_write_firmware(&rig.update, dt);
        rig.pump(dt);
    }
    u64 requestBytes = 0;
    for (const auto& m : rig.sent) requestBytes += m.size();
    f64 first = rig.sim.trace.front().time, reset = first;
    for (const BootSimRequest& r : rig.sim.trace)
        if (r.command == 0xF0) reset = r.time;
    UpdateRun out;
    out.bytes = (f64)(requestBytes + replyBytes);
    out.wire = out.bytes / 3125.0;
    out.run = reset - first;
    return out;
}

void BM_StandardUpdate(benchmark::State& state)
{
    f32 fps = (f32)state.range(0);
    UpdateRun r = {};
    for (auto _ : state) r = run_update(fps);
    state.counters["B"] = r.bytes;
    state.counters["wire_s"] = r.wire;
    state.counters["run_s"] = r.run;
    state.counters["ratio"] = r.run / r.wire;
}
} // namespace

BENCHMARK(BM_StandardUpdate)->Arg(30)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
