// Whole door runs in this process, the courier's and the member's, cut by a hang-up at every
// point of the flow. The drop file names one end of a socket pair as the caller's line (comm
// type 2, as a board that hands over its telnet socket); the test holds the other end. A
// layer between the program and the door's host plays the caller: each time the program
// waits for a key it sends the next key of the script down the line, and the program's
// pauses (the fades) pass at once. The points of a flow are every wait for a key (each menu,
// each key of each field, the notice, the exit) and the first pause after each key (the
// fade right after a part of the application was written, the exit screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "apply/application_file.h"
#include "console/console.h"
#include "console/headless_host.h"
#include "console/key_codes.h"
#include "console/unique_fd.h"
#include "door/door_host.h"
#include "door/door_run.h"
#include "music/player.h"
#include "program/program.h"
#include "tests/support/read_all.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs.h"
#include "tests/support/vt_model.h"
#include "vt/spool.h"

namespace korveld {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;

// One keystroke of a script: the bytes the caller's terminal sends, and the key they are.
struct ScriptKey {
    std::string bytes;
    KeyEvent key;
};

const ScriptKey Enter{"\r", KeyEnter};
const ScriptKey Down{"\x1b[B", KeyDown};
const ScriptKey Esc{"\x1b", KeyEsc};

struct Flow {
    const char* name;
    std::vector<ScriptKey> keys;
    size_t general_after = 0; // keys taken once the general part has been written
    size_t form_after = 0;    // ... once the second part has been; 0: there is none
};

void Type(std::vector<ScriptKey>& keys, std::string_view text)
{
    for (const char c : text) {
        keys.push_back({std::string(1, c), KeyOfChar(static_cast<uint8_t>(c))});
    }
    keys.push_back(Enter);
}

// The general form after its kind: the handle, rows 7-11, the years, the sysop question
// (answered `sysop`; "y" asks three fields more), then the sixteen fields below.
void GeneralForm(std::vector<ScriptKey>& keys, std::string_view handle, std::string_view sysop)
{
    Type(keys, handle);
    for (const char* text : {"Eva 19", "", "Oslo", "", "386"}) {
        Type(keys, text);
    }
    Type(keys, "3");
    Type(keys, sysop);
    if (sysop == "y") {
        for (const char* text : {"Elk BBS", "", "+47"}) {
            Type(keys, text);
        }
    }
    for (int i = 0; i < 16; ++i) {
        Type(keys, i % 5 == 0 ? "ok" : "");
    }
}

// `utf8`: the caller's line speaks UTF-8 rather than code page 437.
Flow Courier(bool utf8 = false)
{
    // The handle holds an "ä", code page 437's 0x84.
    Flow f{
        "courier",
        {Enter, Down, Enter, {"H", KeyOfChar('H')}, {utf8 ? "\xc3\xa4" : "\x84", KeyOfChar(0x84)}}};
    GeneralForm(f.keys, "z", "n");
    f.general_after = f.keys.size();
    for (int i = 0; i < 10; ++i) {
        Type(f.keys, i % 4 == 0 ? "b" + std::to_string(i) : "");
    }
    Type(f.keys, "x"); // refused: asked again
    Type(f.keys, "y");
    f.form_after = f.keys.size();
    f.keys.push_back({"q", KeyOfChar('q')}); // the upload notice: any key
    f.keys.push_back(Esc);                   // the apply-as menu: back
    f.keys.push_back(Esc);                   // the main menu: the exit screen
    return f;
}

Flow Member()
{
    Flow f{"member", {Enter, Down, Down, Enter, Down, Down, Down, Enter}}; // "Musician"
    GeneralForm(f.keys, "Vex", "y");
    f.general_after = f.keys.size();
    f.keys.push_back({" ", KeyOfChar(' ')}); // the upload notice
    f.keys.push_back(Esc);
    f.keys.push_back(Esc);
    return f;
}

// KORVELD.APP as the program writes it for the keys of `flow`, one key at a time on the
// headless host.
std::string Reference(const Flow& flow)
{
    TempDir dir;
    HeadlessHost host;
    Console con(host);
    SilentPlayer player;
    const ApplicationFile file(dir.path.string());
    Program program(con, player, file, 1);
    int64_t at = 0;
    for (const ScriptKey& k : flow.keys) {
        host.AddKey(k.key, at += 1000);
    }
    EXPECT_EQ(program.Run(), 0) << flow.name;
    return ReadAll(dir.path / ApplicationFileName);
}

// How the line goes away: a hang-up signal, the line closed, or another signal that ends a
// process (the one in `Outcome::signal`).
enum class HangUp { Sighup, Sigterm, CloseLine, Other };
constexpr HangUp HangUps[] = {HangUp::Sighup, HangUp::Sigterm, HangUp::CloseLine};
const char* Name(HangUp how)
{
    return how == HangUp::Sighup    ? "SIGHUP"
           : how == HangUp::Sigterm ? "SIGTERM"
           : how == HangUp::Other   ? "another signal"
                                    : "line closed";
}

struct OutOfKeys : std::runtime_error {
    OutOfKeys() : std::runtime_error("the program waits for a key the script does not have") {}
};

// Between the program and the door's host: the caller and the program's clock.
class CallerLayer final : public Host {
  public:
    // `then_idle`: once the keys have run out the caller presses none.
    CallerLayer(DoorHost& door, int line, const Flow& flow, int hang_at, HangUp how, bool then_idle,
                int other_signal = 0)
        : door_(door), line_(line), flow_(flow), hang_at_(hang_at), how_(how),
          then_idle_(then_idle), other_signal_(other_signal), now_ms_(door.NowMs())
    {
    }

