// Feeds arbitrary bytes to the PROXY protocol parser. Besides memory and undefined-behaviour
// faults it checks that
//   - a verdict on the whole input is the verdict on the header's own bytes (nothing after a
//     header is looked at), and a header is never longer than the input or the limits;
//   - fed in pieces of the `want` it asks for, the parser reaches the same verdict and never
//     asks for a byte past a header's end;
//   - an address, when there is one, prints and parses back as a trusted source of itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "vt/proxy_protocol.h"

namespace {

using korveld::ParseProxyHeader;
using korveld::ProxyHeader;
using korveld::fuzz::Require;
using Status = ProxyHeader::Status;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(bytes), size);
    const ProxyHeader whole = ParseProxyHeader(in);
    if (whole.status == Status::Done) {
        Require(whole.length <= in.size() && whole.length <= korveld::ProxyV2Max);
        const ProxyHeader own = ParseProxyHeader(in.substr(0, whole.length));
        Require(own.status == Status::Done && own.length == whole.length);
        Require(own.source == whole.source && own.destination == whole.destination);
        Require(whole.source.has_value() == whole.destination.has_value());
        if (whole.source) {
            const auto source = korveld::ParseProxySource(korveld::HostOf(*whole.source));
            Require(source.has_value() && korveld::IsTrusted(*whole.source, {*source}));
        }
    }
    if (whole.status == Status::Malformed) {
        Require(!whole.error.empty());
    }
    if (whole.status == Status::NeedMore) {
        Require(whole.want > 0);
    }

    size_t fed = 0;
    ProxyHeader step = ParseProxyHeader(in.substr(0, 0));
    while (step.status == Status::NeedMore && fed < in.size()) {
        Require(step.want > 0);
        fed = std::min(in.size(), fed + step.want);
        step = ParseProxyHeader(in.substr(0, fed));
    }
    Require(step.status == whole.status);
    if (step.status == Status::Done) {
        Require(fed == whole.length);
    }
    return 0;
}
