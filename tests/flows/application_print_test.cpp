// An application file read back as text: the files the flows write, shown glyph for glyph,
// and files that are not applications refused.
#include <gtest/gtest.h>

#include "apply/application_print.h"
#include "assets/images.h"
#include "harness.h"

namespace korveld {
namespace {

using testing_support::Harness;

// The lines of `text`, without their LF.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
        lines.push_back(text.substr(from, lf - from));
        from = lf + 1;
    }
    EXPECT_EQ(from, text.size()) << "text after the last LF";
    return lines;
}

std::string Repeat(std::string_view unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// A member application whose handle holds a tab and an Esc, written by the program itself.
std::string MemberFile(Harness& h)
{
    h.Keys({KeyEnter, KeyDown, KeyDown, KeyEnter, KeyEnter}); // Member, Coder
    h.Type("A\tB\x1b");
    for (int i = 0; i < 6; ++i) {
        h.Type("");
    }
    h.Type("n");
    for (int i = 0; i < 16; ++i) {
        h.Type("");
    }
    EXPECT_EQ(h.Run(), std::nullopt);
    return h.FileBytes();
}

TEST(PrintApplication, ShowsTheFileAsTheScreenShowedIt)
{
    Harness h;
    const std::string file = MemberFile(h);
    ASSERT_EQ(file.size(), 1886u);
    const auto text = PrintApplication(file);
    ASSERT_TRUE(text.has_value());
    const std::vector<std::string> lines = Lines(*text);
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[0], Repeat("▲▼", 40));
    EXPECT_EQ(lines[22], Repeat("▼▲", 40));
    // Row 6: the handle as typed, the tab as its glyph and not expanded, then the dots.
    EXPECT_EQ(lines[3], "Handle             ■A○B←" + Repeat("·", 21) + "■" + std::string(34, ' '));
    // Row 5 holds the kind name the program wrote.
    EXPECT_EQ(lines[2].substr(0, 27), "Apply As           ■Coder");
}

TEST(PrintApplication, ShowsBothPartsOfATwoPartFile)
{
    // Built as the writer lays it out: general part, second part, its border without CR LF.
    const std::string general = Repeat("\x1e\x1f", 40) + "\r\n" +
                                Repeat(std::string(80, ' ') + "\r\n", 21) +
                                Repeat("\x1f\x1e", 40) + "\r\n";
    const std::string form = Repeat(std::string(79, ' ') + "\x7f\r\n", 15) + Repeat("\x1e\x1f", 40);
    const auto text = PrintApplication(general + form);
    ASSERT_TRUE(text.has_value());
    const std::vector<std::string> lines = Lines(*text);
    ASSERT_EQ(lines.size(), 39u);
    EXPECT_EQ(lines[23], std::string(79, ' ') + "⌂");
    EXPECT_EQ(lines[38], Repeat("▲▼", 40));
}

TEST(PrintApplication, RefusesWhatIsNotAnApplication)
{
    Harness h;
    const std::string good = MemberFile(h);
    const std::string two_part = good + Repeat(std::string(80, ' ') + "\r\n", 15) +
                                 Repeat("\x1e\x1f", 40);
    ASSERT_TRUE(PrintApplication(two_part).has_value());
    struct Case {
        const char* what;
        std::string bytes;
    };
    const auto with = [](std::string s, size_t at, char c) {
        s[at] = c;
        return s;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte short", good.substr(1)},
        {"one byte more", good + " "},
        {"blanks of the right size", std::string(1886, ' ')},
        {"a line end missing", with(good, 82 * 5 + 81, ' ')},
        {"top border broken", with(good, 7, ' ')},
        {"bottom border broken", with(good, 82 * 22, '\x1e')},
        {"second part's border broken", with(two_part, 3195, ' ')},
        {"second part's line end missing", with(two_part, 1886 + 80, ' ')},
        {"the line end after the last border", two_part.substr(0, 3194) + "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrintApplication(c.bytes), std::nullopt) << c.what;
    }
}

} // namespace
} // namespace korveld
