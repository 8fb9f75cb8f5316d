// Feeds arbitrary caller bytes to the telnet codec. Besides memory and undefined-behaviour
// faults it checks that
//   - the data, the replies and the last window size are the same whole and split in two
//     places taken from the input;
//   - every reply is a whole negotiation command (IAC, verb, option), so a caller can never
//     make us loop or send a stray byte;
//   - the data, encoded for the line and decoded again by a peer, comes back as it was
//     (bar the CR NUL / CR LF rule) and no IAC goes out unescaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/telnet.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using korveld::TelnetCodec;
namespace telnet = korveld::telnet;

using korveld::fuzz::Require;

struct Out {
    std::string data, reply;
    std::optional<korveld::WindowSize> size;
};

Out Run(std::string_view in, size_t a, size_t b)
{
    TelnetCodec codec;
    codec.Greeting();
    Out out;
    const size_t cuts[] = {0, a, b, in.size()};
    for (int i = 0; i < 3; ++i) {
        codec.Decode(in.substr(cuts[i], cuts[i + 1] - cuts[i]), out.data, out.reply);
        if (const auto s = codec.TakeSize()) {
            out.size = s;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(bytes), size);
    size_t hash = 1469598103u;
    for (const uint8_t b : std::string_view(in)) {
        hash = (hash ^ b) * 16777619u;
    }
    size_t a = size == 0 ? 0 : hash % (size + 1);
    size_t b = size == 0 ? 0 : (hash / 7919) % (size + 1);
    if (a > b) {
        std::swap(a, b);
    }
    const Out whole = Run(in, 0, 0);
    const Out split = Run(in, a, b);
    Require(whole.data == split.data && whole.reply == split.reply);
    Require(whole.size.has_value() == split.size.has_value());
    Require(!whole.size || *whole.size == *split.size);

    Require(whole.reply.size() % 3 == 0);
    for (size_t i = 0; i < whole.reply.size(); i += 3) {
        const auto verb = static_cast<uint8_t>(whole.reply[i + 1]);
        Require(static_cast<uint8_t>(whole.reply[i]) == telnet::Iac);
        Require(verb >= telnet::Will && verb <= telnet::Dont);
    }

    // Round trip through the line, without binary (the harder case for CR).
    TelnetCodec sender;
    std::string line;
    sender.Encode(whole.data, line);
    TelnetCodec peer;
    std::string back, reply;
    peer.Decode(line, back, reply);
    Require(reply.empty());
    std::string expect;
    for (size_t i = 0; i < whole.data.size(); ++i) {
        expect.push_back(whole.data[i]);
        if (whole.data[i] == '\r' && i + 1 < whole.data.size() && whole.data[i + 1] == '\n') {
            ++i; // CR LF reads back as one CR
        }
    }
    Require(back == expect);
    return 0;
}
