// orvik_strings_format.cpp: the printf dialect's engine and its front ends.
//
// [SECTION] Tables
// [SECTION] Digits
// [SECTION] Destination
// [SECTION] Case styles
// [SECTION] Field emission
// [SECTION] Pieces of the own conversions
// [SECTION] Engine
// [SECTION] Front ends
#include <string.h>

#include "float_dragonbox.h"
#include "orvik_strings.h"

// [SECTION] Tables
const char gDecimalChars[11] = "0123456789";
const char gLowerHexChars[17] = "0123456789abcdef";
const char gUpperHexChars[17] = "0123456789ABCDEF";

// Indexed by product id minus one, since ids start at 1: id 3 reads entry 2 and prints ZR5. The
// order of the entries must follow the ids. The P conversion prints "Unknown" for 0 and for ids
// beyond the count.
const OA_String gProductIdNames[OA_PRODUCT_ID_COUNT] = {
    OA_STR("HK4"), OA_STR("TN4"), OA_STR("ZR5"), OA_STR("ZR5r"), OA_STR("QXE"), OA_STR("GF4"),
    OA_STR("JY4"), OA_STR("EZ4"), OA_STR("ZR5s"), OA_STR("ZR5i"), OA_STR("KQ4"), OA_STR("TN5"),
    OA_STR("XH4"), OA_STR("FJ4"), OA_STR("XH5"), OA_STR("YG4"),
};

// Size of the scratch buffer shared by the conversions. The digit and ConvText helpers take this
// size as given instead of receiving it, so a buffer passed to them must be exactly this large.
#define FORMAT_CONVERSION_SIZE 256u
// The longest callback text kept: the callback's contract leaves one byte for its NUL.
#define FORMAT_CALLBACK_MAX (FORMAT_CONVERSION_SIZE - 1u)

// Layout twins of the vector records, read from the argument list.
struct FormatV2
{
    // va_arg fetches by type, so the element type and count decide how much of the argument list
    // is consumed and must match what the caller passed.
    f32 e[2];
};
struct FormatV3
{
    f32 e[3];
};
struct FormatV4
{
    f32 e[4];
};

// [SECTION] Digits
template <u32 Base>
static inline u8* digits_reversed(u8* at, u8* end, u64 value, const char* alphabet)
{
    // The division goes on after the buffer is full, so an overlong number keeps its low digits
    // and loses the high ones. The store comes before the test, so zero still yields one digit.
    for (;;)
    {
        if (at < end) *at++ = (u8)alphabet[value % Base];
        if (value < Base) break;
        value /= Base;
    }
    return at;
}

// Writes the number at the cursor, then moves the cursor past it and shrinks its size, so calls
// can be chained. Digits come out least significant first, are padded with zeros and then
// reversed: 255 in base 16 with minDigits 4 goes "ff", "ff00", "00ff".
void ascii_from_u64(OA_String* cursor, u64 value, u32 base, const char* alphabet, u32 minDigits)
{
    u8* start = cursor->data;
    u8* end = cursor->data + cursor->size;
    u8* at;
    switch (base)
    {
    case 10:
        // The largest u64 has 20 decimal digits, so with that much room the pair loop needs no
        // bounds checks. The alphabet is compared by address because the pair table can only
        // produce the ordinary digits.
        if (alphabet == gDecimalChars && cursor->size >= 20)
        {
            // Two digits per division, least significant pair first.
            at = start;
            // 1234 stores '4', '3' and leaves 12, which the step after the loop stores as '2',
            // '1'. The final reversal gives "1234".
            while (value >= 100)
            {
                u32 pair = (u32)(value % 100) * 2;
                value /= 100;
                at[0] = (u8)gDigits100[pair + 1];
                at[1] = (u8)gDigits100[pair];
                at += 2;
            }
            // What is left is below 100. A single digit is handled apart, because the pair table
            // would add a leading zero to it.
            if (value >= 10)
            {
                at[0] = (u8)gDigits100[value * 2 + 1];
                at[1] = (u8)gDigits100[value * 2];
                at += 2;
            }
            else *at++ = (u8)('0' + value);
        }
        else at = digits_reversed<10>(start, end, value, alphabet);
        break;
    case 16: at = digits_reversed<16>(start, end, value, alphabet); break;
    case 8: at = digits_reversed<8>(start, end, value, alphabet); break;
    case 2: at = digits_reversed<2>(start, end, value, alphabet); break;
    default:
        at = start;
        // Base 0 would divide by zero and base 1 would never shrink the value. Neither produces
        // digits, only the minDigits zeros.
        if (base < 2) break;
        for (;;)
        {
            if (at < end) *at++ = (u8)alphabet[value % base];
            if (value < base) break;
            value /= base;
        }
        break;
    }
    while ((u32)(at - start) < minDigits && at < end) *at++ = '0';
    // The padding zeros were appended behind the most significant digit, so reversing them
    // together with the digits puts them in front.
    for (u8 *a = start, *b = at - 1; a < b; a++, b--)
    {
        u8 t = *a;
        *a = *b;
        *b = t;
    }
    // The size drops by what was written. format_digits and conv_number recover the digit count
    // from that difference.
    cursor->size -= (u32)(at - start);
    cursor->data = at;
}

// Digits ending at `end`, most significant first; returns the first digit.
static inline u8* format_decimal_backward(u8* end, u64 value)
{
    // Going from the end needs no reversal, but nothing is bounds checked: the caller must have 20
    // bytes free before `end`.
    u8* at = end;
    while (value >= 100)
    {
        u32 pair = (u32)(value % 100) * 2;
        value /= 100;
        at -= 2;
        at[0] = (u8)gDigits100[pair];
        at[1] = (u8)gDigits100[pair + 1];
    }
    if (value >= 10)
    {
        at -= 2;
        at[0] = (u8)gDigits100[value * 2];
        at[1] = (u8)gDigits100[value * 2 + 1];
    }
    else *--at = (u8)('0' + value);
    return at;
}

static inline u8* format_hex_backward(u8* end, u64 value, const char* alphabet)
{
    // The loop body runs before the test so that zero prints as "0". A u64 needs at most 16 bytes
    // before `end`.
    u8* at = end;
    do
    {
        *--at = (u8)alphabet[value & 15];
        value >>= 4;
    } while (value);
    return at;
}

