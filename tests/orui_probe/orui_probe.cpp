// orui_probe.cpp: a stand-in application for the toolkit's window tests.
// Loaded in place of the real application (found first through
// LD_LIBRARY_PATH), it runs the toolkit over the embedded font and writes
// one line per frame to $ZR5_PROBE_OUT, places in window pixels from the top
// left. The frame is drawn through the command-list translation.
// $ZR5_PROBE_SCENE picks what it shows:
//   window    (the default) one window holding a label, a button and a
//             checkbox: whether the window is open, its rect, the places of
//             its close button, title, button and checkbox, and how often
//             the button and checkbox reported;
//   controls  the application's own widgets over the application's styles:
//             a slider with step buttons and limits, a vertical slider, a
//             group, a centred group and a three-node accordion, with their
//             values and the places a test drives or photographs.
// Every line ends with the pointer's place and whether the left button is
// down as the frame saw them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app.h"
#include "orui.h"
#include "orui_render.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "wrappers.h"

PlatformApi gPlatform;

namespace
{
FILE* gOut;
u64 gFrame;
OruiState* gUi;
PackedFontAtlas gAtlas;
PackedFont gFont;
u32 gClicks, gToggles;
int gChecked;
const char* gScene = "window";
AppState* gApp; // the controls scene's

// The controls scene's values: the slider's limits leave 10..115 of 0..127.
u8 gLevel = 20;
u8 gFader = 64;
const OruiNumberSpecU32 gLevelSpec = {0, 127, 5, 43, 10, 115};
const OruiNumberSpecU32 gFaderSpec = {0, 127, 1, 100, 0, 0xFFFFFFFFu};

void probe_setup(AppMemory* memory)
{
    const char* path = getenv("ZR5_PROBE_OUT");
    gOut = path ? fopen(path, "w") : nullptr;
    if (!gOut) gOut = stdout;
    if (getenv("ZR5_PROBE_SCENE")) gScene = getenv("ZR5_PROBE_SCENE");
    if (!strcmp(gScene, "controls"))
    {
        // As the application sets itself up: its font sizes and styles.
        gApp = (AppState*)calloc(1, sizeof(AppState));
        app_init_orui(gApp, memory, 1.0f, 1.0f, 1);
        gApp->openedTreeNode = 0xffffffffu;
        gUi = &gApp->orui;
        return;
    }
    TextureQueue* queue = (TextureQueue*)memory->renderer;
    if (gPlatform.fontBlobCount && queue)
    {
        gAtlas.fontTexture.index = next_texture_index(queue);
        OA_String reason = packed_font_read_blob(&gAtlas, gPlatform.fontBlobs[0].data);
        u32 side = gAtlas.fontTexture.width;
        TextureOp* op = reason.size ? nullptr : begin_texture_op(queue, side * side);
        if (op)
        {
            op->texture = gAtlas.fontTexture;
            op->generateMipmaps = 0;
            copy_memory(op->pixels, gAtlas.pixels, (u64)side * side);
            op->kind = TextureOp_Ready;
            gAtlas.loaded = 1;
        }
        else fprintf(gOut, "font %.*s\n", (int)reason.size, (const char*)reason.data);
    }
    packed_font_set_size(&gFont, &gAtlas, 13.0f);
    gUi = (OruiState*)calloc(1, sizeof(OruiState));
    orui_setup(gUi, &gFont, 1);
}

// Window pixels of a toolkit point: the origin is the window's centre.
void put_point(const char* name, v2 p, RenderCommands* commands)
{
    fprintf(gOut, " %s %.0f %.0f", name, (double)(p.x + commands->settings.width * 0.5f),
            (double)(p.y + commands->settings.height * 0.5f));
}

v2 centre_of(OA_Rectangle2 r) { return v2{(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

// A region for a picture: its top left and size in window pixels.
void put_region(const char* name, OA_Rectangle2 r, RenderCommands* commands)
{
    put_point(name, r.min, commands);
    fprintf(gOut, " %.0f %.0f", (double)(r.max.x - r.min.x), (double)(r.max.y - r.min.y));
}

void window_scene(OruiState* ui, RenderCommands* commands)
{
    u32 id = orui_get_id(ui, OA_STR("Probe"));
    int open = orui_begin_window(ui, id, OA_STR("Probe"), OA_Rectangle2{{-200, -120}, {200, 120}}, OruiOpt_NoResize,
                                 OruiRect_RoundAll);
    OA_Rectangle2 button = {}, check = {};
    if (open)
    {
        orui_label(ui, OA_STR("Hello"), nullptr);
        if (orui_button(ui, OA_STR("Count"), 0, nullptr)) ++gClicks;
        button = ui->lastRect;
        if (orui_checkbox(ui, orui_get_id(ui, OA_STR("Toggle")), gChecked, OA_STR("Toggle"), 0))
        {
            gChecked = !gChecked;
            ++gToggles;
        }
        check = ui->lastRect;
        orui_end_window(ui);
    }
    s32 index = orui_pool_get(ui, id, ui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    OruiContainer* c = index >= 0 ? &ui->containers[index] : nullptr;

    fprintf(gOut, " open %d", c && (c->flags & OruiContainer_Open) ? 1 : 0);
    if (c)
    {
        put_point("min", c->rect.min, commands);
        f32 title = ui->style->titleHeight;
        put_point("close", v2{c->rect.max.x - title * 0.5f, c->rect.min.y + title * 0.5f}, commands);
        put_point("title", v2{c->rect.min.x + title * 2.0f, c->rect.min.y + title * 0.5f}, commands);
    }
    if (open)
    {
        put_point("button", centre_of(button), commands);
        put_point("check", centre_of(check), commands);
    }
    fprintf(gOut, " clicks %u toggles %u checked %d", gClicks, gToggles, gChecked);
}

// Where a horizontal slider in `cell` puts the thumb's centre for min and
// for max (the thumb travels between them).
void put_slider_travel(const char* name, OruiState* ui, OA_Rectangle2 cell, RenderCommands* commands)
{
    OruiSliderStyle* s = &ui->sliderStyle;
    f32 y = (cell.min.y + s->insetMin.y + cell.max.y - s->insetMax.y) * 0.5f;
    f32 x0 = cell.min.x + s->insetMin.x + s->thumbSize.x * 0.5f;
    f32 x1 = cell.max.x - s->insetMax.x - s->thumbSize.x * 0.5f;
    put_point(name, v2{x0, y}, commands);
    fprintf(gOut, " %.0f", (double)(x1 + commands->settings.width * 0.5f));
}

// The same for a vertical slider: the thumb's centre at max (top) and the
// row of its centre at min.
void put_vertical_travel(const char* name, OruiState* ui, OA_Rectangle2 cell, RenderCommands* commands)
{
    OruiSliderStyle* s = &ui->sliderStyle;
    f32 x = (cell.min.x + s->insetMin.x + cell.max.x - s->insetMax.x) * 0.5f;
    f32 top = cell.min.y + s->insetMin.y + s->thumbSize.y * 0.5f;
    f32 bottom = cell.max.y - s->insetMax.y - s->thumbSize.y * 0.5f;
    put_point(name, v2{x, top}, commands);
    fprintf(gOut, " %.0f", (double)(bottom + commands->settings.height * 0.5f));
}

// A point inside the header the next tree node lays out.
v2 next_header(OruiState* ui)
{
    OruiLayout* layout = orui_get_layout(ui);
    if (!layout) return v2{};
    return v2{layout->rect.min.x + layout->rowStartX + orui_units(ui, 4.0f),
              layout->rect.min.y + layout->nextRowY + orui_units(ui, 0.6f)};
}

void controls_scene(AppState* app, RenderCommands* commands)
{
    OruiState* ui = &app->orui;
    f32 L = orui_units(ui, 1.0f);
    f32 row = app->styles.rowHeight;
    v4 titleBackground = ui->style->colours[OruiColour_Screen23];

    // The slider with its step buttons: - at the left, + at the right.
    OA_Rectangle2 levelArea = {{-340, -145}, {0, -145 + row}};
    orui_push_layout(ui, levelArea);
    orui_layout_row(ui, 1, gOruiSingleColumn, row, 0);
    midi_slider_with_buttons(app, &gLevel, 0, gLevelSpec);
    orui_pop_layout(ui);
    OA_Rectangle2 minus = {levelArea.min, {levelArea.min.x + row, levelArea.max.y}};
    OA_Rectangle2 plus = {{levelArea.max.x - row, levelArea.min.y}, levelArea.max};
    OA_Rectangle2 levelSlider = {{minus.max.x + 4.0f, levelArea.min.y}, {plus.min.x - 4.0f, levelArea.max.y}};

    // A cell taller than wide holds a vertical slider.
    OA_Rectangle2 faderArea = {{30, -145}, {30 + 2.0f * L, 5}};
    orui_push_layout(ui, faderArea);
    orui_layout_row(ui, 1, gOruiSingleColumn, -1.0f, 0);
    midi_slider(ui, &gFader, 0, nullptr, gFaderSpec);
    orui_pop_layout(ui);

    // A group of two rows in two columns, and a centred group of two
    // fifths of the width.
    OA_Rectangle2 groupArea = {{-340, -105}, {0, 75}};
    orui_push_layout(ui, groupArea);
    orui_layout_row(ui, 1, gOruiSingleColumn, 0.0f, 0);
    orui_start_group(app, OA_STR("Levels"), 2, row, titleBackground, 2);
    orui_label(ui, OA_STR("Left"), nullptr);
    orui_label(ui, OA_STR("Right"), nullptr);
    orui_button(ui, OA_STR("Low"), 0, nullptr);
    orui_button(ui, OA_STR("High"), 0, nullptr);
    orui_end_group(app);
    orui_layout_row(ui, 1, gOruiSingleColumn, 0.0f, 0);
    orui_label(ui, OA_STR(""), nullptr); // room for the next group's title
    orui_start_group_center(app, OA_STR("Solo"), 2, titleBackground);
    orui_button(ui, OA_STR("One"), 0, nullptr);
    orui_button(ui, OA_STR("Two"), 0, nullptr);
    orui_end_group_center(app, 2);
    orui_pop_layout(ui);

    // The accordion: one section open at a time.
    OA_Rectangle2 treeArea = {{90, -145}, {340, 145}};
    int opened[3] = {};
    v2 headers[3] = {};
    const char* names[3] = {"First", "Second", "Third"};
    if (orui_begin_panel(ui, OA_STR("accordion"), treeArea, 0))
    {
        for (u32 i = 0; i < 3; ++i)
        {
            headers[i] = next_header(ui);
            opened[i] = orui_begin_tree_node(app, string_from_cstring(names[i]));
            if (!opened[i]) continue;
            orui_layout_row(ui, 1, gOruiSingleColumn, 0.0f, 0);
            orui_labelf(ui, "Section %u", i + 1);
            orui_divider(app, L, OruiColour_Border);
            orui_button(ui, OA_STR("Apply"), 0, nullptr);
            orui_end_tree_node(app);
        }
        orui_end_panel(ui);
    }

    fprintf(gOut, " level %u fader %u tree %d%d%d", gLevel, gFader, opened[0], opened[1], opened[2]);
    fprintf(gOut, " ms %u", ui->msClock);
    put_point("minus", centre_of(minus), commands);
    put_point("plus", centre_of(plus), commands);
    put_slider_travel("levelTravel", ui, levelSlider, commands);
    put_vertical_travel("faderTravel", ui, faderArea, commands);
    for (u32 i = 0; i < 3; ++i) put_point(names[i], headers[i], commands);
    put_region("levelBox", levelArea, commands);
    // The first group's title stands above its frame.
    put_region("groupBox", OA_Rectangle2{{groupArea.min.x, groupArea.min.y - L}, groupArea.max}, commands);
    put_region("treeBox", treeArea, commands);
}
} // namespace

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    gPlatform = memory->platform;
    gLogger = memory->logger;
    gBlockAllocator.allocate = gPlatform.memoryAllocate;
    gBlockAllocator.deallocate = gPlatform.memoryDeallocate;
    if (!gUi) probe_setup(memory);
    ++gFrame;

    OruiState* ui = gUi;
    RenderGroup group = begin_render_group(commands);
    orui_begin_frame(ui, input, commands);
    fprintf(gOut, "frame %llu", (unsigned long long)gFrame);
    if (gApp) controls_scene(gApp, commands);
    else window_scene(ui, commands);
    orui_end_window(ui);
    orui_end_frame(ui);
    orui_render_command_list(ui, &group);
    fprintf(gOut, " mouse %.0f %.0f left %d\n", (double)input->mousePosition.x, (double)input->mousePosition.y,
            input->mouseButtons[MouseButton_Left].isDown ? 1 : 0);
    fflush(gOut);
}
