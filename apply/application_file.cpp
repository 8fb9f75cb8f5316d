// Writing the application file with POSIX calls, every one checked. A write is repeated
// until all its bytes are in the file; one that makes no progress is the disk being full.
#include "apply/application_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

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

class File {
  public:
    File(const std::string& path, int flags, FilePart part) : part_(part)
    {
        do {
            fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            throw FileError(DosErrorNumber(errno), part_, FileStep::Open);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (fd_ >= 0) {
            ::close(fd_); // only reached when a write failed: that error is reported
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
                throw FileError(DosErrorNumber(errno), part_, FileStep::Write);
            }
            if (n == 0) {
                throw FileError(DiskFullError, part_, FileStep::Write);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    void Close()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            throw FileError(DosErrorNumber(errno), part_, FileStep::Close);
        }
    }

  private:
    int fd_ = -1;
    FilePart part_;
};

} // namespace

FileError::FileError(int number_, FilePart part_, FileStep step_)
    : std::runtime_error("file error"), number(number_), part(part_), step(step_)
{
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

void ApplicationFile::WriteGeneralPart(const TextScreen& screen) const
{
    File file(Path(), O_WRONLY | O_CREAT | O_TRUNC, FilePart::General);
    file.Write(Rows(screen, 3, 25, true));
    file.Close();
}

void ApplicationFile::AppendFormPart(const TextScreen& screen) const
{
    File file(Path(), O_WRONLY | O_APPEND, FilePart::Form);
    file.Write(Rows(screen, 7, 21, true));
    file.Write(Rows(screen, 25, 25, false));
    file.Close();
}

} // namespace korveld
