// libFuzzer target for the packed-font reader: any input is refused or read
// inside its bounds, and text laid out over an accepted file reads only the
// file's own sections.
#include <stdlib.h>
#include <string.h>

#include "oaff_builder.h"
#include "orvik_font.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    u8* input = (u8*)malloc(size ? size : 1);
    if (size) memcpy(input, data, size);
    PackedFontAtlas atlas = {};
    OA_String reason = packed_font_read_blob(&atlas, OA_Buffer{size, input});
    if (reason.size == 0)
    {
        atlas.loaded = 1;
        PackedFont font = {};
        packed_font_set_size(&font, &atlas, 13.0f);
        // Every mapped code point once, as one text, measured and drawn.
        static TestCommands commands(720, 320, RENDER_PUSH_BUFFER_SIZE, 4096, 6144, 1024);
        commands.commands.pushBufferAt = commands.commands.pushBufferBase;
        commands.commands.vertexCount = commands.commands.indexCount = commands.commands.textureCount = 0;
        RenderGroup group = begin_render_group(&commands.commands);
        u8 text[4 * 600];
        u32 length = 0;
        for (u32 cp = 0; cp < 600 && cp < atlas.codePointCount + 2; ++cp)
        {
            if (cp < 0x80) text[length++] = (u8)cp;
            else
            {
                text[length++] = (u8)(0xC0 | (cp >> 6));
                text[length++] = (u8)(0x80 | (cp & 0x3F));
            }
        }
        text[length++] = 0xFF;
        OA_String s = {length, text};
        text_op(nullptr, &font, v3{0, 0, 0}, s, 1, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
        text_op(&group, &font, v3{0, 0, 0}, s, 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    }
    packed_font_free(&atlas);
    free(input);
    return 0;
}
