// The browser front end end to end: the real program listening on a socket handed over as
// systemd hands one over, headless chromium on the page it serves. A courier application
// typed in the browser is spooled byte for byte as the terminal writes KORVELD.APP; a page
// closed in the middle of a form leaves the application marked incomplete; a caller past the
// limit sees the busy screen. Skipped, with a message, where chromium is missing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/read_all.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace korveld {
namespace {

namespace fs = std::filesystem;
constexpr int SkipStatus = 77;

// The program as `korveld --web systemd`, its listening socket made here and handed over.
class Listener {
  public:
    explicit Listener(const std::vector<std::string>& extra = {})
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd);
            return;
        }
        port = ntohs(a.sin_port);
        std::vector<std::string> args = {KORVELD_PROGRAM, "--web", "systemd", "--outdir",
                                         spool.path.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fd, 3);
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            std::vector<char*> argv;
            for (auto& s : args) {
                argv.push_back(s.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fd);
    }
    ~Listener()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Signal(int signo) const { ::kill(pid_, signo); }
    // The listener's exit status once it has ended, or -1 if it still runs after `ms`.
    int WaitExit(int ms)
    {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = pidfd >= 0 && ::poll(&p, 1, ms) == 1;
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        int status = 0;
        if (!ended || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string Log() const { return test::ReadAll(spool.path / "korveld.log"); }
    // The log once it holds `text` (the call's last line comes after its spool file), or as it
    // is after `ms`.
    std::string LogWith(const std::string& text, int ms = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string log = Log();
        while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling a file
            log = Log();
        }
        return log;
    }

    // Names in the spool that end with `suffix`, waiting up to `ms` for one.
    std::vector<std::string> Spooled(const std::string& suffix, int ms = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(spool.path)) {
                const std::string name = e.path().filename().string();
                if (name.ends_with(suffix)) {
                    names.push_back(name);
                }
            }
            if (!names.empty() || std::chrono::steady_clock::now() > end) {
                return names;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling a directory
        }
    }

    test::TempDir spool;
    int port = 0;

  private:
    pid_t pid_ = -1;
};

// The keys of a courier application: a field typed then Enter ("text"), a key, or one
// character; "after" waits for a text on the screen first (a menu acts on the last of the
// keys waiting, so Enter waits for the marker). The handle holds an "ä".
std::string CourierSteps()
{
    std::string s = R"([{"key":"Enter"},{"key":"ArrowDown"},{"key":"Enter","after":"φ Courier"},)"
                    R"({"text":"Häzard"},)";
    for (int i = 0; i < 6; ++i) {
        s += R"({"text":""},)";
    }
    s += R"({"text":"n"},)";
    for (int i = 0; i < 16; ++i) {
        s += R"({"text":""},)"; // the last one writes the general part
    }
    for (int i = 0; i < 10; ++i) {
        s += R"({"text":"LD board )" + std::to_string(i) + R"("},)";
    }
    s += R"({"text":"y"},{"char":"x","after":"upload"},{"key":"Escape"},{"key":"Escape"}])";
    return s;
}
constexpr int GeneralWrittenAfter = 4 + 6 + 1 + 16;

test::ShellRun Browse(const Listener& l, const std::string& extra)
{
    test::TempDir out;
    return test::RunShell(
        std::string("/usr/bin/python3 " KORVELD_SOURCE_DIR "/tests/web/chromium_driver.py --url ") +
        l.Url() + " --out " + out.path.string() + " " + extra);
}

// KORVELD.APP as the program writes it on a terminal for the same keys.
std::string TerminalReference()
{
    test::TempDir dir;
    test::ProgramOptions o;
    o.cwd = dir.path;
    o.args = {"--silent"};
    test::PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
    pty.ReadUntil("\xcf\x86", 5000);
    pty.Settle(300);
    const auto type = [&](std::string_view keys, int quiet) {
        pty.Type(keys);
        pty.Settle(quiet);
    };
    type("\r", 150);
    type("\x1b[B", 150);
    type("\r", 150);
    type("H\xc3\xa4zard\r", 40);
    for (int i = 0; i < 6; ++i)
        type("\r", 40);
    type("n\r", 40);
    for (int i = 0; i < 16; ++i)
        type("\r", 40);
    for (int i = 0; i < 10; ++i)
        type("LD board " + std::to_string(i) + "\r", 40);
    type("y\r", 40);
    pty.ReadUntil("upload", 5000);
    pty.Settle(100);
    type("x", 150);
    type("\x1b", 200);
    type("\x1b", 200);
    pty.Wait(10000);
    return test::ReadAll(dir.path / "KORVELD.APP");
}

