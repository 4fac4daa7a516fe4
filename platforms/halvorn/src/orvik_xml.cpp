// orvik_xml.cpp: the XML reader.
//
// [SECTION] Scanning helpers and character classes
// [SECTION] Names, values and references
// [SECTION] Comments, processing instructions, CDATA
// [SECTION] Document type declaration
// [SECTION] Prolog and Misc
// [SECTION] Elements
#include "orvik_xml.h"

#include "orvik_strings.h"

// [SECTION] Scanning helpers and character classes

static inline void xml_advance(OA_String* s, u32 count)
{
    // The count must not exceed the remaining size: size is unsigned and would wrap to a huge
    // length. Callers test the bytes before they step over them.
    s->data += count;
    s->size -= count;
}

static inline bool xml_is_space(u8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns the number of bytes skipped, so callers can use a zero result to detect that required
// white space is absent.
static u32 xml_skip_space(OA_String* s)
{
    u32 n = 0;
    while (n < s->size && xml_is_space(s->data[n])) n++;
    xml_advance(s, n);
    return n;
}

static inline bool xml_begins(OA_String s, OA_String prefix)
{
    // The size test comes first so that the comparison never reads past the end of the text.
    return s.size >= prefix.size && memory_is_equal(prefix.size, s.data, prefix.data);
}

static inline bool xml_begins_byte(OA_String s, u8 c)
{
    return s.size && s.data[0] == c;
}

// Skips the literal when the text begins with it.
static inline bool xml_take(OA_String* s, OA_String prefix)
{
    // A failed match leaves the text where it was, so callers can try several literals in turn.
    if (!xml_begins(*s, prefix)) return false;
    xml_advance(s, prefix.size);
    return true;
}

// The three bytes at p spell "xml" in any letter case.
static inline bool xml_is_xml_any_case(const u8* p)
{
    // Setting bit 0x20 folds an upper-case ASCII letter onto its lower-case form: 'X' (0x58)
    // becomes 'x' (0x78). The caller must have checked that three bytes are there.
    return (p[0] | 0x20) == 'x' && (p[1] | 0x20) == 'm' && (p[2] | 0x20) == 'l';
}

// "<?" and a target beginning with xml in any letter case.
static inline bool xml_begins_reserved_pi(OA_String s)
{
    return s.size >= 5 && s.data[0] == '<' && s.data[1] == '?' && xml_is_xml_any_case(s.data + 2);
}

static inline bool xml_is_letter(u8 c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static inline bool xml_is_digit(u8 c)
{
    return c >= '0' && c <= '9';
}

static inline bool xml_is_hex_digit(u8 c)
{
    return xml_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool xml_is_name_start(u32 c)
{
    // ASCII is decided completely here, which also makes the narrowing to u8 lossless.
    if (c < 0x80) return c == ':' || c == '_' || xml_is_letter((u8)c);
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, '-' and '.' may continue a name but not start one, so "1a" passes as an Nmtoken and
// fails as a Name.
static bool xml_is_name_char(u32 c)
{
    return xml_is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The Char production; UTF8_INVALID is none.
static bool xml_is_char(u32 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

static bool xml_is_pubid_char(u8 c)
{
    if (c == ' ' || c == '\r' || c == '\n' || xml_is_letter(c) || xml_is_digit(c)) return true;
    switch (c)
    {
    case '-': case '\'': case '(': case ')': case '+': case ',': case '.': case '/': case ':':
    case '=': case '?': case ';': case '!': case '*': case '#': case '@': case '$': case '_': case '%':
        return true;
    default:
        return false;
    }
}

// The slice from where `before` began to where `after` begins.
static inline OA_String xml_slice(OA_String before, OA_String after)
{
    // Both arguments must be positions in the same text, with `after` not earlier than `before`;
    // the difference of their remaining sizes is then the length of the slice.
    return OA_String{before.size - after.size, before.data};
}

// A quote, the value, the same quote; the value is checked by `valid`.
template <typename F> static u32 xml_parse_quoted(OA_String* s, F valid)
{
    // Returns 0 on success and 1 on failure, and moves the scanner only on success. The other kind
    // of quote may occur inside the value.
    if (!s->size || (s->data[0] != '"' && s->data[0] != '\'')) return 1;
    u8 quote = s->data[0];
    u32 n = 1;
    while (n < s->size && s->data[n] != quote) n++;
    if (n >= s->size) return 1;
    // n counts the opening quote. For "1.0" in quotes it stops at 4, giving a three-byte value,
    // and five bytes are consumed. An empty value reaches `valid` with size 0.
    if (!valid(OA_String{n - 1, s->data + 1})) return 1;
    xml_advance(s, n + 1);
    return 0;
}

// [SECTION] Names, values and references

OA_String xml_parse_name(OA_String* scanner)
{
    // Size 0 is the failure result, and the scanner then has not moved. On success the slice
    // points into the source text; nothing is copied.
    OA_String rest = *scanner;
    if (!xml_is_name_start(utf8_decode(&rest))) return OA_String{0, scanner->data};
    for (;;)
    {
        // Decoding works on a copy, so the character that ends the name stays unread for the
        // caller.
        OA_String next = rest;
        if (!xml_is_name_char(utf8_decode(&next))) break;
        rest = next;
    }
    OA_String name = xml_slice(*scanner, rest);
    *scanner = rest;
    return name;
}

// One or more name characters.
static u32 xml_parse_nmtoken(OA_String* scanner)
{
    u32 count = 0;
    for (;;)
    {
        OA_String next = *scanner;
        // Characters are accepted one at a time, so the scanner ends just behind the last name
        // character; finding none at all is the failure.
        if (!xml_is_name_char(utf8_decode(&next))) break;
        *scanner = next;
        count++;
    }
    return count ? 0 : 1;
}

// White space before a missing '=' stays consumed. The callers here give up on failure, so they do
// not need the old position.
u32 xml_parse_equals(OA_String* scanner)
{
    xml_skip_space(scanner);
    if (!xml_begins_byte(*scanner, '=')) return 1;
    xml_advance(scanner, 1);
    xml_skip_space(scanner);
    return 0;
}

OA_String xml_parse_reference(OA_String* scanner)
{
    // The result leaves out '&' and ';': "&amp;" gives "amp" and "&#x41;" gives "#x41". Only the
    // form is checked; names are not looked up and numbers are not converted. The scanner moves
    // only once the ';' has been found.
    OA_String empty = {0, scanner->data};
    OA_String s = *scanner;
    if (!xml_begins_byte(s, '&')) return empty;
    xml_advance(&s, 1);
    OA_String result;
    if (xml_begins_byte(s, '#'))
    {
        // Only a lower-case 'x' selects hexadecimal. "&#X41;" is read as decimal, finds no digit
        // and fails.
        bool hex = s.size > 1 && s.data[1] == 'x';
        u32 n = hex ? 2 : 1;
        u32 digits = 0;
        while (n < s.size && (hex ? xml_is_hex_digit(s.data[n]) : xml_is_digit(s.data[n])))
        {
            n++;
            digits++;
        }
        if (!digits) return empty;
        result = OA_String{n, s.data};
        xml_advance(&s, n);
    }
    else
    {
        result = xml_parse_name(&s);
        if (!result.size) return empty;
    }
    if (!xml_begins_byte(s, ';')) return empty;
    xml_advance(&s, 1);
    *scanner = s;
    return result;
}

// '%' Name ';'
static u32 xml_parse_pe_reference(OA_String* s)
{
    // On failure the scanner may already be past the '%', so a caller has to stop rather than try
    // another rule.
    if (!xml_begins_byte(*s, '%')) return 1;
    xml_advance(s, 1);
    if (!xml_parse_name(s).size) return 1;
    if (!xml_begins_byte(*s, ';')) return 1;
    xml_advance(s, 1);
    return 0;
}

OA_String xml_parse_att_value(OA_String* scanner)
{
    // The returned slice keeps both quotes. An empty attribute value therefore has size 2 and
    // stays distinct from failure, which has size 0; xml_parse_element_at strips the quotes before
    // it calls the handler.
    OA_String empty = {0, scanner->data};
    OA_String s = *scanner;
    if (!s.size || (s.data[0] != '"' && s.data[0] != '\'')) return empty;
    u8 quote = s.data[0];
    xml_advance(&s, 1);
    while (s.size && s.data[0] != quote)
    {
        // A raw '<' is not allowed in an attribute value, even inside quotes.
        if (s.data[0] == '<') return empty;
        if (s.data[0] == '&')
        {
            // A reference must be complete but stays in the value as written, without being
            // replaced.
            if (!xml_parse_reference(&s).size) return empty;
        }
        else xml_advance(&s, 1);
    }
    // The loop also ends when the text runs out, which means the closing quote is absent.
    if (!s.size) return empty;
    xml_advance(&s, 1);
    OA_String value = xml_slice(*scanner, s);
    *scanner = s;
    return value;
}

OA_String xml_parse_char_data(OA_String* scanner)
{
    const u8* p = scanner->data;
    u32 size = scanner->size;
    u32 n = 0;
    // Going byte by byte is enough for UTF-8, because the bytes tested are ASCII and never occur
    // inside a multi-byte character.
    while (n < size)
    {
        u8 c = p[n];
        if (c == '<' || c == '&') break;
        // "]]>" may not appear in character data. Scanning stops in front of it so that the
        // element loop can report the error; a lone ']' or "]]" is ordinary text.
        if (c == ']' && n + 2 < size && p[n + 1] == ']' && p[n + 2] == '>') break;
        n++;
    }
    OA_String text = {n, scanner->data};
    xml_advance(scanner, n);
    return text;
}

// [SECTION] Comments, processing instructions, CDATA

// "<!--" text "-->" where the text holds no "--"; text receives the slice.
static u32 xml_skip_comment(OA_String* s, OA_String* text)
{
    if (!xml_take(s, OA_STR("<!--"))) return 1;
    // Written as i + 1 < size because size - 1 would wrap on an empty text.
    for (u32 i = 0; i + 1 < s->size; i++)
    {
        if (s->data[i] != '-' || s->data[i + 1] != '-') continue;
        // The first "--" must belong to the closing "-->". A comment ending in "--->" fails, since
        // its first "--" is followed by '-' and not '>'.
        if (i + 2 >= s->size || s->data[i + 2] != '>') return 1;
        *text = OA_String{i, s->data};
        xml_advance(s, i + 3);
        return 0;
    }
    return 1;
}

void xml_parse_comment(OA_XmlParser* parser)
{
    OA_String text = {};
    if (xml_skip_comment(&parser->scanner, &text))
    {
        parser->error = 1;
        return;
    }
    // An empty comment is consumed without a call, and after an earlier error no comment is
    // reported.
    if (!parser->error && text.size && parser->onComment) parser->onComment(text, parser->user);
}

u32 xml_parse_process_instr(OA_String* scanner)
{
    // Works on a copy, so a failed instruction leaves the scanner at its "<?".
    OA_String s = *scanner;
    if (!xml_take(&s, OA_STR("<?"))) return 1;
    OA_String target = xml_parse_name(&s);
    if (!target.size) return 1;
    // Only a target of exactly three letters is refused here; xml_begins_reserved_pi is the wider
    // test, which matches longer targets with the same beginning.
    if (target.size == 3 && xml_is_xml_any_case(target.data)) return 1;
    // The target must be followed by white space or directly by "?>". After white space anything
    // is accepted up to the first "?>": for " b?>" the loop stops at i = 2 and four bytes are
    // consumed.
    if (s.size && xml_is_space(s.data[0]))
    {
        u32 i = 0;
        while (i + 1 < s.size && !(s.data[i] == '?' && s.data[i + 1] == '>')) i++;
        if (i + 1 >= s.size) return 1;
        xml_advance(&s, i + 2);
    }
    else if (!xml_take(&s, OA_STR("?>"))) return 1;
    *scanner = s;
    return 0;
}

// "<![CDATA[" up to the first "]]>"; every character in between is a Char.
static u32 xml_skip_cdata(OA_String* s)
{
    if (!xml_take(s, OA_STR("<![CDATA["))) return 1;
    for (;;)
    {
        // The terminator is tested before each character, so in "]]]>" the first ']' counts as
        // content and the remaining three bytes close the section.
        if (xml_take(s, OA_STR("]]>"))) return 0;
        if (!xml_is_char(utf8_decode(s))) return 1;
    }
}

// [SECTION] Document type declaration

static u32 xml_parse_system_literal(OA_String* s)
{
    // Any text between the quotes is accepted, including none.
    return xml_parse_quoted(s, [](OA_String) { return true; });
}

static u32 xml_parse_pubid_literal(OA_String* s)
{
    return xml_parse_quoted(s, [](OA_String v) {
        for (u32 i = 0; i < v.size; i++)
            if (!xml_is_pubid_char(v.data[i])) return false;
        return true;
    });
}

u32 xml_parse_external_id(OA_String* scanner, b32 allowPublicOnly)
{
    OA_String s = *scanner;
    bool isPublic = xml_begins(s, OA_STR("PUBLIC"));
    if (!isPublic && !xml_begins(s, OA_STR("SYSTEM"))) return 1;
    // Both keywords are six bytes long, so one step serves either.
    xml_advance(&s, 6);
    if (!xml_skip_space(&s)) return 1;
    if (isPublic)
    {
        if (xml_parse_pubid_literal(&s)) return 1;
        u32 space = xml_skip_space(&s);
        // A second literal counts only when white space separates it from the first and a quote
        // begins it.
        bool systemFollows = space && s.size && (s.data[0] == '"' || s.data[0] == '\'');
        // With allowPublicOnly set, a public identifier may stand alone, as in a notation
        // declaration. The scanner is then left behind any white space that followed it.
        if (allowPublicOnly && !systemFollows)
        {
            *scanner = s;
            return 0;
        }
        if (!space) return 1;
    }
    if (xml_parse_system_literal(&s)) return 1;
    *scanner = s;
    return 0;
}

// Declared ahead because groups and content particles call each other.
static u32 xml_parse_group(OA_String* s, u32 depth);

// A Name or a nested group, with its optional '?', '*' or '+'.
static u32 xml_parse_content_particle(OA_String* s, u32 depth)
{
    if (xml_begins_byte(*s, '('))
    {
        // Only nesting raises the depth; sibling particles share their group's depth.
        if (xml_parse_group(s, depth + 1)) return 1;
    }
    else if (!xml_parse_name(s).size) return 1;
    if (s->size && (s->data[0] == '?' || s->data[0] == '*' || s->data[0] == '+')) xml_advance(s, 1);
    return 0;
}

static u32 xml_parse_group(OA_String* s, u32 depth)
{
    // Bounds the recursion, so deeply nested parentheses end in an error instead of exhausting the
    // stack.
    if (depth >= XML_MAX_DEPTH) return 1;
    if (!xml_begins_byte(*s, '(')) return 1;
    xml_advance(s, 1);
    xml_skip_space(s);
    if (xml_parse_content_particle(s, depth)) return 1;
    xml_skip_space(s);
    if (s->size && (s->data[0] == '|' || s->data[0] == ','))
    {
        // The first separator fixes the kind of the group. In "(a|b,c)" the loop stops at the ','
        // and the test for ')' then fails.
        u8 separator = s->data[0];
        while (xml_begins_byte(*s, separator))
        {
            xml_advance(s, 1);
            xml_skip_space(s);
            if (xml_parse_content_particle(s, depth)) return 1;
            xml_skip_space(s);
        }
    }
    if (!xml_begins_byte(*s, ')')) return 1;
    xml_advance(s, 1);
    return 0;
}

u32 xml_parse_choice_or_sequence(OA_String* scanner)
{
    // A '?', '*' or '+' behind the outermost group is not consumed here; xml_parse_element_decl
    // takes it itself.
    return xml_parse_group(scanner, 0);
}

// '(' S? item (S? '|' S? item)* S? ')' with Names or Nmtokens as items.
static u32 xml_parse_enumeration(OA_String* s, bool tokens)
{
    if (!xml_begins_byte(*s, '(')) return 1;
    xml_advance(s, 1);
    for (;;)
    {
        xml_skip_space(s);
        // The two helpers report failure differently: xml_parse_nmtoken by a non-zero result,
        // xml_parse_name by an empty slice.
        if (tokens ? xml_parse_nmtoken(s) : !xml_parse_name(s).size) return 1;
        xml_skip_space(s);
        if (xml_begins_byte(*s, ')')) break;
        if (!xml_begins_byte(*s, '|')) return 1;
        xml_advance(s, 1);
    }
    xml_advance(s, 1);
    return 0;
}

// After "<!ELEMENT".
static u32 xml_parse_element_decl(OA_String* s)
{
    if (!xml_skip_space(s) || !xml_parse_name(s).size || !xml_skip_space(s)) return 1;
    if (!xml_take(s, OA_STR("EMPTY")) && !xml_take(s, OA_STR("ANY")))
    {
        // Mixed content and an ordinary group both start with '('. Looking ahead on a copy keeps s
        // at the parenthesis, where xml_parse_group needs it if "#PCDATA" does not follow.
        OA_String probe = *s;
        if (!xml_begins_byte(probe, '(')) return 1;
        xml_advance(&probe, 1);
        xml_skip_space(&probe);
        if (xml_take(&probe, OA_STR("#PCDATA")))
        {
            xml_skip_space(&probe);
            if (xml_take(&probe, OA_STR(")")))
            {
                // Without element names the '*' is optional.
                if (xml_begins_byte(probe, '*')) xml_advance(&probe, 1);
            }
            else
            {
                u32 names = 0;
                while (xml_take(&probe, OA_STR("|")))
                {
                    xml_skip_space(&probe);
                    if (!xml_parse_name(&probe).size) return 1;
                    xml_skip_space(&probe);
                    names++;
                }
                // Once names are listed the group must end in ")*" with nothing in between:
                // "(#PCDATA|b)*" passes and "(#PCDATA|b)" fails. A count of 0 means that neither
                // ')' nor '|' followed "#PCDATA".
                if (!names || !xml_take(&probe, OA_STR(")*"))) return 1;
            }
            *s = probe;
        }
        else
        {
            if (xml_parse_group(s, 0)) return 1;
            if (s->size && (s->data[0] == '?' || s->data[0] == '*' || s->data[0] == '+')) xml_advance(s, 1);
        }
    }
    xml_skip_space(s);
    return xml_take(s, OA_STR(">")) ? 0 : 1;
}

// After "<!ATTLIST".
static u32 xml_parse_attlist_decl(OA_String* s)
{
    if (!xml_skip_space(s) || !xml_parse_name(s).size) return 1;
    for (;;)
    {
        // The count is kept because '>' may follow directly, while another attribute definition
        // needs white space in front of it.
        u32 space = xml_skip_space(s);
        if (xml_take(s, OA_STR(">"))) return 0;
        if (!space || !xml_parse_name(s).size || !xml_skip_space(s)) return 1;

        // Longer keywords first: each shorter one is a prefix of a longer.
        static const OA_String plainTypes[] = {OA_STR("CDATA"),    OA_STR("IDREFS"),   OA_STR("IDREF"),
                                               OA_STR("ID"),       OA_STR("ENTITIES"), OA_STR("ENTITY"),
                                               OA_STR("NMTOKENS"), OA_STR("NMTOKEN")};
        bool typed = false;
        for (u32 i = 0; i < OA_ARRAY_COUNT(plainTypes) && !typed; i++) typed = xml_take(s, plainTypes[i]);
        if (!typed)
        {
            if (xml_take(s, OA_STR("NOTATION")))
            {
                // NOTATION lists Names; an enumeration without a keyword lists Nmtokens.
                if (!xml_skip_space(s) || xml_parse_enumeration(s, false)) return 1;
            }
            else if (xml_parse_enumeration(s, true)) return 1;
        }
        if (!xml_skip_space(s)) return 1;

        if (xml_take(s, OA_STR("#REQUIRED")) || xml_take(s, OA_STR("#IMPLIED"))) continue;
        // "#FIXED" falls through to the default value below, which is also required when no
        // keyword is given. The two keywords above take no value and go on to the next definition.
        if (xml_take(s, OA_STR("#FIXED")) && !xml_skip_space(s)) return 1;
        if (!xml_parse_att_value(s).size) return 1;
    }
}

// A quoted entity value: '%' and '&' must start references.
static u32 xml_parse_entity_value(OA_String* s)
{
    if (!s->size || (s->data[0] != '"' && s->data[0] != '\'')) return 1;
    u8 quote = s->data[0];
    xml_advance(s, 1);
    // Unlike an attribute value, an entity value may contain '<', since it can hold markup.
    while (s->size && s->data[0] != quote)
    {
        if (s->data[0] == '%')
        {
            if (xml_parse_pe_reference(s)) return 1;
        }
        else if (s->data[0] == '&')
        {
            if (!xml_parse_reference(s).size) return 1;
        }
        else xml_advance(s, 1);
    }
    if (!s->size) return 1;
    xml_advance(s, 1);
    return 0;
}

// After "<!ENTITY".
static u32 xml_parse_entity_decl(OA_String* s)
{
    if (!xml_skip_space(s)) return 1;
    bool parameter = false;
    // The white space required behind '%' marks a parameter entity declaration; in a reference the
    // name follows the '%' at once.
    if (xml_take(s, OA_STR("%")))
    {
        if (!xml_skip_space(s)) return 1;
        parameter = true;
    }
    if (!xml_parse_name(s).size || !xml_skip_space(s)) return 1;
    if (s->size && (s->data[0] == '"' || s->data[0] == '\''))
    {
        if (xml_parse_entity_value(s)) return 1;
    }
    else
    {
        if (xml_parse_external_id(s, 0)) return 1;
        // White space here may lead to NDATA or just to the closing '>', so the look-ahead is kept
        // only if NDATA is found. For a parameter entity NDATA is not tried, and the test for '>'
        // then refuses it.
        OA_String probe = *s;
        if (!parameter && xml_skip_space(&probe) && xml_take(&probe, OA_STR("NDATA")))
        {
            if (!xml_skip_space(&probe) || !xml_parse_name(&probe).size) return 1;
            *s = probe;
        }
    }
    xml_skip_space(s);
    return xml_take(s, OA_STR(">")) ? 0 : 1;
}

// After "<!NOTATION".
static u32 xml_parse_notation_decl(OA_String* s)
{
    if (!xml_skip_space(s) || !xml_parse_name(s).size || !xml_skip_space(s)) return 1;
    if (xml_parse_external_id(s, 1)) return 1;
    xml_skip_space(s);
    return xml_take(s, OA_STR(">")) ? 0 : 1;
}

// Items up to the closing ']', which is left in place.
static u32 xml_parse_internal_subset(OA_String* s)
{
    for (;;)
    {
        xml_skip_space(s);
        // Running out of text before the ']' is an error.
        if (!s->size) return 1;
        if (s->data[0] == ']') return 0;
        u32 failed;
        if (s->data[0] == '%') failed = xml_parse_pe_reference(s);
        else if (xml_begins(*s, OA_STR("<?")))
            failed = xml_begins_reserved_pi(*s) ? 1 : xml_parse_process_instr(s);
        else if (xml_begins(*s, OA_STR("<!--")))
        {
            OA_String text;
            // The comment's text is discarded: comments inside the declaration do not reach
            // onComment.
            failed = xml_skip_comment(s, &text);
        }
        else if (xml_take(s, OA_STR("<!ELEMENT"))) failed = xml_parse_element_decl(s);
        else if (xml_take(s, OA_STR("<!ATTLIST"))) failed = xml_parse_attlist_decl(s);
        else if (xml_take(s, OA_STR("<!ENTITY"))) failed = xml_parse_entity_decl(s);
        else if (xml_take(s, OA_STR("<!NOTATION"))) failed = xml_parse_notation_decl(s);
        else failed = 1;
        if (failed) return 1;
    }
}

// After "<!DOCTYPE".
static u32 xml_parse_doctype(OA_String* s)
{
    if (!xml_skip_space(s) || !xml_parse_name(s).size) return 1;
    u32 space = xml_skip_space(s);
    // An external identifier needs white space after the name, whereas '[' may follow the name
    // directly.
    if (space && (xml_begins(*s, OA_STR("SYSTEM")) || xml_begins(*s, OA_STR("PUBLIC"))))
    {
        if (xml_parse_external_id(s, 0)) return 1;
        xml_skip_space(s);
    }
    if (xml_take(s, OA_STR("[")))
    {
        if (xml_parse_internal_subset(s)) return 1;
        // Steps over the ']' that xml_parse_internal_subset leaves in place.
        xml_advance(s, 1);
        xml_skip_space(s);
    }
    return xml_take(s, OA_STR(">")) ? 0 : 1;
}

// [SECTION] Prolog and Misc

// After "<?xml". A declaration without a version, and an empty standalone
// value, are refused.
static u32 xml_parse_xml_decl(OA_String* s)
{
    if (!xml_skip_space(s)) return 1;
    if (!xml_take(s, OA_STR("version")) || xml_parse_equals(s)) return 1;
    auto versionValid = [](OA_String v) {
        // Needs "1." and at least one digit: "1.0" passes, "1." is too short and "2.0" fails. The
        // size test also protects the two byte reads behind it.
        if (v.size < 3 || v.data[0] != '1' || v.data[1] != '.') return false;
        for (u32 i = 2; i < v.size; i++)
            if (!xml_is_digit(v.data[i])) return false;
        return true;
    };
    if (xml_parse_quoted(s, versionValid)) return 1;
    // The count carries over to whichever part comes next. If encoding is absent, the same white
    // space still serves standalone; if it is present, line space is counted afresh after its
    // value.
    u32 space = xml_skip_space(s);
    if (space && xml_take(s, OA_STR("encoding")))
    {
        auto encodingValid = [](OA_String v) {
            if (!v.size || !xml_is_letter(v.data[0])) return false;
            for (u32 i = 1; i < v.size; i++)
            {
                u8 c = v.data[i];
                if (!xml_is_letter(c) && !xml_is_digit(c) && c != '.' && c != '_' && c != '-') return false;
            }
            return true;
        };
        if (xml_parse_equals(s) || xml_parse_quoted(s, encodingValid)) return 1;
        space = xml_skip_space(s);
    }
    if (space && xml_take(s, OA_STR("standalone")))
    {
        auto standaloneValid = [](OA_String v) { return v == "yes" || v == "no"; };
        if (xml_parse_equals(s) || xml_parse_quoted(s, standaloneValid)) return 1;
        xml_skip_space(s);
    }
    return xml_take(s, OA_STR("?>")) ? 0 : 1;
}

static bool xml_misc_follows(OA_String s)
{
    if (!s.size) return false;
    if (xml_is_space(s.data[0])) return true;
    // Five bytes cover "<?" and the three target bytes read below. A shorter rest cannot be a
    // complete comment or instruction either.
    if (s.size < 5) return false;
    if (xml_begins(s, OA_STR("<!--"))) return true;
    return xml_begins(s, OA_STR("<?")) && !xml_is_xml_any_case(s.data + 2);
}

// The loop ends because xml_parse_misc either consumes at least one byte or sets the error. It
// also stops at "<!DOCTYPE" and at an element, which are not Misc items.
static void xml_parse_misc_run(OA_XmlParser* parser)
{
    while (!parser->error && xml_misc_follows(parser->scanner)) xml_parse_misc(parser);
}

void xml_parse_misc(OA_XmlParser* parser)
{
    OA_String* s = &parser->scanner;
    if (!parser->error)
    {
        // White space alone is a whole item, so a trailing newline is fine.
        if (xml_skip_space(s)) return;
        if (s->size >= 5 && xml_begins(*s, OA_STR("<?")))
        {
            if (xml_begins_reserved_pi(*s) || xml_parse_process_instr(s)) parser->error = 1;
            else return;
        }
        else if (s->size >= 5 && xml_begins(*s, OA_STR("<!--")))
        {
            xml_parse_comment(parser);
            if (!parser->error) return;
        }
        else parser->error = 1;
    }
    // Each successful path has returned by now. Emptying the scanner after an error leaves nothing
    // for a later call to read.
    xml_advance(s, s->size);
}

void xml_parse_prolog(OA_XmlParser* parser)
{
    if (parser->error) return;
    OA_String* s = &parser->scanner;
    // Remembers the start so that onProlog can receive the whole prolog as one slice.
    OA_String start = *s;
    // The declaration is optional: xml_parse_xml_decl runs only when "<?xml" was taken, and only
    // its failure is an error.
    if (xml_take(s, OA_STR("<?xml")) && xml_parse_xml_decl(s))
    {
        parser->error = 1;
        return;
    }
    xml_parse_misc_run(parser);
    if (!parser->error && xml_take(s, OA_STR("<!DOCTYPE")))
    {
        if (xml_parse_doctype(s)) parser->error = 1;
        // Does nothing if the document type was malformed, since the run checks the error first.
        xml_parse_misc_run(parser);
    }
    // Called even when the prolog is empty; the slice then has size 0.
    if (!parser->error && parser->onProlog) parser->onProlog(xml_slice(start, *s), parser->user);
}

// [SECTION] Elements

static void xml_parse_element_at(OA_XmlParser* parser, u32 depth)
{
    OA_String* s = &parser->scanner;
    // The next byte must be the '<' of the start tag. The depth limit bounds the recursion through
    // child elements.
    if (parser->error || !xml_begins_byte(*s, '<') || depth >= XML_MAX_DEPTH)
    {
        parser->error = 1;
        return;
    }
    xml_advance(s, 1);
    OA_String name = xml_parse_name(s);
    if (!name.size)
    {
        parser->error = 1;
        return;
    }
    // Reported before the attributes and content are checked, so a handler can see a begin that is
    // never matched by an end if an error follows.
    if (parser->onElementBegin) parser->onElementBegin(name, parser->user);

    // The white space is part of the condition because each attribute needs some before it. In
    // a="1"b="2" the loop stops at b, and the test for '>' below then fails.
    while (xml_skip_space(s) && !xml_begins_byte(*s, '>') && !xml_begins(*s, OA_STR("/>")))
    {
        OA_String attribute = xml_parse_name(s);
        if (!attribute.size || xml_parse_equals(s))
        {
            parser->error = 1;
            return;
        }
        OA_String value = xml_parse_att_value(s);
        // Only a malformed value has size 0; an empty one still has its two quotes, so the size -
        // 2 below cannot wrap.
        if (!value.size)
        {
            parser->error = 1;
            return;
        }
        if (parser->onElementAttribute)
            parser->onElementAttribute(name, attribute, OA_String{value.size - 2, value.data + 1}, parser->user);
    }
    if (xml_take(s, OA_STR("/>")))
    {
        // The second argument is 1 for an element closed by "/>" and 0 for one closed by an end
        // tag.
        if (parser->onElementEnd) parser->onElementEnd(name, 1, parser->user);
        return;
    }
    if (!xml_take(s, OA_STR(">")))
    {
        parser->error = 1;
        return;
    }

    for (;;)
    {
        // Each pass takes one run of text and then one markup item, so an element's text can
        // arrive in pieces: "x&amp;y" gives two calls, "x" and "y". References and CDATA sections
        // are checked and skipped without a handler call.
        OA_String text = xml_parse_char_data(s);
        if (text.size && parser->onElementContent) parser->onElementContent(name, text, parser->user);
        u32 failed = 0;
        // Either the text ended before the end tag, or xml_parse_char_data stopped at a forbidden
        // "]]>".
        if (!s->size || xml_begins(*s, OA_STR("]]>"))) failed = 1;
        else if (xml_take(s, OA_STR("</")))
        {
            // The end tag must repeat the start tag's name. That name is still valid after all
            // children because it is a slice of the source.
            if (!strings_are_equal(xml_parse_name(s), name)) failed = 1;
            else
            {
                xml_skip_space(s);
                if (!xml_take(s, OA_STR(">"))) failed = 1;
                else
                {
                    if (parser->onElementEnd) parser->onElementEnd(name, 0, parser->user);
                    return;
                }
            }
        }
        else if (s->data[0] == '&') failed = xml_parse_reference(s).size ? 0 : 1;
        else if (xml_begins(*s, OA_STR("<![CDATA["))) failed = xml_skip_cdata(s);
        else if (xml_begins(*s, OA_STR("<!--")))
        {
            xml_parse_comment(parser);
            // xml_parse_comment returns nothing and reports failure through the parser's error.
            failed = parser->error;
        }
        else if (xml_begins(*s, OA_STR("<?")) && s->size >= 5 && !xml_begins_reserved_pi(*s))
            failed = xml_parse_process_instr(s);
        else
        {
            // Whatever else begins with '<' is tried as a child element. A reserved instruction or
            // an unknown "<!" also lands here and fails, because no name can start with '?' or
            // '!'.
            xml_parse_element_at(parser, depth + 1);
            failed = parser->error;
        }
        if (failed)
        {
            parser->error = 1;
            return;
        }
    }
}

void xml_parse_element(OA_XmlParser* parser)
{
    // Reads exactly one element with its content; anything behind its end stays in the scanner for
    // the caller.
    xml_parse_element_at(parser, 0);
}
