// orui_probe.cpp: a stand-in application for the toolkit's window tests.
// Loaded in place of the real application (found first through
// LD_LIBRARY_PATH), it runs the toolkit over the embedded font with one
// window holding a label, a button and a checkbox, and writes one line per
// frame to $ZR5_PROBE_OUT: whether the window is open, its rect, the places
// of its close button, title, button and checkbox (window pixels, from the
// top left), and how often the button and checkbox reported. The frame is
// drawn through the command-list translation.
#include <stdio.h>
#include <stdlib.h>

#include "orui.h"
#include "orui_render.h"
#include "orvik_log.h"
#include "orvik_strings.h"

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

void probe_setup(AppMemory* memory)
{
    const char* path = getenv("ZR5_PROBE_OUT");
    gOut = path ? fopen(path, "w") : stdout;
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
            copy_memory(op->pixels, (u8*)gAtlas.map - (u64)side * side, (u64)side * side);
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
    orui_end_window(ui);
    orui_end_frame(ui);
    orui_render_command_list(ui, &group);

    fprintf(gOut, "frame %llu open %d", (unsigned long long)gFrame, c && (c->flags & OruiContainer_Open) ? 1 : 0);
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
    fprintf(gOut, " clicks %u toggles %u checked %d\n", gClicks, gToggles, gChecked);
    fflush(gOut);
}
