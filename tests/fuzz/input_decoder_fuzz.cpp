// Feeds arbitrary terminal bytes to DecodeInput and InputDecoder. Besides memory and
// undefined-behaviour faults it checks that
//   - DecodeInput keeps its contract: progress on every answer but NeedMore, never beyond the
//     bytes, and no NeedMore once the idle time has reached the wait it asked for;
//   - the same bytes fed in two different splits, with events taken at different moments in
//     between, give the same events, whether the host then waits as long as MsUntilTimeout
//     asks, again and again, or lets every timeout pass at once; MsUntilTimeout never asks
//     for no wait while there is nothing to take.
// Input: one option byte, then the bytes; the splits come from a hash of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "vt/input_decoder.h"

namespace {

using korveld::Decode;
using korveld::DecodeInput;
using korveld::InputDecoder;
using korveld::TermEvent;

using korveld::fuzz::Require;

std::string Describe(const TermEvent& e)
{
    std::string s;
    s += static_cast<char>('A' + static_cast<int>(e.type));
    s += static_cast<char>(e.key.ch);
    s += static_cast<char>(e.key.scan);
    s += std::to_string(e.row) + "," + std::to_string(e.col) + "," + std::to_string(e.mode) + "," +
         std::to_string(e.value);
    s += "|" + e.text + "|" + e.paste + "\n";
    return s;
}

// A small deterministic generator, so that one input always gives the same splits.
struct Splitter {
    uint64_t state;
    size_t Next(size_t bound)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return bound == 0 ? 0 : static_cast<size_t>((state >> 33) % bound);
    }
};

constexpr int64_t Start = 1000;
constexpr int64_t AllTimedOut = Start + 100000;

// Feeds `bytes` at one moment, all at once or in pieces taking a few events after some of
// them. Returns the events, one line each.
std::string Run(std::string_view bytes, const korveld::InputOptions& options, bool cursor,
                Splitter split, bool at_once = false)
{
    InputDecoder d(options);
    d.ExpectCursorReport(cursor);
    std::string events;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t n = at_once ? bytes.size() : 1 + split.Next(bytes.size() - at);
        d.Feed(bytes.substr(at, n), Start);
        at += n;
        for (size_t take = split.Next(4); take > 0; --take) {
            const auto e = d.Next(Start);
            if (!e) {
                break;
            }
            events += Describe(*e);
        }
    }
    // Then wait as the host does, for as long as MsUntilTimeout says, until nothing is pending.
    for (int64_t now = Start;;) {
        while (const auto e = d.Next(now)) {
            events += Describe(*e);
        }
        const int wait = d.MsUntilTimeout(now);
        if (wait < 0) {
            break;
        }
        Require(wait > 0); // nothing to take now: 0 would make the host spin
        now += wait;
    }
    return events;
}

void CheckDecodeInput(std::string_view bytes, const korveld::DecodeOptions& options)
{
    for (size_t at = 0; at < bytes.size();) {
        const std::string_view rest = bytes.substr(at);
        const auto d = DecodeInput(rest, 0, options);
        if (d.status == Decode::NeedMore) {
            Require(d.wait_ms > 0);
            const auto late = DecodeInput(rest, d.wait_ms, options);
            Require(late.status != Decode::NeedMore);
            Require(late.consumed >= 1 && static_cast<size_t>(late.consumed) <= rest.size());
            at += static_cast<size_t>(late.consumed);
            continue;
        }
        Require(d.consumed >= 1 && static_cast<size_t>(d.consumed) <= rest.size());
        if (d.status == Decode::PasteStart) {
            return; // what follows is pasted text, not sequences
        }
        at += static_cast<size_t>(d.consumed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    korveld::InputOptions options;
    options.bs_is_backspace = flags & 1;
    options.esc_timeout_ms = (flags & 2) ? 30 : 600; // shorter and longer than the long wait
    options.cp437 = flags & 8;
    const bool cursor = flags & 4;

    CheckDecodeInput(bytes, {options, cursor});

    uint64_t hash = 1469598103934665603u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 1099511628211u;
    }
    const std::string whole = Run(bytes, options, cursor, Splitter{0}, true);
    const std::string first = Run(bytes, options, cursor, Splitter{hash});
    const std::string second = Run(bytes, options, cursor, Splitter{hash ^ 0x9E3779B97F4A7C15u});
    Require(first == whole);
    Require(second == whole);

    // Byte by byte, the hardest split.
    InputDecoder d(options);
    d.ExpectCursorReport(cursor);
    std::string single;
    for (const char c : bytes) {
        d.Feed(std::string_view(&c, 1), Start);
        while (const auto e = d.Next(Start)) {
            single += Describe(*e);
        }
    }
    while (const auto e = d.Next(AllTimedOut)) {
        single += Describe(*e);
    }
    Require(d.MsUntilTimeout(AllTimedOut) == -1);
    Require(single == whole);
    return 0;
}
