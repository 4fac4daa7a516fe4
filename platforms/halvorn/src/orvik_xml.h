// orvik_xml.h: a small, callback-driven reader of XML 1.0 documents held in
// memory as UTF-8.
//
// Contract: one forward pass; no allocation, no copies, no messages. Every
// name, value, content run, comment and the prolog handed to a callback is a
// slice of the input and lives as long as the input does. References are
// checked for their form and never expanded; the document type declaration is
// checked and thrown away. A failure sets the sticky `error` (never cleared);
// from then on no callback is called, so a caller that must not keep partial
// results stores them only after checking `error` at the end. Elements and
// content models nest at most XML_MAX_DEPTH deep; deeper documents fail.
// A parser record belongs to one thread and reads one document.
//
// Reading a document: zero the record, set `scanner` over the whole text and
// the callbacks wanted (any may be null), then call xml_parse_prolog, then
// xml_parse_element for the root, then xml_parse_misc for as long as the rest
// begins with white space, "<!--" or "<?"; the document is good when `error`
// is still 0. What follows the trailing Misc items is the caller's business.
#pragma once

#include "orvik_types.h"

#define XML_MAX_DEPTH 256u

struct OA_XmlParser
{
    OA_String scanner; // the text not read yet
    u32 error;         // 0 while well formed so far
    void* user;        // handed to every callback as its last argument

    // At each start tag, right after the name, before its attributes.
    void (*onElementBegin)(OA_String element, void* user);
    // selfClosing is 1 for "/>", 0 for an end tag.
    void (*onElementEnd)(OA_String element, u32 selfClosing, void* user);
    // In document order; the value is the text between the quotes as written.
    void (*onElementAttribute)(OA_String element, OA_String name, OA_String value, void* user);
    // Each non-empty run of character data directly inside the element, as
    // written; runs are split at references, children, comments, processing
    // instructions and CDATA sections, none of which is part of a run.
    void (*onElementContent)(OA_String element, OA_String text, void* user);
    // Each non-empty comment outside the document type declaration.
    void (*onComment)(OA_String text, void* user);
    // Once, with the text from the first byte of the input to the end of the prolog.
    void (*onProlog)(OA_String prolog, void* user);
};

// [SECTION] Reading a document
void xml_parse_prolog(OA_XmlParser* parser);
void xml_parse_element(OA_XmlParser* parser);
// One Misc item: a run of white space, a comment or a processing instruction
// (whose target does not begin with "xml" in any letter case). On failure the
// rest of the input is dropped, so a caller's loop over the Misc items ends.
void xml_parse_misc(OA_XmlParser* parser);

// [SECTION] Steps of the reader
// Each reads from the front of the scanner it is given and moves it past what
// it read; a u32 result is 0 for success. A failed step may leave the scanner
// anywhere within the text.

// A Name; empty (and the scanner unmoved) when the first code point is no
// name start character.
OA_String xml_parse_name(OA_String* scanner);
// S? '=' S?
u32 xml_parse_equals(OA_String* scanner);
// A quoted value: the slice from the opening to the closing quote, both
// included; empty on failure.
OA_String xml_parse_att_value(OA_String* scanner);
// An entity or character reference at '&', moved past its ';': the entity's
// name, or the '#' with what follows it up to the ';'; empty on failure.
OA_String xml_parse_reference(OA_String* scanner);
// The run up to the first '<', '&' or "]]>" or the end; possibly empty.
OA_String xml_parse_char_data(OA_String* scanner);
// A comment at the parser's scanner; sets `error` itself and reports through
// `onComment`.
void xml_parse_comment(OA_XmlParser* parser);
// A processing instruction; a target of exactly "xml" in any letter case fails.
u32 xml_parse_process_instr(OA_String* scanner);
// "SYSTEM" or "PUBLIC" and its literals; allowPublicOnly lets a public
// identifier stand without a system literal (notation declarations).
u32 xml_parse_external_id(OA_String* scanner, b32 allowPublicOnly);
// A content model group in parentheses; '|' and ',' are not mixed in one group.
u32 xml_parse_choice_or_sequence(OA_String* scanner);