TEST(WebE2e, ACourierTypedInTheBrowserIsSpooledAsTheTerminalWritesIt)
{
    Listener l;
    ASSERT_NE(l.port, 0);
    const auto run = Browse(l, "--play '" + CourierSteps() + "'");
    if (run.status == SkipStatus) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    const auto names = l.Spooled(".APP");
    ASSERT_EQ(names.size(), 1u) << l.Log();
    const std::string reference = TerminalReference();
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(test::ReadAll(l.spool.path / names[0]), reference);
    const std::string end = "end: orderly, " + (l.spool.path / names[0]).string();
    const std::string log = l.LogWith(end);
    EXPECT_NE(log.find("start: caller 127.0.0.1, web, \"Mozilla/"), std::string::npos) << log;
    EXPECT_NE(log.find(end), std::string::npos) << log;
}

// On a phone: a tap on the screen raises the keyboard, the button row gives Enter, Esc, the
// arrows and Backspace, and words come as an on-screen keyboard types them, composed and
// committed (the handle's last word still composing when Enter is tapped, a slip corrected
// with the Backspace button). The spool holds what the terminal writes for the same answers.
TEST(WebE2e, ACourierTypedOnAPhoneIsSpooledAsTheTerminalWritesIt)
{
    Listener l;
    ASSERT_NE(l.port, 0);
    std::string steps = CourierSteps();
    const std::string handle = R"({"text":"Häzard"})";
    steps.replace(steps.find(handle), handle.size(),
                  R"({"type":"Häzx"},{"key":"Backspace"},{"text":"ard"})");
    const auto run = Browse(l, "--phone --play '" + steps + "'");
    if (run.status == SkipStatus) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    const auto names = l.Spooled(".APP");
    ASSERT_EQ(names.size(), 1u) << l.Log();
    EXPECT_EQ(test::ReadAll(l.spool.path / names[0]), TerminalReference());
}

TEST(WebE2e, APageClosedInTheMiddleOfAFormLeavesItIncomplete)
{
    Listener l;
    ASSERT_NE(l.port, 0);
    const auto run = Browse(l, "--play '" + CourierSteps() + "' --play-count " +
                                   std::to_string(GeneralWrittenAfter + 4));
    if (run.status == SkipStatus) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    const auto names = l.Spooled(".APP.incomplete");
    ASSERT_EQ(names.size(), 1u) << l.Log();
    EXPECT_TRUE(l.Spooled(".APP", 0).empty());
    const std::string end =
        "end: hang-up (the page was closed), " + (l.spool.path / names[0]).string();
    const std::string log = l.LogWith(end);
    EXPECT_NE(log.find(end), std::string::npos) << log;
}

test::ShellRun Client(const std::string& args)
{
    return test::RunShell("/usr/bin/python3 " KORVELD_SOURCE_DIR "/tests/web/ws_client.py " + args);
}