    // The door's clock when the last key was sent.
    int64_t last_key_ms() const { return last_key_ms_; }

    int points() const { return points_; }
    size_t keys_at_hang_up() const { return keys_at_hang_up_; }
    // The door went on after the hang-up instead of ending in the same call.
    bool went_on() const { return went_on_; }

    int64_t NowMs() override { return now_ms_; }
    void Present(const TextScreen& screen) override { door_.Present(screen); }
    void Poll(KeySink& sink) override
    {
        Ends([&] { door_.Poll(sink); });
    }
    void Bell() override { door_.Bell(); }
    void DacLoaded(const Dac& dac) override { door_.DacLoaded(dac); }

    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override
    {
        if (deadline_ms < 0) { // the program waits for a key
            Point();
            if (!hung_up_ && next_ < flow_.keys.size()) {
                Send(flow_.keys[next_++].bytes);
                last_key_ms_ = door_.NowMs();
            } else if (!hung_up_ && !then_idle_) {
                throw OutOfKeys();
            }
            paused_since_key_ = false;
            Ends([&] { door_.Wait(sink, -1, wake_on_input); });
            return;
        }
        if (!paused_since_key_) {
            paused_since_key_ = true;
            Point();
        }
        Ends([&] { door_.Poll(sink); });
        now_ms_ = std::max(now_ms_, deadline_ms);
    }

  private:
    void Point()
    {
        if (points_++ != hang_at_) {
            return;
        }
        keys_at_hang_up_ = next_;
        hung_up_ = true;
        switch (how_) {
        case HangUp::Sighup: ::raise(SIGHUP); break;
        case HangUp::Sigterm: ::raise(SIGTERM); break;
        case HangUp::CloseLine: ::shutdown(line_, SHUT_RDWR); break;
        case HangUp::Other: ::raise(other_signal_); break;
        }
    }

    // Runs `call`; after the hang-up it must end the door.
    template <class F> void Ends(F call)
    {
        const bool after = hung_up_;
        call();
        went_on_ = went_on_ || after;
    }

    // Keys as a telnet client sends them: CR as CR NUL, 255 doubled.
    void Send(std::string_view keys)
    {
        std::string line;
        for (const char c : keys) {
            line.push_back(c);
            if (c == '\r') {
                line.push_back('\0');
            } else if (static_cast<uint8_t>(c) == 0xFF) {
                line.push_back(c);
            }
        }
        WriteAll(line_, line);
    }

