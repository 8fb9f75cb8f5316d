// The door's run: from the drop file to the last log line.
#include "door/door_run.h"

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
#include "door/door_limits.h"
#include "door/door_line.h"
#include "door/door_log.h"
#include "door/drop_file.h"
#include "door/spool.h"
#include "music/player.h"
#include "program/run.h"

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

std::string PeerName(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return "";
    }
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    } else {
        return "";
    }
    return std::string(host) + ":" + std::to_string(port);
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

int RunDoor(const DoorCommandLine& cl, const DoorParts& parts)
{
    std::optional<DropFile> drop;
    std::string spool_dir = cl.outdir;
    std::string log_path = cl.log;
    if (!cl.drop_file.empty()) {
        const std::string drop_dir = DirectoryOf(cl.drop_file);
        if (spool_dir.empty()) {
            spool_dir = drop_dir;
        }
        if (log_path.empty()) {
            log_path = drop_dir + "/korveld.log";
        }
        std::string error;
        const auto bytes = ReadSmallFile(cl.drop_file, error);
        if (bytes) {
            auto parsed = ParseDropFile(cl.drop_file, *bytes);
            drop = std::move(parsed.file);
            error = std::move(parsed.error);
        }
        if (!drop) {
            DoorLog(log_path, 0).Event("refused: " + error);
            ReportRefusal(parts.report_fd, error, {STDIN_FILENO, STDOUT_FILENO});
            return ExitUsage;
        }
    } else {
        if (spool_dir.empty()) {
            if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
                spool_dir = state; // systemd's StateDirectory=
                if (const size_t colon = spool_dir.find(':'); colon != std::string::npos) {
                    spool_dir.resize(colon);
                }
            }
        }
        if (spool_dir.empty()) {
            if (!log_path.empty()) {
                DoorLog(log_path, 0).Event("refused: --telnet needs --outdir");
            }
            ReportRefusal(parts.report_fd, "--telnet needs --outdir",
                          {STDIN_FILENO, STDOUT_FILENO});
            return ExitUsage;
        }
        if (log_path.empty()) {
            log_path = spool_dir + "/korveld.log";
        }
    }

    const int node = drop ? drop->node : 0;
    const int user = drop ? drop->user_number : 0;
    DoorLog log(log_path, node);
    if (const auto problem = CheckSpoolDirectory(spool_dir)) {
        log.Event("refused: " + problem->line);
        ReportRefusal(parts.report_fd, problem->line,
                      {STDIN_FILENO, STDOUT_FILENO, drop ? drop->comm_handle : -1});
        return problem->exit_status;
    }
    const std::string host_name = SpoolHostName();
    for (const std::string& event : RecoverDeadWork(spool_dir, host_name)) {
        log.Event(event);
    }

    DoorOptions options;
    options.cp437 = cl.cp437;
    options.detect_charset = cl.detect_charset;
    options.colour = cl.colour;
    options.blink_as_bright = cl.blink_as_bright;
    options.idle_limit_ms = int64_t{cl.idle_minutes} * 60'000;
    int64_t board_time_ms = -1;
    options.clock = parts.clock;
    std::string line = "stdio";
    if (drop) {
        options.rows = drop->screen_rows;
        board_time_ms = drop->time_left_s < 0 ? -1 : int64_t{drop->time_left_s} * 1000;
        if (UseInheritedSocket(*drop, IsSocket(drop->comm_handle))) {
            options.in_fd = options.out_fd = drop->comm_handle;
            options.telnet = true;
            line = "socket " + std::to_string(drop->comm_handle);
        }
    } else {
        options.telnet = true;
        line = "telnet";
    }
    // The longest call is the board's time limit where it is shorter.
    options.time_left_ms = CallTimeLimitMs(board_time_ms, cl.max_minutes);
    const bool call_capped = options.time_left_ms != board_time_ms;
    std::string caller = drop ? "caller " + Quoted(drop->handle) + " user " + std::to_string(user) +
                                    ", " + FormatName(drop->format)
                              : "caller " + PeerName(options.in_fd);
    log.Event("start: " + caller + ", " + line);

    Spool spool(spool_dir, host_name, node, user);
    const auto written = [&](FilePart, bool complete) {
        if (const auto path = spool.PartWritten(complete)) {
            log.Event("application saved: " + *path);
        } else if (complete) {
            log.Event("application not moved: " + spool.error());
        }
    };
    const ApplicationFile file = ApplicationFile::Opened(
        spool_dir,
        [&](FilePart part) {
            return spool.OpenPart(part == FilePart::General, std::time(nullptr));
        },
        written);
    const auto keep_open_application = [&] {
        if (const auto kept = spool.Abandon()) {
            log.Event("application kept incomplete: " + *kept);
        } else if (spool.open()) {
            log.Event("application left in " + spool.WorkPath() + ": " + spool.error());
        }
    };

    std::unique_ptr<DoorHost> host;
    try {
        host = std::make_unique<DoorHost>(options);
    } catch (const RunEnded& e) {
        log.Event(e.reason == EndReason::Signal ? SignalName(e.signal) + " before the start"
                                                : "hang-up before the start");
        return e.reason == EndReason::Signal ? 128 + e.signal : ExitHangUp;
    }
    log.Event(std::string("terminal: ") + (host->traits().answered ? "answered" : "silent") + ", " +
              std::string(DescriptionOf(host->traits().colour)) +
              (host->traits().cp437 ? ", code page 437" : ", UTF-8") + ", probes " +
              std::to_string(host->traits().probe_ms) + " ms");

    // A door never opens an audio device.
    std::unique_ptr<Player> player = std::make_unique<SilentPlayer>();
    std::optional<std::reference_wrapper<Host>> layer;
    if (parts.layer) {
        layer = parts.layer(*host);
    }
    const RunOutcome outcome =
        RunProgramOn(*host, player, file, {.layer = layer ? &layer->get() : nullptr});
    switch (outcome.way) {
    case RunOutcome::Way::Orderly:
        keep_open_application();
        log.Event("end: " + std::to_string(host->bytes_sent()) + " bytes sent, " +
                  std::to_string(host->frames_skipped()) + " frames skipped");
        return outcome.status;
    case RunOutcome::Way::FileError: {
        const FileError& e = *outcome.error;
        std::string why = FileErrorExplanation(e, "");
        while (!why.empty() && why.back() == '\n') {
            why.pop_back();
        }
        std::string error_line = RuntimeErrorLine(e);
        while (!error_line.empty() && (error_line.back() == '\n' || error_line.back() == '\r')) {
            error_line.pop_back();
        }
        log.Event("file error: " + error_line + " " + why);
        keep_open_application();
        return e.number;
    }
    case RunOutcome::Way::Ended: break;
    }
    switch (outcome.reason) {
    case EndReason::TimeUp:
        log.Event(call_capped ? "time-out: the call reached its maximum length, " +
                                    std::to_string(cl.max_minutes) + " minutes"
                              : std::string("time-out: the caller's time ran out"));
        break;
    case EndReason::Idle:
        log.Event("time-out: no key for " + std::to_string(cl.idle_minutes) +
                  (cl.idle_minutes == 1 ? " minute" : " minutes"));
        break;
    case EndReason::CallTooLong: log.Event("time-out: the call reached its maximum length"); break;
    case EndReason::Signal: log.Event("ended by " + SignalName(outcome.signal)); break;
    default: log.Event("hang-up"); break;
    }
    keep_open_application();
    switch (outcome.reason) {
    case EndReason::TimeUp:
    case EndReason::Idle:
    case EndReason::CallTooLong: return 0;
    case EndReason::Signal: return 128 + outcome.signal;
    default: return ExitHangUp;
    }
}

} // namespace korveld
