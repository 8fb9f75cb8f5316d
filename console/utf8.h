// UTF-8, the encoding of the text that terminals and the editable sources exchange with us:
// one code point decoded from the front of a byte run, and one encoded.
#pragma once

#include <cstddef>
#include <string_view>

namespace korveld {

// The code point at the start of a byte run. Only the shortest form of a code point up to
// U+10FFFF that is no surrogate is Ok. Bad: the first `length` bytes are no character (the
// byte after them may begin one). Partial: the run ends inside a character that its
// `length` bytes begin well.
struct Utf8Char {
    enum class Status { Ok, Partial, Bad };
    Status status = Status::Bad;
    char32_t cp = 0;
    size_t length = 1;
};

// Pre: `bytes` is not empty.
Utf8Char DecodeUtf8(std::string_view bytes);

// Writes `cp` as UTF-8 into `out` (room for 4 bytes); returns the number of bytes.
int EncodeUtf8(char32_t cp, char* out);

} // namespace korveld
