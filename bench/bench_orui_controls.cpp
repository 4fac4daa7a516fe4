// Frame times of the text box and the file dialog's own window, each beside
// the case it is measured against:
// - a focused single-line box holding 1023 bytes while the mouse drags
//   across it, against a label showing the same text (goal: at most 3x);
// - the own open window over 10,000 entries against 50 (goal: at most 2x).
// Headless: the toolkit writes its command list over the synthetic
// monospace font; nothing is drawn by a GPU.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_ratio.h"
#include "orui.h"
#include "orui_file_dialog.h"
#include "orui_font_support.h"
#include "orui_textbox.h"
#include "orvik_strings.h"
#include "test_support.h"

// Drives the toolkit frame by frame with made-up mouse input and times whole frames. Toolkit owns
// the font, the ui state and the input; each benchmark builds its own, brings the control into the
// wanted state in untimed frames, then repeats frame() in the timed loop. The dialog case gets its
// directory through the globals gPlatform and gEntries, so these must be set before its first
// frame. The text box and dialog cases end by checking that the wanted state still holds, and
// main() then pairs the times by benchmark name.
extern PlatformApi gPlatform;

namespace
{
// Must not be copied: the destructor frees ui, so a copy would free it twice, and ui was set up
// with the address of this object's font.
struct Toolkit
{
    // A member, so that the font bytes last as long as the atlas read from them.
    std::vector<u8> file;
    PackedFontAtlas atlas = {};
    PackedFont font = {};
    OruiState* ui = nullptr;
    AppInput input = {};
    TestCommands commands{800, 600};

