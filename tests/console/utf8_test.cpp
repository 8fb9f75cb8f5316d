// UTF-8 decoding of the first character of a byte run, and encoding.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/utf8.h"

namespace korveld {
namespace {

using Status = Utf8Char::Status;

TEST(Utf8, DecodesTheFirstCharacterOrSaysHowManyBytesAreBadOrPending)
{
    struct Case {
        std::string_view bytes;
        Status status;
        char32_t cp; // Ok only
        size_t length;
    };
    // For Bad, the length covers the bytes that could still have begun a character. In E2 94 "("
    // the first two fit together, so the length is 2 and "(" is left for the next call; in ED A0
    // 80 the second byte is already impossible after ED, so only 1 is bad. For Partial it is all
    // the bytes given.
    const Case cases[] = {
        {"a", Status::Ok, 'a', 1},
        {"a\xc3\xa9", Status::Ok, 'a', 1},
        {"\xc3\xa9x", Status::Ok, 0xE9, 2},
        {"\xe2\x94\x80", Status::Ok, 0x2500, 3},
        {"\xf0\x9f\x98\x80", Status::Ok, 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", Status::Ok, 0x10FFFF, 4},
        {"\xc2\x80", Status::Ok, 0x80, 2},
        {"\xe0\xa0\x80", Status::Ok, 0x800, 3},
        {"\xc3", Status::Partial, 0, 1},
        {"\xe2\x94", Status::Partial, 0, 2},
        {"\xf0\x9f\x98", Status::Partial, 0, 3},
        {"\x80", Status::Bad, 0, 1},             // a continuation byte alone
        {"\xc0\xaf", Status::Bad, 0, 1},         // overlong lead
        {"\xe0\x9f\xbf", Status::Bad, 0, 1},     // overlong three-byte form
        {"\xed\xa0\x80", Status::Bad, 0, 1},     // surrogate
        {"\xf4\x90\x80\x80", Status::Bad, 0, 1}, // past U+10FFFF
        {"\xf5\x80", Status::Bad, 0, 1},
        {"\xc3(", Status::Bad, 0, 1}, // "(" begins the next character
        {"\xe2\x94(", Status::Bad, 0, 2},
        {"\xff", Status::Bad, 0, 1},
    };
    for (const auto& c : cases) {
        // PrintToString escapes unprintable bytes, so a failing row can be recognised in the log.
        const auto at = testing::PrintToString(std::string(c.bytes));
        const Utf8Char u = DecodeUtf8(c.bytes);
        EXPECT_EQ(u.status, c.status) << at;
        EXPECT_EQ(u.length, c.length) << at;
        if (c.status == Status::Ok) {
            EXPECT_EQ(u.cp, c.cp) << at;
        }
    }
}

TEST(Utf8, EncodingDecodesBackAtEveryLengthBoundary)
{
    // The values sit on both sides of each length change, such as 0x7FF (two bytes) and 0x800
    // (three), and on both sides of the surrogate range, at 0xD7FF and 0xE000.
    for (const char32_t cp :
         {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char buf[4];
        const int n = EncodeUtf8(cp, buf);
        const size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        const auto at = static_cast<unsigned>(cp);
        // This must stop the test on a mismatch: the view below spans want bytes, and buf is
        // uninitialised past what was written.
        ASSERT_EQ(static_cast<size_t>(n), want) << at;
        const Utf8Char u = DecodeUtf8(std::string_view(buf, want));
        EXPECT_EQ(u.status, Status::Ok) << at;
        EXPECT_EQ(u.cp, cp) << at;
        EXPECT_EQ(u.length, want) << at;
    }
}

} // namespace
} // namespace korveld
