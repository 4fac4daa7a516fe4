// The processor time of dragging the listening level's slider, drawn as the
// program draws (only what changed) against every frame drawn whole, in the
// same run. The program runs on a private Xvfb display with Mesa's software
// renderer, synced to simulated loudspeakers behind the ALSA stand-in, with
// the keyboard focus; xdotool holds the left button on the slider and moves
// the pointer to and fro along it for a phase, while the scheduler's count
// of the program's time on a processor is read (bench_process_cpu.h). Two
// screens:
//   main      the main screen with three loudspeakers;
//   settings  the settings panel open beside it, seven loudspeakers.
// The benchmark build's program draws every frame whole when
// ZR5_WHOLE_FRAMES=1 is set. Printed: each figure in percent of one core and
// the ratio partial / whole against the goal (at most 0.3).
// ZR5_BENCH_SECONDS sets the length of a drag (default 8).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench_process_cpu.h"
#include "bench_program.h"
#include "screen_support.h"

namespace
{
// Where the slider lies in the window, found by driving the screens
// headless at the program's window size.
struct SliderPlan
{
    bool ok = false;
    int fromX = 0, toX = 0, y = 0;
    u32 windowHeight = 0;
};

SliderPlan plan_slider(u32 speakers, bool settings, f32 displayScale)
{
    SliderPlan plan;
    ScreenHarness m(displayScale);
    m.settle();
    m.sync(speakers);
    m.settle();
    if ((m.app()->settingsOpen == 1) != settings) m.key('o', KeyModifier_LeftAlt);
    m.settle();
    m.app()->midiHandler.awaitingAnnounce.store(0);
    m.frames(2);
    // The level's slider lies above its step buttons, the first pair drawn.
    ScreenItem minus = {}, plus = {};
    bool haveMinus = false, havePlus = false;
    for (const ScreenItem& item : m.items())
    {
        if (item.type != OruiCommand_Icon) continue;
        if (item.icon == OruiIcon_Minus && !haveMinus) minus = item, haveMinus = true;
        else if (item.icon == OruiIcon_Plus && haveMinus && !havePlus) plus = item, havePlus = true;
    }
    if (!havePlus) return plan;
    f32 y = minus.rect.min.y - 18.0f;
    f32 x0 = minus.rect.min.x, x1 = plus.rect.max.x;
    ScreenPoint from = m.point_at(v2{x0 + 0.2f * (x1 - x0), y});
    ScreenPoint to = m.point_at(v2{x0 + 0.8f * (x1 - x0), y});
    // The drag must move the level headless, or the points are wrong.
    u8 before = m.app()->volume;
    m.hover(from, 2);
    m.press(from);
    m.hold(2);
    m.hover(to, 3);
    m.release();
    m.frames(2);
    if (m.app()->volume == before) return plan;
    plan.ok = true;
    plan.fromX = from.x;
    plan.toX = to.x;
    plan.y = from.y;
    plan.windowHeight = m.height;
    return plan;
}

int xdo(const std::string& displayName, const std::string& args)
{
    std::string command = "DISPLAY=" + displayName + " xdotool " + args + " >/dev/null 2>&1";
    return system(command.c_str());
}

u32 window_height(Display* display, Window window)
{
    XWindowAttributes a = {};
    if (!XGetWindowAttributes(display, window, &a)) return 0;
    return (u32)a.height;
}

// Percent of a core the program used during one drag; -1 when it did not
// run, never synced or the screen could not be reached.
f64 run_drag(xvfb::Server* server, u32 speakers, bool settings, bool whole, f64 seconds)
{
    SliderPlan plan;
    f64 result = -1.0;
    RingProgram ring;
    ring.prepare("Orvik Sim", speakers);
    std::vector<std::string> extraEnv;
    if (whole) extraEnv.push_back("ZR5_WHOLE_FRAMES=1");
    bench::ProgramRun run;
    if (bench::start_program(&run, server, ring, extraEnv))
    {
        Display* display = run.display;
        Window window = run.window;
        bool ready = window != 0 && ring.wait([](const RingRecord& r) { return r.received > 0; }, 20000);
        xvfb::nap_ms(3000); // the sync ends
        if (ready)
        {
            // The program's display scale, from its window's width (720 at 1).
            XWindowAttributes a = {};
            XGetWindowAttributes(display, window, &a);
            plan = plan_slider(speakers, settings, (f32)a.width / 720.0f);
            if (!plan.ok) fprintf(stderr, "the slider was not found headless\n");
            ready = plan.ok;
        }
        // The settings panel makes the window far taller (as tall as the
        // screen lets it be).
        auto right_height = [&] { return (window_height(display, window) > 560) == settings; };
        if (ready)
        {
            std::string id = std::to_string(window);
            xdo(server->name, "windowfocus " + id);
            xvfb::nap_ms(500);
            // The sync may open the settings panel itself: Alt+O until the
            // window has the wanted screen's height.
            for (int i = 0; i < 3 && !right_height(); ++i)
            {
                // Held over frames as a hand holds it, the pointer inside.
                xdo(server->name, "mousemove --window " + id + " 360 200");
                xvfb::nap_ms(150);
                xdo(server->name, "keydown alt");
                xvfb::nap_ms(150);
                xdo(server->name, "key o");
                xvfb::nap_ms(150);
                xdo(server->name, "keyup alt");
                xvfb::nap_ms(1500);
            }
            ready = right_height();
            if (!ready)
                fprintf(stderr, "the window is %u high: not the %s screen\n", window_height(display, window),
                        settings ? "settings" : "main");
        }
        if (ready)
        {
            // One xdotool run: press, then a move every 20 ms to and fro.
            std::string moves = "mousemove --window " + std::to_string(window) + " " + std::to_string(plan.fromX) +
                                " " + std::to_string(plan.y) + " mousedown 1";
            int steps = (int)(seconds / 0.02);
            for (int i = 0; i < steps; ++i)
            {
                int phase = i % 40;
                f64 t = phase < 20 ? phase / 20.0 : (40 - phase) / 20.0;
                int x = plan.fromX + (int)((plan.toX - plan.fromX) * t);
                moves += " sleep 0.02 mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                         std::to_string(plan.y);
            }
            moves += " mouseup 1";
            result = bench::cpu_percent_during(run.program.pid, [&] { xdo(server->name, moves); });
        }
    }
    bench::end_program(&run);
    return result;
}

void BM_DragPartialAgainstWhole(benchmark::State& state)
{
    f64 seconds = bench::phase_seconds(8.0);
    struct Case
    {
        const char* name;
        u32 speakers;
        bool settings;
        f64 partial = -1, whole = -1;
    } cases[] = {{"main", 3, false}, {"settings", 7, true}};
    xvfb::isolate_instance_name();
    xvfb::Server* server = xvfb::start_suite_server();
    if (!server)
    {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state)
        for (int c = 0; c < 2; ++c)
        {
            cases[c].partial = run_drag(server, cases[c].speakers, cases[c].settings, false, seconds);
            cases[c].whole = run_drag(server, cases[c].speakers, cases[c].settings, true, seconds);
        }
    xvfb::stop_suite_server(server);
    for (const Case& c : cases)
    {
        if (c.partial < 0 || c.whole <= 0)
        {
            state.SkipWithError("the program did not run, never synced or the screen was not reached");
            return;
        }
        f64 ratio = c.partial / c.whole;
        state.counters[std::string(c.name) + "_partial_pct"] = c.partial;
        state.counters[std::string(c.name) + "_whole_pct"] = c.whole;
        state.counters[std::string(c.name) + "_ratio"] = ratio;
        printf("drag on the %s screen (%u loudspeakers): %.1f %% of a core drawing what changed, %.1f %% drawing "
               "whole frames: %.2f (goal at most 0.3)\n",
               c.name, c.speakers, c.partial, c.whole, ratio);
    }
}
} // namespace

BENCHMARK(BM_DragPartialAgainstWhole)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
