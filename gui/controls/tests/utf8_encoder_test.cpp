// The GUIs' UTF-8 encoder: one to four bytes per character, pairs joined, lone surrogates
// replaced, so every result is well-formed.
#include "guictl/utf8_encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Encoder, EachCharacterAsItsSequenceAndBrokenPairsReplaced) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"A~", "A~"},
        {u"\u00E4", "\xC3\xA4"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},        // high alone
        {std::u16string{char16_t(0xDE00), u'x'}, "\xEF\xBF\xBDx"}, // low alone
        {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"}, // high, no partner
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed
        {std::u16string{u'a', char16_t(0), u'b'}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        std::string out = "keep:";
        gui::AppendUtf8(out, c.in.data(), c.in.size());
        EXPECT_EQ(out, "keep:" + c.out);
        EXPECT_EQ(gui::ToUtf8(QString::fromUtf16(c.in.data(), qsizetype(c.in.size()))), c.out);
    }
    std::string out;
    gui::AppendUtf8(out, nullptr, 4);
    EXPECT_EQ(out, "");
}

} // namespace