    DoorHost& door_;
    int line_;
    const Flow& flow_;
    int hang_at_;
    HangUp how_;
    bool then_idle_;
    int other_signal_;
    int64_t now_ms_;
    int64_t last_key_ms_ = 0;
    size_t next_ = 0;
    int points_ = 0;
    bool paused_since_key_ = false;
    bool hung_up_ = false;
    bool went_on_ = false;
    size_t keys_at_hang_up_ = 0;
};

// A clock that moves only while the door waits, and then at once: a wait that no input ends
// passes in no time. It is the caller's terminal too: each wait first takes in what the
// door sent, and the clock notes when `watch` first arrived.
class CallerClock final : public LineClock {
  public:
    CallerClock(int line, std::string watch) : line_(line), watch_(std::move(watch)) {}

    static constexpr int64_t StartMs = 1'000'000; // the time when the door starts

    int64_t NowMs() override { return now_ms_; }
    int Poll(pollfd* fds, nfds_t count, int timeout_ms) override
    {
        Read();
        const int ready = ::poll(fds, count, 0);
        if (ready != 0 || timeout_ms == 0) {
            return ready;
        }
        if (timeout_ms < 0) {
            throw std::runtime_error("the door waits for the idle caller without end");
        }
        now_ms_ += timeout_ms;
        return 0;
    }

    std::string output; // what the caller received, telnet and all
    int64_t watch_ms = -1;
    size_t watch_end = 0; // output.size() once `watch` had arrived

  private:
    void Read()
    {
        char buf[16384];
        ssize_t n = 0;
        while ((n = ::recv(line_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            output.append(buf, static_cast<size_t>(n));
        }
        if (watch_ms < 0 && output.find(watch_) != std::string::npos) {
            watch_ms = now_ms_;
            watch_end = output.size();
        }
    }

    int line_;
    std::string watch_;
    int64_t now_ms_ = StartMs;
};

// The caller's data out of what a telnet line carried: commands and the NUL after CR gone.
std::string TelnetData(std::string_view line)
{
    std::string data;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<uint8_t>(line[i]);
        if (b == 0xFF && i + 1 < line.size() && static_cast<uint8_t>(line[i + 1]) != 0xFF) {
            i += static_cast<uint8_t>(line[i + 1]) >= 251 ? 2 : 1;
            continue;
        }
        if (b == 0xFF) {
            ++i;
        }
        if (b == 0 && i > 0 && line[i - 1] == '\r') {
            continue;
        }
        data.push_back(line[i]);
    }
    return data;
}

struct Outcome {
    int status = -1;
    int points = 0;
    size_t keys = 0; // keys the program had taken at the hang-up
    bool went_on = false;
    std::vector<std::string> complete, incomplete, other; // the spool after the run
    std::string spooled;                                  // the one file in it, if any
    std::string log;
    // With a watch: the door's clock at the last key and at the end, what the caller got.
    int64_t last_key_ms = 0, end_ms = 0;
    std::optional<CallerClock> clock;
};

void ListBoard(const std::string& board, Outcome& run);

// One door run of `flow` in `board`, hung up at point `hang_at` (-1: never). With `watch`
// the caller goes idle after the keys, on a UTF-8 line, on the CallerClock watching for it.
Outcome RunDoorOnce(const Flow& flow, const std::string& board, int hang_at, HangUp how,
                    const char* watch = nullptr, int other_signal = 0,
                    int max_minutes = DoorCommandLine{}.max_minutes,
                    std::string_view probe_answer = "\x1b[1;1R", bool detect_charset = false)
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int caller = fds[0], door = fds[1];
    std::ofstream(board + "/door32.sys", std::ios::binary)
        << "2\r\n"
        << door
        << "\r\n38400\r\nStand-in BBS 1.0\r\n42\r\nJan Hazard\r\nHazard\r\n50\r\n87\r\n1\r\n3\r\n";
    // The caller's terminal answers the start-up probes with a cursor report; it reads all the
    // door sends until the line is closed.
    WriteAll(caller, probe_answer);
    Outcome run;
    std::thread reader;
    if (watch == nullptr) {
        reader = std::thread([caller] {
            char buf[16384];
            while (::read(caller, buf, sizeof buf) > 0) {
            }
        });
    } else {
        run.clock.emplace(caller, watch);
    }

