// bench_program.h: the built program run for a benchmark on a suite's Xvfb
// display with Mesa's software renderer, against the simulated ring behind
// the ALSA stand-in, in a home folder of its own; and the main() and the
// phase length the program-running benchmarks share. Needs the targets'
// ZR5_CONTROL_PATH and ZR5_ALSA_RING_DIR.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ring_program.h"
#include "xvfb_fixture.h"

namespace bench
{
struct ProgramRun
{
    std::string data; // the program's home and data folder
    xvfb::Child program;
    Display* display = nullptr;
    Window window = 0; // 0 when the program's window never showed
    bool started = false;
};

// Starts the program against the ring directory as prepared, `extraEnv`
// added to its environment, and waits for its window. False when no display
// could be opened or the program did not start; end_program() in any case.
inline bool start_program(ProgramRun* run, xvfb::Server* server, RingProgram& ring,
                          const std::vector<std::string>& extraEnv)
{
    run->data = xvfb::make_temp_dir();
    std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1", "MESA_SHADER_CACHE_DISABLE=true",
                                    "XDG_DATA_HOME=" + run->data, "HOME=" + run->data,
                                    "DISPLAY=" + server->name};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
    setenv("ZR5_ALSA_RING_DIR", ZR5_ALSA_RING_DIR, 1);
    ring.apply(env);
    run->display = XOpenDisplay(server->name.c_str());
    // A window gone between two looks must not end the benchmark, as the
    // tests have it.
    XSetErrorHandler(xvfb::ignore_x_error);
    run->started = run->display && run->program.start(ZR5_CONTROL_PATH, env);
    if (run->started) run->window = xvfb::wait_for_window(run->display, "ZR5 Control | Orvik Audio", 15000);
    return run->started;
}

// Closes the program's window, waits for it to exit and removes its folder.
inline void end_program(ProgramRun* run)
{
    if (run->started)
    {
        xvfb::send_delete_window(run->display, run->window);
        run->program.wait_exit(10000);
    }
    if (run->display) XCloseDisplay(run->display);
    system(("rm -rf '" + run->data + "'").c_str());
}

// A phase's length in seconds: ZR5_BENCH_SECONDS, else `fallback`.
inline f64 phase_seconds(f64 fallback)
{
    const char* phase = getenv("ZR5_BENCH_SECONDS");
    return phase && atof(phase) > 0.0 ? atof(phase) : fallback;
}

inline int run_benchmarks(int argc, char** argv)
{
    // Nothing may wait in the buffer when the program's processes are
    // forked off, or it comes out once per process.
    setvbuf(stdout, nullptr, _IONBF, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace bench
