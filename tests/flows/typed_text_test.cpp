// What a user types reaches the program as the same keys in every front end, so the same
// typing gives the same application file: the terminal and a door's caller (through the line
// host, in UTF-8 and in code page 437) and the window (through its key translator).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/typed_text.h"
#include "console/utf8.h"
#include "harness.h"
#include "tests/support/fake_line.h"
#include "vt/line_host.h"
#include "window/key_translator.h"

namespace korveld {
namespace {

using testing_support::Harness;

class BareLineHost final : public LineHost {
  public:
    BareLineHost(Line& line, const LineHostOptions& options) : LineHost(line, options) {}
    void Finish(const TextScreen&) override {}
    void Abandon(EndReason) override {}
    void ShowError(std::string_view) override {}
};

struct Typed {
    std::vector<KeyEvent> keys;
    std::vector<uint32_t> pastes;
    friend bool operator==(const Typed&, const Typed&) = default;
};

// The keys a line host delivers for `bytes` arriving on a line of `cp437` bytes or UTF-8.
Typed ThroughLine(std::string_view bytes, bool cp437)
{
    test::FakeLine line;
    test::FakeClock clock(line);
    BareLineHost host(line, {.cp437 = cp437, .clock = &clock});
    host.Present(TextScreen{});
    line.incoming.emplace_back(bytes);
    test::Recorder sink;
    for (int i = 0; i < 3; ++i) {
        host.Wait(sink, clock.now_ms + 1000, false);
    }
    return {sink.keys, sink.pastes};
}

// The keys the window delivers for `utf8` typed (its key translator's text) or pasted.
Typed ThroughWindow(std::string_view utf8, bool pasted)
{
    test::Recorder sink;
    if (pasted) {
        KeysOfText(PastedTextToCp437(utf8), 1, sink);
        return {sink.keys, sink.pastes};
    }
    KeyTranslator t;
    std::vector<WindowInput> out;
    t.Text(utf8, out);
    Typed typed;
    for (const WindowInput& in : out) {
        typed.keys.push_back(in.key);
    }
    return typed;
}

// `utf8` in code page 437 bytes, if a code page 437 terminal can type it: every character
// has a glyph there outside the control bytes (which such a terminal sends as keys).
std::optional<std::string> InCp437(std::string_view utf8)
{
    std::string out;
    while (!utf8.empty()) {
        const Utf8Char u = DecodeUtf8(utf8);
        const auto b = UnicodeToCp437(u.cp);
        if (u.status != Utf8Char::Status::Ok || !b || *b < 0x20 || *b == 0x7F) {
            return std::nullopt;
        }
        out += static_cast<char>(*b);
        utf8.remove_prefix(u.length);
    }
    return out;
}

// The general form of a member application with `handle` as the keys of the handle.
std::string MemberFileWithHandle(const std::vector<KeyEvent>& handle)
{
    Harness h;
    h.Keys({KeyEnter, KeyDown, KeyDown, KeyEnter, KeyDown, KeyDown, KeyDown, KeyEnter});
    h.Keys(handle);
    h.Key(KeyEnter);
    for (const char* text : {"Eva 19", "", "Oslo", "", "386", "3", "n"}) {
        h.Type(text);
    }
    for (int i = 0; i < 16; ++i) {
        h.Type("");
    }
    h.Key(KeyOfChar('q'));
    EXPECT_EQ(h.Run(), std::nullopt);
    return h.FileBytes();
}

TEST(TypedText, EveryFrontEndTypesTheSameKeysAndSoTheSameFile)
{
    struct Row {
        const char* what;
        std::string_view utf8;
        std::vector<KeyEvent> keys;
    };
    const auto K = [](std::string_view cp437) {
        std::vector<KeyEvent> keys;
        for (const char c : cp437) {
            keys.push_back(KeyOfChar(static_cast<uint8_t>(c)));
        }
        return keys;
    };
    const Row rows[] = {
        {"euro sign", "\xe2\x82\xac", K("EUR")},
        {"ellipsis", "\xe2\x80\xa6", K("...")},
        {"OE ligature", "\xc5\x92", K("OE")},
        {"letters of code page 437 and stand-ins", "a\xc3\xa9\xc3\xbc\xc2\xa3\xc3\x9f\xc3\x98\xc5\x82\xe2\x80\x9cz",
         K("a\x82\x81\x9c\xe1Ol\"z")},
        {"glyphs of control bytes are dropped", "\xe2\x98\xba\xe2\x99\xaax", K("x")},
        {"plain", "Zyx/Korveld", K("Zyx/Korveld")},
    };
    std::vector<KeyEvent> all;
    for (const Row& r : rows) {
        const Typed want{r.keys, {}};
        EXPECT_EQ(ThroughLine(r.utf8, false), want) << r.what << ": UTF-8 line";
        EXPECT_EQ(ThroughWindow(r.utf8, false), want) << r.what << ": window";
        if (const auto cp437 = InCp437(r.utf8)) {
            EXPECT_EQ(ThroughLine(*cp437, true), want) << r.what << ": code page 437 line";
        }
        all.insert(all.end(), r.keys.begin(), r.keys.end());
    }
    all.resize(std::min<size_t>(all.size(), 25)); // the handle's field

    // A paste with line ends is the same paste everywhere, each line end one Enter.
    const std::string_view paste = "ab\r\ncd\ne\rf";
    const Typed pasted = ThroughWindow(paste, true);
    EXPECT_EQ(ThroughLine("\x1b[200~" + std::string(paste) + "\x1b[201~", false), pasted);
    EXPECT_EQ(pasted.keys.size(), 9u);

    // And the file: the keys of each front end, typed into the handle.
    const std::string reference = MemberFileWithHandle(all);
    ASSERT_EQ(reference.size(), 1886u);
    std::string utf8_all;
    for (const Row& r : rows) {
        utf8_all += r.utf8;
    }
    std::vector<KeyEvent> line_keys = ThroughLine(utf8_all, false).keys;
    line_keys.resize(all.size());
    std::vector<KeyEvent> window_keys = ThroughWindow(utf8_all, false).keys;
    window_keys.resize(all.size());
    EXPECT_EQ(MemberFileWithHandle(line_keys), reference) << "terminal and door";
    EXPECT_EQ(MemberFileWithHandle(window_keys), reference) << "window";
}

} // namespace
} // namespace korveld