    DoorCommandLine command_line;
    command_line.drop_file = board + "/door32.sys";
    command_line.cp437 = watch == nullptr;
    command_line.detect_charset = detect_charset;
    command_line.max_minutes = max_minutes;
    std::optional<CallerLayer> layer;
    try {
        DoorParts parts;
        parts.layer = [&](DoorHost& host) -> Host& {
            return layer.emplace(host, caller, flow, hang_at, how, watch != nullptr, other_signal);
        };
        parts.clock = run.clock ? &*run.clock : nullptr;
        run.status = RunDoor(command_line, parts);
    } catch (const std::runtime_error& e) { // out of keys, a wait without end
        ADD_FAILURE() << flow.name << ": " << e.what();
    }
    ::shutdown(caller, SHUT_RDWR);
    if (reader.joinable()) {
        reader.join();
    }
    ::close(caller);
    ::close(door);

    if (layer) {
        run.points = layer->points();
        run.keys = layer->keys_at_hang_up();
        run.went_on = layer->went_on();
        run.last_key_ms = layer->last_key_ms();
    }
    if (run.clock) {
        run.end_ms = run.clock->NowMs();
    }
    ListBoard(board, run);
    return run;
}

// The spool and the log after a run, into `run`.
void ListBoard(const std::string& board, Outcome& run)
{
    for (const auto& e : fs::directory_iterator(board)) {
        const std::string name = e.path().filename().string();
        if (name == "door32.sys" || name == "korveld.log") {
            continue;
        }
        auto& list = name.ends_with(".APP")              ? run.complete
                     : name.ends_with(".APP.incomplete") ? run.incomplete
                                                         : run.other;
        list.push_back(name);
        run.spooled = ReadAll(e.path());
    }
    run.log = ReadAll(board + "/korveld.log");
}

// A connected pair of loopback TCP sockets: the caller's end and the door's.
void TcpPair(int& caller, int& door)
{
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    door = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(door, 0);
}

// One --telnet run of `flow` in `board` on a loopback TCP connection, on the CallerClock:
// the caller first sends `header` (a balancer's PROXY header) and `then` (what arrives
// after it: the probes' answer, or nothing), then closes its side if `closed`; with
// `proxy_from` the door takes the header from that source alone, without it none.
Outcome RunTelnetOnce(const Flow& flow, const std::string& board, std::string_view header,
                      std::string_view then, const char* proxy_from, bool closed)
{
    int caller = -1, door = -1;
    TcpPair(caller, door);
    WriteAll(caller, std::string(header) + std::string(then));
    if (closed) {
        ::shutdown(caller, SHUT_WR);
    }
    Outcome run;
    run.clock.emplace(caller, "\x01");
    DoorCommandLine command_line;
    command_line.telnet = true;
    command_line.outdir = board;
    command_line.detect_charset = false;
    if (proxy_from != nullptr) {
        command_line.proxy_protocol = true;
        command_line.proxy_from.push_back(*ParseProxySource(proxy_from));
    }
    std::optional<CallerLayer> layer;
    try {
        DoorParts parts;
        parts.layer = [&](DoorHost& host) -> Host& {
            return layer.emplace(host, caller, flow, -1, HangUp::Sighup, false);
        };
        parts.clock = &*run.clock;
        parts.telnet_fd = door;
        run.status = RunDoor(command_line, parts);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << flow.name << ": " << e.what();
    }
    ::close(caller);
    ::close(door);
    run.end_ms = run.clock->NowMs();
    ListBoard(board, run);
    return run;
}

// The door runs in the test's own current directory, a fresh one that must stay empty.
class DoorRun : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved_ = fs::current_path();
        fs::current_path(cwd_.path);
    }
    void TearDown() override
    {
        EXPECT_TRUE(fs::is_empty(cwd_.path)) << "the door wrote into the current directory";
        fs::current_path(saved_);
    }

  private:
    TempDir cwd_;
    fs::path saved_;
};

