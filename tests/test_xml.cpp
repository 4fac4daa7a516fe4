// XML reader: verdicts on small documents (checked against xmllint where it
// is installed), what the callbacks see, the steps on their own, nesting.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvik_strings.h"
#include "orvik_xml.h"
#include "test_tools.h"

// [SECTION] Harness

struct Recorder
{
    // The document under test, held by the recorder itself. The parser scans this buffer and
    // check_slice measures slices against its address, so it must be filled before the scanner is
    // set up and left unchanged until parsing ends.
    std::string input;
    std::vector<std::string> events;
    // Sticky: once one slice falls outside the input it stays true, so a single check after
    // parsing covers every callback of the run.
    bool outsideInput = false;

    // Verifies that a reported string is a view into the input rather than a pointer to some other
    // memory. The callbacks call it before they copy the bytes into an event.
    void check_slice(OA_String s)
    {
        const u8* begin = (const u8*)input.data();
        // Empty slices are exempt, since their pointer is never read. A slice may end exactly at
        // the end of the input, hence the strict comparison with one past the last byte.
        if (s.size && (s.data < begin || s.data + s.size > begin + input.size())) outsideInput = true;
    }
};

// Copies the slice by its explicit length, because a slice taken from the middle of the input has
// no terminator of its own. The copy lets an event outlive the parser.
static std::string str(OA_String s)
{
    return std::string((const char*)s.data, s.size);
}

// Each callback turns its arguments into one line of text, so a whole parse becomes a list of
// strings that tests compare in order. The recorder comes back through the user pointer set in the
// parser.
static void on_begin(OA_String element, void* user)
{
    Recorder* r = (Recorder*)user;
    r->check_slice(element);
    r->events.push_back("begin " + str(element));
}

// The trailing " /" keeps the two ways of closing apart: <b/> gives "end b /", while <b></b> gives
// "end b".
static void on_end(OA_String element, u32 selfClosing, void* user)
{
    Recorder* r = (Recorder*)user;
    r->check_slice(element);
    r->events.push_back("end " + str(element) + (selfClosing ? " /" : ""));
}

// The brackets make empty values and blanks visible: y='' is recorded as "attr a y=[]", so it
// can't be confused with an attribute that was not reported.
static void on_attribute(OA_String element, OA_String name, OA_String value, void* user)
{
    Recorder* r = (Recorder*)user;
    r->check_slice(element);
    r->check_slice(name);
    r->check_slice(value);
    r->events.push_back("attr " + str(element) + " " + str(name) + "=[" + str(value) + "]");
}

// One element can give several of these events, because references, CDATA sections, processing
// instructions and child elements split its text into runs.
static void on_content(OA_String element, OA_String text, void* user)
{
    Recorder* r = (Recorder*)user;
    r->check_slice(element);
    r->check_slice(text);
    r->events.push_back("text " + str(element) + " [" + str(text) + "]");
}

static void on_comment(OA_String text, void* user)
{
    Recorder* r = (Recorder*)user;
    r->check_slice(text);
    r->events.push_back("comment [" + str(text) + "]");
}

// The whole prolog arrives as one slice. It is recorded even when empty, as "prolog []", which is
// what a document starting directly with its root element gives.
static void on_prolog(OA_String prolog, void* user)
{
    Recorder* r = (Recorder*)user;
    r->check_slice(prolog);
    r->events.push_back("prolog [" + str(prolog) + "]");
}

// Decides from the opening bytes alone whether another trailing item may start here. It doesn't
// check that the item is complete: for "<a/><!-- x" it answers true, and xml_parse_misc then sets
// the error.
static bool misc_follows(OA_String s)
{
    // Must come first, as the next line reads the first byte.
    if (!s.size) return false;
    u8 c = s.data[0];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
    // Two bytes are enough to recognise "<?", but "<!--" needs four, so each length is tested
    // before the bytes it protects. A shorter tail such as "<!" gives false and stays in the
    // scanner, which makes the verdict false.
    return s.size >= 2 && c == '<' && (s.data[1] == '?' || (s.size >= 4 && s.data[1] == '!' && s.data[2] == '-' &&
                                                             s.data[3] == '-'));
}

