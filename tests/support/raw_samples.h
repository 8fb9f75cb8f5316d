// Reading what SDL's disk audio driver wrote: raw interleaved 16-bit samples in the machine's
// byte order, as the device was opened.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korveld::test {

// The whole samples of the file at `path`; empty when it cannot be read.
inline std::vector<int16_t> ReadRawSamples(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

} // namespace korveld::test
