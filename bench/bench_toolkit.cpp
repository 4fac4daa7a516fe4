// One frame of the toolkit against Dear ImGui on the same panel: one window
// with 40 labels, 40 buttons and 40 checkboxes in two columns, a 13 px text
// face (the embedded interface font here, DejaVu Sans there), the pointer
// over a button. Ours is timed from the frame's start through the change
// test (the command list compared with the last frame's kept copy) and the
// translation into in-memory render commands; Dear ImGui from NewFrame to
// Render. Both run headless, without GL. At the end the ratio of the two
// frame times is printed against the goal (at most 0.8), by wall
// time and by processor time (the latter steadier on a busy machine).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "linux_font_data.h"
#include "oaff_builder.h"
#include "orui.h"
#include "test_support.h"

#define PANEL_COUNT 40
#define SCREEN_WIDTH 1280
#define SCREEN_HEIGHT 1440

static char gLabels[PANEL_COUNT][16];
static char gButtons[PANEL_COUNT][16];
static char gChecks[PANEL_COUNT][16];

static void panel_texts()
{
    for (int i = 0; i < PANEL_COUNT; ++i)
    {
        snprintf(gLabels[i], sizeof(gLabels[i]), "Label %d", i);
        snprintf(gButtons[i], sizeof(gButtons[i]), "Button %d", i);
        snprintf(gChecks[i], sizeof(gChecks[i]), "Check %d", i);
    }
}

// [SECTION] Ours
struct OursPanel
{
    AppState* app = nullptr;
    OruiState* ui = nullptr;
    TestCommands commands{SCREEN_WIDTH, SCREEN_HEIGHT};
    AppInput input = {};
    int checked[PANEL_COUNT] = {};
    OA_Rectangle2 firstButton = {};
    std::vector<u8> keptList = std::vector<u8>(ORUI_COMMAND_LIST_SIZE);
    std::vector<OruiDamageItem> keptItems = std::vector<OruiDamageItem>(2 * ORUI_DAMAGE_MAX_ITEMS);
    std::vector<OruiWalkMark> keptMarks = std::vector<OruiWalkMark>(ORUI_DAMAGE_MAX_ITEMS + 1);
    v2 pointer = {};

    OursPanel()
    {
        app = (AppState*)calloc(1, sizeof(AppState));
        app->keptCommandList.list = keptList.data();
        app->keptCommandList.items = keptItems.data();
        app->keptCommandList.marks = keptMarks.data();
        packed_font_read_blob(&app->font, OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob});
        app->font.loaded = 1;
        packed_font_set_size(&app->uiFont, &app->font, 13.0f);
        ui = &app->orui;
        orui_setup(ui, &app->uiFont, 1);
        input.dt = 1.0f / 60.0f;
        frame();
        pointer = {(firstButton.min.x + firstButton.max.x) * 0.5f, (firstButton.min.y + firstButton.max.y) * 0.5f};
        point_at(pointer);
        frame();
    }
    ~OursPanel()
    {
        packed_font_free(&app->font);
        free(app);
    }

    void point_at(v2 p) { input.mouseClipPosition = v2{p.x / (SCREEN_WIDTH * 0.5f), p.y / (SCREEN_HEIGHT * 0.5f)}; }

    // The change test as the application's frame runs it.
    u32 change_test()
    {
        RenderCommands* c = &commands.commands;
        OruiKeptList* kept = &app->keptCommandList;
        u32 changed = orui_compare_command_list(ui, kept, SCREEN_WIDTH, SCREEN_HEIGHT, &c->damageCount, c->damage);
        orui_keep_command_list(ui, kept);
        return changed;
    }

    // parts: 1 the toolkit frame, 2 and the change test, 3 and the translation.
    u32 frame(int parts = 3)
    {
        RenderCommands* c = &commands.commands;
        c->pushBufferAt = c->pushBufferBase;
        c->vertexCount = c->indexCount = c->textureCount = 0;
        RenderGroup group = begin_render_group(c);
        orui_begin_frame(ui, &input, c);
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Panel")), OA_STR("Panel"),
                              OA_Rectangle2{{-600, -700}, {600, 700}}, OruiOpt_NoScroll | OruiOpt_NoResize,
                              OruiRect_RoundAll))
        {
            f32 widths[2] = {0.5f, 0.5f};
            orui_layout_row(ui, 2, widths, 19.0f, OruiLayout_Relative);
            for (int i = 0; i < PANEL_COUNT; ++i)
            {
                orui_label(ui, string_from_cstring(gLabels[i]), nullptr);
                if (orui_button(ui, string_from_cstring(gButtons[i]), 0, nullptr)) checked[i] ^= 1;
                if (i == 0) firstButton = ui->lastRect;
                OA_String check = string_from_cstring(gChecks[i]);
                if (orui_checkbox(ui, orui_get_id(ui, check), checked[i], check, 0)) checked[i] ^= 1;
            }
            orui_end_window(ui);
        }
        orui_end_window(ui);
        orui_end_frame(ui);
        u32 changed = parts >= 2 ? change_test() : 0u;
        if (parts >= 3) orui_render_commands(app, &group);
        return changed + c->vertexCount;
    }
};