    Toolkit()
    {
        file = orui_mono_font_builder().build();
        packed_font_read(&atlas, OA_Buffer{file.size(), file.data()});
        atlas.loaded = 1;
        packed_font_set_size(&font, &atlas, 4096.0f);
        ui = (OruiState*)calloc(1, sizeof(OruiState));
        orui_setup(ui, &font, 1);
        input.dt = 1.0f / 60.0f;
        // An empty frame, so that no benchmark times the first one after the set-up.
        frame([](OruiState*) {});
    }
    ~Toolkit()
    {
        // The arena's record lies inside *ui, so it has to be released before ui itself.
        free_arena(&ui->arena);
        free(ui);
        packed_font_free(&atlas);
    }
    template <typename F> void frame(F body)
    {
        orui_begin_frame(ui, &input, &commands.commands);
        body(ui);
        // Closes the root window, which orui_begin_frame leaves open for the body to fill.
        orui_end_window(ui);
        orui_end_frame(ui);
        // A press counts for one frame only. Without this, a button set once by a benchmark would
        // be pressed anew in each later frame.
        for (ButtonState& b : input.mouseButtons) b.pressed = b.released = b.transitions = 0;
    }
    // Takes pixels from the centre of the 800 by 600 screen and gives clip coordinates: (-200, 0)
    // becomes (-0.5, 0).
    void move(f32 x, f32 y) { input.mouseClipPosition = v2{x / 400.0f, y / 300.0f}; }
};

const OA_Rectangle2 gBoxRect = {{-300, -10}, {300, 10}};

std::string long_text()
{
    std::string text;
    while (text.size() < 1023) text += "word ";
    // 205 words make 1025 bytes, so the cut leaves the text ending in "wor".
    text.resize(1023);
    return text;
}

void BM_LabelOf1023Bytes(benchmark::State& run)
{
    Toolkit t;
    std::string text = long_text();
    OA_String s = {(u32)text.size(), (u8*)text.data()};
    for (auto _ : run)
        t.frame([&](OruiState* ui) {
            orui_layout_row(ui, 1, gOruiSingleColumn, 0, 0);
            orui_label(ui, s, 0);
        });
}
BENCHMARK(BM_LabelOf1023Bytes);

void BM_FocusedTextBoxDraggedAcross1023Bytes(benchmark::State& run)
{
    Toolkit t;
    std::string buffer = long_text();
    // The 1024th byte matches the capacity given to orui_textbox_, so the box is full but for one
    // byte.
    buffer.resize(1024, '\0');
    OA_String text = {1023, (u8*)buffer.data()};
    u32 id = 0;
    auto box = [&](OruiState* ui) {
        // Captured by reference, so the focus check after the loop sees the id made inside the
        // frame.
        id = orui_get_id(ui, OA_STR("box"));
        orui_textbox_(ui, 1024, &text, id, gBoxRect, 0, 0, 0, 0);
    };
    t.move(-200, 0);
    t.frame(box);
    t.input.mouseButtons[MouseButton_Left] = ButtonState{1, 1, 0, 1};
    t.frame(box);
    t.input.mouseButtons[MouseButton_Left] = ButtonState{1, 0, 0, 0};
    f32 x = -290;
    for (auto _ : run)
    {
        // Steps from -290 to 291 and starts over, 84 positions a sweep, all inside the box, which
        // ends at 300.
        x = x > 290 ? -290 : x + 7;
        t.move(x, 0);
        t.frame(box);
    }
    // An error here also keeps the run out of RatioReporter's times, so no ratio is printed from
    // it.
    if (t.ui->focusId != id) run.SkipWithError("the box lost the focus");
}
BENCHMARK(BM_FocusedTextBoxDraggedAcross1023Bytes);

// A listing of `gEntries` synthetic names, in the dialog's arena.
u32 gEntries;
PlatformFileDirGroup* synthetic_listing(OA_MemoryArena* arena, OA_String, PlatformFileDirKind* kind)
{
    *kind = (PlatformFileDirKind)0;
    PlatformFileDirGroup* group = allocate_struct_(arena, PlatformFileDirGroup, align_alloc_info(8));
    group->basePath = OA_STR("/bench");
    group->count = gEntries;
    group->entries = allocate_array_(arena, PlatformFileDir, gEntries, align_alloc_info(8));
    for (u32 i = 0; i < gEntries; i++)
    {
        group->entries[i].kind = i % 5 ? PlatformFileDirKind_File : PlatformFileDirKind_Directory;
        // 7919 shares no factor with 100000, so the names are distinct but out of order: entry 1
        // is 07919, entry 13 is 02947.
        group->entries[i].name = allocate_stringf_(arena, "preset %05u.zr5", (i * 7919u) % 100000u);
    }
    return group;
}

void BM_OwnOpenWindow(benchmark::State& run)
{
    gEntries = (u32)run.range(0);
    gPlatform.getAllInDir = synthetic_listing;
    gPlatform.pathSeparator = OA_STR("/");
    // With no platform dialog to call, the toolkit has to show its own window.
    gPlatform.fileDialogOpen = nullptr;
    Toolkit t;
    OruiFileDialog dialog = {};
    std::string buffer(1024, '\0');
    OA_String path = {0, (u8*)buffer.data()};
    auto body = [&](OruiState* ui) {
        orui_layout_row(ui, 1, gOruiSingleColumn, 0, 0);
        orui_file_dialog_open(ui, &dialog, &path, OA_STR("Load"), OA_STR("zr5"), OA_STR("/bench"), 0, 0);
    };
    // The field button is the root window's first cell.
    t.move(-390, -290);
    t.frame(body);
    t.input.mouseButtons[MouseButton_Left] = ButtonState{1, 1, 0, 1};
    t.frame(body);
    // Drops the held state too, so the timed frames run with no button down and the pointer at the
    // centre.
    t.input.mouseButtons[MouseButton_Left] = ButtonState{};
    t.move(0, 0);
    t.frame(body);
    for (auto _ : run) t.frame(body);
    if (!dialog.open || !dialog.listing || dialog.listing->count != gEntries) run.SkipWithError("not listed");
    // Toolkit frees only its own arena. The listing lies in this one, so the check above has to
    // come first.
    free_arena(&dialog.arena);
}
BENCHMARK(BM_OwnOpenWindow)->Arg(50)->Arg(10000);
} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    bench::print_time_ratio(reporter, "BM_FocusedTextBoxDraggedAcross1023Bytes", "BM_LabelOf1023Bytes",
                            "focused text box dragged across 1023 bytes vs a label of them", 3.0);
    bench::print_time_ratio(reporter, "BM_OwnOpenWindow/10000", "BM_OwnOpenWindow/50",
                            "own open window, 10,000 entries vs 50", 2.0);
    return 0;
}
