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

// [SECTION] Number parsing
// Both parsers read from the front of the text and return the bytes they
// consumed, 0 when no number starts it; neither reads past str.size.
//
// Integers: an optional "-", then "0b"/"0B" (base 2) or "0x"/"0X" (base 16)
// when at least one byte follows the prefix, "0" and an octal digit (base 8),
// else base 10. The value wraps modulo 2^64 and is read as s64. `value` is
// written whenever a digit character ("0"-"9", "A"-"F", "a"-"f") follows the
// prefix, even when it is no digit of the base; the count includes the sign
// and prefix. "+" and leading white space are not accepted.
//
// Floats: leading white space, an optional sign, decimal ("1.5e-3", ".5")
// or hexadecimal ("0x1.8p1") digits; no "inf" or "nan". Values beyond the
// range give a signed infinity or zero. `value` is left alone on 0.
extern const u32 gNumFromHex[256];     // digit value of every byte, 0 for non-digits
extern const u32 gFastBf96[691][3];    // 10^k for k = -351 ... 339, see the parser
u32 try_number_from_string(OA_String str, s64* value);
u32 try_float_from_string(OA_String str, f64* value);

// [SECTION] Printf dialect
// One formatting engine behind every formatted text. The familiar printf
// grammar (flags, width, precision, length modifier, letter) with these rules:
// - it never writes past maxCount bytes and always ends the text with a NUL
//   inside them; the returned size is the text written (at most maxCount - 1);
// - with maxCount 0 or a null buffer it writes nothing and returns the length
//   that writing would produce, with null data;
// - h and hh saturate instead of truncating; a precision never shortens a
//   number; the zero flag wins over '-'; a negative width counts as none;
// - %c writes printable code points (0x20-0x7E, 0xA0-0x5FF, 0xE000-0xF8FF)
//   as UTF-8 and any other value as "\x" and its low byte in hexadecimal;
// - '-', '+', '_', '^', '~', '<' and '>' also select a case style for %s, %S
//   and %P (StringCaseStyle); a styled piece is never followed by padding;
// - own conversions: %S (OA_String by value; with ' ' a u32 count of spaces,
//   with ' ' and '>' spaces up to a u32 column), %V (OA_Version), %m (u64 byte
//   count), %q (FormatCallback, void* user; at most 255 bytes of its text),
//   %P (OA_ProductId), %v (v2/v3/v4 chosen by the width), %U (Guid),
//   %@ (NetAddress), %b (base 2), %C (code point as UTF-8), %E (engineering
//   exponent);
// - a letter it does not know prints nothing and reads no argument;
// - a piece that comes out empty (an empty text, a %C above 0x1FFFFF, a null
//   %q callback) prints no padding either.
// Formats are literal text of the program; outside text goes in as %s or %S.
// No state and no allocation inside the engine; any thread.
#include <stdarg.h>

// Fields in the order of a u32 read little-endian: build, minor, major.
struct OA_Version
{
    u16 build; // bits 0-14; bit 15 marks a build with local changes
    u8 minor;
    u8 major;
};
static_assert(sizeof(OA_Version) == 4, "a version is one u32");

enum OA_ProductId : u32
{
    OA_ProductId_Hk4 = 1,
    OA_ProductId_Tn4 = 2,
    OA_ProductId_Zr5 = 3,
    OA_ProductId_Zr5r = 4,
    OA_ProductId_Qxe = 5,
    OA_ProductId_Gf4 = 6,
    OA_ProductId_Jy4 = 7,
    OA_ProductId_Ez4 = 8,
    OA_ProductId_Zr5s = 9,
    OA_ProductId_Zr5i = 10,
    OA_ProductId_Kq4 = 11,
    OA_ProductId_Tn5 = 12,
    OA_ProductId_Xh4 = 13,
    OA_ProductId_Fj4 = 14,
    OA_ProductId_Xh5 = 15,
    OA_ProductId_Yg4 = 16,
};
#define OA_PRODUCT_ID_COUNT 16u
// Entry k names product k + 1.
extern const OA_String gProductIdNames[OA_PRODUCT_ID_COUNT];

struct Guid
{
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];
};

enum NetAddressFlag : u16
{
    NetAddressFlag_IPv6 = 1,
    NetAddressFlag_Port = 2,
    NetAddressFlag_Scope = 4, // IPv6 only
};

struct NetAddress
{
    u16 flags;
    u16 port; // network byte order
    u32 scopeId;
    u8 address[16]; // network byte order; IPv4 uses the first 4 bytes
};

enum StringCaseStyle : u32
{
    StringCaseStyle_None = 0,
    StringCaseStyle_Lower = 1,      // '-'
    StringCaseStyle_Upper = 2,      // '+'
    StringCaseStyle_Snake = 3,      // '_'
    StringCaseStyle_Camel = 4,      // '^'
    StringCaseStyle_Kebab = 5,      // '~'
    StringCaseStyle_Title = 6,      // '<'
    StringCaseStyle_FirstUpper = 7, // '>'
};

// Writes at most maxCount - 1 bytes and a NUL at the start of buffer and
// returns that text. %q calls it with the engine's 256-byte scratch buffer.
typedef OA_String FormatCallback(u32 maxCount, char* buffer, void* user);

extern const char gDecimalChars[11];
extern const char gLowerHexChars[17];
extern const char gUpperHexChars[17];

OA_String stringf_arg_list(u32 maxCount, u8* buffer, const char* format, va_list args);
OA_String stringf(u32 maxCount, u8* buffer, const char* format, ...);
// Formats behind base's text; base's buffer holds maxCount bytes and must
// leave room for the NUL. Returns base's data with the grown size.
OA_String append_stringf(OA_String base, u32 maxCount, const char* format, ...);
// Measures, then formats into exactly size + 1 new bytes of the arena.
OA_String allocate_stringf_arg_list_(OA_MemoryArena* arena, const char* format, va_list args);
OA_String allocate_stringf_(OA_MemoryArena* arena, const char* format, ...);
// Writes the digits of value at the cursor (size: bytes free, data: next
// byte), most significant first, with leading '0's up to minDigits; the
// cursor advances. The caller gives room for every digit.
void ascii_from_u64(OA_String* cursor, u64 value, u32 base, const char* alphabet, u32 minDigits);
