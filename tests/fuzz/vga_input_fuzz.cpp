// Feeds arbitrary page messages to the vga input decoder. Besides memory and
// undefined-behaviour faults it checks that no event carries a control byte a field would act
// on: a key's extra text and a paste hold none below 0x20 but the paste's CR and tab, and
// pastes come in pieces of at most 64 KiB.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "web/vga_input_decoder.h"

using korveld::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(bytes), size);
    std::vector<korveld::TermEvent> events;
    korveld::DecodeVgaInput(in, events);
    for (const auto& e : events) {
        using T = korveld::TermEvent::Type;
        Require(e.type == T::Key || e.type == T::Break || e.type == T::Paste);
        for (const char c : e.text) {
            Require(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) != 0x7F);
        }
        Require(e.paste.size() <= 64 * 1024);
        for (const char c : e.paste) {
            const auto b = static_cast<uint8_t>(c);
            Require((b >= 0x20 && b != 0x7F) || b == '\r' || b == '\t');
        }
    }
    return 0;
}
