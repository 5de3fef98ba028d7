/*
 * Tests the forgiving XML reader, the text pool and table, and the XML escaper. The reader hands
 * out nodes as indexes, with a negative one for "not found": a path gives an element, the element
 * gives its attributes and siblings, and TkXmlGetValue turns an element or attribute index into
 * text. Decoded text comes back in Windows-1252, one byte per character.
 */
#include "tkcommon/text_pool.h"
#include "tkcommon/tk_xml.h"
#include "tkcommon/xml_escape.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using Doc = std::unique_ptr<tk::TkXmlDocument, void (*)(tk::TkXmlDocument*)>;

// The document is freed by TkXmlFree when the Doc goes out of scope, so values taken from it must
// be compared before that.
Doc parse(const std::string& text, bool decode = true) {
    return Doc(tk::TkXmlParse(text.data(), text.size(), false, decode), tk::TkXmlFree);
}

TEST(Xml, PathsSiblingsAttributesAndTexts) {
    const auto d = parse("<?xml version=\"1.0\" encoding='UTF-8'?>\n"
                         "<!-- a > comment -->\n"
                         "<Translation>\n <COMServer>\n"
                         "  <Text id=\"Hello\">Hallo</Text>\n"
                         "  <Text id=Bye>Tsch\xC3\xBCss\r\n!</Text>\n"
                         "  <Text id=\"empty\">  \n </Text>\n"
                         "  <Text flag />\n"
                         " </COMServer>\n</Translation>");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isUtf8);
    // The search starts at node 0, ignores case ("translation" finds "Translation") and gives the
    // first Text of several.
    const int32_t first = tk::TkXmlFindPath(d.get(), 0, "translation>COMServer>Text");
    ASSERT_GE(first, 0);
    EXPECT_STREQ(tk::TkXmlGetValue(d.get(), tk::TkXmlGetAttribute(d.get(), first, "id")), "Hello");
    EXPECT_STREQ(tk::TkXmlGetValue(d.get(), first), "Hallo");
    const int32_t second = tk::TkXmlNextSibling(d.get(), first);
    EXPECT_STREQ(tk::TkXmlGetValue(d.get(), tk::TkXmlGetAttribute(d.get(), second, "id")), "Bye");
    EXPECT_STREQ(tk::TkXmlGetValue(d.get(), second), "Tsch\xFCss\n!"); // CR dropped, folded
    const int32_t third = tk::TkXmlNextSibling(d.get(), second);
    EXPECT_STREQ(tk::TkXmlGetValue(d.get(), third), ""); // blanks only: no value
    const int32_t fourth = tk::TkXmlNextSibling(d.get(), third);
    ASSERT_GE(fourth, 0);
    // An attribute without a value still has an index of its own, so its presence can be tested.
    EXPECT_GE(tk::TkXmlGetAttribute(d.get(), fourth, "flag"), 0);
    EXPECT_EQ(tk::TkXmlNextSibling(d.get(), fourth), -1); // the parent ends first
    EXPECT_EQ(tk::TkXmlFindPath(d.get(), 0, "Translation>Windows"), -1);
    // Nodes lie in document order, and the blanks between the two tags leave none, so the parent's
    // start tag is directly in front of its first child.
    EXPECT_EQ(d->nodes[size_t(first) - 1].kind, tk::kXmlStart); // COMServer
}

TEST(Xml, MalformedInputIsReadAsFarAsItGoes) {
    // Each text breaks off or nests wrongly at a different place. The parser must still return a
    // document, not null, and stay within the length it was given.
    for (const char* text : {"<", "<a", "<a b='x", "<!", "<!--", "</>", "<a></b><c", "<a=>",
                             "<![CDATA[ x ]]> <b>t</b>", "<?x"}) {
        const auto d = parse(text);
        ASSERT_TRUE(d) << text;
    }
    // The <b> inside the CDATA section is text. Taken as an element, it would be found first and
    // the value would not be "t".
    const auto d = parse("<![CDATA[ <b> ]]><b>t</b>");
    EXPECT_STREQ(tk::TkXmlGetValue(d.get(), tk::TkXmlFindPath(d.get(), 0, "b")), "t");
    EXPECT_EQ(tk::TkXmlLoadFile("/no/such/file.xml", false, false), nullptr);
}