static OursPanel* ours_panel()
{
    static OursPanel* panel = new OursPanel();
    return panel;
}

// The panel as it stands, the pointer resting on a button: after the hover
// has faded in, every frame's list equals the last, and its translation,
// still in the render commands, is taken up whole.
static void BM_orui_panel(benchmark::State& state)
{
    OursPanel* panel = ours_panel();
    for (auto _ : state) benchmark::DoNotOptimize(panel->frame());
    state.counters["listBytes"] = (f64)panel->ui->commandListIndex;
    state.counters["batches"] = (f64)panel->commands.batches().size();
}

// Every frame changes: the pointer moves on by a few pixels each frame,
// across the buttons and checkboxes, so the hover and its shading move, the
// change test finds the rectangles and the list is translated anew from the
// first record that differs.
static void BM_orui_panel_changing(benchmark::State& state)
{
    OursPanel* panel = ours_panel();
    v2 at = panel->pointer;
    u32 step = 0;
    u32 rejoined = panel->app->keptCommandList.rejoinedCount;
    for (auto _ : state)
    {
        panel->point_at(v2{at.x + (f32)(step % 64) * 9.0f, at.y + (f32)((step / 64) % 40) * 19.0f});
        ++step;
        benchmark::DoNotOptimize(panel->frame());
    }
    // The share of frames whose translation took up the last one's end.
    state.counters["endTakenUp"] = step ? (f64)(panel->app->keptCommandList.rejoinedCount - rejoined) / step : 0.0;
    panel->point_at(at);
}

// The parts of our frame on their own: the toolkit, then with the change test.
static void BM_orui_panel_toolkit_only(benchmark::State& state)
{
    OursPanel* panel = ours_panel();
    for (auto _ : state) benchmark::DoNotOptimize(panel->frame(1));
}

static void BM_orui_panel_with_change_test(benchmark::State& state)
{
    OursPanel* panel = ours_panel();
    for (auto _ : state) benchmark::DoNotOptimize(panel->frame(2));
}

// The two steps after the toolkit frame on their own, over one frame's list.
static void BM_orui_panel_change_test_only(benchmark::State& state)
{
    OursPanel* panel = ours_panel();
    panel->frame(1);
    for (auto _ : state) benchmark::DoNotOptimize(panel->change_test());
}

static void BM_orui_panel_translation_only(benchmark::State& state)
{
    OursPanel* panel = ours_panel();
    panel->frame(1);
    RenderCommands* c = &panel->commands.commands;
    for (auto _ : state)
    {
        c->pushBufferAt = c->pushBufferBase;
        c->vertexCount = c->indexCount = c->textureCount = 0;
        RenderGroup group = begin_render_group(c);
        orui_render_command_list(panel->ui, &group);
        benchmark::DoNotOptimize(c->vertexCount);
    }
}

// [SECTION] Dear ImGui
struct ImGuiPanel
{
    bool checked[PANEL_COUNT] = {};
    ImVec2 firstButton = {};

    ImGuiPanel()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(SCREEN_WIDTH, SCREEN_HEIGHT);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 13.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        frame();
        io.MousePos = firstButton;
        frame();
    }

    int frame()
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(40, 20));
        ImGui::SetNextWindowSize(ImVec2(1200, 1400));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoResize);
        ImGui::Columns(2, nullptr, false);
        for (int i = 0; i < PANEL_COUNT; ++i)
        {
            ImGui::TextUnformatted(gLabels[i]);
            ImGui::NextColumn();
            if (ImGui::Button(gButtons[i])) checked[i] = !checked[i];
            if (i == 0)
            {
                ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
                firstButton = ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
            }
            ImGui::NextColumn();
            ImGui::Checkbox(gChecks[i], &checked[i]);
            ImGui::NextColumn();
        }
        ImGui::Columns(1);
        ImGui::End();
        ImGui::Render();
        return ImGui::GetDrawData()->TotalVtxCount;
    }
};

