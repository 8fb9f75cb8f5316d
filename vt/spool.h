// The spool of applications a door leaves for the sysop: one file per application, named
// from the time it was begun, the host, and the caller: the node and the caller's user
// number for a board's caller, the caller's address for a telnet caller of our own,
//   20261224-113501-bbs1-n3-u42.APP   20261224-113501-bbs1-t203.0.113.7.APP
// with exactly the bytes of KORVELD.APP. Several hosts may share one spool directory (NFS):
// the host's name keeps their names apart, and nothing relies on a step that NFS lacks.
//
// While an application is being made its bytes live in a work file of this process in the
// same directory, created new under a name nobody can guess and never through a link:
//   .korveld-20261224-113501-bbs1-n3-u42-4711-9f2c41d07ab35e68.part
//            (the application's stem)    pid  random
// Only a complete application gets its final name: a hard link to the work file, made only
// where no file has that name yet, then the work name removed; so a collector never sees a
// half-written file under *.APP, and two processes that want one name never overwrite each
// other. A name that is taken gets "-2" ... "-999" before its extension, then a random
// suffix. An application the caller did not finish (hang-up, time-out, file error) is kept
// under its name with ".incomplete" added when it holds any bytes, and removed when it holds
// none. A process that died before either leaves its work file; the next door started on the
// same host turns it into ".APP.incomplete" (RecoverDeadWork).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korveld {

// This host's name as spool names carry it: the first label of the host name, letters,
// digits and '-' kept, anything else '_', at most 32 bytes; "host" when it has none.
std::string SpoolHostName();

// "20261224-113501-bbs1-n3-u42" for 2026-12-24 11:35:01 (local time), host bbs1, node 3,
// user 42.
std::string SpoolStem(const std::tm& local, std::string_view host, int node, int user_number);
// The same with the caller's part given: "n3-u42", or one of SpoolCallerOfAddress.
std::string SpoolStem(const std::tm& local, std::string_view host, std::string_view caller);

// The caller part of a telnet caller at `address` (an IPv4 or IPv6 address as text): "t" and
// the address, every byte but letters, digits and '.' as '_' ("t2001_db8__1").
std::string SpoolCallerOfAddress(std::string_view address);

// Why the spool directory cannot be used, as the door refuses to start.
struct SpoolProblem {
    int exit_status = 0; // 73 (cannot create) or 74 (input/output error), as sysexits has them
    std::string line;    // one line, no line end: "spool /x: No such file or directory"
};

// Checks that `directory` exists, is a directory and takes a new file (one is made and
// removed again). nullopt when it does.
std::optional<SpoolProblem> CheckSpoolDirectory(const std::string& directory);

// Turns the work files in `directory` of this host's processes that no longer run into
// ".APP.incomplete" files (empty ones are removed). Returns one line per file for the log.
// Two doors recovering at once never both take one file.
std::vector<std::string> RecoverDeadWork(const std::string& directory, std::string_view host);

class Spool {
  public:
    Spool(std::string directory, std::string host, int node, int user_number);
    // `caller`: the name's caller part, as SpoolStem takes it.
    Spool(std::string directory, std::string host, std::string caller);
    ~Spool(); // an application still open stays in its work file, for RecoverDeadWork
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const std::string& directory() const { return directory_; }
    // The work file of the application being made; empty while none is.
    const std::string& WorkPath() const { return work_path_; }

    // A descriptor for the next part of an application begun at `now`, open for appending,
    // that the caller writes and closes; -1 with errno set (and error()) when it cannot be
    // had. `first`: a new application, in a new work file (one still open is first kept as
    // incomplete); else the part goes to the end of the open one (ENOENT when none is).
    int OpenPart(bool first, std::time_t now);

    // A part of the application has been written and closed; `complete` when no further
    // part follows. Returns the final path once the application got it; nullopt while it
    // is still open, or when that failed (`error()` says why; the work file then stays).
    std::optional<std::string> PartWritten(bool complete);

    // The run ends: an application still open is kept under its name marked incomplete, or
    // removed when it holds no byte. Returns the path kept; nullopt when nothing was kept
    // (also when that failed: then open() stays true and error() says why).
    std::optional<std::string> Abandon();

    bool open() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

  private:
    std::optional<std::string> Publish(const std::string& suffix);
    void Close();

    std::string directory_;
    std::string host_;
    std::string caller_;
    std::string stem_;      // of the open application
    std::string work_path_; // of the open application
    int fd_ = -1;           // the open application's work file
    std::string error_;
};

} // namespace korveld
