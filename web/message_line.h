// A line of whole messages (a WebSocket) under the line host. Its bytes, both ways, are the
// messages one after another, each framed by its length:
//   length u32 (little-endian), then that many bytes of the message
// so what reads the line takes whole messages and what writes it gives whole messages.
// Example: the one-record message 05 (a Bell) travels as 01 00 00 00 05.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vt/line.h"

namespace korveld {

// Appends `message` to `out`, framed.
inline void AppendFramed(std::string& out, std::string_view message)
{
    const auto n = static_cast<uint32_t>(message.size());
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    out.append(message);
}

// The message that begins at `at` in `bytes`, moving `at` past it; nullopt (and `at` kept)
// when the bytes from `at` on do not hold a whole one.
inline std::optional<std::string_view> NextFramed(std::string_view bytes, size_t& at)
{
    if (bytes.size() - at < 4) {
        return std::nullopt;
    }
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) {
        n = (n << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    }
    if (bytes.size() - at - 4 < n) {
        return std::nullopt;
    }
    const std::string_view message = bytes.substr(at + 4, n);
    at += 4 + n;
    return message;
}

class MessageLine : public Line {
  public:
    // Ends the line with the close `code` once it has sent what it was given, waiting at most
    // `limit_ms` for that and for the far end's answer.
    virtual void Close(uint16_t code, int64_t limit_ms) = 0;
};

} // namespace korveld