// Reads a whole document as a caller does; a document is well formed when
// the reader reports no error and nothing follows the trailing Misc items.
static bool parse_document(const std::string& text, Recorder* recorder = nullptr)
{
    // Used when the caller wants only the verdict. The callbacks and the slice check then run
    // exactly as they do for a caller that passes a recorder.
    Recorder local;
    Recorder* r = recorder ? recorder : &local;
    // The copy has to be made before the scanner takes its pointer, since assigning to the string
    // later could move its bytes.
    r->input = text;
    // Value initialisation clears the error and every callback, so only what is assigned below is
    // active.
    OA_XmlParser parser = {};
    // The scanner points into the recorder's copy, not into the text argument. With the argument's
    // buffer, check_slice would find every non-empty slice outside the input.
    parser.scanner = OA_String{(u32)r->input.size(), (u8*)r->input.data()};
    parser.user = r;
    parser.onElementBegin = on_begin;
    parser.onElementEnd = on_end;
    parser.onElementAttribute = on_attribute;
    parser.onElementContent = on_content;
    parser.onComment = on_comment;
    parser.onProlog = on_prolog;
    // The steps must run in document order because each continues where the scanner was left. No
    // error test is needed between them: a bad prolog such as "<!-- a -- b -->" before <a/>
    // records nothing but "error".
    xml_parse_prolog(&parser);
    xml_parse_element(&parser);
    // Caps the loop below, so a reader that stopped consuming input without emptying the scanner
    // would give a failed test rather than a hang.
    u32 guard = 0;
    while (misc_follows(parser.scanner) && guard++ < 100000) xml_parse_misc(&parser);
    EXPECT_FALSE(r->outsideInput) << text;
    // Added after all callbacks have run, so "error" is the last entry and the entries before it
    // show how far the reader got.
    if (parser.error) r->events.push_back("error");
    // Both conditions matter. "<a/><b/>" raises no error, because misc_follows refuses "<b" and
    // ends the loop, but the leftover "<b/>" makes the document malformed.
    return !parser.error && parser.scanner.size == 0;
}

// [SECTION] Verdicts

struct VerdictCase
{
    std::string text;
    // The verdict expected from this reader, even where xmllint disagrees.
    bool wellFormed;
    // Set where xmllint gives the other verdict: where this reader's rules
    // differ from XML 1.0 on purpose, or where xmllint is the lenient one.
    bool differsFromXmllint;
};

