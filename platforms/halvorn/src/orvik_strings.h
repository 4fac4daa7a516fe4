// orvik_strings.h: length-counted text and its primitives.
//
// Contract: nothing here allocates except allocate_string_ (from the arena
// passed first). Text written here is followed by a NUL. Copies allow the
// source and destination to overlap. No state, any thread.
#pragma once

#include "orvik_log.h"
#include "orvik_memory.h"
#include "orvik_types.h"

// [SECTION] Making strings
OA_String string_from_cstring(const char* text);
OA_String string_from_buffer(OA_Buffer buffer);

// [SECTION] Copying and joining
// Copies with a cut that never splits a UTF-8 sequence; dest->size is the
// capacity on entry and the count copied on return.
u8* copy_string_(OA_String source, OA_String* dest);
// Appends with a plain byte cut; base's buffer holds maxCount bytes.
OA_String append_string(OA_String base, OA_String appended, u32 maxCount);
OA_String concat(u32 maxCount, char* dest, OA_String a, OA_String b);
OA_String allocate_string_(OA_MemoryArena* arena, OA_String s);

// [SECTION] Inspecting
void trim_whitespace(OA_String* s);
bool operator==(OA_String s, const char* text);
bool memory_is_equal(u64 size, const void* a, const void* b);
bool strings_are_equal(OA_String a, OA_String b);

// Decodes one code point from the front and advances past it; 0xFFFFFFFF
// and an unchanged string for malformed or cut-off input.
#define UTF8_INVALID 0xFFFFFFFFu
u32 utf8_decode(OA_String* s);
