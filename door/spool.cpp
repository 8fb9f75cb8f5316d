// Moving applications into the spool. The move never replaces a file: renameat2 with
// RENAME_NOREPLACE where the file system knows it, else link + unlink, which is just as
// atomic for the name the collector looks at.
#include "door/spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace korveld {

namespace {

// Gives `from` the name `to` unless `to` exists. 0 or an errno.
int MoveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

} // namespace

std::string SpoolStem(const std::tm& t, int node, int user_number)
{
    char stem[96];
    std::snprintf(stem, sizeof stem, "%04d%02d%02d-%02d%02d%02d-n%d-u%d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, node, user_number);
    return stem;
}

Spool::Spool(std::string directory, int node, int user_number)
    : directory_(std::move(directory)), node_(node), user_number_(user_number),
      work_path_(directory_ + "/.korveld-" + std::to_string(::getpid()) + ".part")
{
}

std::optional<std::string> Spool::MoveTo(const std::string& suffix)
{
    std::tm local{};
    ::localtime_r(&begun_, &local);
    const std::string stem = directory_ + "/" + SpoolStem(local, node_, user_number_);
    for (int n = 1; n < 1000; ++n) {
        const std::string path =
            stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".APP" + suffix;
        const int err = MoveNoReplace(work_path_, path);
        if (err == 0) {
            open_ = false;
            return path;
        }
        if (err != EEXIST) {
            error_ = "cannot move " + work_path_ + " to " + path + ": " + std::strerror(err);
            return std::nullopt;
        }
    }
    error_ = "no free name for " + stem + ".APP";
    return std::nullopt;
}

std::optional<std::string> Spool::PartWritten(bool complete, std::time_t now)
{
    if (!open_) {
        open_ = true;
        begun_ = now;
    }
    if (!complete) {
        return std::nullopt;
    }
    return MoveTo("");
}

std::optional<std::string> Spool::Abandon()
{
    if (!open_) {
        return std::nullopt;
    }
    return MoveTo(".incomplete");
}

} // namespace korveld