TEST(TextPool, GrowsInStepsAndKeepsOffsets) {
    tk::C_TextBuffer pool;
    // Add returns an offset, not a pointer, so it stays good if the pool moves its storage to fit
    // the 20000 and 40000 characters below. A length of -1 takes the text up to its terminator.
    const int32_t a = pool.Add("alpha", -1, true);
    const std::string big(20000, 'x');
    const int32_t b = pool.Add(big.c_str(), -1, true);
    ASSERT_GE(b, 0);
    const std::string bigger(40000, 'y');
    ASSERT_GE(pool.Add(bigger.c_str(), -1, true), 0);
    EXPECT_STREQ(pool.GetText(a), "alpha");
    EXPECT_EQ(std::strlen(pool.GetText(b)), 20000u);
    // A text already in the pool is not stored twice; its first offset comes back.
    EXPECT_EQ(pool.Add("alpha", -1, true), a);
    EXPECT_EQ(pool.Find("ALPHA", -1, false), a);
    EXPECT_EQ(pool.Find("ALPHA", -1, true), -1);
    EXPECT_STREQ(pool.GetText(-5), "");
}

TEST(TextTable, CategoriesKeepTheirOwnValues) {
    tk::C_TextTable t;
    t.Add(4, "k", "region", false);
    t.Add(1, "k", "server", false);
    // With the last argument true the UTF-8 bytes C3 A4 are read back as the single byte E4.
    t.Add(2, "W/x", "\xC3\xA4", true);
    EXPECT_STREQ(t.Lookup(1, "K"), "server");
    EXPECT_STREQ(t.Lookup(4, "k"), "region");
    EXPECT_STREQ(t.Lookup(2, "w/X"), "\xE4");
    EXPECT_STREQ(t.Lookup(3, "k"), "");
    tk::C_String key, value;
    ASSERT_TRUE(t.GetEntry(4, 0, key, value));
    EXPECT_STREQ(value, "region");
    // The index counts within the category: the table holds three entries, but category 4 only
    // one.
    EXPECT_FALSE(t.GetEntry(4, 1, key, value));
}

} // namespace

namespace {

TEST(XmlEscape, EntitiesAndBlankedCharactersInBothWidths) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The control character case is split into several literals because a hex escape takes in
    // every hex digit after it: \x07 followed by "esc" would swallow the e.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a<&>b", "a&lt;&amp;&gt;b"},
        {"&amp;", "&amp;amp;"}, // an entity already written is text, escaped again
        {"tab\tline\nret\r", "tab\tline\nret\r"},
        {"bell\x07"
         "esc\x1B"
         "del\x7F",
         "bell esc del\x7F"},
        {"caf\xE9", "caf\xE9"}, // Windows-1252 stays as it is
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(tk::TkXmlEscape(c.in).GetData(), c.out) << c.in;
        // Widens the input, escapes it and narrows the result, so one expected text serves both
        // widths; E9 survives the trip through U+00E9.
        const tk::C_StringW wide = tk::TkXmlEscape(tk::C_StringW(c.in).GetData());
        EXPECT_STREQ(tk::C_String(wide.GetData()).GetData(), c.out) << c.in;
    }
    // The casts choose the overload, since a bare null would fit both.
    EXPECT_STREQ(tk::TkXmlEscape(static_cast<const char*>(nullptr)).GetData(), "");
    EXPECT_EQ(tk::TkXmlEscape(static_cast<const char16_t*>(nullptr)).GetLength(), 0);
    // Wide only: characters beyond Windows-1252 pass, the two non-characters are blanked, and
    // surrogates stay for the encoder to judge.
    const char16_t wide[] = {u'\u0101', 0xD83D, 0xDE00, 0xFFFE, 0xFFFF, u'<', 0};
    const char16_t expected[] = {u'\u0101', 0xD83D, 0xDE00, u' ', u' ', u'&', u'l', u't', u';', 0};
    EXPECT_EQ(std::u16string(tk::TkXmlEscape(wide).GetData()), std::u16string(expected));
}

} // namespace
