// The `vga` call on the line host, in this process: a WebSocket of the test's own carries
// framed messages; a page model shows what the page would. Keys come whole, frames wait for
// the socket while side records never do, a pump runs at its own moments, the limits warn
// and end the call, and the end closes the WebSocket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_codes.h"
#include "tests/support/fake_line.h"
#include "tests/web/page_model.h"
#include "web/message_line.h"
#include "web/vga_protocol.h"
#include "web/web_host.h"

namespace korveld {
namespace {

using test::FakeClock;
using test::FakeLine;
using test::PageModel;
using test::Recorder;

// The line's bytes are those of a test line; Close is recorded.
class FakeWebSocket final : public MessageLine {
  public:
    int read_fd() const override { return wire.read_fd(); }
    int write_fd() const override { return wire.write_fd(); }
    Io Read(std::string& bytes) override { return wire.Read(bytes); }
    Io Write(std::string_view bytes, size_t& taken) override { return wire.Write(bytes, taken); }
    size_t Queued() const override { return wire.Queued(); }
    void Close(uint16_t code, int64_t) override { close_codes.push_back(code); }

    // The messages written since the last call, unframed.
    std::vector<std::string> Messages()
    {
        // NextFramed moves `at` past each whole message and yields nothing once no further one can
        // be read, so `at` reaches the end of the bytes unless a message was left incomplete. What
        // was read is then erased, so the next call returns new messages only.
        std::vector<std::string> out;
        size_t at = 0;
        while (const auto m = NextFramed(wire.written, at)) {
            out.emplace_back(*m);
        }
        EXPECT_EQ(at, wire.written.size()) << "a message written in part";
        wire.written.erase(0, at);
        return out;
    }
    void Arrive(std::string_view message)
    {
        // Each call adds one entry to the incoming list, so messages are neither joined nor split
        // here.
        std::string framed;
        AppendFramed(framed, message);
        wire.incoming.push_back(framed);
    }

