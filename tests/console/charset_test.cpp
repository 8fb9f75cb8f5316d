// Names of character sets as the command line and the locale write them.
#include <gtest/gtest.h>

#include "console/charset.h"

namespace korveld {
namespace {

TEST(Charset, NamesOnTheCommandLineAndInTheLocale)
{
    EXPECT_EQ(CharsetNamed("utf-8"), Charset::Utf8);
    EXPECT_EQ(CharsetNamed("UTF8"), Charset::Utf8);
    EXPECT_EQ(CharsetNamed("cp437"), Charset::Cp437);
    EXPECT_EQ(CharsetNamed("CP-437"), Charset::Cp437);
    EXPECT_EQ(CharsetNamed("437"), Charset::Cp437);
    // An unknown or empty name gives no value rather than a default character set.
    EXPECT_EQ(CharsetNamed("latin1"), std::nullopt);
    EXPECT_EQ(CharsetNamed(""), std::nullopt);

    struct Case {
        const char* locale;
        const char* codeset;
        bool utf8;
    };
    // The codeset is what stands between the dot and any @, spelled as written: "de_DE.UTF-8@euro"
    // gives "UTF-8", while "fr_FR@euro" has no dot and gives an empty codeset.
    const Case cases[] = {
        {"C.UTF-8", "UTF-8", true},
        {"en_US.utf8", "utf8", true},
        {"de_DE.UTF-8@euro", "UTF-8", true},
        {"de_DE.ISO-8859-1", "ISO-8859-1", false},
        {"fr_FR@euro", "", false},
        {"C", "", false},
        {"POSIX", "", false},
        {"ja_JP.eucJP", "eucJP", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodesetOfLocaleName(c.locale), c.codeset) << c.locale;
        // An empty codeset must count as not UTF-8, as for "C" and "POSIX".
        EXPECT_EQ(IsUtf8Codeset(CodesetOfLocaleName(c.locale)), c.utf8) << c.locale;
    }
    // glibc's codeset name for the C locale, passed directly because its dot belongs to the name.
    EXPECT_FALSE(IsUtf8Codeset("ANSI_X3.4-1968"));
}

} // namespace
} // namespace korveld
