// The spool of applications a door leaves for the sysop: one file per application, named
// from the time it was begun, the node and the caller's user number,
//   20261224-113501-n3-u42.APP
// with exactly the bytes of KORVELD.APP. While an application is being made its bytes live
// in a work file of this process in the same directory (".korveld-PID.part"); only a
// complete application is moved to its final name, in one rename, so a collector never sees
// a half-written file there. An application the caller did not finish (hang-up, time-out)
// is kept under its name with ".incomplete" added. A name that is taken gets "-2", "-3", ...
// before its extension; nothing is ever overwritten.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace korveld {

// "20261224-113501-n3-u42" for 2026-12-24 11:35:01 (local time), node 3, user 42.
std::string SpoolStem(const std::tm& local, int node, int user_number);

class Spool {
  public:
    Spool(std::string directory, int node, int user_number);

    const std::string& directory() const { return directory_; }
    // Where the application file is written while it is being made.
    const std::string& WorkPath() const { return work_path_; }

    // A part of the application has reached the work file at `now`; `complete` when no
    // further part follows. Returns the final path once the application was moved there;
    // nullopt while it is still open, or when the move failed (`error()` says why; the work
    // file then stays).
    std::optional<std::string> PartWritten(bool complete, std::time_t now);

    // The run ends: an application still open is kept under its name marked incomplete.
    // Returns that path, or nullopt when nothing was open (or the move failed).
    std::optional<std::string> Abandon();

    bool open() const { return open_; }
    const std::string& error() const { return error_; }

  private:
    std::optional<std::string> MoveTo(const std::string& suffix);

    std::string directory_;
    int node_;
    int user_number_;
    std::string work_path_;
    bool open_ = false;     // the work file holds an application not yet moved
    std::time_t begun_ = 0; // when its first part was written
    std::string error_;
};

} // namespace korveld
