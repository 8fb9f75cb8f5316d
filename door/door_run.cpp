// The door's run: from the drop file to the last log line.
#include "door/door_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/application_file.h"
#include "door/door_host.h"
#include "door/door_line.h"
#include "door/drop_file.h"
#include "music/player.h"
#include "program/run.h"
#include "program/spooled_application.h"
#include "vt/call_limits.h"
#include "vt/call_log.h"
#include "vt/proxy_protocol.h"
#include "vt/spool.h"

namespace korveld {

namespace {

constexpr int ExitUsage = 64;
constexpr int ExitHangUp = 129;
constexpr size_t DropFileMax = 64 * 1024;

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The whole file, or nullopt with `error` set.
std::optional<std::string> ReadSmallFile(const std::string& path, std::string& error)
{
    // Not blocking: a FIFO without a writer must not hold the door for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read drop file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "drop file " + path + " is not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read drop file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > DropFileMax) {
            error = "drop file " + path + " is larger than 64 KiB";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

const char* FormatName(DropFormat format)
{
    switch (format) {
    case DropFormat::Door32Sys: return "DOOR32.SYS";
    case DropFormat::DoorSys: return "DOOR.SYS";
    case DropFormat::DorInfo: return "DORINFO.DEF";
    }
    return "?";
}

// "SIGUSR1" for the signal's number; "SIGRTMIN+2" for a real-time one.
std::string SignalName(int sig)
{
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    }
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string Quoted(std::string_view s)
{
    return "\"" + std::string(s) + "\"";
}

// Nothing the door or a library prints may reach stderr: it may be the caller's line.
void SilenceStderr()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

} // namespace

int DoorMain(const DoorCommandLine& cl)
{
    DoorParts parts;
    parts.report_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    SilenceStderr();
    const int status = RunDoor(cl, parts);
    if (parts.report_fd >= 0) {
        ::close(parts.report_fd);
    }
    if (status > ExitHangUp && status <= 128 + 64) {
        // Ended by a signal other than a hang-up: end by it, as its default action does.
        const int sig = status - 128;
        std::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        std::raise(sig);
    }
    return status;
}

namespace {

// Where a run's caller, spool and log are, from the command line and the drop file.
struct Place {
    std::optional<DropFile> drop;
    std::string spool_dir;
    std::string log_path;
};

// The place of a run with a drop file; refuses a missing or malformed one (exit 64).
std::optional<Place> PlaceOfDropFile(const DoorCommandLine& cl, const DoorParts& parts)
{
    const std::string drop_dir = DirectoryOf(cl.drop_file);
    Place place{std::nullopt, cl.outdir.empty() ? drop_dir : cl.outdir,
                cl.log.empty() ? drop_dir + "/korveld.log" : cl.log};
    std::string error;
    if (const auto bytes = ReadSmallFile(cl.drop_file, error)) {
        auto parsed = ParseDropFile(cl.drop_file, *bytes);
        place.drop = std::move(parsed.file);
        error = std::move(parsed.error);
    }
    if (!place.drop) {
        CallLog(place.log_path, 0).Event("refused: " + error);
        ReportRefusal(parts.report_fd, error, {STDIN_FILENO, STDOUT_FILENO});
        return std::nullopt;
    }
    return place;
}

// The place of a --telnet run: the spool from --outdir or systemd's StateDirectory=, the log
// in it unless told; refuses a run without a spool (exit 64).
std::optional<Place> PlaceOfTelnet(const DoorCommandLine& cl, const DoorParts& parts)
{
    Place place{std::nullopt, cl.outdir, cl.log};
    if (const char* state = std::getenv("STATE_DIRECTORY");
        place.spool_dir.empty() && state != nullptr) {
        place.spool_dir = state;
        place.spool_dir.resize(std::min(place.spool_dir.find(':'), place.spool_dir.size()));
    }
    if (place.spool_dir.empty()) {
        if (!place.log_path.empty()) {
            CallLog(place.log_path, 0).Event("refused: --telnet needs --outdir");
        }
        ReportRefusal(parts.report_fd, "--telnet needs --outdir", {STDIN_FILENO, STDOUT_FILENO});
        return std::nullopt;
    }
    if (place.log_path.empty()) {
        place.log_path = place.spool_dir + "/korveld.log";
    }
    return place;
}

// The door host's options for `place`; `line` is told which line the caller is on,
// `call_capped` whether the call's maximum length is shorter than the board's time.
DoorOptions OptionsOf(const DoorCommandLine& cl, const Place& place, const DoorParts& parts,
                      std::string& line, bool& call_capped)
{
    DoorOptions options;
    options.cp437 = cl.cp437;
    options.detect_charset = cl.detect_charset;
    options.colour = cl.colour;
    options.blink_as_bright = cl.blink_as_bright;
    options.reduced_motion = cl.reduced_motion;
    options.idle_limit_ms = int64_t{cl.idle_minutes} * 60'000;
    options.clock = parts.clock;
    int64_t board_time_ms = -1;
    line = "telnet";
    options.telnet = true;
    if (parts.telnet_fd >= 0) {
        options.in_fd = options.out_fd = parts.telnet_fd;
    }
    if (const auto& drop = place.drop) {
        options.rows = drop->screen_rows;
        board_time_ms = drop->time_left_s < 0 ? -1 : int64_t{drop->time_left_s} * 1000;
        options.telnet = UseInheritedSocket(*drop, IsSocket(drop->comm_handle));
        line = "stdio";
        if (options.telnet) {
            options.in_fd = options.out_fd = drop->comm_handle;
            line = "socket " + std::to_string(drop->comm_handle);
        }
    }
    // The longest call is the board's time limit where it is shorter.
    options.time_left_ms = CallTimeLimitMs(board_time_ms, cl.max_minutes);
    call_capped = options.time_left_ms != board_time_ms;
    return options;
}

// Who is on a socket line: the caller's address for the log and the spool's name.
struct Caller {
    std::string shown; // "203.0.113.7:4711", "203.0.113.7:4711 via 10.0.0.2:40112", ""
    std::string host;  // the caller's host alone; "" when the line has no address
};

// The caller on the socket `fd`; with --proxy-protocol, from the header the trusted balancer
// sends first. `refusal` is set when the door must not start.
Caller CallerOn(int fd, const DoorCommandLine& cl, const DoorParts& parts, std::string& refusal)
{
    LineClock& clock = parts.clock != nullptr ? *parts.clock : SystemLineClock();
    ProxiedCaller found = CallerOfSocket(fd, cl.proxy_protocol, cl.proxy_from, clock, true);
    refusal = std::move(found.refusal);
    return {std::move(found.shown), std::move(found.host)};
}

// The log line of a file error: the DOS line and the cause in the system's words.
std::string FileErrorEvent(const FileError& e)
{
    std::string why = FileErrorExplanation(e, "");
    while (!why.empty() && why.back() == '\n') {
        why.pop_back();
    }
    std::string error_line = RuntimeErrorLine(e);
    while (!error_line.empty() && (error_line.back() == '\n' || error_line.back() == '\r')) {
        error_line.pop_back();
    }
    return "file error: " + error_line + " " + why;
}

// The log line of a run the front end ended; `call_capped`: the call's maximum length, not
// the board's time, was the time limit.
std::string EndEvent(const RunOutcome& outcome, const DoorCommandLine& cl, bool call_capped)
{
    switch (outcome.reason) {
    case EndReason::TimeUp:
        return call_capped ? "time-out: the call reached its maximum length, " +
                                 std::to_string(cl.max_minutes) + " minutes"
                           : std::string("time-out: the caller's time ran out");
    case EndReason::Idle:
        return "time-out: no key for " + std::to_string(cl.idle_minutes) +
               (cl.idle_minutes == 1 ? " minute" : " minutes");
    case EndReason::CallTooLong: return "time-out: the call reached its maximum length";
    case EndReason::Signal: return "ended by " + SignalName(outcome.signal);
    default: return "hang-up";
    }
}

// The exit status of a run the front end ended.
int EndStatus(const RunOutcome& outcome)
{
    switch (outcome.reason) {
    case EndReason::TimeUp:
    case EndReason::Idle:
    case EndReason::CallTooLong: return 0;
    case EndReason::Signal: return 128 + outcome.signal;
    default: return ExitHangUp;
    }
}

std::string TraitsEvent(const DoorTraits& t)
{
    return std::string("terminal: ") + (t.answered ? "answered" : "silent") + ", " +
           std::string(DescriptionOf(t.colour)) + (t.cp437 ? ", code page 437" : ", UTF-8") +
           ", probes " + std::to_string(t.probe_ms) + " ms";
}

// The spool checked before the caller sees anything, and the work its node's dead
// processes left recovered; the exit status to refuse the start with, or nullopt.
std::optional<int> ReadySpool(const Place& place, const DoorParts& parts, CallLog& log,
                              const std::string& host_name)
{
    if (const auto problem = CheckSpoolDirectory(place.spool_dir)) {
        log.Event("refused: " + problem->line);
        ReportRefusal(parts.report_fd, problem->line,
                      {STDIN_FILENO, STDOUT_FILENO, place.drop ? place.drop->comm_handle : -1});
        return problem->exit_status;
    }
    for (const std::string& event : RecoverDeadWork(place.spool_dir, host_name)) {
        log.Event(event);
    }
    return std::nullopt;
}

// The log's start line: a board's caller by handle, user and drop file (and the address
// behind a balancer), our own telnet caller by address; then the line.
std::string StartEvent(const Place& place, const DoorCommandLine& cl, const Caller& caller,
                       const std::string& line)
{
    const auto& drop = place.drop;
    const std::string who = drop ? "caller " + Quoted(drop->handle) + " user " +
                                       std::to_string(drop->user_number) + ", " +
                                       FormatName(drop->format) +
                                       (cl.proxy_protocol ? " from " + caller.shown : "")
                                 : "caller " + caller.shown;
    return "start: " + who + ", " + line;
}

} // namespace

int RunDoor(const DoorCommandLine& cl, const DoorParts& parts)
{
    const std::optional<Place> found =
        cl.drop_file.empty() ? PlaceOfTelnet(cl, parts) : PlaceOfDropFile(cl, parts);
    if (!found) {
        return ExitUsage;
    }
    const Place& place = *found;
    const int node = place.drop ? place.drop->node : 0;
    const int user = place.drop ? place.drop->user_number : 0;
    CallLog log(place.log_path, node);
    const std::string host_name = SpoolHostName();
    if (const auto refused = ReadySpool(place, parts, log, host_name)) {
        return *refused;
    }

    std::string line;
    bool call_capped = false;
    const DoorOptions options = OptionsOf(cl, place, parts, line, call_capped);
    std::string refusal;
    Caller caller;
    if (options.telnet) {
        caller = CallerOn(options.in_fd, cl, parts, refusal);
    } else if (cl.proxy_protocol) {
        refusal = "--proxy-protocol needs a socket line, not " + line;
    }
    if (!refusal.empty()) {
        log.Event("refused: " + refusal);
        ReportRefusal(parts.report_fd, refusal,
                      {STDIN_FILENO, STDOUT_FILENO, options.in_fd, options.out_fd});
        return ExitUsage;
    }
    log.Event(StartEvent(place, cl, caller, line));

    // A board's caller by node and user; our own telnet caller by address.
    Spool spool(place.spool_dir, host_name,
                place.drop || caller.host.empty()
                    ? "n" + std::to_string(node) + "-u" + std::to_string(user)
                    : SpoolCallerOfAddress(caller.host));
    SpooledApplication application(spool, log, place.spool_dir);

    std::unique_ptr<DoorHost> host;
    try {
        host = std::make_unique<DoorHost>(options);
    } catch (const RunEnded& e) {
        const bool signal = e.reason == EndReason::Signal;
        log.Event(signal ? SignalName(e.signal) + " before the start" : "hang-up before the start");
        return signal ? 128 + e.signal : ExitHangUp;
    }
    log.Event(TraitsEvent(host->traits()));

    // A door never opens an audio device.
    std::unique_ptr<Player> player = std::make_unique<SilentPlayer>();
    Host* layer = parts.layer ? &parts.layer(*host) : nullptr;
    const RunOutcome outcome = RunProgramOn(*host, player, application.file(),
                                            {.layer = layer, .reduced_motion = cl.reduced_motion});
    switch (outcome.way) {
    case RunOutcome::Way::Orderly:
        application.KeepOpen();
        log.Event("end: " + std::to_string(host->bytes_sent()) + " bytes sent, " +
                  std::to_string(host->frames_skipped()) + " frames skipped");
        return outcome.status;
    case RunOutcome::Way::FileError:
        log.Event(FileErrorEvent(*outcome.error));
        application.KeepOpen();
        return outcome.status;
    case RunOutcome::Way::Ended: break;
    }
    log.Event(EndEvent(outcome, cl, call_capped));
    application.KeepOpen();
    return EndStatus(outcome);
}

} // namespace korveld
