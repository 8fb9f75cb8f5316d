// The fallback copy, the documents folder and the saved-file line, with POSIX calls. The
// fallback copy may land in a directory other users can write (the temporary directory), so
// it is only ever a new file: created exclusively, never through a symbolic link, readable by
// its owner alone.
#include "apply/application_places.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/application_file.h"

namespace korveld {

namespace {

bool Absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// Makes `dir` and every missing parent with `mode`; true when it is a directory afterwards.
bool MakeDirectories(const std::string& dir, mode_t mode)
{
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), mode);
    }
    ::mkdir(dir.c_str(), mode);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Eight random hex digits: the part of the fallback name nobody can guess ahead.
std::string RandomHex()
{
    uint32_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof n)) {
        n = static_cast<uint32_t>(std::time(nullptr)) ^ (static_cast<uint32_t>(::getpid()) << 16) ^
            static_cast<uint32_t>(std::clock());
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", n);
    return hex;
}

// Writes all of `bytes` to `fd`; the errno of the failure, or 0.
int WriteAllBytes(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// A new file holding `bytes` in `dir`; its path, or empty with `errnum` set.
std::string KeepIn(const std::string& dir, std::string_view bytes, std::string_view stamp,
                   int& errnum)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string path =
            dir + "/KORVELD-" + std::string(stamp) + "-" + RandomHex() + ".APP";
        const int fd = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            errnum = errno;
            return {};
        }
        errnum = WriteAllBytes(fd, bytes);
        if (::close(fd) != 0 && errnum == 0 && errno != EINTR) {
            errnum = errno;
        }
        if (errnum == 0) {
            return path;
        }
        ::unlink(path.c_str());
        return {};
    }
    errnum = EEXIST;
    return {};
}

// The local time as 20261224-113501.
std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

// `path` without a leading "./", made absolute against the working directory.
std::string AbsoluteAgainstCwd(std::string_view path)
{
    if (path.starts_with('/')) {
        return std::string(path);
    }
    while (path.starts_with("./")) {
        path.remove_prefix(2);
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return std::string(path);
    }
    std::string out = cwd;
    if (!out.ends_with('/')) {
        out += '/';
    }
    return out + std::string(path);
}

} // namespace

PlaceEnvironment PlaceEnvironment::FromProcess()
{
    PlaceEnvironment env;
    env.xdg_state_home = std::getenv("XDG_STATE_HOME");
    env.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
    env.home = std::getenv("HOME");
    env.tmpdir = std::getenv("TMPDIR");
    return env;
}

std::vector<std::string> FallbackDirectories(const PlaceEnvironment& env)
{
    std::vector<std::string> dirs;
    if (Absolute(env.xdg_state_home)) {
        dirs.push_back(std::string(env.xdg_state_home) + "/korveld");
    }
    if (Absolute(env.home)) {
        dirs.push_back(std::string(env.home) + "/.local/state/korveld");
    }
    dirs.push_back(Absolute(env.tmpdir) ? env.tmpdir : "/tmp");
    return dirs;
}

KeptCopy KeepCopy(std::string_view bytes, std::span<const std::string> directories,
                  std::string_view stamp)
{
    KeptCopy kept;
    for (size_t i = 0; i < directories.size(); ++i) {
        const std::string& dir = directories[i];
        if (i + 1 < directories.size() && !MakeDirectories(dir, 0700)) {
            kept.errnum = errno;
            continue;
        }
        kept.path = KeepIn(dir, bytes, stamp, kept.errnum);
        if (!kept.path.empty()) {
            kept.errnum = 0;
            break;
        }
    }
    return kept;
}

std::string KeepWhatWasTyped(const FileError& error, const PlaceEnvironment& env)
{
    const std::vector<std::string> dirs = FallbackDirectories(env);
    const KeptCopy kept = KeepCopy(error.application, dirs, Stamp());
    if (kept.path.empty()) {
        return "korveld: what was typed could not be kept either: " +
               std::string(std::strerror(kept.errnum)) + "\n";
    }
    return "korveld: what was typed is kept in " + kept.path + "\n";
}

std::string DocumentsFolder(std::string_view user_dirs, const char* home)
{
    if (!Absolute(home)) {
        return {};
    }
    const std::string home_dir = home;
    // The line XDG_DOCUMENTS_DIR="$HOME/Papers" (or an absolute path in the quotes).
    constexpr std::string_view Key = "XDG_DOCUMENTS_DIR=\"";
    for (size_t at = 0; at < user_dirs.size();) {
        size_t end = user_dirs.find('\n', at);
        end = end == std::string_view::npos ? user_dirs.size() : end;
        std::string_view line = user_dirs.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(Key) || !line.ends_with('"')) {
            continue;
        }
        line = line.substr(Key.size(), line.size() - Key.size() - 1);
        if (line.starts_with("$HOME")) {
            std::string dir = home_dir + std::string(line.substr(5));
            // "$HOME/" alone names the home directory itself: no documents folder of its own.
            return dir == home_dir || dir == home_dir + "/" ? home_dir : dir;
        }
        if (line.starts_with('/')) {
            return std::string(line);
        }
    }
    return home_dir + "/Documents";
}

std::string MakeDocumentsFolder(const PlaceEnvironment& env)
{
    std::string config = Absolute(env.xdg_config_home)
                             ? std::string(env.xdg_config_home)
                             : (Absolute(env.home) ? std::string(env.home) + "/.config" : "");
    std::string user_dirs;
    if (!config.empty()) {
        if (std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "re")) {
            char buf[4096];
            const size_t n = std::fread(buf, 1, sizeof buf, f);
            user_dirs.assign(buf, n);
            std::fclose(f);
        }
    }
    const std::string dir = DocumentsFolder(user_dirs, env.home);
    return !dir.empty() && MakeDirectories(dir, 0755) ? dir : std::string();
}

std::string SavedApplicationLine(const std::string& path)
{
    char resolved[PATH_MAX];
    const std::string shown =
        ::realpath(path.c_str(), resolved) != nullptr ? resolved : AbsoluteAgainstCwd(path);
    return "korveld: the application is saved in " + shown + "\n";
}

} // namespace korveld