    FakeLine wire;
    std::vector<uint16_t> close_codes;
};

struct Call {
    // Members are built in the order they are declared: the socket, the clock on its line, then
    // the host, whose options get the clock's address from With(). Declaring `host` above `clock`
    // would hand it a clock that is not built yet.
    explicit Call(WebHostOptions options = {}) : clock(socket.wire), host(socket, With(options)) {}
    WebHostOptions With(WebHostOptions options)
    {
        options.clock = &clock;
        return options;
    }
    // Applies what was sent to the page model; the side records (tag 0x7F here) are kept.
    void Take()
    {
        for (const std::string& m : socket.Messages()) {
            if (!m.empty() && static_cast<uint8_t>(m[0]) == 0x7F) {
                records.push_back(m);
            } else {
                // A failed ASSERT leaves only Take(), not the test that called it. The remaining
                // messages are then lost, since Messages() has already erased them from the wire.
                ASSERT_TRUE(page.Apply(m));
                ++frames;
            }
        }
    }
    FakeWebSocket socket;
    FakeClock clock;
    WebHost host;
    PageModel page;
    std::vector<std::string> records;
    int frames = 0;
};

TextScreen ScreenWith(uint8_t ch)
{
    TextScreen screen;
    screen.At(1, 1) = Cell{ch, 0x07};
    return screen;
}

std::string KeyMessage(std::string_view code, std::string_view key)
{
    // The layout is the tag, a zero byte, the length of `code` in one byte, then `code` and `key`
    // with nothing between them: for Escape the length is 6, followed by "EscapeEscape". The
    // initializer list keeps the zero byte, at which a string literal would end.
    std::string m{static_cast<char>(vga::tag::Key), 0, static_cast<char>(code.size())};
    return m + std::string(code) + std::string(key);
}

std::string PageRow(const PageModel& page, int row)
{
    std::string text;
    for (int col = 0; col < ScreenCols; ++col) {
        // Rows count from 1 and columns here from 0, so row 1 starts at cell 0 and row 2 at cell
        // ScreenCols.
        text += static_cast<char>(page.cells[static_cast<size_t>((row - 1) * ScreenCols + col)].ch);
    }
    return text;
}

TEST(WebHost, ShowsTheScreenAndDeliversWholeKeysPastesAndTheMotionSettingAtOnce)
{
    Call call;
    call.host.Present(ScreenWith('A'));
    call.Take();
    call.page.ExpectShows(ScreenWith('A'), 0);
    call.host.Bell();
    call.Take();
    EXPECT_EQ(call.page.bells, 1) << "the bell waited for another frame";

    // Esc whole in its message: no wait for more; two pastes are two.
    std::string paste = "\x13";
    paste += "one";
    call.socket.Arrive(KeyMessage("Escape", "Escape"));
    call.socket.Arrive(paste);
    call.socket.Arrive(paste);
    call.socket.Arrive("\x14\x01");
    Recorder sink;
    const int64_t start = call.clock.now_ms;
    // There is one poll for each of the four messages, and the clock must not move during them: a
    // lone Escape may not cost a delay while the host looks for the rest of a sequence.
    for (int i = 0; i < 4; ++i) {
        call.host.Poll(sink);
    }
    EXPECT_EQ(call.clock.now_ms, start);
    // Seven keys are one Escape and twice the three letters of "one". Only the six pasted keys
    // have a paste number, and the second paste gets a new one although its text is the same.
    ASSERT_EQ(sink.keys.size(), 7u);
    EXPECT_EQ(sink.keys[0], (KeyEvent{0x1B, 0x01}));
    EXPECT_EQ(sink.pastes, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_TRUE(call.host.ReducedMotion());
}

TEST(WebHost, SideRecordsGoOutWhileFramesWaitAndAPumpRunsAtItsOwnMoments)
{
    Call call({.queue_limit = 100});
    call.host.Present(ScreenWith('A'));
    call.Take();
    call.socket.wire.queued = 5000; // the page reads slowly
    // The literal is split because a hex escape takes every hex digit that follows: the "a" of
    // "audio" would otherwise become part of the escape.
    const std::string record = "\x7F"
                               "audio";
    std::vector<int64_t> runs;
    call.host.SetPump([&](int64_t now_ms) {
        runs.push_back(now_ms);
        call.host.SendRecord(record + std::to_string(runs.size()));
        return now_ms + 20;
    });
    // With 5000 bytes queued against a limit of 100, neither screen can go out. C replaces B as
    // the frame that waits, so B is the one counted as skipped below.
    call.host.Present(ScreenWith('B'));
    call.host.Present(ScreenWith('C'));
    Recorder sink;
    const int64_t start = call.clock.now_ms;
    call.host.Wait(sink, start + 100, false);
    call.Take();
    EXPECT_EQ(call.frames, 1) << "a frame went out while the socket was full";
    // The pump asks to run again 20 ms after each run, so a wait of 100 ms has runs at 0, 20, 40,
    // 60, 80 and 100: six, with both ends included.
    ASSERT_EQ(runs.size(), 6u);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i], start + 20 * static_cast<int64_t>(i));
        EXPECT_EQ(call.records.at(i), record + std::to_string(i + 1)) << "a side record lost";
    }
    EXPECT_GE(call.host.Backlog(), 5000u);

    // Once the queue is empty, a wait is enough to send the held frame; nothing is presented
    // again. The page goes from A straight to C, which makes two frames in all.
    call.socket.wire.queued = 0;
    call.host.Wait(sink, call.clock.now_ms + 20, false);
    call.Take();
    EXPECT_EQ(call.frames, 2);
    call.page.ExpectShows(ScreenWith('C'), 1);
    EXPECT_EQ(call.host.frames_skipped(), 1u);
}