TEST_F(DoorRun, AHangUpAtEveryStepLeavesTheSpoolConsistent)
{
    for (const Flow& flow : {Courier(), Member()}) {
        const std::string reference = Reference(flow);
        ASSERT_EQ(reference.size(), flow.form_after != 0 ? 3196u : 1886u) << flow.name;
        const std::string general = reference.substr(0, 1886);

        // Uncut, the run spools what the program writes for the same keys.
        int points = 0;
        {
            TempDir board;
            const Outcome run = RunDoorOnce(flow, board.path.string(), -1, HangUp::Sighup);
            EXPECT_EQ(run.status, 0) << flow.name << ": " << run.log;
            ASSERT_EQ(run.complete.size(), 1u) << flow.name << ": " << run.log;
            EXPECT_EQ(run.spooled, reference) << flow.name;
            points = run.points;
        }
        ASSERT_GT(points, static_cast<int>(flow.keys.size())) << flow.name;

        // The three ways a line goes away take turns from point to point.
        for (int at = 0; at < points; ++at) {
            const HangUp how = HangUps[at % std::size(HangUps)];
            TempDir board;
            const Outcome run = RunDoorOnce(flow, board.path.string(), at, how);
            const std::string where = std::string(flow.name) + ", " + Name(how) + " at point " +
                                      std::to_string(at) + " after " + std::to_string(run.keys) +
                                      " keys";
            EXPECT_EQ(run.status, 129) << where << ": " << run.log;
            EXPECT_FALSE(run.went_on) << where << ": went on after the hang-up";
            EXPECT_TRUE(run.other.empty()) << where << ": stray " << run.other.front();
            const bool general_written = run.keys >= flow.general_after;
            const bool complete =
                flow.form_after != 0 ? run.keys >= flow.form_after : general_written;
            if (complete) {
                ASSERT_EQ(run.complete.size(), 1u) << where;
                EXPECT_TRUE(run.incomplete.empty()) << where;
                EXPECT_EQ(run.spooled, reference) << where;
            } else if (general_written) {
                ASSERT_EQ(run.incomplete.size(), 1u) << where;
                EXPECT_TRUE(run.complete.empty()) << where;
                EXPECT_EQ(run.spooled, general) << where;
                EXPECT_NE(run.log.find("application kept incomplete: "), std::string::npos)
                    << where << ": " << run.log;
            } else {
                EXPECT_TRUE(run.complete.empty() && run.incomplete.empty()) << where;
            }
            EXPECT_NE(run.log.find(": hang-up\n"), std::string::npos) << where << ": " << run.log;
        }
    }
}

// Every other signal whose default action ends a process ends the door as a hang-up does:
// the line restored, the event logged by the signal's name, the application kept as it
// stands; the status is 128 plus the signal's number (the door's process then ends by the
// signal itself).
struct KillingSignal {
    int sig;
    const char* name;
};

void PrintTo(const KillingSignal& c, std::ostream* os)
{
    *os << c.name;
}

class DoorRunSignal : public DoorRun, public testing::WithParamInterface<KillingSignal> {};

