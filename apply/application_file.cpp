// Writing the application file with POSIX calls, every one checked. Only a regular file is
// written: anything else of that name is refused as access denied. A write is repeated
// until all its bytes are in the file; one that makes no progress is the disk being full.
#include "apply/application_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace korveld {

namespace {

// The character bytes of rows first..last, each followed by CR LF if `line_ends`.
std::string Rows(const TextScreen& screen, int first, int last, bool line_ends)
{
    std::string out;
    for (int row = first; row <= last; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            out.push_back(static_cast<char>(screen.At(col, row).ch));
        }
        if (line_ends) {
            out += "\r\n";
        }
    }
    return out;
}

// Number of "access denied": KORVELD.APP is something other than a regular file.
constexpr int AccessDenied = 5;

class File {
  public:
    // Opens without blocking, so that a FIFO, a device or a socket of that name is refused
    // at once instead of waiting for a reader or a carrier; a regular file then gets
    // blocking writes again.
    // `open`, when set, gives the descriptor instead.
    File(const std::string& path, int flags, FilePart part,
         const ApplicationFile::PartOpener& open = {})
        : path_(path), part_(part)
    {
        if (open) {
            fd_ = open(part);
        } else {
            do {
                fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
            } while (fd_ < 0 && errno == EINTR);
        }
        if (fd_ < 0) {
            const int err = errno;
            // A FIFO without a reader and a socket refuse the open with ENXIO.
            struct stat st {};
            if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
                Fail(AccessDenied, FileStep::Open, 0, FileFault::NotRegular);
            }
            Fail(DosErrorNumber(err), FileStep::Open, err);
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            FailSystem(FileStep::Open);
        }
        if (!S_ISREG(st.st_mode)) {
            Fail(AccessDenied, FileStep::Open, 0, FileFault::NotRegular);
        }
        const int fl = ::fcntl(fd_, F_GETFL);
        if (fl < 0 || ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            FailSystem(FileStep::Open);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (fd_ >= 0) {
            ::close(fd_); // only reached when an exception other than ours passes
        }
    }

    void Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                FailSystem(FileStep::Write);
            }
            if (n == 0) {
                Fail(DiskFullError, FileStep::Write, 0, FileFault::NoProgress);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    void Close()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            FailSystem(FileStep::Close);
        }
    }

  private:
    // Closes the file (a close error is not reported: the first failure is) and throws.
    [[noreturn]] void Fail(int number, FileStep step, int errnum,
                           FileFault fault = FileFault::System)
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        throw FileError(number, part_, step, errnum, path_, fault);
    }
    // The failure of the call just made, by its errno.
    [[noreturn]] void FailSystem(FileStep step)
    {
        const int err = errno;
        Fail(DosErrorNumber(err), step, err);
    }

    std::string path_;
    int fd_ = -1;
    FilePart part_;
};

} // namespace

FileError::FileError(int number_, FilePart part_, FileStep step_, int errnum_, std::string path_,
                     FileFault fault_)
    : std::runtime_error("file error"), number(number_), part(part_), step(step_), errnum(errnum_),
      path(std::move(path_)), fault(fault_)
{
}

std::string FileErrorExplanation(const FileError& error, std::string_view cwd)
{
    std::string_view path = error.path;
    std::string shown;
    if (!path.starts_with('/') && !cwd.empty()) {
        while (path.starts_with("./")) {
            path.remove_prefix(2);
        }
        shown = std::string(cwd);
        if (!shown.ends_with('/')) {
            shown += '/';
        }
    }
    shown += path;
    const char* doing = "cannot write";
    switch (error.step) {
    case FileStep::Open:
        doing = error.part == FilePart::General ? "cannot create" : "cannot open for appending";
        break;
    case FileStep::Write: break;
    case FileStep::Close: doing = "cannot close"; break;
    }
    std::string why;
    switch (error.fault) {
    case FileFault::System: why = std::strerror(error.errnum); break;
    case FileFault::NotRegular: why = "Not a regular file"; break;
    case FileFault::NoProgress: why = "No bytes were written (disk full)"; break;
    }
    return "korveld: " + std::string(doing) + " " + shown + ": " + why + "\n";
}

std::string RuntimeErrorLine(const FileError& error)
{
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", error.number % 1000,
                  static_cast<unsigned>(error.part), static_cast<unsigned>(error.step));
    return line;
}

int DosErrorNumber(int errnum)
{
    switch (errnum) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EINVAL: return 12;
    case ENXIO:
    case ENODEV: return 15;
    case EIO: return 29;
    case EBUSY:
    case ETXTBSY: return 32;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DiskFullError;
    default: return 31;
    }
}

void ApplicationFile::WriteGeneralPart(const TextScreen& screen, bool complete) const
{
    general_ = Rows(screen, 3, 25, true);
    try {
        File file(Path(), O_WRONLY | O_CREAT | O_TRUNC, FilePart::General, open_);
        file.Write(general_);
        file.Close();
    } catch (FileError& e) {
        e.application = general_;
        throw;
    }
    if (written_) {
        written_(FilePart::General, complete);
    }
}

void ApplicationFile::AppendFormPart(const TextScreen& screen) const
{
    const std::string form = Rows(screen, 7, 21, true) + Rows(screen, 25, 25, false);
    try {
        File file(Path(), O_WRONLY | O_APPEND, FilePart::Form, open_);
        file.Write(form);
        file.Close();
    } catch (FileError& e) {
        e.application = general_ + form;
        throw;
    }
    if (written_) {
        written_(FilePart::Form, true);
    }
}

} // namespace korveld
