// Writing what the build-time tools generate: files replaced whole (a tool that stops half-way
// never leaves a truncated file for the build to pick up) and byte arrays as C++ source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace korveld {

// Writes `bytes` to a temporary file beside `path`, then renames it over `path`.
inline bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

// WriteFileAtomically for the tool named `tool`; on failure it says so on stderr in one
// line, "<tool>: cannot write <path>".
inline bool WriteToolOutput(std::string_view tool, const std::filesystem::path& path,
                            std::string_view bytes)
{
    if (WriteFileAtomically(path, bytes)) {
        return true;
    }
    std::fprintf(stderr, "%.*s: cannot write %s\n", static_cast<int>(tool.size()), tool.data(),
                 path.c_str());
    return false;
}

// "const uint8_t <name>[<n>] = {" then the bytes in hex, 16 a line, then "};".
// Example: ByteArraySource("Tiny", {0x0F, 0x18}) gives
//   const uint8_t Tiny[2] = {
//       0x0F, 0x18,
//   };
inline std::string ByteArraySource(std::string_view name, std::span<const uint8_t> bytes)
{
    std::string out =
        "const uint8_t " + std::string(name) + "[" + std::to_string(bytes.size()) + "] = {";
    char hex[16];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", bytes[i]);
        out += hex;
    }
    out += "\n};\n";
    return out;
}

} // namespace korveld
