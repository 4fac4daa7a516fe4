// orui_picture_probe.cpp: a stand-in application that draws one toolkit
// scene through the real OpenGL back-end, for the reference-image tests.
// Loaded in place of the real application (found first through
// LD_LIBRARY_PATH), it uploads the embedded font, runs the scene named by
// $ZR5_PROBE_SCENE and writes one numbered line per frame to $ZR5_PROBE_OUT
// with the places (window pixels, from the top left) the test needs, and
// where the pointer was:
//   textbox  a single-line box holding "Hello world": its centre and the
//            caret's column span (the blinking caret is masked);
//   open     the file dialog's open field over $ZR5_PROBE_LIST, shown in the
//            toolkit's own window: the field's centre and whether it is open;
//   save     the same with the save dialog.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orui.h"
#include "orui_file_dialog.h"
#include "orui_render.h"
#include "orui_textbox.h"
#include "orvik_log.h"
#include "orvik_strings.h"

PlatformApi gPlatform;

namespace
{
FILE* gOut;
OruiState* gUi;
PackedFontAtlas gAtlas;
PackedFont gFont;
const char* gScene = "textbox";
u64 gFrame;
u8 gTextBuffer[64] = "Hello world";
OA_String gText = {11, gTextBuffer};
OruiFileDialog gDialog;
u8 gPathBuffer[ORUI_FILE_PATH_SIZE];
OA_String gPath = {0, gPathBuffer};
const char* gList = "";

const OA_Rectangle2 gBoxRect = {{-150, -12}, {150, 12}};

// The atlas into the back-end's texture queue, as the application does.
void load_font(AppMemory* memory)
{
    TextureQueue* queue = memory->renderer ? (TextureQueue*)memory->renderer : nullptr;
    if (!queue || !gPlatform.fontBlobCount) return;
    gAtlas.fontTexture.index = next_texture_index(queue) & RenderTexture_IndexMask;
    OA_String reason = packed_font_read_blob(&gAtlas, gPlatform.fontBlobs[0].data);
    if (reason.size)
    {
        fprintf(gOut, "font %.*s\n", (int)reason.size, (const char*)reason.data);
        return;
    }
    u32 side = gAtlas.fontTexture.width;
    TextureOp* op = begin_texture_op(queue, side * side);
    if (!op) return;
    op->texture = gAtlas.fontTexture;
    op->generateMipmaps = 0;
    copy_memory(op->pixels, gAtlas.pixels, (u64)side * side);
    op->kind = TextureOp_Ready;
    gAtlas.loaded = 1;
}

void setup(AppMemory* memory)
{
    const char* path = getenv("ZR5_PROBE_OUT");
    gOut = path ? fopen(path, "w") : stdout;
    if (getenv("ZR5_PROBE_SCENE")) gScene = getenv("ZR5_PROBE_SCENE");
    if (getenv("ZR5_PROBE_LIST")) gList = getenv("ZR5_PROBE_LIST");
    load_font(memory);
    packed_font_set_size(&gFont, &gAtlas, 13.0f);
    gUi = (OruiState*)calloc(1, sizeof(OruiState));
    orui_setup(gUi, &gFont, 1);
}

void put_point(const char* name, v2 p, RenderCommands* commands)
{
    fprintf(gOut, " %s %.0f %.0f", name, (double)(p.x + commands->settings.width * 0.5f),
            (double)(p.y + commands->settings.height * 0.5f));
}
} // namespace

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    gPlatform = memory->platform;
    gLogger = memory->logger;
    gBlockAllocator.allocate = gPlatform.memoryAllocate;
    gBlockAllocator.deallocate = gPlatform.memoryDeallocate;
    if (!gUi) setup(memory);

    OruiState* ui = gUi;
    RenderGroup group = begin_render_group(commands);
    orui_begin_frame(ui, input, commands);
    fprintf(gOut, "frame %llu", (unsigned long long)++gFrame);
    if (!strcmp(gScene, "textbox"))
    {
        u32 id = orui_get_id(ui, OA_STR("box"));
        orui_textbox_(ui, sizeof(gTextBuffer), &gText, id, gBoxRect, 0, nullptr, nullptr, nullptr);
        put_point("box", v2{0, 0}, commands);
        // The caret's column as the box places it.
        OA_String before = {OA_MIN(ui->textEdit.cursor, gText.size), gText.data};
        f32 x = gBoxRect.min.x + ui->textEdit.scrollX + get_text_width(&gFont, before, nullptr);
        put_point("caret", v2{x, 0}, commands);
        fprintf(gOut, " focus %d", ui->focusId == id ? 1 : 0);
    }
    else
    {
        OruiFileDialogStyle style = ui->fileDialogStyle;
        style.ownDialog = 1;
        OA_String list = {(u32)strlen(gList), (u8*)gList};
        orui_layout_row(ui, 1, gOruiSingleColumn, 0, 0);
        OA_Rectangle2 field = orui_peek_layout(ui, 0, 1e9f);
        if (!strcmp(gScene, "open"))
            orui_file_dialog_open(ui, &gDialog, &gPath, OA_STR("Load"), OA_STR("zr5"), list, 0, &style);
        else orui_file_dialog_save(ui, &gDialog, &gPath, OA_STR("Save"), OA_STR("zr5"), list, &style);
        put_point("field", v2{0.5f * (field.min.x + field.max.x), 0.5f * (field.min.y + field.max.y)}, commands);
        fprintf(gOut, " open %u", gDialog.open);
    }
    orui_end_window(ui);
    orui_end_frame(ui);
    orui_render_command_list(ui, &group);
    fprintf(gOut, " mouse %.0f %.0f\n", (double)input->mousePosition.x, (double)input->mousePosition.y);
    fflush(gOut);
}