// One table serves both verdict tests, so a case added here is checked against the reader and also
// against xmllint. If the two disagree on it, the third field must be true.
static const std::vector<VerdictCase>& verdict_cases()
{
    static const std::vector<VerdictCase> cases = {
        // Well formed.
        {"<a/>", true, false},
        {"<a></a>", true, false},
        {"<a></a >", true, false},
        {"<?xml version=\"1.0\"?><a/>", true, false},
        {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<a/>\n", true, false},
        {"<?xml version=\"1.0\" standalone=\"no\" ?><a/>", true, false},
        {"<?xml version=\"1.1\"?><a/>", true, false},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", true, false},
        {"\n<a/>", true, false},
        {"<a/>\n", true, false},
        {"<a/>\r\n\t \n", true, false},
        {"<a b='1' c=\"2\"/>", true, false},
        {"<a b = '1'\n\tc\t=\"x'y\" ></a>", true, false},
        {"<a b='&amp;&#65;&#x41;&lt;'/>", true, false},
        {"<a b='>'/>", true, false},
        {"<a>text &amp; &#65; &#x4a; &#xff; more</a>", true, false},
        {"<a>x]y]]z</a>", true, false},
        {"<a><![CDATA[]]></a>", true, false},
        {"<a><![CDATA[x]y]]z<&]]></a>", true, false},
        {"<a><![CDATA[]]]]></a>", true, false},
        {"<a><!----></a>", true, false},
        {"<a><!-- - --></a>", true, false},
        {"<!-- c --><a/><!-- d -->", true, false},
        {"<?pi data?><a/><?pi?>", true, false},
        {"<a><?pi  ?? ?></a>", true, false},
        {"<?xml version='1.0'?>\n<!-- c -->\n<?pi x?>\n<a/>", true, false},
        {"<a><b/><c>t</c><d x='1'/></a>", true, false},
        {"<a.b-c_d:e/>", true, false},
        {"<\xC3\xA9 \xC3\xB1='1'>\xE2\x82\xAC</\xC3\xA9>", true, false},
        {"<\xE4\xB8\xAD/>", true, false},
        {"<!DOCTYPE a><a/>", true, false},
        {"<!DOCTYPE a ><a/>", true, false},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", true, false},
        {"<!DOCTYPE a PUBLIC '-//X//DTD A 1.0//EN' \"a.dtd\"><a/>", true, false},
        {"<!DOCTYPE a SYSTEM \"a.dtd\" [ ]><a/>", true, false},
        {"<?xml version='1.0'?><!DOCTYPE a [\n"
         "  <!ELEMENT a (#PCDATA|b|c)*>\n"
         "  <!ELEMENT b EMPTY>\n"
         "  <!ELEMENT c ANY>\n"
         "  <!ELEMENT d (#PCDATA)>\n"
         "  <!ELEMENT e (#PCDATA)*>\n"
         "  <!ELEMENT f (b, (c | d)*, e?)+>\n"
         "  <!ELEMENT g ((b,c)|(d,e))>\n"
         "  <!ATTLIST a x CDATA #IMPLIED y (p|q| r) 'p' z ID #REQUIRED>\n"
         "  <!ATTLIST b r IDREF #IMPLIED s IDREFS #IMPLIED t NMTOKEN #FIXED 'k' u NMTOKENS 'a b'>\n"
         "  <!ATTLIST c v ENTITY #IMPLIED w ENTITIES #IMPLIED n NOTATION (m) #IMPLIED>\n"
         "  <!ATTLIST d>\n"
         "  <!ENTITY e 'v&#65;&amp;'>\n"
         "  <!ENTITY % pe \"w\">\n"
         "  <!ENTITY ext SYSTEM 'x.bin' NDATA m>\n"
         "  <!ENTITY % pext PUBLIC 'p' 'p.ent'>\n"
         "  <!NOTATION m PUBLIC 'm'>\n"
         "  <!NOTATION m2 SYSTEM 'm2'>\n"
         "  <!-- c -->\n"
         "  <?pi x?>\n"
         "]>\n<a z='i'>&e;</a>",
         true, false},

        // Malformed.
        {"", false, false},
        {"   ", false, false},
        {"a", false, false},
        {"<a>", false, false},
        {"<a>text", false, false},
        {"<a></b>", false, false},
        {"<a></a", false, false},
        {"</a>", false, false},
        {"<a><b></a></b>", false, false},
        {"<1a/>", false, false},
        {"<a>< b/></a>", false, false},
        {"<a/ >", false, false},
        {"<a b='1'c='2'/>", false, false},
        {"<a b/>", false, false},
        {"<a b=1/>", false, false},
        {"<a b='1/>", false, false},
        {"<a b='<'/>", false, false},
        {"<a b='&'/>", false, false},
        {"<a b='&x'/>", false, false},
        {"<a>]]></a>", false, false},
        {"<a>&#X41;</a>", false, false},
        {"<a>&#;</a>", false, false},
        {"<a>&#x;</a>", false, false},
        {"<a>&#12a;</a>", false, false},
        {"<a>&amp</a>", false, false},
        {"<a>& b</a>", false, false},
        {"<a><!-- a -- b --></a>", false, false},
        {"<a><!-- a ---></a>", false, false},
        {"<a><!-- a </a>", false, false},
        {"<a><![CDATA[x</a>", false, false},
        {"<a><![CDATA[\x01]]></a>", false, false},
        {"<a><![CDATA[\xFF]]></a>", false, false},
        {"<a><![CDATA[\xED\xA0\x80]]></a>", false, false},
        {"<a><![CDAT[x]]></a>", false, false},
        {"<a><?pi x</a>", false, false},
        {"<a><?pi?x?></a>", false, false},
        {"<a><?xml version='1.0'?></a>", false, false},
        {"<a><? pi?></a>", false, false},
        {"<a/><b/>", false, false},
        {"<a/>text", false, false},
        {"<a/><!--", false, false},
        {"<a/><!-- x", false, false},
        {"<a/> <?pi x", false, false},
        {"<a/><?xml version='1.0'?>", false, false},
        {"<!-- c -->", false, false},
        {"<?xml version='1.0'?>", false, false},
        {" <?xml version='1.0'?><a/>", false, false},
        {"<?xml version='1.0'?><?xml version='1.0'?><a/>", false, false},
        {"<?xml?><a/>", false, false},
        {"<?xml ?><a/>", false, false},
        {"<?xml encoding='UTF-8'?><a/>", false, false},
        {"<?xml version='2.0'?><a/>", false, false},
        {"<?xml version=\"1.0'?><a/>", false, false},
        {"<?xml version='1.0'encoding='UTF-8'?><a/>", false, false},
        {"<?xml version='1.0' encoding='8bit'?><a/>", false, false},
        {"<?xml version='1.0' standalone='maybe'?><a/>", false, false},
        {"<?xml version='1.0' standalone=''?><a/>", false, false},
        {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", false, false},
        {"<?xml version='1.0'><a/>", false, false},
        {"<?XML version='1.0'?><a/>", false, false},
        {"<?XmL x?><a/>", false, false},
        {"<!DOCTYPE><a/>", false, false},
        {"<!DOCTYPE a <a/>", false, false},
        {"<!DOCTYPE a PUBLIC 'x'><a/>", false, false},
        {"<!DOCTYPE a PUBLIC 'x\"' 'y'><a/>", false, false},
        {"<!DOCTYPE a SYSTEM><a/>", false, false},
        {"<!DOCTYPE a SYSTEM 'x><a/>", false, false},
        {"<!DOCTYPE a [<!BOGUS>]><a/>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a (b|c,d)>]><a/>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)>]><a/>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)+>]><a/>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a ()>]><a/>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY]><a/>", false, false},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA>]><a/>", false, false},
        {"<!DOCTYPE a [<!ATTLIST a x STRING #IMPLIED>]><a/>", false, false},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA #FIXED>]><a/>", false, false},
        {"<!DOCTYPE a [<!ATTLIST a x (p|) #IMPLIED>]><a/>", false, false},
        {"<!DOCTYPE a [<!ENTITY e 'v>]><a/>", false, false},
        {"<!DOCTYPE a [<!ENTITY e 'a&b'>]><a/>", false, false},
        {"<!DOCTYPE a [<!ENTITY % e SYSTEM 'x' NDATA n>]><a/>", false, false},
        {"<!DOCTYPE a [<!ENTITY e PUBLIC 'p'>]><a/>", false, false},
        {"<!DOCTYPE a [<!NOTATION n>]><a/>", false, false},
        {"<!DOCTYPE a [<!-- c -- d -->]><a/>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>", false, false},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]<a/>", false, false},
        {"<!DOCTYPE a><!DOCTYPE a><a/>", false, false},

        // Where this reader differs from XML 1.0: it checks neither the
        // bytes of content, comments and values, nor the values of character
        // references, nor declared entities, nor repeated attributes; it
        // refuses a byte-order mark and every processing instruction whose
        // target begins with "xml".
        {"<a>&undeclared;</a>", true, true},
        {"<a>&#0;</a>", true, true},
        {"<a b='&#1;'/>", true, true},
        {"<a>\x01</a>", true, true},
        {"<a>\xFF</a>", true, true},
        {"<a><!-- \x01 --></a>", true, true},
        {"<a b='1' b='2'/>", true, true},
        {"<!DOCTYPE a [<!ENTITY e \"%p;\">]><a/>", true, true},
        {"\xEF\xBB\xBF<a/>", false, true},
        {"<?xml-stylesheet href='s.css'?><a/>", false, true},
        {"<a/><?xml-stylesheet href='s.css'?>", false, true},
        {"<a><?xml-x y?></a>", false, true},
        {"<!DOCTYPE a [<?xml-x y?>]><a/>", false, true},

        // Malformed by XML 1.0, which xmllint lets pass with a warning or
        // without a word.
        {"<?xml version='1.'?><a/>", false, true},
        {"<!DOCTYPEa><a/>", false, true},
    };
    return cases;
}

