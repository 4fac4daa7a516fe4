// libFuzzer target for text measuring and wrapping: any bytes at any width
// (0, negative, NaN, infinite included) are measured, wrapped and laid out
// as a paragraph; every call ends, and every line takes at least one byte,
// so no text yields more lines than it has bytes.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "orui.h"
#include "orui_font_support.h"
#include "test_support.h"

namespace
{
struct FuzzToolkit
{
    std::vector<u8> file;
    PackedFontAtlas atlas = {};
    PackedFont font = {};
    OruiState* ui = nullptr;
    AppInput input = {};
    RenderCommands commands = {};

    FuzzToolkit()
    {
        file = orui_mono_font_builder().build();
        packed_font_read(&atlas, OA_Buffer{file.size(), file.data()});
        atlas.loaded = 1;
        packed_font_set_size(&font, &atlas, 4096.0f);
        ui = (OruiState*)calloc(1, sizeof(OruiState));
        orui_setup(ui, &font, 1);
        commands.settings.width = 800;
        commands.settings.height = 600;
        input.dt = 1.0f / 60.0f;
        gOruiMalformedReported = 1;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // Built on the first input and kept for the whole run, so the toolkit state carries over from
    // one input to the next.
    static FuzzToolkit toolkit;
    if (size < 3) return 0;
    static const f32 special[] = {0.0f, -1.0f, NAN, INFINITY, 1e-30f, -INFINITY};
    u32 raw = (u32)data[0] | ((u32)data[1] << 8);
    // An even third byte gives raw / 16, from 0 to 4095.9375; an odd one picks from the table.
    // With raw 320 that is 20.0 or, as 320 % 6 is 2, NaN.
    f32 width = (data[2] & 1) ? special[raw % 6] : (f32)raw / 16.0f;
    std::vector<u8> bytes(data + 3, data + size);
    OA_String text = {(u32)bytes.size(), bytes.data()};
    OruiState* ui = toolkit.ui;

    u32 previous = data[2] >> 1;
    f32 measured = get_text_width(&toolkit.font, text, &previous);
    // Negated so that NaN aborts too; measured < 0.0f would let it through.
    if (!(measured >= 0.0f)) abort();

    f32 lineWidth = 0.0f;
    OA_String line = orui_get_line(ui, &toolkit.font, text, width, &lineWidth);
    if (line.size > text.size || line.data != text.data) abort();
    // An empty line is accepted only for empty text or a first byte up to the space; a byte above
    // that must be taken at any width, or wrapping would not advance.
    if (text.size && text.data[0] != '\n' && text.data[0] != '\r' && line.size == 0 && text.data[0] > ' ') abort();

    ui->font = &toolkit.font;
    v2 dim = orui_get_text_dim(ui, text, width);
    // One line beyond the byte count is allowed, so empty text may be 13 high and three bytes 52.
    if (dim.y > 13.0f * (f32)(text.size + 1)) abort();

    orui_begin_frame(ui, &toolkit.input, &toolkit.commands);
    // NaN and the infinities become 100 for the row; zero and negative widths go through.
    f32 widths[1] = {isfinite(width) ? width : 100.0f};
    orui_layout_row(ui, 1, widths, 0, 0);
    orui_text(ui, text);
    orui_end_window(ui);
    orui_end_frame(ui);
    u32 texts = 0;
    for (u32 at = 0; at + sizeof(OruiCommand) <= ui->commandListIndex;)
    {
        OruiCommand header;
        // Copied out because a record's offset need not suit the header's alignment.
        memcpy(&header, ui->commandList + at, sizeof(header));
        if (header.type == OruiCommand_Text) ++texts;
        at += header.size;
    }
    if (texts > text.size) abort();
    return 0;
}
