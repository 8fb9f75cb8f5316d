// The line host's pump in this process, on a line and a clock of the test's own: what it
// draws and when, what it delivers of what the line brings, how it waits.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/key_codes.h"
#include "tests/support/fake_line.h"
#include "vt/line_host.h"

namespace korveld {
namespace {

using test::FakeClock;
using test::FakeLine;
using test::Recorder;

class TestHost final : public LineHost {
  public:
    TestHost(FakeLine& line, LineHostOptions options) : LineHost(line, options) {}
    using LineHost::Apply;
    using LineHost::Drain;
    using LineHost::EndFrames;
    using LineHost::Probe;
    int64_t next_change_ms = -1;
    int inputs = 0;
    void Finish(const TextScreen&) override {}
    void Abandon(EndReason) override {}
    void ShowError(std::string_view) override {}

  private:
    void OnInput(int64_t) override { ++inputs; }
    // Like a door's limits: the next change is in the future, or there is none.
    int64_t NextChangeMs(int64_t now_ms) override
    {
        return next_change_ms > now_ms ? next_change_ms : -1;
    }
};

struct Fixture {
    explicit Fixture(LineHostOptions options = {}) : clock(line), host(line, With(options)) {}
    LineHostOptions With(LineHostOptions options)
    {
        options.clock = &clock;
        return options;
    }
    FakeLine line;
    FakeClock clock;
    TestHost host;
};

TextScreen ScreenWith(uint8_t ch)
{
    TextScreen screen;
    screen.At(1, 1) = Cell{ch, 0x07};
    return screen;
}

TEST(LineHost, SkipsFramesWhileTheLineHoldsMoreThanItsLimitAndDrawsTheNewestAfter)
{
    Fixture f({.queue_limit = 100});
    f.host.Present(ScreenWith('A'));
    ASSERT_NE(f.line.written.find('A'), std::string::npos);
    f.line.queued = 5000; // the far end is slow: the first frame still on its way
    f.line.written.clear();
    for (const char c : {'B', 'C', 'D'}) {
        f.host.Present(ScreenWith(static_cast<uint8_t>(c)));
    }
    EXPECT_EQ(f.line.written, "") << "drawn while the line was full";
    EXPECT_EQ(f.host.frames_skipped(), 2u);
    Recorder sink;
    f.line.queued = 0;
    f.host.Wait(sink, f.clock.now_ms + 50, false);
    EXPECT_EQ(f.line.written.find('B'), std::string::npos);
    EXPECT_EQ(f.line.written.find('C'), std::string::npos);
    EXPECT_NE(f.line.written.find('D'), std::string::npos) << "the newest frame never came";

    // A line that takes a few bytes a write still gets all of a frame, in order.
    f.line.written.clear();
    f.line.room = 7;
    f.host.Present(ScreenWith('E'));
    f.host.Drain(1000);
    EXPECT_NE(f.line.written.find('E'), std::string::npos);
}

TEST(LineHost, AnUndrawnFrameDoesNotHoldUpTheEndOnceFramesHaveEnded)
{
    Fixture f({.queue_limit = 100});
    f.host.Present(ScreenWith('A'));
    f.line.queued = 5000; // the line is full: the next frame waits
    f.host.Present(ScreenWith('B'));
    f.host.EndFrames();
    f.line.queued = 0;
    const int64_t start = f.clock.now_ms;
    f.host.Drain(2000);
    EXPECT_LT(f.clock.now_ms - start, 100) << "waited for a frame that is never drawn";
    EXPECT_EQ(f.line.written.find('B'), std::string::npos) << "drawn after the end";
}

TEST(LineHost, KeepsKeysTypedDuringTheProbesAndTakesOnlyTheAnswersOfThePhase)
{
    Fixture f;
    // The far end types "x" before it answers, then answers the cursor report, and a late
    // palette reply follows the device attributes.
    f.line.incoming = {"x", "\x1b[1;3R", "\x1b[?62c\x1b]4;0;rgb:0000/0000/0000\x1b\\", "y"};
    const ProbeReplies replies = f.host.Probe({.bytes = "\x1b[6n\x1b[c",
                                               .budget_ms = 1000,
                                               .cursor_report = true,
                                               .cursor_area = {.first_row = 1, .last_row = 1},
                                               .width_probe = true});
    EXPECT_EQ(f.line.written, "\x1b[6n\x1b[c");
    EXPECT_TRUE(replies.device_attributes);
    EXPECT_TRUE(replies.cursor_reported);
    EXPECT_EQ(replies.cursor_col, 3);
    EXPECT_FALSE(replies.slots[0].has_value()) << "an answer after the end of the phase";
    Recorder sink;
    f.host.Wait(sink, -1, true);
    f.host.Poll(sink);
    ASSERT_EQ(sink.keys.size(), 2u);
    EXPECT_EQ(sink.keys[0], KeyOfChar('x'));
    EXPECT_EQ(sink.keys[1], KeyOfChar('y'));
}

TEST(LineHost, DeliversTextPastesAndTheKeysOfALineWithoutTermios)
{
    struct Case {
        const char* what;
        LineHostOptions options;
        std::vector<std::string> bytes;
        std::vector<KeyEvent> keys;
        std::vector<uint32_t> pastes; // of the pasted keys, in order
    };
    const KeyEvent Backspace{0x08, 0x0E};
    const KeyEvent CtrlZ{0x1A, 0x2C};
    const Case cases[] = {
        {"BS and DEL are Backspace",
         {.bs_is_backspace = true},
         {"a\x08"
          "b\x7f"},
         {KeyOfChar('a'), Backspace, KeyOfChar('b'), Backspace},
         {}},
        {"BS is Ctrl+Backspace where the erase character is DEL",
         {.bs_is_backspace = false},
         {"\x08"},
         {{0x7F, 0x0E}},
         {}},
        {"Ctrl-Z is its character where nothing suspends", {}, {"\x1a"}, {CtrlZ}, {}},
        {"letters code page 437 lacks, as the letters standing for them",
         {},
         {"\xe2\x82\xac\xc5\x81"},
         {KeyOfChar('E'), KeyOfChar('U'), KeyOfChar('R'), KeyOfChar('L')},
         {}},
        {"the same in code page 437 bytes",
         {.cp437 = true},
         {"\x9c"
          "a"},
         {KeyOfChar(0x9C), KeyOfChar('a')},
         {}},
        {"a paste in two pieces is one paste, line ends as Enter; the next is another",
         {},
         {"\x1b[200~a\r\n", "b\x1b[201~", "\x1b[200~c\x1b[201~"},
         {KeyOfChar('a'), KeyEnter, KeyOfChar('b'), KeyOfChar('c')},
         {1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        Fixture f(c.options);
        f.host.Present(TextScreen{});
        for (const std::string& b : c.bytes) {
            f.line.incoming.push_back(b);
        }
        Recorder sink;
        for (size_t i = 0; i < c.bytes.size() + 2; ++i) {
            f.host.Wait(sink, f.clock.now_ms + 100, false);
        }
        EXPECT_EQ(sink.keys, c.keys) << c.what;
        EXPECT_EQ(sink.pastes, c.pastes) << c.what;
        EXPECT_GT(f.host.inputs, 0) << c.what;
    }
}

TEST(LineHost, WaitsForItsOwnDeadlinesAndEndsWhenTheLineGoes)
{
    Fixture f;
    f.host.Present(TextScreen{});
    Recorder sink;
    // Waiting for a key with none coming wakes at the front end's next change, and only then.
    f.host.next_change_ms = f.clock.now_ms + 60'000;
    EXPECT_THROW(f.host.Wait(sink, -1, true), std::runtime_error); // the clock: no end after it
    EXPECT_EQ(f.clock.now_ms, f.host.next_change_ms);

    f.line.gone = true;
    try {
        f.host.Wait(sink, f.clock.now_ms + 1000, false);
        ADD_FAILURE() << "the wait went on after the line went";
    } catch (const RunEnded& e) {
        EXPECT_EQ(e.reason, EndReason::LineGone);
    }
}

TEST(LineHost, ServicesALineThatHoldsOutputOfItsOwnAndWakesItWhenItsTimeComes)
{
    Fixture f({.queue_limit = 0});
    f.line.hold_writes = true;
    f.line.room = 0; // the socket is full: the line keeps the frame it took
    f.host.Present(ScreenWith('A'));
    f.host.Present(ScreenWith('B'));
    EXPECT_EQ(f.line.written, "");
    EXPECT_EQ(f.host.frames_skipped(), 0u) << "B is the one frame waiting, nothing was skipped";
    f.line.room = -1;
    f.line.hold_writes = false;
    Recorder sink;
    f.host.Wait(sink, f.clock.now_ms + 50, false);
    const size_t a = f.line.written.find('A');
    ASSERT_NE(a, std::string::npos) << "what the line held was never sent";
    EXPECT_NE(f.line.written.find('B', a), std::string::npos) << "the waiting frame never came";

    // Nothing to send and no key coming: the wait still wakes when the line asks for it.
    const int64_t due = f.clock.now_ms + 20'000;
    f.line.service_at_ms = due;
    const int services = f.line.services;
    EXPECT_THROW(f.host.Wait(sink, -1, true), std::runtime_error); // the clock: no end after it
    EXPECT_EQ(f.line.services, services + 1);
    EXPECT_EQ(f.clock.now_ms, due);

    // What the line took in while it was busy with its own work is read at once.
    f.line.taken_in = "k";
    f.line.service_at_ms = f.clock.now_ms;
    f.host.Wait(sink, -1, true);
    EXPECT_EQ(f.clock.now_ms, due);
    ASSERT_FALSE(sink.keys.empty());
    EXPECT_EQ(sink.keys.back(), KeyOfChar('k'));
}

// A filter that passes bytes as they are and tells the size once, as telnet's NAWS does.
struct SizeOnce final : LineFilter {
    std::string Greeting() override { return {}; }
    void Encode(std::string_view data, std::string& wire) override { wire += data; }
    void Decode(std::string_view wire, std::string& data, std::string&) override { data += wire; }
    std::optional<LineSize> TakeSize() override { return std::exchange(size, std::nullopt); }
    std::optional<LineSize> size;
};

TEST(LineHost, KeysOnTheNoticeOfAScreenTooSmallAreDroppedAndEscEndsOnlyWhereItSaysSo)
{
    for (const bool offers : {false, true}) {
        SizeOnce small;
        small.size = LineSize{60, 20};
        Fixture f({.notice_offers_esc = offers, .filter = &small});
        f.host.Present(TextScreen{});
        f.line.incoming = {"a", "\x1b"};
        Recorder sink;
        bool ended = false;
        try {
            for (int i = 0; i < 4; ++i) {
                f.host.Wait(sink, f.clock.now_ms + 100, false);
            }
        } catch (const RunEnded& e) {
            ended = e.reason == EndReason::UserQuit;
        }
        EXPECT_TRUE(sink.keys.empty()) << "keys acted unseen";
        EXPECT_EQ(ended, offers);
        EXPECT_NE(f.line.written.find("80"), std::string::npos) << "no notice of the size";
    }
}

} // namespace
} // namespace korveld