// Makes a document readable in a failure message: printable ASCII stays as it is and other bytes
// become hex escapes, so "<a>" followed by a newline prints as <a>\x0A. A backslash in the text is
// not escaped.
static std::string printable(const std::string& text)
{
    std::string out;
    // Unsigned, because with a signed char a byte such as 0xFF would be negative and would print
    // as a sign-extended number longer than two digits.
    for (unsigned char c : text)
    {
        if (c >= 0x20 && c < 0x7F) out += (char)c;
        else
        {
            // An escape takes four characters and a terminator, so eight bytes are enough.
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

TEST(XmlVerdicts, SmallDocuments)
{
    for (const VerdictCase& c : verdict_cases())
        EXPECT_EQ(parse_document(c.text), c.wellFormed) << "document: " << printable(c.text);
}

// Checks the table itself against an independent parser, by writing each document to a temporary
// file and reading xmllint's exit status.
TEST(XmlVerdicts, AgreeWithXmllint)
{
    TEST_NEED_PROGRAM("xmllint");
    // A writable array, because mkstemp replaces the trailing X characters in place with the name
    // it chose.
    char path[] = "/tmp/zr5_test_xml_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed from here on, as the file is reopened by path for each case.
    close(fd);
    // Built after mkstemp, when the path is final. Output is discarded because only the exit
    // status counts, and --nonet keeps xmllint from fetching anything over the network.
    std::string command = std::string("xmllint --noout --nonet ") + path + " >/dev/null 2>&1";
    for (const VerdictCase& c : verdict_cases())
    {
        // Mode "wb" truncates the file, so a short document isn't followed by the tail of a longer
        // one from the case before.
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.text.data(), 1, c.text.size(), f);
        fclose(f);
        int status = system(command.c_str());
        // The value from system is a wait status. The exit code can be taken from it only when the
        // shell ended normally.
        ASSERT_TRUE(WIFEXITED(status));
        bool xmllintWellFormed = WEXITSTATUS(status) == 0;
        // A marked case expects the opposite of the reader's verdict. The document with a
        // byte-order mark has wellFormed false and differsFromXmllint true, so xmllint is expected
        // to accept it.
        EXPECT_EQ(xmllintWellFormed, c.differsFromXmllint ? !c.wellFormed : c.wellFormed)
            << "document: " << printable(c.text);
    }
    unlink(path);
}

// [SECTION] Callbacks

struct CallbackCase
{
    std::string text;
    // The full expected sequence, with "error" at the end for a document that fails.
    std::vector<std::string> events;
};

// Compares complete event lists, so a missing, additional or reordered callback fails the case.
// For "<a>x&#65;y</a>" the reference ends the run "x" and is itself left out, which leaves two
// text events, [x] and [y].
TEST(XmlCallbacks, WhatIsReported)
{
    const CallbackCase cases[] = {
        // References are dropped from content and kept in attribute values.
        {"<a>&e;a&f;</a>", {"prolog []", "begin a", "text a [a]", "end a"}},
        {"<a v='&e;a&f;'/>", {"prolog []", "begin a", "attr a v=[&e;a&f;]", "end a /"}},
        {"<a>x&#65;y</a>", {"prolog []", "begin a", "text a [x]", "text a [y]", "end a"}},
        {"<a>p&#x4A;</a>", {"prolog []", "begin a", "text a [p]", "end a"}},
        // CDATA sections, processing instructions and children split runs.
        {"<a>p<![CDATA[q]]>r</a>", {"prolog []", "begin a", "text a [p]", "text a [r]", "end a"}},
        {"<a><![CDATA[]]><![CDATA[]x]]]></a>", {"prolog []", "begin a", "end a"}},
        {"<a>1<?pi x?>2</a>", {"prolog []", "begin a", "text a [1]", "text a [2]", "end a"}},
        {"<a><b/></a>", {"prolog []", "begin a", "begin b", "end b /", "end a"}},
        {"<a> \n <b>t</b>\t</a>",
         {"prolog []", "begin a", "text a [ \n ]", "begin b", "text b [t]", "end b", "text a [\t]", "end a"}},
        // Attributes in order, values as written between their quotes.
        {"<a x = \"1\" y='' z='a\"b'>",
         {"prolog []", "begin a", "attr a x=[1]", "attr a y=[]", "attr a z=[a\"b]", "error"}},
        {"<a x='1' x='2'/>", {"prolog []", "begin a", "attr a x=[1]", "attr a x=[2]", "end a /"}},
        // Comments with text are reported, empty ones and those in the DTD not.
        {"<!--p--><a><!----><!-- q --></a><!--r-->",
         {"comment [p]", "prolog [<!--p-->]", "begin a", "comment [ q ]", "end a", "comment [r]"}},
        {"<!DOCTYPE a [<!-- d -->]><a/>", {"prolog [<!DOCTYPE a [<!-- d -->]>]", "begin a", "end a /"}},
        // The prolog runs from the first byte to the root element.
        {"<?xml version='1.0'?>\n<?pi?>\n<!DOCTYPE a>\n<a/>\n",
         {"prolog [<?xml version='1.0'?>\n<?pi?>\n<!DOCTYPE a>\n]", "begin a", "end a /"}},
        // Nothing is reported once the error is set.
        {"<a>text</b>", {"prolog []", "begin a", "text a [text]", "error"}},
        {"<a><b x='1' y='<'/><c/></a>", {"prolog []", "begin a", "begin b", "attr b x=[1]", "error"}},
        {"<a b='1'c='2'/>", {"prolog []", "begin a", "attr a b=[1]", "error"}},
        {"<!-- a -- b --><a/>", {"error"}},
        {"<?xml version='1.0'?><!DOCTYPE a [<!BOGUS>]><a/>", {"error"}},
        {"<a/><!-- x --><!-- y -- --><!-- z -->", {"prolog []", "begin a", "end a /", "comment [ x ]", "error"}},
    };
    for (const CallbackCase& c : cases)
    {
        // A new recorder for each case, since events accumulate and are not cleared by
        // parse_document.
        Recorder r;
        parse_document(c.text, &r);
        EXPECT_EQ(r.events, c.events) << "document: " << printable(c.text);
    }
}

// Parses the same text twice with separate recorders, which would expose state carried over from
// one parse to the next. It then checks that the prolog is reported once and before the root
// element.
TEST(XmlCallbacks, SameDocumentSameSequence)
{
    std::string text = "<?xml version='1.0'?><!--c--><a x='1'>t<b/>&amp;u<!--d--></a>\n";
    Recorder first, second;
    EXPECT_TRUE(parse_document(text, &first));
    EXPECT_TRUE(parse_document(text, &second));
    EXPECT_EQ(first.events, second.events);
    u32 prologs = 0;
    // The event count serves as "not found yet" for firstBegin, since no index can equal it. In
    // this document the comment is event 0, the prolog event 1 and the root's begin event 2.
    size_t prologAt = 0, firstBegin = first.events.size();
    for (size_t i = 0; i < first.events.size(); i++)
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (first.events[i].rfind("prolog", 0) == 0)
        {
            prologs++;
            prologAt = i;
        }
        // The second condition keeps the first match, so the later begin of the child b doesn't
        // overwrite the root's position.
        if (first.events[i].rfind("begin", 0) == 0 && firstBegin == first.events.size()) firstBegin = i;
    }
    EXPECT_EQ(prologs, 1u);
    EXPECT_LT(prologAt, firstBegin);
}

// Callbacks left null must be skipped without disturbing the parse: the prolog, begin and end of
// this document pass unreported while attributes and content still arrive.
TEST(XmlCallbacks, NullCallbacksAndPresetReaderSetup)
{
    // The legacy preset reader sets only the attribute and content callbacks.
    std::string text = "<?xml version=\"1.0\"?>\n<preset name=\"x\"><level>-3.5</level></preset>\n";
    Recorder r;
    r.input = text;
    OA_XmlParser parser = {};
    parser.scanner = OA_String{(u32)r.input.size(), (u8*)r.input.data()};
    parser.user = &r;
    parser.onElementAttribute = on_attribute;
    parser.onElementContent = on_content;
    // The loop after these two calls has no iteration cap, unlike parse_document. It ends because
    // a misc step either consumes input or sets the error, and it doesn't call the step on an
    // empty scanner.
    xml_parse_prolog(&parser);
    xml_parse_element(&parser);
    while (parser.scanner.size && !parser.error) xml_parse_misc(&parser);
    EXPECT_EQ(parser.error, 0u);
    EXPECT_EQ(r.events, (std::vector<std::string>{"attr preset name=[x]", "text level [-3.5]"}));
}

// [SECTION] Steps

static OA_String over(const char* text)
{
    return string_from_cstring(text);
}

// The step returns what lies between '&' and ';' and moves the scanner past the ';'. For "&amp;x"
// the result is "amp" and one byte is left. It resolves nothing: "&#65;" gives "#65", not "A".
TEST(XmlSteps, References)
{
    struct
    {
        const char* text;
        const char* result; // null: failure
        u32 left;
    } cases[] = {
        {"&amp;x", "amp", 1},  {"&#65;", "#65", 0},     {"&#x4a;;", "#x4a", 1}, {"&#xFf0;", "#xFf0", 0},
        {"&a.b-c;", "a.b-c", 0}, {"&#X41;", nullptr, 0}, {"&#;", nullptr, 0},    {"&#x;", nullptr, 0},
        {"&amp", nullptr, 0},  {"&;", nullptr, 0},      {"& a;", nullptr, 0},   {"&1;", nullptr, 0},
        {"x", nullptr, 0},     {"&#6 5;", nullptr, 0},
    };
    for (auto& c : cases)
    {
        OA_String s = over(c.text);
        OA_String result = xml_parse_reference(&s);
        if (c.result)
        {
            EXPECT_EQ(str(result), c.result) << c.text;
            // The remaining size is compared only on success, so the test leaves open where the
            // scanner stands after a failed reference. Failure itself shows as an empty result.
            EXPECT_EQ(s.size, c.left) << c.text;
        }
        else EXPECT_EQ(result.size, 0u) << c.text;
    }
}

TEST(XmlSteps, NamesValuesAndCharData)
{
    // The two bytes C2 B7 encode U+00B7, which may continue a name but not start one. The name
    // therefore runs up to the '='.
    OA_String s = over("a:b.c-1\xC2\xB7x=");
    EXPECT_EQ(str(xml_parse_name(&s)), "a:b.c-1\xC2\xB7x");
    EXPECT_EQ(str(s), "=");
    s = over("-a");
    // A hyphen can't start a name. The result is empty and both bytes remain, so a caller can try
    // something else at the same position.
    EXPECT_EQ(xml_parse_name(&s).size, 0u);
    EXPECT_EQ(s.size, 2u);
    // A malformed sequence ends a name.
    s = over("ab\xC3(");
    EXPECT_EQ(str(xml_parse_name(&s)), "ab");

    // Blanks on both sides of the '=' are consumed, leaving the scanner on the opening quote. Zero
    // means success here, unlike the steps that return a string.
    s = over(" \t= 'x'");
    EXPECT_EQ(xml_parse_equals(&s), 0u);
    EXPECT_EQ(str(s), "'x'");
    s = over(" 'x'");
    EXPECT_NE(xml_parse_equals(&s), 0u);

    // This step keeps the quotes in its result, whereas the attribute callback receives the value
    // without them. The other kind of quote is ordinary text inside the value.
    s = over("'a\"&lt;b'rest");
    EXPECT_EQ(str(xml_parse_att_value(&s)), "'a\"&lt;b'");
    EXPECT_EQ(str(s), "rest");
    s = over("\"\"");
    EXPECT_EQ(str(xml_parse_att_value(&s)), "\"\"");

    // Text stops in front of "]]>" without consuming it, while a plain "]]" is part of the text.
    // That also holds at the end of the input, as the "a]]" case below shows.
    s = over("ab]]c]]>d");
    EXPECT_EQ(str(xml_parse_char_data(&s)), "ab]]c");
    EXPECT_EQ(str(s), "]]>d");
    s = over("<x");
    EXPECT_EQ(xml_parse_char_data(&s).size, 0u);
    s = over("a]]");
    EXPECT_EQ(str(xml_parse_char_data(&s)), "a]]");
}

TEST(XmlSteps, ProcessingInstructionsAndExternalIds)
{
    // The step on its own refuses only a target that is exactly "xml" in any letter case, so
    // "<?xmlx?>" passes here. The stricter refusal of targets merely beginning with "xml" shows in
    // the whole-document and misc cases.
    struct
    {
        const char* text;
        u32 failed;
        u32 left;
    } pis[] = {
        {"<?a?>z", 0, 1},   {"<?a b c ?>z", 0, 1}, {"<?xml?>", 1, 0}, {"<?XmL x?>", 1, 0},
        {"<?xmlx?>", 0, 0}, {"<?a b", 1, 0},       {"<?a>", 1, 0},    {"<? a?>", 1, 0},
    };
    for (auto& c : pis)
    {
        OA_String s = over(c.text);
        EXPECT_EQ(xml_parse_process_instr(&s) != 0, c.failed != 0) << c.text;
        if (!c.failed)
        {
            EXPECT_EQ(s.size, c.left) << c.text;
        }
    }

    struct
    {
        const char* text;
        // When set, PUBLIC may stand with one literal, the form a NOTATION declaration uses. When
        // clear, the second literal is required, as in a DOCTYPE or ENTITY declaration.
        b32 publicOnly;
        u32 failed;
        // What must remain on success; null where failure is expected, and then not compared. With
        // publicOnly set, "PUBLIC 'p' >" leaves ">" because the blank is consumed while looking
        // for a second literal; after 's' the blank remains.
        const char* rest;
    } ids[] = {
        {"SYSTEM 'a'>", 0, 0, ">"},
        {"SYSTEM \"a'b\">", 0, 0, ">"},
        {"PUBLIC 'p' 's'>", 0, 0, ">"},
        {"PUBLIC 'p'>", 0, 1, nullptr},
        {"PUBLIC 'p'>", 1, 0, ">"},
        {"PUBLIC 'p' >", 1, 0, ">"},
        {"PUBLIC 'p' 's' >", 1, 0, " >"},
        {"PUBLIC 'p''s'>", 0, 1, nullptr},
        {"PUBLIC \"it's\" 's'>", 0, 0, ">"},
        {"PUBLIC 'a\tb' 's'>", 0, 1, nullptr},
        {"SYSTEM'a'>", 0, 1, nullptr},
        {"SYSTEM 'a>", 0, 1, nullptr},
        {"OTHER 'a'>", 0, 1, nullptr},
    };
    for (auto& c : ids)
    {
        OA_String s = over(c.text);
        u32 failed = xml_parse_external_id(&s, c.publicOnly);
        EXPECT_EQ(failed != 0, c.failed != 0) << c.text;
        if (c.rest)
        {
            EXPECT_EQ(str(s), c.rest) << c.text;
        }
    }

    // One level of parentheses uses a single kind of separator, but a nested group may use the
    // other: "(a,b?,(c|d)*)+" is a sequence that contains a choice.
    const char* groups[] = {"(a)", "(a|b|c)", "(a,b?,(c|d)*)+", "( a , b )", "((a))"};
    for (const char* g : groups)
    {
        OA_String s = over(g);
        EXPECT_EQ(xml_parse_choice_or_sequence(&s), 0u) << g;
    }
    // Each entry breaks one rule: mixed separators in one level, an empty group, a missing closing
    // parenthesis, no parentheses at all, and two names without a separator.
    const char* badGroups[] = {"(a|b,c)", "(a,b|c)", "()", "(a", "a", "(a b)"};
    for (const char* g : badGroups)
    {
        OA_String s = over(g);
        EXPECT_NE(xml_parse_choice_or_sequence(&s), 0u) << g;
    }
}

// One call handles one item, and a run of blanks counts as an item: " \t<a" leaves "<a". Empty
// input is an error, so callers have to test the scanner's size before each call.
TEST(XmlSteps, MiscItems)
{
    struct
    {
        const char* text;
        u32 error;
        u32 left;
    } cases[] = {
        {"\n", 0, 0},          {" \t<a", 0, 2},       {"<!-- c -->x", 0, 1}, {"<?pi?> ", 0, 1},
        {"<?xml-a?>", 1, 0},   {"<?XML x?>", 1, 0},   {"<!---->", 0, 0},     {"<!--", 1, 0},
        {"<?a>", 1, 0},        {"x", 1, 0},           {"", 1, 0},            {"<!-- - -->", 0, 0},
        {"<?a?", 1, 0},        {"<a/>", 1, 0},
    };
    for (auto& c : cases)
    {
        OA_XmlParser parser = {};
        // No callbacks and no user pointer are set, so the comment cases also check that a comment
        // without a listener is accepted.
        parser.scanner = over(c.text);
        xml_parse_misc(&parser);
        EXPECT_EQ(parser.error, c.error) << c.text;
        // After a failure nothing is left, so a caller's loop ends.
        EXPECT_EQ(parser.scanner.size, c.error ? 0u : c.left) << c.text;
    }
}

// [SECTION] Nesting

static std::string nested_elements(u32 depth)
{
    // All opening tags come before the closing ones, so depth 2 gives <a><a></a></a> and the
    // innermost element sits at exactly the requested depth.
    std::string text;
    for (u32 i = 0; i < depth; i++) text += "<a>";
    for (u32 i = 0; i < depth; i++) text += "</a>";
    return text;
}

// Puts the nesting in a content model inside the DTD, so it exercises the recursion of groups
// instead of elements. Depth 2 gives ((b)), and the root element itself stays flat.
static std::string nested_groups(u32 depth)
{
    std::string text = "<!DOCTYPE a [<!ELEMENT a ";
    for (u32 i = 0; i < depth; i++) text += "(";
    text += "b";
    for (u32 i = 0; i < depth; i++) text += ")";
    return text + ">]><a/>";
}

TEST(XmlNesting, DepthIsBounded)
{
    // The limit is inclusive: XML_MAX_DEPTH levels pass and one more fails. Groups in the DTD are
    // held to the same number as elements.
    EXPECT_TRUE(parse_document(nested_elements(XML_MAX_DEPTH)));
    EXPECT_FALSE(parse_document(nested_elements(XML_MAX_DEPTH + 1)));
    EXPECT_TRUE(parse_document(nested_groups(XML_MAX_DEPTH)));
    EXPECT_FALSE(parse_document(nested_groups(XML_MAX_DEPTH + 1)));
    // A hostile depth fails instead of exhausting the stack.
    std::string deep;
    // The tags are never closed, so the verdict would be false at any depth. What counts is that
    // the call returns at all with a million open elements.
    for (u32 i = 0; i < 1000000; i++) deep += "<a>";
    EXPECT_FALSE(parse_document(deep));
    EXPECT_FALSE(parse_document(nested_groups(1000000)));
}

// Shows where the parse stops: the element one past the limit gets no begin event, and the error
// comes before any closing tag is reached.
TEST(XmlNesting, TooDeepReportsUpToTheLimit)
{
    Recorder r;
    EXPECT_FALSE(parse_document(nested_elements(XML_MAX_DEPTH + 1), &r));
    u32 begins = 0, ends = 0;
    for (const std::string& e : r.events)
    {
        if (e == "begin a") begins++;
        // A prefix test, so it would count both "end a" and the self-closing form "end a /".
        if (e.rfind("end", 0) == 0) ends++;
    }
    EXPECT_EQ(begins, XML_MAX_DEPTH);
    EXPECT_EQ(ends, 0u);
}