// Digits into the conversion buffer; returns their count.
static inline u32 format_digits(u8* conv, u64 value, u32 base, const char* alphabet, u32 minDigits)
{
    // The cursor spans the whole buffer, so conv must be its start. 64 binary digits, the longest
    // result without extra minDigits, fit easily.
    OA_String cursor = {FORMAT_CONVERSION_SIZE, conv};
    ascii_from_u64(&cursor, value, base, alphabet, minDigits);
    return FORMAT_CONVERSION_SIZE - cursor.size;
}

// Returns the number of bytes written. 0xE9 becomes C3 A9: the top bits 3 go into the lead byte,
// the low six bits 0x29 into the continuation byte. Values above 0x1FFFFF return 0, and the empty
// piece then prints nothing.
static inline u32 utf8_encode(u8* out, u32 cp)
{
    if (cp <= 0x7F)
    {
        out[0] = (u8)cp;
        return 1;
    }
    if (cp <= 0x7FF)
    {
        out[0] = (u8)(0xC0 | (cp >> 6));
        out[1] = (u8)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF)
    {
        out[0] = (u8)(0xE0 | (cp >> 12));
        out[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (u8)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp <= 0x1FFFFF)
    {
        out[0] = (u8)(0xF0 | (cp >> 18));
        out[1] = (u8)(0x80 | ((cp >> 12) & 0x3F));
        out[2] = (u8)(0x80 | ((cp >> 6) & 0x3F));
        out[3] = (u8)(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

// A cut at n that would split a UTF-8 sequence moves back to its lead byte.
static inline u32 utf8_cut(const u8* text, u32 size, u32 n)
{
    // The loop below looks at text[n], the first byte behind the cut, so n must lie inside the
    // text. For the two bytes C3 A9 cut at 1, text[1] is a continuation byte and the cut moves to
    // 0.
    if (n >= size) return size;
    while (n > 0 && (text[n] & 0xC0) == 0x80) n--;
    return n;
}

// [SECTION] Destination
// Writing mode stores while bytes are free; measuring mode only counts.
// `stopped` ends the text early (after a styled piece that had to be cut),
// so that nothing lands behind a shortened piece.
struct FormatOut
{
    // Null in measuring mode, as is `at`; nothing may be stored through either then.
    u8* start;
    u8* at;
    // Includes the byte the closing NUL will need. Plain pieces may fill it, and the engine then
    // gives up the last byte at the end.
    u32 free;
    bool measuring;
    bool stopped;
    // Used in measuring mode only. It is 64-bit so that large widths add up without wrapping; the
    // engine narrows it once at the end.
    u64 counted;
};

// In writing mode this counts bytes stored, not bytes wanted, so after truncation the n conversion
// and column runs see the shortened length.
static inline u64 out_produced(const FormatOut* out)
{
    return out->measuring ? out->counted : (u64)(out->at - out->start);
}

static inline void out_bytes(FormatOut* out, const u8* bytes, u64 n)
{
    if (out->measuring)
    {
        out->counted += n;
        return;
    }
    // Bytes that do not fit are dropped silently. Once `free` is 0 each later call stores nothing,
    // so callers need no check of their own.
    u32 m = n < out->free ? (u32)n : out->free;
    if (m <= 8)
    {
        for (u32 i = 0; i < m; i++) out->at[i] = bytes[i];
    }
    else memcpy(out->at, bytes, m);
    out->at += m;
    out->free -= m;
}

static inline void out_fill(FormatOut* out, u8 c, u64 n)
{
    if (out->measuring)
    {
        out->counted += n;
        return;
    }
    // Clamped before the memset, so a huge field width costs no more than filling the remaining
    // buffer.
    u32 m = n < out->free ? (u32)n : out->free;
    memset(out->at, c, m);
    out->at += m;
    out->free -= m;
}

// [SECTION] Case styles
static inline bool is_letter(u8 c) { return (u8)((c | 0x20) - 'a') < 26; }
// The cast to u8 wraps bytes below '0' to large values, so one comparison tests both ends of the
// range.
static inline bool is_digit(u8 c) { return (u8)(c - '0') < 10; }
static inline bool is_alnum(u8 c) { return is_letter(c) || is_digit(c); }
// Changes ASCII letters only. Bytes from 0x80 up pass through, which keeps UTF-8 sequences intact.
static inline u8 to_lower(u8 c) { return (u8)(c - 'A') < 26 ? (u8)(c | 0x20) : c; }
static inline u8 to_upper(u8 c) { return (u8)(c - 'a') < 26 ? (u8)(c & ~0x20) : c; }

static void style_lower(u8* dest, const u8* source, u32 n)
{
    for (u32 i = 0; i < n; i++)
    {
        u8 c = source[i];
        // The comparison gives 0 or 1, and shifted by 5 that is 0x20, the bit between the two
        // cases: 'A' 0x41 becomes 0x61, while '1' stays as it is. style_upper clears the same bit.
        dest[i] = (u8)(c | (((u8)(c - 'A') < 26) << 5));
    }
}

static void style_upper(u8* dest, const u8* source, u32 n)
{
    for (u32 i = 0; i < n; i++)
    {
        u8 c = source[i];
        dest[i] = (u8)(c & ~(((u8)(c - 'a') < 26) << 5));
    }
}

// Snake, kebab and camel: the words (alphanumeric runs) lowercased and joined
// by one separator byte (none for camel, whose word starts and letters after
// digits are uppercased). Writes at most `limit` bytes when dest is given;
// returns the full styled length.
static u64 style_words(u32 style, const u8* source, u32 n, u8* dest, u32 limit)
{
    // Camel also lands on '-', but the joiner is never written for it.
    u8 joiner = style == StringCaseStyle_Snake ? '_' : '-';
    bool camel = style == StringCaseStyle_Camel;
    u64 length = 0;
    bool anyWord = false;
    bool gap = false;
    u8 previous = ' ';
    for (u32 i = 0; i < n; i++)
    {
        u8 c = source[i];
        // Non-ASCII bytes are not alphanumeric here, so they separate words and disappear from the
        // result.
        if (!is_alnum(c))
        {
            // A gap counts only after a first word, and its joiner is written only when the next
            // word starts. Leading and trailing separators thus leave nothing: "  Foo--bar "
            // becomes "foo_bar".
            gap = anyWord;
            continue;
        }
        if (gap && !camel)
        {
            // The length keeps counting past the limit without storing. A result above the limit
            // is how out_styled learns that the piece was cut.
            if (dest && length < limit) dest[length] = joiner;
            length++;
        }
        u8 out = to_lower(c);
        // `previous` starts as a space so that the first letter is raised too. "foo2bar baz"
        // becomes "Foo2BarBaz": b follows a digit, the second b follows a gap.
        if (camel && (previous == ' ' || gap || !is_letter(previous))) out = to_upper(c);
        if (dest && length < limit) dest[length] = out;
        length++;
        previous = c;
        gap = false;
        anyWord = true;
    }
    return length;
}

// Must agree with what out_styled writes when there is room, or measured sizes would be wrong. The
// styles outside the word styles change letters in place and keep the length.
static u64 styled_length(u32 style, const u8* source, u32 n)
{
    if (style == StringCaseStyle_Snake || style == StringCaseStyle_Kebab || style == StringCaseStyle_Camel)
    {
        return style_words(style, source, n, nullptr, 0);
    }
    return n;
}

// Writes the styled piece into at most free - 1 bytes, keeping one for the
// NUL; a piece that does not fit ends the text there.
static void out_styled(FormatOut* out, u32 style, const u8* source, u32 n)
{
    if (out->measuring)
    {
        out->counted += styled_length(style, source, n);
        return;
    }
    // Without this return, free - 1 would wrap to the largest u32 and the writes below would run
    // past the buffer.
    if (out->free == 0) return;
    u32 limit = out->free - 1;
    u64 full;
    u32 written;
    switch (style)
    {
    case StringCaseStyle_Lower:
    case StringCaseStyle_Upper:
        full = n;
        // A piece of exactly `limit` bytes still fits whole, because the NUL's byte has already
        // been taken off.
        written = n < limit ? n : limit;
        if (style == StringCaseStyle_Lower) style_lower(out->at, source, written);
        else style_upper(out->at, source, written);
        break;
    case StringCaseStyle_Title:
    case StringCaseStyle_FirstUpper:
        full = n;
        // Title and first-upper cut on a UTF-8 boundary, so fewer than `limit` bytes may be
        // written.
        written = n <= limit ? n : utf8_cut(source, n, limit);
        memmove(out->at, source, written);
        if (style == StringCaseStyle_FirstUpper)
        {
            if (written) out->at[0] = to_upper(out->at[0]);
        }
        else
        {
            for (u32 i = 0; i < written; i++)
            {
                // Looks at the byte already written before this one. Raising a letter leaves it a
                // letter, so only the first letter of each run changes: "ab 1c" becomes "Ab 1C".
                if (i == 0 || !is_letter(out->at[i - 1])) out->at[i] = to_upper(out->at[i]);
            }
        }
        break;
    default:
        full = style_words(style, source, n, out->at, limit);
        written = full < limit ? (u32)full : limit;
        break;
    }
    out->at += written;
    out->free -= written;
    // Zeroing `free` turns later writes into no-ops, and `stopped` tells the engine that `at`
    // still points inside the buffer, at the byte kept for the NUL.
    if (full > written)
    {
        out->stopped = true;
        out->free = 0;
    }
}

// [SECTION] Field emission
struct FormatSpec
{
    // The '-' flag sets this and the lower style at once, just as '+' sets `plus` and the upper
    // style. Which of the two matters depends on the conversion.
    bool left;
    bool plus;
    bool space;
    bool alternate;
    bool zero;
    // The last style flag in the conversion wins. Only text pieces take it over; numbers ignore
    // it.
    u32 style;
    // 0 means no field. A negative value, possible only through '*', counts as no field too and
    // does not turn on left alignment.
    s32 width;
    s32 precision;
    // Stays false for a '.' without digits or '*', so "%.s" prints the whole string and "%.f" uses
    // the default precision.
    bool hasPrecision;
};

enum FormatDepth : u32
{
    FormatDepth_Zeros = 0, // a precision extends the piece with leading zeros
    FormatDepth_Plain = 1, // the precision went elsewhere: D = L
};

struct FormatPiece
{
    // Borrowed, never freed: it points into the conversion buffer, the product table or the
    // caller's text, and must stay valid until the piece is emitted.
    const u8* data;
    u32 length;      // for a run of spaces: the run's length
    // Equals `length` except for a run of spaces, which the width treats as one character.
    u32 fieldLength; // the length the field rules see
    // Never null, since make_piece starts it as an empty string. The engine relies on that when it
    // tests the first character.
    const char* prefix;
    u32 prefixLength;
    u32 depth;
    u32 style;
    bool spaceRun;
};

static void emit_piece_fields(FormatOut* out, const FormatSpec* spec, const FormatPiece* piece)
{
    // Output order is space fill, prefix, zero fill, precision zeros, data, trailing fill. For 42
    // with "%+8.3d": L is 2, p is 1, D is 3 and T is 8, so fill is 4 and the result is "    +042".
    u64 L = piece->fieldLength;
    u64 p = piece->prefixLength;
    u64 W = spec->width > 0 ? (u64)spec->width : 0;
    u64 D = L;
    if (piece->depth == FormatDepth_Zeros && spec->hasPrecision && spec->precision > 0 &&
        (u64)spec->precision > L)
    {
        D = (u64)spec->precision;
    }
    // T is the larger of the width and the content, so the subtraction for `fill` cannot go below
    // zero.
    u64 T = W > p + D ? W : p + D;
    u64 fill = T - p - D;
    bool zero = spec->zero;
    // Zero fill wins over left alignment, because zeros behind a number would change its value.
    bool left = spec->left && !zero;
    if (fill && !zero && !left) out_fill(out, ' ', fill);
    if (p) out_bytes(out, (const u8*)piece->prefix, p);
    // Zeros go between prefix and digits: -42 with "%08d" gives "-0000042".
    if (fill && zero) out_fill(out, '0', fill);
    if (D > L) out_fill(out, '0', D - L);
    if (piece->spaceRun) out_fill(out, ' ', piece->length);
    else if (piece->style) out_styled(out, piece->style, piece->data, piece->length);
    else out_bytes(out, piece->data, piece->length);
    // A styled piece gets no trailing fill. Numbers carry no style, so 42 with "%-6d" becomes "42"
    // and four spaces.
    if (fill && left && !piece->style) out_fill(out, ' ', fill);
}

// Most pieces fill no field: the prefix and the bytes go straight out.
static inline void emit_piece(FormatOut* out, const FormatSpec* spec, const FormatPiece* piece)
{
    // An empty piece prints nothing at all, neither its prefix nor its field: "%5s" with an empty
    // string adds no spaces.
    if (piece->length == 0) return;
    // Must stay a strict shortcut: each condition that could make emit_piece_fields print
    // something extra has to be ruled out here.
    bool plain = !piece->style && !piece->spaceRun && !(piece->depth == FormatDepth_Zeros && spec->hasPrecision) &&
                 (spec->width <= 0 || (u64)spec->width <= (u64)piece->prefixLength + piece->fieldLength);
    if (!plain)
    {
        emit_piece_fields(out, spec, piece);
        return;
    }
    if (piece->prefixLength) out_bytes(out, (const u8*)piece->prefix, piece->prefixLength);
    out_bytes(out, piece->data, piece->length);
}

static inline FormatPiece make_piece(const u8* data, u32 length, u32 depth)
{
    // Starts with no style, no prefix and no space run; callers set what differs afterwards.
    FormatPiece piece = {};
    piece.data = data;
    piece.length = length;
    piece.fieldLength = length;
    piece.prefix = "";
    piece.depth = depth;
    return piece;
}

// [SECTION] Pieces of the own conversions
// A bounded writer over the conversion buffer.
struct ConvText
{
    u8* data;
    // Bytes used so far. The helpers subtract it from the buffer size as unsigned numbers, so it
    // must not exceed that size.
    u32 size;
};

static inline void conv_bytes(ConvText* t, const char* text, u32 n)
{
    u32 room = FORMAT_CONVERSION_SIZE - t->size;
    // Text that does not fit is cut. No NUL is added; the piece's length carries the end.
    if (n > room) n = room;
    memcpy(t->data + t->size, text, n);
    t->size += n;
}

static inline void conv_byte(ConvText* t, char c)
{
    if (t->size < FORMAT_CONVERSION_SIZE) t->data[t->size++] = (u8)c;
}

static inline void conv_number(ConvText* t, u64 value, u32 base, const char* alphabet, u32 minDigits)
{
    // The cursor covers only the unused rest, so the number lands behind the existing text, and
    // the new size follows from what the cursor has left.
    OA_String cursor = {FORMAT_CONVERSION_SIZE - t->size, t->data + t->size};
    ascii_from_u64(&cursor, value, base, alphabet, minDigits);
    t->size = FORMAT_CONVERSION_SIZE - cursor.size;
}

// The sign a float text starts with becomes the prefix, so zero fill goes behind it.
static inline void split_sign(FormatPiece* piece)
{
    // "-1.5" becomes prefix "-" and data "1.5", so a zero-filled width of 8 prints "-00001.5"
    // rather than zeros before the sign.
    if (piece->length && (piece->data[0] == '-' || piece->data[0] == '+'))
    {
        piece->prefix = piece->data[0] == '-' ? "-" : "+";
        piece->prefixLength = 1;
        piece->data++;
        piece->length--;
        piece->fieldLength--;
    }
}

static u32 format_version(u8* conv, OA_Version version)
{
    ConvText t = {conv, 0};
    conv_number(&t, version.major, 10, gDecimalChars, 0);
    conv_byte(&t, '.');
    conv_number(&t, version.minor, 10, gDecimalChars, 0);
    conv_byte(&t, '.');
    // The low 15 bits are the build number and the top bit is a marker: a build field of 0x8005
    // prints as "5-dirty".
    conv_number(&t, version.build & 0x7FFFu, 10, gDecimalChars, 0);
    if (version.build & 0x8000u) conv_bytes(&t, "-dirty", 6);
    return t.size;
}

static u32 format_byte_count(u8* conv, u64 count, bool plus)
{
    const char* unit = "B";
    f64 divisor = 1.0;
    // Units step by 1024 and the largest fitting one is taken, so 1023 stays in B and 1024 is the
    // first value in kB.
    if (count >= (1ull << 30))
    {
        unit = "GB";
        divisor = (f64)(1ull << 30);
    }
    else if (count >= (1ull << 20))
    {
        unit = "MB";
        divisor = (f64)(1ull << 20);
    }
    else if (count >= 1024)
    {
        unit = "kB";
        divisor = 1024.0;
    }
    f64 value = (f64)count / divisor;
    u64 whole = (u64)value;
    // Fewer decimals as the number grows: three up to 10, two up to 100, one from 101 on. 1536
    // bytes gives 1.5 and asks for three; 50 MB asks for two.
    u32 fraction = whole < 11 ? 3 : whole < 101 ? 2 : 1;
    u32 n = string_from_f64(OA_String{FORMAT_CONVERSION_SIZE, conv}, value, plus ? (u32)FloatFormat_Plus : 0u, fraction);
    // Starts at the number's length, so the unit lands directly behind it without a space.
    ConvText t = {conv, n};
    conv_bytes(&t, unit, (u32)strlen(unit));
    return t.size;
}

static u32 format_guid(u8* conv, Guid id)
{
    ConvText t = {conv, 0};
    // The minimum digit counts 8, 4, 4, 4 and 12 keep leading zeros, so the text has 36 characters
    // for any id.
    conv_number(&t, id.data1, 16, gLowerHexChars, 8);
    conv_byte(&t, '-');
    conv_number(&t, id.data2, 16, gLowerHexChars, 4);
    conv_byte(&t, '-');
    conv_number(&t, id.data3, 16, gLowerHexChars, 4);
    conv_byte(&t, '-');
    // data4 is a byte array, so its bytes are joined explicitly, first byte highest, and print in
    // memory order.
    conv_number(&t, ((u64)id.data4[0] << 8) | id.data4[1], 16, gLowerHexChars, 4);
    conv_byte(&t, '-');
    u64 node = 0;
    // Folds the last six bytes into one 48-bit number, which 12 hex digits show in full.
    for (u32 i = 2; i < 8; i++) node = (node << 8) | id.data4[i];
    conv_number(&t, node, 16, gLowerHexChars, 12);
    return t.size;
}

static u32 format_net_address(u8* conv, NetAddress address)
{
    ConvText t = {conv, 0};
    // Swaps the two bytes of the stored port: a field value of 0x901F becomes 0x1F90, printed as
    // 8080.
    u32 port = ((u32)(address.port & 0xFF) << 8) | (address.port >> 8);
    bool withPort = (address.flags & NetAddressFlag_Port) != 0;
    // The absence of the IPv6 flag means IPv4: the first four bytes are the address, and a scope
    // is not printed.
    if (!(address.flags & NetAddressFlag_IPv6))
    {
        for (u32 i = 0; i < 4; i++)
        {
            if (i) conv_byte(&t, '.');
            conv_number(&t, address.address[i], 10, gDecimalChars, 0);
        }
        if (withPort)
        {
            conv_byte(&t, ':');
            conv_number(&t, port, 10, gDecimalChars, 0);
        }
        return t.size;
    }

    u32 groups[8];
    // Each group takes two bytes, high byte first, independent of the machine's byte order.
    for (u32 i = 0; i < 8; i++) groups[i] = ((u32)address.address[2 * i] << 8) | address.address[2 * i + 1];
    // The longest run of at least two zero groups; the first of equal runs.
    u32 runStart = 8, runLength = 0;
    for (u32 i = 0; i < 8;)
    {
        if (groups[i])
        {
            i++;
            continue;
        }
        u32 j = i;
        while (j < 8 && !groups[j]) j++;
        // Strictly greater, so the first of equal runs stays. Groups 1,0,0,2,0,0,0,3 first choose
        // start 1 with length 2, then start 4 with length 3. A lone zero group is never shortened.
        if (j - i >= 2 && j - i > runLength)
        {
            runStart = i;
            runLength = j - i;
        }
        i = j;
    }
    // Five zero groups followed by ffff mark an IPv4 address inside IPv6. The loop then stops
    // after the ffff group, and the last four bytes follow in dotted decimal.
    bool mapped = runStart == 0 && runLength == 5 && groups[5] == 0xFFFF;
    u32 last = mapped ? 6 : 8;
    if (withPort) conv_byte(&t, '[');
    for (u32 i = 0; i < last; i++)
    {
        if (i == runStart)
        {
            conv_bytes(&t, "::", 2);
            continue;
        }
        // Skips the rest of the run that "::" replaced. Without a run, runStart is 8 and neither
        // this test nor the one above can match.
        if (i > runStart && i < runStart + runLength) continue;
        // The group right behind "::" must not get a third colon, so the last byte written
        // decides.
        if (i > 0 && !(t.size && t.data[t.size - 1] == ':')) conv_byte(&t, ':');
        conv_number(&t, groups[i], 16, gLowerHexChars, 0);
    }
    if (mapped)
    {
        conv_byte(&t, ':');
        for (u32 i = 12; i < 16; i++)
        {
            if (i > 12) conv_byte(&t, '.');
            conv_number(&t, address.address[i], 10, gDecimalChars, 0);
        }
    }
    // The scope comes before the closing bracket, so it stays part of the address and apart from
    // the port.
    if (address.flags & NetAddressFlag_Scope)
    {
        conv_byte(&t, '%');
        conv_number(&t, address.scopeId, 10, gDecimalChars, 0);
    }
    if (withPort)
    {
        // The brackets keep the port's colon from being read as another group separator.
        conv_bytes(&t, "]:", 2);
        conv_number(&t, port, 10, gDecimalChars, 0);
    }
    return t.size;
}

// Hexadecimal float; the sign and "0x" go to the prefix (prefix holds 4 bytes).
static u32 format_hex_float(u8* conv, f64 value, char* prefix, u32* prefixLength)
{
    u64 bits;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    memcpy(&bits, &value, sizeof(bits));
    bool negative = (bits >> 63) != 0;
    u32 exponentBits = (u32)((bits >> 52) & 0x7FF);
    u64 fraction = bits & ((1ull << 52) - 1);
    u32 p = 0;
    if (negative) prefix[p++] = '-';
    ConvText t = {conv, 0};
    if (exponentBits == 0x7FF)
    {
        // Infinity and NaN get no "0x", but keep a '-' when the sign bit is set.
        conv_bytes(&t, fraction ? "nan" : "inf", 3);
    }
    else if (exponentBits == 0 && fraction == 0)
    {
        // Zero would otherwise take the subnormal path below. Negative zero still prints as "-0.0"
        // through the prefix.
        conv_bytes(&t, "0.0", 3);
    }
    else
    {
        prefix[p++] = '0';
        prefix[p++] = 'x';
        bool normal = exponentBits != 0;
        // Normal numbers have an implied leading 1. Subnormal ones do not, and share the fixed
        // exponent -1022.
        conv_byte(&t, normal ? '1' : '0');
        if (fraction)
        {
            conv_byte(&t, '.');
            u64 rest = fraction;
            // The 52 fraction bits are 13 hex digits. `rest` holds the bits not yet printed, so
            // the loop ends when only zeros remain: 1.5 has a first digit of 8 and nothing more,
            // giving "0x1.8p+0".
            for (s32 shift = 48; shift >= 0 && rest; shift -= 4)
            {
                conv_byte(&t, gUpperHexChars[(fraction >> shift) & 0xF]);
                rest &= (1ull << shift) - 1;
            }
        }
        s32 exponent = normal ? (s32)exponentBits - 1023 : -1022;
        conv_byte(&t, 'p');
        conv_byte(&t, exponent < 0 ? '-' : '+');
        conv_number(&t, (u64)(exponent < 0 ? -exponent : exponent), 10, gDecimalChars, 0);
    }
    // The longest prefix, "-0x", and this NUL fill the four bytes exactly.
    prefix[p] = 0;
    *prefixLength = p;
    return t.size;
}

static u32 format_vector(u8* conv, const f32* components, u32 count, u32 options, u32 precision)
{
    ConvText t = {conv, 0};
    for (u32 i = 0; i < count; i++)
    {
        // The separator goes before each component but the first, so no count leaves one at the
        // end of a complete list.
        if (i)
        {
            conv_byte(&t, ',');
            conv_byte(&t, ' ');
        }
        // string_from_f64 needs more than 32 bytes for any finite value.
        u32 room = FORMAT_CONVERSION_SIZE - t.size;
        if (room <= 32) break;
        t.size += string_from_f64(OA_String{room, t.data + t.size}, (f64)components[i], options, precision);
    }
    return t.size;
}

// [SECTION] Engine
enum FormatLength : u32
{
    FormatLength_None = 0,
    FormatLength_Char = 1,  // hh
    FormatLength_Short = 2, // h
    // The engine reads a 64-bit argument for this length and a 32-bit one for the others, so the
    // modifier must match the type passed.
    FormatLength_Wide = 3,  // l, ll, j, z, t: 64-bit integers
};

static inline s32 parse_count(const u8** at)
{
    const u8* p = *at;
    s64 value = 0;
    while (is_digit(*p))
    {
        value = value * 10 + (*p - '0');
        // Clamping at each step keeps the next multiplication well inside s64, however many digits
        // follow. They are all consumed, and the result is S32_MAX.
        if (value > S32_MAX) value = S32_MAX;
        p++;
    }
    *at = p;
    return (s32)value;
}

OA_String stringf_arg_list(u32 maxCount, u8* buffer, const char* format, va_list args)
{
    FormatOut out = {};
    // A zero size or a null buffer selects measuring: the same walk, but with only a length as the
    // result.
    out.measuring = maxCount == 0 || buffer == nullptr;
    out.start = out.measuring ? nullptr : buffer;
    out.at = out.start;
    out.free = out.measuring ? 0 : maxCount;

    va_list ap;
    // Walks a copy, so the caller's list is not advanced and still belongs to the caller to end.
    va_copy(ap, args);
    // Reused by each conversion, so a piece pointing into it must be emitted before the next one
    // starts.
    u8 conv[FORMAT_CONVERSION_SIZE];
    const u8* f = (const u8*)(format ? format : "");

    for (;;)
    {
        // Literal run up to the next '%' or the end.
        const u8* run = f;
        while (*f && *f != '%') f++;
        if (f != run) out_bytes(&out, run, (u64)(f - run));
        if (!*f) break;
        f++;

        FormatSpec spec = {};
        spec.precision = 6;
        // Flags may come in any order and repeat. '0' is taken here, so "%08d" is the zero flag
        // with width 8, not width 08.
        for (;; f++)
        {
            u8 c = *f;
            if (c == '-') { spec.left = true; spec.style = StringCaseStyle_Lower; }
            else if (c == '+') { spec.plus = true; spec.style = StringCaseStyle_Upper; }
            else if (c == ' ') spec.space = true;
            else if (c == '#') spec.alternate = true;
            else if (c == '0') spec.zero = true;
            else if (c == '_') spec.style = StringCaseStyle_Snake;
            else if (c == '^') spec.style = StringCaseStyle_Camel;
            else if (c == '~') spec.style = StringCaseStyle_Kebab;
            else if (c == '<') spec.style = StringCaseStyle_Title;
            else if (c == '>') spec.style = StringCaseStyle_FirstUpper;
            else break;
        }
        // With '*' the arguments are consumed in the order width, precision, value.
        if (*f == '*')
        {
            spec.width = va_arg(ap, int);
            f++;
        }
        else spec.width = parse_count(&f);
        if (*f == '.')
        {
            f++;
            if (*f == '*')
            {
                spec.precision = va_arg(ap, int);
                spec.hasPrecision = true;
                f++;
            }
            else if (is_digit(*f))
            {
                spec.precision = parse_count(&f);
                spec.hasPrecision = true;
            }
        }
        u32 length = FormatLength_None;
        switch (*f)
        {
        case 'h':
            f++;
            length = FormatLength_Short;
            if (*f == 'h')
            {
                f++;
                length = FormatLength_Char;
            }
            break;
        case 'l':
            f++;
            length = FormatLength_Wide;
            if (*f == 'l') f++;
            break;
        case 'j':
        case 'z':
        case 't':
            f++;
            length = FormatLength_Wide;
            break;
        // Accepted but without effect: the float conversions read an f64 either way.
        case 'L': f++; break;
        default: break;
        }

        u8 letter = *f;
        // The format ended inside a conversion. It is dropped, and stepping past the NUL would
        // read beyond the string.
        if (!letter) break;
        f++;

        // Default for conversions that build their text in conv; s, S, P and the float conversions
        // replace it.
        FormatPiece piece = make_piece(conv, 0, FormatDepth_Zeros);
        switch (letter)
        {
        case 'd':
        case 'i':
        {
            s64 v = length == FormatLength_Wide ? va_arg(ap, s64) : (s64)va_arg(ap, int);
            // Short lengths saturate instead of wrapping: 40000 with "%hd" prints 32767.
            if (length == FormatLength_Short) v = v < S16_MIN ? S16_MIN : v > S16_MAX ? S16_MAX : v;
            else if (length == FormatLength_Char) v = v < S8_MIN ? S8_MIN : v > S8_MAX ? S8_MAX : v;
            // Negating as unsigned also works for the smallest s64, whose magnitude does not fit
            // in an s64.
            u64 magnitude = v < 0 ? 0 - (u64)v : (u64)v;
            // The digits end at the buffer's end, so data points into its tail and not at conv.
            piece.data = format_decimal_backward(conv + FORMAT_CONVERSION_SIZE, magnitude);
            piece.length = piece.fieldLength = (u32)(conv + FORMAT_CONVERSION_SIZE - piece.data);
            // A minus sign wins over '+', and '+' wins over a space.
            if (v < 0) piece.prefix = "-";
            else if (spec.plus) piece.prefix = "+";
            else if (spec.space) piece.prefix = " ";
            piece.prefixLength = piece.prefix[0] ? 1 : 0;
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
        {
            u64 v = length == FormatLength_Wide ? va_arg(ap, u64) : (u64)va_arg(ap, u32);
            if (length == FormatLength_Short) v = v > U16_MAX ? U16_MAX : v;
            else if (length == FormatLength_Char) v = v > U8_MAX ? U8_MAX : v;
            u8* convEnd = conv + FORMAT_CONVERSION_SIZE;
            if (letter == 'u')
            {
                piece.data = format_decimal_backward(convEnd, v);
                piece.length = piece.fieldLength = (u32)(convEnd - piece.data);
            }
            else if (letter == 'x' || letter == 'X')
            {
                piece.data = format_hex_backward(convEnd, v, letter == 'x' ? gLowerHexChars : gUpperHexChars);
                piece.length = piece.fieldLength = (u32)(convEnd - piece.data);
                // Hex gets its prefix for zero too, in lowercase for both letters. Octal and
                // binary add theirs only to nonzero values.
                if (spec.alternate) piece.prefix = "0x", piece.prefixLength = 2;
            }
            else if (letter == 'o')
            {
                piece.length = piece.fieldLength = format_digits(conv, v, 8, gDecimalChars, 0);
                if (spec.alternate && v) piece.prefix = "0", piece.prefixLength = 1;
            }
            else
            {
                piece.length = piece.fieldLength = format_digits(conv, v, 2, gDecimalChars, 0);
                if (spec.alternate && v) piece.prefix = "0b", piece.prefixLength = 2;
            }
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'p':
        {
            void* pointer = va_arg(ap, void*);
            // Printed without "0x", so a null pointer appears as "0".
            piece.length = piece.fieldLength = format_digits(conv, (u64)(umm)pointer, 16, gLowerHexChars, 0);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'c':
        {
            u32 c = (u32)va_arg(ap, int);
            // Values outside these ranges print as an escape of their low byte.
            bool printable = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0x5FF) || (c >= 0xE000 && c <= 0xF8FF);
            if (printable)
            {
                // Above 0x7F a lone low byte would break the text: write the UTF-8 form.
                piece.length = piece.fieldLength = utf8_encode(conv, c);
            }
            else
            {
                piece.prefix = "\\x";
                piece.prefixLength = 2;
                piece.length = piece.fieldLength = format_digits(conv, c & 0xFF, 16, gUpperHexChars, 0);
                // Width 4 with zero fill covers the prefix and two digits, so 10 prints as "\x0A".
                // The spec is rebuilt for each conversion, so overwriting it affects nothing
                // later.
                spec.zero = true;
                spec.width = 4;
            }
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'C':
        {
            u32 c = (u32)va_arg(ap, int);
            // Unlike c, this writes the encoded code point without escaping control characters.
            piece.length = piece.fieldLength = utf8_encode(conv, c);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 's':
        {
            const char* text = va_arg(ap, const char*);
            // A null string prints nothing, but its argument has been consumed, so the following
            // conversions stay in step.
            if (!text) break;
            u32 size;
            if (spec.hasPrecision && spec.precision >= 0)
            {
                // One byte more than the precision is examined, because utf8_cut must see the byte
                // behind the cut. Reading stops there, so a longer text needs no NUL.
                size_t n = strnlen(text, (size_t)spec.precision + 1);
                size = OA_SAFE_TRUNCATE_U32(n);
                if (size > (u32)spec.precision) size = utf8_cut((const u8*)text, size, (u32)spec.precision);
            }
            else
            {
                size_t n = strlen(text);
                size = OA_SAFE_TRUNCATE_U32(n);
            }
            OA_String str = {size, (u8*)text};
            OA_ASSERT(str.size, <, S32_MAX);
            // The precision has already shortened the text. With the Zeros depth it would also pad
            // short strings with leading zeros.
            piece = make_piece(str.data, str.size, FormatDepth_Plain);
            piece.style = spec.style;
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'S':
        {
            // With the space flag, S takes a u32 count instead of a string and prints that many
            // spaces.
            if (spec.space)
            {
                u32 count = va_arg(ap, u32);
                if (spec.style == StringCaseStyle_FirstUpper)
                {
                    // With '>' the count is a target column, measured from the start of this
                    // call's output and not from the last newline. At column 7, a target of 10
                    // gives three spaces; a column already passed gives none.
                    u64 column = out_produced(&out);
                    count = count > column ? (u32)(count - column) : 0;
                }
                if (!count) break;
                piece.length = count;
                piece.fieldLength = 1;
                piece.spaceRun = true;
                emit_piece(&out, &spec, &piece);
                break;
            }
            OA_String str = va_arg(ap, OA_String);
            OA_ASSERT(str.size, <, S32_MAX);
            if (!str.data) break;
            u32 size = str.size;
            // The size is known here, so no scan is needed and the text may hold NUL bytes or lack
            // a final one.
            if (spec.hasPrecision && spec.precision >= 0 && (u32)spec.precision < size)
            {
                size = utf8_cut(str.data, str.size, (u32)spec.precision);
            }
            piece = make_piece(str.data, size, FormatDepth_Plain);
            piece.style = spec.style;
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        {
            f64 value = va_arg(ap, f64);
            u32 options = (spec.alternate ? (u32)FloatFormat_PointZero : 0u) | (spec.plus ? (u32)FloatFormat_Plus : 0u);
            // Here e and E differ in notation, not just in letter case.
            if (letter == 'e') options |= FloatFormat_Scientific;
            else if (letter == 'E') options |= FloatFormat_Engineering;
            // A negative precision from '*' maps to the value that g and G use regardless of any
            // precision given.
            u32 precision = !spec.hasPrecision ? 6u : spec.precision < 0 ? U32_MAX : (u32)spec.precision;
            if (letter == 'g' || letter == 'G') precision = U32_MAX;
            u32 n = string_from_f64(OA_String{FORMAT_CONVERSION_SIZE, conv}, value, options, precision);
            piece = make_piece(conv, n, FormatDepth_Plain);
            // Done after the conversion, because the sign is part of the float's text and has to
            // leave it before zero fill is placed.
            split_sign(&piece);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'a':
        case 'A':
        {
            f64 value = va_arg(ap, f64);
            char prefix[4];
            u32 prefixLength;
            u32 n = format_hex_float(conv, value, prefix, &prefixLength);
            piece = make_piece(conv, n, FormatDepth_Plain);
            piece.prefix = prefix;
            piece.prefixLength = prefixLength;
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'n':
        {
            u32* target = va_arg(ap, u32*);
            u64 produced = out_produced(&out);
            if (out.measuring) OA_ASSERT(produced, <=, (u64)S32_MAX);
            // Stores a 32-bit count of the output so far. It is written in each pass, so
            // allocating front ends set it twice.
            if (target) *target = (u32)produced;
            break;
        }
        case '%':
            // Sent through emit_piece like other conversions, so a width applies to the percent
            // sign as well.
            conv[0] = '%';
            piece.length = piece.fieldLength = 1;
            emit_piece(&out, &spec, &piece);
            break;
        case 'm':
        {
            // Reads 64 bits whatever the length modifier, so a smaller integer has to be cast by
            // the caller.
            u64 count = va_arg(ap, u64);
            piece.length = piece.fieldLength = format_byte_count(conv, count, spec.plus);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'V':
        {
            OA_Version version = va_arg(ap, OA_Version);
            piece.length = piece.fieldLength = format_version(conv, version);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'P':
        {
            u32 id = va_arg(ap, u32);
            OA_String name = id >= 1 && id <= OA_PRODUCT_ID_COUNT ? gProductIdNames[id - 1] : OA_STR("Unknown");
            piece = make_piece(name.data, name.size, FormatDepth_Zeros);
            piece.style = spec.style;
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'U':
        {
            Guid id = va_arg(ap, Guid);
            piece.length = piece.fieldLength = format_guid(conv, id);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case '@':
        {
            NetAddress address = va_arg(ap, NetAddress);
            piece.length = piece.fieldLength = format_net_address(conv, address);
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'q':
        {
            FormatCallback* callback = va_arg(ap, FormatCallback*);
            // Both arguments are read before the null check, so a null callback still leaves the
            // list at the next conversion.
            void* user = va_arg(ap, void*);
            if (!callback) break;
            // Cleared first: whatever the callback returns, only its bytes or zeros are read.
            memset(conv, 0, sizeof(conv));
            OA_String text = callback(FORMAT_CONVERSION_SIZE, (char*)conv, user);
            // Only the returned size is used, clamped; the bytes are taken from conv, so the
            // callback must write into the buffer it was given.
            piece.length = piece.fieldLength = text.size < FORMAT_CALLBACK_MAX ? text.size : FORMAT_CALLBACK_MAX;
            emit_piece(&out, &spec, &piece);
            break;
        }
        case 'v':
        {
            f32 components[4];
            u32 count;
            // The width says which record was passed: 2 or 3 for those sizes, anything else for
            // the four-component one.
            if (spec.width == 2)
            {
                FormatV2 v = va_arg(ap, FormatV2);
                memcpy(components, v.e, sizeof(v.e));
                count = 2;
            }
            else if (spec.width == 3)
            {
                FormatV3 v = va_arg(ap, FormatV3);
                memcpy(components, v.e, sizeof(v.e));
                count = 3;
            }
            else
            {
                FormatV4 v = va_arg(ap, FormatV4);
                memcpy(components, v.e, sizeof(v.e));
                // Width 1 prints the first of four components and a width above 4 prints all four.
                // Without a width nothing is printed, yet the record is still consumed.
                count = spec.width <= 0 ? 0 : spec.width > 4 ? 4 : (u32)spec.width;
            }
            u32 options = (spec.alternate ? (u32)FloatFormat_PointZero : 0u) | (spec.plus ? (u32)FloatFormat_Plus : 0u);
            u32 precision = !spec.hasPrecision ? 6u : spec.precision < 0 ? U32_MAX : (u32)spec.precision;
            piece = make_piece(conv, format_vector(conv, components, count, options, precision), FormatDepth_Plain);
            // The width chose the argument; it is no field width here.
            spec.width = 0;
            emit_piece(&out, &spec, &piece);
            break;
        }
        default:
            // Unknown letter: nothing printed, no argument read.
            break;
        }
    }
    va_end(ap);

    if (out.measuring)
    {
        // The length leaves out the NUL, so a buffer for this text needs one byte more.
        u32 size = OA_SAFE_TRUNCATE_U32(out.counted);
        return OA_String{size, nullptr};
    }
    // The buffer was filled to its last byte, so that byte is given up for the NUL: "abcd" with
    // maxCount 4 comes back as "abc" with size 3. A stopped text has kept its byte and ends at
    // `at`.
    if (out.free == 0 && !out.stopped)
    {
        buffer[maxCount - 1] = 0;
        return OA_String{maxCount - 1, buffer};
    }
    *out.at = 0;
    return OA_String{(u32)(out.at - buffer), buffer};
}

// [SECTION] Front ends
OA_String stringf(u32 maxCount, u8* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OA_String result = stringf_arg_list(maxCount, buffer, format, args);
    va_end(args);
    return result;
}

OA_String append_stringf(OA_String base, u32 maxCount, const char* format, ...)
{
    // maxCount is the capacity of the whole buffer, base included. For 0 the subtraction wraps and
    // this check passes, so the next test looks for 0 as well.
    OA_ASSERT(base.size, <=, (maxCount - 1));
    // No room for even the NUL behind the base: leave the buffer alone.
    if (maxCount == 0 || base.size >= maxCount) return base;
    va_list args;
    va_start(args, format);
    // Writing starts on the base's own NUL and gets the remaining capacity. Column runs and n
    // therefore count from the end of the base.
    OA_String added = stringf_arg_list(maxCount - base.size, base.data + base.size, format, args);
    va_end(args);
    return OA_String{base.size + added.size, base.data};
}

OA_String allocate_stringf_arg_list_(OA_MemoryArena* arena, const char* format, va_list args)
{
    // The arguments are walked twice, once to measure and once to write, so the first pass gets
    // its own copy.
    va_list measureArgs;
    va_copy(measureArgs, args);
    OA_String measured = stringf_arg_list(0, nullptr, format, measureArgs);
    va_end(measureArgs);
    // The block fits the measured text exactly, so both passes must yield the same length. A q
    // callback runs twice and has to return the same size each time.
    u32 size = measured.size + 1;
    // Alignment 1: the block grows by exactly the text and its NUL.
    u8* memory = (u8*)allocate_size_(arena, size, align_alloc_info(1, OA_MemoryAllocFlag_NoClear));
    // A failed allocation returns a null, empty string. An empty text differs from it: it still
    // gets a one-byte block holding the NUL.
    if (!memory) return OA_String{0, nullptr};
    return stringf_arg_list(size, memory, format, args);
}

OA_String allocate_stringf_(OA_MemoryArena* arena, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OA_String result = allocate_stringf_arg_list_(arena, format, args);
    va_end(args);
    return result;
}
