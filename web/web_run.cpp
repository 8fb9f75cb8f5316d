// The listener's loop (accept, count, fork) and one caller's run in its own process: the
// program through the WebSocket, the application into the spool, the log lines.
#include "web/web_run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apply/application_file.h"
#include "console/unique_fd.h"
#include "music/player.h"
#include "music/renderer_api.h"
#include "program/run.h"
#include "program/spooled_application.h"
#include "vt/call_log.h"
#include "vt/line.h"
#include "vt/proxy_protocol.h"
#include "vt/spool.h"
#include "web/caller_places.h"
#include "web/opus_stream.h"
#include "web/vga_encoder.h"
#include "web/web_connection.h"
#include "web/web_exec.h"
#include "web/web_host.h"
#include "web/web_policy.h"

namespace korveld {

namespace {

constexpr int ExitUsage = 64;
constexpr int ExitUnavailable = 69;
// The first descriptor systemd hands over (sd_listen_fds).
constexpr int ListenFdsStart = 3;
// Processes serving connections that are not callers yet (the page's fetch, a busy screen)
// may run beside the callers, up to this many more.
constexpr int ExtraConnections = 16;

int signal_pipe_write = -1;

void OnSignal(int signo)
{
    const int saved = errno;
    const auto b = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe_write, &b, 1);
    errno = saved;
}

#ifndef KORVELD_PAGE_DIR
#define KORVELD_PAGE_DIR "/usr/share/korveld"
#endif

// The page: beside the program (the build tree), or in the data directory of an install.
std::optional<std::string> ReadPage()
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string dir(exe, static_cast<size_t>(n));
    dir.resize(dir.rfind('/'));
    for (const std::string& path :
         {dir + "/korveld.html", dir + "/../share/korveld/korveld.html"}) {
        if (const auto bytes = ReadWholeFile(path)) {
            return std::string(bytes->begin(), bytes->end());
        }
    }
    return std::nullopt;
}

