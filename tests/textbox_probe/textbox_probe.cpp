// textbox_probe.cpp: a stand-in application for the text box's window
// tests. Loaded in place of the real application (found first through
// LD_LIBRARY_PATH), it runs the toolkit over the embedded font with a
// single-line box of capacity 24 and a multi-line box of 1024, and writes one
// line per frame to $ZR5_PROBE_OUT: which box has the focus, both texts in
// hexadecimal, the centres of both boxes and where the pointer was (window
// pixels, from the top left).
#include <stdio.h>
#include <stdlib.h>

#include "orui.h"
#include "orui_textbox.h"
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
u8 gSingleBuffer[24];
u8 gMultiBuffer[1024];
OA_String gSingle = {0, gSingleBuffer};
OA_String gMulti = {0, gMultiBuffer};

const OA_Rectangle2 gSingleRect = {{-150, -70}, {150, -45}};
const OA_Rectangle2 gMultiRect = {{-150, -30}, {150, 90}};

void probe_setup()
{
    const char* path = getenv("ZR5_PROBE_OUT");
    gOut = path ? fopen(path, "w") : stdout;
    if (gPlatform.fontBlobCount)
    {
        OA_String reason = packed_font_read_blob(&gAtlas, gPlatform.fontBlobs[0].data);
        if (reason.size) fprintf(gOut, "font %.*s\n", (int)reason.size, (const char*)reason.data);
        else gAtlas.loaded = 1;
    }
    packed_font_set_size(&gFont, &gAtlas, 13.0f);
    gUi = (OruiState*)calloc(1, sizeof(OruiState));
    orui_setup(gUi, &gFont, 1);
}

void put_hex(const char* name, OA_String text)
{
    fprintf(gOut, " %s ", name);
    for (u32 i = 0; i < text.size; i++) fprintf(gOut, "%02x", text.data[i]);
    if (!text.size) fprintf(gOut, "-");
}

void put_centre(const char* name, OA_Rectangle2 r, RenderCommands* commands)
{
    fprintf(gOut, " %s %.0f %.0f", name, (double)((r.min.x + r.max.x) * 0.5f + commands->settings.width * 0.5f),
            (double)((r.min.y + r.max.y) * 0.5f + commands->settings.height * 0.5f));
}
} // namespace

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    gPlatform = memory->platform;
    gLogger = memory->logger;
    gBlockAllocator.allocate = gPlatform.memoryAllocate;
    gBlockAllocator.deallocate = gPlatform.memoryDeallocate;
    if (!gUi) probe_setup();
    ++gFrame;

    OruiState* ui = gUi;
    orui_begin_frame(ui, input, commands);
    u32 single = orui_get_id(ui, OA_STR("single"));
    orui_textbox_(ui, sizeof(gSingleBuffer), &gSingle, single, gSingleRect, 0, nullptr, nullptr, nullptr);
    OruiTextInputStyle multiStyle = ui->textInputStyle;
    multiStyle.flags |= OruiTextInput_MultiLine;
    u32 multi = orui_get_id(ui, OA_STR("multi"));
    orui_textbox_(ui, sizeof(gMultiBuffer), &gMulti, multi, gMultiRect, 0, &multiStyle, nullptr, nullptr);
    orui_end_window(ui);
    orui_end_frame(ui);

    const char* focus = ui->focusId == single ? "single" : ui->focusId == multi ? "multi" : "none";
    fprintf(gOut, "frame %llu focus %s", (unsigned long long)gFrame, focus);
    put_hex("stext", gSingle);
    put_hex("mtext", gMulti);
    put_centre("sbox", gSingleRect, commands);
    put_centre("mbox", gMultiRect, commands);
    fprintf(gOut, " mouse %.0f %.0f\n", (double)input->mousePosition.x, (double)input->mousePosition.y);
    fflush(gOut);
}
