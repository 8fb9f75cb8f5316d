// Text from outside in code page 437: the glyph's own byte, a stand-in from the letters and
// punctuation code page 437 has, or nothing; never a control byte.
#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"

namespace korveld {
namespace {

TEST(TextToCp437, TakesTheGlyphOrTheLettersThatStandForIt)
{
    struct Case {
        char32_t cp;
        std::string want;
    };
    const Case cases[] = {
        {U'a', "a"},   {U'é', "\x82"},   {U'ß', "\xE1"}, {U'Æ', "\x92"}, {U'─', "\xC4"},
        {U'▶', ""}, // the look-alike of byte 0x10, a control code
        {U'Ø', "O"},   {U'ø', "o"},      {U'ł', "l"},    {U'Ł', "L"},    {U'À', "A"},
        {U'õ', "o"},   {U'Ý', "Y"},      {U'þ', "th"},   {U'Ā', "A"},    {U'č', "c"},
        {U'Đ', "D"},   {U'ğ', "g"},      {U'ı', "i"},    {U'Ĳ', "IJ"},   {U'ŉ', "'n"},
        {U'Œ', "OE"},  {U'ř', "r"},      {U'Š', "S"},    {U'ů', "u"},    {U'ž', "z"},
        {U'ſ', "s"},   {U'“', "\""},     {U'”', "\""},   {U'‘', "'"},    {U'’', "'"},
        {U'–', "-"},   {U'—', "-"},      {U'…', "..."},  {U'€', "EUR"},  {U'™', "TM"},
        {U'©', "(C)"}, {U'\u2009', " "}, {U'中', ""},    {U'😀', ""},     {U'\u0085', ""},
    };
    for (const auto& c : cases) {
        const auto at = static_cast<unsigned>(c.cp);
        EXPECT_EQ(TextToCp437(c.cp), c.want) << at;
    }
}

TEST(TextToCp437, EveryLatinLetterHasAStandInAndNoTextIsAControlByte)
{
    // Latin-1 and Latin Extended-A: all but the few signs with no letter to stand for them.
    for (char32_t cp = 0xA0; cp < 0x180; ++cp) {
        const std::string t = TextToCp437(cp);
        const bool signs = cp == 0xA4 || cp == 0xA7 || cp == 0xB6; // ¤ §(0x15) ¶(0x14)
        EXPECT_EQ(t.empty(), signs) << static_cast<unsigned>(cp);
    }
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        for (const char c : TextToCp437(cp)) {
            const auto b = static_cast<uint8_t>(c);
            ASSERT_TRUE(b >= 0x20 && b != 0x7F) << static_cast<unsigned>(cp);
        }
    }
    // Code page 437 text comes back as itself.
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) {
            continue;
        }
        EXPECT_EQ(TextToCp437(Cp437ToUnicode[static_cast<size_t>(b)]),
                  std::string(1, static_cast<char>(b)))
            << b;
    }
}

} // namespace
} // namespace korveld
