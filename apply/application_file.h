// The application file KORVELD.APP: the filled-in forms copied cell by cell off the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/text_screen.h"

namespace korveld {

inline constexpr const char* ApplicationFileName = "KORVELD.APP";

// Where a file operation failed, as the error line shows it (segment:offset). Stable:
//   segment 0001 WriteGeneralPart, 0002 AppendFormPart;
//   offset 0010 create / open for appending, 0020 write, 0030 close.
enum class FileStep : uint16_t { Open = 0x0010, Write = 0x0020, Close = 0x0030 };
enum class FilePart : uint16_t { General = 0x0001, Form = 0x0002 };

// Why a file operation failed when no system error says it: something other than a
// regular file has the file's name, or a write put no bytes into the file.
enum class FileFault : uint8_t { System = 0, NotRegular = 1, NoProgress = 2 };

// A failed file operation: ends the program with "Runtime error NNN at SSSS:OOOO." and
// the DOS error number as exit status.
struct FileError : std::runtime_error {
    // `errnum` is the failed call's errno (0 with a FileFault other than System); `path`
    // the file's name as opened.
    FileError(int number, FilePart part, FileStep step, int errnum, std::string path,
              FileFault fault = FileFault::System);
    int number; // the DOS error number (2, 3, 4, 5, 101, ...)
    FilePart part;
    FileStep step;
    int errnum;
    std::string path;
    FileFault fault;
    // The whole application as the file was to hold it once this part was in: the general
    // part, and after it the second part when that one failed. What a fallback copy keeps.
    std::string application;
};

// "Runtime error 005 at 0001:0010." followed by CR LF.
std::string RuntimeErrorLine(const FileError& error);

// The same failure in the words of the system, for a person, followed by LF:
//   "korveld: cannot create /home/ann/KORVELD.APP: Read-only file system"
// A relative path is made absolute against `cwd` (the working directory, or empty when
// it cannot be named; the path is then given as it was opened).
std::string FileErrorExplanation(const FileError& error, std::string_view cwd);

// DOS error number of a failed call's errno:
//   ENOENT 2 (file not found), ENOTDIR, ENAMETOOLONG, ELOOP 3 (path not found),
//   EMFILE, ENFILE 4 (too many open files), EACCES, EPERM, EROFS, EISDIR 5 (access
//   denied), EBADF 6 (invalid handle), ENOMEM 8 (insufficient memory), EINVAL 12
//   (invalid access code), ENXIO, ENODEV 15 (invalid drive), EIO 29 (write fault),
//   EBUSY, ETXTBSY 32 (sharing violation), ENOSPC, EDQUOT, EFBIG 101 (disk full);
//   anything else 31 (general failure).
int DosErrorNumber(int errnum);

// Number of the error "fewer bytes written than asked": the disk is full.
inline constexpr int DiskFullError = 101;

class ApplicationFile {
  public:
    // The file lives in `directory` (the current directory unless a test says otherwise).
    explicit ApplicationFile(std::string directory = ".")
        : path_(std::move(directory) + "/" + ApplicationFileName)
    {
    }

    // Called after a part has been written and the file closed; `complete`: the
    // application is whole with it.
    using PartWritten = std::function<void(FilePart, bool complete)>;
    // The same bytes in the file at `path` (a door's spool), `written` told of every part.
    static ApplicationFile AtPath(std::string path, PartWritten written)
    {
        ApplicationFile file;
        file.path_ = std::move(path);
        file.written_ = std::move(written);
        return file;
    }
    // Opens the file for a part instead of by its name: a descriptor open for writing where
    // the part's bytes go (for the second part, the end), or -1 with errno set. The
    // application file closes it.
    using PartOpener = std::function<int(FilePart)>;
    // The same bytes in files that `open` gives (a door's spool); `path` names them in
    // errors, `written` is told of every part.
    static ApplicationFile Opened(std::string path, PartOpener open, PartWritten written)
    {
        ApplicationFile file = AtPath(std::move(path), std::move(written));
        file.open_ = std::move(open);
        return file;
    }

    // Creates the file (or empties it) and writes rows 3-25 of `screen`, each as 80
    // character bytes and CR LF: 1886 bytes. Throws FileError on the first failure; what
    // reached the file stays, and the error carries the whole part.
    // `complete`: no form part follows (tells `written`).
    void WriteGeneralPart(const TextScreen& screen, bool complete = true) const;
    // Opens the existing file for appending and writes rows 7-21 with CR LF and row 25
    // without: 1310 bytes. Throws FileError on the first failure, carrying the general part
    // written last and this part after it.
    void AppendFormPart(const TextScreen& screen) const;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    PartWritten written_;
    PartOpener open_;
    // The last general part written (or tried), the start of the whole application should
    // the second part fail.
    mutable std::string general_;
};

} // namespace korveld