// The listening socket: the one systemd handed over, or a new one on `text`.
int ListeningSocket(const std::string& text, std::string& error)
{
    if (text == "systemd") {
        const char* pid = std::getenv("LISTEN_PID");
        const char* fds = std::getenv("LISTEN_FDS");
        if (pid == nullptr || fds == nullptr || std::atol(pid) != ::getpid() ||
            std::atoi(fds) < 1) {
            error = "--web systemd: no listening socket was handed over (LISTEN_FDS)";
            return -1;
        }
        ::fcntl(ListenFdsStart, F_SETFD, FD_CLOEXEC);
        return ListenFdsStart;
    }
    const auto address = ParseListenAddress(text);
    if (!address) {
        error = "--web: not [ADDR:]PORT: " + text;
        return -2;
    }
    const bool v6 = address->address.find(':') != std::string::npos;
    const bool any = address->address.empty();
    const int fd = ::socket(v6 || any ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = -1;
    if (v6 || any) {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(address->port));
        a.sin6_addr = in6addr_any;
        if (!any) {
            ::inet_pton(AF_INET6, address->address.c_str(), &a.sin6_addr);
        }
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(address->port));
        ::inet_pton(AF_INET, address->address.c_str(), &a.sin_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, 128) != 0) {
        error = "cannot listen on " + text + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

struct CallerParts {
    std::string page;
    std::string glyphs;
    std::string spool_dir;
    std::string log_path;
    const RendererApi* renderer = nullptr; // the music's; nullptr: no sound (--silent)
};

// The program's player that plays through a stream the caller's run keeps (the run lets go
// of its player before it hands the host back, while the host may still pump the stream),
// and has the host pump the stream at once after each start and stop.
class StreamPlayer final : public Player {
  public:
    StreamPlayer(Player& stream, WebHost& host) : stream_(stream), host_(host) {}
    void StartModule(std::span<const uint8_t> module, uint8_t polling, uint8_t chain) override
    {
        stream_.StartModule(module, polling, chain);
        host_.WakePump();
    }
    void StopModule() override
    {
        stream_.StopModule();
        host_.WakePump();
    }

  private:
    Player& stream_;
    WebHost& host_;
};

// The program korveld: as the program that started this listener named it, else beside the
// listener (the build tree).
std::string ProgramFile()
{
    if (const char* named = std::getenv(ProgramFileVariable); named != nullptr && *named != '\0') {
        return named;
    }
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
    dir.resize(std::min(dir.size(), dir.rfind('/')));
    return dir + "/korveld";
}

// A web terminal's call: the door serves it with telnet on one end of a socket pair, in a
// process of its own, and this process relays the other end to the WebSocket.
int RunTelnetCaller(WebConnection& host, const std::string& caller, const WebCommandLine& cl,
                    const CallerParts& parts, CallLog& log)
{
    log.Event("start: " + caller + ", web telnet, \"" + host.user_agent() + "\"");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        log.Event("end: no socket pair for the door: " + std::string(std::strerror(errno)));
        return ExitUnavailable;
    }
    const pid_t door = ::fork();
    if (door == 0) {
        ::close(pair[0]);
        ::dup2(pair[1], STDIN_FILENO);
        ::dup2(pair[1], STDOUT_FILENO);
        ::close(pair[1]);
        // The door is the program itself, as inetd would start it: korveld --telnet.
        const std::string program = ProgramFile();
        std::vector<std::string> args = {program,
                                         "--telnet",
                                         "--outdir=" + parts.spool_dir,
                                         "--log=" + parts.log_path,
                                         "--idle=" + std::to_string(cl.idle_minutes),
                                         "--max-minutes=" + std::to_string(cl.max_minutes)};
        if (!cl.cp437) {
            args.emplace_back("--charset=utf-8");
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(ExitUnavailable);
    }
    ::close(pair[1]);
    if (door < 0) {
        ::close(pair[0]);
        log.Event("end: no process for the door: " + std::string(std::strerror(errno)));
        return ExitUnavailable;
    }
    host.RelayTelnet(pair[0]);
    int status = 0;
    while (::waitpid(door, &status, 0) < 0 && errno == EINTR) {
    }
    log.Event("end: " + caller + ", web telnet, " + std::to_string(host.bytes_sent()) +
              " bytes sent");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

// Who is on a connection: the caller's address for the log and the spool's name.
struct CallerAddress {
    std::string shown; // "203.0.113.7", "203.0.113.7 via 10.0.0.2"
    std::string host;  // the caller's address alone; "" when the socket has none
};

// The connection's peer; with --proxy-protocol, the caller a trusted balancer's PROXY header
// names. `refusal` is set when the call must not start.
CallerAddress CallerOf(int fd, const WebCommandLine& cl, std::string& refusal)
{
    ProxiedCaller found =
        CallerOfSocket(fd, cl.proxy_protocol, cl.proxy_from, SystemLineClock(), false);
    refusal = std::move(found.refusal);
    return {std::move(found.shown), std::move(found.host)};
}

// The options of a caller's connection `fd`, accepted.
WebConnectionOptions ConnectionOptionsOf(int fd, CallerPlaces& places, const WebCommandLine& cl,
                                         const CallerParts& parts)
{
    WebConnectionOptions options;
    options.fd = fd;
    options.page = parts.page;
    options.glyphs = parts.glyphs;
    options.origins = cl.origins;
    options.take_place = [&places] { return places.Take(::getpid()); };
    options.health = [&places] { return places.Health(); };
    return options;
}

// The limits of a `vga` caller's call.
WebHostOptions HostOptionsOf(const WebCommandLine& cl)
{
    return {.idle_limit_ms = int64_t{cl.idle_minutes} * 60'000,
            .call_limit_ms = cl.max_minutes > 0 ? int64_t{cl.max_minutes} * 60'000 : -1};
}

// Behind an HTTP proxy within --proxy-from, the caller is the one its X-Forwarded-For names.
void TakeForwardedFor(const WebConnection& host, const std::optional<ProxyAddress>& peer,
                      const WebCommandLine& cl, CallerAddress& address)
{
    if (!peer || !IsTrusted(*peer, cl.proxy_from)) {
        return;
    }
    if (const auto forwarded = ForwardedFor(host.forwarded_for())) {
        address = {*forwarded + " via " + address.shown, *forwarded};
    }
}

// How a call ended, for its log line.
std::string HowItEnded(const RunOutcome& outcome, const WebCommandLine& cl)
{
    switch (outcome.way) {
    case RunOutcome::Way::Orderly: return "orderly";
    case RunOutcome::Way::FileError: {
        std::string line = RuntimeErrorLine(*outcome.error);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        return "file error: " + line;
    }
    case RunOutcome::Way::Ended: break;
    }
    return outcome.reason == EndReason::Idle
               ? "time-out: no key for " + std::to_string(cl.idle_minutes) + " min"
           : outcome.reason == EndReason::CallTooLong ? "time-out: the longest call"
                                                      : "hang-up (the page was closed)";
}

// One connection, in its own process. Returns the process's exit status.
int RunCaller(int fd, CallerPlaces& places, const WebCommandLine& cl, const CallerParts& parts)
{
    std::string refusal;
    CallerAddress address = CallerOf(fd, cl, refusal);
    if (!refusal.empty()) {
        CallLog(parts.log_path, 0).Event("refused: " + refusal);
        ::close(fd);
        return 0;
    }
    const bool proxied = address.shown != address.host;
    const std::optional<ProxyAddress> peer = PeerAddress(fd);
    std::optional<WebConnection> connection;
    try {
        connection.emplace(ConnectionOptionsOf(fd, places, cl, parts));
    } catch (const std::runtime_error&) {
        return ExitUnavailable;
    }
    CallLog log(parts.log_path, 0);
    const WebCaller kind = connection->AwaitCaller();
    if (!proxied) {
        TakeForwardedFor(*connection, peer, cl, address);
    }
    const std::string caller = "caller " + address.shown;
    if (kind == WebCaller::None) {
        if (!connection->refused_origin().empty()) {
            log.Event("refused: " + caller + ", a page of " + connection->refused_origin() +
                      " is not allowed here (Host " + connection->refused_host() +
                      "; --origin allows it)");
        } else if (connection->busy() && !connection->user_agent().empty()) {
            log.Event("busy: " + caller + ", \"" + connection->user_agent() + "\"");
        }
        return 0;
    }
    if (kind == WebCaller::Telnet) {
        return RunTelnetCaller(*connection, caller, cl, parts, log);
    }
    log.Event("start: " + caller + ", web, \"" + connection->user_agent() + "\"");

    Spool spool(parts.spool_dir, SpoolHostName(),
                address.host.empty() ? "n0-u0" : SpoolCallerOfAddress(address.host));
    SpooledApplication application(spool, log, parts.spool_dir);

    OpusStreamPlayer stream(parts.renderer);
    WebHost host(*connection, HostOptionsOf(cl));
    std::unique_ptr<Player> player;
    if (stream.HasSound()) {
        host.SetPump([&](int64_t now_ms) {
            stream.SetListening(host.Listening());
            return stream.Pump(now_ms, host);
        });
        player = std::make_unique<StreamPlayer>(stream, host);
    } else {
        player = std::make_unique<SilentPlayer>();
    }
    const RunOutcome outcome = RunProgramOn(host, player, application.file());
    host.SetPump(nullptr);
    application.KeepOpen();
    const SoundFigures sound = stream.Figures();
    log.Event("end: " + HowItEnded(outcome, cl) + ", " + application.last() + ", " +
              std::to_string(connection->bytes_sent()) + " bytes sent, " +
              std::to_string(host.frames_skipped()) + " frames skipped, " +
              std::to_string(sound.packets_sent) + " sound packets sent, " +
              std::to_string(sound.packets_dropped) + " dropped");
    return outcome.way == RunOutcome::Way::FileError ? outcome.error->number : outcome.status;
}

} // namespace

// Takes the signals the listener's pipe holds, reaping the callers' processes that ended;
// false once SIGTERM or SIGINT came.
bool TakeListenerSignals(int fd, int& children, bool running, CallerPlaces& places)
{
    char b[64];
    ssize_t n = 0;
    while ((n = ::read(fd, b, sizeof b)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            running = running && b[i] != SIGTERM && b[i] != SIGINT;
        }
    }
    pid_t pid = 0;
    while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        places.Release(pid);
        --children;
    }
    return running;
}

// What every caller's process starts from: the spool (checked), the log, the page and the
// glyphs of the window's font. Returns the exit status to refuse the start with, or -1.
int PrepareCallers(const WebCommandLine& cl, CallerParts& parts)
{
    parts.spool_dir = cl.outdir;
    if (parts.spool_dir.empty()) {
        if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
            parts.spool_dir = state;
            parts.spool_dir.resize(std::min(parts.spool_dir.size(), parts.spool_dir.find(':')));
        }
    }
    if (parts.spool_dir.empty()) {
        std::fprintf(stderr, "korveld: --web needs --outdir DIR (the spool of applications)\n");
        return ExitUsage;
    }
    parts.log_path = cl.log.empty() ? parts.spool_dir + "/korveld.log" : cl.log;
    if (const auto problem = CheckSpoolDirectory(parts.spool_dir)) {
        CallLog(parts.log_path, 0).Event("refused: " + problem->line);
        std::fprintf(stderr, "korveld: %s\n", problem->line.c_str());
        return problem->exit_status;
    }
    const auto page = ReadPage();
    if (!page) {
        std::fprintf(stderr,
                     "korveld: the page korveld.html is not beside the program nor in "
                     "%s\n",
                     KORVELD_PAGE_DIR);
        return ExitUnavailable;
    }
    parts.page = *page;
    const LoadedFont font = LoadCp437Font("");
    if (!font.error.empty()) {
        std::fprintf(stderr, "korveld: %s\n", font.error.c_str());
        return ExitUnavailable;
    }
    parts.glyphs = GlyphsMessage(font.font);
    // The music's renderer is loaded once here, so every caller's process has it mapped from
    // the start; without it (or with --silent) the callers get no sound.
    parts.renderer = cl.silent ? nullptr : PluginAdplugRenderer();
    return -1;
}

