// The spool's files. Every name the door writes is made with O_CREAT | O_EXCL | O_NOFOLLOW
// or by link(), which never follows a link at the new name and never replaces a file: a
// symlink or file placed at any of those names is skipped, never written through. Publishing
// is link + unlink, atomic on every local file system and on NFS (where renameat2 with
// RENAME_NOREPLACE is refused); renameat2 serves only a file system without hard links.
#include "vt/spool.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korveld {

namespace {

constexpr std::string_view WorkPrefix = ".korveld-";
constexpr std::string_view WorkSuffix = ".part";
constexpr int ExitCantCreate = 73;
constexpr int ExitIoError = 74;
constexpr int NumberedNames = 999; // "-2" ... "-999"; then random suffixes
constexpr int RandomTries = 64;

// 16 hexadecimal digits nobody can guess: from getrandom, or (where it fails) from the
// clock, which still differs between tries. O_EXCL keeps the names safe either way.
std::string RandomHex()
{
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
                0x9E3779B97F4A7C15ull ^
            static_cast<uint64_t>(::getpid());
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
    return hex;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` (not followed) is the file open at `fd`.
bool NamesFile(const std::string& path, int fd)
{
    struct stat at {
    }, open{};
    return ::lstat(path.c_str(), &at) == 0 && ::fstat(fd, &open) == 0 && SameFile(at, open);
}

// Gives the file open at `fd`, named `from`, the name `to` unless `to` exists; `from` goes.
// 0 or an errno (EEXIST: the name is taken).
int LinkNoReplace(int fd, const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    const int err = errno;
    // NFS: a link request sent again after its answer was lost reports EEXIST although the
    // first one made the name. The name then holds our file.
    if (NamesFile(to, fd)) {
        ::unlink(from.c_str());
        return 0;
    }
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
        // No hard links on this file system.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        return errno;
    }
    return err;
}

// Gives the file open at `fd` and named `from` the first free name of `stem` + n + ".APP" +
// `suffix`. The path, or nullopt with `error` set.
std::optional<std::string> PublishAs(int fd, const std::string& from, const std::string& stem,
                                     const std::string& suffix, std::string& error)
{
    const auto attempt = [&](const std::string& tail) -> std::optional<std::optional<std::string>> {
        const std::string path = stem + tail + ".APP" + suffix;
        const int err = LinkNoReplace(fd, from, path);
        if (err == 0) {
            return std::optional<std::string>(path);
        }
        if (err != EEXIST) {
            error = "cannot move " + from + " to " + path + ": " + std::strerror(err);
            return std::optional<std::string>();
        }
        return std::nullopt; // taken: the next name
    };
    for (int n = 1; n <= NumberedNames; ++n) {
        if (auto done = attempt(n == 1 ? std::string() : "-" + std::to_string(n))) {
            return *done;
        }
    }
    for (int i = 0; i < RandomTries; ++i) {
        if (auto done = attempt("-" + RandomHex())) {
            return *done;
        }
    }
    error = "no free name for " + stem + ".APP";
    return std::nullopt;
}

std::string WorkName(const std::string& stem)
{
    return std::string(WorkPrefix) + stem + "-" + std::to_string(::getpid()) + "-" + RandomHex() +
           std::string(WorkSuffix);
}

// Creates a new work file for `stem` in `directory`; the descriptor (read and append) and its
// path, or -1 with errno set.
int CreateWork(const std::string& directory, const std::string& stem, std::string& path)
{
    for (int i = 0; i < RandomTries; ++i) {
        path = directory + "/" + WorkName(stem);
        const int fd =
            ::open(path.c_str(),
                   O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Copies the bytes of the file open at `from` (readable) to the end of `to`. False with errno
// set on a failure.
bool CopyFile(int from, int to)
{
    char buf[8192];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                if (w == 0) {
                    errno = ENOSPC;
                }
                return false;
            }
            done += w;
        }
        at += n;
    }
}

// A work file's name taken apart: ".korveld-" stem "-" pid "-" random ".part", the stem
// "YYYYMMDD-HHMMSS-" host "-n" node "-u" user, or "YYYYMMDD-HHMMSS-" host "-t" address.
struct ParsedWork {
    std::string stem;
    std::string host;
    int pid = 0;
};

std::optional<ParsedWork> ParseWorkName(std::string_view name)
{
    if (!name.starts_with(WorkPrefix) || !name.ends_with(WorkSuffix)) {
        return std::nullopt;
    }
    name.remove_prefix(WorkPrefix.size());
    name.remove_suffix(WorkSuffix.size());
    const size_t random_at = name.rfind('-');
    if (random_at == std::string_view::npos || name.size() - random_at != 17) {
        return std::nullopt;
    }
    const size_t pid_at = name.rfind('-', random_at - 1);
    if (pid_at == std::string_view::npos) {
        return std::nullopt;
    }
    ParsedWork w;
    const std::string_view pid = name.substr(pid_at + 1, random_at - pid_at - 1);
    const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), w.pid);
    if (ec != std::errc{} || end != pid.data() + pid.size() || w.pid <= 0) {
        return std::nullopt;
    }
    const std::string_view stem = name.substr(0, pid_at);
    constexpr size_t HostAt = 16; // after "YYYYMMDD-HHMMSS-"
    if (stem.size() <= HostAt || stem[8] != '-' || stem[15] != '-') {
        return std::nullopt;
    }
    // A telnet caller's part ("-t" and an address without '-') follows the host.
    if (const size_t caller_at = stem.rfind('-');
        caller_at > HostAt && caller_at + 1 < stem.size() && stem[caller_at + 1] == 't') {
        w.stem = std::string(stem);
        w.host = std::string(stem.substr(HostAt, caller_at - HostAt));
        return w;
    }
    const size_t user_at = stem.rfind("-u");
    const size_t node_at = user_at == std::string_view::npos || user_at == 0
                               ? std::string_view::npos
                               : stem.rfind("-n", user_at - 1);
    if (node_at == std::string_view::npos || node_at <= HostAt) {
        return std::nullopt;
    }
    w.stem = std::string(stem);
    w.host = std::string(stem.substr(HostAt, node_at - HostAt));
    return w;
}

bool ProcessRuns(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

std::string SpoolHostName()
{
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) {
        name[0] = '\0';
    }
    std::string host;
    for (const char* p = name; *p && *p != '.' && host.size() < 32; ++p) {
        const char c = *p;
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        host.push_back(keep ? c : '_');
    }
    return host.empty() ? "host" : host;
}

std::string SpoolStem(const std::tm& t, std::string_view host, int node, int user_number)
{
    return SpoolStem(t, host, "n" + std::to_string(node) + "-u" + std::to_string(user_number));
}

std::string SpoolStem(const std::tm& t, std::string_view host, std::string_view caller)
{
    char when[64];
    std::snprintf(when, sizeof when, "%04d%02d%02d-%02d%02d%02d-", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return when + std::string(host) + "-" + std::string(caller);
}

std::string SpoolCallerOfAddress(std::string_view address)
{
    std::string part = "t";
    for (const char c : address.substr(0, 64)) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        part.push_back(keep ? c : '_');
    }
    return part;
}

std::optional<SpoolProblem> CheckSpoolDirectory(const std::string& directory)
{
    const auto problem = [&](int err) {
        const bool cannot_create = err == ENOENT || err == ENOTDIR || err == EACCES ||
                                   err == EPERM || err == EROFS || err == ELOOP ||
                                   err == ENAMETOOLONG || err == ENOSPC || err == EDQUOT;
        return SpoolProblem{cannot_create ? ExitCantCreate : ExitIoError,
                            "spool " + directory + ": " + std::strerror(err)};
    };
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
        return problem(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return problem(ENOTDIR);
    }
    const std::string probe = directory + "/" + std::string(WorkPrefix) + "probe-" +
                              std::to_string(::getpid()) + "-" + RandomHex();
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return problem(errno);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

std::vector<std::string> RecoverDeadWork(const std::string& directory, std::string_view host)
{
    std::vector<std::string> events;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        return events;
    }
    std::vector<ParsedWork> dead;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
        const auto work = ParseWorkName(e->d_name);
        if (work && work->host == host && work->pid != ::getpid() && !ProcessRuns(work->pid)) {
            dead.push_back(*work);
            names.emplace_back(e->d_name);
        }
    }
    for (size_t i = 0; i < dead.size(); ++i) {
        const std::string from = directory + "/" + names[i];
        // Taken by renaming it to a work file of this process: of two doors that try at
        // once only one can, and if this one dies meanwhile the next finds it again.
        const std::string claimed = directory + "/" + WorkName(dead[i].stem);
        if (::rename(from.c_str(), claimed.c_str()) != 0) {
            continue; // another door took it, or it went
        }
        const int fd = ::open(claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) {
                ::close(fd);
            }
            ::rename(claimed.c_str(), from.c_str()); // not ours to touch
            continue;
        }
        const std::string pid = std::to_string(dead[i].pid);
        if (st.st_size == 0) {
            ::unlink(claimed.c_str());
            events.push_back("removed the empty work file of dead process " + pid + ": " + from);
        } else {
            std::string error;
            if (const auto kept =
                    PublishAs(fd, claimed, directory + "/" + dead[i].stem, ".incomplete", error)) {
                events.push_back("application of dead process " + pid +
                                 " kept incomplete: " + *kept);
            } else {
                events.push_back("application of dead process " + pid + " left in " + claimed +
                                 ": " + error);
            }
        }
        ::close(fd);
    }
    return events;
}

Spool::Spool(std::string directory, std::string host, int node, int user_number)
    : Spool(std::move(directory), std::move(host),
            "n" + std::to_string(node) + "-u" + std::to_string(user_number))
{
}

Spool::Spool(std::string directory, std::string host, std::string caller)
    : directory_(std::move(directory)), host_(std::move(host)), caller_(std::move(caller))
{
}

Spool::~Spool()
{
    Close();
}

void Spool::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    work_path_.clear();
    stem_.clear();
}

int Spool::OpenPart(bool first, std::time_t now)
{
    if (first) {
        if (open()) {
            Abandon(); // an earlier application cut short: kept as it stands
            Close();   // or, if that failed, left for RecoverDeadWork
        }
        std::tm local{};
        ::localtime_r(&now, &local);
        stem_ = SpoolStem(local, host_, caller_);
        fd_ = CreateWork(directory_, stem_, work_path_);
        if (fd_ < 0) {
            const int err = errno;
            error_ = "cannot create a work file in " + directory_ + ": " + std::strerror(err);
            work_path_.clear();
            errno = err;
            return -1;
        }
    } else if (!open()) {
        error_ = "no application open in " + directory_;
        errno = ENOENT;
        return -1;
    }
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

std::optional<std::string> Spool::Publish(const std::string& suffix)
{
    if (!NamesFile(work_path_, fd_)) {
        // The work name was removed or taken (a cleaner of dot files): the bytes are still
        // in the open file, and go to a new work file.
        std::string fresh;
        const int copy = CreateWork(directory_, stem_, fresh);
        if (copy < 0 || !CopyFile(fd_, copy)) {
            error_ = "work file " + work_path_ +
                     " was removed or replaced, and no copy could be "
                     "made: " +
                     std::strerror(errno);
            if (copy >= 0) {
                ::close(copy);
                ::unlink(fresh.c_str());
            }
            return std::nullopt;
        }
        ::close(fd_);
        fd_ = copy;
        work_path_ = fresh;
    }
    auto path = PublishAs(fd_, work_path_, directory_ + "/" + stem_, suffix, error_);
    if (path) {
        Close();
    }
    return path;
}

std::optional<std::string> Spool::PartWritten(bool complete)
{
    if (!open() || !complete) {
        return std::nullopt;
    }
    return Publish("");
}

std::optional<std::string> Spool::Abandon()
{
    if (!open()) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) {
        // Not a byte reached it (the first write failed): nothing to keep.
        if (NamesFile(work_path_, fd_)) {
            ::unlink(work_path_.c_str());
        }
        Close();
        return std::nullopt;
    }
    return Publish(".incomplete");
}

} // namespace korveld
