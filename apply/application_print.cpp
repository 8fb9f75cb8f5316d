// The application file read back as UTF-8 text.
#include "apply/application_print.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/cp437.h"
#include "console/utf8.h"
#include "console/unique_fd.h"

namespace korveld {

namespace {

// Each line takes 82 bytes with its CR LF, except the last line of a two-part file, which has
// none: the second part is 15 * 82 + 80 = 1310 bytes. These counts must stay in step with the rows
// that ApplicationFile writes, or its own files are refused here.
constexpr size_t LineBytes = 80;
constexpr size_t GeneralLines = 23;
constexpr size_t FormLines = 15;
constexpr size_t GeneralBytes = GeneralLines * (LineBytes + 2); // 1886
constexpr size_t TwoPartBytes = GeneralBytes + FormLines * (LineBytes + 2) + LineBytes; // 3196

constexpr uint8_t Up = 0x1E;   // ▲
constexpr uint8_t Down = 0x1F; // ▼

// 80 bytes alternating `first` and `second` from column 1.
bool IsBorder(std::string_view line, uint8_t first, uint8_t second)
{
    // Indexes `line` without a length check, so the caller must pass a full 80 bytes. `i` counts
    // from 0, so `first` falls on the odd columns.
    for (size_t i = 0; i < LineBytes; ++i) {
        if (static_cast<uint8_t>(line[i]) != (i % 2 == 0 ? first : second)) {
            return false;
        }
    }
    return true;
}

// A file too large to be an application is refused without reading it whole.
constexpr size_t ReadLimit = TwoPartBytes + 1;

} // namespace

std::optional<std::string> PrintApplication(std::string_view bytes)
{
    // Accepting just these two sizes guarantees that every line cut out below is a full 80 bytes.
    if (bytes.size() != GeneralBytes && bytes.size() != TwoPartBytes) {
        return std::nullopt;
    }
    const size_t lines = bytes.size() == GeneralBytes ? GeneralLines : GeneralLines + FormLines + 1;
    const auto line = [&](size_t n) { return bytes.substr(n * (LineBytes + 2), LineBytes); };
    for (size_t n = 0; n < lines; ++n) {
        const size_t end = n * (LineBytes + 2) + LineBytes;
        // In a two-part file the last line, n = 38, ends at 38 * 82 + 80 = 3196, the file's size,
        // so no CR LF is looked for there.
        if (end < bytes.size() && bytes.substr(end, 2) != "\r\n") {
            return std::nullopt;
        }
    }
    if (!IsBorder(line(0), Up, Down) || !IsBorder(line(GeneralLines - 1), Down, Up) ||
        (lines > GeneralLines && !IsBorder(line(lines - 1), Up, Down))) {
        return std::nullopt;
    }
    std::string out;
    // A code page 437 glyph needs at most three bytes in UTF-8; the extra one is the LF.
    out.reserve(lines * (LineBytes * 3 + 1));
    for (size_t n = 0; n < lines; ++n) {
        for (const char c : line(n)) {
            char utf8[4];
            // Without the cast to uint8_t, bytes from 0x80 up could become negative indexes where
            // char is signed.
            const int len = EncodeUtf8(Cp437ToUnicode[static_cast<uint8_t>(c)], utf8);
            out.append(utf8, static_cast<size_t>(len));
        }
        out += '\n';
    }
    return out;
}

int PrintApplicationFile(const std::string& path)
{
    const auto fail = [&](const char* what, int err) {
        std::fprintf(stderr, "korveld: %s %s: %s\n", what, path.c_str(), std::strerror(err));
    };
    // O_NONBLOCK keeps a FIFO without a writer from holding up the open; the regular-file check
    // below then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        fail("cannot open", errno);
        return 66;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail("cannot read", errno);
        return 66;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "korveld: %s is not an application file (not a regular file)\n",
                     path.c_str());
        return 65;
    }
    std::string bytes;
    char buf[4096];
    // The limit is one byte above the largest valid size, so a longer file is sure to fail the
    // size check in PrintApplication. One read may overshoot it, which is harmless to that check.
    while (bytes.size() < ReadLimit) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("cannot read", errno);
            return 66;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    const auto text = PrintApplication(bytes);
    if (!text) {
        std::fprintf(stderr,
                     "korveld: %s is not an application file (%zu%s bytes; an application has "
                     "1886 or 3196, in lines framed by its borders)\n",
                     path.c_str(), bytes.size(), bytes.size() >= ReadLimit ? " or more" : "");
        return 65;
    }
    if (!WriteAll(STDOUT_FILENO, *text)) {
        fail("cannot write the lines of", errno);
        return 74;
    }
    return 0;
}

} // namespace korveld