TEST(WebHost, SoundGivesWayToAHeldFrameAndToAFullSocket)
{
    Call call({.queue_limit = 100, .sound_limit = 4096});
    call.host.Present(ScreenWith('A'));
    call.Take();
    const std::string sound = "\x7F"
                              "sound";
    struct Step {
        const char* what;
        size_t queued;   // on the socket before the step
        char present;    // a screen presented first, or 0
        bool wait;       // a wait of 20 ms first, in which a held frame may go
        bool sound_goes; // SendSound takes the message
    };
    // The steps depend on their order, as one host runs through them all. B, held in the second
    // step, is still held in the third because 3000 is over the queue limit of 100, and so sound
    // is refused although 3000 is under 4096. In the last step no frame waits, but 4095 bytes and
    // the six of the message pass 4096.
    const Step steps[] = {
        {"nothing waits", 0, 0, false, true},
        {"a frame held for the socket", 5000, 'B', false, false},
        {"the socket drains below the sound limit, the frame still held", 3000, 0, true, false},
        {"the frame has gone", 0, 0, true, true},
        {"the socket is under the sound limit, no frame held", 1000, 0, false, true},
        {"the message would pass the sound limit", 4095, 0, false, false},
    };
    Recorder sink;
    size_t taken = 0;
    for (const Step& s : steps) {
        call.socket.wire.queued = s.queued;
        if (s.present != 0) {
            call.host.Present(ScreenWith(static_cast<uint8_t>(s.present)));
        }
        if (s.wait) {
            call.host.Wait(sink, call.clock.now_ms + 20, false);
        }
        // A refused sound is dropped, not kept for later: the number of records grows only in
        // steps where SendSound returned true.
        EXPECT_EQ(call.host.SendSound(sound), s.sound_goes) << s.what;
        call.Take();
        taken += s.sound_goes ? 1 : 0;
        EXPECT_EQ(call.records.size(), taken) << s.what;
    }
    call.page.ExpectShows(ScreenWith('B'), 1);
}

TEST(WebHost, APumpThatRestsRunsAgainWhenWokenAndWhenThePageSaysListen)
{
    Call call;
    call.host.Present(ScreenWith('A'));
    std::vector<std::pair<int64_t, bool>> runs; // when, and what the page said
    call.host.SetPump([&](int64_t now_ms) {
        runs.emplace_back(now_ms, call.host.Listening());
        return -1; // nothing to do until something changes
    });
    Recorder sink;
    const int64_t start = call.clock.now_ms;
    // The pump runs once as the wait begins, then rests for the whole second because it returned
    // -1.
    call.host.Wait(sink, start + 1000, false);
    ASSERT_EQ(runs.size(), 1u);
    call.socket.Arrive("\x15\x01");
    call.host.Wait(sink, call.clock.now_ms + 1000, false);
    ASSERT_EQ(runs.size(), 2u);
    // The time is that at which the second wait began, so the message cut the pump's rest short at
    // once, and Listening() had already changed when the pump ran.
    EXPECT_EQ(runs[1], std::pair(start + 1000, true)) << "run at once when the page listened";
    call.host.Wait(sink, call.clock.now_ms + 1000, false);
    EXPECT_EQ(runs.size(), 2u) << "a resting pump ran";
    call.host.WakePump();
    call.host.Poll(sink);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].first, call.clock.now_ms) << "not run at once when woken";
}

TEST(WebHost, WarnsBeforeTheIdleLimitEndsTheCallAndClosesInOrder)
{
    Call call({.idle_limit_ms = 120'000});
    call.host.Present(ScreenWith('A'));
    Recorder sink;
    // After 61 of the 120 seconds the warning must be on the bottom row, with the call still
    // running.
    call.host.Wait(sink, call.clock.now_ms + 61'000, false);
    call.Take();
    EXPECT_NE(PageRow(call.page, ScreenRows).find("Still there?"), std::string::npos);
    try {
        // This wait would reach 181 seconds, past the limit, so it has to end by throwing
        // RunEnded; the line after it is reached only if it returns.
        call.host.Wait(sink, call.clock.now_ms + 120'000, false);
        ADD_FAILURE() << "the call outlived its idle limit";
    } catch (const RunEnded& e) {
        EXPECT_EQ(e.reason, EndReason::Idle);
    }
    call.host.ShowError("Runtime error 101 at 0000:0000.\r\n");
    call.Take();
    // The message without its line end is 31 characters long. It takes the bottom row, where the
    // warning stood, and leaves row 1 as it was.
    EXPECT_EQ(PageRow(call.page, ScreenRows).substr(0, 31), "Runtime error 101 at 0000:0000.");
    EXPECT_EQ(PageRow(call.page, 1)[0], 'A');
    // 1000 is the WebSocket code for a normal closure. It is recorded once by now, and Abandon
    // must not add a second close.
    EXPECT_EQ(call.socket.close_codes, (std::vector<uint16_t>{1000}));
    call.host.Abandon(EndReason::LineGone);
    EXPECT_EQ(call.socket.close_codes.size(), 1u) << "closed twice";
}

} // namespace
} // namespace korveld
