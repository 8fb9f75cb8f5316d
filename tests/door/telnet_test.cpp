/*
 * Checks the telnet layer between a caller's byte stream and the program's data. Decode strips
 * commands from the input, appends plain data and any negotiation replies to two strings, and
 * holds a reported window size until TakeSize; Encode prepares output for the line. A codec keeps
 * its state between calls, so a command may arrive in pieces, and options agreed through Decode
 * change what Encode writes. The tests call Greeting first, because what it offered or asked for
 * decides which answers need no reply.
 */
#include "door/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korveld {
namespace {

using namespace telnet;

// Takes ints so that values above 127 can be listed without narrowing errors, and keeps zero
// bytes, which would end a string literal passed as a C string.
std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (const int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

struct Result {
    std::string data;
    std::string reply;
    std::vector<WindowSize> sizes;
};

// Decodes `in` in pieces: a cut after every index in `cuts`.
Result DecodeSplit(TelnetCodec& codec, const std::string& in, const std::vector<size_t>& cuts)
{
    Result r;
    size_t from = 0;
    // Data and replies pile up over all pieces, but the size is polled once per piece. Two reports
    // in one piece therefore give at most one entry, while the same reports split apart can give
    // two.
    auto feed = [&](size_t to) {
        codec.Decode(std::string_view(in).substr(from, to - from), r.data, r.reply);
        if (const auto size = codec.TakeSize()) {
            r.sizes.push_back(*size);
        }
        from = to;
    };
    for (const size_t cut : cuts) {
        feed(cut);
    }
    // The rest after the last cut, or the whole input when there are no cuts.
    feed(in.size());
    return r;
}

TEST(TelnetCodec, DecodesTheSameWhereverTheBytesAreSplit)
{
    struct Case {
        const char* what;
        std::string in;
        std::string data;
        std::string reply;             // after the greeting was sent
        std::vector<WindowSize> sizes; // the last one counts
    };
    // Window sizes are two bytes each, high byte first: 1, 255 is 1 * 256 + 255 = 511, with the
    // 255 sent doubled as IAC IAC. In CR CR LF the first CR is an Enter by itself and CR LF is the
    // second.
    const Case cases[] = {
        {"plain text", "abc", "abc", "", {}},
        {"IAC IAC is a 255", B({'a', Iac, Iac, 'b'}), B({'a', 255, 'b'}), "", {}},
        {"CR NUL is Enter", B({'x', 13, 0, 'y'}), "x\ry", "", {}},
        {"CR LF is Enter", "x\r\ny", "x\ry", "", {}},
        {"CR CR LF: two Enters", "\r\r\n", "\r\r", "", {}},
        {"a lone LF stays", "a\nb", "a\nb", "", {}},
        {"NAWS 80x25", B({Iac, Sb, Naws, 0, 80, 0, 25, Iac, Se, 'k'}), "k", "", {{80, 25}}},
        {"NAWS with an escaped 255 width",
         B({Iac, Sb, Naws, 1, Iac, Iac, 0, 24, Iac, Se}),
         "",
         "",
         {{511, 24}}},
        {"NAWS twice: the last size counts",
         B({Iac, Sb, Naws, 0, 132, 0, 50, Iac, Se, Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se}),
         "",
         "",
         {{80, 24}}},
        {"answers to what we asked need no reply",
         B({Iac, Do, Echo, Iac, Do, SuppressGoAhead, Iac, Will, SuppressGoAhead, Iac, Will, Binary,
            Iac, Do, Binary, Iac, Will, Naws, 'z'}),
         "z",
         "",
         {}},
        {"other options are refused",
         B({Iac, Will, 24, Iac, Do, 24, Iac, Do, 5, Iac, Will, 39}),
         "",
         B({Iac, Dont, 24, Iac, Wont, 24, Iac, Wont, 5, Iac, Dont, 39}),
         {}},
        {"repeated agreement is not answered again",
         B({Iac, Do, Echo, Iac, Do, Echo, Iac, Will, Naws, Iac, Will, Naws}),
         "",
         "",
         {}},
        {"a caller turning echo off after agreeing",
         B({Iac, Do, Echo, Iac, Dont, Echo, Iac, Dont, Echo}),
         "",
         B({Iac, Wont, Echo}),
         {}},
        {"NOP, GA and AYT are dropped", B({'a', Iac, Nop, Iac, 249, Iac, 246, 'b'}), "ab", "", {}},
        {"unknown subnegotiation is skipped",
         B({Iac, Sb, 24, 0, 'x', 't', Iac, Se, 'q'}),
         "q",
         "",
         {}},
        {"a command breaking a subnegotiation off",
         B({Iac, Sb, Naws, 0, 80, Iac, Nop, 'm'}),
         "m",
         "",
         {}},
    };
    for (const auto& c : cases) {
        // Whole, then cut after every single byte, then in two pieces at every index.
        std::vector<std::vector<size_t>> splits = {{}};
        std::vector<size_t> every;
        // Starts at 1, since a cut at 0 would only add an empty piece. For "abc" the splits are
        // none, {1}, {2} and {1, 2}.
        for (size_t i = 1; i < c.in.size(); ++i) {
            every.push_back(i);
            splits.push_back({i});
        }
        splits.push_back(every);
        for (const auto& cuts : splits) {
            // Agreed options outlast a Decode call, so each split needs a fresh codec. The
            // greeting's own bytes are discarded here, which leaves only Decode's answers in the
            // reply.
            TelnetCodec codec;
            codec.Greeting();
            const Result r = DecodeSplit(codec, c.in, cuts);
            const std::string at = std::string(c.what) + " cuts " + testing::PrintToString(cuts);
            EXPECT_EQ(r.data, c.data) << at;
            EXPECT_EQ(r.reply, c.reply) << at;
            if (c.sizes.empty()) {
                EXPECT_TRUE(r.sizes.empty()) << at;
            } else {
                // Only the last size is compared, because how many are collected depends on the
                // cuts.
                ASSERT_FALSE(r.sizes.empty()) << at;
                EXPECT_EQ(r.sizes.back(), c.sizes.back()) << at;
            }
        }
    }
}

TEST(TelnetCodec, GreetsWithEchoGoAheadBinaryAndWindowSize)
{
    TelnetCodec codec;
    EXPECT_EQ(codec.Greeting(), B({Iac, Will, Echo, Iac, Will, SuppressGoAhead, Iac, Will, Binary,
                                   Iac, Do, SuppressGoAhead, Iac, Do, Binary, Iac, Do, Naws}));
    // An offer alone does not switch an option on; the caller's DO does that for our side and WILL
    // for theirs. Echo was offered too but gets no answer below, so it stays off.
    EXPECT_FALSE(codec.Ours(Binary));
    std::string data, reply;
    codec.Decode(B({Iac, Do, Binary, Iac, Will, Naws}), data, reply);
    EXPECT_TRUE(codec.Ours(Binary));
    EXPECT_TRUE(codec.Theirs(Naws));
    EXPECT_FALSE(codec.Ours(Echo));
}

TEST(TelnetCodec, EncodesIacAndBareCrForTheLine)
{
    struct Case {
        bool binary;
        std::string in, out;
    };
    // A 255 is doubled in both modes. Without binary, a CR not followed by LF gets a NUL after it,
    // even at the end of the input, so "\r\n\rx" becomes 13 10 13 0 'x'.
    const Case cases[] = {
        {true, B({'a', 255, 'b'}), B({'a', 255, 255, 'b'})},
        {false, B({255}), B({255, 255})},
        {true, "\r\n\rx", "\r\n\rx"},
        {false, "\r\n\rx", B({13, 10, 13, 0, 'x'})},
        {false, "end\r", B({'e', 'n', 'd', 13, 0})},
        {true, B({0x1b, '[', 'H', 0xdb, 0xfe}), B({0x1b, '[', 'H', 0xdb, 0xfe})},
    };
    for (const auto& c : cases) {
        TelnetCodec codec;
        codec.Greeting();
        // The greeting offered binary, so this DO completes the agreement; without it the codec
        // encodes in text mode.
        if (c.binary) {
            std::string data, reply;
            codec.Decode(B({Iac, Do, Binary}), data, reply);
        }
        std::string out;
        codec.Encode(c.in, out);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.in) << " binary " << c.binary;
    }
}

} // namespace
} // namespace korveld
