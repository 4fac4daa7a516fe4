// libFuzzer target for the XML reader: any input must be read without a
// fault, every slice handed out must lie inside the input, and the prolog is
// reported at most once, before any element.
#include <stdlib.h>
#include <string.h>

#include "orvik_xml.h"

struct FuzzState
{
    const u8* begin;
    const u8* end;
    u32 prologs;
    u32 elements;
};

static void check(FuzzState* f, OA_String s)
{
    if (s.size && (s.data < f->begin || s.data + s.size > f->end)) abort();
}

static void on_begin(OA_String element, void* user)
{
    FuzzState* f = (FuzzState*)user;
    if (!element.size) abort();
    check(f, element);
    f->elements++;
}

static void on_end(OA_String element, u32 selfClosing, void* user)
{
    if (selfClosing > 1) abort();
    check((FuzzState*)user, element);
}

static void on_attribute(OA_String element, OA_String name, OA_String value, void* user)
{
    FuzzState* f = (FuzzState*)user;
    check(f, element);
    check(f, name);
    check(f, value);
}

static void on_content(OA_String element, OA_String text, void* user)
{
    FuzzState* f = (FuzzState*)user;
    if (!text.size) abort();
    check(f, element);
    check(f, text);
}

static void on_comment(OA_String text, void* user)
{
    check((FuzzState*)user, text);
}

static void on_prolog(OA_String prolog, void* user)
{
    FuzzState* f = (FuzzState*)user;
    if (f->prologs++ || f->elements) abort();
    if (prolog.size && prolog.data != f->begin) abort();
    check(f, prolog);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20) return 0;
    // A copy of exactly the input's size, so that any read past it is caught.
    u8* copy = (u8*)malloc(size ? size : 1);
    if (size) memcpy(copy, data, size);
    FuzzState state = {copy, copy + size, 0, 0};
    OA_XmlParser parser = {};
    parser.scanner = OA_String{(u32)size, copy};
    parser.user = &state;
    parser.onElementBegin = on_begin;
    parser.onElementEnd = on_end;
    parser.onElementAttribute = on_attribute;
    parser.onElementContent = on_content;
    parser.onComment = on_comment;
    parser.onProlog = on_prolog;
    xml_parse_prolog(&parser);
    xml_parse_element(&parser);
    u32 items = 0;
    while (parser.scanner.size)
    {
        u8 c = parser.scanner.data[0];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '<') break;
        xml_parse_misc(&parser);
        if (++items > size + 1) abort(); // every item moves on or ends the input
    }
    if (parser.scanner.data < copy || parser.scanner.data + parser.scanner.size != copy + size) abort();
    free(copy);
    return 0;
}