TEST(WebE2e, TheListenerKeepsItsLimits)
{
    Listener l({"--max-callers", "1"});
    ASSERT_NE(l.port, 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(l.port) + "/";
    const std::string own = "http://127.0.0.1:" + std::to_string(l.port);
    struct Case {
        std::string args, result;
    };
    const Case cases[] = {
        // The caller past the limit sees the busy screen, then "try again later" (1013).
        {"busy " + url + " " + own, "busy, try again / 1013"},
        {"origin " + url + " " + own, "open"},
        {"origin " + url + " http://elsewhere.example", "refused"},
        // A message beyond the limit ends the call: "message too big" (1009).
        {"big " + url + " " + own, "1009"},
        {"deflate 127.0.0.1 " + std::to_string(l.port), "permessage-deflate"},
        // A BBS web terminal gets the door's telnet stream and ends the call with Esc.
        {"telnet " + url + " " + own, "menu True telnet True / 1000"},
    };
    for (const auto& c : cases) {
        const auto run = Client(c.args);
        if (run.status == SkipStatus) {
            GTEST_SKIP() << run.output;
        }
        EXPECT_EQ(run.output, c.result + "\n") << c.args;
    }
    // The sysop sees why a page of another site got no call.
    const std::string refused = "refused: caller 127.0.0.1, a page of http://elsewhere.example "
                                "is not allowed here (Host 127.0.0.1:" +
                                std::to_string(l.port) + "; --origin allows it)";
    EXPECT_NE(l.LogWith(refused).find(refused), std::string::npos) << l.Log();
}

TEST(WebE2e, APageThatAsksForReducedMotionGetsEachFadeInOneStep)
{
    Listener l;
    ASSERT_NE(l.port, 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(l.port) + "/";
    const std::string own = "http://127.0.0.1:" + std::to_string(l.port);
    const auto steps = [&](int motion) {
        const auto run = Client("fade " + url + " " + own + " " + std::to_string(motion));
        return std::pair(run.status, run.output);
    };
    const auto [calm_status, calm] = steps(1);
    if (calm_status == SkipStatus) {
        GTEST_SKIP() << calm;
    }
    EXPECT_EQ(calm, "1 fade steps\n");
    // Without it the same fade-in comes in many steps (frames may be skipped, never most).
    const auto [plain_status, plain] = steps(0);
    int plain_steps = 0;
    ASSERT_EQ(std::sscanf(plain.c_str(), "%d fade steps", &plain_steps), 1) << plain;
    EXPECT_GT(plain_steps, 20) << plain;
}

// The figures of the sound client's one line, and of the call's end line in the log.
struct SoundRun {
    int starts = -1, frames = -1, gaps = -1, after = -1;
    bool Read(const std::string& output)
    {
        return std::sscanf(output.c_str(), "starts %d frames %d gaps %d after %d", &starts, &frames,
                           &gaps, &after) == 4;
    }
};
struct SoundLog {
    int sent = -1, dropped = -1;
    bool Read(const std::string& log)
    {
        const size_t at = log.find(" sound packets sent, ");
        return at != std::string::npos &&
               std::sscanf(log.c_str() + log.rfind(", ", at - 1) + 2,
                           "%d sound packets sent, %d dropped", &sent, &dropped) == 2;
    }
};

TEST(WebE2e, TheMusicGoesOnlyToAPageThatListensAndAFullQueueDropsItWithoutAStop)
{
    struct Case {
        const char* what;
        std::vector<std::string> listener;
        std::string client; // Listen setting [stall seconds]
        bool sounds;
    };
    const Case cases[] = {
        {"a page that listens", {}, "1", true},
        {"a page that says nothing", {}, "-", false},
        {"a page that does not listen", {}, "0", false},
        {"--silent, a page that listens", {"--silent"}, "1", false},
    };
    for (const Case& c : cases) {
        Listener l(c.listener);
        ASSERT_NE(l.port, 0);
        const auto run = Client("sound ws://127.0.0.1:" + std::to_string(l.port) +
                                "/ http://127.0.0.1:" + std::to_string(l.port) + " " + c.client);
        if (run.status == SkipStatus) {
            GTEST_SKIP() << run.output;
        }
        SoundRun got;
        ASSERT_TRUE(got.Read(run.output)) << c.what << ": " << run.output;
        const auto [starts, frames, gaps, after] = got;
        if (!c.sounds) {
            EXPECT_EQ(frames + starts, 0) << c.what;
            continue;
        }
        // At most three seconds of the song and its 300 ms ahead (less by the start-up), in
        // one stream without gaps.
        EXPECT_EQ(starts, 1) << c.what;
        EXPECT_GE(frames, 2000 / 20) << c.what;
        EXPECT_LE(frames, 3400 / 20) << c.what;
        EXPECT_EQ(gaps, 0) << c.what;
        // What was sent is what the page got; nothing was dropped on the way (no gaps), at
        // most one message made as the page went away.
        const std::string log = l.LogWith(" dropped");
        SoundLog counted;
        ASSERT_TRUE(counted.Read(log)) << log;
        EXPECT_EQ(counted.sent, frames) << log;
        EXPECT_LE(counted.dropped, 300 / 20) << log;
    }

    // A caller that stops reading for five seconds: the socket fills, the packets are
    // dropped, and the stream goes on (no new start) once it reads again.
    Listener l;
    ASSERT_NE(l.port, 0);
    const auto run = Client("sound ws://127.0.0.1:" + std::to_string(l.port) +
                            "/ http://127.0.0.1:" + std::to_string(l.port) + " 1 5");
    SoundRun got;
    ASSERT_TRUE(got.Read(run.output)) << run.output;
    EXPECT_EQ(got.starts, 1) << run.output;
    EXPECT_GE(got.gaps, 1) << run.output;
    EXPECT_GT(got.after, 2000 / 20) << run.output;
    const std::string log = l.LogWith(" dropped");
    SoundLog counted;
    ASSERT_TRUE(counted.Read(log)) << log;
    EXPECT_EQ(counted.sent, got.frames) << log;
    EXPECT_GE(counted.dropped, 2000 / 20) << log << "a stall of 5 s drops most of its frames";
}

TEST(WebE2e, TheSongChoosersEnterStartsTheSongAnewAndItsSilenceStopsTheMusic)
{
    Listener l;
    ASSERT_NE(l.port, 0);
    const auto run = Client("chooser ws://127.0.0.1:" + std::to_string(l.port) +
                            "/ http://127.0.0.1:" + std::to_string(l.port));
    if (run.status == SkipStatus) {
        GTEST_SKIP() << run.output;
    }
    EXPECT_EQ(run.output, "starts 1 stop True frames after 0\n");
}

TEST(WebE2e, ACallerIsWarnedAMinuteBeforeTheIdleLimit)
{
    // With a limit of one minute the warning is due at once; the end a minute later is the
    // door's limits' own (tested with their clock).
    Listener l({"--idle", "1"});
    ASSERT_NE(l.port, 0);
    const std::string port = std::to_string(l.port);
    const auto run = Client("shows ws://127.0.0.1:" + port + "/ http://127.0.0.1:" + port +
                            " 'Still there? Press a key'");
    if (run.status == SkipStatus) {
        GTEST_SKIP() << run.output;
    }
    EXPECT_EQ(run.output, "shown\n");
}

// A connection to the listener on loopback, `request` sent.
int Connect(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What arrives on `fd` until it holds `until` (empty: until the end), or `ms` have passed.
std::string ReadFrom(int fd, const std::string& until, int ms)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (until.empty() || got.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// "STATUS BODY" of the answer to GET /healthz, asked after `before` (a PROXY header).
std::string Health(int port, const std::string& before = "")
{
    const int fd = Connect(
        port, before + "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (fd < 0) {
        return "no connection";
    }
    std::string got = ReadFrom(fd, "", 5000);
    ::close(fd);
    const size_t body = got.find("\r\n\r\n");
    return body == std::string::npos ? "no answer" : got.substr(9, 3) + " " + got.substr(body + 4);
}

// A `vga` WebSocket opened as a program (no Origin) opens it, after `before` (a PROXY header)
// and with `headers` more; -1 if it was not upgraded.
int OpenVga(int port, const std::string& before = "", const std::string& headers = "")
{
    const int fd = Connect(port, before +
                                     "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                     "Sec-WebSocket-Protocol: vga\r\n" +
                                     headers + "\r\n");
    if (fd >= 0 && ReadFrom(fd, "\r\n\r\n", 5000).find(" 101 ") == std::string::npos) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// /healthz, polled until it answers `want` or `ms` have passed.
std::string HealthBecomes(int port, const std::string& want, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string got = Health(port);
    while (got != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling the listener
        got = Health(port);
    }
    return got;
}

TEST(WebE2e, AListenerDrainsOnSigtermAnsweringHealthChecksUntilItsLastCallEnds)
{
    Listener l({"--max-callers", "2"});
    ASSERT_NE(l.port, 0);
    EXPECT_EQ(Health(l.port), "200 ok 0 of 2\n");
    const int call = OpenVga(l.port);
    ASSERT_GE(call, 0);
    // The call holds a place; the health checks before and now hold none.
    EXPECT_EQ(HealthBecomes(l.port, "200 ok 1 of 2\n"), "200 ok 1 of 2\n");
    const int second = OpenVga(l.port);
    ASSERT_GE(second, 0);
    EXPECT_EQ(HealthBecomes(l.port, "503 full 2 of 2\n"), "503 full 2 of 2\n");
    ::close(second);
    EXPECT_EQ(HealthBecomes(l.port, "200 ok 1 of 2\n"), "200 ok 1 of 2\n");

    l.Signal(SIGTERM);
    EXPECT_EQ(HealthBecomes(l.port, "503 draining 1 of 2\n"), "503 draining 1 of 2\n");
    // A caller now gets the busy screen and "try again later" (1013), though a place is free.
    const int late = OpenVga(l.port);
    ASSERT_GE(late, 0);
    EXPECT_NE(ReadFrom(late, "\x88\x02\x03\xf5", 5000).find("\x88\x02\x03\xf5"), std::string::npos);
    ::close(late);
    EXPECT_EQ(l.WaitExit(300), -1) << "the listener left a call in flight";

    ::close(call); // the caller hangs up: the last call ends, and so does the listener
    EXPECT_EQ(l.WaitExit(10000), 0);
    const std::string log = l.Log();
    EXPECT_NE(log.find("draining: "), std::string::npos) << log;
    EXPECT_NE(log.find("end: hang-up"), std::string::npos) << log;
}

// A vga call opened with `before` and `headers`, hung up at once; the listener's log after.
std::string LogOfCall(Listener& l, const std::string& before, const std::string& headers,
                      const std::string& wait_for)
{
    const int fd = OpenVga(l.port, before, headers);
    if (fd >= 0) {
        ::close(fd);
    }
    return l.LogWith(wait_for);
}

TEST(WebE2e, TheCallersAddressIsTakenOnlyFromTrustedBalancers)
{
    const std::string v1 = "PROXY TCP4 203.0.113.7 127.0.0.1 4711 80\r\n";
    const std::string v2_local = std::string("\r\n\r\n\0\r\nQUIT\n\x20\0\0\0", 16);
    const std::string xff = "X-Forwarded-For: 10.9.9.9, 198.51.100.9\r\n";
    {
        Listener l({"--proxy-protocol", "--proxy-from", "127.0.0.0/8"});
        ASSERT_NE(l.port, 0);
        EXPECT_EQ(Health(l.port, v2_local), "200 ok 0 of 64\n") << "HAProxy's own check";
        EXPECT_EQ(Health(l.port, v1), "200 ok 0 of 64\n");
        EXPECT_EQ(Health(l.port), "no answer") << "no PROXY header";
        EXPECT_EQ(Health(l.port, "PROXY TCP4 203.0.113.7\r\n"), "no answer");
        const std::string log = LogOfCall(l, v1, xff, "end: hang-up");
        EXPECT_NE(log.find("start: caller 203.0.113.7 via 127.0.0.1, web"), std::string::npos)
            << log;
        EXPECT_NE(log.find("refused: "), std::string::npos) << log;
    }
    {
        Listener l({"--proxy-from", "127.0.0.1"}); // an HTTP proxy on this host
        ASSERT_NE(l.port, 0);
        const std::string log = LogOfCall(l, "", xff, "end: hang-up");
        EXPECT_NE(log.find("start: caller 198.51.100.9 via 127.0.0.1, web"), std::string::npos)
            << log;
    }
    {
        Listener l({"--proxy-protocol", "--proxy-from", "10.0.0.0/8"});
        ASSERT_NE(l.port, 0);
        EXPECT_EQ(Health(l.port, v1), "no answer");
        const std::string log = l.LogWith("refused: ");
        EXPECT_NE(log.find("refused: PROXY header expected from 127.0.0.1, not within "
                           "--proxy-from"),
                  std::string::npos)
            << log;
    }
    {
        Listener l({"--proxy-from", "10.0.0.0/8"}); // a header from anyone else proves nothing
        ASSERT_NE(l.port, 0);
        const std::string log = LogOfCall(l, "", xff, "end: hang-up");
        EXPECT_NE(log.find("start: caller 127.0.0.1, web"), std::string::npos) << log;
    }
}

} // namespace
} // namespace korveld
