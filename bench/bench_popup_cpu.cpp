// The connection popup's processor time: its spinner changes every frame
// while nothing is synced (as whenever the loudspeakers are off). In one
// run, the program on a private Xvfb display with Mesa's software renderer
// is measured by the scheduler's count of its threads' time on a processor
// (nanoseconds; bench_process_cpu.h) over the wall time of a phase, with the
// keyboard focus and without:
//   popup   no MIDI device at all, the popup shown;
//   idle    synced to three simulated loudspeakers behind the ALSA
//           stand-in, nothing changing.
// The stand-in runs the simulated ring on threads inside the program's
// process, which the real ALSA library does not have: the ratios are taken
// over the program's own threads; the counts over all threads are printed
// beside them. Counters: each figure in percent of one core, and the
// ratios popup/idle against the goals (at most 3 with the focus, 1.5
// without). ZR5_BENCH_SECONDS sets the length of a phase (default 10).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "bench_process_cpu.h"
#include "bench_program.h"

namespace
{
// Percent of one core over `seconds` of wall time, all threads and own.
bench::ThreadSeconds measure(pid_t pid, f64 seconds)
{
    return bench::cpu_percents_during(pid, [&] { xvfb::nap_ms((int)(seconds * 1000.0)); });
}

void focus(const std::string& displayName, unsigned long window)
{
    std::string command = "DISPLAY=" + displayName + " xdotool windowfocus " + std::to_string(window) +
                          " >/dev/null 2>&1";
    if (system(command.c_str()) != 0) fprintf(stderr, "xdotool could not move the focus\n");
    xvfb::nap_ms(500);
}

struct Figures
{
    bench::ThreadSeconds focused, unfocused;
};

// One phase pair: the program started against the ring directory as
// prepared, measured with the focus on its window and then on the root.
Figures run_program(xvfb::Server* server, RingProgram& ring, bool synced, f64 seconds)
{
    Figures f;
    bench::ProgramRun run;
    if (bench::start_program(&run, server, ring, {}))
    {
        bool ready = run.window != 0;
        if (ready && synced)
            ready = ring.wait([](const RingRecord& r) { return r.received > 0; }, 20000);
        xvfb::nap_ms(3000); // the sync ends, or the popup shows
        if (ready)
        {
            focus(server->name, run.window);
            f.focused = measure(run.program.pid, seconds);
            focus(server->name, DefaultRootWindow(run.display));
            f.unfocused = measure(run.program.pid, seconds);
        }
    }
    bench::end_program(&run);
    return f;
}

void BM_PopupAgainstIdle(benchmark::State& state)
{
    f64 seconds = bench::phase_seconds(10.0);
    xvfb::isolate_instance_name();
    xvfb::Server* server = xvfb::start_suite_server();
    if (!server)
    {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    Figures popup, idle;
    for (auto _ : state)
    {
        RingProgram none;
        none.prepare("Orvik Sim", 1);
        none.plug(""); // no card, no port
        popup = run_program(server, none, false, seconds);
        RingProgram three;
        three.prepare("Orvik Sim", 3);
        idle = run_program(server, three, true, seconds);
    }
    xvfb::stop_suite_server(server);
    if (popup.focused.own < 0 || idle.focused.own < 0)
    {
        state.SkipWithError("the program did not run or never synced");
        return;
    }
    state.counters["popup_focus_pct"] = popup.focused.own;
    state.counters["popup_nofocus_pct"] = popup.unfocused.own;
    state.counters["idle_focus_pct"] = idle.focused.own;
    state.counters["idle_nofocus_pct"] = idle.unfocused.own;
    state.counters["popup_focus_all_pct"] = popup.focused.all;
    state.counters["popup_nofocus_all_pct"] = popup.unfocused.all;
    state.counters["idle_focus_all_pct"] = idle.focused.all;
    state.counters["idle_nofocus_all_pct"] = idle.unfocused.all;
    auto ratio = [](f64 a, f64 b) { return b > 0.0 ? a / b : 0.0; };
    f64 withFocus = ratio(popup.focused.own, idle.focused.own);
    f64 withoutFocus = ratio(popup.unfocused.own, idle.unfocused.own);
    state.counters["ratio_focus"] = withFocus;
    state.counters["ratio_nofocus"] = withoutFocus;
    printf("all threads, the stand-in's too: popup %.2f %% / idle %.2f %% of a core with focus (%.2f), "
           "%.2f %% / %.2f %% without (%.2f)\n",
           popup.focused.all, idle.focused.all, ratio(popup.focused.all, idle.focused.all), popup.unfocused.all,
           idle.unfocused.all, ratio(popup.unfocused.all, idle.unfocused.all));
    printf("own threads, popup %.2f %% / idle %.2f %% of a core with focus:    %.2f (goal at most 3)\n",
           popup.focused.own, idle.focused.own, withFocus);
    printf("own threads, popup %.2f %% / idle %.2f %% of a core without focus: %.2f (goal at most 1.5)\n",
           popup.unfocused.own, idle.unfocused.own, withoutFocus);
}
} // namespace

BENCHMARK(BM_PopupAgainstIdle)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