static ImGuiPanel* imgui_panel()
{
    static ImGuiPanel* panel = new ImGuiPanel();
    return panel;
}

static void BM_imgui_panel(benchmark::State& state)
{
    ImGuiPanel* panel = imgui_panel();
    for (auto _ : state) benchmark::DoNotOptimize(panel->frame());
}

// [SECTION] Side by side
static f64 thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec * 1e-9;
}

static f64 gSideBySideRatio[2] = {-1.0, -1.0};

// Our frame and Dear ImGui's in turns, each timed on the thread's processor
// clock: a machine whose speed drifts between two benchmarks (a shared one
// does) cannot tilt this ratio. Argument 0: the pointer resting on a button
// (our list repeats); 1: moving on every frame.
static void BM_side_by_side(benchmark::State& state)
{
    OursPanel* ours = ours_panel();
    ImGuiPanel* theirs = imgui_panel();
    bool changing = state.range(0) != 0;
    v2 at = ours->pointer;
    ours->point_at(at);
    for (int i = 0; i < 30; ++i) ours->frame(); // the hover fades in
    u32 step = 0;
    f64 oursSeconds = 0.0, theirsSeconds = 0.0;
    for (auto _ : state)
    {
        if (changing) ours->point_at(v2{at.x + (f32)(step % 64) * 9.0f, at.y + (f32)((step / 64) % 40) * 19.0f});
        ++step;
        f64 t0 = thread_seconds();
        benchmark::DoNotOptimize(ours->frame());
        f64 t1 = thread_seconds();
        benchmark::DoNotOptimize(theirs->frame());
        f64 t2 = thread_seconds();
        oursSeconds += t1 - t0;
        theirsSeconds += t2 - t1;
    }
    ours->point_at(at);
    gSideBySideRatio[changing] = theirsSeconds > 0.0 ? oursSeconds / theirsSeconds : -1.0;
    state.counters["ratio"] = gSideBySideRatio[changing];
}

BENCHMARK(BM_orui_panel);
BENCHMARK(BM_orui_panel_changing);
BENCHMARK(BM_orui_panel_toolkit_only);
BENCHMARK(BM_orui_panel_with_change_test);
BENCHMARK(BM_orui_panel_change_test_only);
BENCHMARK(BM_orui_panel_translation_only);
BENCHMARK(BM_imgui_panel);
BENCHMARK(BM_side_by_side)->Arg(0)->Arg(1);

// Keeps each benchmark's time per iteration for the closing ratio: the
// median when the runs are repeated, else the single run.
struct RatioReporter : benchmark::ConsoleReporter
{
    std::map<std::string, double> times, cpu;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            bool kept = (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
                        (run.run_type == Run::RT_Iteration && run.repetitions <= 1 && run.iterations > 0);
            if (!kept) continue;
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
            cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    panel_texts();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The last repetition's ratios: each is one run of both in turns.
    for (int changing = 0; changing < 2; ++changing)
        if (gSideBySideRatio[changing] > 0.0)
            printf("%s, frames in turns with Dear ImGui, thread processor time: %.2f (goal at most 0.8)\n",
                   changing ? "every frame changed" : "the panel unchanged", gSideBySideRatio[changing]);
    printf("one benchmark after the other (a drifting machine tilts these):\n");
    for (int clock = 0; clock < 2; ++clock)
    {
        std::map<std::string, double>& t = clock ? reporter.cpu : reporter.times;
        const char* name = clock ? "processor time" : "wall time";
        double ours = t["BM_orui_panel"];
        double theirs = t["BM_imgui_panel"];
        double toolkit = t["BM_orui_panel_toolkit_only"];
        double changing = t["BM_orui_panel_changing"];
        if (ours > 0 && theirs > 0)
            printf("frame time ratio, %s (toolkit with change test and translation / Dear ImGui): %.2f "
                   "(goal at most 0.8)\n",
                   name, ours / theirs);
        if (changing > 0 && theirs > 0)
            printf("  every frame changed, %s: %.2f\n", name, changing / theirs);
        if (toolkit > 0 && theirs > 0)
            printf("  the toolkit frame alone, %s: %.2f\n", name, toolkit / theirs);
    }
    return 0;
}