TEST_P(DoorRunSignal, EndsTheDoorInOrderWithTheApplicationKept)
{
    const KillingSignal& c = GetParam();
    const Flow flow = Courier();
    const std::string general = Reference(flow).substr(0, 1886);
    // Any point after the general part was written and before the form's part.
    const int at = static_cast<int>(flow.general_after) + 3;
    TempDir board;
    const Outcome run = RunDoorOnce(flow, board.path.string(), at, HangUp::Other, nullptr, c.sig);
    EXPECT_EQ(run.status, 128 + c.sig) << run.log;
    EXPECT_FALSE(run.went_on);
    EXPECT_NE(run.log.find(std::string(": ended by ") + c.name), std::string::npos) << run.log;
    ASSERT_EQ(run.incomplete.size(), 1u) << run.log;
    EXPECT_EQ(run.spooled, general);
    EXPECT_TRUE(run.other.empty() && run.complete.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryKillingSignal, DoorRunSignal,
    testing::Values(KillingSignal{SIGUSR1, "SIGUSR1"}, KillingSignal{SIGUSR2, "SIGUSR2"},
                    KillingSignal{SIGALRM, "SIGALRM"}, KillingSignal{SIGXCPU, "SIGXCPU"},
                    KillingSignal{SIGVTALRM, "SIGVTALRM"}, KillingSignal{SIGPROF, "SIGPROF"},
                    KillingSignal{SIGPWR, "SIGPWR"}, KillingSignal{SIGTRAP, "SIGTRAP"},
                    KillingSignal{SIGQUIT, "SIGQUIT"}, KillingSignal{SIGRTMIN + 2, "SIGRTMIN+2"}),
    [](const testing::TestParamInfo<KillingSignal>& info) {
        std::string name = info.param.name;
        std::erase(name, '+'); // a test name holds letters and digits only
        return name;
    });

// A caller who presses no key for the idle limit (five minutes unless told) is asked on the
// bottom line, a minute before, whether they are still there; then the door ends as on a
// time-out, the application kept. On the CallerClock the five minutes pass at once.
TEST_F(DoorRun, AnIdleCallerIsWarnedAMinuteBeforeTheEndAndTheApplicationIsKept)
{
    Flow flow = Courier(true);
    const std::string general = Reference(flow).substr(0, 1886);
    flow.keys.resize(flow.general_after); // idle in the courier form
    const char* warning = "Still there? Press a key: without one this door closes in a minute.";
    TempDir board;
    const Outcome run = RunDoorOnce(flow, board.path.string(), -1, HangUp::Sighup, warning);

    EXPECT_EQ(run.status, 0) << run.log;
    ASSERT_GE(run.clock->watch_ms, 0) << "no warning";
    const int64_t warned = run.clock->watch_ms - run.last_key_ms;
    EXPECT_GE(warned, 4 * 60'000);
    EXPECT_LT(warned, 4 * 60'000 + 100);
    const int64_t ended = run.end_ms - run.last_key_ms;
    EXPECT_GE(ended, 5 * 60'000);
    EXPECT_LT(ended, 5 * 60'000 + 1000);
    // The warning stands on row 25 of the courier form.
    test::VtModel vt;
    vt.Feed(TelnetData(std::string_view(run.clock->output).substr(0, run.clock->watch_end)));
    EXPECT_NE(vt.RowText(8).find("10 boards you call"), std::string::npos) << vt.RowText(8);
    EXPECT_NE(vt.RowText(25).find(warning), std::string::npos) << vt.RowText(25);

    EXPECT_NE(run.log.find(": time-out: no key for 5 minutes\n"), std::string::npos) << run.log;
    ASSERT_EQ(run.incomplete.size(), 1u) << run.log;
    EXPECT_TRUE(run.complete.empty() && run.other.empty());
    EXPECT_EQ(run.spooled, general);
}

// A caller who stays, pressing keys or not, is ended at the door's longest call: warned a
// minute before on the bottom line as for the board's time limit, then ended as a time-out,
// the application kept.
TEST_F(DoorRun, ACallEndsAtItsLongestAfterAWarning)
{
    Flow flow = Courier(true);
    const std::string general = Reference(flow).substr(0, 1886);
    flow.keys.resize(flow.general_after);
    const char* warning = "One minute of your time left";
    TempDir board;
    const Outcome run =
        RunDoorOnce(flow, board.path.string(), -1, HangUp::Sighup, warning, 0, 3); // idle: 5 min

    EXPECT_EQ(run.status, 0) << run.log;
    ASSERT_GE(run.clock->watch_ms, 0) << "no warning";
    const int64_t warned = run.clock->watch_ms - CallerClock::StartMs;
    EXPECT_GE(warned, 2 * 60'000);
    EXPECT_LT(warned, 2 * 60'000 + 2000);
    const int64_t ended = run.end_ms - CallerClock::StartMs;
    EXPECT_GE(ended, 3 * 60'000);
    EXPECT_LT(ended, 3 * 60'000 + 2000);
    EXPECT_NE(run.log.find(": time-out: the call reached its maximum length, 3 minutes\n"),
              std::string::npos)
        << run.log;
    ASSERT_EQ(run.incomplete.size(), 1u) << run.log;
    EXPECT_EQ(run.spooled, general);
}

// A spool on a full disk: the caller gets the DOS line for the full disk, and the spool gets
// no empty file.
TEST_F(DoorRun, AFullSpoolLeavesNoEmptyFile)
{
    test::Tmpfs disk("size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    // Full but for two pages: one for the drop file, one for the log.
    const fs::path filler = disk.path() / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && out; ++i) {
            out << block << std::flush;
        }
    }
    fs::resize_file(filler, fs::file_size(filler) / 4096 * 4096 - 2 * 4096);
    const Flow flow = Member();
    const Outcome run = RunDoorOnce(flow, disk.path().string(), -1, HangUp::Sighup);
    EXPECT_EQ(run.status, DiskFullError) << run.log;
    EXPECT_TRUE(run.complete.empty() && run.incomplete.empty());
    EXPECT_EQ(run.other, std::vector<std::string>{"filler"});
}

// Behind a balancer the caller's address is the one its PROXY header names, in the log and
// in the spool's name, and the header is read to its last byte and no further: the telnet
// after it reaches the door whole. Without --proxy-protocol the connection's own address
// stands. A peer outside the trusted sources, a header missing, malformed or cut, and no
// header within the deadline are refused before a byte is sent, with a log line and 64.
TEST_F(DoorRun, BehindABalancerTheCallerIsWhoItsProxyHeaderNames)
{
    const Flow flow = Courier();
    const std::string reference = Reference(flow);
    const std::string v1 = "PROXY TCP4 203.0.113.7 192.0.2.1 4711 23\r\n";
    const std::string v2 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16) +
                           std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01" +
                           std::string(16, '\0') + std::string("\x12\x67\x00\x17", 4);
    const std::string_view answer = "\x1b[1;1R";
    struct Case {
        const char* what;
        std::string header;
        std::string_view then;
        const char* proxy_from; // nullptr: no --proxy-protocol
        int status;
        const char* logged;
        const char* name_part; // the caller part of the spooled file's name
        bool closed = false;   // the caller closes its side after what it sent
    };
    const Case cases[] = {
        {"v1 from a trusted balancer", v1, answer, "127.0.0.0/8", 0,
         "start: caller 203.0.113.7:4711 via 127.0.0.1:", "-t203.0.113.7.APP"},
        {"v2, IPv6 caller", v2, answer, "127.0.0.1", 0, "start: caller [2001:db8::1]:4711 via ",
         "-t2001_db8__1.APP"},
        {"v2 LOCAL", std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16), answer, "127.0.0.1",
         0, " (PROXY LOCAL), telnet", "-t127.0.0.1.APP"},
        {"no --proxy-protocol", "", answer, nullptr, 0,
         "start: caller 127.0.0.1:", "-t127.0.0.1.APP"},
        {"untrusted peer", v1, answer, "10.0.0.0/8", 64,
         "refused: PROXY header expected from 127.0.0.1:", nullptr},
        {"no header, the caller's terminal at once", "", answer, "127.0.0.1", 64,
         "refused: no PROXY header from 127.0.0.1:", nullptr},
        {"malformed header", "PROXY TCP4 203.0.113.7 192.0.2.1 4711\r\n", answer, "127.0.0.1", 64,
         "refused: PROXY v1: not four fields after the protocol from 127.0.0.1:", nullptr},
        {"header cut, then closed", v2.substr(0, 20), "", "127.0.0.1", 64,
         " closed the connection before its PROXY header", nullptr, true},
        {"header cut, then silent", v1.substr(0, 20), "", "127.0.0.1", 64,
         "refused: no PROXY header from 127.0.0.1:", nullptr},
    };
    for (const Case& c : cases) {
        TempDir board;
        const Outcome run =
            RunTelnetOnce(flow, board.path.string(), c.header, c.then, c.proxy_from, c.closed);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.log;
        EXPECT_NE(run.log.find(c.logged), std::string::npos) << c.what << ": " << run.log;
        EXPECT_TRUE(run.other.empty() && run.incomplete.empty()) << c.what;
        if (c.name_part == nullptr) {
            EXPECT_TRUE(run.complete.empty()) << c.what;
            EXPECT_LE(run.end_ms - CallerClock::StartMs, 5000) << c.what << ": waited too long";
            EXPECT_EQ(run.clock->output, "") << c.what << ": the door sent bytes to a refused peer";
            continue;
        }
        ASSERT_EQ(run.complete.size(), 1u) << c.what << ": " << run.log;
        EXPECT_TRUE(run.complete[0].ends_with("-" + SpoolHostName() + c.name_part))
            << c.what << ": " << run.complete[0];
        EXPECT_EQ(run.spooled, reference) << c.what;
        // The probes' answer right behind the header reached the door.
        EXPECT_NE(run.log.find("terminal: answered"), std::string::npos)
            << c.what << ": " << run.log;
    }
}

} // namespace
} // namespace korveld
