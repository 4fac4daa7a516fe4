// A standard update of a synthetic 62 KiB image on the simulated
// loudspeaker (DIN byte rate both ways, no erase time, the frames' fake
// clock), with the window focused and without the focus. The frame rate is
// the one the platform's loop paces with (linux_frame_rate) for the focus's
// rate and the request the application frame sets while an update runs.
// Counters: fps, that rate; B, the bytes of all requests and replies;
// wire_s, B at 3,125 bytes per second; run_s, the simulated time from the
// first bootloader request to the reset; ratio, run_s over wire_s. The
// closing lines print the ratio beside the goal (at most 1.1 either way).
// The wall time is what simulating one update costs.
#include <benchmark/benchmark.h>

#include <stdio.h>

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

// The pace of a frame while the update runs, focused or not.
f32 update_frame_rate(bool focused)
{
    AppInput input = {};
    input.targetFrameRate = LINUX_FOCUSED_FRAME_RATE;
    if (!focused) linux_input_focus_out(&input);
    input.requests = AppRequest_KeepFrameRate; // as the application frame sets it while an update runs
    return linux_frame_rate(&input);
}

f64 gRatio[2] = {-1.0, -1.0};

void BM_StandardUpdate(benchmark::State& state)
{
    bool focused = state.range(0) != 0;
    state.SetLabel(focused ? "focused" : "without focus");
    f32 fps = update_frame_rate(focused);
    UpdateRun r = {};
    for (auto _ : state) r = run_update(fps);
    state.counters["fps"] = fps;
    state.counters["B"] = r.bytes;
    state.counters["wire_s"] = r.wire;
    state.counters["run_s"] = r.run;
    state.counters["ratio"] = r.run / r.wire;
    gRatio[focused ? 1 : 0] = r.run / r.wire;
}
} // namespace

BENCHMARK(BM_StandardUpdate)->ArgName("focused")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRatio[1] >= 0) printf("update / wire time with focus:    %.3f (goal at most 1.1)\n", gRatio[1]);
    if (gRatio[0] >= 0) printf("update / wire time without focus: %.3f (goal at most 1.1)\n", gRatio[0]);
    return 0;
}