// What a caller's process puts back and closes of the listener's before it serves.
struct ListenerActions {
    struct sigaction chld, term, intr;
    std::array<int, 3> fds; // the listening socket and the signal pipe
};

// Accepts one connection and forks its caller's process (beyond the processes' cap it is
// closed unanswered); true when a process was started.
bool AcceptCaller(const ListenerActions& saved, CallerPlaces& places, const WebCommandLine& cl,
                  const CallerParts& parts, int children)
{
    const int conn = ::accept4(saved.fds[0], nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
        return false;
    }
    if (children >= cl.max_callers + ExtraConnections) {
        ::close(conn); // beyond even the busy screen
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sigaction(SIGCHLD, &saved.chld, nullptr);
        ::sigaction(SIGTERM, &saved.term, nullptr);
        ::sigaction(SIGINT, &saved.intr, nullptr);
        for (const int fd : saved.fds) {
            ::close(fd);
        }
        ::_exit(RunCaller(conn, places, cl, parts));
    }
    ::close(conn);
    return pid > 0;
}

int WebMain(const WebCommandLine& cl)
{
    CallerParts parts;
    if (const int refused = PrepareCallers(cl, parts); refused >= 0) {
        return refused;
    }
    std::string error;
    const int listen_fd = ListeningSocket(cl.listen, error);
    if (listen_fd < 0) {
        std::fprintf(stderr, "korveld: %s\n", error.c_str());
        return listen_fd == -2 ? ExitUsage : ExitUnavailable;
    }

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "korveld: %s\n", std::strerror(errno));
        return ExitUnavailable;
    }
    const UniqueFd signal_read(pipe_fds[0]);
    const UniqueFd signal_write(pipe_fds[1]);
    signal_pipe_write = pipe_fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    struct sigaction old_chld {
    }, old_term{}, old_int{};
    ::sigaction(SIGCHLD, &sa, &old_chld);
    ::sigaction(SIGTERM, &sa, &old_term);
    ::sigaction(SIGINT, &sa, &old_int);
    std::signal(SIGPIPE, SIG_IGN);

    CallLog log(parts.log_path, 0);
    for (const std::string& event : RecoverDeadWork(parts.spool_dir, SpoolHostName())) {
        log.Event(event);
    }
    log.Event("listening: " + cl.listen + ", at most " + std::to_string(cl.max_callers) +
              " callers");
    // On SIGTERM the listener drains: every connection still gets an answer (the health check
    // 503, a caller the busy screen), the calls in flight run to their end, and the listener
    // exits once the last of its processes has.
    std::optional<CallerPlaces> places_made;
    try {
        places_made.emplace(cl.max_callers);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "korveld: %s\n", e.what());
        return ExitUnavailable;
    }
    CallerPlaces& places = *places_made;
    int children = 0;
    bool running = true;
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {signal_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const bool was_running = running;
            running = TakeListenerSignals(signal_read.get(), children, running, places);
            if (was_running && !running) {
                places.Drain();
                log.Event("draining: " + std::to_string(children) + " connections in flight");
            }
        }
        if (!running && children <= 0) {
            break;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const ListenerActions saved{
            old_chld, old_term, old_int, {listen_fd, pipe_fds[0], pipe_fds[1]}};
        children += AcceptCaller(saved, places, cl, parts, children) ? 1 : 0;
    }
    log.Event("stopped listening");
    ::sigaction(SIGCHLD, &old_chld, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::close(listen_fd);
    return 0;
}

} // namespace korveld
