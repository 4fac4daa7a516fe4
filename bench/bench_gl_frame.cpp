// bench_gl_frame.cpp: a frame as heavy as a full screen of the interface,
// 800 batches of rounded rectangles and 13-pixel text in turn (near the 897
// batches the push buffer holds), built with the render group and drawn by
// the OpenGL back-end on an Xvfb display with Mesa's software OpenGL.
//
// CPU time of this thread per frame: building the commands, and handing
// them to the driver (uploads, programs, draw calls, swap). Mesa's
// rasteriser threads are not counted. Goal: both together within half the
// 1/30 s frame period, so a changing interface keeps its pacing.
// The Xvfb helpers bring gtest's headers, which must come before Xlib's None.
#include "xvfb_support.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>

#include "bench_ratio.h"
#include "linux_font_data.h"
#include "linux_log.h"
#include "linux_simple_opengl.h"
#include "orvik_font.h"
#include "simple_renderer.h"
#include "test_support.h"

namespace
{
const u32 kWidth = 1280, kHeight = 800;

struct Bench
{
    XvfbServer server;
    Display* display = nullptr;
    OpenGL* gl = nullptr;
    OA_Logger* logger = nullptr;
    PackedFontAtlas atlas = {};
    PackedFont font = {};
    bool ready = false;

    Bench()
    {
        if (!xvfb_start(&server, "1280x800x24", "96")) return;
        setenv("DISPLAY", server.name.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        display = XOpenDisplay(server.name.c_str());
        if (!display) return;
        RendererLimits limits = {4194304, 256, 64u << 20};
        logger = linux_create_logger();
        gl = linux_load_renderer(display, logger, 0, 0, kWidth, kHeight, &limits);
        if (!gl || !gl->window->window) return;
        XMapWindow(display, gl->window->window);
        XSync(display, False);
        if (packed_font_read_blob(&atlas, OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob}).size) return;
        TextureQueue* queue = &gl->textureQueue;
        atlas.fontTexture = refer_to_texture(next_texture_index(queue) | RenderTexture_Text, 2048, 2048);
        TextureOp* op = begin_texture_op(queue, 2048 * 2048);
        if (!op) return;
        memcpy(op->pixels, atlas.pixels, 2048 * 2048);
        op->texture = atlas.fontTexture;
        op->kind = TextureOp_Ready;
        atlas.loaded = 1;
        packed_font_set_size(&font, &atlas, 13.0f);
        ready = true;
    }
    ~Bench()
    {
        if (display) XCloseDisplay(display);
        xvfb_stop(&server);
    }

    RenderCommands* build()
    {
        RenderCommands* commands =
            linux_begin_frame(gl, logger, kWidth, kHeight, kWidth, kHeight, 0, 0, kWidth, kHeight);
        RenderGroup group = begin_render_group(commands);
        const OA_String text = OA_STR("Front left gain -3.5 dB");
        for (u32 i = 0; i < 400; ++i)
        {
            f32 x = -600.0f + (f32)(i % 8) * 150.0f, y = -390.0f + (f32)(i / 8) * 15.5f;
            push_ui_rect_full(&group, v3{x + 70, y + 7, (f32)(2 * i)}, v2{140, 14}, v4{0.08f, 0.08f, 0.09f, 1},
                              v4{0.08f, 0.08f, 0.09f, 1}, v4{3, 3, 3, 3}, 1.0f, 0.0f);
            text_op(&group, &font, v3{x + 4, y - 1, (f32)(2 * i + 1)}, text, 0, v4{0.9f, 0.9f, 0.9f, 1}, v2{1, 0},
                    v2{0, 1});
        }
        return commands;
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

u32 batch_count(RenderCommands* commands)
{
    u32 count = 0;
    RenderEntryRead entry;
    for (const u8* at = commands->pushBufferBase; render_next_entry(at, commands->pushBufferAt, &entry);
         at += entry.size)
        count += entry.known && entry.type == RenderEntry_Batch;
    return count;
}

void BM_BuildFrame(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.ready) return state.SkipWithError("no Xvfb, OpenGL or font");
    RenderCommands* commands = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(commands = b.build());
    state.counters["batches"] = batch_count(commands);
}

void BM_DrawFrame(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.ready) return state.SkipWithError("no Xvfb, OpenGL or font");
    RenderCommands* commands = b.build();
    linux_end_frame(b.gl, commands); // programs and the atlas upload
    glFinish();
    for (auto _ : state)
    {
        linux_end_frame(b.gl, commands);
        // One frame at a time, as the program presents them.
        glFinish();
    }
    state.counters["batches"] = batch_count(commands);
}

void BM_BuildAndDrawFrame(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.ready) return state.SkipWithError("no Xvfb, OpenGL or font");
    for (auto _ : state)
    {
        linux_end_frame(b.gl, b.build());
        glFinish();
    }
}
} // namespace

BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndDrawFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    // Milliseconds, as the benchmarks report them.
    double frame = reporter.cpu["BM_BuildAndDrawFrame"];
    if (frame > 0)
        bench::print_ratio("frame built and drawn, thread processor time vs the 1/30 s frame period", frame / (1000.0 / 30),
                           0.5);
    return 0;
}
